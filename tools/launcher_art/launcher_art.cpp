/*
 * Turns a text description into an RGBA picture and packs such a picture as a TGA file. draw_art
 * goes through the text line by line: the image line allocates the pixels, and a later shape line
 * becomes a call to Canvas::shade with a bounding box and a signed distance function. shade turns
 * the distance at a pixel's centre into coverage, and blend lays the colour over what the buffer
 * already holds, so the order of the lines decides what ends up on top. The drawing happens in a
 * local picture, which reaches the caller once the whole description was accepted. encode_tga
 * needs nothing from the drawing code but the finished picture.
 */
#include "tools/launcher_art/launcher_art.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>

namespace zvk::tools {
namespace {

// Keeps both sides within the two bytes encode_tga has for them, and the pixel buffer within 4096
// * 4096 * 4 bytes, 64 MiB.
constexpr int max_side = 4096;

// Channels run from 0 to 1, and the colour is not multiplied by its alpha; blend relies on both.
struct Colour {
    float r = 0, g = 0, b = 0, a = 0;
};

// The digits are checked before std::stoul, which would otherwise accept a sign or "0x" and could
// throw. Eight hex digits fit in 32 bits, so the value cannot overflow. "ff000080" gives r = 1, g
// = b = 0 and a = 128/255, about 0.502. On failure `out` is left as it was.
bool parse_colour(const std::string& text, Colour& out) {
    if (text.size() != 8 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return false;
    }
    const unsigned long value = std::stoul(text, nullptr, 16);
    out.r = static_cast<float>((value >> 24) & 0xFF) / 255.0f;
    out.g = static_cast<float>((value >> 16) & 0xFF) / 255.0f;
    out.b = static_cast<float>((value >> 8) & 0xFF) / 255.0f;
    out.a = static_cast<float>(value & 0xFF) / 255.0f;
    return true;
}

class Canvas {
public:
    explicit Canvas(ArtPicture& picture) : m_picture(picture) {}

    // Covers every pixel of the bounding box by `coverage` (0..1 from the signed distance of
    // the pixel's centre to the shape's edge, negative inside).
    void shade(float left, float top, float right, float bottom, const Colour& colour,
               const std::function<float(float, float)>& distance) {
        // The box grows by a pixel on each side because a soft edge reaches half a pixel beyond
        // the shape, then it is clipped to the picture. x1 and y1 are exclusive. A shape wholly
        // outside leaves an empty range, so nothing is drawn.
        const int x0 = std::max(0, static_cast<int>(std::floor(left)) - 1);
        const int y0 = std::max(0, static_cast<int>(std::floor(top)) - 1);
        const int x1 = std::min(m_picture.width, static_cast<int>(std::ceil(right)) + 1);
        const int y1 = std::min(m_picture.height, static_cast<int>(std::ceil(bottom)) + 1);
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                const float d = distance(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f);
                // A centre on the edge (d = 0) gets half coverage, one at least half a pixel
                // inside gets all of it, and one half a pixel outside gets none.
                const float coverage = std::clamp(0.5f - d, 0.0f, 1.0f);
                if (coverage > 0.0f) {
                    blend(x, y, colour, coverage);
                }
            }
        }
    }

private:
    // Source-over blending on straight alpha: both colours are weighted by their alpha, and the
    // sum is divided by the resulting alpha. ff000080 over an empty pixel gives oa = 0.502 and red
    // 0.502 / 0.502 = 1, so the bytes become 255, 0, 0, 128 and the red is not darkened.
    void blend(int x, int y, const Colour& colour, float coverage) {
        std::uint8_t* p = m_picture.rgba.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(m_picture.width) + static_cast<std::size_t>(x)) * 4;
        const float sa = colour.a * coverage;
        const float da = static_cast<float>(p[3]) / 255.0f;
        const float oa = sa + da * (1.0f - sa);
        const float channels[3] = {colour.r, colour.g, colour.b};
        for (int c = 0; c < 3; ++c) {
            const float dc = static_cast<float>(p[c]) / 255.0f;
            // oa is zero when source and destination are both fully transparent; the test avoids
            // dividing by it.
            const float value = oa > 0.0f ? (channels[c] * sa + dc * da * (1.0f - sa)) / oa : 0.0f;
            p[c] = static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
        }
        p[3] = static_cast<std::uint8_t>(std::lround(std::clamp(oa, 0.0f, 1.0f) * 255.0f));
    }

    ArtPicture& m_picture;
};

// abs folds the four quadrants into one, and q is the offset from an inner box shrunk by the
// radius. Past a corner the hypot of both offsets counts, inside the larger negative one does. For
// a 10 by 10 box at the origin with radius 2, the centre gives q = -3 and so -5, while the corner
// point (10, 10) gives hypot(2, 2) - 2, about 0.83 outside. The radius is capped at half the
// shorter side, beyond which the inner box would turn inside out.
float rounded_box_distance(float px, float py, float x, float y, float w, float h, float radius) {
    radius = std::min(radius, std::min(w, h) * 0.5f);
    const float cx = x + w * 0.5f;
    const float cy = y + h * 0.5f;
    const float qx = std::abs(px - cx) - (w * 0.5f - radius);
    const float qy = std::abs(py - cy) - (h * 0.5f - radius);
    const float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
    return outside + std::min(std::max(qx, qy), 0.0f) - radius;
}

void draw_round(Canvas& canvas, float x, float y, float w, float h, float radius, const Colour& colour) {
    canvas.shade(x, y, x + w, y + h, colour,
                 [=](float px, float py) { return rounded_box_distance(px, py, x, y, w, h, radius); });
}

}  // namespace

// On failure `out` keeps its former content and `error` is set; on success `error` is not touched.
bool draw_art(std::string_view description, ArtPicture& out, std::string& error) {
    ArtPicture picture;
    std::istringstream lines{std::string(description)};
    std::string line;
    int number = 0;
    bool sized = false;
    auto fail = [&](const std::string& why) {
        error = "line " + std::to_string(number) + ": " + why;
        return false;
    };
    while (std::getline(lines, line)) {
        // Blank and comment lines count too, so the number in an error matches the line in a text
        // editor.
        ++number;
        if (const auto hash = line.find('#'); hash != std::string::npos) {
            line.erase(hash);
        }
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) {
            w.push_back(word);
        }
        if (w.empty()) {
            continue;
        }
        const std::string& verb = w[0];
        std::vector<float> n;
        std::vector<Colour> colours;
        for (std::size_t i = 1; i < w.size(); ++i) {
            Colour colour;
            // Eight hex digits are taken as a colour before they are tried as a number, so a
            // coordinate written as 00000010 would land in `colours`.
            if (w[i].size() == 8 && parse_colour(w[i], colour) && (verb != "image")) {
                colours.push_back(colour);
                continue;
            }
            std::size_t used = 0;
            try {
                n.push_back(std::stof(w[i], &used));
            } catch (...) {
                used = 0;
            }
            // std::stof stops at the first character it cannot use: "3px" leaves used = 1 against
            // a size of 3 and is refused. The words of an image line are exempt, since they are
            // read separately below.
            if (used != w[i].size() && verb != "image") {
                return fail("'" + w[i] + "' is no number or colour");
            }
        }
        if (verb == "image") {
            if (sized || w.size() != 5) {
                return fail("image <width> <height> <bottom-up|top-down> <trailer|no-trailer>, once, first");
            }
            // std::atoi yields 0 for a word that does not start with a number, which the range
            // check then refuses.
            picture.width = std::atoi(w[1].c_str());
            picture.height = std::atoi(w[2].c_str());
            if (picture.width < 1 || picture.height < 1 || picture.width > max_side || picture.height > max_side) {
                return fail("the size must lie between 1 and 4096");
            }
            if ((w[3] != "bottom-up" && w[3] != "top-down") || (w[4] != "trailer" && w[4] != "no-trailer")) {
                return fail("the row order is bottom-up or top-down, the trailer trailer or no-trailer");
            }
            picture.bottom_up = w[3] == "bottom-up";
            picture.trailer = w[4] == "trailer";
            // Zero bytes are transparent black, so pixels that no shape touches keep alpha 0.
            picture.rgba.assign(static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 4, 0);
            sized = true;
            continue;
        }
        if (!sized) {
            return fail("the first line must be an image line");
        }
        Canvas canvas(picture);
        // Numbers and colours were collected apart, so their counts decide whether a shape's
        // values are complete, not where the colour stands in the line.
        auto wants = [&](std::size_t numbers) { return n.size() == numbers && colours.size() == 1; };
        if (verb == "fill" && wants(0)) {
            // The outermost pixel centres lie 0.5 inside the box, which is just enough for full
            // coverage: a fill has no soft border.
            draw_round(canvas, 0, 0, static_cast<float>(picture.width), static_cast<float>(picture.height), 0, colours[0]);
        } else if (verb == "rect" && wants(4)) {
            draw_round(canvas, n[0], n[1], n[2], n[3], 0, colours[0]);
        } else if (verb == "round" && wants(5)) {
            draw_round(canvas, n[0], n[1], n[2], n[3], n[4], colours[0]);
        } else if (verb == "disc" && wants(3)) {
            const float cx = n[0], cy = n[1], r = n[2];
            canvas.shade(cx - r, cy - r, cx + r, cy + r, colours[0],
                         [=](float px, float py) { return std::hypot(px - cx, py - cy) - r; });
        } else if (verb == "ring" && wants(4)) {
            // The radius runs along the middle of the band: radius 10 with width 4 covers
            // distances 8 to 12 from the centre.
            const float cx = n[0], cy = n[1], r = n[2], half = n[3] * 0.5f;
            canvas.shade(cx - r - half, cy - r - half, cx + r + half, cy + r + half, colours[0],
                         [=](float px, float py) { return std::abs(std::hypot(px - cx, py - cy) - r) - half; });
        } else if (verb == "line" && wants(5)) {
            const float ax = n[0], ay = n[1], bx = n[2], by = n[3], half = n[4] * 0.5f;
            canvas.shade(std::min(ax, bx) - half, std::min(ay, by) - half, std::max(ax, bx) + half, std::max(ay, by) + half,
                         colours[0], [=](float px, float py) {
                             const float dx = bx - ax, dy = by - ay;
                             const float length = dx * dx + dy * dy;
                             // t is the nearest point's position along the segment. Clamping it to
                             // 0..1 gives the line round ends, and `length`, a squared length, is
                             // zero when both ends coincide, which draws a dot.
                             const float t = length > 0 ? std::clamp(((px - ax) * dx + (py - ay) * dy) / length, 0.0f, 1.0f) : 0.0f;
                             return std::hypot(px - (ax + t * dx), py - (ay + t * dy)) - half;
                         });
        } else {
            return fail("'" + verb + "' with these values is no shape");
        }
    }
    if (!sized) {
        number = 0;
        return fail("the description has no image line");
    }
    out = std::move(picture);
    return true;
}

std::vector<std::uint8_t> encode_tga(const ArtPicture& picture) {
    std::vector<std::uint8_t> file(18, 0);
    file[2] = 2;
    // The sizes are stored low byte first: a width of 300 becomes 44, 1.
    file[12] = static_cast<std::uint8_t>(picture.width & 0xFF);
    file[13] = static_cast<std::uint8_t>(picture.width >> 8);
    file[14] = static_cast<std::uint8_t>(picture.height & 0xFF);
    file[15] = static_cast<std::uint8_t>(picture.height >> 8);
    file[16] = 32;
    // 0x20 declares the top row first. It has to agree with the choice of source_row below, or
    // readers would show the picture upside down.
    file[17] = static_cast<std::uint8_t>(8 | (picture.bottom_up ? 0 : 0x20));
    file.reserve(18 + picture.rgba.size() + 26);
    for (int row = 0; row < picture.height; ++row) {
        // `rgba` holds the top row first, so bottom-up files read it backwards: with height 2, row
        // 0 of the file takes source row 1.
        const int source_row = picture.bottom_up ? picture.height - 1 - row : row;
        const std::uint8_t* p = picture.rgba.data() + static_cast<std::size_t>(source_row) * static_cast<std::size_t>(picture.width) * 4;
        for (int x = 0; x < picture.width; ++x, p += 4) {
            file.insert(file.end(), {p[2], p[1], p[0], p[3]});  // stored blue, green, red, alpha
        }
    }
    if (picture.trailer) {
        // No extension or developer area: two zero offsets, then the signature with its dot and NUL.
        file.insert(file.end(), 8, 0);
        constexpr std::string_view signature = "TRUEVISION-XFILE.";
        file.insert(file.end(), signature.begin(), signature.end());
        file.push_back(0);
    }
    return file;
}

}  // namespace zvk::tools
