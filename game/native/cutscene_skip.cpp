// The cutscene natives at their dispatch points: the skip step at every game.animseqUpdate, which
// reads the running script from guest RAM, offers the skip to the input poll and, once the player
// confirmed it (or a chain goes on), performs the script's remaining effects through the game's own
// routines; the sound proof at game.amSndPlay and game.amSndPlayXYZ; the reset at
// game.animseqFreeGroup; and the presentation and the end of a skip at game.rcpFast3d.

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "game/bindings/bindings.h"
#include "game/native/cutscene.h"
#include "game/native/internal/hook_support.h"
#include "game/native/native.h"
#include "runtime/diagnostics/diagnostics.h"
#include "runtime/execution/execution.h"
#include "runtime/guest_os/guest_calls.h"

namespace zvk::game {
namespace {

using guest_os::DispatchCall;
using guest_os::HookOutcome;

// The routines a skip calls, in the order `CutsceneRoutines::address` keeps them.
constexpr std::array<std::string_view, cutscene_routine_count> routine_names{
    "game.mainChangeLevel",      "game.mainSetAnimGroup",  "game.mainGetNextCharacter",
    "game.mainGetGame",          "game.frontGetMode",      "game.mainGetGameFlag",
    "game.mainSetGameFlag",      "game.mainFrontInit",     "game.frontCharSelectSetQuitMode",
    "game.joyDisable",           "game.joyEnable",         "game.amTuneSetFade",
    "game.amTuneSetVolume",      "game.amTuneResetFade",   "game.amTunePlay",
    "game.amAmbientPlay",        "game.amAmbientResetFade", "game.amAmbientSetVolume",
    "game.mainTitlePageInit"};

enum Routine : std::size_t {
    change_level, set_anim_group, get_next_character, get_game, front_get_mode, get_game_flag, set_game_flag,
    front_init, char_select_quit_mode, joy_disable, joy_enable, tune_set_fade, tune_set_volume, tune_reset_fade,
    tune_play, ambient_play, ambient_reset_fade, ambient_set_volume, title_page_init
};

constexpr std::uint32_t skip_stack_bytes = 4'224;
constexpr std::uint32_t call_stack_gap = 128;
constexpr std::uint32_t header_kind_offset = 0x6C;
constexpr std::uint32_t handle_slot_offset = 0x88;
constexpr std::uint32_t max_scene_objects = 1'024;
constexpr std::uint32_t overlay_window_end = 0x0A00'0000;

using detail::guards_match;
using detail::memory_of;
using detail::natives_of;
using detail::trace;

bool kseg(std::uint32_t address) noexcept {
    const std::uint32_t segment = address & 0xE000'0000u;
    return segment == 0x8000'0000u || segment == 0xA000'0000u;
}

// A resident datum by its binding's width.
std::uint32_t global(const GameMemoryContext& m, std::string_view name) {
    const console::DataBinding* row = m.data_row(name);
    const std::uint32_t size = row != nullptr ? row->reference.size : 4;
    if (size == 1) return m.read_resident_u8(name, 0);
    if (size == 2) return m.read_resident_u16(name, 0);
    return m.read_resident_u32(name, 0);
}

void set_global(const GameMemoryContext& m, std::string_view name, std::uint32_t value) {
    const console::DataBinding* row = m.data_row(name);
    const std::uint32_t size = row != nullptr ? row->reference.size : 4;
    const std::uint32_t at = m.range_address(name, 0, size, 1);
    if (size == 1) {
        m.write_u8(at, static_cast<std::uint8_t>(value));
    } else if (size == 2) {
        m.write_u16(at, static_cast<std::uint16_t>(value));
    } else {
        m.write_u16(at, static_cast<std::uint16_t>(value >> 16));
        m.write_u16(at + 2, static_cast<std::uint16_t>(value));
    }
}

bool is_cutscene_kind(std::uint32_t kind) noexcept { return kind == 1 || kind == 2; }

// The level header's cutscene kind, or 0 when the header is not in RAM.
std::uint32_t header_kind(const GameMemoryContext& m, std::uint32_t header, std::uint64_t readable = 109) {
    return m.contains(header, readable) ? m.read_u8(header + header_kind_offset) : 0;
}

// A host-to-guest call of the skip: on a copy of the caller, 128 bytes under its stack.
struct SkipCalls {
    DispatchCall& call;
    const CutsceneRoutines& routines;
    std::int32_t stack;

    SkipCalls(DispatchCall& c, const CutsceneRoutines& r)
        : call(c), routines(r), stack(static_cast<std::int32_t>(c.reg(29) - call_stack_gap)) {}
    std::uint32_t operator()(Routine routine, std::uint32_t a0 = 0, std::uint32_t a1 = 0, std::uint32_t a2 = 0,
                             std::uint32_t a3 = 0, std::uint32_t word0 = 0, std::uint32_t word1 = 0) {
        const guest_os::GuestCallClosure closure{call.ctx, &stack, call.view(), &call.session};
        return static_cast<std::uint32_t>(
            guest_os::call_guest_function(closure, routines.address[routine], a0, a1, a2, a3, word0, word1));
    }
};

// The object kinds and what makes each settled; any kind not listed never settles.
bool actor_settled(const GameMemoryContext& m, std::uint32_t object, bool no_players) {
    const std::uint32_t kind = m.read_u16(object + 0x48);
    const std::uint32_t state = m.read_u32(object + 0x7C);
    const auto word_points_at = [&](std::uint32_t offset, std::uint64_t n) {
        const std::uint32_t p = m.read_u32(object + offset);
        return m.contains(p, n);
    };
    const auto flag_byte = [&] {
        const std::uint32_t p = m.read_u32(object + 0x4C);
        return m.contains(p, 10) && (m.read_u8(p + 9) & 0x08) != 0;
    };
    switch (kind) {
    case 1: case 59: case 66: case 9:
        return no_players && state == 0;
    case 8:
        return no_players && state == 0 && word_points_at(0x68, 24);
    case 61:
        return no_players && (state == 0 || m.contains(state, 40));
    case 145: case 147:
        return state == 0 && word_points_at(0x68, 12);
    case 7:
        return state == 0 && no_players && flag_byte();
    case 49: case 55: case 132:
        return state == 0 && flag_byte();
    case 0: case 5: case 6: case 12: case 19: case 30: case 32: case 35: case 38: case 39: case 40: case 45: case 46:
    case 47: case 48: case 50: case 51: case 54: case 57: case 63: case 65: case 68: case 69: case 70: case 71:
    case 72: case 95: case 112: case 152: case 162:
        return state == 0;
    default:
        return false;
    }
}

// The scene's objects, each used only when it is a KSEG record wholly in RAM.
std::vector<std::uint32_t> scene_objects(const GameMemoryContext& m) {
    const std::uint32_t count = global(m, "globals.objectCount");
    const std::uint32_t list = m.read_resident_u32("globals.objectList", 0);
    std::vector<std::uint32_t> objects;
    if (count == 0 || count > max_scene_objects || !m.contains(list, std::uint64_t{count} * 4)) return objects;
    for (std::uint32_t i = 0; i < count; ++i) objects.push_back(m.read_u32(list + 4 * i));
    return objects;
}

}  // namespace

CutsceneRoutines resolve_cutscene_routines(const console::GameDescriptor& d, const console::GameBindings& b) {
    CutsceneRoutines r;
    for (std::size_t i = 0; i < routine_names.size(); ++i)
        for (const console::SymbolBinding& symbol : b.symbols)
            if (symbol.name == routine_names[i]) r.address[i] = console::resolve_entry_address(d, symbol.reference).value_or(0);
    return r;
}

bool CutsceneRoutines::all_translated() const {
    return std::all_of(address.begin(), address.end(),
                       [](std::uint32_t a) { return a != 0 && ::lookup_guest_function(a) != nullptr; });
}

bool are_scene_actors_settled(const GameMemoryContext& m) {
    const std::uint32_t count = global(m, "globals.objectCount");
    const std::uint32_t list = m.read_resident_u32("globals.objectList", 0);
    if (count == 0 || count > max_scene_objects || !m.contains(list, std::uint64_t{count} * 4)) return false;
    const bool no_players = global(m, "globals.playerCount") == 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t object = m.read_u32(list + 4 * i);
        if (object == 0) continue;
        if (!m.contains(object, 128)) return false;
        const std::uint32_t model = m.read_u32(object + 0x40);
        if (!m.contains(model, 216) || m.read_u32(model + 212) != 0) return false;
        if (!actor_settled(m, object, no_players)) return false;
    }
    return true;
}

std::uint8_t* find_credits_overlay(const GameMemoryContext& m, const LoadedOverlays& overlays,
                                   std::uint8_t* address_space) {
    if (address_space == nullptr || global(m, "globals.frontendMode") != credits_front_end_mode) return nullptr;
    if (overlays.published == nullptr || !overlays.published->contains(credits_section) ||
        overlays.sections.size() <= credits_section || overlays.live.size() <= credits_section)
        return nullptr;
    const execution::SectionRecord& record = overlays.sections[credits_section];
    const std::uint32_t address = overlays.live[credits_section];
    const std::uint64_t total = std::uint64_t{record.text_size} + record.data_size + record.bss_size;
    if (record.kind != 1 || total < credits_min_bytes || total > credits_max_bytes || address % 4 != 0 || total % 4 != 0)
        return nullptr;
    // A copy in RAM (either view), else the section at its own VRAM in the overlay window.
    std::uint8_t* copy = nullptr;
    if (kseg(address) && m.contains(address, total))
        copy = address_space + (address & 0x1FFF'FFFFu);
    else if (address == record.vram && address <= overlay_window_end && overlay_window_end - address >= total)
        copy = address_space + static_cast<std::uint32_t>(address - 0x8000'0000u);
    else
        return nullptr;
    std::uint32_t tick = 0;
    std::memcpy(&tick, copy + credits_tick_offset, 4);   // host-order words
    const auto end = static_cast<std::uint16_t>(copy[credits_end_offset ^ 3] << 8 | copy[(credits_end_offset + 1) ^ 3]);
    if (tick != credits_tick_word || end != 0 || !guards_match(m, {"guard.game.mainTitlePageInit.entry0"})) return nullptr;
    return copy;
}

void log_cutscene_event(NativeRoutines& n, std::uint32_t kind, std::uint32_t level, std::uint32_t group,
                        std::uint32_t next_level, std::uint32_t next_group) {
    const CutsceneSkip& skip = n.cutscene_skip();
    const CutsceneSkipSession& s = n.cutscene;
    if (!skip.running) return;
    if (kind == cutscene_event::settled && (s.decodes != 0 || s.fallbacks != 0)) {
        char line[64];
        const int k = std::snprintf(line, sizeof line, "assets=cutscene-decodes_%u_fallbacks_%u", s.decodes, s.fallbacks);
        diagnostics::append_support_log(std::string_view(line, static_cast<std::size_t>(std::max(k, 0))));
    }
    const std::uint64_t now = skip.clock_ms.load(std::memory_order_relaxed);
    const std::uint64_t ms = now >= s.chain_start_ms ? now - s.chain_start_ms : 0;
    diagnostics::append_support_log(write_cutscene_log_line({kind, level, group, next_level, next_group, s.count, ms}));
}

namespace {

void log_event(NativeRoutines& n, std::uint32_t kind, std::uint32_t level, std::uint32_t group) {
    log_cutscene_event(n, kind, level, group, n.cutscene.next_level, n.cutscene.next_group);
}

// The skip is no longer under way: nothing is awaited and no chain goes on.
void end_skip(NativeRoutines& n) {
    CutsceneSkip& skip = n.cutscene_skip();
    skip.running = false;
    skip.pending = false;
    n.cutscene.chaining = false;
    n.overlay_state().black_screen = 0;
}

struct Scene {
    std::uint32_t frame, level, group, start, cursor;
    std::uint64_t key;
};

// A chain goes straight on to its destination: the transition the level change started counts
// down from 1 instead of its 10 or 30 frames, when the game's transition routine is the one whose
// count the guards describe.
void shorten_transition_wait(const DispatchCall& call, const GameMemoryContext& m, const Scene& scene,
                             const CutsceneSkipSession& s) {
    if (global(m, "globals.transitionPrompt") != 0 || global(m, "globals.transitionCutsceneActive") != 0 ||
        global(m, "globals.pendingLevel") != s.next_level || global(m, "globals.pendingCutsceneGroup") != s.next_group ||
        !guards_match(m, {"guard.game.mainPrepareTransition.entry0", "native.transition_count_load",
                          "native.transition_count_subtract", "native.transition_count_store",
                          "native.transition_finish_call"}))
        return;
    const std::uint32_t countdown = global(m, "globals.transitionCountdown");
    if (countdown != 10 && countdown != 30) return;
    set_global(m, "globals.transitionCountdown", 1);
    trace(call, "cutscene-transition-wait", {scene.frame, scene.level, scene.group, s.next_level, countdown, 1});
}

void perform_skip(NativeRoutines& n, DispatchCall& call, const GameMemoryContext& m, const Scene& scene,
                  const CutsceneSkipPlan& plan, std::uint8_t* credits) {
    CutsceneSkip& skip = n.cutscene_skip();
    CutsceneSkipSession& s = n.cutscene;
    if (skip.request.load(std::memory_order_acquire) != scene.key && !s.chaining) return;
    const std::uint32_t sp = call.reg(29);
    if (sp < skip_stack_bytes || !m.contains(sp - skip_stack_bytes, skip_stack_bytes) ||
        !n.cutscene_routines().all_translated())
        return;
    skip.request.exchange(0, std::memory_order_acq_rel);
    skip.state.exchange(0, std::memory_order_acq_rel);
    if (!s.chaining) {
        s.count = 0;
        s.chain_start_frame = scene.frame;
        s.started_at = call.session.progress().vi_retraces;
        s.decodes = s.fallbacks = 0;
        s.chain_start_ms = skip.request_ms.load(std::memory_order_relaxed);
        s.chain_thread = m.contains(os_current_thread_address, 4) ? m.read_u32(os_current_thread_address) : 0;
    }
    skip.running = true;
    n.overlay_state().black_screen = 1;
    set_global(m, "globals.transitionCutsceneActive", 0);
    s.count += 1;
    s.chaining = false;
    s.skips_performed += 1;
    set_global(m, "globals.cutscenePlaying", 0);
    if (!plan.credits) set_global(m, "globals.cutsceneScriptCursor", scene.start + plan.end_offset);
    SkipCalls guest(call, n.cutscene_routines());
    for (const SkipAction& a : plan.actions) {
        switch (a.kind) {
        case skip_action::set_game_flag: guest(set_game_flag, a.first, a.second); break;
        case skip_action::joy_disable: guest(joy_disable, a.first); break;
        case skip_action::joy_enable: guest(joy_enable, a.first); break;
        case skip_action::front_control: set_global(m, "cutscene.frontControl", a.first); break;
        case skip_action::change_level: {
            const std::uint32_t game = guest(get_game);
            std::uint32_t mode = guest(front_get_mode);
            const std::uint32_t racing = global(m, "globals.racingCharacter");
            std::uint32_t character = guest(get_next_character);
            const std::uint32_t h = a.second >> 4 & 0xF;
            if (h != 0) character = (character & 3) == 3 && (a.second & 0x30) != 0 ? racing : h - 1;
            const std::uint32_t low = a.first & 0xFFF;
            const std::uint32_t level = low != 0xFFF ? low : m.contains(game + 1, 1) ? m.read_u8(game + 1) : 0;
            if (level == 360) mode = 23;
            guest(change_level, level, character, a.first >> 12, mode, 1, 0);
            guest(set_anim_group, a.second & 0xF);
            s.chaining = s.count < cutscene_chain_limit;
            s.next_level = level;
            s.next_group = a.second & 0xF;
            break;
        }
        case skip_action::front_end:
            if (guest(get_game_flag, 90) != 0 && guest(get_game_flag, 91) != 0 && guest(get_game_flag, 92) != 0) {
                const std::uint32_t character = guest(get_next_character);
                guest(change_level, 212, character, 0, guest(front_get_mode), 1, 0);
            } else {
                guest(front_init, 5, 127);
                guest(char_select_quit_mode);
            }
            break;
        case skip_action::tune_fade: guest(tune_set_fade, 0, a.first); break;
        case skip_action::tune_volume: guest(tune_set_volume, a.first), guest(tune_reset_fade); break;
        case skip_action::tune_play: guest(tune_play, a.first), guest(tune_reset_fade); break;
        case skip_action::ambient_play: guest(ambient_play, a.first), guest(ambient_reset_fade); break;
        case skip_action::ambient_volume: guest(ambient_set_volume, a.first), guest(ambient_reset_fade); break;
        case skip_action::credits_end:
            // The credits' own tick ends them at its next call once their end halfword is set.
            credits[credits_end_offset ^ 3] = 0;
            credits[(credits_end_offset + 1) ^ 3] = 1;
            guest(title_page_init);
            trace(call, "cutscene-credits-complete", {scene.frame, scene.level, scene.group});
            break;
        default: break;
        }
    }
    skip.pending = s.chaining;
    if (s.chaining && skip.running && !plan.credits) shorten_transition_wait(call, m, scene, s);
    trace(call, "cutscene-skip-complete",
          {scene.frame, scene.level, scene.group, plan.destination_level, plan.destination_group,
           plan.returns_to_front_end ? 1u : 0u, s.count});
    log_cutscene_event(n, cutscene_event::complete, scene.level, scene.group, plan.destination_level,
                       plan.destination_group);
}

void record_actor_checks(const DispatchCall& call, const GameMemoryContext& m, const Scene& scene) {
    diagnostics::GameplayTrace* t = call.session.gameplay_trace;
    if (t == nullptr || !t->recording()) return;
    const auto word_at = [&](std::uint32_t pointer_offset, std::uint32_t object, std::uint32_t offset,
                             std::uint32_t bytes) -> std::uint32_t {
        const std::uint32_t p = m.read_u32(object + pointer_offset);
        if (!m.contains(p + offset, bytes)) return bytes == 4 ? 0xFFFF'FFFFu : 255u;
        return bytes == 4 ? m.read_u32(p + offset) : m.read_u8(p + offset);
    };
    for (const std::uint32_t object : scene_objects(m)) {
        if (!m.contains(object, 128)) continue;
        t->record("cutscene-skip-actor-check",
                  {scene.frame, scene.level, scene.group, object, m.read_u16(object + 0x48), m.read_u32(object + 0x7C),
                   word_at(0x40, object, 212, 4), word_at(0x4C, object, 9, 1), m.read_u32(object + 0x88),
                   word_at(0x3C, object, 16, 1)});
    }
}

}  // namespace

void update_cutscene_skip(NativeRoutines& n, DispatchCall& call) {
    const GameMemoryContext m = memory_of(call);
    CutsceneSkip& skip = n.cutscene_skip();
    CutsceneSkipSession& s = n.cutscene;
    const std::uint32_t level = global(m, "globals.currentLevel");
    const std::uint32_t header = m.read_resident_u32("globals.levelHeader", 0);
    if (!is_cutscene_kind(header_kind(m, header))) {
        log_event(n, cutscene_event::settled, level, global(m, "globals.cutsceneGroup"));
        skip.state.exchange(0, std::memory_order_acq_rel);
        end_skip(n);
        return;
    }
    Scene scene{global(m, "globals.frameCounter"), level, global(m, "globals.cutsceneGroup"),
                m.read_resident_u32("globals.cutsceneScriptStart", 0),
                m.read_resident_u32("globals.cutsceneScriptCursor", 0), 0};
    if (level == 0 || level == 127 || global(m, "globals.cutsceneOwner") == 0 ||
        global(m, "globals.cutscenePlaying") != 1 || global(m, "globals.multiPlayerGame") != 0 ||
        global(m, "globals.pauseActive") != 0 || global(m, "globals.transitionCountdown") != 0 || scene.group > 255 ||
        !kseg(scene.start) || !m.contains(scene.start, 4) || scene.cursor < scene.start ||
        scene.cursor - scene.start > cutscene_script_copy_bytes) {
        skip.state.exchange(0, std::memory_order_acq_rel);
        return;
    }
    scene.key = cutscene_key(scene.level, scene.group, scene.start);
    const bool changed = scene.key != s.script_key;
    if (changed) {
        s.script_key = scene.key;
        // The script is read from a zero-filled copy only: guest RAM may change under it.
        std::vector<std::uint8_t> copy(cutscene_script_copy_bytes, 0);
        const std::uint64_t in_ram = execution::rdram_size - (scene.start & 0x1FFF'FFFFu);
        const std::size_t n_bytes = static_cast<std::size_t>(std::min<std::uint64_t>(copy.size(), in_ram));
        for (std::size_t i = 0; i < n_bytes; ++i) copy[i] = m.read_u8(scene.start + static_cast<std::uint32_t>(i));
        s.commands = parse_cutscene_commands(copy);
        if (s.chaining && (scene.level != s.next_level || scene.group != s.next_group)) {
            s.chaining = false;
            skip.pending = false;
        }
    }
    const std::uint32_t cursor_offset = scene.cursor - scene.start;
    const std::uint32_t sequence = global(m, "globals.cutsceneSequence");
    CutsceneSkipPlan plan = plan_cutscene_skip(s.commands, cursor_offset, sequence, scene.group);
    // The credits end through their overlay: without it (or away from their level) there is no skip.
    std::uint8_t* credits = nullptr;
    if (plan.credits) {
        if (scene.level == credits_level)
            credits = find_credits_overlay(m, linked_loaded_overlays(n.published_sections(), call.rdram), call.rdram);
        if (credits == nullptr) plan = {};
    }
    const bool settled = are_scene_actors_settled(m);
    const bool guards = m.instruction_matches("guard.game.animseqUpdate.entry0") &&
                        m.instruction_matches("guard.game.animseqProcessCommandList.entry0") &&
                        m.instruction_matches("guard.game.mainChangeLevel.entry0");
    const bool offer = plan.valid && settled && guards;
    const std::uint64_t previous = offer ? skip.state.exchange(scene.key, std::memory_order_acq_rel)
                                         : skip.state.exchange(0, std::memory_order_acq_rel);
    if (!changed && (previous != 0) != offer)
        trace(call, "cutscene-skip-eligibility",
              {scene.frame, scene.level, scene.group, offer ? 1u : 0u, plan.valid ? 1u : 0u, settled ? 1u : 0u,
               cursor_offset});
    if (!settled && !(!changed && previous == 0)) record_actor_checks(call, m, scene);
    if (changed) {
        if (!s.chaining) {
            log_event(n, cutscene_event::resume_destination, scene.level, scene.group);
            end_skip(n);
        }
        trace(call, "cutscene-skip-scene",
              {scene.frame, scene.level, scene.group, s.commands.status, offer ? 1u : 0u, scene.start,
               plan.valid ? 1u : 0u, settled ? 1u : 0u, cursor_offset, sequence});
        return;
    }
    if (offer) {
        perform_skip(n, call, m, scene, plan, credits);
        return;
    }
    log_event(n, cutscene_event::resume_unqualified, scene.level, scene.group);
    end_skip(n);
}

namespace {

constexpr std::uint32_t review_header_bytes = 234;
constexpr std::uint32_t review_asset_table_bytes = 276;

// A slice [entry k, entry k + 1) of the image, counted from the asset base; empty when the words
// do not lie in RAM or the slice does not lie in the image.
std::span<const std::uint8_t> image_slice(const GameMemoryContext& m, std::span<const std::uint8_t> image,
                                          std::uint32_t table, std::uint32_t k) {
    const std::uint64_t start = std::uint64_t{review_asset_base} + m.read_u32(table + 4 * k);
    const std::uint64_t end = std::uint64_t{review_asset_base} + m.read_u32(table + 4 * (k + 1));
    if (start > end || end > image.size()) return {};
    return image.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

bool review_level_allowed(const GameMemoryContext& m, const CutsceneReviewSession& r, std::uint32_t level) {
    if (level == 0 || level == 1 || level == 73 || level == 79 || level == 161) return false;
    if (level == 127) return r.modes.saved.valid;
    const std::uint32_t header = m.read_resident_u32("globals.levelHeader", 0);
    const std::uint32_t table = m.read_resident_u32("globals.assetTable", 0);
    return kseg(header) && m.contains(header, review_header_bytes) && kseg(table) &&
           m.contains(table, review_asset_table_bytes) && global(m, "globals.transitionCountdown") == 0 &&
           global(m, "globals.pauseActive") == 0;
}

}  // namespace

bool start_cutscene_review(NativeRoutines& n, DispatchCall& call) {
    const CutsceneReviewLinks* links = n.cutscene_review();
    if (links == nullptr || !links->pending_request || !links->now_ms) return false;
    // The reader's value is a copy: the file may change under it while this call works on it.
    const std::optional<std::string> text = links->pending_request();
    if (!text) return false;
    CutsceneReviewSession& r = n.review;
    const CutsceneReviewRequest request =
        parse_cutscene_review_request(*text, r.last_accepted_id, links->now_ms(), links->session_start_ms);
    if (!request.ok) return false;
    const GameMemoryContext m = memory_of(call);
    if (m.data_row("globals.assetTable") == nullptr) return false;
    const std::uint32_t current = global(m, "globals.currentLevel");
    if (!review_level_allowed(m, r, current)) return false;
    r.last_accepted_id = request.id;
    const std::uint32_t frame = global(m, "globals.frameCounter");

    const std::uint32_t table = m.read_resident_u32("globals.assetTable", 0);
    CutsceneReviewTables tables;
    if (kseg(table) && m.contains(table, review_asset_table_bytes))
        tables = {image_slice(m, links->game_image, table, 31), image_slice(m, links->game_image, table, 32),
                  image_slice(m, links->game_image, table, 66), image_slice(m, links->game_image, table, 67)};
    if (!validate_cutscene_review_target(tables, request)) {
        trace(call, "cutscene-review-rejected", {frame, request.level, request.group, request.character});
        return false;
    }

    const std::uint32_t sp = call.reg(29);
    const CutsceneRoutines& routines = n.cutscene_routines();
    const auto translated = [&](Routine k) {
        return routines.address[k] != 0 && ::lookup_guest_function(routines.address[k]) != nullptr;
    };
    if (sp < skip_stack_bytes || !kseg(sp - skip_stack_bytes) || !m.contains(sp - skip_stack_bytes, skip_stack_bytes) ||
        !m.instruction_matches("guard.game.mainChangeLevel.entry0") || !translated(front_get_mode) ||
        !translated(get_game_flag) || !translated(set_game_flag) || !translated(change_level) ||
        !translated(set_anim_group))
        return false;

    // The review starts a scene of its own: no skip, offer, chain or prompt of the last one remains.
    CutsceneSkip& skip = n.cutscene_skip();
    skip.state.exchange(0, std::memory_order_acq_rel);
    skip.request.exchange(0, std::memory_order_acq_rel);
    skip.progress.exchange(0, std::memory_order_acq_rel);
    end_skip(n);
    n.cutscene.script_key = 0;
    n.overlay_state() = PresentationOverlayState{};

    SkipCalls guest(call, routines);
    const std::uint32_t shown = guest(front_get_mode);
    const FrontEndMode mode = choose_review_front_end_mode(r.modes, shown, request.level);
    if (!mode.valid) {
        trace(call, "cutscene-review-mode-rejected", {frame, current, request.level, shown});
        return false;
    }
    if (request.level == 207 && request.group == 0) {
        std::uint32_t set = 0;
        for (std::uint32_t flag = 0; flag < 3; ++flag)
            if (guest(get_game_flag, flag) == 0) {
                guest(set_game_flag, flag, 1);
                set |= 1u << flag;
            }
        trace(call, "cutscene-review-context-prepared", {frame, 207, 0, set});
    }
    guest(change_level, request.level, request.character, 0, mode.mode, 1, 0);
    guest(set_anim_group, request.group);
    r.entries += 1;
    trace(call, "cutscene-review-entry", {frame, current, request.level, request.group, request.character, request.id});
    return true;
}

bool is_cutscene_command_sound(const GameMemoryContext& m, const CutsceneSoundQuery& q) {
    if (!q.skip_active || q.skip_key == 0) return false;
    if (!m.is_resident("globals.cutsceneSoundHandles")) return false;
    const std::uint32_t handles = m.range_address("globals.cutsceneSoundHandles", 0, 64, 4);
    if (global(m, "globals.currentLevel") != q.level) return false;
    const std::uint32_t group = global(m, "globals.cutsceneGroup");
    const std::uint32_t header = m.read_resident_u32("globals.levelHeader", 0);
    const std::uint32_t start = m.read_resident_u32("globals.cutsceneScriptStart", 0);
    if (group != q.group || group > 255 || !m.contains(header, 109) || !m.contains(start, 4) ||
        !is_cutscene_kind(m.read_u8(header + header_kind_offset)) || q.skip_key != cutscene_key(q.level, group, start))
        return false;
    // The return address must be the interpreter's, behind its call of this very routine.
    const auto site = [&](std::string_view name) { return m.instruction_address(name) + 8; };
    const bool xyz = q.xyz;
    const std::uint32_t call_word = 0x0C00'0000u | (q.guest_address >> 2 & 0x03FF'FFFFu);
    if (!m.contains(q.ra - 8, 4) || m.read_u32(q.ra - 8) != call_word) return false;
    if (!xyz && q.ra == site("guard.animseq.soundCall0")) return q.handle == 0;
    if (!xyz && q.ra == site("guard.animseq.soundCall1"))
        return q.handle >= handles && q.handle - handles < 64 && (q.handle & 3) == 0 && m.read_u32(q.handle) == 0;
    if (xyz && q.ra == site("guard.animseq.soundCallXYZ"))
        return m.contains(q.s0, 140) && q.handle == q.s0 + handle_slot_offset && m.read_u32(q.handle) == 0;
    return false;
}

namespace {

HookOutcome omit_cutscene_sound(void* data, DispatchCall& call) {
    NativeRoutines& n = natives_of(data);
    if (!n.cutscene_skip().running) return HookOutcome::go_on;
    const GameMemoryContext m = memory_of(call);
    const bool xyz = call.guest_address == n.hooks().game_am_snd_play_xyz;
    std::uint32_t handle = call.a(1);
    if (xyz) {
        const std::uint64_t at = std::uint64_t{call.reg(29)} + 20;
        if (at > 0xFFFF'FFFFu || !m.contains(static_cast<std::uint32_t>(at), 4)) return HookOutcome::go_on;
        handle = m.read_u32(static_cast<std::uint32_t>(at));
    }
    const CutsceneSoundQuery q{true, n.cutscene_skip().state.load(std::memory_order_acquire), n.cutscene.next_level,
                               n.cutscene.next_group, call.guest_address, call.ra(), handle, call.reg(16), xyz};
    if (!is_cutscene_command_sound(m, q)) return HookOutcome::go_on;
    n.cutscene.sounds_omitted += 1;
    trace(call, "cutscene-skip-sound-omitted",
          {call.session.progress().vi_retraces, q.level, q.group, call.guest_address, call.a(0), call.ra(), handle});
    return HookOutcome::call_performed;
}

// The twelve sound and music routines the audio trace follows, by their bindings.
constexpr std::array<std::string_view, 12> audio_routine_names{
    "game.amTunePlay",      "game.amTuneStop",        "game.amTuneSetFade",   "game.amTuneSetVolume",
    "game.amTuneResetFade", "game.amAmbientResetFade", "game.amSndStop",       "game.animseqStopSounds",
    "game.amSndPlay",       "game.amSndPlayXYZ",      "game.amSndStopXYZ",    "game.amAmbientPlay"};

constexpr std::uint32_t header_music_offset = 114;

// A byte or word global, or 0 where this image does not bind it.
std::uint32_t bound_global(const GameMemoryContext& m, std::string_view name) {
    return m.data_row(name) != nullptr && m.is_resident(name) ? global(m, name) : 0;
}

HookOutcome trace_audio_call(void* data, DispatchCall& call) {
    diagnostics::GameplayTrace* t = call.session.gameplay_trace;
    if (t == nullptr || !t->recording()) return HookOutcome::go_on;
    NativeRoutines& n = natives_of(data);
    const GameMemoryContext m = memory_of(call);
    const std::uint32_t header = m.read_resident_u32("globals.levelHeader", 0);
    if (!m.contains(header, 117)) return HookOutcome::go_on;
    const bool running = n.cutscene_skip().running;
    if (!is_cutscene_kind(m.read_u8(header + header_kind_offset)) && !running) return HookOutcome::go_on;
    const CutsceneAudioCounters audio = n.audio_counters();
    t->record("cutscene-audio-call",
              {call.session.progress().vi_retraces, global(m, "globals.currentLevel"), global(m, "globals.cutsceneGroup"),
               call.guest_address, call.a(0), call.a(1), call.a(2), static_cast<std::uint32_t>(call.ctx->fpr[12]),
               running ? 1u : 0u, n.cutscene.count, m.read_u8(header + header_music_offset),
               bound_global(m, "globals.tuneVolume") & 0xFF, bound_global(m, "globals.tuneFade"), audio.queued_bytes,
               audio.underruns, audio.overfills});
    return HookOutcome::go_on;
}

HookOutcome free_cutscene_group(void* data, DispatchCall&) {
    NativeRoutines& n = natives_of(data);
    CutsceneSkip& skip = n.cutscene_skip();
    skip.state.exchange(0, std::memory_order_acq_rel);
    skip.request.exchange(0, std::memory_order_acq_rel);
    skip.progress.exchange(0, std::memory_order_acq_rel);
    n.cutscene.script_key = 0;
    n.overlay_state().prompt_visible = 0;
    return HookOutcome::go_on;
}

HookOutcome update_cutscene(void* data, DispatchCall& call) {
    NativeRoutines& n = natives_of(data);
    if (memory_of(call).descriptor().revision_id != zvk_us_r0_render_hooks().revision_id) return HookOutcome::go_on;
    if (start_cutscene_review(n, call)) return HookOutcome::call_performed;
    update_cutscene_skip(n, call);
    return HookOutcome::go_on;
}

HookOutcome take_font_window_hook(void* data, DispatchCall& call) {
    take_font_window(natives_of(data).overlay_state(), call.a(0), call.a(1));
    return HookOutcome::go_on;
}

HookOutcome trace_clear_screen(void*, DispatchCall& call) {
    const GameMemoryContext m = memory_of(call);
    trace(call, "cinematic-fade-request",
          {call.session.progress().vi_retraces, global(m, "globals.currentLevel"), call.a(0), call.a(1), call.a(2),
           call.a(3), call.ra()});
    return HookOutcome::go_on;
}

HookOutcome present_cutscene_frame(void* data, DispatchCall& call) {
    NativeRoutines& n = natives_of(data);
    CutsceneSkip& skip = n.cutscene_skip();
    CutsceneSkipSession& s = n.cutscene;
    const bool opens_frame = call.a(2) == 0;
    const GameMemoryContext m = memory_of(call);
    const std::uint64_t retraces = call.session.progress().vi_retraces;
    diagnostics::GameplayTrace* t = call.session.gameplay_trace;
    if (opens_frame && t != nullptr && t->recording()) {
        // The cinematic frames are traced from each cutscene frame on for three seconds more.
        const std::uint32_t level = global(m, "globals.currentLevel");
        const std::uint32_t kind = header_kind(m, m.read_resident_u32("globals.levelHeader", 0));
        if (level != 0 && level != 127 && is_cutscene_kind(kind)) s.cinematic_trace_until = retraces + 180;
        if (s.cinematic_trace_until != 0 && retraces <= s.cinematic_trace_until)
            t->record("cinematic-frame-state",
                      {retraces, level, global(m, "globals.cutsceneGroup"), call.a(0), call.a(1), call.a(3),
                       global(m, "globals.transitionCountdown") & 0xFF, skip.running ? 1u : 0u,
                       bound_global(m, "diagnostic.cutsceneState"), bound_global(m, "diagnostic.cutsceneByte0") & 0xFF,
                       bound_global(m, "diagnostic.cutsceneByte1") & 0xFF, bound_global(m, "diagnostic.cutsceneByte2") & 0xFF,
                       bound_global(m, "diagnostic.cutsceneByte3") & 0xFF,
                       m.read_resident_u32("globals.cutsceneScriptCursor", 0)});
    }
    track_fast3d_display_list(s.cinematic_lists, call.a(0), opens_frame, false);
    const std::uint32_t progress = skip.progress.load(std::memory_order_relaxed);
    PresentationOverlayState& overlay = n.overlay_state();
    overlay.prompt_visible = progress != 0 && skip.state.load(std::memory_order_acquire) != 0 ? 1 : 0;
    overlay.skip_progress = progress != 0 ? static_cast<float>(progress - 1) / 1000.0f : 0.0f;
    if (opens_frame && skip.running) {
        const std::uint32_t level = global(m, "globals.currentLevel");
        const std::uint32_t header = m.read_resident_u32("globals.levelHeader", 0);
        const bool left = global(m, "globals.transitionCountdown") == 0 && m.contains(header, 109) &&
                          (level == 0 || level == 127 || !is_cutscene_kind(header_kind(m, header)));
        if (end_of_skip(true, left, retraces, s.started_at) == SkipEnd::settled) {
            log_event(n, cutscene_event::settled, level, global(m, "globals.cutsceneGroup"));
            end_skip(n);
        }
    }
    if (end_of_skip(skip.running, false, retraces, s.started_at) == SkipEnd::timeout) {
        log_event(n, cutscene_event::resume_timeout, global(m, "globals.currentLevel"), global(m, "globals.cutsceneGroup"));
        end_skip(n);
        diagnostics::append_support_log("cutscene=completion-timeout-resume");
    }
    deposit_overlay_state(overlay, n.overlay_deposits(), call);
    return HookOutcome::go_on;
}

}  // namespace

void NativeRoutines::attach_cutscene() {
    m_cutscene_routines = resolve_cutscene_routines(*console::linked_game_data().descriptor,
                                                    *console::linked_game_data().bindings);
    guest_os::HookChain& chain = m_session.hooks;
    const auto add = [&](std::uint32_t test, std::uint32_t address, guest_os::HookShape shape,
                         HookOutcome (*run)(void*, DispatchCall&)) {
        if (address != 0) chain.add(test, guest_os::CallHook{address, false, shape, run, this});
    };
    using guest_os::HookShape;
    for (const std::string_view name : audio_routine_names)
        for (const console::SymbolBinding& symbol : console::linked_game_data().bindings->symbols)
            if (symbol.name == name)
                add(5, console::resolve_entry_address(*console::linked_game_data().descriptor, symbol.reference).value_or(0),
                    HookShape::observe, &trace_audio_call);
    add(6, m_hooks.game_am_snd_play, HookShape::replace, &omit_cutscene_sound);
    add(6, m_hooks.game_am_snd_play_xyz, HookShape::replace, &omit_cutscene_sound);
    add(7, m_hooks.game_animseq_free_group, HookShape::edit, &free_cutscene_group);
    add(8, m_hooks.game_animseq_update, HookShape::replace, &update_cutscene);
    add(9, m_hooks.game_font_set_window0, HookShape::edit, &take_font_window_hook);
    add(10, m_hooks.game_setup_clear_screen, HookShape::observe, &trace_clear_screen);
    add(11, m_hooks.game_rcp_fast3d, HookShape::edit, &present_cutscene_frame);
}

}  // namespace zvk::game
