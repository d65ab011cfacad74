#pragma once
// Test-only: guest RAM, a context and a one-shot dispatcher for running translated test programs.

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <vector>

#include "runtime/execution/execution.h"
#include "tools/translator/support/guest_program.h"

namespace zvk::translator_test {

/// 4 MiB of RAM at guest 0x80000000 (so only KSEG0 addresses are reachable), or a whole guest
/// address window of the caller's, a context in FR = 1 mode with CU1, the program's resident
/// section loaded, and guest calls resolved by the registry. Relocatable sections are placed in
/// RAM (or, in a window, at their VRAM) with `place_section`.
class GuestHarness {
public:
    explicit GuestHarness(std::span<const translated::ProgramSection> sections, std::uint8_t* window = nullptr);
    ~GuestHarness();
    GuestHarness(const GuestHarness&) = delete;
    GuestHarness& operator=(const GuestHarness&) = delete;

    std::uint8_t* rdram() { return m_window != nullptr ? m_window : m_ram.data(); }
    zadezo_context& ctx() { return m_ctx; }

    /// Loads section `index` at guest `address` and makes it live there.
    void place_section(std::uint32_t index, std::uint32_t address);
    /// Calls the translated function at live guest `address` directly.
    void call(std::uint32_t address);
    /// Calls with a0..a3 set; returns v0.
    std::uint64_t call(std::uint32_t address, std::uint64_t a0, std::uint64_t a1 = 0, std::uint64_t a2 = 0,
                       std::uint64_t a3 = 0);

    std::uint32_t word(std::uint32_t address) { return execution::load_u32(rdram(), address); }
    std::uint64_t doubleword(std::uint32_t address) { return execution::load_u64(rdram(), address); }

    /// Guest calls dispatched, in order (guest addresses as called).
    std::vector<std::int32_t> calls;
    /// Native stand-ins for guest addresses with no translated function.
    std::map<std::uint32_t, std::function<void(zadezo_context&)>> stubs;

private:
    static int dispatch(void* data, std::int32_t address, std::uint8_t* rdram, zadezo_context* ctx);

    std::span<const translated::ProgramSection> m_sections;
    std::uint8_t* m_window = nullptr;
    std::vector<std::uint8_t> m_ram;
    zadezo_context m_ctx{};
};

}  // namespace zvk::translator_test
