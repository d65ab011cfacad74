/*
 * Checks the result lines at two levels. The first three tests use their own RendererResultLines,
 * so each starts with empty slots; the last goes through the process-wide table and reads back the
 * file named by ZVK_SUPPORT_LOG.
 */
#include "render/rhi/renderer_result.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using rhi::RendererResultLines;

TEST(RendererResult, AlternatingCodesGiveSixteenLinesThenTheLimitThenNothing) {
    RendererResultLines lines;
    std::vector<std::string> written;
    for (std::uint32_t i = 0; i < 40; ++i) {
        std::string line = lines.record(2, 0, (i % 2 == 0) ? 0u : 0xC0000002u);
        if (!line.empty()) {
            written.push_back(line);
        }
    }
    // All 40 calls change the code, so the first 16 give code lines, the 17th gives the limit line
    // and the other 23 give nothing.
    ASSERT_EQ(written.size(), 17u);
    EXPECT_EQ(written[0], "renderer_result=vulkan/present/0x00000000");
    EXPECT_EQ(written[1], "renderer_result=vulkan/present/0xc0000002");
    EXPECT_EQ(written[15], "renderer_result=vulkan/present/0xc0000002");
    EXPECT_EQ(written[16], "renderer_result=vulkan/present/limit");
}

TEST(RendererResult, RepeatsWriteNothingAndSlotsAreApart) {
    RendererResultLines lines;
    EXPECT_EQ(lines.record(1, 0, 0), "renderer_result=d3d12/present/0x00000000");
    EXPECT_EQ(lines.record(1, 0, 0), "");
    // The code 0 was just reported for present, but resize has a slot of its own, so it counts as
    // a first result.
    EXPECT_EQ(lines.record(1, 2, 0), "renderer_result=d3d12/resize/0x00000000");
    EXPECT_EQ(lines.record(2, 1, 1000001003u), "renderer_result=vulkan/acquire/0x3b9acdeb");
    EXPECT_EQ(lines.record(2, 2, 0), "renderer_result=vulkan/resize/0x00000000");
    // The slots start at a value no 32-bit code equals.
    EXPECT_EQ(lines.record(2, 0, 0xFFFFFFFFu), "renderer_result=vulkan/present/0xffffffff");
}

TEST(RendererResult, UnknownApiOrOperationWritesNothing) {
    RendererResultLines lines;
    // Each pair is just outside a valid range: APIs are 1 and 2, operations 0 to 2.
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {{3, 0}, {0, 0}, {1, 3}, {2, 3}};
    for (const auto& [api, operation] : cases) {
        EXPECT_EQ(lines.record(api, operation, 0), "") << api << "/" << operation;
    }
}

TEST(RendererResult, ProcessTableAppendsToTheSupportLog) {
    // The process id in the name keeps test processes running side by side out of each other's
    // file.
    const std::filesystem::path log =
        std::filesystem::temp_directory_path() / ("zvk_renderer_result_" + std::to_string(::getpid()) + ".log");
    // Lines are appended, so a file left by an earlier run would upset the count.
    std::filesystem::remove(log);
    ASSERT_EQ(::setenv("ZVK_SUPPORT_LOG", log.c_str(), 1), 0);
    // The process-wide table cannot be reset, so the expected lines hold only if nothing earlier
    // in this process recorded a Vulkan present or resize.
    for (int i = 0; i < 20; ++i) {
        rhi::recordRendererResult(2, 0, static_cast<std::uint32_t>(i % 2));
    }
    rhi::recordRendererResult(3, 0, 0);
    rhi::recordRendererResult(2, 3, 0);
    // Present has used up its lines by now; resize still writes because each slot has its own
    // counter.
    rhi::recordRendererResult(rhi::RendererResultApi::VULKAN, rhi::RendererResultOperation::RESIZE, 0);
    ::unsetenv("ZVK_SUPPORT_LOG");
    std::ifstream in(log);
    std::vector<std::string> written;
    for (std::string line; std::getline(in, line);) {
        written.push_back(line);
    }
    // Removed before the assertions, so a failing one leaves no file behind.
    std::filesystem::remove(log);
    // 16 present codes, the present limit line and one resize line; the two invalid calls add
    // nothing.
    ASSERT_EQ(written.size(), 18u);
    EXPECT_EQ(written[0], "renderer_result=vulkan/present/0x00000000");
    EXPECT_EQ(written[15], "renderer_result=vulkan/present/0x00000001");
    EXPECT_EQ(written[16], "renderer_result=vulkan/present/limit");
    EXPECT_EQ(written[17], "renderer_result=vulkan/resize/0x00000000");
}

}  // namespace
