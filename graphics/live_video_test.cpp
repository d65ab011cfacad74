#include <gtest/gtest.h>

#include "graphics/video_settings.h"

namespace zvk::graphics {
namespace {

// The launcher packs fps, mode, VSync, blur and API into one word with the request id above them;
// the id plays no part in the settings.
TEST(LiveVideoRequest, DecodesEveryFieldAndChecksTheirRanges) {
    struct Case {
        std::uint32_t word;
        VideoSettings expected;
    };
    const auto settings = [](std::uint32_t fps, std::uint32_t mode, bool vsync, std::uint32_t blur,
                             std::uint32_t api, bool valid) {
        VideoSettings s;
        s.fps = fps;
        s.mode = mode;
        s.vsync = vsync;
        s.blur = blur;
        s.graphics_api = api;
        s.fog_percent = 100;
        s.weapon_shortcuts = true;
        s.valid = valid;
        return s;
    };
    const Case cases[] = {
        {60 | 1u << 12 | 2u << 13, settings(60, 0, true, 2, 0, true)},
        {240 | 1u << 10 | 2u << 15 | 77u << 17, settings(240, 1, false, 0, 2, true)},
        {1000 | 2u << 10 | 1u << 13 | 1u << 15, settings(1000, 2, false, 1, 1, true)},
        {59 | 1u << 10, settings(59, 1, false, 0, 0, false)},
        {1001 & 0x3FF, settings(1001 & 0x3FF, 0, false, 0, 0, false)},
        {60 | 3u << 10, settings(60, 3, false, 0, 0, false)},
        {60 | 3u << 13, settings(60, 0, false, 3, 0, false)},
        {60 | 3u << 15, settings(60, 0, false, 0, 3, false)},
    };
    for (const Case& c : cases) EXPECT_EQ(decode_live_video_request(c.word), c.expected) << std::hex << c.word;
}

}  // namespace
}  // namespace zvk::graphics
