#pragma once
// The support runtime: the two handler slots, guest calls through them, and its own fail-closed
// report for every operation it cannot complete.

#include <cstdint>
#include <exception>
#include <string_view>

#include "runtime/execution/runtime_entry.h"

namespace zvk::execution {

/// Operations named by the support runtime's fail-closed report, by their fixed index.
enum class SupportOperation : std::uint32_t {
    one_shot_dispatch = 0,
    cop0_write = 1,
    cop0_read = 2,
    cop0_eret = 3,
    cache_op = 4,
    cop0_tlb_op = 5,
    reserved_instruction = 6,
    switch_error = 7,
    do_break = 8,
    get_function = 9,
    zadezo_syscall_handler = 10,
    pause_self = 11,
    dispatch_exception = 12,
};

/// Hardware handler operations.
enum class HardwareOperation : std::uint32_t {
    cop0_read = 0,
    cop0_write = 1,
    tlb = 2,
    cache = 3,
    eret = 4,
    mi_mask_read = 5,
    mi_mask_write = 6,
};

inline constexpr std::uint32_t mi_mask_register = 0xA430'000C;
inline constexpr std::uint64_t mi_mask_register_sign_extended = 0xFFFF'FFFF'A430'000Cull;
inline constexpr std::uint32_t section_address_capacity = 4096;
inline constexpr std::int32_t pause_pseudo_address = -2;

/// Writes the two report lines to standard error and aborts.
[[noreturn]] void fail_closed(SupportOperation operation, std::string_view detail = {}) noexcept;

/// The same report for a runtime entry point whose implementation has not been linked in.
[[noreturn]] void fail_closed_unavailable(std::string_view name, std::string_view form) noexcept;

/// Runs inside the one-shot entry when its handler lets an exception out, with the pending call's
/// guest address; it may end the process. When it returns, the entry fails closed as it does
/// without a hook.
using DispatchExceptionHook = void (*)(void* data, std::uint32_t guest_address, std::exception_ptr error) noexcept;

/// One hook at a time; false when another is registered (or, for removal, when this one is not).
bool register_dispatch_exception_hook(DispatchExceptionHook hook, void* data) noexcept;
bool unregister_dispatch_exception_hook(DispatchExceptionHook hook, void* data) noexcept;

/// The registry's live section address table: the support runtime's own until another is installed.
const std::uint32_t* live_section_addresses() noexcept;

}  // namespace zvk::execution
