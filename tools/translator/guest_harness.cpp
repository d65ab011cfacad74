/*
 * Sets up guest memory and a CPU context, then runs translated functions in them. A test enters
 * through `call`, which looks the function up directly; calls made by guest code come back through
 * `dispatch`, which logs them, tries the stubs and then the registry. The dispatcher holds a
 * pointer to the harness from construction until destruction.
 */
#include "tools/translator/guest_harness.h"

#include <stdexcept>

namespace zvk::translator_test {

// Room for a plain unaligned access at the very end of RAM, which the guest may perform.
constexpr std::size_t ram_slack = 16;

GuestHarness::GuestHarness(std::span<const translated::ProgramSection> sections, std::uint8_t* window)
    : m_sections(sections), m_window(window), m_ram(window != nullptr ? 0 : execution::rdram_size + ram_slack, 0) {
    if (!prepare_function_lookup()) throw std::runtime_error("no section table");
    set_section_address(0, 0, 0);
    if (register_one_shot_handler(&GuestHarness::dispatch, this) != 1) throw std::runtime_error("dispatcher busy");
    m_ctx.status = execution::status_fr_bit | execution::status_cu1_bit;
    execution::apply_float_register_mode(m_ctx);
    // The stack starts 256 bytes below the end of the 4 MiB RAM, sign-extended as a 64-bit
    // register holds a 32-bit address.
    m_ctx.gpr[29] = execution::sign_extend_32(0x803F'FF00u);
    for (const translated::ProgramSection& s : m_sections)
        if (s.index == 0) translated::load_program_section(rdram(), s, s.vram);
}

GuestHarness::~GuestHarness() { unregister_one_shot_handler(&GuestHarness::dispatch, this); }

void GuestHarness::place_section(std::uint32_t index, std::uint32_t address) {
    set_section_address(1, index, address);
    for (const translated::ProgramSection& s : m_sections)
        if (s.index == index) translated::load_program_section(rdram(), s, address);
}

void GuestHarness::call(std::uint32_t address) {
    GuestFunction f = lookup_guest_function(address);
    if (f == nullptr) throw std::runtime_error("no translated function there");
    f(rdram(), &m_ctx);
}

// Overwrites all four argument registers, with zero for those omitted; other registers keep what
// the previous call left.
std::uint64_t GuestHarness::call(std::uint32_t address, std::uint64_t a0, std::uint64_t a1, std::uint64_t a2,
                                 std::uint64_t a3) {
    m_ctx.gpr[4] = a0;
    m_ctx.gpr[5] = a1;
    m_ctx.gpr[6] = a2;
    m_ctx.gpr[7] = a3;
    call(address);
    return m_ctx.gpr[2];
}

int GuestHarness::dispatch(void* data, std::int32_t address, std::uint8_t* rdram, zadezo_context* ctx) {
    auto* self = static_cast<GuestHarness*>(data);
    // Logged before stubs and relocation, so tests see the address the guest used.
    self->calls.push_back(address);
    auto target = static_cast<std::uint32_t>(address);
    if (auto it = self->stubs.find(target); it != self->stubs.end()) {
        it->second(*ctx);
        return 1;
    }
    // Literal VRAM targets of relocatable sections resolve against the live placement.
    const std::uint32_t* live = execution::live_section_addresses();
    // With a section linked at 0x80200000 and live at 0x80300000, target 0x80200040 becomes
    // 0x80300040. A live address of 0 means not placed.
    for (const translated::ProgramSection& s : self->m_sections)
        if (s.index != 0 && target >= s.vram && target - s.vram < s.size && live[s.index] != 0)
            target = live[s.index] + (target - s.vram);
    GuestFunction f = lookup_guest_function(target);
    if (f == nullptr) return 0;
    f(rdram, ctx);
    return 1;
}

}  // namespace zvk::translator_test
