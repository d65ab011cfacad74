#pragma once
// The game's small guest-memory edits and extra guest calls around a translated call: the
// aim-camera call record, the video delta floor, the extra light selection and the sound end
// event, registered into the call path's stages at set-up. The edits that need the modern
// controls, the mods, the menu input or the video settings belong to code this build lacks; their
// places are named in the path's lists.

#include <cstdint>

#include "runtime/execution/execution.h"
#include "runtime/guest_os/guest_os.h"

namespace zvk::game {

using guest_os::DispatchSession;
using guest_os::GameCallPath;
using guest_os::TranslatedCall;

inline constexpr std::uint32_t game_control_update_camera_movement = 0x8002'C118;
inline constexpr std::uint32_t game_light_set_object_light = 0x8002'2520;
inline constexpr std::uint32_t game_light_select_nearby = 0x8002'1B8C;
inline constexpr std::uint32_t audio_sound_next_event = 0x8008'B55C;
inline constexpr std::uint32_t extra_light_section_index = 22;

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
    void save_aim_camera_record(TranslatedCall& call) noexcept;
    void before_call(TranslatedCall& call);
    void restore_aim_camera_record(const TranslatedCall& call) noexcept;
    void select_extra_light(const TranslatedCall& call);
    void finish_sound_event(TranslatedCall& call);

    /// Off in this build: the modern controls are not part of it, so the aim-camera call record
    /// is kept and given back but never set.
    bool modern_controls_enabled = false;
    bool native_recovery = true;

    std::uint32_t aim_camera_call_actor = 0;
    std::uint32_t aim_camera_call_stack = 0;
    std::uint64_t sound_end_completions = 0;
    std::uint64_t extra_light_calls = 0;

private:
    DispatchSession& m_session;
};

}  // namespace zvk::game
