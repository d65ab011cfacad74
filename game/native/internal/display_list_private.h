#pragma once
// The CPU-effects display list as the game builds it once a frame inside game.mainCPUeffects: the
// guest accessors that never raise, the checks that prove the list has the game's exact shape,
// the wipe's geometry and alpha, the rasterisation and recolouring of rain strokes; the session's
// record of the pending and published lists; the observer of the fifteen routines that take part;
// and the rain capture that publishes each rain draw to the presentation store.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/execution/execution.h"
#include "runtime/presentation_capture/presentation_capture.h"

namespace zvk::guest_os {
struct DispatchCall;
struct TranslatedCall;
}  // namespace zvk::guest_os

namespace zvk::game {
class CpuEffects;
}

namespace zvk::game::detail {

/// The routines, words and call sites of revision zvk-us-r0 that the list checks read.
namespace display_list {
inline constexpr std::uint32_t resolution_index = 0x800F'ECA8;   // globals.sResolutionIndex (byte)
inline constexpr std::uint32_t resolution_modes = 0x800A'392C;   // 40-byte records: width, height
inline constexpr std::uint32_t resolution_mode_bytes = 40;
inline constexpr std::uint32_t cutscene_state = 0x8010'2D38;
inline constexpr std::uint32_t fade_mode = 0x800A'67A0;          // byte
inline constexpr std::uint32_t fade_enabled = 0x800A'6784;
inline constexpr std::array<std::uint32_t, 4> fade_bytes{0x8010'2D50, 0x8010'2D58, 0x8010'2D70, 0x8010'2D88};
inline constexpr std::uint32_t fade_vertex_banks = 0x800A'67A4;
inline constexpr std::uint32_t fade_triangle_banks = 0x800A'67AC;
inline constexpr std::uint32_t fade_bank_index = 0x800A'67B4;
inline constexpr std::uint32_t fade_display_list = 0x800A'6928;
inline constexpr std::uint32_t viewports = 0x800A'2FB8;
inline constexpr std::uint32_t setup_display_list = 0x800A'3698;
inline constexpr std::uint32_t font_display_list = 0x800A'6448;
inline constexpr std::uint32_t debug_print_end = 0x800A'6384;
inline constexpr std::uint32_t debug_print_buffer = 0x8010'0960;
inline constexpr std::uint32_t game_scene_mode = 0x800A'32AC;    // 8: no effects
inline constexpr std::uint32_t cursor_cell = 0x800F'B408;
inline constexpr std::uint32_t list_banks = 0x800F'B400;
inline constexpr std::uint32_t list_bank_index = 0x800F'D7C0;
inline constexpr std::uint32_t render_framebuffer = 0x800F'ECB8;
inline constexpr std::uint32_t camera_viewport0 = 0x800F'A630;
inline constexpr std::uint32_t camera_viewport1 = 0x800F'A634;

inline constexpr std::uint32_t submit_return = 0x8004'5090;
inline constexpr std::uint32_t segment_return = 0x8004'5168;
inline constexpr std::uint32_t debug_return = 0x8004'53B0;
inline constexpr std::uint32_t fade_return = 0x8004'5AC0;
inline constexpr std::uint32_t simple_return = 0x8006'BE18;
inline constexpr std::uint32_t spatial_return = 0x8006'BE54;
inline constexpr std::uint32_t fade_call = 0x8004'5AB8, fade_call_word = 0x0C01'AE5E;
inline constexpr std::uint32_t segment_call = 0x8004'5160, segment_call_word = 0x0C01'43A4;
inline constexpr std::uint32_t effects_call = 0x8004'55A8, effects_call_word = 0x0C01'1691;

/// The longest effects list the checks accept, in bytes.
inline constexpr std::uint32_t list_limit = 0x2'0000;

/// The observed routines; a routine's kind is its position + 1.
inline constexpr std::array<std::uint32_t, 15> routines{
    0x8004'4FAC,  // 1 game.mainUpdate
    0x8006'B9CC,  // 2 game.setupClearScreen
    0x8005'0E90,  // 3 game.segSetBase
    0x8006'4E8C,  // 4 game.diPrintfAll
    0x8006'CC20,  // 5 game.fxDrawFadeGeometry
    0x8006'BD54,  // 6 game.drawClearScreen
    0x8006'C124,  // 7 game.fxDrawFade
    0x8004'5A44,  // 8 game.mainCPUeffects
    0x8002'37D8,  // 9 game.rainFastDraw
    0x8002'3600,  // 10 game.cpuLine
    0x8004'DA10,  // 11 game.rcpFast3d
    0x8006'B978,  // 12 game.fxFadeOn
    0x0040'01BC,  // 13 render.auxiliary.shadows
    0x0020'0788,  // 14 render.auxiliary.refraction
    0x0300'06F0,  // 15 the third auxiliary routine
};
namespace kind {
inline constexpr int main_update = 1, setup_clear_screen = 2, seg_set_base = 3, debug_print = 4,
                     fade_geometry = 5, draw_clear_screen = 6, draw_fade = 7, main_cpu_effects = 8,
                     rain_fast_draw = 9, cpu_line = 10, rcp_fast3d = 11, fade_on = 12, shadows = 13,
                     refraction = 14, third_auxiliary = 15;
}
}  // namespace display_list

/// The observed routine's kind, 1..15; 0 for any other address.
int display_list_kind(std::uint32_t guest_address) noexcept;

// ---- Guest accessors ---------------------------------------------------------------------------

constexpr std::uint32_t physical_address(std::uint32_t address) noexcept { return address & 0x1FFF'FFFFu; }
constexpr bool kseg_address(std::uint32_t address) noexcept {
    const std::uint32_t segment = address & 0xE000'0000u;
    return segment == 0x8000'0000u || segment == 0xA000'0000u;
}
constexpr bool within(std::uint32_t v, std::uint32_t low, std::uint32_t high) noexcept { return v >= low && v <= high; }

/// Guest RAM at 0x80000000, 32-bit words in host order (byte p at p ^ 3).
struct GuestRam {
    std::uint8_t* base = nullptr;
    std::uint32_t size = 0;
};

struct RamByte {
    std::uint8_t value = 0;
    bool present = false;
};

/// n bytes from a KSEG0 or KSEG1 address lie inside RAM.
bool span_in_ram(const GuestRam& ram, std::uint32_t address, std::uint64_t n) noexcept;
RamByte read_byte_in_ram(const GuestRam& ram, std::uint32_t address) noexcept;
/// Big-endian; a byte outside RAM reads as 0.
std::uint32_t read_word_or_zero(const GuestRam& ram, std::uint32_t address) noexcept;
std::uint16_t read_half_or_zero(const GuestRam& ram, std::uint32_t address) noexcept;
/// Skipped unless the whole word lies inside RAM.
void write_word_in_ram(const GuestRam& ram, std::uint32_t address, std::uint32_t value) noexcept;
void write_half_in_ram(const GuestRam& ram, std::uint32_t address, std::uint16_t value) noexcept;

/// The current video mode's size; 0 for a mode index above 3. The image size is 0 unless the
/// width is 1..1,023 and the height 1..511.
std::uint32_t resolution_width(const GuestRam& ram) noexcept;
std::uint32_t resolution_height(const GuestRam& ram) noexcept;
std::uint32_t resolution_image_size(const GuestRam& ram) noexcept;
/// No cutscene fade is running and the fade mode is 0.
bool simple_fade_allowed(const GuestRam& ram) noexcept;
bool check_code_word(const GuestRam& ram, std::uint32_t address, std::uint32_t expected) noexcept;

// ---- List checks and fade geometry ---------------------------------------------------------------

struct ScissorBox {
    std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::uint32_t setup_valid = 0;
};

/// The frame set-up written at the debug print site from `before` to `after`: the box
/// {0, 0, width, height} with its set-up valid, or an empty box.
ScissorBox verify_frame_setup(const GuestRam& ram, std::uint32_t before, std::uint32_t after, std::uint32_t ra,
                              bool debug_print_empty, std::uint32_t width, std::uint32_t height) noexcept;

struct FadeVertex {
    std::int16_t x = 0, y = 0, z = 0;
    std::uint8_t alpha = 0;
};

/// The spatial wipe: its mesh, the box it fades, where the image maps into the wipe's space,
/// and its flags. The reset form has scale 1 and centre (160, 120).
struct SpatialFade {
    std::array<FadeVertex, 10> vertices{};
    ScissorBox box;
    double scale_x = 1.0, scale_y = 1.0;
    double centre_x = 160.0, centre_y = 120.0;
    double wipe_offset = 0.0;
    std::uint8_t valid = 0;
    std::uint8_t any_visible = 0;  // one of the sample points is not fully covered
};

/// The wipe drawn by game.fxDrawFadeGeometry, proved from its commands, matrix, viewport and
/// mesh; the reset form when any check fails.
SpatialFade compute_spatial_fade(const GuestRam& ram, std::uint32_t cursor_cell, std::uint32_t matrix_cell,
                                 std::uint32_t ra, std::uint32_t width, std::uint32_t height,
                                 const ScissorBox& box) noexcept;
/// The wipe's alpha at a pixel: 255 for an invalid fade, 0 outside the box.
std::uint8_t spatial_fade_alpha(const SpatialFade& fade, std::int64_t x, std::int64_t y) noexcept;

/// The colour blended towards `b` by weight w of 255, per red, green and blue byte; a's low byte
/// is kept.
std::uint32_t blend_colour(std::uint32_t a, std::uint32_t b, std::uint32_t w) noexcept;

struct StrokePixel {
    std::uint32_t address = 0;
    std::int32_t x = 0, y = 0;
    std::uint16_t value = 0;  // as it was when listed
};

/// The pixels game.cpuLine plots for the stroke, in its order, with their present values;
/// nothing when an endpoint lies outside the image.
void rasterise_stroke(const GuestRam& ram, std::uint32_t image, std::uint32_t width, std::uint32_t height,
                      std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1,
                      std::vector<StrokePixel>& out);

// ---- The session's record ------------------------------------------------------------------------

struct ScreenEffect {
    std::uint8_t kind = 0;  // 1: simple fade
    std::uint8_t alpha = 0;
    std::uint32_t colour = 0;  // red << 24 | green << 16 | blue << 8
    std::uint64_t clear_sequence = 0;
    SpatialFade spatial;
};

struct EffectFlags {
    std::uint8_t valid = 0;
    std::uint8_t any_visible = 0;
};

/// What a submitted list showed: its image, its effect and its size.
struct PublishedEffect {
    std::uint32_t image = 0, image_size = 0;
    ScreenEffect effect;
    EffectFlags flags;
    std::uint32_t width = 0, height = 0;
};

/// Writes the listed pixels back, then draws each in the stroke colour as the wipe shows it at that
/// pixel, blended by the stroke's shift.
void recolour_stroke_pixels(const GuestRam& ram, const std::vector<StrokePixel>& pixels, std::uint32_t colour,
                            const PublishedEffect& fade) noexcept;

/// The session's display-list capture state.
struct DisplayListCaptureState {
    // The pending effects list.
    std::uint32_t list_start = 0, list_end = 0, last_effect_end = 0;
    std::uint32_t closed = 0;
    std::uint32_t setup_end = 0;
    ScissorBox scissor;
    std::uint32_t image = 0, image_size = 0;
    ScreenEffect effect;
    EffectFlags effect_flags;
    std::uint32_t width = 0, height = 0;

    PublishedEffect published;
    std::uint64_t clear_counter = 0;
    bool rain_in_fade = false;
    std::uint32_t auxiliary_mode = 0;  // 3 shadows, 4 refraction, 5 the third routine
    /// The block the running game.mainCPUeffects observer copied; null outside it.
    const PublishedEffect* current_fade = nullptr;

    std::uint64_t debug_site_calls = 0, valid_setups = 0, fade_geometry_calls = 0, valid_fade_geometries = 0,
                  recoloured_strokes = 0, recoloured_pixels = 0;
    bool enabled = false;
};

void reset_screen_effect(ScreenEffect& effect) noexcept;
void reset_pending_effect(DisplayListCaptureState& state) noexcept;
void reset_pending_effect_list(DisplayListCaptureState& state) noexcept;
void start_effect_list(DisplayListCaptureState& state, std::uint32_t start, std::uint32_t image,
                       std::uint32_t image_size, std::uint32_t width, std::uint32_t height) noexcept;
/// The published block when its image is `image`'s, else the reset block.
PublishedEffect copy_published_effect(const DisplayListCaptureState& state, std::uint32_t image) noexcept;
void publish_effect_list(DisplayListCaptureState& state, std::uint32_t a0, std::uint32_t a1, std::uint32_t a3,
                         bool copy) noexcept;
void invalidate_effect_lists(DisplayListCaptureState& state, std::uint32_t a, std::uint32_t b, std::uint32_t image,
                             std::uint32_t limit, std::uint32_t cursor) noexcept;

/// The fade holds a simple fade or a valid wipe.
bool fade_is_current(const PublishedEffect* fade) noexcept;

// ---- The observer ----------------------------------------------------------------------------------

struct CallArguments {
    std::uint32_t a0 = 0, a1 = 0, a2 = 0, a3 = 0, sp = 0, ra = 0;
};

/// One call of an observed routine, from its entry to its return. `edits`: the two changes to what
/// the game draws (the blended stroke colour, the fade check turned off) may be made.
class DisplayListCallObserver {
public:
    DisplayListCallObserver(DisplayListCaptureState& state, GuestRam ram, std::uint32_t guest_address,
                            const CallArguments& args, bool edits);
    ~DisplayListCallObserver();
    DisplayListCallObserver(const DisplayListCallObserver&) = delete;
    DisplayListCallObserver& operator=(const DisplayListCallObserver&) = delete;

    /// The completion step after the routine returned: the v0 the game gets.
    std::uint32_t finish(std::uint32_t v0);

private:
    void enter();

    DisplayListCaptureState& m_state;
    GuestRam m_ram;
    CallArguments m_args;
    int m_kind = 0;
    bool m_edits = false;
    bool m_active = false;  // the state was enabled at entry
    PublishedEffect m_copy;
    const PublishedEffect* m_saved_fade = nullptr;
    bool m_saved_rain_in_fade = false;
    std::uint32_t m_saved_auxiliary = 0;
    std::uint32_t m_saved_colour = 0;
    bool m_colour_written = false;
    bool m_restore_fade = false, m_restore_rain = false, m_restore_auxiliary = false;
    std::uint32_t m_cursor_before = 0;
    bool m_setup_check = false, m_debug_print_empty = false;
    bool m_effect_marked = false;
    ScreenEffect m_effect;
    EffectFlags m_effect_flags;
    std::vector<StrokePixel> m_pixels;
    bool m_has_pixels = false;
};

/// Ends the execution's open observer of this slot and starts one for the call.
void emplace_display_list_call_observer(CpuEffects& effects, guest_os::TranslatedCall& call);
/// `finish` of the call's observer, with v0 written back and the change traced.
void finish_display_list_call(CpuEffects& effects, guest_os::TranslatedCall& call);
void end_display_list_call_observer(guest_os::TranslatedCall& call);

// ---- The rain capture ------------------------------------------------------------------------------

/// One call of game.rainFastDraw or game.cpuLine while rendering enhancements are on and the rain
/// switch leaves the capture on. A draw is active from its entry to its return; the strokes of the
/// calls inside it land in its payload.
struct RainPresentationCapture {
    /// True when the call began a draw (only a draw needs its end).
    bool begin(CpuEffects& effects, const guest_os::DispatchCall& call);
    /// Publishes the draw and traces it.
    void end(const guest_os::DispatchCall& call);

    RainPresentationCapture* previous = nullptr;  // the current draw this one replaced
    bool active = false;
    std::shared_ptr<rain::ProjectedRain> payload;
    std::vector<std::uint16_t> before;  // the image as the draw began, host order
};

/// The calling execution's current rain draw; null outside one.
RainPresentationCapture*& current_rain_capture();

bool emplace_rain_presentation_capture(CpuEffects& effects, guest_os::TranslatedCall& call);
void end_rain_presentation_capture(guest_os::TranslatedCall& call);

}  // namespace zvk::game::detail
