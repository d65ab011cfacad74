#pragma once
// The game's small guest-memory edits and extra guest calls around a translated call: the
// aim-camera call record, the video delta floor, the extra light selection, the sound end event,
// the light colour keys and the run-speed mod, registered into the call path's stages at set-up. The edits that need
// the menu input or the video settings belong to code this build lacks; their places are named
// in the path's lists.

#include <atomic>
#include <cstdint>
#include <vector>

#include "game/bindings/modern_control.h"
#include "game/bindings/navigation_state.h"
#include "runtime/execution/execution.h"
#include "runtime/guest_os/guest_os.h"

namespace zvk::game {

using guest_os::DispatchSession;
using guest_os::GameCallPath;
using guest_os::TranslatedCall;

inline constexpr std::uint32_t game_light_set_object_light = 0x8002'2520;
inline constexpr std::uint32_t game_light_select_nearby = 0x8002'1B8C;
inline constexpr std::uint32_t audio_sound_next_event = 0x8008'B55C;
inline constexpr std::uint32_t extra_light_section_index = 22;
inline constexpr std::uint32_t overlay_sarn_movement_handler = 0x0100'2708;
/// The support log's tag at the session's first doubled run speed.
inline constexpr std::string_view sarn_run_speed_applied = "mod=sarn-run-speed-2x-applied";
inline constexpr std::uint32_t game_light_prepare = 0x8002'21F0;

class GameMemoryContext;

/// A light's 8-byte colour key block (light + 32) as a value whose bytes, most significant first,
/// are base, delta, base + delta, shift and the four bytes of delta << shift from the least
/// significant: stored least significant byte first it is the game's layout.
std::uint64_t pack_light_key(std::uint8_t base, std::int32_t delta, std::uint8_t shift) noexcept;

/// What the colour key adjustment did to one light.
struct LightKeyEdit {
    std::uint32_t light = 0;
    std::uint64_t original = 0;   // the 8 bytes as `pack_light_key` orders them
    std::uint8_t applied = 0;
};

/// Before game.lightPrepare with enhanced shadows: a key block holding the game's value scaled
/// for one of the light's keys gets its unscaled value for the call. Not applied when a check
/// fails or no key matches; a write outside RAM raises "invalid mod memory range".
LightKeyEdit adjust_light_colour_keys(const GameMemoryContext& memory, std::uint32_t light, std::uint32_t header);
/// Writes an applied edit's 8 original bytes back while the light still lies in RAM.
void restore_light_colour_keys(const GameMemoryContext& memory, const LightKeyEdit& edit);

/// The counter byte with the floor applied: 30 when enabled, the delta time is 3 and the
/// counter is below 30; else the counter unchanged.
std::uint8_t floor_video_delta_counter(bool enabled, std::uint8_t delta_time, std::uint8_t counter) noexcept;

/// After `audio.sound_next_event` found no event: writes the pending end event of the sound
/// state's callback channel and sets v0 to its count. False, with nothing changed, unless every
/// guarded read holds. `a0` and `a1` are the call's entry values.
bool complete_sound_end_event(const guest_os::GuestMemoryView& view, zadezo_context& ctx, std::uint32_t a0,
                              std::uint32_t a1) noexcept;

class DispatchEdits {
public:
    explicit DispatchEdits(DispatchSession& session) noexcept : m_session(session) {}

    void attach(GameCallPath& path);

    /// Before the call.
    void save_aim_camera_record(TranslatedCall& call);
    void before_call(TranslatedCall& call);
    void restore_aim_camera_record(const TranslatedCall& call) noexcept;
    void select_extra_light(const TranslatedCall& call);
    void finish_sound_event(TranslatedCall& call);
    /// At Sarn's movement handler: the run-speed mod's speed into a2.
    void double_run_speed(TranslatedCall& call);
    void restore_light_keys(TranslatedCall& call);

    /// Decides whether a camera-movement update (its a0, a1) arms the aim-camera call record.
    struct AimCameraGate {
        bool (*arms)(void* data, std::uint32_t a0, std::uint32_t a1) = nullptr;
        void* data = nullptr;
    };
    /// Keeps the aim-camera call record around each call of `routine` (the game's camera-movement
    /// update) and arms it there when `gate` says so; nothing for routine 0.
    void attach_aim_camera_record(GameCallPath& path, std::uint32_t routine, AimCameraGate gate);
    bool native_recovery = true;
    /// The navigation mod's state, read by the run-speed mod; null: no mod.
    NavigationState* navigation = nullptr;

    AimCameraCallRecord aim_camera_call;
    std::uint64_t sound_end_completions = 0;
    std::uint64_t extra_light_calls = 0;
    /// The launcher's enhanced shadow setting (1: on); null: off.
    const std::atomic<std::uint32_t>* enhanced_shadows = nullptr;
    std::uint64_t adjusted_lights = 0;

private:
    DispatchSession& m_session;
    AimCameraGate m_aim_gate;
    /// The applied edits of the light preparations under way, innermost last.
    std::vector<LightKeyEdit> m_light_edits;
};

}  // namespace zvk::game
