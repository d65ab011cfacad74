// The documents of the painted reference images (testdata/goldens), shared by every back end's
// tests: each is drawn at 160 x 100 pixels with Barlow loaded and the sprite sheet at
// "art/sheet.tga".
#pragma once

#include "launcher/backend/testing/backend_test_support.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace zvk::launcher::testing {

inline constexpr Rml::Vector2i paint_fixture_size{160, 100};

// An 8 x 8 sheet of four 4 x 4 quadrants: red, green (top), blue, white (bottom), stored
// bottom row first as a TGA file is.
inline std::string SpriteSheet() {
    std::vector<std::uint8_t> pixels;
    for (int row = 7; row >= 0; --row) {
        for (int column = 0; column < 8; ++column) {
            const bool top = row < 4, left = column < 4;
            const std::array<std::uint8_t, 4> bgra = top ? (left ? std::array<std::uint8_t, 4>{0, 0, 255, 255} : std::array<std::uint8_t, 4>{0, 255, 0, 255})
                                                         : (left ? std::array<std::uint8_t, 4>{255, 0, 0, 255} : std::array<std::uint8_t, 4>{255, 255, 255, 255});
            pixels.insert(pixels.end(), bgra.begin(), bgra.end());
        }
    }
    return TgaFile(2, 8, 8, 32, 0, pixels);
}


struct PaintFixture {
    std::string name;
    std::string style;
    std::string body;
};

inline std::string PaneRows() {
    std::string rows;
    for (int i = 0; i < 6; ++i) rows += "<div class='row" + std::string(i % 2 == 0 ? " even" : "") + "'/>";
    return rows;
}

/// The fixtures by the name of their reference image. "clipped_pane" is drawn with #pane
/// scrolled down by 30 pixels after a first update.
inline const std::vector<PaintFixture>& PaintFixtures() {
    static const std::vector<PaintFixture> fixtures = [] {
        const std::string rows = PaneRows();
        return std::vector<PaintFixture>{
            {"button",
             "body { background-color: #202830; font-size: 16px; }"
             "#play { position: absolute; left: 20px; top: 20px; width: 100px; height: 40px; border: 3px #ffb23e;"
             " border-radius: 8px; background-color: #2b2418; color: #fff0c0; text-align: center; line-height: 40px; }",
             "<button id='play'>Play</button>"},
            {"text",
             "body { background-color: #0b0f18; color: #d8dde8; font-size: 20px; }"
             "#t { position: absolute; left: 10px; top: 10px; line-height: 24px; }",
             "<div id='t'>Stop / return home</div>"},
            {"sprite",
             "@spritesheet art { src: art/sheet.tga; quad-red: 0px 0px 4px 4px; quad-white: 4px 4px 4px 4px; }"
             "body { background-color: #000000; }"
             "#a { position: absolute; left: 10px; top: 10px; width: 4px; height: 4px; decorator: image(quad-red); }"
             "#b { position: absolute; left: 30px; top: 10px; width: 16px; height: 16px; decorator: image(quad-white); }"
             "#c { position: absolute; left: 60px; top: 10px; }"
             "#d { position: absolute; left: 80px; top: 10px; width: 16px; height: 16px; opacity: 0.5; }",
             "<div id='a'/><div id='b'/><img id='c' src='art/sheet.tga'/><img id='d' src='art/sheet.tga' rect='4 0 4 4'/>"},
            {"box_shadow",
             "body { background-color: #e8ecf2; }"
             "#card { position: absolute; left: 50px; top: 20px; width: 60px; height: 40px; background-color: #ffffff;"
             " border-radius: 6px; box-shadow: 0px 6px 12px rgba(0, 0, 0, 0.5); }",
             "<div id='card'/>"},
            {"rotated",
             "body { background-color: #101418; }"
             "#box { position: absolute; left: 58px; top: 28px; width: 40px; height: 40px; border: 2px #fff0c0;"
             " background-color: #3060c0; transform: rotate(45deg); overflow: hidden; }"
             "#strip { width: 80px; height: 10px; margin-top: 15px; background-color: #ff0000; }",
             "<div id='box'><div id='strip'/></div>"},
            {"clipped_pane",
             "body { background-color: #0b0f18; }"
             "#pane { position: absolute; left: 20px; top: 10px; width: 100px; height: 60px; overflow: auto;"
             " background-color: #121826; border: 1px #2a3550; color: #ffffff; }"
             ".row { height: 20px; margin-bottom: 4px; background-color: #1e2639; }"
             ".row.even { background-color: #ffb23e; }",
             "<div id='pane'>" + rows + "</div>"},
        };
    }();
    return fixtures;
}

// Within 2 levels a channel of the reference. Where the reference's neighbourhood is not one
// colour (an edge, which a 4-sample layer covers in parts and the reference's one sample wholly
// or not at all), the pixel is a mix of the colours around it: within `edge_slack` of their
// range (8; a rounded corner over a blurred shadow mixes in the shadow under the corner, which
// the reference never shows, up to 16 darker).
inline std::string CompareWithReference(const CpuImage& actual, const CpuImage& expected, int edge_slack = 8) {
    if (actual.width != expected.width || actual.height != expected.height) return "size differs";
    const auto text = [](const Pixel& p) {
        return std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]) + " " + std::to_string(p[3]);
    };
    for (int y = 0; y < expected.height; ++y) {
        for (int x = 0; x < expected.width; ++x) {
            const Pixel centre = expected.At(x, y), a = actual.At(x, y);
            Pixel low = centre, high = centre;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const Pixel n = expected.At(std::clamp(x + dx, 0, expected.width - 1), std::clamp(y + dy, 0, expected.height - 1));
                    for (std::size_t c = 0; c < 4; ++c) {
                        low[c] = std::min(low[c], n[c]);
                        high[c] = std::max(high[c], n[c]);
                    }
                }
            }
            const bool edge = low != high;
            for (std::size_t c = 0; c < 4; ++c) {
                const int lo = edge ? low[c] - edge_slack : centre[c] - 2, hi = edge ? high[c] + edge_slack : centre[c] + 2;
                if (a[c] < lo || a[c] > hi) {
                    return std::to_string(x) + "," + std::to_string(y) + (edge ? " (edge)" : "") + ": " + text(a) + " vs " + text(centre);
                }
            }
        }
    }
    return {};
}

inline const PaintFixture& PaintFixtureNamed(std::string_view name) {
    for (const PaintFixture& fixture : PaintFixtures()) {
        if (fixture.name == name) return fixture;
    }
    static const PaintFixture none;
    return none;
}

}  // namespace zvk::launcher::testing
