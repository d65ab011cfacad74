#pragma once
// Diagnostic observers of the game's draw, matrix and audio routines on the translated-call path:
// the door indicator's draw and packet traces, the fade the CPU effects are drawn under, the
// reticle's target draws and lines, the
// shot-matching matrices and the audio buffers the game hands the AI. They read guest memory only, never skip the routine, and record into the
// session's gameplay trace while it is open.

#include <cstdint>
#include <set>
#include <utility>

namespace zvk::guest_os {
class GameCallPath;
struct DispatchCall;
struct TranslatedCall;
}  // namespace zvk::guest_os

namespace zvk::game {

class GameMemoryContext;
class CpuEffects;

namespace scene_observer {
inline constexpr std::uint32_t print_model_object = 0x8000'CC64;   // game.objPrintModelObject
inline constexpr std::uint32_t push_muzzle_mtx = 0x8004'1A90;      // game.camPushMuzzleMtx
inline constexpr std::uint32_t scale_model_mtx = 0x8004'1BE0;      // game.camScaleModelMtx
inline constexpr std::uint32_t ai_submit = 0x8009'6DF0;            // audio.ai_submit
inline constexpr std::uint32_t target_player = 0x00D0'0008;        // overlay.target.player
inline constexpr std::uint32_t target_draw = 0x00D0'04A8;          // overlay.target.draw
inline constexpr std::uint32_t draw_line = 0x8006'D390;            // game.fxDrawLine
inline constexpr std::uint32_t main_cpu_effects = 0x8004'5A44;     // game.mainCPUeffects
inline constexpr std::uint32_t reticle_actor_bytes = 1'476;
inline constexpr std::uint32_t reticle_player_bytes = 1'336;
inline constexpr std::uint32_t door_render_mode = 0x800A'0A20;     // diagnostic.doorRenderMode
inline constexpr std::uint16_t door_indicator_kind = 0x43;
inline constexpr std::uint32_t model_object_bytes = 164;
inline constexpr std::uint32_t door_model_bytes = 65'536;
inline constexpr std::uint32_t door_draw_limit = 16'384;
inline constexpr std::size_t door_packet_keys = 8;
}  // namespace scene_observer

/// ZVK_DIAGNOSTIC_CAMERA_MOTION exactly "1"; read once.
bool camera_motion_diagnostic_enabled() noexcept;

/// Traces a guest record row by row: for each whole 32-byte row one `name` record of the retrace
/// count, the actor, the row address and its eight words. Nothing unless the record is 4-aligned,
/// KSEG0 or KSEG1, with `size` bytes in RAM. Answers the rows traced.
std::uint32_t trace_door_packet_block(const guest_os::DispatchCall& call, const GameMemoryContext& memory,
                                      const char* name, std::uint32_t actor, std::uint32_t record,
                                      std::uint32_t size);

struct SceneObserverLinks {
    bool blur_audit = false;       // ZVK_DIAGNOSTIC_BLUR_AUDIT
    bool shot_matching = false;    // ZVK_DIAGNOSTIC_SHOT_MATCHING
    bool audio_scheduler = false;  // ZVK_DIAGNOSTIC_AUDIO_SCHEDULER
    bool reticle_lines = false;    // ZVK_DIAGNOSTIC_RETICLE_LINES
    /// The display-list observer whose fade game.mainCPUeffects draws under; null: no fade records.
    const CpuEffects* cpu_effects = nullptr;
};

class SceneObservers {
public:
    explicit SceneObservers(SceneObserverLinks links) noexcept : m_links(links) {}

    /// Joins the path's scene-capture stages and the door packet traces, once.
    void attach(guest_os::GameCallPath& path);

    void before(guest_os::TranslatedCall& call);
    void after(guest_os::TranslatedCall& call);
    void end_door_packet(guest_os::TranslatedCall& call);

    /// The {model, opacity 0xFF} keys whose door packets were traced (at most 8 a process).
    const std::set<std::pair<std::uint32_t, bool>>& door_packet_keys() const noexcept { return m_door_keys; }

private:
    void observe_model_object(guest_os::TranslatedCall& call, const GameMemoryContext& memory);
    void observe_reticle(const guest_os::DispatchCall& call, const GameMemoryContext& memory);
    void observe_rain_fade(const guest_os::DispatchCall& call) const;

    SceneObserverLinks m_links;
    std::set<std::pair<std::uint32_t, bool>> m_door_keys;
    enum class Guards : std::uint8_t { unknown, hold, differ } m_guards = Guards::unknown;
};

}  // namespace zvk::game
