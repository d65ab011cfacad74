/*
 * Keeps the hooks sorted by test number and splits them into the lists run before and after the
 * per-call checks.
 */
#include "runtime/guest_os/hook_chain.h"

#include <algorithm>

namespace zvk::guest_os {

bool HookChain::add(std::uint32_t test, const CallHook& hook) {
    if (test < first_chain_test || test > last_chain_test || hook.run == nullptr) return false;
    if (test >= first_check_test && test <= last_check_test) return false;
    // The upper bound lies past equal tests, so those keep the order they were added in.
    const auto after = std::upper_bound(m_entries.begin(), m_entries.end(), test,
                                        [](std::uint32_t t, const Entry& e) { return t < e.test; });
    m_entries.insert(after, Entry{test, hook});
    rebuild();
    return true;
}

void HookChain::rebuild() {
    m_before = {};
    m_after = {};
    for (const Entry& e : m_entries) (e.test < first_check_test ? m_before : m_after).add(e.hook);
}

}  // namespace zvk::guest_os
