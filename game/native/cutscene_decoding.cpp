// Decoding the destination's assets natively while a cutscene skip runs: the native inflate at
// game.rzipUncompress, counted in the skip's decodes and fallbacks, with the first success and
// the first rejection of the process in the support log.
#include <atomic>
#include <cstdio>
#include <string_view>

#include "game/bindings/bindings.h"
#include "game/native/internal/hook_support.h"
#include "game/native/native.h"
#include "runtime/diagnostics/diagnostics.h"

namespace zvk::game {
namespace {

// Performs an asset inflate on the host in place of the guest routine while a cutscene skip loads,
// and leaves the call to the guest routine whenever it cannot. The hook first checks the entry
// address and that the caller is the skip's own guest thread. A null outcome string then means
// success and ends the call; otherwise the string names the rejection and go_on lets the guest
// code do the same work. The flags are process-wide, so each log line appears once however many
// skips run, while the counters live in the skip session.
std::atomic<bool> g_inflate_success_logged{false};
std::atomic<bool> g_inflate_rejection_logged{false};

// FNV-1a 32 of the first 32 source bytes, 0 when they are not all in RAM.
std::uint32_t source_prefix(const GameMemoryContext& m, std::uint32_t source) {
    if (!m.contains(source, 32)) return 0;
    std::uint32_t h = 0x811C'9DC5u;
    for (std::uint32_t k = 0; k < 32; ++k) h = (h ^ m.read_u8(source + k)) * 0x0100'0193u;
    return h;
}

std::uint32_t resident_global(const GameMemoryContext& m, std::string_view name) {
    // Residency is tested before the read. A logged 0 can therefore mean either a zero value or a
    // global that is not resident.
    return m.is_resident(name) ? m.read_resident_u32(name, 0) : 0;
}

}  // namespace

bool native_decoding_applies(const NativeRoutines& natives, const guest_os::DispatchCall& call) {
    const CutsceneSkipSession& s = natives.cutscene;
    // A chain thread of 0 is refused here, or it would match a current-thread word that is still
    // zero.
    if (s.native_decoding == 0 || s.native_decode_fallback != 0 || !natives.cutscene_skip_running() || s.chain_thread == 0)
        return false;
    const GameMemoryContext m = detail::memory_of(call);
    return m.contains(os_current_thread_address, 4) && m.read_u32(os_current_thread_address) == s.chain_thread;
}

guest_os::HookOutcome inflate_during_skip(NativeRoutines& natives, guest_os::DispatchCall& call) {
    if (call.guest_address != inflate_routine_address || !native_decoding_applies(natives, call))
        return guest_os::HookOutcome::go_on;
    // Read before the inflate is handed the context, so a rejection line shows the arguments as
    // the guest passed them.
    const std::uint32_t source = call.a(0), destination = call.a(1);
    const InflateOutcome outcome = native_inflate_asset(call.rdram, call.ctx);
    CutsceneSkipSession& s = natives.cutscene;
    if (outcome.outcome == nullptr) {
        s.decodes += 1;
        if (!g_inflate_success_logged.exchange(true, std::memory_order_acq_rel))
            diagnostics::append_support_log("assets=cutscene-native-inflate-active");
        return guest_os::HookOutcome::call_performed;
    }
    s.fallbacks += 1;
    if (!g_inflate_rejection_logged.exchange(true, std::memory_order_acq_rel)) {
        const GameMemoryContext m = detail::memory_of(call);
        char line[256];
        const int n = std::snprintf(line, sizeof line,
                                    "assets=cutscene-decode-rejected_%s_level_%u_group_%u_src_%08x_dst_%08x_prefix_%08x_declared_%u_produced_%u",
                                    outcome.outcome, resident_global(m, "globals.currentLevel"),
                                    resident_global(m, "globals.cutsceneGroup"), source, destination, source_prefix(m, source),
                                    outcome.declared, outcome.produced);
        // snprintf returns the length it wanted, not the length it wrote: a line of 300 characters
        // is logged as the 255 that fit, and a negative result logs nothing.
        if (n > 0) diagnostics::append_support_log(std::string_view(line, static_cast<std::size_t>(n) < sizeof line ? n : sizeof line - 1));
    }
    return guest_os::HookOutcome::go_on;
}

}  // namespace zvk::game
