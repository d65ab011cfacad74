// The native OS's small memory routines: guest RAM is host memory and translated code has no
// caches, so cache maintenance only checks its range, the interrupt mask is only remembered,
// address translation is the fixed KSEG0/KSEG1 mapping and bzero clears guest RAM directly. Under
// the leaf checks each runs its translated routine and the result is checked against the native one.

#include <cstdio>

#include "runtime/diagnostics/diagnostics.h"
#include "runtime/execution/execution.h"
#include "runtime/guest_os/cold_overlay.h"
#include "runtime/guest_os/dispatch_session.h"
#include "runtime/guest_os/guest_calls.h"
#include "runtime/guest_os/interrupt_services.h"
#include "runtime/guest_os/native_devices.h"
#include "runtime/guest_os/internal/service_journal.h"

namespace zvk::guest_os {
namespace {

namespace category = diagnostics::trap_category;

// Keeps the interrupt mask field and the global enable bit of the CPU status register and drops
// the rest, such as the exception-level bits.
constexpr std::uint32_t status_mask_bits = 0xFF01;

// The numbers are written to the journal as the first argument of a cache event, so changing them
// changes what the journal records.
enum class CacheKind : std::int32_t { writeback_all = 1, writeback = 2, invalidate_data = 3, invalidate_instructions = 4 };

bool kseg0_or_kseg1(std::uint32_t address) noexcept { return execution::is_kseg0(address) || execution::is_kseg1(address); }

// Writes a line only when a timing trace is attached, so callers need no check of their own.
void window(DispatchCall& call, std::string_view point) {
    DispatchSession& s = call.session;
    if (s.timing_trace != nullptr)
        diagnostics::trace_execution_window(*s.timing_trace, timing_trace_state(s), point, call.guest_address);
}

void run_translated(DispatchCall& call, std::string_view unavailable, std::string_view entry, std::string_view exit) {
    const GuestFunction body = ::lookup_guest_function(call.guest_address);
    // The failure must not return, because the null body would be called straight afterwards.
    if (body == nullptr) call.session.fail(category::guest_leaf, unavailable, call.guest_address);
    window(call, entry);
    body(call.rdram, call.ctx);
    window(call, exit);
}

// Shared body of the four cache services. It checks the range, journals the operation and, under
// the leaf checks, also runs the translated routine.
void cache_call(DispatchCall& call, CacheKind kind) {
    DispatchSession& s = call.session;
    const std::uint32_t address = call.args[0];
    const auto length = static_cast<std::int32_t>(call.args[1]);
    // A length of zero or less skips the range check but is still journalled; the write-back of
    // everything has no range, so its argument registers are ignored.
    if (kind != CacheKind::writeback_all && length >= 1) {
        const std::uint32_t physical = execution::physical_address(address);
        // The end may coincide with the end of RAM. With 4 MiB, physical 0x3F'FFF0 and length 0x10
        // pass, while length 0x20 ends the run.
        if (!kseg0_or_kseg1(address) || physical >= execution::rdram_size ||
            std::uint64_t{physical} + static_cast<std::uint32_t>(length) > execution::rdram_size)
            s.fail(category::hle, "invalid-cache-range", call.guest_address);
    }
    const bool ranged = kind != CacheKind::writeback_all;
    append_journal_event(s.journal, journal_event::cache_operation, static_cast<std::int32_t>(kind),
                         ranged ? static_cast<std::int32_t>(address) : 0, ranged ? length : 0);
    if (!s.guest_leaf_checks) return;
    // The translated routine reads the full 64-bit register, so that must be the sign extension of
    // the 32-bit length checked above, or the two would work on different lengths.
    if (ranged && call.ctx->gpr[5] != execution::sign_extend_32(call.args[1]))
        s.fail(category::guest_leaf, "cache-length-extension", call.guest_address);
    run_translated(call, "cache-unavailable", "guest-cache-entry", "guest-cache-return");
}

// The four entry points differ only in the kind they pass on, which decides whether the arguments
// count as a range.
void os_writeback_dcache_all(void*, DispatchCall& call) { cache_call(call, CacheKind::writeback_all); }
void os_writeback_dcache(void*, DispatchCall& call) { cache_call(call, CacheKind::writeback); }
void os_inval_dcache(void*, DispatchCall& call) { cache_call(call, CacheKind::invalidate_data); }
void os_inval_icache(void*, DispatchCall& call) { cache_call(call, CacheKind::invalidate_instructions); }

// Natively, returns the remembered mask and stores the new one. Under the leaf checks the
// translated routine does the work and the remembered mask is rebuilt from the device and CPU
// state it leaves behind.
void os_set_int_mask(void*, DispatchCall& call) {
    DispatchSession& s = call.session;
    NativeDeviceState& d = s.devices;
    const std::uint32_t mask = call.args[0];
    if (!s.guest_leaf_checks) {
        // Read before the store below, as the guest expects the previous mask back.
        const std::uint32_t old = d.interrupt_mask;
        call.ctx->gpr[2] = execution::sign_extend_32(old);
        d.interrupt_mask = mask;
        append_journal_event(s.journal, journal_event::interrupt_mask_set, static_cast<std::int32_t>(old),
                             static_cast<std::int32_t>(mask), 0);
        return;
    }
    // Checked before the routine runs, so a session that cannot supply the device mask fails while
    // the guest state is still untouched.
    if (::lookup_guest_function(call.guest_address) == nullptr || d.console == nullptr ||
        !d.console->mi_interrupt_mask())
        s.fail(category::guest_leaf, "interrupt-mask-unavailable", call.guest_address);
    run_translated(call, "interrupt-mask-unavailable", "guest-mask-entry", "guest-mask-return");
    // Read again because the routine may have changed the device mask; the value tested earlier
    // would be stale.
    const std::optional<std::uint32_t> mi = d.console->mi_interrupt_mask();
    if (!mi) s.fail(category::guest_leaf, "interrupt-mask-unavailable", call.guest_address);
    // Device mask in the upper half, CPU bits in the lower: a device mask of 0x2A and a status
    // ending in FF03 give 0x002A'FF01.
    d.interrupt_mask = *mi << 16 | (::cop0_status_read(call.ctx) & status_mask_bits);
    append_journal_event(s.journal, journal_event::interrupt_mask_set, static_cast<std::int32_t>(call.reg(2)),
                         static_cast<std::int32_t>(d.interrupt_mask), 0);
}

void os_virtual_to_physical(void*, DispatchCall& call) {
    DispatchSession& s = call.session;
    const std::uint32_t address = call.args[0];
    // KSEG0 0x8020'0000 and KSEG1 0xA020'0000 both become 0x0020'0000; an address outside the two
    // segments is returned unchanged.
    const std::uint32_t physical = kseg0_or_kseg1(address) ? execution::physical_address(address) : address;
    if (!s.guest_leaf_checks) {
        call.ctx->gpr[2] = execution::sign_extend_32(physical);
        return;
    }
    run_translated(call, "unavailable", "guest-leaf-entry", "guest-leaf-return");
    // Other addresses are not compared, since the fixed mapping says nothing about them and the
    // translated result stands.
    if (kseg0_or_kseg1(address) && call.reg(2) != physical)
        s.fail(category::guest_leaf, "translation-result", call.guest_address);
}

// The guest address dispatched `back` calls before this one, 0 where there is none.
std::uint32_t dispatched_before(const DispatchSession& s, std::uint64_t back) {
    // The ring holds no more than its capacity, and index 0 is the oldest entry. With 5 kept,
    // going back 1 reads index 3; with 1 kept there is no earlier call and the result is 0.
    const std::uint64_t kept = std::min<std::uint64_t>(s.recent_dispatch.total(), diagnostics::DispatchRing::capacity);
    return kept > back ? s.recent_dispatch.oldest(static_cast<std::size_t>(kept - 1 - back)) : 0;
}

void run_guest_bzero(DispatchCall& call) {
    // The service's own address is passed twice, once for reporting failures and once as the
    // routine to run, because here the dispatched call is bzero itself.
    call_guest_bzero({call.ctx, call.args[1], &call.session, call.guest_address, call.guest_address, call.rdram});
}

void bzero_service(void*, DispatchCall& call) {
    DispatchSession& s = call.session;
    NativeDeviceState& d = s.devices;
    const std::uint32_t address = call.args[0];
    const auto length = static_cast<std::int32_t>(call.args[1]);
    // The length is taken as signed, so 0x8000'0000 and above count as negative and clear nothing.
    // The translated routine still runs under the leaf checks.
    if (length <= 0) {
        if (s.guest_leaf_checks) run_guest_bzero(call);
        return;
    }
    // Set before the range is looked up, so the range is still on record if the lookup ends the
    // run; the reset at the end is reached only on completion.
    d.bzero_in_progress = {address, call.args[1]};
    // Stands in for a session without overlays, so the lookup takes the same path in both cases.
    static const ColdOverlayState no_overlays{};
    std::uint32_t host_offset = 0;
    if (!locate_guest_code_span(d.overlays != nullptr ? *d.overlays : no_overlays, address,
                                         static_cast<std::uint32_t>(length), host_offset)) {
        // Six 8-digit hex values and their labels take 65 characters, so the text and its
        // terminator fit. It records the range, return address, stack pointer and the two calls
        // dispatched before this one.
        char operation[80];
        std::snprintf(operation, sizeof operation, "bzero-%08x-%08x-ra%08x-sp%08x-c%08x-p%08x", address,
                      static_cast<unsigned>(length), call.ra(), call.reg(29), dispatched_before(s, 1),
                      dispatched_before(s, 2));
        s.fail(category::memory, operation, call.guest_address);
    }
    if (s.guest_leaf_checks) {
        run_guest_bzero(call);
    } else {
        // RAM is kept as host-order words, so each guest byte is mapped to its lane. A plain fill
        // could clear the wrong bytes where the range starts or ends inside a word.
        for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(length); ++i)
            call.rdram[execution::byte_lane(host_offset + i)] = 0;
    }
    d.bzero_in_progress = {};
}

}  // namespace

// Registration stops at the first refusal and returns false, leaving the earlier services in the
// table. The data pointers are null because the services find their state through the call's
// session.
bool register_memory_services(NativeServiceTable& table) noexcept {
    return table.register_service("osWritebackDCacheAll", {&os_writeback_dcache_all, nullptr}) &&
           table.register_service("osWritebackDCache", {&os_writeback_dcache, nullptr}) &&
           table.register_service("osInvalDCache", {&os_inval_dcache, nullptr}) &&
           table.register_service("osInvalICache", {&os_inval_icache, nullptr}) &&
           table.register_service("osSetIntMask", {&os_set_int_mask, nullptr}) &&
           table.register_service("osVirtualToPhysical", {&os_virtual_to_physical, nullptr}) &&
           table.register_service("bzero", {&bzero_service, nullptr});
}

}  // namespace zvk::guest_os
