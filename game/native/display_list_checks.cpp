// The CPU-effects list checks: guest accessors that never raise, the frame set-up written at the
// debug print site, the spatial wipe's commands, matrix, viewport and mesh, the wipe's alpha at a
// pixel, and the rasterisation and recolouring of the rain strokes drawn under a fade. Guest
// memory is outside input: every read is bounds-checked and every failed check makes a result
// invalid.

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "game/native/internal/display_list_private.h"

namespace zvk::game::detail {

namespace dl = display_list;

namespace {

constexpr bool kseg0(std::uint32_t address) noexcept { return (address & 0xE000'0000u) == 0x8000'0000u; }

/// The words at `address` equal `expected`, compared in order up to the first difference.
template <std::size_t N>
bool words_match(const GuestRam& ram, std::uint32_t address, const std::array<std::uint32_t, N>& expected) noexcept {
    if (!span_in_ram(ram, address, 4 * N)) return false;
    for (std::size_t i = 0; i < N; ++i)
        if (read_word_or_zero(ram, address + 4 * static_cast<std::uint32_t>(i)) != expected[i]) return false;
    return true;
}

constexpr std::array<std::uint32_t, 32> setup_commands{
    0xE7000000, 0x00000000, 0xBA001402, 0x00000000, 0xBA001701, 0x00800000, 0xBA001001, 0x00000000,
    0xBA000E02, 0x00000000, 0xBA001102, 0x00000000, 0xBA001301, 0x00080000, 0xBA000C02, 0x00002000,
    0xBA000903, 0x00000C00, 0xFCFFFFFF, 0xFFFCF87C, 0xBA000801, 0x00000000, 0xB9000002, 0x00000000,
    0xB900031D, 0x0F0A4000, 0xBA000602, 0x00000000, 0xE7000000, 0x00000000, 0xB8000000, 0x00000000};
constexpr std::array<std::uint32_t, 26> font_commands{
    0xE7000000, 0x00000000, 0xBA001402, 0x00000000, 0xBA001001, 0x00000000, 0xBA000E02,
    0x00000000, 0xBA001102, 0x00000000, 0xBA001301, 0x00000000, 0xBA000C02, 0x00002000,
    0xBA000903, 0x00000C00, 0xB9000002, 0x00000000, 0xB900031D, 0x00504240, 0xFB000000,
    0xFFFFFFFF, 0xFA000000, 0x00000000, 0xB8000000, 0x00000000};
constexpr std::array<std::uint32_t, 10> fade_commands{0xE7000000, 0x00000000, 0xB6000000, 0x00010000, 0xFCFFFFFF,
                                                      0xFFFE793C, 0xEF080C0F, 0x00504340, 0xB8000000, 0x00000000};

// The wipe's mesh: two strips of five vertices, the second mirrored.
constexpr std::array<std::array<std::uint8_t, 3>, 6> fade_triangles{
    {{0, 1, 3}, {1, 3, 4}, {1, 4, 2}, {5, 7, 8}, {5, 8, 6}, {6, 8, 9}}};
constexpr std::array<std::int32_t, 10> fade_dx{-160, 160, 480, -160, 160, -160, 160, -480, -160, 160};
constexpr std::array<std::int32_t, 10> fade_dy{120, 120, 120, -120, -120, 120, 120, -120, -120, -120};
constexpr std::array<std::uint8_t, 10> fade_alpha{255, 255, 0, 255, 0, 0, 255, 0, 255, 255};
constexpr std::uint32_t vertex_bytes = 10, triangle_bytes = 16;


/// The 16.16 element [row][column] of the matrix at `m`: integer halves first, fraction halves 32
/// bytes on.
std::int32_t matrix_element(const GuestRam& ram, std::uint32_t m, int row, int column) noexcept {
    const std::uint32_t k = static_cast<std::uint32_t>(row * 4 + column);
    const std::uint32_t whole = read_half_or_zero(ram, m + 2 * k), fraction = read_half_or_zero(ram, m + 32 + 2 * k);
    return static_cast<std::int32_t>(whole << 16 | fraction);
}

}  // namespace

int display_list_kind(std::uint32_t guest_address) noexcept {
    if (guest_address == 0) return 0;
    for (std::size_t i = 0; i < dl::routines.size(); ++i)
        if (dl::routines[i] == guest_address) return static_cast<int>(i) + 1;
    return 0;
}

bool span_in_ram(const GuestRam& ram, std::uint32_t address, std::uint64_t n) noexcept {
    if (ram.base == nullptr || !kseg_address(address)) return false;
    const std::uint64_t p = physical_address(address);
    return p <= ram.size && ram.size - p >= n;
}

RamByte read_byte_in_ram(const GuestRam& ram, std::uint32_t address) noexcept {
    if (!span_in_ram(ram, address, 1)) return {};
    return {ram.base[physical_address(address) ^ 3u], true};
}

std::uint32_t read_word_or_zero(const GuestRam& ram, std::uint32_t address) noexcept {
    if (span_in_ram(ram, address, 4) && address % 4 == 0)
        return *reinterpret_cast<const std::uint32_t*>(ram.base + physical_address(address));
    std::uint32_t word = 0;
    for (std::uint32_t i = 0; i < 4; ++i) word = word << 8 | read_byte_in_ram(ram, address + i).value;
    return word;
}

std::uint16_t read_half_or_zero(const GuestRam& ram, std::uint32_t address) noexcept {
    return static_cast<std::uint16_t>(read_byte_in_ram(ram, address).value << 8 | read_byte_in_ram(ram, address + 1).value);
}

void write_word_in_ram(const GuestRam& ram, std::uint32_t address, std::uint32_t value) noexcept {
    if (!span_in_ram(ram, address, 4)) return;
    for (std::uint32_t i = 0; i < 4; ++i)
        ram.base[physical_address(address + i) ^ 3u] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

void write_half_in_ram(const GuestRam& ram, std::uint32_t address, std::uint16_t value) noexcept {
    if (!span_in_ram(ram, address, 2)) return;
    ram.base[physical_address(address) ^ 3u] = static_cast<std::uint8_t>(value >> 8);
    ram.base[physical_address(address + 1) ^ 3u] = static_cast<std::uint8_t>(value);
}

namespace {
/// The current mode's record; false for a mode index above 3 or an unreadable index.
bool resolution_mode(const GuestRam& ram, std::uint32_t& record) noexcept {
    const RamByte mode = read_byte_in_ram(ram, dl::resolution_index);
    if (!mode.present || mode.value > 3) return false;
    record = dl::resolution_modes + dl::resolution_mode_bytes * mode.value;
    return true;
}
}  // namespace

std::uint32_t resolution_width(const GuestRam& ram) noexcept {
    std::uint32_t record = 0;
    return resolution_mode(ram, record) ? read_word_or_zero(ram, record) : 0;
}

std::uint32_t resolution_height(const GuestRam& ram) noexcept {
    std::uint32_t record = 0;
    return resolution_mode(ram, record) ? read_word_or_zero(ram, record + 4) : 0;
}

std::uint32_t resolution_image_size(const GuestRam& ram) noexcept {
    const std::uint32_t width = resolution_width(ram), height = resolution_height(ram);
    return within(width, 1, 1'023) && within(height, 1, 511) ? width * height * 2 : 0;
}

bool simple_fade_allowed(const GuestRam& ram) noexcept {
    const RamByte mode = read_byte_in_ram(ram, dl::fade_mode);
    return read_word_or_zero(ram, dl::cutscene_state) == 0 && mode.present && mode.value == 0;
}

bool check_code_word(const GuestRam& ram, std::uint32_t address, std::uint32_t expected) noexcept {
    return read_word_or_zero(ram, address) == expected;
}

ScissorBox verify_frame_setup(const GuestRam& ram, std::uint32_t before, std::uint32_t after, std::uint32_t ra,
                              bool debug_print_empty, std::uint32_t width, std::uint32_t height) noexcept {
    if (ra != dl::debug_return || !debug_print_empty || !within(width, 1, 1'023) || !within(height, 1, 511))
        return {};
    if (before % 8 != 0 || !kseg0(before) || after != before + 48 || !span_in_ram(ram, before, 48)) return {};
    const std::array<std::uint32_t, 12> frame{0xE7000000,
                                              0x00000000,
                                              0xFF100000 + width - 1,
                                              0x01000000,
                                              0xFE000000,
                                              0x02000000,
                                              0x06000000,
                                              dl::setup_display_list,
                                              0xED000000,
                                              width << 14 | height * 4,
                                              0x06000000,
                                              dl::font_display_list};
    if (!words_match(ram, before, frame) || !words_match(ram, dl::setup_display_list, setup_commands) ||
        !words_match(ram, dl::font_display_list, font_commands))
        return {};
    return {0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), 1};
}

SpatialFade compute_spatial_fade(const GuestRam& ram, std::uint32_t cursor_cell, std::uint32_t matrix_cell,
                                 std::uint32_t ra, std::uint32_t width, std::uint32_t height,
                                 const ScissorBox& box) noexcept {
    const SpatialFade reset{};
    if (ra != dl::spatial_return || !within(width, 1, 1'023) || !within(height, 1, 511) || box.setup_valid == 0)
        return reset;
    if (box.x0 < 0 || box.y0 < 0 || box.x0 >= box.x1 || box.y0 >= box.y1 ||
        box.x1 > static_cast<std::int32_t>(width) || box.y1 > static_cast<std::int32_t>(height))
        return reset;
    const RamByte fade_mode = read_byte_in_ram(ram, dl::fade_mode);
    if (read_word_or_zero(ram, dl::cutscene_state) != 3 || !fade_mode.present || fade_mode.value != 0 ||
        read_word_or_zero(ram, dl::camera_viewport0) != 0 || read_word_or_zero(ram, dl::camera_viewport1) != 0)
        return reset;

    // The viewport and matrix commands directly before the cursor.
    const std::uint32_t c = read_word_or_zero(ram, cursor_cell), m = read_word_or_zero(ram, matrix_cell);
    if (c % 8 != 0 || m % 8 != 0 || c <= 15 || m <= 63 || !span_in_ram(ram, c - 16, 16) || !span_in_ram(ram, m - 64, 64))
        return reset;
    const std::uint32_t viewport = dl::viewports + 80, matrix = m - 64;
    if (!words_match(ram, c - 16, std::array<std::uint32_t, 4>{0x03800010, viewport, 0x01000040, matrix})) return reset;

    std::array<std::int32_t, 8> vp{};
    for (std::uint32_t i = 0; i < 8; ++i) vp[i] = static_cast<std::int16_t>(read_half_or_zero(ram, viewport + 2 * i));
    if (!span_in_ram(ram, viewport, 16) || vp[0] <= 0 || vp[1] <= 0 || vp[2] != 511 || vp[3] != 0 || vp[4] < 0 ||
        vp[5] < 0 || vp[4] > static_cast<std::int32_t>(4 * width) || vp[5] > static_cast<std::int32_t>(4 * height) ||
        vp[6] != 511 || vp[7] != 0)
        return reset;

    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column) {
            const bool diagonal = row == column && row != 2;
            const std::int32_t e = matrix_element(ram, matrix, row, column);
            if (diagonal ? e <= 0 : e != 0) return reset;
        }
    const double m00 = matrix_element(ram, matrix, 0, 0) / 65536.0, m11 = matrix_element(ram, matrix, 1, 1) / 65536.0,
                 m33 = matrix_element(ram, matrix, 3, 3) / 65536.0;
    SpatialFade fade;
    fade.scale_x = vp[0] * m00 / (m33 * 4);
    fade.scale_y = vp[1] * m11 / (m33 * 4);
    fade.centre_x = vp[4] / 4.0;
    fade.centre_y = vp[5] / 4.0;
    if (fade.scale_x < 0.001 || fade.scale_x > 64 || fade.scale_y < 0.001 || fade.scale_y > 64) return reset;
    if (box.x0 < fade.centre_x - 160 * fade.scale_x || box.x1 > fade.centre_x + 160 * fade.scale_x ||
        box.y0 < fade.centre_y - 120 * fade.scale_y || box.y1 > fade.centre_y + 120 * fade.scale_y)
        return reset;

    if (!words_match(ram, dl::fade_display_list, fade_commands)) return reset;
    const std::uint32_t bank = read_word_or_zero(ram, dl::fade_bank_index);
    if (bank > 1) return reset;
    const std::uint32_t vertices = read_word_or_zero(ram, dl::fade_vertex_banks + 4 * bank);
    const std::uint32_t triangles = read_word_or_zero(ram, dl::fade_triangle_banks + 4 * bank);
    if (!span_in_ram(ram, vertices, 10 * vertex_bytes) || !span_in_ram(ram, triangles, 6 * triangle_bytes)) return reset;

    for (std::uint32_t t = 0; t < fade_triangles.size(); ++t) {
        const std::uint32_t at = triangles + triangle_bytes * t;
        if (read_byte_in_ram(ram, at).value != 0x40) return reset;
        for (std::uint32_t i = 0; i < 3; ++i)
            if (read_byte_in_ram(ram, at + 1 + i).value != fade_triangles[t][i]) return reset;
        for (std::uint32_t i = 4; i < triangle_bytes; ++i)
            if (read_byte_in_ram(ram, at + i).value != 0) return reset;
    }
    const std::int32_t x0 = static_cast<std::int16_t>(read_half_or_zero(ram, vertices));
    if (x0 < -800 || x0 > -160) return reset;
    const std::int32_t w = x0 + 160;
    for (std::uint32_t k = 0; k < 10; ++k) {
        const std::uint32_t at = vertices + vertex_bytes * k;
        const std::int32_t x = (k < 5 ? w : -w) + fade_dx[k];
        if (static_cast<std::int16_t>(read_half_or_zero(ram, at)) != x ||
            static_cast<std::int16_t>(read_half_or_zero(ram, at + 2)) != fade_dy[k] ||
            read_half_or_zero(ram, at + 4) != 0xFFF0 || read_byte_in_ram(ram, at + 6).value != 0 ||
            read_byte_in_ram(ram, at + 7).value != 0 || read_byte_in_ram(ram, at + 8).value != 0 ||
            read_byte_in_ram(ram, at + 9).value != fade_alpha[k])
            return reset;
        fade.vertices[k] = {static_cast<std::int16_t>(x), static_cast<std::int16_t>(fade_dy[k]),
                            static_cast<std::int16_t>(0xFFF0), fade_alpha[k]};
    }
    fade.box = box;
    fade.wipe_offset = -w;
    fade.valid = 1;
    const std::array<std::array<std::int64_t, 2>, 5> samples{{{(box.x0 + box.x1 - 1) / 2, (box.y0 + box.y1 - 1) / 2},
                                                              {box.x0, box.y0},
                                                              {box.x1 - 1, box.y0},
                                                              {box.x0, box.y1 - 1},
                                                              {box.x1 - 1, box.y1 - 1}}};
    for (const auto& point : samples)
        if (spatial_fade_alpha(fade, point[0], point[1]) != 255) fade.any_visible = 1;
    return fade;
}

std::uint8_t spatial_fade_alpha(const SpatialFade& fade, std::int64_t x, std::int64_t y) noexcept {
    if (fade.valid == 0) return 255;
    if (x < fade.box.x0 || x >= fade.box.x1 || y < fade.box.y0 || y >= fade.box.y1) return 0;
    const double u = ((static_cast<double>(x) + 0.5 - fade.centre_x) / fade.scale_x + 160) / 320;
    const double v = (120 - (fade.centre_y - (static_cast<double>(y) + 0.5)) / fade.scale_y) / 240;
    const double p = 2 - u - v - fade.wipe_offset / 320, q = u + v - fade.wipe_offset / 320;
    const double covered = 1 - (1 - std::clamp(p, 0.0, 1.0)) * (1 - std::clamp(q, 0.0, 1.0));
    return static_cast<std::uint8_t>(std::clamp<long>(std::lround(covered * 255), 0, 255));
}

std::uint32_t blend_colour(std::uint32_t a, std::uint32_t b, std::uint32_t w) noexcept {
    w = std::min<std::uint32_t>(w, 255);
    std::uint32_t out = a & 0xFFu;
    for (const unsigned shift : {24u, 16u, 8u}) {
        const std::uint32_t ab = (a >> shift) & 0xFFu, bb = (b >> shift) & 0xFFu;
        out |= ((bb * w + ab * (255 - w) + 127) / 255) << shift;
    }
    return out;
}

void rasterise_stroke(const GuestRam& ram, std::uint32_t image, std::uint32_t width, std::uint32_t height,
                      std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1,
                      std::vector<StrokePixel>& out) {
    if (x0 >= width || x1 >= width || y0 >= height || y1 >= height) return;
    std::int64_t ax = x0, ay = y0, bx = x1, by = y1;
    const std::int64_t dx = std::llabs(bx - ax), dy = std::llabs(by - ay);
    const bool along_x = dx > dy;
    if (along_x ? ax >= bx : ay >= by) {
        std::swap(ax, bx);
        std::swap(ay, by);
    }
    const std::int64_t major = along_x ? dx : dy, minor = along_x ? dy : dx;
    const std::int64_t step = along_x ? (by >= ay ? 1 : -1) : (bx >= ax ? 1 : -1);
    std::int64_t e = -((major + 1) / 2), x = ax, y = ay;
    out.reserve(out.size() + static_cast<std::size_t>(major) + 1);
    for (std::int64_t i = 0; i <= major; ++i) {
        const std::uint32_t address = image + static_cast<std::uint32_t>(2 * (x + y * static_cast<std::int64_t>(width)));
        out.push_back({address, static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), read_half_or_zero(ram, address)});
        e += minor;
        (along_x ? x : y) += 1;
        if (e >= 0) {
            (along_x ? y : x) += step;
            e -= major;
        }
    }
}

void recolour_stroke_pixels(const GuestRam& ram, const std::vector<StrokePixel>& pixels, std::uint32_t colour,
                            const PublishedEffect& fade) noexcept {
    if (fade.width == 0) return;
    for (const StrokePixel& p : pixels) write_half_in_ram(ram, p.address, p.value);
    const std::uint32_t shift = colour & 31u;
    for (const StrokePixel& p : pixels) {
        const std::uint32_t d = (physical_address(p.address) - fade.image) / 2;
        const std::uint8_t alpha = spatial_fade_alpha(fade.effect.spatial, d % fade.width, d / fade.width);
        const std::uint32_t c = blend_colour(colour, 0, alpha);
        // The target's 5-bit fields: red at 11, green at 6, blue at 1.
        const std::array<std::uint32_t, 3> target{c >> 27, (c >> 19) & 0x1Fu, (c >> 11) & 0x1Fu};
        const std::uint16_t old = read_half_or_zero(ram, p.address);
        const std::array<std::uint32_t, 3> was{old >> 11 & 0x1Fu, old >> 6 & 0x1Fu, old >> 1 & 0x1Fu};
        std::uint32_t pixel = 1;
        for (std::size_t f = 0; f < 3; ++f) {
            // The game's blend by its shift: old + (target - old) / 2^shift, rounded down.
            const std::uint64_t field =
                shift == 0 ? target[f]
                           : ((static_cast<std::uint64_t>(was[f]) << shift) + target[f] - was[f]) >> shift;
            pixel |= static_cast<std::uint32_t>(field & 0x1Fu) << (f == 0 ? 11 : f == 1 ? 6 : 1);
        }
        write_half_in_ram(ram, p.address, static_cast<std::uint16_t>(pixel));
    }
}

}  // namespace zvk::game::detail
