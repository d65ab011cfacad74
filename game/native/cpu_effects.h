#pragma once
// The observers of the game's CPU-drawn effects on the translated-call path: the reticle capture
// (slot 9), which records the line queue of the target draws with each line's pixels and its
// successor in the next frame and publishes one reticle frame per output; the rain capture (slot
// 10), which publishes each rain draw with its strokes and changed pixels; the display-list call
// observer (slot 11), which proves the shape of the frame's CPU-effects list, publishes its fade
// at submission and, while rendering enhancements are on, draws rain under that fade as the fade
// shows it; and the three diagnostic traces of the line output (slot 7), the target draw (slot 6)
// and the weather routines (slot 8). Apart from the one draw byte the target-draw trace forces for
// its call and the display-list observer's two edits, they change nothing in guest memory; the
// guest routine always runs.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/presentation_capture/presentation_capture.h"

namespace zvk::guest_os {
class GameCallPath;
struct DispatchCall;
struct TranslatedCall;
}  // namespace zvk::guest_os

namespace zvk::game {

namespace detail {
struct DisplayListCaptureState;
}

/// The game's routines and words the observers watch (revision zvk-us-r0).
namespace cpu_effects {
inline constexpr std::uint32_t target_draw = 0x00D0'04A8;       // overlay.target.draw
inline constexpr std::uint32_t push_model_matrix = 0x8004'1CA0; // game.camPushModelMtx
inline constexpr std::uint32_t draw_line = 0x8006'D390;         // game.fxDrawLine
inline constexpr std::uint32_t plot_three = 0x8006'DA1C;        // pixel routine, three colour bytes
inline constexpr std::uint32_t plot_two = 0x8006'DAE8;          // pixel routine, two colour bytes
inline constexpr std::uint32_t output_lines = 0x8006'E188;      // game.fxOutputLines
inline constexpr std::uint32_t output_lines_end = 0x8006'EB37;
inline constexpr std::uint32_t line_selector = 0x8010'3B90;
inline constexpr std::uint32_t line_counts = 0x8010'3B80;       // + 4 x buffer
inline constexpr std::uint32_t plot_two_call = 0x8006'E530;
inline constexpr std::uint32_t plot_three_call = 0x8006'E620;
inline constexpr std::uint32_t plot_two_call_word = 0x0C01'B6BA;   // jal plot_two
inline constexpr std::uint32_t plot_three_call_word = 0x0C01'B687; // jal plot_three
inline constexpr std::uint32_t line_capacity = 148;
inline constexpr std::uint64_t successor_reach = 6;

inline constexpr std::uint32_t cpu_line = 0x8002'3600;            // game.cpuLine
inline constexpr std::uint32_t rain_line_return = 0x8002'3974;    // its call in game.rainFastDraw
inline constexpr std::uint32_t rain_fast_draw = 0x8002'37D8;
inline constexpr std::uint32_t setup_weather = 0x8005'AD90;
inline constexpr std::uint32_t do_weather = 0x8005'B3CC;
inline constexpr std::uint32_t weather_draw_primary = 0x8005'BC44;
inline constexpr std::uint32_t weather_draw_secondary = 0x8005'C040;
inline constexpr std::uint32_t main_cpu_effects = 0x8004'5A44;
inline constexpr std::uint32_t fade_on = 0x8006'B978;
inline constexpr std::uint32_t module_loaded = 0x8005'3370;
inline constexpr std::uint32_t weather_overlay = 0x0050'0000;
inline constexpr std::uint32_t weather_overlay_end = 0x0050'0D0F;
inline constexpr std::uint32_t weather_image_limit = 524'288;
}  // namespace cpu_effects

/// One line queued by game.fxDrawLine inside a target draw.
struct QueuedReticleLine {
    std::uint32_t entry = 0;  // the game's 8-byte line entry
    std::uint64_t frame = 0;  // VI retrace count when queued
    std::uint32_t target = 0, draw_byte = 0, caller_s2 = 0, sequence = 0, colour = 0;
    std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::vector<reticle::ReticleLinePixel> pixels;
    std::int32_t successor_x = 0, successor_y = 0;
    std::uint8_t has_successor = 0;
};

/// Hands a target's matrix and its one vertex and triangle command pair to the scene capture:
/// (data, guest RAM at 0x80000000, matrix, vertex address, triangle word, target record, draw byte,
/// VI retrace count).
using DisplayMatrixSink = void (*)(void* data, const std::uint8_t* rdram, std::uint32_t matrix, std::uint32_t vertex,
                                   std::uint32_t triangle, std::uint32_t target, std::uint32_t draw_byte,
                                   std::uint64_t vi_retrace);

/// What the observers read of the session; the switches belong to their owners and are copied in
/// at set-up.
struct CpuEffectLinks {
    /// Rendering enhancements: the applied frame-rate mode is "custom" or "unlimited".
    const bool* enhancements = nullptr;
    DisplayMatrixSink display_matrix = nullptr;
    void* display_matrix_data = nullptr;
    bool reticle_lines_trace = false;  // ZVK_DIAGNOSTIC_RETICLE_LINES
    bool weather_trace = false;        // ZVK_DIAGNOSTIC_WEATHER
    bool rain_capture = true;          // ZVK_DIAGNOSTIC_RAIN_INTERPOLATION
    /// ZVK_DIAGNOSTIC_SHURIKEN_DRAW in a run that replays recorded input outside play with a
    /// capture phase set.
    bool shuriken_draw_trace = false;
};

/// The session's reticle line lists and the observers' set-up.
class CpuEffects {
public:
    explicit CpuEffects(const CpuEffectLinks& links);
    ~CpuEffects();
    CpuEffects(const CpuEffects&) = delete;
    CpuEffects& operator=(const CpuEffects&) = delete;

    /// Installs scope slots 6 to 11 and the display-list observer's completion step; a slot whose
    /// switch is off stays empty.
    void attach(guest_os::GameCallPath& path);

    const CpuEffectLinks& links() const noexcept { return m_links; }
    bool enhancements() const noexcept { return m_links.enhancements != nullptr && *m_links.enhancements; }

    /// The queued lines of each line buffer; touched only inside `dispatch`.
    std::array<std::vector<QueuedReticleLine>, 2> lines;

    /// The session's record of the CPU-effects display lists; touched only inside `dispatch`.
    detail::DisplayListCaptureState& display_list() noexcept { return *m_display_list; }
    const detail::DisplayListCaptureState& display_list() const noexcept { return *m_display_list; }
    /// The rain pixels recoloured under a wipe so far.
    std::uint64_t recoloured_pixels() const noexcept;

private:
    CpuEffectLinks m_links;
    std::unique_ptr<detail::DisplayListCaptureState> m_display_list;
};

/// The per-thread depth of traced game.mainCPUeffects calls.
int& main_cpu_effects_depth() noexcept;

}  // namespace zvk::game
