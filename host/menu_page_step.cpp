/*
 * Reads the game's menu from guest RAM for the session, and has the dispatcher do so each time the
 * pause screen routine is entered. The installer turns the routine's linked symbol into an address
 * and registers a step that carries a pointer to the session. That step and the input side share
 * one reader, which differs only in whether page records go to the gameplay trace. The session
 * must stay at its address for as long as the step can run.
 */
#include "host/menu_page_step.h"

#include "runtime/execution/execution.h"
#include "runtime/guest_os/guest_os.h"

namespace zvk::host {
using guest_os::DispatchCall;
using guest_os::HookOutcome;
using guest_os::HookShape;

namespace {

// The first symbol with the name decides: if it lies outside an overlay or past its segment's
// text, the answer is nothing, and no later symbol is tried. Segment VRAM 0x80200000 with offset
// 0x40 gives 0x80200040.
std::optional<std::uint32_t> overlay_entry(const console::GameDescriptor& d, const console::GameBindings& b,
                                           std::string_view name) {
    for (const console::SymbolBinding& symbol : b.symbols) {
        if (symbol.name != name) continue;
        const console::GameReference& r = symbol.reference;
        // An overlay routine lies at its segment's VRAM plus its offset while the overlay is
        // loaded where it was linked, as the game calls it.
        if (r.segment >= d.segments.size() ||
            d.segments[r.segment].kind != static_cast<std::int32_t>(console::SegmentKind::overlay) ||
            r.offset >= d.segments[r.segment].text_size)
            return std::nullopt;
        return d.segments[r.segment].vram + r.offset;
    }
    return std::nullopt;
}

// The snapshot is dropped on purpose: the step runs for the page records that the read leaves in
// the trace.
zvk::guest_os::HookOutcome menu_page_pre_step(void* data, zvk::guest_os::DispatchCall&) {
    (void)read_session_menu_snapshot(*static_cast<InputSession*>(data));
    return zvk::guest_os::HookOutcome::go_on;
}

}  // namespace

game::LoadedOverlays session_loaded_overlays(const InputSession& state) {
    return game::linked_loaded_overlays(&state.cold_overlay.published_sections, state.timing.rdram);
}

game::MenuSnapshot read_session_menu_snapshot(InputSession& state) noexcept {
    return read_session_menu_snapshot(state, true);
}

game::MenuSnapshot read_session_menu_snapshot(InputSession& state, bool page_records) noexcept {
    try {
        // Without guest RAM the context gets a size of 0, so the null pointer is never paired with
        // a real length.
        const game::GameMemoryContext memory({state.timing.rdram, state.timing.rdram != nullptr ? execution::rdram_size : 0},
                                             true);
        diagnostics::GameplayTrace* trace =
            page_records && state.gameplay_trace.recording() ? &state.gameplay_trace : nullptr;
        return game::read_menu_snapshot(memory, session_loaded_overlays(state),
                                        {trace, state.execution.progress.controller_polls});
    } catch (const std::exception&) {
        // The function is noexcept, so a reader's exception has to end here, as an empty snapshot.
        return {};
    }
}

// The facts are copied at the call; the menu kind comes from the last stored snapshot, not from a
// new read.
game::NavigationPlayFacts navigation_play_facts(const InputSession& state, bool navigation_mod, bool run_speed_mod) noexcept {
    game::NavigationPlayFacts facts;
    facts.play = state.play;
    facts.navigation_mod = navigation_mod;
    facts.poll_target = state.poll_target;
    facts.run_speed_mod = run_speed_mod;
    facts.modern_controls_master = state.any_modern_controls ? 1 : 0;
    facts.input_suspended = state.input_suspended;
    facts.cutscene_skip_state = state.cutscene_skip.state;
    facts.last_menu_kind = state.last_menu_snapshot.kind;
    return facts;
}

void install_menu_page_step(InputSession& state) {
    const console::LinkedGameData& data = console::linked_game_data();
    if (data.descriptor == nullptr || data.bindings == nullptr) return;
    const std::optional<std::uint32_t> screen = overlay_entry(*data.descriptor, *data.bindings, "overlay.pause.screen");
    if (!screen) return;
    state.dispatch.steps.before_binding_lookup.add({*screen, false, zvk::guest_os::HookShape::observe, &menu_page_pre_step, &state});
}


}  // namespace zvk::host
