/*
 * Checks the packed highlight colours, the paths joined onto a base folder and the load order of
 * the two libraries.
 */
#include "render/core/renderer_constants.h"

#include <gtest/gtest.h>

namespace {

TEST(RendererConstants, PackedHighlightColours) {
    // Red lies in the highest byte and alpha in the lowest. 0.25 scales to 63.75 and is stored as
    // 0x40, while 0.5 scales to 127.5 and is stored as 0x7F, so an exact half goes down.
    EXPECT_EQ(Kiln::highlightSelectedPacked, 0xFF00FF7Fu);
    EXPECT_EQ(Kiln::highlightAllReplacedPacked, 0x40BF407Fu);
    EXPECT_EQ(Kiln::highlightNoneReplacedPacked, 0xBF40407Fu);
}

TEST(RendererConstants, DerivedPaths) {
    const Kiln::ApplicationPaths empty = Kiln::deriveApplicationPaths({});
    EXPECT_TRUE(empty.base.empty());
    EXPECT_TRUE(empty.games.empty());
    EXPECT_TRUE(empty.userConfiguration.empty());
    EXPECT_TRUE(empty.imguiLayout.empty());
    EXPECT_TRUE(empty.log.empty());

    const Kiln::ApplicationPaths paths = Kiln::deriveApplicationPaths("/data/zvk");
    EXPECT_EQ(paths.base, "/data/zvk");
    EXPECT_EQ(paths.games, "/data/zvk/games");
    EXPECT_EQ(paths.userConfiguration, "/data/zvk/kiln.json");
    EXPECT_EQ(paths.imguiLayout, "/data/zvk/kiln-imgui.ini");
    EXPECT_EQ(paths.log, "/data/zvk/kiln.log");
}

TEST(RendererConstants, LibrariesInLoadOrder) {
    EXPECT_EQ(Kiln::besideModuleLibraries[0].fileName, "dxil.dll");
    EXPECT_EQ(Kiln::besideModuleLibraries[1].fileName, "dxcompiler.dll");
    EXPECT_TRUE(Kiln::besideModuleLibraries[0].required && Kiln::besideModuleLibraries[1].required);
}

}  // namespace
