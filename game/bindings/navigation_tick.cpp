#include "game/bindings/navigation_tick.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace zvk::game {
namespace {

constexpr std::uint64_t live_period = 6;
constexpr float yaw_radians = 9.58738e-5f;  // 2 pi / 65,536

/// A host profiling span of the tick, armed only when the session has a gameplay trace.
class Stage {
public:
    Stage(const NavigationTickSession& s, const char* name) {
        if (s.trace != nullptr && s.vi_retraces != nullptr && s.controller_polls != nullptr)
            m_scope.emplace(*s.trace, name, s.stage_profiling, *s.vi_retraces, *s.controller_polls);
    }

private:
    std::optional<diagnostics::HostStageScope> m_scope;
};

bool listed(const GameObjectList& objects, std::uint32_t address) {
    for (const GameObjectEntry& o : objects)
        if (o.address == address) return true;
    return false;
}

bool is_jump_label(const char* label) { return std::string_view(label).starts_with("jump_"); }

void append_float(std::string& row, float v) {
    char text[32];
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
    if (c.jump_active && !camera.known) {
        c.jump_active = 0;
        c.jump_stick = {};
        c.jump_buttons = 0;
        c.jump_label = navigation_label::jump_camera_unavailable;
    }
    if (!camera.known && nav.camera_was_known && c.route_active)
        stop_navigation(c, navigation_label::camera_unavailable);
    nav.camera_was_known = camera.known;
    c.camera_available = camera.known;
    if (camera.known) {
        c.right_axis = {-std::cos(c.camera_yaw), 0.0f, -std::sin(c.camera_yaw)};
        c.forward_axis = {-std::sin(c.camera_yaw), 0.0f, std::cos(c.camera_yaw)};
        c.calibrated = 1;
    }
    const bool controllable = memory.is_player_controllable(player);
    const std::int32_t airborne_before = c.airborne_ticks;
    run_route_controller(c, {p[0], p[1], p[2]}, controllable, level, nav.generation, now);
    if (c.jump_id != nav.jump_attempts_id) {
        nav.jump_attempts_id = c.jump_id;
        nav.jump_attempts = 0;
    }
    if (airborne_before == 0 && c.airborne_ticks == 1) ++nav.jump_attempts;

    const MotionState motion = read_ledge_hang_state(memory, player);
    const bool running = c.route_active || c.jump_active;
    if (motion.known && (motion.movement == 6 || motion.movement == 12) && running && is_jump_label(c.label))
        stop_navigation(c, navigation_label::jump_unexpected_grab_state);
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
    if (is_jump_label(c.label) && (c.route_active || c.jump_active) && s.jump_samples != nullptr) {
        const NavigationStick stick = c.jump_command ? c.jump_stick : c.stick;
        std::string row = head;
        append_integer(row, stick.x);
        append_integer(row, stick.y);
        append_integer(row, c.jump_command ? c.jump_buttons : c.buttons);
        row += ',';
        row += c.label;
        append_integer(row, camera.yaw);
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
            if (publish_live_file(*s.live, s.live->folder / "mesh.json", std::move(text).str())) {
                nav.mesh_track = track;
                nav.mesh_level = level;
                mesh_ready = true;
            }
        } catch (const std::runtime_error&) {
            ++nav.invalid_reads;  // only the mesh is skipped
        }
    }
    const Stage state(s, "host-profile-navigation-state");
    std::ostringstream document;
    write_live_state_json(nav, document, memory, objects, level, mesh_ready, now);
    if (!publish_live_file(*s.live, s.live->folder / "live.json", std::move(document).str())) ++nav.invalid_reads;
}

void navigation_tick_work(void* data, guest_os::TranslatedCall&) {
    run_navigation_tick(*static_cast<NavigationTickSession*>(data));
}

}  // namespace

void submit_sample_row(diagnostics::AsyncBoundedTrace& sink, std::string row) { sink.enqueue(std::move(row), true); }

void run_navigation_tick(NavigationTickSession& s) {
    NavigationState& nav = *s.navigation;
    if (!nav.navigation_enabled && !nav.live_output_enabled) return;
    const Stage whole(s, "host-profile-navigation");
    const GameMemoryContext memory(s.ram, s.word_order, s.check != nullptr ? *s.check : linked_game_data_check());
    try {
        nav.dialogue_snapshot = read_dialogue_snapshot(memory, s.overlays);
        const GameObjectList objects = list_game_objects(memory);
        const std::optional<std::string> command = s.ai_command ? s.ai_command() : std::nullopt;
        // The mods and warp files, and the mods' object pass, are the mod requests' part; a player
        // actor that left the list is forgotten here all the same.
        if (nav.player_actor != 0 && !listed(objects, nav.player_actor)) nav.player_actor = 0;
        ++nav.tick;
        const std::int64_t now = s.now_ms ? s.now_ms() : 0;
        const std::uint32_t level = memory.read_resident_u32("globals.currentLevel", 0);
        if (nav.navigation_enabled && nav.tick % live_period == 0 && command.has_value()) {
            std::istringstream text(*command);
            read_ai_command(nav.controller, text, level, nav.generation, now);
        }
        if (nav.navigation_enabled) {
            if (nav.player_actor != 0)
                drive_player(s, memory, level, now);
            else
                stop_navigation(nav.controller, navigation_label::player_unavailable);
        }
        if (nav.tick % live_period != 0 || s.live == nullptr) return;
        publish_live_state(s, memory, objects, level, now);
    } catch (const std::runtime_error&) {
        ++nav.invalid_reads;
    } catch (const std::out_of_range&) {
        ++nav.invalid_reads;  // a choice table the catalogue lacks
    }
}

void attach_navigation_tick(guest_os::GameCallPath& path, NavigationTickSession& session, std::uint32_t main_update) {
    if (main_update == 0) return;
    path.after(guest_os::AfterCall::navigation_tick).add({&navigation_tick_work, &session, main_update});
}

}  // namespace zvk::game
