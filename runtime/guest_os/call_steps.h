#pragma once
// The per-call steps `dispatch` runs between the hook chain and the binding lookup: navigation-mod
// work, audio diagnostics, the travel fixture, the per-routine counters, then (after the
// bookkeeping) the call scopes, the native math leaves, the native ROM read and the native audio
// source. `add_call_steps` enters them into the session's step table in that order.

#include <cstdint>
#include <optional>
#include <string>

#include "runtime/guest_os/hook_chain.h"
#include "runtime/guest_os/internal/native_pi_dma.h"
#include "runtime/guest_os/native_source_cache.h"

namespace zvk::guest_os {

namespace game_routine {
inline constexpr std::uint32_t main_change_level = 0x8004'665C;
inline constexpr std::uint32_t main_restart_after_death = 0x8004'6378;
inline constexpr std::uint32_t control_player = 0x8003'2A48;
inline constexpr std::uint32_t squaddie_control = 0x0031'0600;
inline constexpr std::uint32_t sc_handle_retrace = 0x8005'0154;
inline constexpr std::uint32_t am_handle_frame_msg = 0x8000'1EF8;
inline constexpr std::uint32_t am_next_frame_count = 0x8000'1EE8;
inline constexpr std::uint32_t n_al_audio_frame = 0x8008'AD10;
inline constexpr std::uint32_t sc_schedule = 0x8005'0C90;
inline constexpr std::uint32_t arctanf = 0x8004'9C84;
inline constexpr std::uint32_t cosf = 0x8004'9C30;
inline constexpr std::uint32_t sinf = 0x8004'9C34;
inline constexpr std::uint32_t math_diff_angle = 0x8004'9D80;
inline constexpr std::uint32_t os_pi_start_dma = 0x8009'7080;
inline constexpr std::uint32_t mrhints_control = 0x0200'02E8;
}  // namespace game_routine

/// The per-routine counters, reported under these names by the probe result line.
struct RouteCounters {
    std::uint64_t player_control_calls = 0, weapon_update_calls = 0, weapon_fire_held_updates = 0,
                  weapon_fire_pressed_updates = 0, weapon_dummy_fire_calls = 0, weapon_fire_calls = 0,
                  weapon_shot_calls = 0, weapon_hit_calls = 0, enemy_kill_calls = 0, collision_calls = 0,
                  particle_update_calls = 0, cutscene_camera_calls = 0, level_change_calls = 0,
                  death_restart_calls = 0, player_hit_check_calls = 0, hints_control_calls = 0, hints_talk_calls = 0,
                  hinttext_start_calls = 0, hinttext_stop_calls = 0, hinttext_active_calls = 0,
                  hinttext_update_calls = 0, hinttext_advance_calls = 0, hinttext_accept_calls = 0;
};

/// What the host audio output reports; all zero while the session has none.
struct HostAudioTotals {
    std::uint64_t queued_bytes = 0;         // queued now
    std::uint64_t total_queued_bytes = 0;   // ever queued
    std::uint64_t consumed_bytes = 0;
    std::uint32_t rate = 0;
    bool playing = false;
};

/// The console model and host services the steps read through the session.
class CallStepPort {
public:
    virtual ~CallStepPort() = default;
    virtual bool monitor_present() = 0;
    /// An audio-interface register at the current guest clock; nullopt when not answered.
    virtual std::optional<std::uint32_t> ai_register(std::uint32_t offset) = 0;
    /// The guest-clock time at which the playing AI buffer ends, 0 when none.
    virtual std::uint64_t ai_buffer_end() = 0;
    virtual HostAudioTotals host_audio() = 0;
    /// The native ROM completion flag of the monitor.
    virtual bool native_rom_completion() = 0;
    /// None of the PI model's busy and pending flags is set.
    virtual bool pi_idle() = 0;
    /// A PI DMA the native ROM read performed, counted by the monitor.
    virtual void count_pi_dma() = 0;
    virtual void support_log(std::string_view tag) = 0;
};

enum class MathLeaf : std::uint8_t { arctan, sin, cos, diff_angle };

/// The work of subsystems this build lacks. Each absent one is null and does nothing: the
/// navigation mod, the renderer's call scopes, the native math leaves and host rumble.
class NavigationStep {
public:
    virtual ~NavigationStep() = default;
    virtual bool active() const = 0;
    /// The level-change, player-control and squaddie work over one memory context.
    virtual void run(DispatchCall& call) = 0;
};

class RendererCallScopes {
public:
    virtual ~RendererCallScopes() = default;
    /// The front-object draw scope and the camera trigonometry scope, opened for the rest of the call.
    virtual void open(DispatchCall& call) = 0;
    /// The camera trigonometry scope's step, at once (the sine and cosine leaves).
    virtual void camera_step_now(DispatchCall& call) = 0;
    virtual void close(DispatchCall& call) noexcept = 0;
};

class MathLeaves {
public:
    virtual ~MathLeaves() = default;
    /// True when the leaf performed the call.
    virtual bool run(MathLeaf leaf, DispatchCall& call) = 0;
};

class RumbleRequests {
public:
    virtual ~RumbleRequests() = default;
    virtual void request(DispatchCall& call) = 0;
};

/// The steps' switches, counters and services; the dispatch session holds one.
struct CallStepState {
    // Switches, fixed at set-up.
    bool native_math_leaves = false;
    bool native_rom_api = false;
    bool native_audio_source = false;
    bool native_audio_playback = false;
    bool timing_test_fixture = false;
    /// Any of the update window, the timing trace's points and the instruction-effect,
    /// device-event and ERET traces is on: the math leaves stay off.
    bool probe_traces_on = false;
    std::optional<std::string> fixture_destination;   // VORNE_FIXTURE_DESTINATION of 1 to 15 characters
    std::optional<std::string> fixture_group;         // VORNE_FIXTURE_GROUP likewise
    ImageView image;   // the session's game image

    // Services.
    CallStepPort* port = nullptr;
    NavigationStep* navigation = nullptr;
    RendererCallScopes* scopes = nullptr;
    MathLeaves* math = nullptr;
    RumbleRequests* rumble = nullptr;

    // Counters.
    RouteCounters routes;
    std::uint32_t player_actor = 0;
    std::uint32_t watched_address = 0;   // the last watched call and its a0
    std::uint32_t watched_a0 = 0;
    std::uint64_t rom_api_calls = 0;
    std::uint64_t rom_api_bytes = 0;
    std::uint64_t audio_source_calls = 0;
    std::uint64_t native_arctan_calls = 0;
    std::uint64_t native_sin_cos_calls = 0;
    std::uint64_t native_diff_angle_calls = 0;
};

/// Enters the steps into `steps`, in their order; the hooks read `state` through the session.
void add_call_steps(CallSteps& steps);

/// ZVK_DIAGNOSTIC_AUDIO_SCHEDULER is exactly "1": the audio scheduler's records are written.
bool audio_scheduler_diagnostic_enabled() noexcept;

/// The call scopes of one call: opened after the bookkeeping, ended when `dispatch` returns.
class CallScopeGuard {
public:
    explicit CallScopeGuard(DispatchCall& call);
    ~CallScopeGuard() {
        if (m_scopes != nullptr) m_scopes->close(m_call);
    }
    CallScopeGuard(const CallScopeGuard&) = delete;
    CallScopeGuard& operator=(const CallScopeGuard&) = delete;

private:
    DispatchCall& m_call;
    RendererCallScopes* m_scopes;   // null: none in this build
};

/// 340 ms of samples at `rate` for 8,000 to 96,000 Hz, else 0.
std::uint32_t audio_demand_threshold(std::uint32_t rate) noexcept;
/// The nudged countdown word when the game's audio manager lags the host output, else nullopt.
std::optional<std::uint32_t> audio_demand_countdown(std::uint32_t countdown, std::uint32_t frame_count,
                                                    std::uint32_t queue_mode, std::uint32_t frame_queue_word,
                                                    std::uint32_t ai_status, std::uint32_t rate,
                                                    std::uint32_t queued) noexcept;

/// Counts a call of the watched hints routine and keeps its address and a0.
void record_watched_call(CallStepState& state, std::uint32_t guest_address, const zadezo_context& ctx) noexcept;

}  // namespace zvk::guest_os
