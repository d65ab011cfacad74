#include "tools/translator/mips_translator.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <fstream>
#include <map>
#include <numeric>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/byte_order.h"
#include "runtime/execution/execution.h"
#include "tools/translator/elf_image.h"
#include "tools/translator/image_layout.h"

namespace zvk::translator {
namespace {

using std::uint32_t;
using std::uint64_t;
namespace flag = execution::instruction_flags;
namespace mips = execution::mips;

inline constexpr uint32_t resident_vram = 0x8000'0400;
inline constexpr uint32_t tlb_first = 0x0010'0000, tlb_end = 0x1000'0000;

std::string hex32(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08xu", static_cast<unsigned>(v));
    return text;
}
std::string hex64(uint64_t v) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%016llxull", static_cast<unsigned long long>(v));
    return text;
}
std::string plain_hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(v));
    return text;
}

std::string identifier(const std::string& name) {
    std::string out;
    for (char c : name) out.push_back((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ? c : '_');
    return out;
}

/// A refusal: the instruction and why it cannot be translated.
struct Refusal {
    uint32_t pc;
    uint32_t word;
    std::string reason;
};

struct ImageSection {
    std::string elf_name;
    std::size_t elf_index = 0;
    uint32_t vram = 0;
    uint32_t size = 0;
    uint32_t text_size = 0;
    uint32_t bss_size = 0;    // the zeroed tail of the resident section, which the cartridge does not hold
    uint32_t kind = 0;
    std::vector<std::uint8_t> bytes;
    uint32_t word_at(uint32_t address) const {
        const uint32_t o = address - vram;
        return platform::load_be32(bytes.data() + o);
    }
    bool contains(uint32_t address, uint32_t length = 1) const {
        return address >= vram && address - vram <= size && size - (address - vram) >= length;
    }
};

struct Function {
    std::string name;
    std::string id;                  // C++ identifier
    uint32_t address = 0;
    uint32_t size = 0;
    uint32_t section = 0;
    bool counted = true;
};

/// A HI16/LO16 reference resolved to its full target.
struct CodeReference {
    uint32_t type;
    uint32_t target;
    uint32_t target_section;
    bool relocated;                  // the target lies in a relocatable section
};

struct DataRelocation {
    uint32_t section;
    uint32_t offset;
    uint32_t target_section;
    uint32_t addend;
};

class Program {
public:
    bool load(const ElfImage& elf, const TranslatorOptions& options, std::string& error);

    std::vector<ImageSection> sections;
    std::vector<Function> functions;
    std::map<uint32_t, CodeReference> references;     // by instruction address
    std::map<uint32_t, uint32_t> unsupported_relocations;  // address -> type, inside code
    std::vector<DataRelocation> data_relocations;      // sorted by section, offset
    std::map<uint32_t, std::size_t> data_relocation_at;  // absolute address -> index
    std::vector<std::pair<std::string, uint32_t>> symbols;
    std::map<uint32_t, std::string> rejects;           // pc -> outcome of a __zvk_tx_reject_ symbol

    std::optional<uint32_t> section_of(uint32_t address) const {
        for (uint32_t i = 0; i < sections.size(); ++i)
            if (sections[i].contains(address, 1)) return i;
        return std::nullopt;
    }
    const Function* function_at(uint32_t address) const {
        for (const Function& f : functions)
            if (f.address == address) return &f;
        return nullptr;
    }
};

bool Program::load(const ElfImage& elf, const TranslatorOptions& options, std::string& error) {
    std::map<std::size_t, uint32_t> by_elf_index;
    ImageSection resident;
    resident.vram = resident_vram;
    sections.push_back(resident);
    std::vector<ImageSection> relocatable;
    for (std::size_t i = 0; i < elf.sections().size(); ++i) {
        const ElfSection& s = elf.sections()[i];
        if ((s.flags & elf::shf_alloc) == 0 || s.size == 0) continue;
        ImageSection image;
        image.elf_name = s.name;
        image.elf_index = i;
        image.vram = s.address;
        image.size = s.size;
        image.bytes = elf.section_bytes(s);
        if (s.name == ".resident" && s.address == resident_vram) {
            image.kind = 0;
            sections[0] = image;
            by_elf_index[i] = 0;
            continue;
        }
        if (s.address < tlb_first || s.address >= tlb_end || (s.address & 0xFFFFF) != 0 || s.size > 0x100000) {
            error = "section " + s.name + " at " + hex32(s.address) +
                    " is neither the resident section at 0x80000400 nor a relocatable section at n x 0x100000";
            return false;
        }
        image.kind = 1;
        relocatable.push_back(image);
    }
    std::sort(relocatable.begin(), relocatable.end(), [](const auto& a, const auto& b) { return a.vram < b.vram; });
    for (ImageSection& s : relocatable) {
        by_elf_index[s.elf_index] = static_cast<uint32_t>(sections.size());
        sections.push_back(std::move(s));
    }
    for (ImageSection& s : sections) {
        s.text_size = s.size;
        const std::string marker = "__zvk_text_end_" + (s.elf_name.empty() ? std::string("resident") : s.elf_name.substr(1));
        for (const ElfSymbol& sym : elf.symbols())
            if (sym.name == marker && sym.value >= s.vram && sym.value - s.vram <= s.size) s.text_size = sym.value - s.vram;
    }
    for (const ElfSymbol& sym : elf.symbols())
        if (sym.name == "__zvk_data_end_resident" && sym.value >= sections[0].vram + sections[0].text_size &&
            sym.value - sections[0].vram <= sections[0].size)
            sections[0].bss_size = sections[0].size - (sym.value - sections[0].vram);

    auto section_of_symbol = [&](const ElfSymbol& sym) -> std::optional<uint32_t> {
        auto it = by_elf_index.find(sym.section);
        if (it == by_elf_index.end()) return std::nullopt;
        return it->second;
    };

    std::set<std::string> ids;
    for (const ElfSymbol& sym : elf.symbols()) {
        if (sym.type != elf::stt_func || sym.size == 0) continue;
        const auto section = section_of_symbol(sym);
        if (!section || !sections[*section].contains(sym.value, sym.size)) {
            error = "function " + sym.name + " lies outside the image sections";
            return false;
        }
        if ((sym.value & 3) != 0 || (sym.size & 3) != 0) {
            error = "function " + sym.name + " is not word aligned";
            return false;
        }
        Function f;
        f.name = sym.name;
        f.address = sym.value;
        f.size = sym.size;
        f.section = *section;
        f.counted = options.counted_functions.count(sym.name) != 0   ? true
                    : options.plain_functions.count(sym.name) != 0 ? false
                                                                    : options.counted_default;
        f.id = identifier(sym.name);
        if (!ids.insert(f.id).second) f.id += "_" + plain_hex(sym.value);
        ids.insert(f.id);
        functions.push_back(f);
    }
    std::sort(functions.begin(), functions.end(), [](const Function& a, const Function& b) { return a.address < b.address; });
    for (std::size_t i = 1; i < functions.size(); ++i) {
        if (functions[i].address < functions[i - 1].address + functions[i - 1].size) {
            error = "functions " + functions[i - 1].name + " and " + functions[i].name + " overlap";
            return false;
        }
    }

    const std::string reject_prefix = "__zvk_tx_reject_";
    for (const ElfSymbol& sym : elf.symbols()) {
        if (sym.name.rfind(reject_prefix, 0) != 0) continue;
        std::string outcome = sym.name.substr(reject_prefix.size());
        std::replace(outcome.begin(), outcome.end(), '_', '-');
        rejects[sym.value] = outcome;
    }

    std::set<std::string> symbol_names;
    for (const ElfSymbol& sym : elf.symbols()) {
        if (sym.name.empty() || sym.type == elf::stt_section || sym.name.rfind("__zvk_", 0) == 0) continue;
        if (!section_of_symbol(sym)) continue;
        if (symbol_names.insert(identifier(sym.name)).second) symbols.emplace_back(identifier(sym.name), sym.value);
    }

    // Relocation records: pair HI16 with LO16 by symbol, in record order.
    const auto& relocs = elf.relocations();
    auto word_at = [&](uint32_t address) -> std::optional<uint32_t> {
        for (const ImageSection& s : sections)
            if (s.contains(address, 4)) return s.word_at(address);
        return std::nullopt;
    };
    auto in_function = [&](uint32_t address) {
        for (const Function& f : functions)
            if (address >= f.address && address < f.address + f.size) return true;
        return false;
    };
    for (std::size_t i = 0; i < relocs.size(); ++i) {
        const ElfRelocation& r = relocs[i];
        if (by_elf_index.find(r.section) == by_elf_index.end()) continue;
        const ElfSymbol& sym = elf.symbols()[r.symbol];
        const auto word = word_at(r.address);
        if (!word) continue;
        const bool code = in_function(r.address);
        if (r.type == elf::r_mips_hi16 || r.type == elf::r_mips_lo16) {
            std::optional<uint32_t> hi_word, lo_word;
            if (r.type == elf::r_mips_hi16) {
                hi_word = *word;
                for (std::size_t j = i + 1; j < relocs.size() && !lo_word; ++j)
                    if (relocs[j].type == elf::r_mips_lo16 && relocs[j].symbol == r.symbol) lo_word = word_at(relocs[j].address);
            } else {
                lo_word = *word;
                for (std::size_t j = i; j-- > 0 && !hi_word;)
                    if (relocs[j].type == elf::r_mips_hi16 && relocs[j].symbol == r.symbol) hi_word = word_at(relocs[j].address);
            }
            if (!hi_word || !lo_word) {
                if (code) unsupported_relocations[r.address] = r.type;
                continue;
            }
            const uint32_t target = ((*hi_word & 0xFFFF) << 16) + static_cast<uint32_t>(static_cast<std::int16_t>(*lo_word & 0xFFFF));
            const auto target_section = section_of_symbol(sym);
            if (!target_section) {
                if (code) unsupported_relocations[r.address] = r.type;
                continue;
            }
            references[r.address] = {r.type, target, *target_section, sections[*target_section].kind == 1};
        } else if (r.type == elf::r_mips_32) {
            const auto target_section = section_of_symbol(sym);
            const auto section = by_elf_index[r.section];
            if (code) {
                unsupported_relocations[r.address] = r.type;
                continue;
            }
            if (!target_section || sections[*target_section].kind != 1) continue;
            data_relocations.push_back({section, r.address - sections[section].vram, *target_section,
                                        *word - sections[*target_section].vram});
        } else if (r.type == elf::r_mips_26 || r.type == 10 /* R_MIPS_PC16 */ || r.type == 0) {
            // Jump and branch targets are read from the instruction itself.
        } else if (code) {
            unsupported_relocations[r.address] = r.type;
        }
    }
    std::sort(data_relocations.begin(), data_relocations.end(), [](const auto& a, const auto& b) {
        return a.section != b.section ? a.section < b.section : a.offset < b.offset;
    });
    for (std::size_t i = 0; i < data_relocations.size(); ++i)
        data_relocation_at[sections[data_relocations[i].section].vram + data_relocations[i].offset] = i;
    return true;
}

// ---- Decoding -------------------------------------------------------------------------------------

struct Insn {
    uint32_t pc = 0;
    uint32_t word = 0;
    uint32_t flags = 0;
    uint32_t op() const { return mips::opcode(word); }
    uint32_t rs() const { return mips::rs(word); }
    uint32_t rt() const { return mips::rt(word); }
    uint32_t rd() const { return mips::rd(word); }
    uint32_t sa() const { return mips::sa(word); }
    uint32_t funct() const { return mips::funct(word); }
    uint32_t imm() const { return mips::imm(word); }
    uint64_t simm() const { return static_cast<uint64_t>(static_cast<std::int64_t>(mips::simm(word))); }
    uint32_t branch_target() const { return mips::branch_target(pc, word); }
    uint32_t jump_target() const { return mips::jump_target(pc, word); }
};

enum class Control { none, branch, branch_likely, branch_link, branch_link_likely, j, jal, jr, jalr, eret, brk };

Control control_of(const Insn& in) {
    using namespace mips;
    switch (in.op()) {
    case op_special:
        if (in.funct() == fn_jr) return Control::jr;
        if (in.funct() == fn_jalr) return Control::jalr;
        if (in.funct() == fn_break) return Control::brk;
        return Control::none;
    case op_regimm:
        switch (in.rt()) {
        case ri_bltz: case ri_bgez: return Control::branch;
        case ri_bltzl: case ri_bgezl: return Control::branch_likely;
        case ri_bltzal: case ri_bgezal: return Control::branch_link;
        case ri_bltzall: case ri_bgezall: return Control::branch_link_likely;
        default: return Control::none;
        }
    case op_j: return Control::j;
    case op_jal: return Control::jal;
    case op_beq: case op_bne: case op_blez: case op_bgtz: return Control::branch;
    case op_beql: case op_bnel: case op_blezl: case op_bgtzl: return Control::branch_likely;
    case op_cop0: return (in.rs() == cop_co && in.funct() == c0_eret) ? Control::eret : Control::none;
    case op_cop1:
        if (in.rs() == cop_bc) return (in.rt() & 2) ? Control::branch_likely : Control::branch;
        return Control::none;
    default: return Control::none;
    }
}

bool has_delay_slot(Control c) { return c != Control::none && c != Control::eret && c != Control::brk; }
bool is_conditional(Control c) {
    return c == Control::branch || c == Control::branch_likely || c == Control::branch_link || c == Control::branch_link_likely;
}

/// Memory access size of a load or store (0 for others); unaligned forms give the aligned size.
uint32_t access_size(const Insn& in) {
    using namespace mips;
    switch (in.op()) {
    case op_lb: case op_lbu: case op_sb: return 1;
    case op_lh: case op_lhu: case op_sh: return 2;
    case op_lwl: case op_lw: case op_lwr: case op_lwu: case op_swl: case op_sw: case op_swr: case op_lwc1: case op_swc1:
        return 4;
    case op_ldl: case op_ldr: case op_sdl: case op_sdr: case op_ldc1: case op_ld: case op_sdc1: case op_sd: return 8;
    default: return 0;
    }
}
bool is_store(const Insn& in) {
    using namespace mips;
    const uint32_t op = in.op();
    return op == op_sb || op == op_sh || op == op_swl || op == op_sw || op == op_sdl || op == op_sdr || op == op_swr ||
           op == op_swc1 || op == op_sdc1 || op == op_sd;
}
bool is_unaligned_access(const Insn& in) {
    using namespace mips;
    const uint32_t op = in.op();
    return op == op_ldl || op == op_ldr || op == op_lwl || op == op_lwr || op == op_swl || op == op_sdl || op == op_sdr ||
           op == op_swr;
}

/// Instructions whose effect may raise a guest exception (overflow, traps, SYSCALL).
bool may_trap(const Insn& in) {
    using namespace mips;
    switch (in.op()) {
    case op_special: {
        const uint32_t f = in.funct();
        return f == fn_syscall || f == fn_add || f == fn_sub || f == fn_dadd || f == fn_dsub || (f >= fn_tge && f <= fn_tne);
    }
    case op_regimm: return in.rt() >= ri_tgei && in.rt() <= ri_tnei;
    case op_addi: case op_daddi: return true;
    default: return false;
    }
}

/// Registers an instruction writes (GPRs only; bit n = rn).
uint32_t gpr_writes(const Insn& in) {
    using namespace mips;
    auto bit = [](uint32_t r) { return r == 0 ? 0u : (1u << r); };
    switch (in.op()) {
    case op_special: {
        const uint32_t f = in.funct();
        if (f == fn_jr || f == fn_syscall || f == fn_break || f == fn_sync || f == fn_mthi || f == fn_mtlo ||
            (f >= fn_mult && f <= fn_ddivu) || (f >= fn_tge && f <= fn_tne))
            return 0;
        return bit(in.rd());
    }
    case op_regimm: return (in.rt() >= ri_bltzal && in.rt() <= ri_bgezall) ? bit(31) : 0;
    case op_jal: return bit(31);
    case op_addi: case op_addiu: case op_slti: case op_sltiu: case op_andi: case op_ori: case op_xori: case op_lui:
    case op_daddi: case op_daddiu: case op_ldl: case op_ldr: case op_lb: case op_lh: case op_lwl: case op_lw: case op_lbu:
    case op_lhu: case op_lwr: case op_lwu: case op_ld:
        return bit(in.rt());
    case op_cop0: return (in.rs() == cop_mf || in.rs() == cop_dmf) ? bit(in.rt()) : 0;
    case op_cop1: return (in.rs() == cop_mf || in.rs() == cop_dmf || in.rs() == cop_cf) ? bit(in.rt()) : 0;
    default: return 0;
    }
}

// ---- Function translation -------------------------------------------------------------------------

struct JumpTable {
    uint32_t table = 0;                          // guest address
    std::vector<uint32_t> cases;                 // distinct targets, in table order
    // Every path into the JR carries the table value. When a branch target lies between the table
    // load and the JR, another path may bring any value: the cases are still matched, and what
    // matches none takes the plain register jump instead of the switch trap.
    bool proven = true;
};

struct Loop {
    std::size_t head = 0, branch = 0;            // indices; body = head .. branch + 1
    uint32_t base = 0, stride = 0;
    uint32_t counter = 0;
    std::int32_t step = 0;                       // the counter's ADDIU
    bool step_first = false;                     // the step precedes the test in the body
    std::string test;                            // zt::LoopTest enumerator
    bool unsigned_compare = false;
    std::optional<uint32_t> bound_register;      // else bound_value
    uint64_t bound_value = 0;
    std::vector<uint32_t> descriptors;
};

/// A loop that polls fixed words: its iterations read the same memory and registers, so one
/// that reaches the back edge with nothing outside it having run is repeated exactly by the next.
struct PollLoop {
    std::size_t head = 0, branch = 0;            // indices; body = head .. branch + 1
    uint32_t base = 0;                           // the register every load goes through
    std::vector<uint32_t> descriptors;
    int id = 0;
};

struct Block {
    std::size_t first = 0, count = 0;
    int id = 0;
};

/// A straight run accounted by one hook call when the hook accepts it.
struct HookBlock {
    std::size_t first = 0, count = 0;
    bool integer = false;                        // account_integer_block, else the cached block hook
    uint32_t extra_cycles = 0;
    bool fpu = false;
    std::vector<std::size_t> accesses;           // instruction indices, in order
    int id = 0;
};

/// What the translator knows of a register inside a straight run: every value it can hold is
/// low + j x step for some j >= 0, up to high (step 0: the one value low). Values are sign-extended
/// 32-bit ones.
struct KnownValue {
    bool known = false;
    std::int64_t low = 0, high = 0;
    std::int64_t step = 0;
};

/// One instruction's operands as C++ expressions, and the text its effect emits into.
struct Effect {
    std::size_t index;
    const Insn& in;
    std::string s, t;                            // the rs and rt values
    std::string simm, uimm;                      // the immediate, sign- and zero-extended
    std::string low_half;                        // the immediate, or its relocated low half
    std::string trap;                            // what a taken trap or an overflow runs
    std::string check;                           // an inline block's fallback when RAM is not proven
    std::ostringstream o;
};

/// Which form of a function is emitted: the ordinary translation, the dual-path translation of a
/// fast-path set (D: the cutscene pool's routines, whose accesses stay plain), or the generated
/// variant, the transactional form or the native body (no timing calls).
enum class Shape { ordinary, dual_a, dual_b, dual_c, dual_d, variant, transactional, native_body };

std::string shape_prefix(Shape shape) {
    switch (shape) {
    case Shape::dual_a: return "fpa_";
    case Shape::dual_b: return "fpb_";
    case Shape::dual_c: return "fpc_";
    case Shape::dual_d: return "fpd_";
    case Shape::variant: return "var_";
    case Shape::transactional: return "tx_";
    case Shape::native_body: return "nb_";
    case Shape::ordinary: break;
    }
    return "fn_";
}

class FunctionTranslator {
public:
    FunctionTranslator(const Program& program, const Function& function, const TranslatorOptions& options,
                       Shape shape = Shape::ordinary)
        : m_program(program), m_function(function), m_options(options),
          m_section(program.sections[function.section]), m_sandbox(options.form == Form::sandboxed), m_shape(shape) {}

    std::optional<Refusal> translate(std::string& out);

private:
    // Analysis.
    std::optional<Refusal> analyse();
    std::optional<JumpTable> recognise_jump_table(std::size_t jr) const;
    void find_loops();
    std::optional<Loop> analyse_loop(std::size_t head, std::size_t branch) const;
    std::optional<PollLoop> analyse_poll_loop(std::size_t head, std::size_t branch) const;
    std::string repeat_poll(const PollLoop& poll) const;
    void find_blocks();
    void find_hook_blocks(std::size_t first, std::size_t end);
    void prove_accesses(const Block& block);
    bool straight_member(std::size_t i) const;
    bool block_member(std::size_t i) const;
    bool block_branch(std::size_t i) const;
    std::size_t block_step(std::size_t i) const;
    bool is_mi_site(std::size_t i) const;

    // Emission.
    std::optional<Refusal> emit_range(std::size_t from, std::size_t to, bool structured, bool hooks = true);
    std::optional<Refusal> emit_control(std::size_t i);
    std::optional<Refusal> emit_loop(const Loop& loop);
    std::optional<Refusal> emit_block(const Block& block);
    std::optional<Refusal> emit_hook_block(const HookBlock& block);
    std::optional<std::string> branch_condition(const Insn& in) const;
    std::string account(std::size_t i) const;
    std::optional<Refusal> effect(std::size_t i, std::string& out, const std::string& check_label_prefix = {});
    std::optional<Refusal> effect_special(Effect& e);
    std::optional<Refusal> effect_regimm(Effect& e);
    std::optional<Refusal> effect_immediate(Effect& e);
    std::optional<Refusal> effect_cop0(Effect& e);
    std::optional<Refusal> effect_cop1(Effect& e);
    std::optional<Refusal> effect_memory(Effect& e);
    /// A dual-path form's own memory access; nullopt when the ordinary one applies.
    std::optional<std::optional<Refusal>> effect_dual_memory(Effect& e);
    std::optional<Refusal> effect_transactional_memory(Effect& e);
    /// The transactional form: calls go only to members, no accounting, no device or OS access.
    bool transactional() const { return m_shape == Shape::transactional; }
    const Function* transactional_member(uint32_t address) const;
    /// The native-body form: no accounting, RAM reached directly, calls only among the members.
    bool native_body() const { return m_shape == Shape::native_body; }
    const Function* native_body_member(uint32_t address) const;
    bool untimed() const { return m_sandbox || transactional() || native_body(); }
    void checked_access(Effect& e, const std::string& body) const;
    std::string transfer_call(uint32_t target) const;
    std::string escape() const { return "ze::sandbox_escape(sb);"; }
    std::string label(uint32_t pc) const { return "L_" + plain_hex(pc); }
    Refusal refuse(std::size_t i, std::string reason) const { return {m_insns[i].pc, m_insns[i].word, std::move(reason)}; }
    // The transactional form keeps the guest registers in locals (g1..g31), written back to the
    // context before each call and return: a rejected attempt drops the context anyway.
    std::string reg(uint32_t r) const {
        if (r == 0) return "UINT64_C(0)";
        return transactional() ? "g" + std::to_string(r) : "ctx->gpr[" + std::to_string(r) + "]";
    }
    std::string spill() const {
        std::string out;
        for (uint32_t r = 1; r < 32; ++r) out += "ctx->gpr[" + std::to_string(r) + "] = g" + std::to_string(r) + "; ";
        return out;
    }
    std::string reload() const {
        std::string out;
        for (uint32_t r = 1; r < 32; ++r) out += "g" + std::to_string(r) + " = ctx->gpr[" + std::to_string(r) + "]; ";
        return out;
    }
    std::string ret() const { return transactional() ? "{ " + spill() + "return; }" : std::string("return;"); }
    std::string write(uint32_t r, const std::string& value) const {
        return r == 0 ? "(void)(" + value + ");" : reg(r) + " = " + value + ";";
    }
    uint32_t offset_in_section(uint32_t address) const { return address - m_section.vram; }
    /// Control can leave the last word by running on, not by a jump.
    bool runs_past_end() const;
    bool dual() const {
        return m_shape == Shape::dual_a || m_shape == Shape::dual_b || m_shape == Shape::dual_c || m_shape == Shape::dual_d;
    }
    /// Set D's native pool step follows instruction i: the one before its scan loop's head.
    bool pool_step_at(std::size_t i) const { return m_shape == Shape::dual_d && m_pool_step == i; }
    bool variant_step_at(std::size_t i) const { return m_shape == Shape::variant && m_insns[i].pc == m_options.variant_after; }
    std::string variant_step() const;

    const Program& m_program;
    const Function& m_function;
    const TranslatorOptions& m_options;
    const ImageSection& m_section;
    const bool m_sandbox;
    const Shape m_shape;
    std::vector<Insn> m_insns;
    std::vector<Control> m_control;
    std::set<uint32_t> m_labels;                  // pcs that need a label
    std::set<std::size_t> m_delay_slots;
    std::map<std::size_t, JumpTable> m_tables;
    std::map<std::size_t, Loop> m_loops;          // by head index
    std::map<std::size_t, PollLoop> m_polls;      // by back-edge branch index
    std::map<std::size_t, int> m_poll_heads;      // head index -> poll id
    std::map<std::size_t, Block> m_blocks;        // by first index
    std::map<std::size_t, HookBlock> m_hook_blocks;   // by first index
    std::set<std::size_t> m_partial_labels;       // per-instruction entries of blocks
    std::set<std::size_t> m_proven;               // block accesses proven to lie in RAM, aligned
    bool m_needs_entry_ra = false;
    std::size_t m_pool_step = ~std::size_t{0};
    bool m_ram_checked = false;                   // emitting a granted block or loop: its accesses lie in RAM
    int m_next_id = 0;
    std::string m_out;
};

bool FunctionTranslator::is_mi_site(std::size_t i) const {
    const Insn& in = m_insns[i];
    if (in.op() != mips::op_lw && in.op() != mips::op_sw) return false;
    const uint32_t base = in.rs();
    if (base == 0) return false;
    for (std::size_t j = i; j-- > 0 && i - j <= 16;) {
        if (m_control[j] != Control::none) return false;
        if (m_labels.count(m_insns[j + 1].pc) && j + 1 != i) return false;
        if (gpr_writes(m_insns[j]) & (1u << base))
            return m_insns[j].op() == mips::op_lui && m_insns[j].imm() == 0xA430 && m_program.references.count(m_insns[j].pc) == 0;
    }
    return false;
}

std::optional<JumpTable> FunctionTranslator::recognise_jump_table(std::size_t jr) const {
    const uint32_t rs = m_insns[jr].rs();
    // Whether another path can enter between instruction j and the JR.
    const auto joined = [&](std::size_t j) {
        for (std::size_t k = j + 1; k <= jr; ++k)
            if (m_labels.count(m_insns[k].pc) || (k < jr && m_control[k] != Control::none)) return true;
        return false;
    };
    std::optional<std::size_t> load;
    for (std::size_t j = jr; j-- > 0 && jr - j <= 12;) {
        if (gpr_writes(m_insns[j]) & (1u << rs)) {
            if (m_insns[j].op() == mips::op_lw) load = j;
            break;
        }
    }
    if (!load) return std::nullopt;
    // The table address is the nearest low-half reference at or before the load.
    std::optional<uint32_t> table;
    std::size_t reference = *load;
    for (std::size_t j = *load + 1; j-- > 0 && *load - j <= 12;) {
        auto it = m_program.references.find(m_insns[j].pc);
        if (it != m_program.references.end() && it->second.type == elf::r_mips_lo16) {
            table = it->second.target;
            reference = j;
            break;
        }
    }
    if (!table) return std::nullopt;
    JumpTable result;
    result.table = *table;
    result.proven = !joined(reference) && !joined(*load);
    for (uint32_t entry = *table;; entry += 4) {
        auto it = m_program.data_relocation_at.find(entry);
        std::optional<uint32_t> value;
        for (const ImageSection& s : m_program.sections)
            if (s.contains(entry, 4)) value = s.word_at(entry);
        const bool relocated_entry = it != m_program.data_relocation_at.end();
        if (!value || (*value & 3) != 0 || *value < m_function.address || *value >= m_function.address + m_function.size) break;
        // Entries must be the relocated words of the table, or resident addresses (which are not relocated).
        if (!relocated_entry && m_section.kind == 1) break;
        if (std::find(result.cases.begin(), result.cases.end(), *value) == result.cases.end()) result.cases.push_back(*value);
        if (entry - *table > 4 * 4096) break;
    }
    if (result.cases.empty()) return std::nullopt;
    return result;
}

std::optional<Refusal> FunctionTranslator::analyse() {
    for (uint32_t pc = m_function.address; pc < m_function.address + m_function.size; pc += 4) {
        Insn in;
        in.pc = pc;
        in.word = m_section.word_at(pc);
        in.flags = execution::make_instruction_flags(m_function.section, pc, in.word, m_function.counted);
        m_insns.push_back(in);
        m_control.push_back(control_of(in));
    }
    for (std::size_t i = 0; i < m_insns.size(); ++i) {
        if (auto it = m_program.unsupported_relocations.find(m_insns[i].pc); it != m_program.unsupported_relocations.end())
            return refuse(i, "relocation type " + std::to_string(it->second) + " is not supported here");
        if (!has_delay_slot(m_control[i])) continue;
        if (i + 1 >= m_insns.size()) return refuse(i, "branch or jump without its delay slot inside the function");
        if (m_control[i + 1] != Control::none) return refuse(i + 1, "branch or jump in a delay slot");
        m_delay_slots.insert(i + 1);
        if (is_conditional(m_control[i]) && m_control[i] != Control::branch_link && m_control[i] != Control::branch_link_likely) {
            const uint32_t t = m_insns[i].branch_target();
            if (t >= m_function.address && t < m_function.address + m_function.size) m_labels.insert(t);
        }
        if (m_control[i] == Control::j) {
            const uint32_t t = m_insns[i].jump_target();
            if (t >= m_function.address && t < m_function.address + m_function.size) m_labels.insert(t);
        }
    }
    if (transactional()) {
        const auto inside = [&](uint32_t pc) { return pc >= m_function.address && pc < m_function.address + m_function.size; };
        for (std::size_t i = 0; i < m_insns.size(); ++i) {
            const Control c = m_control[i];
            std::optional<uint32_t> target;
            if (c == Control::jal || c == Control::j) target = m_insns[i].jump_target();
            else if (is_conditional(c)) target = m_insns[i].branch_target();
            const bool linking = c == Control::jal || c == Control::branch_link || c == Control::branch_link_likely;
            if (target && (linking || !inside(*target)) && transactional_member(*target) == nullptr)
                return refuse(i, "the transactional form calls only members of its set");
        }
        for (const auto& [pc, outcome] : m_program.rejects)
            if (inside(pc) && m_delay_slots.count((pc - m_function.address) / 4))
                return refuse((pc - m_function.address) / 4, "a rejection point in a delay slot");
    }
    if (native_body()) {
        for (std::size_t i = 0; i < m_insns.size(); ++i) {
            const Control c = m_control[i];
            const Insn& in = m_insns[i];
            if (c == Control::eret || c == Control::jalr || (c == Control::jr && in.rs() != 31))
                return refuse(i, "an ERET, register call or register jump has no native-body form");
            if (in.op() == mips::op_cop0 || in.op() == mips::op_cache)
                return refuse(i, "COP0 and cache operations have no native-body form");
            const bool linking = c == Control::jal || c == Control::branch_link || c == Control::branch_link_likely;
            std::optional<uint32_t> target;
            if (c == Control::jal || c == Control::j) target = in.jump_target();
            else if (is_conditional(c)) target = in.branch_target();
            const bool inside = target && *target >= m_function.address && *target < m_function.address + m_function.size;
            if (target && (linking || !inside) && native_body_member(*target) == nullptr)
                return refuse(i, "the native-body form calls only members of its set");
        }
        if (runs_past_end()) return Refusal{m_function.address + m_function.size - 4, 0, "the native-body form runs past its end"};
    }
    if (m_shape == Shape::variant) {
        const uint32_t after = m_options.variant_after, resume = m_options.variant_resume;
        const auto inside = [&](uint32_t pc) { return pc >= m_function.address && pc < m_function.address + m_function.size; };
        if (!inside(after) || !inside(resume) || resume <= after)
            return Refusal{after, 0, "the variant's step pc and resume pc must lie in the function, the resume pc after the step"};
        const std::size_t k = (after - m_function.address) / 4;
        if (m_control[k] != Control::none || m_delay_slots.count(k))
            return refuse(k, "the variant's step follows a branch, a jump or a delay slot");
        m_labels.insert(resume);
    }
    if (m_shape == Shape::dual_d) {
        // The scan loop is the function's one loop: every backward branch goes to its head. The
        // step runs where control falls into the head, so a failed step lets the loop run on.
        std::set<std::size_t> heads;
        for (std::size_t i = 0; i < m_insns.size(); ++i) {
            if (!is_conditional(m_control[i]) && m_control[i] != Control::j) continue;
            const uint32_t t = m_control[i] == Control::j ? m_insns[i].jump_target() : m_insns[i].branch_target();
            if (t >= m_function.address && t <= m_insns[i].pc) heads.insert((t - m_function.address) / 4);
        }
        if (heads.size() != 1) return Refusal{m_function.address, 0, "the pool routine has not exactly one scan loop"};
        const std::size_t head = *heads.begin();
        if (head == 0 || m_control[head - 1] != Control::none || m_delay_slots.count(head - 1) || m_delay_slots.count(head))
            return refuse(head, "the pool routine's scan loop is not entered by falling into its head");
        m_pool_step = head - 1;
    }
    for (std::size_t i = 0; i < m_insns.size(); ++i) {
        if (m_sandbox || m_control[i] != Control::jr || m_insns[i].rs() == 31) continue;
        if (auto table = recognise_jump_table(i)) {
            for (uint32_t c : table->cases) m_labels.insert(c);
            m_tables[i] = *table;
            if (!table->proven) m_needs_entry_ra = true;
        } else {
            m_needs_entry_ra = true;
        }
    }
    return std::nullopt;
}

bool FunctionTranslator::runs_past_end() const {
    const std::size_t n = m_insns.size();
    if (n == 0 || m_control[n - 1] == Control::eret || m_control[n - 1] == Control::brk) return false;
    if (n < 2 || !has_delay_slot(m_control[n - 2])) return true;
    const Insn& last = m_insns[n - 2];
    const bool always = m_control[n - 2] == Control::j || m_control[n - 2] == Control::jr ||
                        (last.op() == mips::op_beq && last.rs() == 0 && last.rt() == 0);
    return !always;
}

bool FunctionTranslator::straight_member(std::size_t i) const {
    const Insn& in = m_insns[i];
    if (in.op() == mips::op_cop0 || in.op() == mips::op_cache || may_trap(in) || is_mi_site(i)) return false;
    if (in.flags & (flag::always_slow | flag::no_fast_path)) return false;
    if (in.op() == mips::op_cop1 && in.rs() == mips::cop_ct) return false;   // CTC1 changes the host rounding mode
    if (m_program.references.count(in.pc)) return false;  // relocated halves read the live table
    return true;
}

bool FunctionTranslator::block_member(std::size_t i) const {
    // The native steps sit after their instruction in the per-instruction form.
    if (variant_step_at(i) || pool_step_at(i)) return false;
    return m_control[i] == Control::none && !m_delay_slots.count(i) && straight_member(i);
}

/// A conditional branch that an inline block may hold with its delay slot: an ordinary, not
/// likely, not linking integer branch whose slot is a straight instruction without an access
/// and no branch target. Whichever way it goes, the slot runs, so a block that leaves at the
/// branch and one that falls through both end on the slot, as the per-instruction form would.
bool FunctionTranslator::block_branch(std::size_t i) const {
    if (m_shape != Shape::ordinary || m_control[i] != Control::branch || m_insns[i].op() == mips::op_cop1) return false;
    if (m_delay_slots.count(i) || !straight_member(i) || i + 1 >= m_insns.size()) return false;
    const std::size_t slot = i + 1;
    return straight_member(slot) && access_size(m_insns[slot]) == 0 && !m_labels.count(m_insns[slot].pc) &&
           !variant_step_at(slot);
}

/// Instructions that start at i as one member of an inline block: 1, 2 for a branch with its
/// slot, 0 when i cannot be in one.
std::size_t FunctionTranslator::block_step(std::size_t i) const {
    if (block_member(i)) return 1;
    return block_branch(i) ? 2 : 0;
}

void FunctionTranslator::find_blocks() {
    std::size_t i = 0;
    while (i < m_insns.size()) {
        if (block_step(i) == 0) {
            ++i;
            continue;
        }
        std::size_t end = i + block_step(i);
        while (end < m_insns.size() && block_step(end) != 0 && end + block_step(end) - i <= 16 &&
               !m_labels.count(m_insns[end].pc))
            end += block_step(end);
        if (m_options.inline_blocks && end - i >= 2) {
            Block b{i, end - i, m_next_id++};
            m_blocks[i] = b;
            prove_accesses(b);
            for (std::size_t k = i; k < end; ++k)
                if (access_size(m_insns[k]) != 0 && !m_proven.count(k)) m_partial_labels.insert(k);
        }
        // Hook blocks hold no branch: they take the straight runs between the branches.
        if (m_options.hook_blocks) {
            for (std::size_t k = i; k < end;) {
                std::size_t straight = k;
                while (straight < end && block_step(straight) == 1) ++straight;
                if (straight > k) find_hook_blocks(k, straight);
                k = straight < end ? straight + 2 : end;
            }
        }
        i = end;
    }
}

void FunctionTranslator::find_hook_blocks(std::size_t first, std::size_t end) {
    std::size_t i = first;
    while (i < end) {
        // The hooks take 4 to 8 instructions inside one 32-byte I-cache line, each access addressed
        // from a register the block has not yet written, so its address is known at the block's start.
        const std::size_t room = std::min<std::size_t>({8, (32 - (m_insns[i].pc & 0x1F)) / 4, end - i});
        uint32_t written = 0;
        std::size_t n = 0;
        for (; n < room; ++n) {
            const Insn& in = m_insns[i + n];
            if (access_size(in) != 0 && (is_unaligned_access(in) || (written & (1u << in.rs())) != 0)) break;
            written |= gpr_writes(in);
        }
        if (n < 4) {
            ++i;
            continue;
        }
        HookBlock b;
        b.first = i;
        b.count = n;
        b.id = m_next_id++;
        for (std::size_t k = i; k < i + n; ++k) {
            b.extra_cycles += execution::flags_extra_cycles(m_insns[k].flags);
            b.fpu = b.fpu || (m_insns[k].flags & flag::fpu) != 0;
            if (access_size(m_insns[k]) != 0) b.accesses.push_back(k);
        }
        // The integer hook charges one cycle per fetch and nothing else, and makes no CU1 test.
        // Dual-path forms have no integer blocks.
        b.integer = !dual() && n == 8 && b.accesses.empty() && b.extra_cycles == 0 && !b.fpu;
        m_hook_blocks[i] = b;
        i += n;
    }
}

namespace {

constexpr std::int64_t ram_first = -0x8000'0000ll;   // guest 0x80000000, sign-extended
constexpr std::int64_t ram_size = execution::rdram_size;

KnownValue constant(std::int64_t v) { return {true, v, v, 0}; }

/// The value an instruction leaves in the register it writes, from what is known of its sources:
/// constants (LUI, ADDIU, ORI), masked indices (ANDI, SLL) and their sums. Everything else, and
/// every 32-bit result that could wrap, is unknown.
KnownValue known_result(const Insn& in, const std::array<KnownValue, 32>& r) {
    const auto add = [](const KnownValue& a, const KnownValue& b) -> KnownValue {
        if (!a.known || !b.known) return {};
        const std::int64_t low = a.low + b.low, high = a.high + b.high;
        if (low < INT32_MIN || high > INT32_MAX) return {};
        return {true, low, high, std::gcd(a.step, b.step)};
    };
    const KnownValue& s = r[in.rs()];
    const KnownValue& t = r[in.rt()];
    using namespace mips;
    switch (in.op()) {
    case op_lui: return constant(static_cast<std::int32_t>(in.imm() << 16));
    case op_addiu: case op_daddiu: return add(s, constant(static_cast<std::int16_t>(in.imm())));
    case op_andi: {
        if (s.known && s.low == s.high) return constant(s.low & in.imm());
        const std::int64_t mask = in.imm();
        return {true, 0, mask, mask & -mask};   // a subset of the mask's bits
    }
    case op_ori:
        if (s.known && s.low == s.high) return constant(s.low | in.imm());
        return {};
    case op_special:
        switch (in.funct()) {
        case fn_sll:
            if (!t.known) return {};
            if (t.low == t.high) return constant(static_cast<std::int32_t>(static_cast<uint32_t>(t.low) << in.sa()));
            if (t.low < 0 || (t.high << in.sa()) > INT32_MAX) return {};
            return {true, t.low << in.sa(), t.high << in.sa(), t.step << in.sa()};
        case fn_addu: case fn_daddu: return add(s, t);
        case fn_or:
            if (in.rt() == 0) return s;
            if (in.rs() == 0) return t;
            return {};
        default: return {};
        }
    default: return {};
    }
}

}  // namespace

void FunctionTranslator::prove_accesses(const Block& block) {
    // Registers are followed from the block's start, where nothing is known of them.
    std::array<KnownValue, 32> regs{};
    regs[0] = constant(0);
    for (std::size_t i = block.first; i < block.first + block.count; ++i) {
        const Insn& in = m_insns[i];
        if (const uint32_t size = access_size(in); size != 0) {
            const KnownValue& b = regs[in.rs()];
            const std::int64_t offset = static_cast<std::int16_t>(in.imm());
            const std::int64_t first = b.low + offset, last = b.high + offset;
            // Unaligned forms check the aligned address, which stays inside [first, last].
            const bool aligned = is_unaligned_access(in) || (first % size == 0 && b.step % size == 0);
            if (b.known && aligned && first >= ram_first && last <= ram_first + ram_size - size)
                m_proven.insert(i);
        }
        const KnownValue result = known_result(in, regs);
        const uint32_t writes = gpr_writes(in);
        for (uint32_t r = 1; r < 32; ++r) {
            if ((writes & (1u << r)) == 0) continue;
            regs[r] = std::popcount(writes) == 1 ? result : KnownValue{};
        }
    }
}

// Loop shapes given the loop form; every other loop runs in the per-instruction (or block) form:
// - the body runs from the head to the backward branch and its delay slot, 5 to 64 instructions,
//   entered only at the head; the branch is BNE, BEQ, BLEZ, BGTZ, BLTZ or BGEZ (not likely, not
//   linking) and the body holds no other branch or jump;
// - no body instruction is COP0, COP1 or an FPU access, CACHE, a trapping instruction, an MI-mask
//   site, one with a relocated operand or one with extra cycles (the hook charges one cycle per
//   instruction and one per access);
// - every access is an aligned load or store through one base register B that the body writes
//   once, by ADDIU B, B, s with s a power of two from 1 to 16;
// - one counter C (it may be B) that the body writes once, by ADDIU C, C, k with k != 0, decides
//   the branch, compared with a bound the body never writes:
//     BNE C, R or BNE R, C (R may be zero);  BGTZ, BGEZ, BLTZ or BLEZ on C;
//     BNE T, zero or BEQ T, zero where T is written once, before the branch, by SLT or SLTU of C and
//     R (either order), or by SLTI or SLTIU of C and a constant.
std::optional<Loop> FunctionTranslator::analyse_loop(std::size_t head, std::size_t b) const {
    const std::size_t end = b + 2;
    std::array<int, 32> writes{};
    std::array<std::size_t, 32> writer{};
    std::optional<uint32_t> base;
    for (std::size_t k = head; k < end; ++k) {
        if (k == b) continue;
        const Insn& in = m_insns[k];
        if (m_control[k] != Control::none || (k != head && m_labels.count(in.pc)) || !straight_member(k)) return std::nullopt;
        if ((in.flags & flag::fpu) != 0 || in.op() == mips::op_cop1 || execution::flags_extra_cycles(in.flags) != 0) return std::nullopt;
        if (access_size(in) != 0) {
            if (is_unaligned_access(in) || in.rs() == 0 || (base && *base != in.rs())) return std::nullopt;
            base = in.rs();
        }
        for (uint32_t r = 1; r < 32; ++r) {
            if ((gpr_writes(in) & (1u << r)) == 0) continue;
            ++writes[r];
            writer[r] = k;
        }
    }
    if (!base) return std::nullopt;
    // The one ADDIU r, r, k (k != 0) that writes r in the body.
    const auto step_of = [&](uint32_t r) -> std::optional<std::int32_t> {
        if (r == 0 || writes[r] != 1) return std::nullopt;
        const Insn& in = m_insns[writer[r]];
        if (in.op() != mips::op_addiu || in.rs() != r || in.rt() != r || in.imm() == 0) return std::nullopt;
        return static_cast<std::int16_t>(in.imm());
    };
    const auto invariant = [&](uint32_t r) { return writes[r] == 0; };

    Loop loop;
    loop.head = head;
    loop.branch = b;
    const auto stride = step_of(*base);
    if (!stride || *stride <= 0 || *stride > 16 || (*stride & (*stride - 1)) != 0) return std::nullopt;
    loop.base = *base;
    loop.stride = static_cast<uint32_t>(*stride);

    const Insn& br = m_insns[b];
    std::size_t test_at = b;   // where the counter is compared
    const auto against = [&](uint32_t counter, const char* test) {
        loop.counter = counter;
        loop.test = test;
    };
    const auto slt_temp = [&](uint32_t t) -> bool {
        if (t == 0 || writes[t] != 1 || writer[t] > b) return false;
        const Insn& in = m_insns[writer[t]];
        const bool slt = in.op() == mips::op_special && (in.funct() == mips::fn_slt || in.funct() == mips::fn_sltu) && in.rd() == t;
        const bool slti = (in.op() == mips::op_slti || in.op() == mips::op_sltiu) && in.rt() == t;
        return slt || slti;
    };
    if ((br.op() == mips::op_beq || br.op() == mips::op_bne) && (br.rt() == 0 ? slt_temp(br.rs()) : br.rs() == 0 && slt_temp(br.rt()))) {
        const uint32_t t = br.rt() == 0 ? br.rs() : br.rt();
        const Insn& in = m_insns[writer[t]];
        test_at = writer[t];
        const bool taken_when_true = br.op() == mips::op_bne;
        if (in.op() == mips::op_special) {
            loop.unsigned_compare = in.funct() == mips::fn_sltu;
            if (in.rs() == in.rt()) return std::nullopt;
            if (step_of(in.rs()) && invariant(in.rt())) {   // C < R
                against(in.rs(), taken_when_true ? "less" : "greater_equal");
                loop.bound_register = in.rt();
            } else if (step_of(in.rt()) && invariant(in.rs())) {   // R < C
                against(in.rt(), taken_when_true ? "greater" : "less_equal");
                loop.bound_register = in.rs();
            } else {
                return std::nullopt;
            }
        } else {
            if (!step_of(in.rs())) return std::nullopt;
            loop.unsigned_compare = in.op() == mips::op_sltiu;
            against(in.rs(), taken_when_true ? "less" : "greater_equal");
            loop.bound_value = in.simm();   // SLTIU compares with the sign-extended immediate too
        }
    } else if (br.op() == mips::op_bne) {
        if (step_of(br.rs()) && invariant(br.rt())) {
            against(br.rs(), "not_equal");
            loop.bound_register = br.rt();
        } else if (step_of(br.rt()) && invariant(br.rs())) {
            against(br.rt(), "not_equal");
            loop.bound_register = br.rs();
        } else {
            return std::nullopt;
        }
    } else if (br.op() == mips::op_blez || br.op() == mips::op_bgtz || (br.op() == mips::op_regimm && br.rt() <= mips::ri_bgez)) {
        if (!step_of(br.rs())) return std::nullopt;
        const char* test = br.op() == mips::op_blez   ? "less_equal"
                           : br.op() == mips::op_bgtz ? "greater"
                           : br.rt() == mips::ri_bltz ? "less"
                                                      : "greater_equal";
        against(br.rs(), test);
        loop.bound_value = 0;
    } else {
        return std::nullopt;
    }
    loop.step = *step_of(loop.counter);
    loop.step_first = writer[loop.counter] < test_at;

    const std::size_t advance = writer[loop.base];
    for (std::size_t k = head; k < end; ++k) {
        const Insn& in = m_insns[k];
        const uint32_t size = access_size(in);
        if (size == 0 || k == b) continue;
        std::int64_t offset = static_cast<std::int64_t>(in.simm());
        if (k > advance) offset += loop.stride;   // the base has already moved this iteration
        if (offset < -32768 || offset > 32767) return std::nullopt;
        loop.descriptors.push_back((static_cast<uint32_t>(offset) << 16) | size | (is_store(in) ? 0x10u : 0u));
    }
    if (loop.descriptors.empty() || loop.descriptors.size() > 20) return std::nullopt;
    return loop;
}

/// The registers an instruction of a poll body may read (a superset: both register fields of a
/// register-form instruction or branch, the base of an immediate form); nullopt for an
/// instruction a poll body may not hold.
std::optional<uint32_t> poll_reads(const Insn& in) {
    using namespace mips;
    auto bit = [](uint32_t r) { return r == 0 ? 0u : (1u << r); };
    switch (in.op()) {
    case op_special: {
        // Shifts and ALU forms that cannot trap; HI/LO, jumps, traps and system calls are out.
        switch (in.funct()) {
        case fn_sll: case fn_srl: case fn_sra: case fn_sllv: case fn_srlv: case fn_srav: case fn_dsllv: case fn_dsrlv:
        case fn_dsrav: case fn_addu: case fn_subu: case fn_and: case fn_or: case fn_xor: case fn_nor: case fn_slt:
        case fn_sltu: case fn_daddu: case fn_dsubu: case fn_dsll: case fn_dsrl: case fn_dsra: case fn_dsll32:
        case fn_dsrl32: case fn_dsra32:
            return bit(in.rs()) | bit(in.rt());
        default: return std::nullopt;
        }
    }
    case op_regimm:
        if (in.rt() != ri_bltz && in.rt() != ri_bgez) return std::nullopt;
        return bit(in.rs());
    case op_beq: case op_bne: return bit(in.rs()) | bit(in.rt());
    case op_blez: case op_bgtz: return bit(in.rs());
    case op_addiu: case op_slti: case op_sltiu: case op_andi: case op_ori: case op_xori: case op_lui: case op_daddiu:
    case op_lb: case op_lbu: case op_lh: case op_lhu: case op_lw: case op_lwu: case op_ld:
        return bit(in.rs());
    default: return std::nullopt;
    }
}

// Poll loops, the loops that wait for a word to change (a message count, a device flag):
// - the body runs from the head to the backward branch and its delay slot, 5 to 64 instructions,
//   entered only at the head; the back edge is BNE, BEQ, BLEZ, BGTZ, BLTZ or BGEZ (not likely,
//   not linking); every other branch of the body is such a branch that leaves the body when
//   taken, so an iteration that reaches the back edge has run every body instruction;
// - the body holds only integer ALU forms without HI/LO or traps, aligned loads and those
//   branches, none with extra cycles, a relocated operand or an MI-mask site, and no store;
// - every load goes through one base register that the body never writes, so the addresses are
//   the same in every iteration;
// - a register the body writes is written before the body reads it.
// An iteration then depends only on the words it loads and on registers it does not write: with
// those words unchanged, the next iteration does exactly what this one did.
std::optional<PollLoop> FunctionTranslator::analyse_poll_loop(std::size_t head, std::size_t b) const {
    const std::size_t end = b + 2;
    const uint32_t first_pc = m_insns[head].pc;
    const uint32_t last_pc = m_insns[b + 1].pc;
    std::optional<uint32_t> base;
    uint32_t written = 0;
    uint32_t read_first = 0;   // registers read before the body writes them
    PollLoop poll;
    if (m_delay_slots.count(head)) return std::nullopt;
    for (std::size_t k = head; k < end; ++k) {
        const Insn& in = m_insns[k];
        if (k != head && m_labels.count(in.pc)) return std::nullopt;
        if (!straight_member(k) || execution::flags_extra_cycles(in.flags) != 0) return std::nullopt;
        if (m_control[k] != Control::none) {
            if (m_control[k] != Control::branch || in.op() == mips::op_cop1 || k + 1 >= end) return std::nullopt;
            const uint32_t target = in.branch_target();
            if (k == b ? target != first_pc : target >= first_pc && target <= last_pc) return std::nullopt;
        }
        const std::optional<uint32_t> reads = poll_reads(in);
        if (!reads) return std::nullopt;
        if (const uint32_t size = access_size(in); size != 0) {
            if (in.rs() == 0 || (base && *base != in.rs())) return std::nullopt;
            base = in.rs();
            poll.descriptors.push_back((static_cast<uint32_t>(in.simm()) << 16) | size);
        }
        read_first |= *reads & ~written;
        written |= gpr_writes(in);
    }
    if (!base || (written & read_first) != 0 || (written & (1u << *base)) != 0) return std::nullopt;
    if (poll.descriptors.size() > 20) return std::nullopt;
    poll.head = head;
    poll.branch = b;
    poll.base = *base;
    return poll;
}

void FunctionTranslator::find_loops() {
    for (std::size_t b = 0; b + 1 < m_insns.size(); ++b) {
        if (m_control[b] != Control::branch || m_insns[b].op() == mips::op_cop1) continue;
        const uint32_t target = m_insns[b].branch_target();
        if (target < m_function.address || target >= m_insns[b].pc) continue;
        const std::size_t head = (target - m_function.address) / 4;
        const std::size_t body = b + 2 - head;
        if (body < 5 || body > 64 || m_loops.count(head) || m_poll_heads.count(head)) continue;
        if (auto loop = analyse_loop(head, b)) {
            m_loops[head] = *loop;
        } else if (auto poll = analyse_poll_loop(head, b)) {
            poll->id = m_next_id++;
            m_polls[b] = *poll;
            m_poll_heads[head] = poll->id;
        }
    }
}

/// At a poll loop's back edge: the iteration just run, repeated for as long as the hook grants.
/// The repeats need no effects, they would leave the registers as they are.
std::string FunctionTranslator::repeat_poll(const PollLoop& poll) const {
    std::string o = "{ // the poll loop's repeats\nstatic constexpr std::uint32_t descriptors[] = {";
    for (std::size_t k = 0; k < poll.descriptors.size(); ++k) o += (k ? ", " : "") + hex32(poll.descriptors[k]);
    o += "};\nzt::repeat_poll_iteration(poll_mark_" + std::to_string(poll.id) + ", " + hex32(m_insns[poll.head].pc) + ", " +
         std::to_string(poll.branch + 2 - poll.head) + ", " + hex32(m_insns[poll.branch + 1].word) + ", " + reg(poll.base) +
         ", descriptors, " + std::to_string(poll.descriptors.size()) + ", ctx);\n}\n";
    return o;
}

std::string FunctionTranslator::account(std::size_t i) const {
    if (untimed()) return {};
    const Insn& in = m_insns[i];
    // Dual-path forms have no inline permit and no counted call.
    if (dual())
        return "step_instruction(" + hex32(in.flags | flag::budget_style) + ", " + hex32(in.pc) + ", " + hex32(in.word) + ", ctx);\n";
    return std::string(m_function.counted ? "zt::account_counted" : "zt::account_plain") + "(ctx, " + hex32(in.flags) +
           ", " + hex32(in.pc) + ", " + hex32(in.word) + ");\n";
}

const Function* FunctionTranslator::transactional_member(uint32_t address) const {
    const Function* f = m_program.function_at(address);
    if (f == nullptr) return nullptr;
    return f->name == m_options.transactional_root || m_options.transactional.count(f->name) != 0 ? f : nullptr;
}

const Function* FunctionTranslator::native_body_member(uint32_t address) const {
    const Function* f = m_program.function_at(address);
    if (f == nullptr || f->address != address) return nullptr;
    const auto& members = m_options.native_body;
    return std::find(members.begin(), members.end(), f->name) != members.end() ? f : nullptr;
}

std::string FunctionTranslator::transfer_call(uint32_t target) const {
    if (native_body()) {
        const Function* callee = native_body_member(target);   // analyse() refused every other target
        // Each entry of the root is one entry of the bounded run: native or translated.
        if (callee->name == m_options.native_body.front()) return "collision_call(rdram, ctx);";
        return "nb_" + callee->id + "(rdram, ctx);";
    }
    if (transactional()) {
        const Function* callee = transactional_member(target);   // analyse() refused every other target
        return "{ " + spill() + "tx_" + callee->id + "(tx, ctx); " + reload() + "}";
    }
    if (m_sandbox) {
        const Function* callee = m_program.function_at(target);
        if (callee == nullptr) return escape();
        return "sb_" + callee->id + "(sb, rdram, ctx);";
    }
    return "get_function(static_cast<std::int32_t>(" + hex32(target) + "))(rdram, ctx);";
}

std::optional<Refusal> FunctionTranslator::effect(std::size_t i, std::string& out, const std::string& check) {
    const Insn& in = m_insns[i];
    Effect e{i, in, reg(in.rs()), reg(in.rt()), hex64(in.simm()), hex64(in.imm()), hex64(in.simm()),
             m_sandbox         ? escape()
             : transactional() ? std::string("tx.reject(\"invalid-guest-address\");")
                               : "zt::guest_exception(" + hex32(in.pc) + ");",
             check, {}};
    auto reference = m_program.references.find(in.pc);
    const bool relocated = reference != m_program.references.end() && reference->second.relocated;
    if (relocated && in.op() != mips::op_lui) {
        const CodeReference& r = reference->second;
        if (r.type != elf::r_mips_lo16) return refuse(i, "high-half relocation on an instruction that is not LUI");
        e.low_half = "zt::relocated_low(" + std::to_string(r.target_section) + ", " +
                     hex32(r.target - m_program.sections[r.target_section].vram) + ")";
    }
    std::optional<Refusal> refusal;
    switch (in.op()) {
    case mips::op_special: refusal = effect_special(e); break;
    case mips::op_regimm: refusal = effect_regimm(e); break;
    case mips::op_cop0: refusal = effect_cop0(e); break;
    case mips::op_cop1: refusal = effect_cop1(e); break;
    case mips::op_addi: case mips::op_addiu: case mips::op_slti: case mips::op_sltiu: case mips::op_andi:
    case mips::op_ori: case mips::op_xori: case mips::op_lui: case mips::op_daddi: case mips::op_daddiu:
        refusal = effect_immediate(e);
        break;
    default: refusal = effect_memory(e); break;
    }
    if (refusal) return refusal;
    using namespace mips;
    const uint32_t op = in.op();
    if (relocated && !(op == op_addiu || op == op_daddiu || access_size(in) != 0 || op == op_lui || op == op_cache))
        return refuse(i, "low-half relocation on an instruction that is not ADDIU, DADDIU, a load or a store");
    out += e.o.str();
    out += "\n";
    return std::nullopt;
}

std::optional<Refusal> FunctionTranslator::effect_special(Effect& e) {
    using namespace mips;
    const Insn& in = e.in;
    const uint32_t rd = in.rd(), sa = in.sa();
    const bool same = in.rs() == in.rt();
    const std::string& s = e.s;
    const std::string& t = e.t;
    std::ostringstream& o = e.o;
    auto arith32 = [&](const std::string& expr) { o << write(rd, "zt::sx32(" + expr + ")"); };
    switch (in.funct()) {
    case fn_sll: arith32("zt::lo32(" + t + ") << " + std::to_string(sa)); break;
    case fn_srl: arith32("zt::lo32(" + t + ") >> " + std::to_string(sa)); break;
    case fn_sra: arith32("static_cast<std::uint32_t>(static_cast<std::int32_t>(zt::lo32(" + t + ")) >> " + std::to_string(sa) + ")"); break;
    case fn_sllv: arith32("zt::lo32(" + t + ") << (" + s + " & 31)"); break;
    case fn_srlv: arith32("zt::lo32(" + t + ") >> (" + s + " & 31)"); break;
    case fn_srav: arith32("static_cast<std::uint32_t>(static_cast<std::int32_t>(zt::lo32(" + t + ")) >> (" + s + " & 31))"); break;
    case fn_syscall: o << e.trap; break;
    case fn_sync: o << "// SYNC"; break;
    case fn_mfhi: o << write(rd, "ctx->hi"); break;
    case fn_mthi: o << "ctx->hi = " << s << ";"; break;
    case fn_mflo: o << write(rd, "ctx->lo"); break;
    case fn_mtlo: o << "ctx->lo = " << s << ";"; break;
    case fn_dsllv: o << write(rd, t + " << (" + s + " & 63)"); break;
    case fn_dsrlv: o << write(rd, t + " >> (" + s + " & 63)"); break;
    case fn_dsrav: o << write(rd, "static_cast<std::uint64_t>(static_cast<std::int64_t>(" + t + ") >> (" + s + " & 63))"); break;
    case fn_mult: o << "zt::mult(ctx, " << s << ", " << t << ");"; break;
    case fn_multu: o << "zt::multu(ctx, " << s << ", " << t << ");"; break;
    case fn_div: o << "zt::div(ctx, " << s << ", " << t << ");"; break;
    case fn_divu: o << "zt::divu(ctx, " << s << ", " << t << ");"; break;
    case fn_dmult: o << "zt::dmult(ctx, " << s << ", " << t << ");"; break;
    case fn_dmultu: o << "zt::dmultu(ctx, " << s << ", " << t << ");"; break;
    case fn_ddiv: o << "zt::ddiv(ctx, " << s << ", " << t << ");"; break;
    case fn_ddivu: o << "zt::ddivu(ctx, " << s << ", " << t << ");"; break;
    case fn_add: case fn_sub: case fn_dadd: case fn_dsub: {
        const uint32_t fn = in.funct();
        static const char* checks[] = {"zt::add_overflows", "zt::sub_overflows", "zt::dadd_overflows", "zt::dsub_overflows"};
        const int k = fn == fn_add ? 0 : fn == fn_sub ? 1 : fn == fn_dadd ? 2 : 3;
        const std::string value = k == 0   ? "zt::sx32(zt::lo32(x) + zt::lo32(y))"
                                  : k == 1 ? "zt::sx32(zt::lo32(x) - zt::lo32(y))"
                                  : k == 2 ? "x + y"
                                           : "x - y";
        o << "{ const std::uint64_t x = " << s << ", y = " << t << "; if (" << checks[k] << "(x, y)) " << e.trap << " "
          << write(rd, value) << " }";
        break;
    }
    case fn_addu: arith32("zt::lo32(" + s + ") + zt::lo32(" + t + ")"); break;
    case fn_subu: arith32("zt::lo32(" + s + ") - zt::lo32(" + t + ")"); break;
    case fn_and: o << write(rd, s + " & " + t); break;
    case fn_or: o << write(rd, s + " | " + t); break;
    case fn_xor: o << write(rd, s + " ^ " + t); break;
    case fn_nor: o << write(rd, "~(" + s + " | " + t + ")"); break;
    case fn_slt:
        if (same) o << write(rd, "UINT64_C(0)");
        else o << write(rd, "static_cast<std::int64_t>(" + s + ") < static_cast<std::int64_t>(" + t + ") ? 1u : 0u");
        break;
    case fn_sltu:
        if (same || in.rt() == 0) o << write(rd, "UINT64_C(0)");   // nothing is below itself or below zero
        else o << write(rd, s + " < " + t + " ? 1u : 0u");
        break;
    case fn_daddu: o << write(rd, s + " + " + t); break;
    case fn_dsubu: o << write(rd, s + " - " + t); break;
    // A trap whose operands are one register, or an unsigned one against zero, is decided now.
    case fn_tge:
        if (same) o << e.trap;
        else o << "if (static_cast<std::int64_t>(" << s << ") >= static_cast<std::int64_t>(" << t << ")) " << e.trap;
        break;
    case fn_tgeu:
        if (same || in.rt() == 0) o << e.trap;
        else o << "if (" << s << " >= " << t << ") " << e.trap;
        break;
    case fn_tlt:
        if (same) o << "// never traps";
        else o << "if (static_cast<std::int64_t>(" << s << ") < static_cast<std::int64_t>(" << t << ")) " << e.trap;
        break;
    case fn_tltu:
        if (same || in.rt() == 0) o << "// never traps";
        else o << "if (" << s << " < " << t << ") " << e.trap;
        break;
    case fn_teq:
        if (same) o << e.trap;
        else o << "if (" << s << " == " << t << ") " << e.trap;
        break;
    case fn_tne:
        if (same) o << "// never traps";
        else o << "if (" << s << " != " << t << ") " << e.trap;
        break;
    case fn_dsll: o << write(rd, t + " << " + std::to_string(sa)); break;
    case fn_dsrl: o << write(rd, t + " >> " + std::to_string(sa)); break;
    case fn_dsra: o << write(rd, "static_cast<std::uint64_t>(static_cast<std::int64_t>(" + t + ") >> " + std::to_string(sa) + ")"); break;
    case fn_dsll32: o << write(rd, t + " << " + std::to_string(sa + 32)); break;
    case fn_dsrl32: o << write(rd, t + " >> " + std::to_string(sa + 32)); break;
    case fn_dsra32: o << write(rd, "static_cast<std::uint64_t>(static_cast<std::int64_t>(" + t + ") >> " + std::to_string(sa + 32) + ")"); break;
    default: return refuse(e.index, "unknown SPECIAL function " + std::to_string(in.funct()));
    }
    return std::nullopt;
}

std::optional<Refusal> FunctionTranslator::effect_regimm(Effect& e) {
    using namespace mips;
    const std::string& s = e.s;
    const std::string& simm = e.simm;
    std::ostringstream& o = e.o;
    const std::string cmp_signed = "static_cast<std::int64_t>(" + s + ")", imm_signed = "static_cast<std::int64_t>(" + simm + ")";
    switch (e.in.rt()) {
    case ri_tgei: o << "if (" << cmp_signed << " >= " << imm_signed << ") " << e.trap; break;
    case ri_tgeiu:
        if (e.in.imm() == 0) o << e.trap;
        else o << "if (" << s << " >= " << simm << ") " << e.trap;
        break;
    case ri_tlti: o << "if (" << cmp_signed << " < " << imm_signed << ") " << e.trap; break;
    case ri_tltiu:
        if (e.in.imm() == 0) o << "// never traps";
        else o << "if (" << s << " < " << simm << ") " << e.trap;
        break;
    case ri_teqi: o << "if (" << s << " == " << simm << ") " << e.trap; break;
    case ri_tnei: o << "if (" << s << " != " << simm << ") " << e.trap; break;
    default: return refuse(e.index, "unknown REGIMM form " + std::to_string(e.in.rt()));
    }
    return std::nullopt;
}

std::optional<Refusal> FunctionTranslator::effect_immediate(Effect& e) {
    using namespace mips;
    const Insn& in = e.in;
    const uint32_t rt = in.rt();
    const std::string& s = e.s;
    const std::string& simm = e.simm;
    const std::string& uimm = e.uimm;
    std::ostringstream& o = e.o;
    switch (in.op()) {
    case op_addi:
        o << "{ const std::uint64_t x = " << s << "; if (zt::add_overflows(x, " << simm << ")) " << e.trap << " "
          << write(rt, "zt::sx32(zt::lo32(x) + zt::lo32(" + simm + "))") << " }";
        break;
    case op_addiu: o << write(rt, "zt::sx32(zt::lo32(" + s + ") + zt::lo32(" + e.low_half + "))"); break;
    case op_slti: o << write(rt, "static_cast<std::int64_t>(" + s + ") < static_cast<std::int64_t>(" + simm + ") ? 1u : 0u"); break;
    case op_sltiu:
        if (in.imm() == 0) o << write(rt, "UINT64_C(0)");   // nothing is below zero
        else o << write(rt, s + " < " + simm + " ? 1u : 0u");
        break;
    case op_andi: o << write(rt, s + " & " + uimm); break;
    case op_ori: o << write(rt, s + " | " + uimm); break;
    case op_xori: o << write(rt, s + " ^ " + uimm); break;
    case op_lui: {
        auto reference = m_program.references.find(in.pc);
        if (reference != m_program.references.end() && reference->second.relocated) {
            const CodeReference& r = reference->second;
            if (r.type != elf::r_mips_hi16) return refuse(e.index, "low-half relocation on LUI");
            o << write(rt, "zt::relocated_high(" + std::to_string(r.target_section) + ", " +
                               hex32(r.target - m_program.sections[r.target_section].vram) + ")");
        } else {
            o << write(rt, hex64(static_cast<uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(in.imm() << 16)))));
        }
        break;
    }
    case op_daddi:
        o << "{ const std::uint64_t x = " << s << "; if (zt::dadd_overflows(x, " << simm << ")) " << e.trap << " "
          << write(rt, "x + " + simm) << " }";
        break;
    case op_daddiu: o << write(rt, s + " + " + e.low_half); break;
    default: return refuse(e.index, "unknown immediate form");
    }
    return std::nullopt;
}

std::optional<Refusal> FunctionTranslator::effect_cop0(Effect& e) {
    using namespace mips;
    const Insn& in = e.in;
    const uint32_t rt = in.rt(), rd = in.rd(), fn = in.funct();
    const std::string& t = e.t;
    std::ostringstream& o = e.o;
    if (m_sandbox) {
        o << escape();
        return std::nullopt;
    }
    if (transactional()) return refuse(e.index, "COP0 has no transactional form");
    // What the word alone proves the hardware handler will refuse is refused here, not at run time.
    const uint32_t form = in.rs();
    if (form == cop_mf || form == cop_dmf || form == cop_mt || form == cop_dmt) {
        if ((in.word & 0x7FF) != 0) return refuse(e.index, "COP0 move with non-zero bits 0-10");
        const bool status = rd == execution::cop0_reg::status;   // the support runtime's own entry points
        const bool read = form == cop_mf || form == cop_dmf;
        if (!status && !(read ? execution::cop0_read_possible(rd) : execution::cop0_write_possible(rd)))
            return refuse(e.index, "COP0 register " + std::to_string(rd) + (read ? " is never readable" : " is never writable"));
    }
    switch (form) {
    case cop_mf:
        if (rd == 12) o << write(rt, "zt::sx32(cop0_status_read(ctx))");
        else o << write(rt, "zt::sx32(zt::lo32(cop0_read(ctx, " + std::to_string(rd) + ")))");
        break;
    case cop_dmf: o << write(rt, "cop0_read(ctx, " + std::to_string(rd) + ")"); break;
    case cop_mt:
        if (rd == 12) o << "cop0_status_write(ctx, zt::lo32(" << t << "));";
        else o << "cop0_write(ctx, " << rd << ", " << t << ");";
        break;
    case cop_dmt: o << "cop0_write(ctx, " << rd << ", " << t << ");"; break;
    case cop_co:
        if (fn == c0_tlbr) o << "cop0_tlb_op(ctx, 1);";
        else if (fn == c0_tlbwi) o << "cop0_tlb_op(ctx, 2);";
        else if (fn == c0_tlbp) o << "cop0_tlb_op(ctx, 0);";
        else return refuse(e.index, fn == c0_tlbwr ? "TLBWR has no runtime operation" : "unknown COP0 function");
        break;
    default: return refuse(e.index, "unknown COP0 form");
    }
    return std::nullopt;
}

std::optional<Refusal> FunctionTranslator::effect_cop1(Effect& e) {
    using namespace mips;
    const Insn& in = e.in;
    const uint32_t rs = in.rs(), rt = in.rt(), fn = in.funct();
    const uint32_t ft = rt, fs = in.rd(), fd = in.sa();
    const std::string& t = e.t;
    std::ostringstream& o = e.o;
    auto fsn = [](uint32_t n) { return std::to_string(n); };
    if (rs == cop_mf) { o << write(rt, "zt::sx32(zt::get_w(ctx, " + fsn(fs) + "))"); return std::nullopt; }
    if (rs == cop_dmf) { o << write(rt, "zt::get_l(ctx, " + fsn(fs) + ")"); return std::nullopt; }
    if (rs == cop_cf) {
        if (fs != 31) return refuse(e.index, "CFC1 from a control register other than 31");
        o << write(rt, "zt::sx32(ctx->fcsr)");
        return std::nullopt;
    }
    if (rs == cop_mt) { o << "zt::set_w(ctx, " << fs << ", zt::lo32(" << t << "));"; return std::nullopt; }
    if (rs == cop_dmt) { o << "zt::set_l(ctx, " << fs << ", " << t << ");"; return std::nullopt; }
    if (rs == cop_ct) {
        if (fs != 31) return refuse(e.index, "CTC1 to a control register other than 31");
        o << (m_sandbox || native_body() ? "zt::set_fcsr_inline(ctx, " : "zt::set_fcsr(ctx, ") << t << ");";
        return std::nullopt;
    }
    if (rs != fmt_s && rs != fmt_d && rs != fmt_w && rs != fmt_l) return refuse(e.index, "unknown COP1 form");
    const bool single = rs == fmt_s, dbl = rs == fmt_d;
    if (!single && !dbl) {
        const std::string integer = rs == fmt_w ? "static_cast<std::int32_t>(zt::get_w(ctx, " + fsn(fs) + "))"
                                                : "static_cast<std::int64_t>(zt::get_l(ctx, " + fsn(fs) + "))";
        if (fn == f_cvt_s) o << "zt::set_s(ctx, " << fd << ", static_cast<float>(" << integer << "));";
        else if (fn == f_cvt_d) o << "zt::set_d(ctx, " << fd << ", static_cast<double>(" << integer << "));";
        else return refuse(e.index, "unknown COP1 fixed-point function " + std::to_string(fn));
        return std::nullopt;
    }
    const std::string get = single ? "zt::get_s(ctx, " : "zt::get_d(ctx, ";
    const std::string a = get + fsn(fs) + ")", b = get + fsn(ft) + ")";
    // Arithmetic and conversion results go through the default-NaN rule.
    const std::string result = single ? "zt::set_s_result(ctx, " + fsn(fd) + ", " : "zt::set_d_result(ctx, " + fsn(fd) + ", ";
    if (fn >= f_compare) {
        o << "zt::compare(ctx, " << a << ", " << b << ", " << (fn & 7) << ");";
        return std::nullopt;
    }
    const std::string fty = single ? "float" : "double";
    switch (fn) {
    case f_add: o << result << a << " + " << b << ");"; break;
    case f_sub: o << result << a << " - " << b << ");"; break;
    case f_mul: o << result << a << " * " << b << ");"; break;
    case f_div: o << result << a << " / " << b << ");"; break;
    case f_sqrt: o << result << "std::sqrt(" << a << "));"; break;
    case f_abs:
        if (single) o << "zt::set_w(ctx, " << fd << ", zt::get_w(ctx, " << fs << ") & 0x7FFFFFFFu);";
        else o << "zt::set_l(ctx, " << fd << ", zt::get_l(ctx, " << fs << ") & 0x7FFFFFFFFFFFFFFFull);";
        break;
    case f_mov:
        if (single) o << "zt::set_w(ctx, " << fd << ", zt::get_w(ctx, " << fs << "));";
        else o << "zt::set_l(ctx, " << fd << ", zt::get_l(ctx, " << fs << "));";
        break;
    case f_neg:
        if (single) o << "zt::set_w(ctx, " << fd << ", zt::get_w(ctx, " << fs << ") ^ 0x80000000u);";
        else o << "zt::set_l(ctx, " << fd << ", zt::get_l(ctx, " << fs << ") ^ 0x8000000000000000ull);";
        break;
    case f_round_l: case f_trunc_l: case f_ceil_l: case f_floor_l:
    case f_round_w: case f_trunc_w: case f_ceil_w: case f_floor_w: {
        static const char* rounding[] = {"zt::round_even", "std::trunc", "std::ceil", "std::floor"};
        const std::string value = std::string(rounding[fn & 3]) + "(static_cast<double>(" + a + "))";
        if (fn < f_round_w) o << "zt::set_l(ctx, " << fd << ", zt::to_l(" << value << "));";
        else o << "zt::set_w(ctx, " << fd << ", zt::to_w(" << value << "));";
        break;
    }
    case f_cvt_s:
        if (single) return refuse(e.index, "CVT.S.S is not an instruction");
        o << "zt::set_s_result(ctx, " << fd << ", static_cast<float>(" << a << "));";
        break;
    case f_cvt_d:
        if (dbl) return refuse(e.index, "CVT.D.D is not an instruction");
        o << "zt::set_d_result(ctx, " << fd << ", static_cast<double>(" << a << "));";
        break;
    case f_cvt_w: o << "zt::set_w(ctx, " << fd << ", zt::to_w(zt::round_current(static_cast<double>(" << a << "))));"; break;
    case f_cvt_l: o << "zt::set_l(ctx, " << fd << ", zt::to_l(zt::round_current(static_cast<double>(" << a << "))));"; break;
    default: return refuse(e.index, "unknown COP1 " + fty + " function " + std::to_string(fn));
    }
    return std::nullopt;
}

void FunctionTranslator::checked_access(Effect& e, const std::string& body) const {
    const uint32_t size = access_size(e.in);
    const std::string aligned = is_unaligned_access(e.in) ? "(a & ~" + hex64(size - 1) + ")" : "a";
    e.o << "{ const std::uint64_t a = " << e.s << " + " << e.low_half << ";\n";
    if (m_sandbox) e.o << "  (void)zt::sandbox_offset(sb, " << aligned << ", " << size << ");\n";
    if (!e.check.empty())
        e.o << "  if (!zt::ram_access_ok(" << aligned << ", " << size << ")) { " << e.check << " }\n";
    // An access that may reach a device page completes in the fault handler, unseen by the
    // compiler: nothing may be cached, merged or moved across it. Accesses proven or checked to lie
    // in RAM, and the sandbox's private block, need no ordering.
    const bool device_reachable = !m_sandbox && !native_body() && e.check.empty() && !m_ram_checked && !m_proven.count(e.index);
    if (device_reachable) e.o << "  zt::order_device_access();\n";
    e.o << "  " << body << "\n";
    if (device_reachable) e.o << "  zt::order_device_access();\n";
    e.o << "}";
}

std::optional<Refusal> FunctionTranslator::effect_memory(Effect& e) {
    using namespace mips;
    const Insn& in = e.in;
    const uint32_t rt = in.rt();
    const std::string& s = e.s;
    const std::string& t = e.t;
    std::ostringstream& o = e.o;
    auto memory = [&](const std::string& body) { checked_access(e, body); };
    const std::string ldr = "ze::load_u32(rdram, a & ~UINT64_C(3))";
    const std::string ldr64 = "ze::load_u64(rdram, a & ~UINT64_C(7))";
    if (dual()) {
        if (auto handled = effect_dual_memory(e)) return *handled;
    }
    if (transactional()) return effect_transactional_memory(e);
    switch (in.op()) {
    case op_ldl: memory(write(rt, "zt::merge_ldl(" + ldr64 + ", zt::lo32(a) & 7, " + t + ")")); break;
    case op_ldr: memory(write(rt, "zt::merge_ldr(" + ldr64 + ", zt::lo32(a) & 7, " + t + ")")); break;
    case op_lb: memory(write(rt, "static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int8_t>(ze::load_u8(rdram, a))))")); break;
    case op_lh: memory(write(rt, "static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int16_t>(ze::load_u16(rdram, a))))")); break;
    case op_lwl: memory(write(rt, "zt::merge_lwl(" + ldr + ", zt::lo32(a) & 3, " + t + ")")); break;
    case op_lw:
        if (!m_sandbox && !native_body() && is_mi_site(e.index)) o << write(rt, "zt::sx32(mi_mask_load_word(rdram, ctx, " + s + " + " + e.low_half + "))");
        else memory(write(rt, "zt::sx32(ze::load_u32(rdram, a))"));
        break;
    case op_lbu: memory(write(rt, "ze::load_u8(rdram, a)")); break;
    case op_lhu: memory(write(rt, "ze::load_u16(rdram, a)")); break;
    case op_lwr: memory(write(rt, "zt::merge_lwr(" + ldr + ", zt::lo32(a) & 3, " + t + ")")); break;
    case op_lwu: memory(write(rt, "ze::load_u32(rdram, a)")); break;
    case op_sb: memory("ze::store_u8(rdram, a, static_cast<std::uint8_t>(" + t + "));"); break;
    case op_sh: memory("ze::store_u16(rdram, a, static_cast<std::uint16_t>(" + t + "));"); break;
    case op_swl: memory("ze::store_u32(rdram, a & ~UINT64_C(3), zt::merge_swl(" + ldr + ", zt::lo32(a) & 3, " + t + "));"); break;
    case op_sw:
        if (!m_sandbox && !native_body() && is_mi_site(e.index)) o << "mi_mask_store_word(rdram, ctx, " << s << " + " << e.low_half << ", zt::lo32(" << t << "));";
        else memory("ze::store_u32(rdram, a, zt::lo32(" + t + "));");
        break;
    case op_sdl: memory("ze::store_u64(rdram, a & ~UINT64_C(7), zt::merge_sdl(" + ldr64 + ", zt::lo32(a) & 7, " + t + "));"); break;
    case op_sdr: memory("ze::store_u64(rdram, a & ~UINT64_C(7), zt::merge_sdr(" + ldr64 + ", zt::lo32(a) & 7, " + t + "));"); break;
    case op_swr: memory("ze::store_u32(rdram, a & ~UINT64_C(3), zt::merge_swr(" + ldr + ", zt::lo32(a) & 3, " + t + "));"); break;
    case op_cache:
        if (!execution::cache_operation_performed(rt))
            return refuse(e.index, "CACHE operation " + std::to_string(rt) + " is not one the runtime performs");
        if (m_sandbox) o << escape();
        else o << "cache_op(rdram, ctx, " << rt << ", " << s << " + " << e.low_half << ");";
        break;
    case op_lwc1: memory("zt::set_w(ctx, " + std::to_string(rt) + ", ze::load_u32(rdram, a));"); break;
    case op_ldc1: memory("zt::set_l(ctx, " + std::to_string(rt) + ", ze::load_u64(rdram, a));"); break;
    case op_ld: memory(write(rt, "ze::load_u64(rdram, a)")); break;
    case op_swc1: memory("ze::store_u32(rdram, a, zt::get_w(ctx, " + std::to_string(rt) + "));"); break;
    case op_sdc1: memory("ze::store_u64(rdram, a, zt::get_l(ctx, " + std::to_string(rt) + "));"); break;
    case op_sd: memory("ze::store_u64(rdram, a, " + t + ");"); break;
    case op_ll: case op_lld: case op_sc: case op_scd:
        return refuse(e.index, "load-linked and store-conditional are not supported");
    default: return refuse(e.index, "opcode " + std::to_string(in.op()) + " is not a VR4300 instruction this translator knows");
    }
    return std::nullopt;
}

std::optional<std::optional<Refusal>> FunctionTranslator::effect_dual_memory(Effect& e) {
    using namespace mips;
    const Insn& in = e.in;
    const uint32_t rt = in.rt();
    const std::string& t = e.t;
    const std::string rts = std::to_string(rt);
    const uint32_t op = in.op();
    if (m_shape == Shape::dual_d) return std::nullopt;
    // Sets B and C: every LW and SW through the word helpers (B keeps its MI-mask sites).
    if (m_shape == Shape::dual_b || m_shape == Shape::dual_c) {
        if (op != op_lw && op != op_sw) return std::nullopt;
        // B's MI-mask sites: a LUI 0xA430 base and offset 0xC, the interrupt-mask register.
        if (m_shape == Shape::dual_b && is_mi_site(e.index) && in.imm() == 0xC) return std::nullopt;
        if (op == op_lw) checked_access(e, write(rt, "zt::sx32(load_word_via_mmio(rdram, a, 0))"));
        else checked_access(e, "store_word_via_mmio(rdram, a, 0, zt::lo32(" + t + "));");
        return std::optional<Refusal>{};
    }
    // Set A: byte, halfword and word accesses whose address is not proven to lie in RAM take the
    // device-window rule; doublewords and the unaligned forms stay plain, and the MI-mask sites
    // keep their callback.
    if (!e.check.empty() || m_proven.count(e.index) || is_mi_site(e.index)) return std::nullopt;
    const auto ref = [](const char* kind) { return std::string("ze::GuestMemoryRef::") + kind + "(rdram, a)"; };
    const std::string sx8 = "static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int8_t>(";
    const std::string sx16 = "static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int16_t>(";
    std::string body;
    switch (op) {
    case op_lb: body = write(rt, sx8 + ref("byte") + ".load_u8())))"); break;
    case op_lbu: body = write(rt, ref("byte") + ".load_u8()"); break;
    case op_lh: body = write(rt, sx16 + ref("halfword") + ".load_u16())))"); break;
    case op_lhu: body = write(rt, ref("halfword") + ".load_u16()"); break;
    case op_lw: body = write(rt, "zt::sx32(" + ref("word") + ".load_u32())"); break;
    case op_lwu: body = write(rt, ref("word") + ".load_u32()"); break;
    case op_lwc1: body = "zt::set_w(ctx, " + rts + ", " + ref("word") + ".load_u32());"; break;
    case op_sb: body = ref("byte") + ".store_u8(static_cast<std::uint8_t>(" + t + "));"; break;
    case op_sh: body = ref("halfword") + ".store_u16(static_cast<std::uint16_t>(" + t + "));"; break;
    case op_sw: body = ref("word") + ".store_u32(zt::lo32(" + t + "));"; break;
    case op_swc1: body = ref("word") + ".store_u32(zt::get_w(ctx, " + rts + "));"; break;
    default: return std::nullopt;
    }
    checked_access(e, body);
    return std::optional<Refusal>{};
}

std::optional<Refusal> FunctionTranslator::effect_transactional_memory(Effect& e) {
    using namespace mips;
    const Insn& in = e.in;
    const uint32_t rt = in.rt();
    const std::string base = e.s, offset = "static_cast<std::int64_t>(" + e.low_half + ")";
    const std::string load = "(" + base + ", " + offset + ")";
    const std::string sx8 = "static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int8_t>(";
    const std::string sx16 = "static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int16_t>(";
    std::ostringstream& o = e.o;
    switch (in.op()) {
    case op_lb: o << write(rt, sx8 + "tx.load_byte" + load + ")))"); break;
    case op_lbu: o << write(rt, "tx.load_byte" + load); break;
    case op_lh: o << write(rt, sx16 + "tx.load_half" + load + ")))"); break;
    case op_lhu: o << write(rt, "tx.load_half" + load); break;
    case op_lw: o << write(rt, "zt::sx32(tx.load_word" + load + ")"); break;
    case op_lwu: o << write(rt, "tx.load_word" + load); break;
    case op_sb: {
        // Every byte the output functions store is a decoded byte of the output.
        const char* store = m_options.transactional_output.count(m_function.name) ? "tx.store_output_byte(" : "tx.store_byte(";
        o << store << offset << ", " << base << ", static_cast<std::uint8_t>(" << e.t << "));";
        break;
    }
    case op_sh: o << "tx.store_half(" << offset << ", " << base << ", static_cast<std::uint16_t>(" << e.t << "));"; break;
    case op_sw: o << "tx.store_word(" << offset << ", " << base << ", zt::lo32(" << e.t << "));"; break;
    case op_swl:
        if (rt != 0) return refuse(e.index, "a store-word-left of a register other than zero has no transactional form");
        o << "tx.store_word_left_zero(" << base << " + " << e.low_half << ");";
        break;
    default: return refuse(e.index, "opcode " + std::to_string(in.op()) + " has no transactional form");
    }
    return std::nullopt;
}

std::optional<std::string> FunctionTranslator::branch_condition(const Insn& in) const {
    const std::string s = reg(in.rs()), t = reg(in.rt());
    const std::string ss = "static_cast<std::int64_t>(" + s + ")";
    using namespace mips;
    switch (in.op()) {
    case op_regimm: return (in.rt() & 1) ? ss + " >= 0" : ss + " < 0";
    case op_beq: case op_beql: return in.rs() == in.rt() ? "true" : s + " == " + t;
    case op_bne: case op_bnel: return in.rs() == in.rt() ? "false" : s + " != " + t;
    case op_blez: case op_blezl: return ss + " <= 0";
    case op_bgtz: case op_bgtzl: return ss + " > 0";
    case op_cop1: return (in.rt() & 1) ? "(ctx->fcsr & zt::fcsr_condition) != 0" : "(ctx->fcsr & zt::fcsr_condition) == 0";
    default: return std::nullopt;
    }
}

std::optional<Refusal> FunctionTranslator::emit_control(std::size_t i) {
    const Insn& in = m_insns[i];
    const Control c = m_control[i];
    std::string& o = m_out;
    if (transactional() && (c == Control::brk || c == Control::eret || c == Control::jalr || (c == Control::jr && in.rs() != 31)))
        return refuse(i, "a break, ERET, register call or register jump has no transactional form");
    if (c == Control::brk) {
        o += account(i);
        o += m_sandbox ? escape() + "\n" : "do_break(" + hex32(in.pc) + ");\n";
        return std::nullopt;
    }
    if (c == Control::eret) {
        o += account(i);
        o += m_sandbox ? escape() + "\n" : "cop0_eret(rdram, ctx);\nreturn;\n";
        return std::nullopt;
    }
    std::string delay = account(i + 1);
    if (auto r = effect(i + 1, delay)) return r;
    const uint32_t after = in.pc + 8;
    const std::string link = "zt::relocated_return(" + std::to_string(m_function.section) + ", " + hex32(offset_in_section(after)) + ")";
    o += "{\n";
    o += account(i);
    // One work unit each time a loop's back edge is reached: an iteration when taken, the loop's
    // exit when not.
    if (transactional() && (is_conditional(c) || c == Control::j)) {
        const uint32_t target = is_conditional(c) ? in.branch_target() : in.jump_target();
        if (target >= m_function.address && target <= in.pc) o += "tx.charge_work();\n";
    }
    if (is_conditional(c)) {
        const std::optional<std::string> cond = branch_condition(in);
        if (!cond) return refuse(i, "unknown branch");
        o += "const bool taken = " + *cond + ";\n";
        const bool link_form = c == Control::branch_link || c == Control::branch_link_likely;
        if (link_form) o += write(31, link) + "\n";
        const uint32_t target = in.branch_target();
        const bool local = target >= m_function.address && target < m_function.address + m_function.size;
        std::string transfer;
        if (link_form) transfer = transfer_call(target);
        else if (local) transfer = "goto " + label(target) + ";";
        else transfer = transfer_call(target) + " " + ret();
        if (auto poll = m_polls.find(i); poll != m_polls.end() && !link_form) transfer = repeat_poll(poll->second) + transfer;
        if (c == Control::branch_likely || c == Control::branch_link_likely) {
            o += "if (taken) {\n" + delay + transfer + "\n}\n";
        } else {
            o += delay + "if (taken) { " + transfer + " }\n";
        }
        o += "}\n";
        return std::nullopt;
    }
    switch (c) {
    case Control::j: {
        const uint32_t target = in.jump_target();
        const bool local = target >= m_function.address && target < m_function.address + m_function.size;
        o += delay + (local ? "goto " + label(target) + ";\n" : transfer_call(target) + "\n" + ret() + "\n");
        break;
    }
    case Control::jal:
        o += write(31, link) + "\n" + delay + transfer_call(in.jump_target()) + "\n";
        break;
    case Control::jalr:
        o += "const std::uint32_t target = zt::lo32(" + reg(in.rs()) + ");\n";
        if (in.rd() != 0) o += "ctx->gpr[" + std::to_string(in.rd()) + "] = " + link + ";\n";
        o += delay;
        o += m_sandbox ? "(void)target;\n" + escape() + "\n" : "get_function(static_cast<std::int32_t>(target))(rdram, ctx);\n";
        break;
    case Control::jr:
        if (in.rs() == 31) {
            o += delay + ret() + "\n";
            break;
        }
        o += "const std::uint64_t target = " + reg(in.rs()) + ";\n" + delay;
        if (m_sandbox) {
            o += "(void)target;\n" + escape() + "\n";
        } else if (auto it = m_tables.find(i); it != m_tables.end()) {
            for (uint32_t cs : it->second.cases)
                o += "if (target == zt::relocated_return(" + std::to_string(m_function.section) + ", " +
                     hex32(offset_in_section(cs)) + ")) goto " + label(cs) + ";\n";
            if (it->second.proven) o += "switch_error(nullptr, " + hex32(in.pc) + ", " + hex32(it->second.table) + ");\n";
            else o += "if (target == entry_ra) return;\nget_function(static_cast<std::int32_t>(zt::lo32(target)))(rdram, ctx);\nreturn;\n";
        } else {
            o += "if (target == entry_ra) return;\nget_function(static_cast<std::int32_t>(zt::lo32(target)))(rdram, ctx);\nreturn;\n";
        }
        break;
    default: return refuse(i, "unknown control transfer");
    }
    o += "}\n";
    return std::nullopt;
}

std::optional<Refusal> FunctionTranslator::emit_block(const Block& block) {
    std::string& o = m_out;
    bool fpu = false;
    for (std::size_t k = 0; k < block.count; ++k) fpu = fpu || (m_insns[block.first + k].flags & flag::fpu) != 0;
    o += "{ // inline block of " + std::to_string(block.count) + "\n";
    o += "zt::BlockPermit* const permit = zt::block_permit(ctx, " + std::to_string(block.count) + ", " + (fpu ? "true" : "false") + ");\n";
    o += "if (permit != nullptr) {\n";
    // The first k instructions of the block, performed: ending on a delay slot, the slot is marked.
    const auto account_first = [&](std::size_t k) {
        const std::size_t i = block.first + k - 1;
        const char* form = m_delay_slots.count(i) ? "zt::account_block_to_delay_slot(permit, " : "zt::account_block(permit, ";
        return form + std::to_string(k) + ", " + hex32(m_insns[i].pc) + ", " + hex32(m_insns[i].word) + ");";
    };
    for (std::size_t k = 0; k < block.count; ++k) {
        const std::size_t i = block.first + k;
        if (m_control[i] == Control::branch) {
            // The condition before the slot's effect; a taken branch leaves with the slot accounted.
            const Insn& in = m_insns[i];
            const std::optional<std::string> cond = branch_condition(in);
            if (!cond) return refuse(i, "unknown branch");
            const uint32_t target = in.branch_target();
            const bool local = target >= m_function.address && target < m_function.address + m_function.size;
            o += "{\nconst bool taken = " + *cond + ";\n";
            if (auto r = effect(i + 1, o)) return r;
            o += "if (taken) { " + account_first(k + 2) + " " +
                 (local ? "goto " + label(target) + ";" : transfer_call(target) + " return;") + " }\n}\n";
            ++k;
            continue;
        }
        std::string check;
        if (access_size(m_insns[i]) != 0 && !m_proven.count(i)) {
            if (k > 0) check = account_first(k) + " ";
            check += "goto Lb_" + std::to_string(i) + ";";
        }
        if (auto r = effect(i, o, check)) return r;
    }
    o += account_first(block.count) + "\n";
    o += "goto Lbe_" + std::to_string(block.id) + ";\n}\n}\n";
    if (auto r = emit_range(block.first, block.first + block.count, false)) return r;
    o += "Lbe_" + std::to_string(block.id) + ":;\n";
    return std::nullopt;
}

std::optional<Refusal> FunctionTranslator::emit_hook_block(const HookBlock& block) {
    std::string& o = m_out;
    const Insn& first = m_insns[block.first];
    const Insn& last = m_insns[block.first + block.count - 1];
    const std::string n = std::to_string(block.count);
    o += "{ // hook block of " + n + "\n";
    if (block.integer) {
        o += "if (account_integer_block(" + hex32(first.pc) + ", " + n + ", " + hex32(last.word) + ", ctx) != 0) {\n";
    } else {
        std::string arrays = "nullptr, nullptr, 0";
        if (!block.accesses.empty()) {
            // No access's base is written before it in the block: the addresses are known now.
            o += "const std::uint64_t addresses[] = {";
            std::string descriptors;
            for (std::size_t k = 0; k < block.accesses.size(); ++k) {
                const Insn& in = m_insns[block.accesses[k]];
                o += (k ? ", " : "") + reg(in.rs()) + " + " + hex64(in.simm());
                char descriptor[8];
                std::snprintf(descriptor, sizeof descriptor, "0x%02xu", access_size(in) | (is_store(in) ? 0x10u : 0u));
                descriptors += (k ? ", " : "") + std::string(descriptor);
            }
            o += "};\nstatic constexpr std::uint8_t descriptors[] = {" + descriptors + "};\n";
            arrays = "addresses, descriptors, " + std::to_string(block.accesses.size());
        }
        o += "if (account_cached_instruction_block(" + hex32(first.pc) + ", " + n + ", " + hex32(last.word) + ", " +
             std::to_string(block.extra_cycles) + ", " + (block.fpu ? "1" : "0") + ", " + arrays + ", ctx) != 0) {\n";
    }
    m_ram_checked = true;   // the hook grants only accesses that lie in RAM
    for (std::size_t i = block.first; i < block.first + block.count; ++i)
        if (auto r = effect(i, o)) return r;
    m_ram_checked = false;
    o += "goto Lhe_" + std::to_string(block.id) + ";\n}\n}\n";
    if (auto r = emit_range(block.first, block.first + block.count, false, false)) return r;
    o += "Lhe_" + std::to_string(block.id) + ":;\n";
    return std::nullopt;
}

std::optional<Refusal> FunctionTranslator::emit_loop(const Loop& loop) {
    std::string& o = m_out;
    const std::size_t body = loop.branch + 2 - loop.head;
    const Insn& last = m_insns[loop.branch + 1];
    const std::string bound = loop.bound_register ? reg(*loop.bound_register) : hex64(loop.bound_value);
    o += "for (;;) { // counted loop of " + std::to_string(body) + " instructions\n";
    o += "const std::uint64_t wanted = zt::loop_iterations(" + reg(loop.counter) + ", " + std::to_string(loop.step) + ", " +
         bound + ", zt::LoopTest::" + loop.test + ", " + (loop.unsigned_compare ? "true" : "false") + ", " +
         (loop.step_first ? "true" : "false") + ");\n";
    o += "if (wanted == 0) break;\n";
    o += "static constexpr std::uint32_t descriptors[] = {";
    for (std::size_t k = 0; k < loop.descriptors.size(); ++k) o += (k ? ", " : "") + hex32(loop.descriptors[k]);
    o += "};\n";
    o += "const std::uint32_t granted = account_cached_integer_loop(" + hex32(m_insns[loop.head].pc) + ", " +
         std::to_string(body) + ", " + hex32(last.word) + ", " + reg(loop.base) + ", " + std::to_string(loop.stride) +
         ", wanted, descriptors, " + std::to_string(loop.descriptors.size()) + ", ctx);\n";
    o += "if (granted == 0) break;\n";
    o += "for (std::uint32_t iteration = 0; iteration < granted; ++iteration) {\n";
    m_ram_checked = true;   // granted iterations stay inside RAM lines
    for (std::size_t i = loop.head; i < loop.branch + 2; ++i) {
        if (i == loop.branch) continue;   // certain to be taken
        if (auto r = effect(i, o)) return r;
    }
    m_ram_checked = false;
    o += "}\n}\n";
    return std::nullopt;
}

std::optional<Refusal> FunctionTranslator::emit_range(std::size_t from, std::size_t to, bool structured, bool hooks) {
    std::size_t i = from;
    while (i < to) {
        const Insn& in = m_insns[i];
        if (structured && m_labels.count(in.pc) && !m_delay_slots.count(i)) m_out += label(in.pc) + ":;\n";
        if (structured)
            if (auto it = m_poll_heads.find(i); it != m_poll_heads.end())
                m_out += "poll_mark_" + std::to_string(it->second) + " = zt::poll_mark();\n";
        if (structured) {
            if (auto it = m_loops.find(i); it != m_loops.end())
                if (auto r = emit_loop(it->second)) return r;
            if (auto it = m_blocks.find(i); it != m_blocks.end()) {
                if (auto r = emit_block(it->second)) return r;
                i += it->second.count;
                continue;
            }
        }
        // Hook blocks sit in the per-instruction form, inside or outside an inline block's.
        if (hooks) {
            if (auto it = m_hook_blocks.find(i); it != m_hook_blocks.end() && i + it->second.count <= to) {
                if (auto r = emit_hook_block(it->second)) return r;
                i += it->second.count;
                continue;
            }
        }
        if (m_partial_labels.count(i)) m_out += "Lb_" + std::to_string(i) + ":;\n";
        m_out += "// " + plain_hex(in.pc) + ": " + plain_hex(in.word) + "\n";
        if (transactional())
            if (auto it = m_program.rejects.find(in.pc); it != m_program.rejects.end())
                m_out += "tx.reject(\"" + it->second + "\");\n";
        if (has_delay_slot(m_control[i]) || m_control[i] == Control::brk || m_control[i] == Control::eret) {
            if (auto r = emit_control(i)) return r;
            if (!has_delay_slot(m_control[i])) {
                ++i;
                continue;
            }
            const std::size_t slot = i + 1;
            if (m_labels.count(m_insns[slot].pc)) {
                // A branch into a delay slot runs the slot on its own, then what follows it.
                const std::string skip = "Ld_" + std::to_string(slot);
                m_out += "goto " + skip + ";\n" + label(m_insns[slot].pc) + ":;\n" + account(slot);
                if (auto r = effect(slot, m_out)) return r;
                m_out += skip + ":;\n";
            }
            i += 2;
            continue;
        }
        m_out += account(i);
        if (auto r = effect(i, m_out)) return r;
        if (variant_step_at(i)) m_out += variant_step();
        if (pool_step_at(i))
            m_out += std::string("cutscene_pool_native(") + (m_function.name == m_options.pool_release ? "1u" : "0u") + ", " +
                     hex32(execution::cutscene_pool_table) + ", ctx);   // the native scan, once\n";
        ++i;
    }
    return std::nullopt;
}

std::string FunctionTranslator::variant_step() const {
    // A graphics task whose yield came too late (the word at a1 + 4 has low bits 2) is completed
    // here: v0 = that word, the trace mark, and the code up to the resume pc neither runs nor counts.
    return "{ // the variant's native step\nconst std::uint32_t w = ze::load_u32(rdram, ctx->gpr[5] + 4);\n"
           "if ((w & 3u) == 2u) {\nctx->gpr[2] = zt::sx32(w);\ncomplete_late_graphics_yield(zt::lo32(ctx->gpr[5]));\ngoto " +
           label(m_options.variant_resume) + ";\n}\n}\n";
}

std::optional<Refusal> FunctionTranslator::translate(std::string& out) {
    if (auto r = analyse()) return r;
    if (!untimed()) {
        if (m_options.loops && m_shape == Shape::ordinary) find_loops();
        if (m_options.inline_blocks || m_options.hook_blocks) find_blocks();
    }
    const std::string name = (m_sandbox ? "sb_" : shape_prefix(m_shape)) + m_function.id;
    m_out += "// " + m_function.name + " at " + hex32(m_function.address) + ", section " + std::to_string(m_function.section) +
             (m_sandbox ? ", bounds-checked" : m_function.counted ? ", counted style" : ", plain style") +
             (dual() ? ", dual-path" : m_shape == Shape::variant ? ", variant" : transactional() ? ", transactional"
              : native_body() ? ", native body" : "") + "\n";
    if (m_sandbox) {
        m_out += "void " + name + "([[maybe_unused]] ze::GuestMathSandbox* sb, [[maybe_unused]] std::uint8_t* rdram,\n"
                 "        [[maybe_unused]] zadezo_context* ctx) {\n";
        if (m_function.name == m_options.permit_guarded) m_out += "if (sb->permit == 0) " + escape() + "\n";
    } else if (transactional()) {
        m_out += "void " + name + "([[maybe_unused]] ze::InflateTransaction& tx, [[maybe_unused]] zadezo_context* ctx) {\n";
        m_out += "std::uint64_t " ;
        for (uint32_t r = 1; r < 32; ++r) m_out += "g" + std::to_string(r) + " = ctx->gpr[" + std::to_string(r) + "]" + (r < 31 ? ", " : ";\n");
    } else {
        m_out += "void " + name + "([[maybe_unused]] std::uint8_t* rdram, [[maybe_unused]] zadezo_context* ctx) {\n";
        if (m_needs_entry_ra) m_out += "const std::uint64_t entry_ra = ctx->gpr[31];\n";
        // Before every label, so that no jump passes a declaration.
        for (const auto& [head, id] : m_poll_heads) m_out += "std::uint64_t poll_mark_" + std::to_string(id) + " = 0;\n";
    }
    if (auto r = emit_range(0, m_insns.size(), true)) return r;
    // A routine that runs on past its last word enters the one that follows it, as the guest does
    // (the game's cosine routine is one instruction before its sine routine).
    if (!m_sandbox && m_shape == Shape::ordinary && runs_past_end())
        if (const Function* next = m_program.function_at(m_function.address + m_function.size))
            m_out += "fn_" + next->id + "(rdram, ctx);\n";
    if (transactional() && runs_past_end()) {
        const Function* next = transactional_member(m_function.address + m_function.size);
        if (next == nullptr) return Refusal{m_function.address + m_function.size - 4, 0, "the transactional form runs past its end"};
        m_out += "{ " + spill() + "tx_" + next->id + "(tx, ctx); return; }\n";
    } else if (transactional()) {
        m_out += spill() + "\n";
    }
    m_out += "}\n\n";
    out += m_out;
    return std::nullopt;
}

// ---- Files -----------------------------------------------------------------------------------------

bool write_file(const std::string& path, const std::string& text, std::string& error) {
    // Unchanged outputs keep their time stamps, so a rerun rebuilds nothing.
    std::ifstream existing(path, std::ios::binary);
    if (existing) {
        std::ostringstream current;
        current << existing.rdbuf();
        if (current.str() == text) return true;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

std::string words_of(const ImageSection& s) {
    std::string out;
    const uint32_t words = (s.size + 3) / 4;
    for (uint32_t i = 0; i < words; ++i) {
        uint32_t w = 0;
        for (uint32_t b = 0; b < 4; ++b) w = (w << 8) | (4 * i + b < s.bytes.size() ? s.bytes[4 * i + b] : 0);
        out += hex32(w) + (i % 6 == 5 ? ",\n" : ", ");
    }
    if (words == 0) out = "0";
    return out;
}

}  // namespace

bool translate_program(const TranslatorOptions& options, std::string& error) {
    const auto elf = ElfImage::load(options.elf_path, error);
    if (!elf) return false;
    Program program;
    if (!program.load(*elf, options, error)) return false;
    const bool sandbox = options.form == Form::sandboxed;
    if (sandbox && options.sandboxed_tree) {
        error = "the bounds-checked form is the tree itself";
        return false;
    }
    for (const std::string* required : {&options.sandbox_root, &options.permit_guarded}) {
        if (required->empty()) continue;
        if (std::none_of(program.functions.begin(), program.functions.end(), [&](const Function& f) { return f.name == *required; })) {
            error = "no function named " + *required;
            return false;
        }
    }

    // The second forms: which members each set has, and which of them its switch performs inline.
    struct SetMember {
        const Function* function;
        const execution::InlineMember* inline_member;
    };
    const std::pair<const std::set<std::string>*, Shape> sets[] = {
        {&options.fastpath_a, Shape::dual_a}, {&options.fastpath_b, Shape::dual_b}, {&options.fastpath_c, Shape::dual_c}};
    std::array<std::vector<SetMember>, 3> members;
    const Function* variant = nullptr;
    for (std::size_t k = 0; k < 3; ++k) {
        for (const std::string& name : *sets[k].first) {
            const auto f = std::find_if(program.functions.begin(), program.functions.end(), [&](const Function& g) { return g.name == name; });
            if (f == program.functions.end() || sandbox) {
                error = sandbox ? "the bounds-checked form has no fast-path sets" : "no function named " + name;
                return false;
            }
            if (program.sections[f->section].kind != 0) {
                error = "fast-path member " + name + " is not in the resident section";
                return false;
            }
            const execution::InlineMember* inline_member = nullptr;
            for (const execution::InlineMember& m : execution::inline_members) {
                const ImageSection& s = program.sections[f->section];
                if (m.address == f->address && m.set == "abc"[k] && f->size == 12 && s.word_at(f->address) == m.lui &&
                    s.word_at(f->address + 4) == m.jr && s.word_at(f->address + 8) == m.access)
                    inline_member = &m;
            }
            members[k].push_back({&*f, inline_member});
        }
    }
    // Set D: the pool's fit and release routines, by name.
    const Function* pool_routines[2] = {nullptr, nullptr};
    for (std::size_t k = 0; k < 2; ++k) {
        const std::string& name = k == 0 ? options.pool_fit : options.pool_release;
        if (name.empty()) continue;
        const auto f = std::find_if(program.functions.begin(), program.functions.end(), [&](const Function& g) { return g.name == name; });
        if (f == program.functions.end() || sandbox || program.sections[f->section].kind != 0) {
            error = "the pool routine " + name + " is not a resident function of the program";
            return false;
        }
        const uint32_t game_address = k == 0 ? execution::cutscene_pool_fit_address : execution::cutscene_pool_release_address;
        if (f->address != game_address) {
            char at[16];
            std::snprintf(at, sizeof at, "0x%08X", static_cast<unsigned>(game_address));
            error = "the pool routine " + name + " is not at the game's address " + at;
            return false;
        }
        pool_routines[k] = &*f;
    }
    std::vector<const Function*> transactional;
    const Function* transactional_root = nullptr;
    if (!options.transactional_root.empty()) {
        std::set<std::string> names = options.transactional;
        names.insert(options.transactional_root);
        for (const std::string& name : names) {
            const auto f = std::find_if(program.functions.begin(), program.functions.end(), [&](const Function& g) { return g.name == name; });
            if (f == program.functions.end() || sandbox) {
                error = sandbox ? "the bounds-checked form has no transactional set" : "no function named " + name;
                return false;
            }
            transactional.push_back(&*f);
            if (name == options.transactional_root) transactional_root = &*f;
        }
        for (const std::string& name : options.transactional_output)
            if (names.count(name) == 0) {
                error = "output function " + name + " is not a member of the transactional set";
                return false;
            }
    }
    if (!options.variant_function.empty()) {
        const auto f = std::find_if(program.functions.begin(), program.functions.end(),
                                    [&](const Function& g) { return g.name == options.variant_function; });
        if (f == program.functions.end() || sandbox || program.sections[f->section].kind != 0) {
            error = "the variant's function " + options.variant_function + " is not a resident function of the program";
            return false;
        }
        variant = &*f;
    }

    // The native-body set, its root first.
    std::vector<const Function*> native_body;
    for (const std::string& name : options.native_body) {
        const auto f = std::find_if(program.functions.begin(), program.functions.end(), [&](const Function& g) { return g.name == name; });
        if (f == program.functions.end() || sandbox) {
            error = sandbox ? "the bounds-checked form has no native-body set" : "no function named " + name;
            return false;
        }
        if (std::find(native_body.begin(), native_body.end(), &*f) != native_body.end()) {
            error = "native-body member " + name + " is named twice";
            return false;
        }
        native_body.push_back(&*f);
    }

    const std::string ns = "zvk::guest_programs::" + options.name;
    std::string functions = "// Generated by zvk_translator from " + options.elf_path + "; do not edit.\n";
    functions += "#include <algorithm>\n#include \"" + options.header_include + "\"\n#include \"tools/translator/support/translated_code.h\"\n";
    if (!transactional.empty()) functions += "#include \"runtime/execution/inflate_transaction.h\"\n";
    functions += "\n";
    functions += "namespace " + ns + " {\nnamespace zt = zvk::translated;\nnamespace ze = zvk::execution;\n\n";
    if (sandbox)
        for (const Function& f : program.functions)
            functions += "void sb_" + f.id + "(ze::GuestMathSandbox* sb, std::uint8_t* rdram, zadezo_context* ctx);\n";
    functions += "\n";
    // Every function is tried, so that one run names each refused instruction (the first of each
    // function), one per line.
    std::string refusals;
    std::vector<std::pair<const Function*, Shape>> forms;
    for (const Function& f : program.functions) forms.emplace_back(&f, Shape::ordinary);
    for (std::size_t k = 0; k < 3; ++k)
        for (const SetMember& m : members[k])
            if (m.inline_member == nullptr) forms.emplace_back(m.function, sets[k].second);
    if (variant != nullptr) forms.emplace_back(variant, Shape::variant);
    for (const Function* f : pool_routines)
        if (f != nullptr) forms.emplace_back(f, Shape::dual_d);
    for (const Function* f : transactional) forms.emplace_back(f, Shape::transactional);
    for (const Function* f : native_body) forms.emplace_back(f, Shape::native_body);
    if (!transactional.empty()) {
        functions += "// The transactional set, calling each other directly.\n";
        for (const Function* f : transactional) functions += "void tx_" + f->id + "(ze::InflateTransaction& tx, zadezo_context* ctx);\n";
        functions += "\n";
    }
    for (const auto& [form, shape] : forms) {
        const Function& f = *form;
        FunctionTranslator translator(program, f, options, shape);
        if (auto refusal = translator.translate(functions)) {
            char text[64];
            std::snprintf(text, sizeof text, "0x%08x (word 0x%08x)", static_cast<unsigned>(refusal->pc),
                          static_cast<unsigned>(refusal->word));
            if (!refusals.empty()) refusals += "\n";
            refusals += "cannot translate the instruction at " + std::string(text) + " in " + f.name + ": " + refusal->reason;
        }
    }
    if (!refusals.empty()) {
        error = refusals;
        return false;
    }
    functions += "}  // namespace " + ns + "\n";
    if (sandbox && !options.sandbox_root.empty()) {
        const auto root = std::find_if(program.functions.begin(), program.functions.end(),
                                       [&](const Function& f) { return f.name == options.sandbox_root; });
        functions += "\nvoid zvk::execution::sandboxed_guest_math_root(zvk::execution::GuestMathSandbox* sandbox, std::uint8_t* memory,\n"
                     "                                                zadezo_context* ctx) {\n    " +
                     ns + "::sb_" + root->id + "(sandbox, memory, ctx);\n}\n";
    }

    // Header: symbols, translated functions and the section contents.
    std::string header = "#pragma once\n// Generated by zvk_translator; do not edit.\n#include <cstdint>\n#include <span>\n\n";
    header += "#include \"tools/translator/support/guest_program.h\"\n\nnamespace " + ns + " {\n\n";
    header += "namespace symbols {\n";
    for (const auto& [name, value] : program.symbols) header += "inline constexpr std::uint32_t " + name + " = " + hex32(value) + ";\n";
    header += "}  // namespace symbols\n\n/// Bytes of each translated function.\nnamespace function_sizes {\n";
    for (const Function& f : program.functions) header += "inline constexpr std::uint32_t " + f.id + " = " + hex32(f.size) + ";\n";
    header += "}  // namespace function_sizes\n\n";
    for (const Function& f : program.functions)
        header += sandbox ? "void sb_" + f.id + "(zvk::execution::GuestMathSandbox* sb, std::uint8_t* memory, zadezo_context* ctx);\n"
                          : "void fn_" + f.id + "(std::uint8_t* rdram, zadezo_context* ctx);\n";
    for (std::size_t k = 0; k < forms.size(); ++k)
        if (forms[k].second != Shape::ordinary && forms[k].second != Shape::transactional)
            header += "void " + shape_prefix(forms[k].second) + forms[k].first->id + "(std::uint8_t* rdram, zadezo_context* ctx);\n";
    header += "\n/// Index in the image's section table of the section at each VRAM, and the section contents.\n";
    for (uint32_t i = 0; i < program.sections.size(); ++i)
        header += "inline constexpr std::uint32_t section_" + (i == 0 ? std::string("resident") : "seg" + std::to_string(program.sections[i].vram >> 20)) +
                  " = " + std::to_string(i) + ";\n";
    header += "std::span<const zvk::translated::ProgramSection> program_sections() noexcept;\n\n}  // namespace " + ns + "\n";

    // Image tables.
    std::string image = "// Generated by zvk_translator from " + options.elf_path + "; do not edit.\n";
    image += "#include \"" + options.header_include + "\"\n";
    if (!sandbox)
        image += "#include \"runtime/execution/fast_paths.h\"\n#include \"runtime/execution/guest_math_sandbox.h\"\n"
                 "#include \"runtime/execution/inflate_transaction.h\"\n";
    image += "\nnamespace " + ns + " {\nnamespace {\nusing namespace zvk::execution;\n\n";
    for (uint32_t i = 0; i < program.sections.size(); ++i)
        image += "const std::uint32_t section_words_" + std::to_string(i) + "[] = {\n" + words_of(program.sections[i]) + "};\n";
    const bool any = !program.data_relocations.empty();
    if (!sandbox) {
        image += "\nconst SectionRecord sections[] = {\n";
        uint32_t rom = overlay_rom;
        for (uint32_t i = 0; i < program.sections.size(); ++i) {
            const ImageSection& s = program.sections[i];
            if (i == 0) {
                image += "    {" + hex32(resident_rom) + ", " + hex32(s.vram) + ", 0x50u, " + hex32(s.text_size) + ", " +
                         hex32(s.size - s.text_size - s.bss_size) + ", " + hex32(s.bss_size) + ", " +
                         std::to_string(s.kind) + "u},\n";
                continue;
            }
            image += "    {" + hex32(rom) + ", " + hex32(s.vram) + ", 0u, " + hex32(s.text_size) + ", " +
                     hex32(s.size - s.text_size) + ", 0u, " + std::to_string(s.kind) + "u},\n";
            rom += (s.size + 15) & ~15u;
        }
        image += "};\nconst std::uint32_t default_addresses[] = {";
        for (uint32_t i = 0; i < program.sections.size(); ++i) image += i == 0 ? "0x80000400u" : ", 0u";
        image += "};\n";
        image += "const SectionRelocationRange ranges[] = {\n";
        for (uint32_t i = 0; i < program.sections.size(); ++i) {
            uint64_t first = 0, count = 0;
            for (std::size_t k = 0; k < program.data_relocations.size(); ++k) {
                if (program.data_relocations[k].section != i) continue;
                if (count == 0) first = k;
                ++count;
            }
            image += "    {" + std::to_string(first) + "u, " + std::to_string(count) + "u},\n";
        }
        image += "};\n";
    }
    if (any) {
        image += "const SectionRelocation relocations[] = {\n";
        for (const auto& r : program.data_relocations)
            image += "    {" + hex32(r.offset) + ", " + std::to_string(r.target_section) + "u, " + hex32(r.addend) + "},\n";
        image += "};\n";
    }
    if (any && !sandbox) {
        image += "const std::uint32_t relocation_offsets[] = {";
        for (const auto& r : program.data_relocations) image += hex32(r.offset) + ", ";
        image += "};\nconst GlobalRelocation global_relocations[] = {\n";
        for (const auto& r : program.data_relocations)
            image += "    {" + std::to_string(r.section) + "u, " + hex32(r.offset) + ", " + std::to_string(r.target_section) + "u, " +
                     hex32(r.addend) + "},\n";
        image += "};\n";
    }
    if (!sandbox) {
        image += "const GuestFunctionEntry functions[] = {\n";
        for (const Function& f : program.functions)
            image += "    {" + std::to_string(f.section) + "u, " + hex32(f.address - program.sections[f.section].vram) + ", fn_" + f.id +
                     ", 0u, 0u},\n";
        if (program.functions.empty()) image += "    {0u, 0u, nullptr, 0u, 0u},\n";
        image += "};\n";
    }
    image += "\nconst zvk::translated::ProgramSection program_section_table[] = {\n";
    for (uint32_t i = 0; i < program.sections.size(); ++i) {
        uint64_t first = 0, count = 0;
        for (std::size_t k = 0; k < program.data_relocations.size(); ++k) {
            if (program.data_relocations[k].section != i) continue;
            if (count == 0) first = k;
            ++count;
        }
        image += "    {" + std::to_string(i) + "u, " + hex32(program.sections[i].vram) + ", " + hex32(program.sections[i].size) +
                 ", section_words_" + std::to_string(i) + ", " + (count ? "relocations + " + std::to_string(first) : "nullptr") + ", " +
                 std::to_string(count) + "u},\n";
    }
    image += "};\n\n}  // namespace\n\n";
    image += "std::span<const zvk::translated::ProgramSection> program_sections() noexcept { return program_section_table; }\n\n";
    image += "}  // namespace " + ns + "\n";
    if (!sandbox) {
        image += "\nconst zvk::execution::TranslatedImage& zvk::execution::linked_translated_image() noexcept {\n";
        image += "    using namespace " + ns + ";\n";
        image += "    static const TranslatedImage image{" + std::to_string(program.sections.size()) +
                 "u, sections, default_addresses, ranges, " + (any ? "relocations, relocation_offsets, global_relocations, " : "nullptr, nullptr, nullptr, ") +
                 std::to_string(program.data_relocations.size()) + "u, functions, " + std::to_string(program.functions.size()) + "u};\n";
        image += "    return image;\n}\n";
        // The set switches and the variant lookup, defined for every program.
        for (std::size_t k = 0; k < 3; ++k) {
            image += std::string("\nbool zvk::execution::dispatch_fastpath_") + "abc"[k] +
                     "([[maybe_unused]] std::uint32_t guest_address, [[maybe_unused]] std::uint8_t* rdram,\n"
                     "        [[maybe_unused]] zadezo_context* ctx) {\n";
            if (members[k].empty()) {
                image += "    return false;\n}\n";
                continue;
            }
            image += "    switch (guest_address) {\n";
            for (const SetMember& m : members[k]) {
                image += "    case " + hex32(m.function->address) + ": ";
                if (m.inline_member != nullptr) {
                    const auto index = m.inline_member - std::begin(execution::inline_members);
                    image += "run_inline_member(inline_members[" + std::to_string(index) + "], " + std::to_string(m.function->section) +
                             "u, rdram, ctx); return true;\n";
                } else {
                    image += ns + "::" + shape_prefix(sets[k].second) + m.function->id + "(rdram, ctx); return true;\n";
                }
            }
            image += "    default: return false;\n    }\n}\n";
        }
        if (transactional_root != nullptr)
            image += "\nnamespace " + ns + " {\nvoid tx_" + transactional_root->id +
                     "(zvk::execution::InflateTransaction& tx, zadezo_context* ctx);\n}\n";
        image += "\nbool zvk::execution::transactional_inflate([[maybe_unused]] InflateTransaction& tx, [[maybe_unused]] zadezo_context* ctx) {\n";
        if (transactional_root != nullptr) {
            image += "    " + ns + "::tx_" + transactional_root->id + "(tx, ctx);\n    return true;\n}\n";
        } else {
            image += "    return false;\n}\n";
        }
        // Set D: the pool routines' dual-path forms, as `fastpath_pool_fit` and `fastpath_pool_release`.
        const char* pool_names[2] = {"fastpath_pool_fit", "fastpath_pool_release"};
        for (std::size_t k = 0; k < 2; ++k)
            if (pool_routines[k] != nullptr)
                image += std::string("\nvoid zvk::execution::") + pool_names[k] + "(std::uint8_t* rdram, zadezo_context* ctx) {\n    " + ns +
                         "::fpd_" + pool_routines[k]->id + "(rdram, ctx);\n}\n";
        image += "\nGuestFunction zvk::execution::dispatch_fastpath_d([[maybe_unused]] std::uint32_t guest_address) noexcept {\n";
        for (std::size_t k = 0; k < 2; ++k)
            if (pool_routines[k] != nullptr)
                image += "    if (guest_address == " + hex32(pool_routines[k]->address) + ") return &zvk::execution::" + pool_names[k] + ";\n";
        image += "    return nullptr;\n}\n";
        // The bounds-checked tree the program is linked with, if any.
        image += "\nzvk::execution::SandboxedGuestFunction zvk::execution::linked_sandboxed_guest_math_root() noexcept {\n";
        image += options.sandboxed_tree ? "    return &zvk::execution::sandboxed_guest_math_root;\n}\n" : "    return nullptr;\n}\n";
        image += "\nGuestFunction zvk::execution::linked_collision_body() noexcept {\n";
        image += native_body.empty() ? "    return nullptr;\n}\n" : "    return " + ns + "::nb_" + native_body.front()->id + ";\n}\n";
        image += "\nGuestFunction zvk::execution::generated_variant([[maybe_unused]] std::uint32_t guest_address) noexcept {\n";
        if (variant != nullptr)
            image += "    if (guest_address == " + hex32(variant->address) + ") return " + ns + "::var_" + variant->id + ";\n";
        image += "    return nullptr;\n}\n";
    }

    const std::string base = options.output_dir + "/" + options.name;
    return write_file(base + "_functions.cpp", functions, error) && write_file(base + "_image.cpp", image, error) &&
           write_file(options.header_file, header, error);
}

}  // namespace zvk::translator
