#include "runtime/guest_os/internal/call_scopes.h"

#include <bit>
#include <exception>

#include "runtime/guest_os/translated_call_path.h"

namespace zvk::guest_os {

void CallScopes::begin_slots(TranslatedCall& call, std::uint32_t pending) const {
    if ((pending & m_every_call) == 0 && ((m_routine_bits >> ((call.guest_address() >> 2) & 63u)) & 1u) == 0) return;
    // Only the installed slots are visited: a path with one slot pays for one.
    for (; pending != 0; pending &= pending - 1) {
        const std::uint32_t bit = pending & (~pending + 1);
        const CallScope& scope = m_slots[static_cast<std::size_t>(std::countr_zero(pending))];
        if (!scope.may_act_at(call.guest_address())) continue;
        if (scope.begin(scope.data, call)) call.open_scopes |= bit;
    }
}

void CallScopes::end_early(TranslatedCall& call, ScopeSlot slot) const {
    const std::uint32_t bit = scope_bit(slot);
    if ((call.open_scopes & bit) == 0) return;
    // Cleared first: an end that throws is not run a second time by the unwinding.
    call.open_scopes &= ~bit;
    const CallScope& scope = m_slots[static_cast<std::uint32_t>(slot) - 1];
    if (scope.end != nullptr) scope.end(scope.data, call);
}

void CallScopes::end_all(TranslatedCall& call) const {
    // Each slot ends in its own try: an end that throws must not leave the lower slots' restores
    // unrun. The first exception is the one passed on.
    std::exception_ptr first;
    for (std::uint32_t n = scope_slot_count; n >= 1 && call.open_scopes != 0; --n) {
        try {
            end_early(call, static_cast<ScopeSlot>(n));
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
}

}  // namespace zvk::guest_os
