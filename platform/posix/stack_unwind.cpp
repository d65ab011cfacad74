/*
 * Replaces a stack frame with its caller's, one step for each call of unwind_frame.
 * find_loaded_image names the image, find_fde searches its table for the entry near the code
 * address, and find_rules runs the shared CIE program and then the FDE's own to get the rules in
 * force at that address. recover applies those rules to the frame's registers and the stack.
 * Memory is read through read_own_memory, whose failure ends the step, and the frame is
 * overwritten only once all the caller's values are known.
 */
#include "platform/stack_unwind.h"

#include <cstddef>

#include "platform/crash_signal.h"

// The x86-64 DWARF call-frame information of an ELF image, found through its .eh_frame_hdr search
// table. Only what the rules of the frames between a signal and the program need is followed:
// a CFA that is the stack or frame pointer plus an offset, and the return address and the frame
// pointer saved at offsets from it. Anything else (expression rules, a CFA in another register)
// ends the step, and the caller falls back to the frame-pointer chain.

namespace zvk::platform {
namespace {

// DWARF register numbers for x86-64, which differ from those in machine code: here rbp is 6 and
// rsp is 7, and 16 is the column of the return address, not a real register.
constexpr unsigned reg_fp = 6;
constexpr unsigned reg_sp = 7;
constexpr unsigned reg_ra = 16;
// A fixed bound keeps the saved states on the stack, with no allocation.
constexpr unsigned remembered_limit = 8;

// Pointer encodings (DW_EH_PE_*).
constexpr std::uint8_t pe_omit = 0xFF;
constexpr std::uint8_t pe_pcrel = 0x10;
constexpr std::uint8_t pe_datarel = 0x30;
constexpr std::uint8_t pe_indirect = 0x80;
// The low four bits give the format, the next three the base and the top bit an extra indirection.
// This one is 0x30 with 0x0B: a signed four-byte value relative to the table's start.
constexpr std::uint8_t pe_datarel_sdata4 = 0x3B;

/// Reads the process's memory forward from an address; a failed read poisons the reader.
class Reader {
public:
    explicit Reader(std::uint64_t at) noexcept : m_at(at) {}
    std::uint64_t at() const noexcept { return m_at; }
    bool ok() const noexcept { return m_ok; }
    void seek(std::uint64_t at) noexcept { m_at = at; }

    // Little-endian, at most eight bytes. The position moves only after a successful read.
    std::uint64_t fixed(std::size_t size) noexcept {
        std::uint8_t bytes[8] = {};
        if (!m_ok || !read_own_memory(m_at, bytes, size)) {
            m_ok = false;
            return 0;
        }
        m_at += size;
        std::uint64_t value = 0;
        for (std::size_t k = size; k-- > 0;) value = value << 8 | bytes[k];
        return value;
    }
    std::int64_t signed_fixed(std::size_t size) noexcept {
        const std::uint64_t value = fixed(size);
        // Moves the value's sign bit to bit 63 so that the arithmetic shift back extends it: for
        // two bytes the shift is 48, and 0xFFF8 becomes -8.
        const unsigned shift = 64 - 8 * static_cast<unsigned>(size);
        return static_cast<std::int64_t>(value << shift) >> shift;
    }
    std::uint64_t uleb() noexcept {
        std::uint64_t value = 0;
        // Seven bits a byte, lowest first: 0x90 0x01 gives 0x10 + (1 << 7) = 144. A number still
        // unfinished after ten bytes poisons the reader, which also bounds the loop on bad data.
        for (unsigned shift = 0; m_ok && shift < 64; shift += 7) {
            const std::uint64_t byte = fixed(1);
            value |= (byte & 0x7F) << shift;
            if ((byte & 0x80) == 0) return value;
        }
        m_ok = false;
        return 0;
    }
    std::int64_t sleb() noexcept {
        std::int64_t value = 0;
        for (unsigned shift = 0; m_ok && shift < 64; shift += 7) {
            const std::uint64_t byte = fixed(1);
            value |= static_cast<std::int64_t>((byte & 0x7F) << shift);
            if ((byte & 0x80) == 0) {
                // Bit 0x40 of the last byte is the sign, extended over the bits above those read:
                // 0x78 is 120, and or-ing in -128 makes it -8. At 64 bits nothing is left to fill,
                // and the shift would be out of range.
                if (shift + 7 < 64 && (byte & 0x40) != 0) value |= -(std::int64_t{1} << (shift + 7));
                return value;
            }
        }
        m_ok = false;
        return 0;
    }
    /// A pointer in `encoding`, relative to `data` for data-relative ones.
    std::uint64_t pointer(std::uint8_t encoding, std::uint64_t data) noexcept {
        if (encoding == pe_omit) return 0;
        // Taken before the read, since a pc-relative value counts from the address of its own
        // first byte.
        const std::uint64_t place = m_at;
        std::uint64_t value = 0;
        switch (encoding & 0x0F) {
        case 0x00: value = fixed(8); break;
        case 0x01: value = uleb(); break;
        case 0x02: value = fixed(2); break;
        case 0x03: value = fixed(4); break;
        case 0x04: value = fixed(8); break;
        case 0x09: value = static_cast<std::uint64_t>(sleb()); break;
        case 0x0A: value = static_cast<std::uint64_t>(signed_fixed(2)); break;
        case 0x0B: value = static_cast<std::uint64_t>(signed_fixed(4)); break;
        case 0x0C: value = fixed(8); break;
        default: m_ok = false; return 0;
        }
        switch (encoding & 0x70) {
        case 0x00: break;
        case pe_pcrel: value += place; break;
        case pe_datarel: value += data; break;
        default: m_ok = false; return 0;
        }
        // The sum is then the address of a slot that holds the pointer. A separate reader fetches
        // it, so this one stays just behind the encoded value.
        if ((encoding & pe_indirect) != 0) {
            Reader target(value);
            value = target.fixed(8);
            m_ok = m_ok && target.ok();
        }
        return value;
    }

private:
    std::uint64_t m_at;
    // Once false it stays false: later reads give 0 and seek leaves it alone. Callers can
    // therefore read several fields and check ok() once, before they use the values.
    bool m_ok = true;
};

// same keeps the register's current value, offset means saved in memory at CFA plus offset, and
// value_offset means that the address itself is the value.
enum class RuleKind : std::uint8_t { same, undefined, offset, value_offset, unsupported };
struct Rule {
    RuleKind kind = RuleKind::same;
    std::int64_t offset = 0;
};

// The unwind state at one code address. The default CFA, stack pointer plus 8, is the state on
// entry to an x86-64 function, when only the return address has been pushed.
struct Rules {
    unsigned cfa_register = reg_sp;
    std::int64_t cfa_offset = 8;
    bool cfa_supported = true;
    Rule fp;
    Rule ra;
    Rule sp;
    // Null for a register that is not tracked. run_rules still reads the operands of its rules, to
    // stay in step with the program, but drops the result.
    Rule* of(std::uint64_t reg) noexcept {
        switch (reg) {
        case reg_fp: return &fp;
        case reg_sp: return &sp;
        case reg_ra: return &ra;
        default: return nullptr;
        }
    }
};

struct Cie {
    std::uint64_t code_align = 1;
    std::int64_t data_align = -8;
    std::uint64_t return_register = reg_ra;
    std::uint8_t fde_encoding = 0;
    bool has_augmentation_data = false;
    std::uint64_t instructions = 0;
    std::uint64_t end = 0;
};

bool read_cie(std::uint64_t at, Cie& cie) noexcept {
    Reader r(at);
    const std::uint64_t length = r.fixed(4);
    // Zero ends the section, and all ones announces the 64-bit length form, which is not followed.
    if (!r.ok() || length == 0 || length == 0xFFFF'FFFFu) return false;
    cie.end = r.at() + length;
    if (r.fixed(4) != 0) return false;   // not a CIE
    const std::uint64_t version = r.fixed(1);
    char augmentation[8] = {};
    std::size_t letters = 0;
    for (char c = static_cast<char>(r.fixed(1)); r.ok() && c != '\0'; c = static_cast<char>(r.fixed(1))) {
        // Keeps room for the terminating null: seven letters fit, an eighth fails the parse.
        if (letters + 1 >= sizeof augmentation) return false;
        augmentation[letters++] = c;
    }
    cie.code_align = r.uleb();
    cie.data_align = r.sleb();
    // Version 1 stores the register as a plain byte, later ones as a LEB128 number.
    cie.return_register = version == 1 ? r.fixed(1) : r.uleb();
    if (letters != 0 && augmentation[0] != 'z') return false;   // only the sized augmentation forms
    if (letters != 0) {
        cie.has_augmentation_data = true;
        const std::uint64_t data_length = r.uleb();
        const std::uint64_t data_end = r.at() + data_length;
        // The letters after z tell, in order, which items the augmentation data holds, so each
        // must be read at its own size to reach the next. Only R matters here. L is one encoding
        // byte, and P is an encoding byte and a pointer in it.
        for (std::size_t i = 1; i < letters && r.ok(); ++i) {
            switch (augmentation[i]) {
            case 'R': cie.fde_encoding = static_cast<std::uint8_t>(r.fixed(1)); break;
            case 'L': r.fixed(1); break;
            case 'P': r.pointer(static_cast<std::uint8_t>(r.fixed(1) & ~pe_indirect), 0); break;   // not followed
            case 'S': break;
            // The size of an unknown item cannot be known, so the rest is skipped by the total
            // length. An R already seen keeps its effect.
            default: r.seek(data_end); i = letters; break;
            }
        }
        r.seek(data_end);
    }
    cie.instructions = r.at();
    return r.ok() && cie.instructions <= cie.end;
}

/// The FDE whose code holds `pc`, by the image's sorted search table.
bool find_fde(const LoadedImage& image, std::uint64_t pc, std::uint64_t& fde) noexcept {
    Reader header(image.unwind_table);
    if (header.fixed(1) != 1) return false;
    const auto frame_encoding = static_cast<std::uint8_t>(header.fixed(1));
    const auto count_encoding = static_cast<std::uint8_t>(header.fixed(1));
    const auto table_encoding = static_cast<std::uint8_t>(header.fixed(1));
    // Read only to move past it: the count comes next.
    header.pointer(frame_encoding, image.unwind_table);
    const std::uint64_t count = header.pointer(count_encoding, image.unwind_table);
    if (!header.ok() || table_encoding != pe_datarel_sdata4 || count == 0) return false;
    const std::uint64_t table = header.at();
    // An entry is eight bytes, the code start and then the FDE's address, both relative to the
    // header. An unreadable one gives the highest address, so the search treats it as lying above
    // pc.
    const auto entry = [&](std::uint64_t index, std::uint64_t field) {
        Reader r(table + index * 8 + field);
        const std::uint64_t value = image.unwind_table + static_cast<std::uint64_t>(r.signed_fixed(4));
        return r.ok() ? value : ~std::uint64_t{0};
    };
    // The last entry that starts at or below pc.
    std::uint64_t low = 0;
    // The answer stays in [low, high). With starts 0x1000, 0x1400 and 0x2000 and pc 0x1500, middle
    // 1 raises low to 1, middle 2 lowers high to 2, and entry 1 is left.
    std::uint64_t high = count;
    while (high - low > 1) {
        const std::uint64_t middle = low + (high - low) / 2;
        if (entry(middle, 0) <= pc) low = middle;
        else high = middle;
    }
    // Index 0 may be left without having been compared, so a pc below the first entry is caught
    // here. The upper end of the code is checked in find_rules.
    if (entry(low, 0) > pc) return false;
    fde = entry(low, 4);
    return fde != ~std::uint64_t{0};
}

/// Runs the rules from `r` up to `end`, for code up to and including `pc` from `location` on.
bool run_rules(Reader& r, std::uint64_t end, const Cie& cie, std::uint64_t location, std::uint64_t pc,
               const Rules& initial, Rules& rules) noexcept {
    // Each saved state is a whole Rules, so restore_state brings back the CFA as well as the
    // registers.
    Rules remembered[remembered_limit];
    unsigned depth = 0;
    const auto set = [&](std::uint64_t reg, RuleKind kind, std::int64_t offset) {
        if (Rule* rule = rules.of(reg)) *rule = {kind, offset};
    };
    // Goes back to the rule the CIE program left, not to the one before the last change. The copy
    // is needed because of() is not const.
    const auto restore = [&](std::uint64_t reg) {
        Rules start = initial;
        if (Rule* rule = rules.of(reg)) *rule = *start.of(reg);
    };
    while (r.ok() && r.at() < end) {
        const std::uint8_t op = static_cast<std::uint8_t>(r.fixed(1));
        std::uint64_t advance = 0;
        // The top two bits pick the short forms, with an operand in the low six. With a data
        // alignment of -8, 0x86 followed by 2 means register 6 is saved at CFA - 16.
        switch (op >> 6) {
        case 1: advance = op & 0x3F; break;
        case 2: set(op & 0x3F, RuleKind::offset, static_cast<std::int64_t>(r.uleb()) * cie.data_align); continue;
        case 3: restore(op & 0x3F); continue;
        default: break;
        }
        if (op >> 6 == 0) {
            switch (op) {
            case 0x00: continue;                              // nop
            case 0x01: {                                      // set_loc
                const std::uint64_t target = r.pointer(cie.fde_encoding, 0);
                if (target > pc) return r.ok();
                location = target;
                continue;
            }
            case 0x02: advance = r.fixed(1); break;           // advance_loc1
            case 0x03: advance = r.fixed(2); break;           // advance_loc2
            case 0x04: advance = r.fixed(4); break;           // advance_loc4
            case 0x05: {                                      // offset_extended
                const std::uint64_t reg = r.uleb();
                set(reg, RuleKind::offset, static_cast<std::int64_t>(r.uleb()) * cie.data_align);
                continue;
            }
            case 0x06: restore(r.uleb()); continue;           // restore_extended
            case 0x07: set(r.uleb(), RuleKind::undefined, 0); continue;
            case 0x08: set(r.uleb(), RuleKind::same, 0); continue;
            // Saved in another register, whose value is not tracked. This fails the step only if
            // recover later needs the rule.
            case 0x09: {                                      // register
                const std::uint64_t reg = r.uleb();
                r.uleb();
                set(reg, RuleKind::unsupported, 0);
                continue;
            }
            case 0x0A:                                        // remember_state
                if (depth == remembered_limit) return false;
                remembered[depth++] = rules;
                continue;
            case 0x0B:                                        // restore_state
                if (depth == 0) return false;
                rules = remembered[--depth];
                continue;
            case 0x0C:                                        // def_cfa
                rules.cfa_register = static_cast<unsigned>(r.uleb());
                rules.cfa_offset = static_cast<std::int64_t>(r.uleb());
                rules.cfa_supported = true;
                continue;
            // Changing the register or the offset alone leaves cfa_supported as it was: after an
            // expression the CFA becomes usable again only by a rule that gives both, or by a
            // restored state.
            case 0x0D: rules.cfa_register = static_cast<unsigned>(r.uleb()); continue;
            case 0x0E: rules.cfa_offset = static_cast<std::int64_t>(r.uleb()); continue;
            case 0x0F:                                        // def_cfa_expression
                r.seek(r.at() + r.uleb());
                rules.cfa_supported = false;
                continue;
            case 0x10:                                        // expression
            case 0x16: {                                      // val_expression
                const std::uint64_t reg = r.uleb();
                r.seek(r.at() + r.uleb());
                set(reg, RuleKind::unsupported, 0);
                continue;
            }
            case 0x11: {                                      // offset_extended_sf
                const std::uint64_t reg = r.uleb();
                set(reg, RuleKind::offset, r.sleb() * cie.data_align);
                continue;
            }
            case 0x12:                                        // def_cfa_sf
                rules.cfa_register = static_cast<unsigned>(r.uleb());
                rules.cfa_offset = r.sleb() * cie.data_align;
                rules.cfa_supported = true;
                continue;
            case 0x13: rules.cfa_offset = r.sleb() * cie.data_align; continue;
            case 0x14: {                                      // val_offset
                const std::uint64_t reg = r.uleb();
                set(reg, RuleKind::value_offset, static_cast<std::int64_t>(r.uleb()) * cie.data_align);
                continue;
            }
            case 0x15: {                                      // val_offset_sf
                const std::uint64_t reg = r.uleb();
                set(reg, RuleKind::value_offset, r.sleb() * cie.data_align);
                continue;
            }
            // The operand is consumed but changes none of the rules.
            case 0x2E: r.uleb(); continue;                    // GNU_args_size
            case 0x2F: {                                      // GNU_negative_offset_extended
                const std::uint64_t reg = r.uleb();
                set(reg, RuleKind::offset, -static_cast<std::int64_t>(r.uleb()) * cie.data_align);
                continue;
            }
            // The operand length of an unknown instruction is unknown too, so nothing after it
            // could be read.
            default: return false;
            }
        }
        location += advance * cie.code_align;
        // The rules read so far hold up to the new location, so they are the ones for pc. If code
        // at 0x1000 starts with a one-byte push and the program says advance 1, CFA offset 16,
        // then pc 0x1000 stops with offset 8 and pc 0x1001 goes on to get 16.
        if (location > pc) return r.ok();
    }
    return r.ok();
}

bool find_rules(const LoadedImage& image, std::uint64_t pc, Rules& rules, Cie& cie) noexcept {
    std::uint64_t fde = 0;
    if (image.unwind_table == 0 || !find_fde(image, pc, fde)) return false;
    Reader r(fde);
    const std::uint64_t length = r.fixed(4);
    if (!r.ok() || length == 0 || length == 0xFFFF'FFFFu) return false;
    const std::uint64_t end = r.at() + length;
    const std::uint64_t cie_at = r.at() - r.fixed(4);
    if (!r.ok() || !read_cie(cie_at, cie)) return false;
    const std::uint64_t begin = r.pointer(cie.fde_encoding, 0);
    // The range is a length in the same format as the start, so the bits for a base and for
    // indirection are masked off.
    const std::uint64_t range = r.pointer(cie.fde_encoding & 0x0F, 0);
    // The table gives only the nearest start below pc: in a gap between functions that entry's
    // range ends before pc, and its rules must not be used.
    if (!r.ok() || pc < begin || pc - begin >= range) return false;
    if (cie.has_augmentation_data) r.seek(r.at() + r.uleb());
    Reader initial_program(cie.instructions);
    Rules initial;
    // The CIE program sets the state that every FDE sharing it starts from. With begin as both
    // location and pc, it stops at any advance past the function's first byte. The result is kept
    // apart as the target of later restore instructions.
    if (!run_rules(initial_program, cie.end, cie, begin, begin, initial, initial)) return false;
    rules = initial;
    return r.ok() && run_rules(r, end, cie, begin, pc, initial, rules);
}

bool recover(const Rule& rule, std::uint64_t cfa, std::uint64_t current, std::uint64_t& out) noexcept {
    switch (rule.kind) {
    // For a register with no rule of its own: the function left it as it was.
    case RuleKind::same: out = current; return true;
    // The value is lost, so the caller gets 0. For the return address unwind_frame handles this
    // kind before it gets here.
    case RuleKind::undefined: out = 0; return true;
    case RuleKind::value_offset: out = cfa + static_cast<std::uint64_t>(rule.offset); return true;
    case RuleKind::offset: return read_own_memory(cfa + static_cast<std::uint64_t>(rule.offset), &out, sizeof out);
    case RuleKind::unsupported: return false;
    }
    return false;
}

}  // namespace

bool unwind_frame(StackFrame& frame, bool innermost, bool& outermost) noexcept {
    outermost = false;
    // A return address may follow a call that ends its function: the call is the frame's code.
    const std::uint64_t pc = innermost ? frame.ip : frame.ip - 1;
    LoadedImage image;
    // An ip of 0 is refused before pc is used, as ip - 1 would wrap to the highest address.
    if (frame.ip == 0 || !find_loaded_image(pc, image)) return false;
    Rules rules;
    Cie cie;
    // Rules follows the return address only in column 16, so a CIE that names another one cannot
    // be used.
    if (!find_rules(image, pc, rules, cie) || cie.return_register != reg_ra || !rules.cfa_supported) return false;
    // An undefined return address marks the first frame of a thread. The result is still false, as
    // there is no caller; outermost tells this end from a failed step.
    if (rules.ra.kind == RuleKind::undefined) {
        outermost = true;
        return false;
    }
    std::uint64_t base = 0;
    if (rules.cfa_register == reg_sp) base = frame.sp;
    else if (rules.cfa_register == reg_fp) base = frame.fp;
    else return false;
    // With sp 0x7000 and offset 16 the CFA is 0x7010. A return address rule of -8 then reads
    // 0x7008, and a frame pointer rule of -16 reads 0x7000.
    const std::uint64_t cfa = base + static_cast<std::uint64_t>(rules.cfa_offset);
    StackFrame caller;
    if (!recover(rules.ra, cfa, frame.ip, caller.ip) || !recover(rules.fp, cfa, frame.fp, caller.fp)) return false;
    // On x86-64 the CFA is the stack pointer just before the call pushed the return address, so it
    // is the caller's value unless a rule for sp says otherwise.
    caller.sp = cfa;
    if (rules.sp.kind != RuleKind::same && !recover(rules.sp, cfa, cfa, caller.sp)) return false;
    frame = caller;
    return true;
}

}  // namespace zvk::platform
