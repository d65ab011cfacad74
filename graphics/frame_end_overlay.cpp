/*
 * Works out what a finished frame's overlay needs and draws it through the emulated RDP.
 * draw_frame_end_overlay checks the overlay state, the colour image and the room on the state
 * stacks, then feeds the words of frame_end_commands to the game's command handlers and passes the
 * images to draw_overlay_image. The button and the word are computed at compile time, the D-pad on
 * first use, the ring whenever it is shown. draw_overlay_image restores its tile and TMEM but
 * leaves combiner, primitive colour, scissor and other modes changed, so it relies on a live
 * SavedRdpState in its caller.
 */
#include "graphics/frame_end_overlay.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>

#include "graphics/game_hooks.h"
#include "render/core/core.h"
#include "render/core/rdp.h"
#include "render/core/state.h"
#include "render/core/texture_cache.h"
#include "render/core/texture_descs.h"
#include "render/core/texture_upload.h"

namespace zvk::graphics {

namespace {

constexpr std::uint8_t format_rgba = 0;
constexpr std::uint8_t format_ia = 3;
constexpr std::uint8_t size_8 = 1;
constexpr std::uint8_t size_16 = 2;
constexpr std::uint8_t overlay_tile = 7;
constexpr std::uint8_t clamp_mode = 2;
constexpr std::int32_t stack_limit = 15;

// Channels are 5-bit values and are not masked, so one above 31 would spill into its neighbour.
// The alpha bit is set in each result, which leaves texel 0 free to mean transparent. For example
// (4, 11, 28) gives 0x22F9.
constexpr std::uint16_t rgba5551(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return static_cast<std::uint16_t>(r << 11 | g << 6 | b << 1 | 1);
}

/// Squared distance from (px, py) to the segment (ax, ay)-(bx, by).
constexpr double segment_distance2(double px, double py, double ax, double ay, double bx, double by) {
    const double dx = bx - ax, dy = by - ay;
    // t is the projection onto the segment, 0 at a and 1 at b, clamped so that points past an end
    // measure to that end. The two ends must differ, or this divides by zero.
    double t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy);
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    const double qx = ax + t * dx - px, qy = ay + t * dy - py;
    return qx * qx + qy * qy;
}

// A blue round button with a darker rim and a white capital A.
constexpr std::array<std::uint16_t, button_image_size * button_image_size> button_texels = [] {
    std::array<std::uint16_t, button_image_size * button_image_size> image{};
    for (std::uint32_t y = 0; y < button_image_size; y++) {
        for (std::uint32_t x = 0; x < button_image_size; x++) {
            const double px = x + 0.5, py = y + 0.5;
            const double dx = px - 16.0, dy = py - 16.0;
            const double r2 = dx * dx + dy * dy;
            std::uint16_t texel = 0;
            // Distances are taken from texel centres to the middle (16, 16) and compared squared.
            // The nearest centre of an outermost row has r2 = 0.25 + 240.25 = 240.5, just over
            // 15.5 squared, so the image's border stays transparent.
            if (r2 <= 15.5 * 15.5) texel = r2 > 14.0 * 14.0 ? rgba5551(2, 5, 16) : rgba5551(4, 11, 28);
            const bool stroke = segment_distance2(px, py, 16.0, 7.0, 9.5, 25.0) <= 1.7 * 1.7 ||
                                segment_distance2(px, py, 16.0, 7.0, 22.5, 25.0) <= 1.7 * 1.7 ||
                                segment_distance2(px, py, 12.2, 19.0, 19.8, 19.0) <= 1.3 * 1.3;
            // The strokes are clipped to the disc: a transparent texel stays transparent even
            // where the letter would reach it.
            if (texel != 0 && stroke) texel = 0xFFFF;
            image[y * button_image_size + x] = texel;
        }
    }
    return image;
}();

// "SKIP" in white capitals, each 5 x 7 cell two texels wide and three high, slanted to the right.
constexpr std::array<std::uint16_t, word_image_width * word_image_height> word_texels = [] {
    // One number per row from the top; bit 16 is the leftmost column. The 15 that starts S is
    // 01111, so its first column is empty.
    constexpr std::uint8_t letters[4][7] = {
        {15, 16, 16, 14, 1, 1, 30},    // S
        {17, 18, 20, 24, 20, 18, 17},  // K
        {14, 4, 4, 4, 4, 4, 14},       // I
        {30, 17, 17, 30, 16, 16, 16},  // P
    };
    std::array<std::uint16_t, word_image_width * word_image_height> image{};
    for (std::uint32_t letter = 0; letter < 4; letter++) {
        for (std::uint32_t row = 0; row < 7; row++) {
            for (std::uint32_t column = 0; column < 5; column++) {
                if ((letters[letter][row] & (16u >> column)) == 0) continue;
                for (std::uint32_t dy = 0; dy < 3; dy++) {
                    const std::uint32_t y = 1 + row * 3 + dy;
                    // y runs from 1 to 21, so the shift falls from 7 texels in the top row to 0 in
                    // the bottom two. The rightmost texel is then 4 + 36 + 8 + 1 + 7 = 56, inside
                    // the 64 of a row.
                    const std::uint32_t slant = (22 - y) / 3;
                    for (std::uint32_t dx = 0; dx < 2; dx++) {
                        const std::uint32_t x = 4 + letter * 12 + column * 2 + dx + slant;
                        image[y * word_image_width + x] = 0xFFFF;
                    }
                }
            }
        }
    }
    return image;
}();

// Takes distances from the centre, so callers pass absolute values. Because max and min ignore the
// order of the two, one test covers the horizontal and the vertical arm.
bool inside_dpad(float u, float v) { return std::max(u, v) <= 19.0f && std::min(u, v) <= 7.0f; }

/// The scale an icon is drawn at: its visible part fits 18 x 11, at most half size.
float icon_scale(const WeaponHudIcon& icon) {
    // Needs a rectangle that valid_rectangle accepts, since an empty one would divide by zero. A
    // visible part of 28 x 14 gets min(0.5, 0.64, 0.79) = 0.5, one of 72 x 22 gets 0.25.
    return std::min({0.5f, 18.0f / static_cast<float>(icon.x1 - icon.x0), 11.0f / static_cast<float>(icon.y1 - icon.y0)});
}

bool valid_rectangle(const WeaponHudIcon& icon) { return icon.x1 > icon.x0 && icon.y1 > icon.y0; }

/// Bytes of the pushed RDP state the overlay changes; put back whatever it drew.
class SavedRdpState {
public:
    // Each of the four stacks must have room for one more entry, which draw_frame_end_overlay
    // checks first. The other modes have no push here, so their two words are kept by value.
    explicit SavedRdpState(Kiln::RDP& rdp) : m_rdp(rdp), m_high(rdp.otherModeHigh), m_low(rdp.otherModeLow) {
        rdp.pushFillColor();
        rdp.pushScissor();
        rdp.pushPrimColor();
        rdp.pushCombine();
    }
    ~SavedRdpState() {
        m_rdp.popCombine();
        m_rdp.popPrimColor();
        m_rdp.popScissor();
        m_rdp.popFillColor();
        m_rdp.setOtherMode(m_high, m_low);
    }
    // A copy would pop the four stacks a second time when it is destroyed.
    SavedRdpState(const SavedRdpState&) = delete;
    SavedRdpState& operator=(const SavedRdpState&) = delete;

private:
    Kiln::RDP& m_rdp;
    std::uint32_t m_high, m_low;
};


/// The weapon shortcut HUD: the D-pad and the icons of its four slots, left of the prompt's place.
void draw_hud(Kiln::State& state, const PresentationOverlayState& o, const OverlayFrame& frame, std::int32_t k) {
    if (o.icons == nullptr || o.hud_alpha == 0) return;
    const WeaponHudIconTable& icons = *o.icons;
    float reference = 18.0f;
    if (const std::uint8_t left = o.slots[3]; left <= 14 && valid_rectangle(icons[left]))
        reference = icon_scale(icons[left]) * static_cast<float>(icons[left].x1 - icons[left].x0);
    const float scale = o.hud_scale;
    // 2.5 + 9.975 is the 12.475 by which the left slot's icon stands off the centre, so that
    // icon's left edge lands at 20 whatever its width or the HUD scale. Without a usable left icon
    // the full 18 is reserved.
    const float offset = (reference + 2.5f + 9.975f) * scale + 20.0f;
    const float quarter = 4.0f * static_cast<float>(k);
    // The HUD scale applies to x alone; y is just moved down. Both results are quarter pixels,
    // doubled when k is 2.
    const auto screen_x = [&](float x) { return static_cast<std::int32_t>(std::lround((x * scale + offset) * quarter)); };
    const auto screen_y = [&](float y) { return static_cast<std::int32_t>(std::lround((y + 106.475f) * quarter)); };
    const auto draw = [&](const void* texels, std::uint32_t tw, std::uint32_t th, float x, float y, float w, float h) {
        const std::int32_t left = screen_x(x), top = screen_y(y);
        // Width and height come from the rounded edges rather than from w and h, so the far edge
        // does not drift by a second rounding.
        draw_overlay_image(state, frame, texels, tw, th, left, top, screen_x(x + w) - left, screen_y(y + h) - top, format_rgba,
                   size_16, o.hud_alpha);
    };
    static const std::array<std::uint16_t, dpad_image_size * dpad_image_size> dpad = make_dpad_image();
    draw(dpad.data(), dpad_image_size, dpad_image_size, -10.5f, -10.5f, 21.0f, 21.0f);
    for (std::size_t slot = 0; slot < o.slots.size(); slot++) {
        const std::uint8_t number = o.slots[slot];
        if (number >= icons.size()) continue;
        const WeaponHudIcon& icon = icons[number];
        // draw_overlay_image trusts width x height texels to be there, so a slot whose icon data
        // is shorter than that is skipped.
        if (icon.texels.empty() || !valid_rectangle(icon) ||
            icon.texels.size() < std::size_t{icon.width} * icon.height)
            continue;
        const float f = icon_scale(icon);
        const float w = static_cast<float>(icon.x1 - icon.x0), h = static_cast<float>(icon.y1 - icon.y0);
        float ax = 0, ay = 0;
        switch (slot) {
        case 0: ax = -w * f / 2; ay = -12.475f - h * f; break;
        case 1: ax = 12.475f; ay = -h * f / 2; break;
        case 2: ax = -w * f / 2; ay = 12.475f; break;
        default: ax = -12.475f - w * f; ay = -h * f / 2; break;
        }
        // The slot position is meant for the visible part, so the whole image is moved back by its
        // scaled margin. With x0 = 2 and a scale of 0.5 it starts 1 unit further left.
        draw(icon.texels.data(), icon.width, icon.height, ax - static_cast<float>(icon.x0) * f,
             ay - static_cast<float>(icon.y0) * f, static_cast<float>(icon.width) * f, static_cast<float>(icon.height) * f);
    }
}

}  // namespace

void draw_overlay_image(Kiln::State& state, const OverlayFrame& frame, const void* texels, std::uint32_t width,
                        std::uint32_t height, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                        std::uint8_t format, std::uint8_t size, std::uint8_t alpha) {
    // Rows are whole 64-bit TMEM words; an image TMEM cannot hold is not drawn.
    const std::uint32_t texel_bytes = size == size_16 ? 2 : 1;
    if (state.rdp == nullptr || texels == nullptr || width == 0 || height == 0 || width > 1024 || height > 1024 ||
        w <= 0 || h <= 0)
        return;
    // width << size counts 4-bit units, 16 of which make a 64-bit word, rounded up. The 64-wide
    // IA8 ring takes (128 + 15) >> 4 = 8 words a row, 4096 bytes over its 64 rows.
    const std::uint32_t line = ((width << size) + 15) >> 4;
    if (std::uint64_t{line} * 8 * height > Kiln::tmemSize) return;
    // Texels per pixel with 10 fraction bits: w is in quarter pixels, hence 4 x 1024. Shrinking by
    // about 32 times or more no longer fits the 16-bit step, and nothing is drawn.
    const std::int64_t step_s = std::int64_t{width} * 4096 / w, step_t = std::int64_t{height} * 4096 / h;
    if (step_s > INT16_MAX || step_t > INT16_MAX) return;

    Kiln::RDP& rdp = *state.rdp;
    // Triangles still pending were set up with the game's tile and modes, so they go out before
    // any of that changes.
    state.flushDrawCall();
    const Kiln::TileDescriptor saved_tile = rdp.tiles[overlay_tile];
    const std::uint64_t saved_hash = rdp.tileHashes[overlay_tile];
    const Kiln::TextureImage saved_image = rdp.textureImage;
    const Kiln::LoadOperation saved_load = rdp.loadRecords[0];
    const std::uint8_t saved_on = state.drawCall.textureOn, saved_tile_index = state.drawCall.textureTile,
                       saved_levels = state.drawCall.textureLevels;

    rdp.setTile(overlay_tile, format, size, static_cast<std::uint16_t>(line), 0, 0, clamp_mode, clamp_mode, 0, 0, 0, 0);
    // The tile's last coordinates are in quarter texels, 124 for 32 texels. The limit of 1024
    // above keeps them within 4092.
    rdp.setTileSize(overlay_tile, 0, 0, static_cast<std::uint16_t>((width - 1) * 4),
                    static_cast<std::uint16_t>((height - 1) * 4));

    // TMEM holds the texels as a load would leave them: console byte order, the two 32-bit
    // halves of each word swapped on odd rows.
    const std::array<std::uint8_t, Kiln::tmemSize> saved_tmem = rdp.tmem;
    // Zeroing first keeps the game's leftover bytes out of the row padding and the rest of TMEM
    // while the image is hashed or uploaded.
    rdp.tmem.fill(0);
    const auto* bytes8 = static_cast<const std::uint8_t*>(texels);
    const auto* texels16 = static_cast<const std::uint16_t*>(texels);
    for (std::uint32_t row = 0; row < height; row++) {
        // XOR with 4 exchanges the halves of a word. In a 32-wide 16-bit image, the first texel of
        // row 1 belongs at bytes 64 and 65 and is stored at 68 and 69.
        const std::uint32_t swap = (row & 1) != 0 ? 4 : 0;
        for (std::uint32_t column = 0; column < width; column++) {
            const std::uint32_t at = row * line * 8 + column * texel_bytes;
            if (texel_bytes == 2) {
                const std::uint16_t value = texels16[row * width + column];
                rdp.tmem[at ^ swap] = static_cast<std::uint8_t>(value >> 8);
                rdp.tmem[(at + 1) ^ swap] = static_cast<std::uint8_t>(value);
            } else {
                rdp.tmem[at ^ swap] = bytes8[row * width + column];
            }
        }
    }
    Kiln::TextureRecord record{};
    record.tile = rdp.tiles[overlay_tile];
    const auto tw = static_cast<std::uint16_t>(width), th = static_cast<std::uint16_t>(height);
    // Without a texture cache there is nothing to upload to, so the hash is computed directly.
    const std::uint64_t hash =
        state.textureCache != nullptr
            ? state.textureUploadTracker.uploadTMEM(state, record, *state.textureCache, state.textureFrame, tw, th, 0)
            : Kiln::hashTMEM(rdp.tmem.data(), record.tile, tw, th, 0, Kiln::TextureUploadTracker::hashVersion);
    // TMEM can go back before the rectangle is drawn, because from here on the hash stands for the
    // image.
    rdp.tmem = saved_tmem;
    rdp.setTileHash(overlay_tile, hash);

    if (alpha == 255) {
        rdp.setCombine(std::uint64_t{0xFFFCF279} << 32 | 0xFCFFFFFF);
    } else {
        // White with the alpha in the low byte: an alpha of 200 gives 0xFFFFFFC8.
        rdp.setPrimColor(0, 0, 0xFFFFFF00u + alpha);
        rdp.setCombine(std::uint64_t{0xFF2CFE7F} << 32 | 0xFCFF97FF);
    }
    rdp.setOtherMode(0x000020F0, 0x00504240);
    rdp.setScissor(0, 0, 0, static_cast<std::int32_t>(frame.width * 4), static_cast<std::int32_t>(frame.height * 4));
    // The rectangle is widened to whole pixels, so the start coordinate, in 1/32 texels, goes
    // negative to keep the image at its quarter-pixel place. The button at x = 1066 with w = 36
    // has step 3640 and starts at pixel 266 with s = 2 * 3640 / -128 = -56. Clamping repeats the
    // edge texels there, which are transparent in the button, word, ring and D-pad.
    const auto s = static_cast<std::int16_t>((x & 3) * step_s / -128);
    const auto t = static_cast<std::int16_t>((y & 3) * step_t / -128);
    rdp.texRect(x & ~3, y & ~3, (x + w + 3) & ~3, (y + h + 3) & ~3, overlay_tile, s, t,
                static_cast<std::int16_t>(step_s), static_cast<std::int16_t>(step_t), false);

    // The rectangle's textures are this image, whatever a framebuffer load left in TMEM's words.
    if (state.workloadQueue != nullptr) {
        // This must come after texRect has filled the draw call and before the flush submits it.
        // Records of other tiles in the same call are left alone.
        const Kiln::DrawCall& call = state.drawCall;
        std::vector<Kiln::TextureRecord>& records = state.currentWorkload().drawData.textureRecords;
        for (std::uint32_t i = 0; i < call.tileCount; i++) {
            const std::size_t index = std::size_t{call.firstTile} + i;
            if (index >= records.size() || ((call.textureTile + i) & 7) != overlay_tile) continue;
            records[index].hash = hash;
            records[index].fromFramebuffer = 0;
            records[index].needsReinterpretation = 0;
        }
    }
    state.flushDrawCall();

    rdp.tiles[overlay_tile] = saved_tile;
    rdp.tileHashes[overlay_tile] = saved_hash;
    rdp.textureImage = saved_image;
    rdp.loadRecords[0] = saved_load;
    state.drawCall.textureOn = saved_on;
    state.drawCall.textureTile = saved_tile_index;
    state.drawCall.textureLevels = saved_levels;
    // The tile was restored by direct assignment, so the texture state is marked for the game's
    // next draw to pick up.
    state.markDirty(Kiln::DirtyBit::Texture);
}


const std::array<std::uint16_t, button_image_size * button_image_size>& button_image() noexcept {
    return button_texels;
}

const std::array<std::uint16_t, word_image_width * word_image_height>& word_image() noexcept { return word_texels; }

std::array<std::uint8_t, ring_image_size * ring_image_size> make_progress_ring(float progress) {
    std::array<std::uint8_t, ring_image_size * ring_image_size> image{};
    // Written as a negation so that NaN also yields the empty image.
    if (!(progress > 0.0f)) return image;
    constexpr float radius = 28.0f;
    constexpr float two_pi = 2.0f * std::numbers::pi_v<float>;
    const float arc = std::min(progress, 1.0f) * two_pi;
    // The arc starts at the top and runs clockwise, with y pointing down: progress 0.25 ends at
    // (28, 0), on the right.
    const float end_x = radius * std::sin(arc), end_y = -radius * std::cos(arc);
    for (std::uint32_t row = 0; row < ring_image_size; row++) {
        for (std::uint32_t column = 0; column < ring_image_size; column++) {
            const float x = static_cast<float>(column) + 0.5f - 32.0f, y = static_cast<float>(row) + 0.5f - 32.0f;
            // The arc's ends lie on the circle, so no texel 2.5 or more off it is lit: most are
            // left at intensity 15, alpha 0 without the trigonometry.
            if (const float r2 = x * x + y * y; r2 < 25.4f * 25.4f || r2 > 30.6f * 30.6f) {
                image[row * ring_image_size + column] = 0xF0;
                continue;
            }
            // Swapping the usual arguments gives 0 at the top and growth clockwise, matching arc;
            // negative results from the left half are moved to between pi and two pi.
            float angle = std::atan2(x, -y);
            if (angle < 0.0f) angle += two_pi;
            // Within the arc the distance is to the circle, beyond it to the nearer of the arc's
            // two ends, which gives the stroke round caps.
            const float d = angle <= arc ? std::fabs(std::hypot(x, y) - radius)
                                         : std::min(std::hypot(x - end_x, y - end_y), std::hypot(x, y + radius));
            // Full alpha up to 1.5 from the line, fading to 0 at 2.5. At a distance of 2 it is 0.5
            // x 15, rounded to 8.
            const auto alpha = static_cast<std::uint8_t>(std::lround(std::clamp(2.5f - d, 0.0f, 1.0f) * 15.0f));
            image[row * ring_image_size + column] = static_cast<std::uint8_t>(0xF0 | alpha);
        }
    }
    return image;
}

std::array<std::uint16_t, dpad_image_size * dpad_image_size> make_dpad_image() {
    std::array<std::uint16_t, dpad_image_size * dpad_image_size> image{};
    for (std::uint32_t j = 0; j < dpad_image_size; j++) {
        for (std::uint32_t i = 0; i < dpad_image_size; i++) {
            const float a = static_cast<float>(j) - 19.5f, c = static_cast<float>(i) - 19.5f;
            const float abs_a = std::fabs(a), abs_c = std::fabs(c);
            if (!inside_dpad(abs_c, abs_a)) continue;
            // The shades are layered and later tests override earlier ones. A texel that leaves
            // the cross when moved 2 right or down lies on the lower right edge and gets 44; the
            // rest is a face that darkens slightly towards the lower right.
            std::int32_t h = inside_dpad(std::fabs(c + 2), abs_a) && inside_dpad(std::fabs(a + 2), abs_c)
                                 ? 81 - static_cast<std::int32_t>(std::trunc((a + c) * 0.17f))
                                 : 44;
            // The same test the other way finds the upper left edge and lights it; the next line
            // then darkens the outermost texels at the lower right.
            if (!inside_dpad(std::fabs(c - 2), abs_a) || !inside_dpad(std::fabs(a - 2), abs_c)) h = 109;
            if (!inside_dpad(std::fabs(c + 1), abs_a) || !inside_dpad(std::fabs(a + 1), abs_c)) h = 35;
            // The round centre is shaded the opposite way, brighter at the lower right, so that it
            // looks sunken.
            if (const float r = std::hypot(c, a); r <= 4.3f)
                h = r > 3.2f ? (a + c > 0 ? 98 : 49) : 67 - static_cast<std::int32_t>(std::trunc((a + c) * -1.4f));
            const float m = std::max(abs_a, abs_c);
            // Four arrowheads at once, as m runs along whichever arm the texel is in and s is the
            // room left to the slanted side. At m = 12.5 the half width is 2.48: an offset of 0.5
            // gives the inner 68, 1.5 the rim 99, and 2.5 is outside.
            if (const float s = (16.8f - m) * 0.57735026f - std::min(abs_a, abs_c); m >= 8.4861555f && s >= 0.0f)
                h = m < 9.6f ? 54 : s < 1.0f ? 99 : 68;
            const auto g = static_cast<std::uint32_t>(h) >> 3;
            image[j * dpad_image_size + i] = rgba5551(g, g, g);
        }
    }
    return image;
}

std::vector<std::uint32_t> frame_end_commands(const PresentationOverlayState& o) {
    const std::uint32_t width = o.frame_width, height = o.frame_height;
    const auto prologue = [&] {
        return std::vector<std::uint32_t>{0xE7000000, 0, 0xED000000, (width << 14) | (height << 2),
                                          0xBA001402, 0x00300000, 0xB900031D, 0};
    };
    if (o.black_screen != 0) {
        // The size is shifted to bit 14 below the command byte at bit 24, so 1023 is the widest
        // that fits; 1024 << 14 would change the command itself.
        if (width < 160 || width > 1023 || height < 100 || height > 1023) return {};
        std::vector<std::uint32_t> list = prologue();
        // The rectangle's last column and row are inclusive, hence the minus 1: 319 and 239 for a
        // 320 x 240 frame.
        list.insert(list.end(), {0xF7000000, 0x00010001, 0xF6000000 | ((width - 1) << 14) | ((height - 1) << 2), 0,
                                 0xE7000000, 0});
        return list;
    }
    if (o.prompt_visible == 0) return {};
    std::vector<std::uint32_t> list = prologue();
    list.insert(list.end(), {0xE7000000, 0, 0xF7000000, 0xFFFFFFFF, 0xE7000000, 0});
    return list;
}

void draw_frame_end_overlay(Context& c, Kiln::State& state) {
    const PresentationOverlayState& o = c.overlay;
    const bool hud = o.icons != nullptr && o.hud_alpha != 0;
    // These early returns leave overlay_drawn unset, so a later call can still draw the overlay.
    if ((o.prompt_visible == 0 && o.black_screen == 0 && !hud) || c.overlay_drawn || state.rdp == nullptr) return;
    Kiln::RDP& rdp = *state.rdp;
    // The overlay's positions assume the frame's own 16-bit colour image; with another image
    // bound, such as one of a different width, nothing is drawn.
    if (rdp.colorImage.format != format_rgba || rdp.colorImage.size != size_16 || rdp.colorImage.width != o.frame_width)
        return;
    if (rdp.combineDepth >= stack_limit || rdp.primColorDepth >= stack_limit || rdp.fillColorDepth >= stack_limit ||
        rdp.scissorDepth >= stack_limit)
        return;
    const std::vector<std::uint32_t> commands = frame_end_commands(o);
    const OverlayFrame frame{o.frame_width, o.frame_height};
    // Positions are laid out for a frame about 320 wide and doubled from 512 on.
    const std::int32_t k = o.frame_width < 512 ? 1 : 2;
    {
        const SavedRdpState saved(rdp);
        // The fills go first, so the prompt's images lie over the black screen.
        for (std::size_t i = 0; i + 1 < commands.size(); i += 2) {
            const Kiln::GBIHandler handler = c.game_gbi.slots[commands[i] >> 24];
            if (handler == nullptr) continue;
            // The cursor points into commands, which must stay alive during the call. It is a
            // fresh copy each time, so a handler that advances it does not disturb the loop.
            Kiln::DisplayListCursor cursor = reinterpret_cast<const std::uint8_t*>(&commands[i]);
            handler(state, cursor);
        }
        // The HUD gives way to both the black screen and the prompt.
        if (o.black_screen == 0 && o.prompt_visible == 0) draw_hud(state, o, frame, k);
        if (o.prompt_visible != 0) {
            const auto width = static_cast<std::int32_t>(o.frame_width), height = static_cast<std::int32_t>(o.frame_height);
            // The button's centre in quarter pixels: (1084, 904) for a 320 x 240 frame, that is
            // pixel (271, 226).
            const std::int32_t cx = (width - 49 * k) * 4, cy = (height - 14 * k) * 4;
            if (o.skip_progress > 0.0f) {
                const auto ring = make_progress_ring(o.skip_progress);
                draw_overlay_image(state, frame, ring.data(), ring_image_size, ring_image_size, cx - 24 * k, cy - 24 * k,
                           48 * k, 48 * k, format_ia, size_8, 255);
            }
            draw_overlay_image(state, frame, button_texels.data(), button_image_size, button_image_size, cx - 18 * k,
                       cy - 18 * k, 36 * k, 36 * k, format_rgba, size_16, 255);
            draw_overlay_image(state, frame, word_texels.data(), word_image_width, word_image_height, cx + 33 * k, cy - 15 * k,
                       90 * k, 30 * k, format_rgba, size_16, 255);
        }
    }
    // Set even if the commands came out empty and no image was drawn, so the frame is not tried
    // again.
    c.overlay_drawn = true;
}

}  // namespace zvk::graphics
