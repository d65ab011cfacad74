/*
 * Connects the game's main update and a few dispatched routines to the navigation state held by
 * one session. The main path builds a memory view, lists the objects, takes in the command texts,
 * drives the route controller for the tracked player and publishes the result as JSON. The work
 * after the player control routine sets the tracked actor, and the tick clears it again once the
 * object list no longer holds it. Commands, hooks and publishing meet in the shared
 * `NavigationState`, so the order of steps inside a tick decides which values the later ones see.
 * Runtime errors from the tick's reads add to `invalid_reads` and end that tick's work early.
 */
#include "game/bindings/navigation_tick.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "game/bindings/live_mods.h"

namespace zvk::game {
namespace {

// The counter advances in the middle of a tick, so two phases use this period. A tick entered at 6
// reads the mods, gift and warp files; one entered at 5 becomes 6 and then reads the route command
// and publishes.
constexpr std::uint64_t live_period = 6;
// Converts a yaw whose full turn is 65,536 units: 16,384 units become about 1.5708, a quarter
// turn.
constexpr float yaw_radians = 9.58738e-5f;  // 2 pi / 65,536

/// A host profiling span of the tick, armed only when the session has a gameplay trace.
class Stage {
public:
    // The scope takes both counters by dereference, so a missing counter leaves the stage empty
    // just as a missing trace does.
    Stage(const NavigationTickSession& s, const char* name) {
        if (s.trace != nullptr && s.vi_retraces != nullptr && s.controller_polls != nullptr)
            m_scope.emplace(*s.trace, name, s.stage_profiling, *s.vi_retraces, *s.controller_polls);
    }

private:
    // The span lasts as long as the `Stage` object, which is why callers open a block around the
    // work they measure.
    std::optional<diagnostics::HostStageScope> m_scope;
};

// Linear search; an empty list gives false, which makes the tick forget its player.
bool listed(const GameObjectList& objects, std::uint32_t address) {
    for (const GameObjectEntry& o : objects)
        if (o.address == address) return true;
    return false;
}

// The label must not be null, because the view is measured up to its terminator.
bool is_jump_label(const char* label) { return std::string_view(label).starts_with("jump_"); }

using ConfigValues = boot::services::ConfigFileValues;

constexpr std::uint32_t diagnostic_warp_level = 19;
constexpr std::uint16_t diagnostic_warp_condition = 23;
constexpr std::int16_t diagnostic_warp_destination = -75;

// Without a counter this is 0, so a diagnostic warp set for a later retrace keeps waiting.
std::uint64_t retraces_of(const NavigationTickSession& s) { return s.vi_retraces != nullptr ? *s.vi_retraces : 0; }

// Callers build `values` before the recording test, so memory reads written as arguments run even
// when nothing is recorded.
void record(const NavigationTickSession& s, const char* event, std::vector<std::uint64_t> values) {
    if (s.trace != nullptr && s.trace->recording()) s.trace->record(event, values);
}

std::int64_t now_of(const NavigationTickSession& s) { return s.now_ms ? s.now_ms() : 0; }

/// The newest values of the five command files; null when there are none or not five.
ConfigValues command_values(const NavigationTickSession& s) {
    ConfigValues values = s.command_values ? s.command_values() : nullptr;
    // The size test is what lets `read_text` and the gift code index by the `live_command`
    // constants without a check of their own.
    if (values == nullptr || values->size() != live_command::count) return nullptr;
    return values;
}

/// The text of command file `index` when it was read.
const std::string* read_text(const ConfigValues& values, std::size_t index) {
    // The pointer leads into `values`, so the caller must keep that object while it uses the text.
    // Null means the file was not read; an empty file that was read still gives a pointer.
    const boot::services::ConfigFileValue& v = (*values)[index];
    return v.status == static_cast<std::uint32_t>(boot::services::ConfigFileStatus::read) ? &v.content : nullptr;
}

// Follows two steps: the actor record holds the address of its control block, and the contact lies
// inside that block.
std::uint32_t exit_contact_of(const GameMemoryContext& memory, std::uint32_t actor) {
    const std::uint32_t control = memory.read_u32(actor + memory.member_offset("layout.actor.control"));
    return memory.read_u32(control + memory.member_offset("layout.playerControl.exitContact"));
}

/// Writes `live.json` at once, outside the tick's sixth-tick rhythm; a failed publish is counted.
void publish_now(NavigationTickSession& s, const GameMemoryContext& memory, const GameObjectList& objects,
                 std::uint32_t level, bool mesh_ready, std::int64_t now) {
    if (s.live == nullptr) return;
    std::ostringstream document;
    write_live_state_json(*s.navigation, document, memory, objects, level, mesh_ready, now);
    if (!publish_live_file(*s.live, s.live->folder / "live.json", std::move(document).str()))
        ++s.navigation->invalid_reads;
}

/// The diagnostic warp: once, at the first tick past the set-up's retrace, the one exit of level 19 with
/// condition 23 to destination -75 is warped to; anything else is an image that does not fit.
void run_diagnostic_warp(NavigationTickSession& s, const GameMemoryContext& memory, const GameObjectList& objects) {
    NavigationState& nav = *s.navigation;
    // Tested on every tick rather than every sixth, so the warp starts on the first tick that
    // reaches the retrace.
    if (!s.diagnostic_warp_vi || s.diagnostic_warp_done || retraces_of(s) < *s.diagnostic_warp_vi) return;
    // Set before the attempt, so a failure below is not tried again on the next tick.
    s.diagnostic_warp_done = true;
    const auto fail = [&](const char* operation) {
        if (s.trap != nullptr) diagnostics::fail_closed_trap(*s.trap, "image-fixture", operation, 0);
        // Leaves the function when the session has no trap to end the run.
        throw GameMemoryError(operation);
    };
    std::uint32_t exit = 0;
    // Matches are counted to the end of the list instead of stopping at the first, because two
    // fitting exits must be refused as well as none. A level other than 19 leaves the count at 0
    // and fails the same way.
    std::uint32_t matches = 0;
    if (memory.read_resident_u32("globals.currentLevel", 0) == diagnostic_warp_level) {
        for (const ExitRecord& e : read_exit_controls(memory, objects)) {
            // The exit reader gives a definition's level byte alone when its high byte is 255, so the
            // code -75 arrives as that byte (0xB5) or, from a whole halfword, as -75 itself.
            const bool destination = static_cast<std::int16_t>(e.destination) == diagnostic_warp_destination ||
                                     e.destination == static_cast<std::uint8_t>(diagnostic_warp_destination);
            if (e.condition != diagnostic_warp_condition || !destination) continue;
            exit = e.address;
            ++matches;
        }
    }
    if (matches != 1) fail("quorl-exit-not-unique");
    // The warp is phrased as a command text so that it passes through the same parser as the
    // command file. With generation 3 and a held nonce of 4, the line starts `ZVKWARP1 19 3 5`,
    // followed by the time and the exit address.
    std::istringstream text("ZVKWARP1 19 " + std::to_string(nav.generation) + ' ' + std::to_string(nav.warp_nonce + 1) +
                            ' ' + std::to_string(now_of(s)) + ' ' + std::to_string(exit) + '\n');
    if (!apply_warp_exit_command(nav, text, memory, objects, now_of(s))) fail("quorl-warp-rejected");
    record(s, "fixture-exit-warp", {retraces_of(s), nav.generation, exit, nav.player_actor});
}

void append_float(std::string& row, float v) {
    char text[32];
    // `%g` keeps six significant digits, so 12345.678 is written as 12345.7; its longest output
    // fits well within the 32 bytes.
    std::snprintf(text, sizeof text, ",%g", static_cast<double>(v));
    row += text;
}

void append_integer(std::string& row, std::int64_t v) {
    row += ',';
    row += std::to_string(v);
}

/// Step 9: the player's position and camera go to the controllers, the samples to their files.
void drive_player(NavigationTickSession& s, const GameMemoryContext& memory, std::uint32_t level, std::int64_t now) {
    NavigationState& nav = *s.navigation;
    NavigationController& c = nav.controller;
    const std::uint32_t player = nav.player_actor;
    const Vec3 p = read_actor_position(memory, player);
    const CameraObservation camera = read_controlled_camera(memory);
    c.camera_ok = camera.known;
    c.camera_yaw = static_cast<float>(camera.yaw) * yaw_radians;
    // A jump steers by the camera axes, so losing the camera ends it here, before the controller
    // runs, with its stick and buttons zeroed so that no old input remains.
    if (c.jump_active && !camera.known) {
        c.jump_active = 0;
        c.jump_stick = {};
        c.jump_buttons = 0;
        c.jump_label = navigation_label::jump_camera_unavailable;
    }
    // Acts on the change from known to unknown, not on each tick without a camera.
    // `camera_was_known` must therefore be updated after this test.
    if (!camera.known && nav.camera_was_known && c.route_active)
        stop_navigation(c, navigation_label::camera_unavailable);
    nav.camera_was_known = camera.known;
    c.camera_available = camera.known;
    if (camera.known) {
        // Both axes lie in the ground plane. Yaw 0 gives right (-1, 0, 0) and forward (0, 0, 1); a
        // quarter turn gives right (0, 0, -1) and forward (-1, 0, 0). While the camera is unknown
        // the last axes stay in place.
        c.right_axis = {-std::cos(c.camera_yaw), 0.0f, -std::sin(c.camera_yaw)};
        c.forward_axis = {-std::sin(c.camera_yaw), 0.0f, std::cos(c.camera_yaw)};
        c.calibrated = 1;
    }
    const bool controllable = memory.is_player_controllable(player);
    // Kept from before the controller runs, so that the take-off can be seen as a change across
    // the call.
    const std::int32_t airborne_before = c.airborne_ticks;
    run_route_controller(c, {p[0], p[1], p[2]}, controllable, level, nav.generation, now);
    // The reset comes before the count below, so a take-off in the same tick as a new jump id
    // counts for the new jump.
    if (c.jump_id != nav.jump_attempts_id) {
        nav.jump_attempts_id = c.jump_id;
        nav.jump_attempts = 0;
    }
    // Counts the step from 0 to 1 airborne ticks, which gives one attempt per take-off however
    // long the flight lasts.
    if (airborne_before == 0 && c.airborne_ticks == 1) ++nav.jump_attempts;

    const MotionState motion = read_ledge_hang_state(memory, player);
    const bool running = c.route_active || c.jump_active;
    // Movement states 6 and 12 stop the controller only while it is running under a jump label;
    // the same states under another label are left alone.
    if (motion.known && (motion.movement == 6 || motion.movement == 12) && running && is_jump_label(c.label))
        stop_navigation(c, navigation_label::jump_unexpected_grab_state);
    // Both sample files share these six leading columns: tick, time, level, x, y and z. The tick
    // number is the one already advanced for this tick.
    std::string head = std::to_string(nav.tick);
    append_integer(head, now);
    append_integer(head, level);
    for (const float v : p) append_float(head, v);
    if (controllable && s.movement_samples != nullptr) {
        std::string row = head;
        append_integer(row, motion.known ? 1 : 0);
        append_integer(row, motion.movement);
        append_integer(row, motion.animation);
        append_float(row, motion.frame);
        append_integer(row, memory.read_resident_u32("globals.controlButtons", 0));
        submit_sample_row(*s.movement_samples, row + '\n');
    }
    // The flags are read afresh instead of using `running`, because the stop above may have
    // changed them.
    if (is_jump_label(c.label) && (c.route_active || c.jump_active) && s.jump_samples != nullptr) {
        // While a jump command is in force its stick is logged in place of the route's; the
        // buttons column makes the same choice, so the two stay paired.
        const NavigationStick stick = c.jump_command ? c.jump_stick : c.stick;
        std::string row = head;
        append_integer(row, stick.x);
        append_integer(row, stick.y);
        append_integer(row, c.jump_command ? c.jump_buttons : c.buttons);
        row += ',';
        // The label goes in without quotes, so a label containing a comma would shift the columns
        // after it.
        row += c.label;
        append_integer(row, camera.yaw);
        // The halfword at the start of the actor record is logged as signed: 0xC000 appears as
        // -16384.
        append_integer(row, static_cast<std::int16_t>(memory.read_u16(player)));
        submit_sample_row(*s.jump_samples, row + '\n');
    }
}

/// Step 10: the mesh when the track or level changed, then the document.
void publish_live_state(NavigationTickSession& s, const GameMemoryContext& memory, const GameObjectList& objects,
                        std::uint32_t level, std::int64_t now) {
    NavigationState& nav = *s.navigation;
    const std::uint32_t track = memory.read_resident_u32("globals.currentTrack", 0);
    bool mesh_ready = false;
    // The mesh is exported again only when track or level differs from the last one published.
    // Without a tracked player nothing is exported and the document says the mesh is not ready.
    if (nav.player_actor != 0 && track == nav.mesh_track && level == nav.mesh_level) {
        mesh_ready = true;
    } else if (nav.player_actor != 0) {
        const Stage mesh(s, "host-profile-navigation-mesh");
        try {
            TriangleMesh track_mesh;
            {
                const Stage decode(s, "host-profile-navigation-decode");
                track_mesh = export_track_mesh(memory, track);
            }
            std::ostringstream text;
            {
                const Stage json(s, "host-profile-navigation-json");
                diagnostics::write_mesh_json(text, track_mesh, level, nav.generation);
            }
            // Track and level are remembered only after the file was published, so a failed write
            // is attempted again at the next publishing tick.
            if (publish_live_file(*s.live, s.live->folder / "mesh.json", std::move(text).str())) {
                nav.mesh_track = track;
                nav.mesh_level = level;
                mesh_ready = true;
            }
        } catch (const std::runtime_error&) {
            ++nav.invalid_reads;  // only the mesh is skipped
        }
    }
    // Comes after the mesh step so that `mesh_ready` in the document reflects what has just
    // happened to `mesh.json`.
    const Stage state(s, "host-profile-navigation-state");
    std::ostringstream document;
    write_live_state_json(nav, document, memory, objects, level, mesh_ready, now);
    if (!publish_live_file(*s.live, s.live->folder / "live.json", std::move(document).str())) ++nav.invalid_reads;
}

// `data` is the session pointer registered by `attach_navigation_tick`.
void navigation_tick_work(void* data, guest_os::TranslatedCall&) {
    run_navigation_tick(*static_cast<NavigationTickSession*>(data));
}

/// Once the game's player control has run, on the actor it was given: the actor tracked as the
/// player, then infinite health.
void player_update_mods_work(void* data, guest_os::TranslatedCall& call) {
    NavigationTickSession& s = *static_cast<NavigationTickSession*>(data);
    NavigationState& nav = *s.navigation;
    if (!navigation_active(nav)) return;
    try {
        const GameMemoryContext memory(s.ram, s.word_order, s.check != nullptr ? *s.check : linked_game_data_check());
        track_player_actor(nav, memory, call.entry_a0);
        apply_infinite_health(nav, memory, call.entry_a0);
    } catch (const std::runtime_error&) {
        ++nav.invalid_reads;  // a player record out of RAM stops nothing
    }
}

}  // namespace

void submit_sample_row(diagnostics::AsyncBoundedTrace& sink, std::string row) { sink.enqueue(std::move(row), true); }

void run_navigation_tick(NavigationTickSession& s) {
    NavigationState& nav = *s.navigation;
    // With both switches off the tick counter stands still too, so the six-tick rhythm resumes
    // where it stopped.
    if (!nav.navigation_enabled && !nav.live_output_enabled) return;
    const Stage whole(s, "host-profile-navigation");
    const GameMemoryContext memory(s.ram, s.word_order, s.check != nullptr ? *s.check : linked_game_data_check());
    try {
        nav.dialogue_snapshot = read_dialogue_snapshot(memory, s.overlays);
        // One listing serves the whole tick: warps, instant kill, the player check and the
        // published document all work from the same objects.
        const GameObjectList objects = list_game_objects(memory);
        const ConfigValues values = command_values(s);
        if (nav.tick % live_period == 0 && values != nullptr) {
            const Stage read(s, "host-profile-navigation-read");
            // The mods text is taken first, so what it changes in the state already holds for the
            // gifts and the object pass of this tick.
            if (const std::string* mods = read_text(values, live_command::mods)) {
                std::istringstream text(*mods);
                read_mods_command(nav, text);
            }
            // No refresh is asked for, since the tick publishes the document itself in its own
            // rhythm.
            apply_live_mod_requests(s, false);
            if (const std::string* warp = read_text(values, live_command::warp_exit)) {
                std::istringstream text(*warp);
                if (apply_warp_exit_command(nav, text, memory, objects, now_of(s)))
                    record(s, "exit-warp", {retraces_of(s), nav.generation, nav.warp_nonce,
                                            memory.read_resident_u32("globals.currentLevel", 0), nav.player_actor,
                                            exit_contact_of(memory, nav.player_actor)});
            }
        }
        run_diagnostic_warp(s, memory, objects);
        // The object pass: instant kill over the list, infinite health for a player still in it.
        for (const GameObjectEntry& o : objects) apply_instant_kill(nav, memory, o.address);
        // An address missing from the list may no longer be the player, so it is dropped before
        // anything reads or writes through it. The player update work sets it again.
        if (nav.player_actor != 0) {
            if (listed(objects, nav.player_actor))
                apply_infinite_health(nav, memory, nav.player_actor);
            else
                nav.player_actor = 0;
        }
        // Everything below sees the new number, which puts the route command and publishing in the
        // same tick.
        ++nav.tick;
        const std::int64_t now = now_of(s);
        const std::uint32_t level = memory.read_resident_u32("globals.currentLevel", 0);
        const std::string* command = values != nullptr ? read_text(values, live_command::ai_command) : nullptr;
        nav.controller.command_looked = nav.tick % live_period == 0;
        if (nav.navigation_enabled && nav.controller.command_looked && command != nullptr) {
            std::istringstream text(*command);
            read_ai_command(nav.controller, text, level, nav.generation, now);
        }
        // Without a tracked player the controller is stopped with a label giving the reason,
        // rather than left with its last input.
        if (nav.navigation_enabled) {
            if (nav.player_actor != 0)
                drive_player(s, memory, level, now);
            else
                stop_navigation(nav.controller, navigation_label::player_unavailable);
        }
        if (nav.tick % live_period != 0 || s.live == nullptr) return;
        publish_live_state(s, memory, objects, level, now);
    } catch (const std::runtime_error&) {
        // The rest of the tick is abandoned. An error before the counter advanced leaves its
        // number unchanged, so the next tick repeats the same phase.
        ++nav.invalid_reads;
    } catch (const std::out_of_range&) {
        ++nav.invalid_reads;  // a choice table the catalogue lacks
    }
}

void apply_live_mod_requests(NavigationTickSession& s, bool refresh) {
    NavigationState& nav = *s.navigation;
    if (!navigation_active(nav) || s.mod_texts == nullptr) return;
    const ConfigValues values = command_values(s);
    if (values == nullptr) return;
    std::array<std::string, 2>& last = *s.mod_texts;
    const bool weapons = config_value_changed(*values, live_command::give_weapons, last[0]);
    const bool tavro = config_value_changed(*values, live_command::give_tavro, last[1]);
    // Leaves before the objects are listed, because unchanged files are the usual case.
    if (!weapons && !tavro) return;
    try {
        const GameMemoryContext memory(s.ram, s.word_order, s.check != nullptr ? *s.check : linked_game_data_check());
        const GameObjectList objects = list_game_objects(memory);
        const std::int64_t now = now_of(s);
        // Kept so that the refresh test below can tell an applied gift, which moves its nonce,
        // from a request that changed nothing.
        const std::uint64_t weapons_nonce = nav.weapons_nonce;
        const std::uint64_t tavro_nonce = nav.tavro_nonce;
        if (weapons) {
            // The text is stored before it is handled, so a refused request is not repeated until
            // the file changes. An error while listing the objects comes earlier and leaves the
            // text pending.
            last[0] = (*values)[live_command::give_weapons].content;
            std::istringstream text(last[0]);
            if (apply_weapons_request(nav, text, memory, objects, now))
                record(s, "mod-give-weapons",
                       {retraces_of(s), nav.generation, nav.weapons_nonce, nav.player_actor, nav.weapons_gifts});
        }
        if (tavro) {
            last[1] = (*values)[live_command::give_tavro].content;
            std::istringstream text(last[1]);
            if (apply_tavro_request(nav, text, memory, objects, now))
                record(s, "mod-give-tavro",
                       {retraces_of(s), nav.generation, nav.tavro_nonce, nav.player_actor, nav.tavro_gifts});
        }
        if (!refresh || (weapons_nonce == nav.weapons_nonce && tavro_nonce == nav.tavro_nonce)) return;
        const std::uint32_t level = memory.read_resident_u32("globals.currentLevel", 0);
        // No mesh is exported on this path; the flag only says whether the last published one
        // still matches the track and level.
        const bool mesh_ready = s.live != nullptr && s.live->mesh_cache != nullptr && nav.player_actor != 0 &&
                                memory.read_resident_u32("globals.currentTrack", 0) == nav.mesh_track &&
                                level == nav.mesh_level;
        publish_now(s, memory, objects, level, mesh_ready, now);
    } catch (const std::runtime_error&) {
        ++nav.invalid_reads;
    }
}

bool NavigationHooks::active() const { return navigation_active(*m_session.navigation); }

void NavigationHooks::run(guest_os::DispatchCall& call) {
    NavigationTickSession& s = m_session;
    NavigationState& nav = *s.navigation;
    // Reads the memory handed over with the dispatched call, in word order, rather than the
    // session's view.
    const GameMemoryContext memory({call.rdram, execution::rdram_size}, true,
                                   s.check != nullptr ? *s.check : linked_game_data_check());
    switch (call.guest_address) {
    case guest_os::game_routine::main_change_level:
        // The state is updated first so that the document written next already describes the room
        // change. That document carries no objects, and 0xFFFFFFFF stands in the place of a level.
        on_room_changed(nav);
        try {
            publish_now(s, memory, {}, 0xFFFF'FFFFu, false, now_of(s));
        } catch (const std::exception&) {
            ++nav.invalid_reads;  // the game goes on either way
        }
        break;
    case guest_os::game_routine::control_player: {
        // Tested before the listing, so ordinary player control calls do not pay for an object
        // scan.
        if (!nav.pending_exit_warp_present) break;
        const GameObjectList objects = list_game_objects(memory);
        std::uint32_t previous = 0;
        if (consume_exit_warp(nav, memory, objects, call.a(0), now_of(s), previous))
            record(s, "exit-warp-consume", {retraces_of(s), nav.generation, nav.warp_nonce, previous,
                                            exit_contact_of(memory, nav.player_actor)});
        break;
    }
    // Handles the one actor passed to the routine, in addition to the tick's pass over the list.
    case guest_os::game_routine::squaddie_control:
        apply_instant_kill(nav, memory, call.a(0));
        break;
    default:
        break;
    }
}

void attach_navigation_tick(guest_os::GameCallPath& path, NavigationTickSession& session, std::uint32_t main_update) {
    // A zero address attaches neither step, so the player update work is left out as well.
    if (main_update == 0) return;
    // Both steps keep the session's address, so the session must outlive the path.
    path.after(guest_os::AfterCall::navigation_tick).add({&navigation_tick_work, &session, main_update});
    path.after(guest_os::AfterCall::player_update_mods)
        .add({&player_update_mods_work, &session, guest_os::game_routine::control_player});
}

}  // namespace zvk::game
