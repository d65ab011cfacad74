#pragma once
// The flight sections' time step and the timing captures of the flight and ground test scenes.
// `FlyingMotionScope` (scope slot 12) scales the per-call amounts of the flight overlay's motion
// routines by frame step / nominal step while the instruction budget lets the frame step vary, so
// that each flight step moves the ship by the time that really passed; the guest routines always
// run. The traces write one record of 64-bit values per interesting game event into the session
// timing trace, so that two runs can be compared event by event.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>

#include "game/bindings/bindings.h"
#include "runtime/execution/execution.h"

namespace zvk::diagnostics {
class GameplayTrace;
}
namespace zvk::guest_os {
class GameCallPath;
struct DispatchSession;
struct TranslatedCall;
}  // namespace zvk::guest_os

namespace zvk::game {

/// The flight overlay's routines and words (revision zvk-us-r0; segment 3 at (3 << 20) + offset).
namespace flight {
inline constexpr std::uint32_t section = 3;
inline constexpr std::uint32_t overlay_vram = 0x0030'0000;
inline constexpr std::uint32_t squaddie_control = 0x0031'0600;
inline constexpr std::uint32_t prepare_squaddie = 0x0030'5450;
inline constexpr std::uint32_t update_animation = 0x0030'4F88;
inline constexpr std::uint32_t turn = 0x0030'A564;
inline constexpr std::uint32_t accelerate = 0x0030'A948;
inline constexpr std::uint32_t drag = 0x0030'A9E8;
inline constexpr std::uint32_t smooth_acceleration = 0x0030'79D8;
inline constexpr std::uint32_t move = 0x0030'AD38;
inline constexpr std::uint32_t death_move = 0x0030'E3CC;
inline constexpr std::uint32_t collision_move = 0x0030'E9F0;
inline constexpr std::uint32_t obj_move_xyz = 0x8000'9A04;   // game.objMoveXYZ
// The overlay's constants and globals, as offsets from its load address.
inline constexpr std::uint32_t speed_decay_base = 0x19D50;
inline constexpr std::uint32_t death_fall_decay_base = 0x19D80;
inline constexpr std::uint32_t velocity_decay_base = 0x19DAC;
inline constexpr std::uint32_t actor = 0x1A1CC;
inline constexpr std::uint32_t control = 0x1A1D0;
inline constexpr std::uint32_t descriptor = 0x1A1D8;
inline constexpr std::uint32_t record = 0x1A1E0;
inline constexpr std::uint32_t speed = 0x1A1EC;
inline constexpr std::uint32_t turn_target = 0x1A1F6;
inline constexpr std::uint32_t nominal_step = 3;
inline constexpr std::uint16_t ship_kind = 24;
}  // namespace flight

/// The session's switches and counters of the flight step and the timing captures.
struct FlightTimingSession {
    const execution::CpuTimingState* timing = nullptr;     // budget mode and the guest clock
    const execution::GuestProgress* progress = nullptr;    // retraces and game frames
    const std::set<std::uint32_t>* published = nullptr;    // the published overlay sections
    diagnostics::GameplayTrace* gameplay_trace = nullptr;  // "flight-time-step"
    diagnostics::GameplayTrace* timing_trace = nullptr;    // the flight and ground records
    bool time_step = true;             // off only for ZVK_DIAGNOSTIC_FLIGHT_ADAPTER=0
    std::uint32_t nominal_step = flight::nominal_step;
    bool capture_on = false;           // a flight or ground timing trace is open
    bool ground_mode = false;          // the capture is a ground capture
    bool vi_image_trace = false;       // ZVK_DIAGNOSTIC_VI_IMAGE_TRACE, with ground mode
    bool scene_trace = false;          // the timing trace is the scene trace and is open
    std::uint32_t main_updates = 0;    // game.mainUpdate calls the observer saw
    std::uint32_t sequence = 0;        // the last "flight-v1" or "ground-v1" record's number
};

/// One squaddie control call's flight step; it lives inside that call's outermost scope.
struct FlightStep {
    const FlightTimingSession* session = nullptr;
    std::uint32_t actor = 0;
    std::uint32_t control = 0;
    std::uint32_t descriptor = 0;
    std::uint32_t record = 0;
    std::uint32_t overlay_base = 0;
    float factor = 0;
    std::uint8_t active = 0;
    std::uint8_t collision_sampled = 0;
    std::uint8_t animation_sampled = 0;
    std::array<float, 3> velocity_before_move{};
    std::array<std::uint32_t, 3> saved_velocity{};
    std::array<float, 3> displacement{};
    std::array<std::int16_t, 3> saved_rotation{};
    std::int32_t accelerate_depth = 0;
    std::int32_t death_depth = 0;
    /// Host bytes of the overlay's copy (word order), for its constants and globals.
    const std::uint8_t* overlay_bytes = nullptr;
    std::uint64_t overlay_size = 0;
};

namespace flying_motion_detail {
/// The step of the squaddie control call now running on this line of execution, or null.
struct Execution {
    FlightStep* current = nullptr;
};
}  // namespace flying_motion_detail

/// This line of execution's current-step pointer; the lookup is cached until the execution
/// context switches.
FlightStep** current_flying_motion_slot() noexcept;

/// base^factor x value; base x value when factor is exactly 1.
float scale_by_rate(float value, float base, float factor) noexcept;

/// Where the session's overlays stand, as the flight step reads the flight overlay's copy.
struct FlightOverlay {
    const std::set<std::uint32_t>* published = nullptr;
    std::span<const std::uint32_t> live;                   // the live section address table
    std::span<const execution::SectionRecord> sections;    // the translated image's records
    const std::uint8_t* address_space = nullptr;           // host location of guest 0x80000000
    std::uint32_t section = flight::section;               // the flight overlay's row
};
/// The row of the flight overlay (VRAM 0x00300000) among the image's sections: 3 in the game's
/// own image, where rows are segments; the first such row in an image that leaves segments out.
std::uint32_t flight_section_index(std::span<const execution::SectionRecord> sections) noexcept;
FlightOverlay linked_flight_overlay(const std::set<std::uint32_t>* published, const std::uint8_t* address_space);

/// The flight overlay's current copy: published, relocatable, at its own VRAM, 0x1AF20 to
/// 0x40000 bytes and inside the guest address space; in RAM (`bytes` null) or mapped.
struct FlightOverlayCopy {
    std::uint32_t base = 0;
    const std::uint8_t* bytes = nullptr;
    std::uint64_t size = 0;
    OverlayMemoryView view(const GameMemoryContext& memory) const noexcept { return {memory, base, bytes, size}; }
};
std::optional<FlightOverlayCopy> locate_flight_overlay(const GameMemoryContext& memory, const FlightOverlay& overlay);

/// After prepare squaddie: the step becomes active when the overlay and the ship's records hold
/// (see the checks in the definition); any failed check leaves it inactive without error.
bool prepare_flight_step(FlightStep& step, const GameMemoryContext& memory, const FlightOverlay& overlay);

/// The scope of one dispatched call. `begin` answers whether the call is one it watches and the
/// edit applies; `end` finishes the edit and never throws.
class FlyingMotionScope {
public:
    FlyingMotionScope() = default;
    FlyingMotionScope(FlightTimingSession& session, zadezo_context& ctx, std::uint32_t guest_address) noexcept
        : m_session(&session), m_ctx(&ctx), m_address(guest_address) {}

    /// Before the routine; throws "invalid mod memory range" or "nonfinite mod coordinate".
    bool begin(const GameMemoryContext& memory);
    /// `overlay` is read only after prepare squaddie.
    void end(const GameMemoryContext& memory, const FlightOverlay& overlay) noexcept;

    bool attached() const noexcept { return m_attached; }
    const FlightStep& step() const noexcept { return m_step; }

private:
    bool usable(const GameMemoryContext& memory) const;
    void end_edit(const GameMemoryContext& memory, const FlightOverlay& overlay);

    FlightTimingSession* m_session = nullptr;
    zadezo_context* m_ctx = nullptr;
    std::uint32_t m_address = 0;
    FlightStep m_step;
    FlightStep* m_current = nullptr;
    FlightStep* m_previous = nullptr;
    FlightStep** m_slot = nullptr;
    float m_saved_speed = 0;
    std::uint16_t m_saved_heading = 0;
    bool m_attached = false;
    bool m_owner = false;
    bool m_counted_accelerate = false;
    bool m_heading_saved = false;
    bool m_speed_saved = false;
    bool m_collision_move = false;
    bool m_death_move = false;
};

/// True for the ten flight routines and game.objMoveXYZ.
bool is_flying_motion_routine(std::uint32_t guest_address) noexcept;

// ---- Timing traces ------------------------------------------------------------------------------

inline constexpr std::uint32_t no_argument = 0x8000'0000;

namespace timing_routine {
inline constexpr std::uint32_t main_update = 0x8004'4FAC;
inline constexpr std::uint32_t control_player = 0x8003'2A48;
inline constexpr std::uint32_t flight_kind_2 = 0x0031'0548;
inline constexpr std::uint32_t flight_kind_3 = 0x0030'C038;
inline constexpr std::uint32_t kind_4_site = 0x11DE4;    // update animation's call, from the overlay
inline constexpr std::uint32_t flight_kind_5 = 0x8001'6208;
inline constexpr std::uint32_t kind_5_site = 0x11F70;
inline constexpr std::uint32_t flight_kind_6 = 0x0030'9A14;
inline constexpr std::uint32_t obj_free_object = 0x8000'79B8;   // game.objFreeObject
inline constexpr std::uint32_t vi_frame_sync = 0x8005'4FBC;     // game.viFrameSync
inline constexpr std::uint32_t dp_handler = 0x8005'0924;        // the scheduler's DP completion handler
}  // namespace timing_routine

/// What the observers read of the call.
struct TimingCall {
    std::uint32_t guest_address = 0;
    const zadezo_context* ctx = nullptr;
};

/// Before each dispatched call while a capture is on: the flight record of the call (ground mode:
/// the ground observer's). Answers the ship actor of a kind-5 call, for its record after the
/// routine, else 0.
std::uint32_t observe_flight_call(FlightTimingSession& session, const GameMemoryContext& memory,
                                  const FlightOverlay& overlay, const TimingCall& call);
void observe_ground_call(FlightTimingSession& session, const GameMemoryContext& memory, const TimingCall& call);
/// "flight-v1" for the ship actor; nothing for another actor or a freed ship.
void trace_flight_v1(FlightTimingSession& session, const GameMemoryContext& memory, std::uint32_t kind,
                     std::uint32_t actor, std::uint32_t argument);
/// After the kind-5 routine returned `v0` for the ship `observe_flight_call` answered: its record
/// when v0 is not 0.
void trace_flight_return(FlightTimingSession& session, const GameMemoryContext& memory, std::uint32_t ship,
                         std::uint32_t v0);
/// "ground-player-return" after game.controlPlayer returned for the level-118 player.
void trace_ground_player_return(FlightTimingSession& session, const GameMemoryContext& memory, std::uint32_t actor);

/// The FNV-1a 64 hash of the 44 x 72 sample grid of a 320 x 240 16-bit image, coverage bits left out.
std::uint64_t hash_vi_image(const GameMemoryContext& memory, std::uint32_t image_start);
/// "ground-vi-image" for the image the advanced VI model copy shows, when the level is 118 and
/// the image is 320 pixels of 16 bits.
void trace_ground_vi_image(FlightTimingSession& session, const GameMemoryContext& memory,
                           const execution::ViImageState& vi);

/// The scene trace's records, while the game is in play (front-end mode 16): "scene-dp" at the
/// scheduler's DP completion handler (retraces, level, steady-clock nanoseconds, guest clock) and
/// "scene-frame" after each frame sync (retraces, guest clock, level, the followed actor (the
/// first player; 0 for none), its halfword at +74 and position words at +12, +16 and +20 (0 for
/// none), the held buttons and the word at 0x8010598C). A binding that does not resolve throws
/// the reference error.
void trace_scene_dp(FlightTimingSession& session, const GameMemoryContext& memory);
void trace_scene_frame(FlightTimingSession& session, const GameMemoryContext& memory);

/// The scope and the observers on the session's translated-call path.
class FlightTiming {
public:
    explicit FlightTiming(const FlightTimingSession& session) noexcept : m_session(session) {}
    FlightTiming(const FlightTiming&) = delete;
    FlightTiming& operator=(const FlightTiming&) = delete;

    /// Slot 12 always; the capture observers while a capture is on.
    void attach(guest_os::GameCallPath& path);
    /// The scene records while the scene trace is on; before any other observer of the frame sync's
    /// return joins the path, as the scene record leads that return's records.
    void attach_scene_traces(guest_os::GameCallPath& path);
    /// After the slow path counted a retrace: the VI image record in ground mode.
    void vi_retrace(const std::uint8_t* rdram, const execution::ViImageState& vi);

    FlightTimingSession& session() noexcept { return m_session; }
    const std::set<std::uint32_t>* published() const noexcept { return m_session.published; }

private:
    FlightTimingSession m_session;
};

}  // namespace zvk::game
