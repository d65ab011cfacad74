/*
 * Exercises draw_art and encode_tga on tiny pictures held in memory. The tests cover the byte
 * layout of the file in both row orders, the coverage of a disc's edge pixels, and the exact text
 * of the errors, including the line number.
 */
#include "tools/launcher_art/launcher_art.h"

#include <gtest/gtest.h>

namespace zvk::tools {
namespace {

// The picture is 3 by 2 with only its top row painted, so a swapped row order shows up as paint in
// the wrong row.
TEST(LauncherArt, PicturesKeepTheirRowOrderAndTrailer) {
    struct Case {
        const char* order;
        const char* trailer;
        bool bottom_up;
        std::size_t trailer_bytes;
    };
    for (const Case& c : {Case{"bottom-up", "trailer", true, 26}, Case{"top-down", "no-trailer", false, 0}}) {
        SCOPED_TRACE(c.order);
        ArtPicture picture;
        std::string error;
        ASSERT_TRUE(draw_art(std::string("image 3 2 ") + c.order + " " + c.trailer + "\nrect 0 0 3 1 ff000080\n", picture, error)) << error;
        const auto file = encode_tga(picture);
        // Header, pixels and trailer: 18 + 24 + 26 = 68 bytes in the first case, 42 in the second.
        ASSERT_EQ(file.size(), 18u + 3 * 2 * 4 + c.trailer_bytes);
        EXPECT_EQ(file[2], 2);
        EXPECT_EQ(file[12], 3);
        EXPECT_EQ(file[14], 2);
        EXPECT_EQ(file[16], 32);
        EXPECT_EQ((file[17] & 0x20) != 0, !c.bottom_up);
        // The red top row is the file's second row when stored bottom row first.
        const std::size_t red_row = c.bottom_up ? 1 : 0;
        // A row takes 12 bytes: three pixels of four bytes.
        const std::uint8_t* red = file.data() + 18 + red_row * 12;
        EXPECT_EQ(red[2], 255);  // red, stored as blue, green, red, alpha
        // The 80 of ff000080 is 128, and blending over an empty pixel must keep it.
        EXPECT_EQ(red[3], 128);
        const std::uint8_t* empty = file.data() + 18 + (1 - red_row) * 12;
        EXPECT_EQ(empty[3], 0);
        if (c.trailer_bytes != 0) {
            // The last 18 bytes are the 17 characters of the signature and its NUL.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data()) + file.size() - 18, 17), "TRUEVISION-XFILE.");
            EXPECT_EQ(file.back(), 0);
        }
    }
}

TEST(LauncherArt, ShapesCoverTheirPixelsWithSoftEdges) {
    ArtPicture picture;
    std::string error;
    ASSERT_TRUE(draw_art("image 20 20 top-down no-trailer\nfill 000000ff\ndisc 10 10 5 ffffffff\n", picture, error)) << error;
    // Reads the red byte. White over opaque black makes it the coverage times 255: pixel (14, 10)
    // has d = 4.53 - 5 = -0.47, so coverage 0.97 and a value near 248.
    auto at = [&](int x, int y) { return picture.rgba[(static_cast<std::size_t>(y) * 20 + static_cast<std::size_t>(x)) * 4]; };
    EXPECT_EQ(at(10, 10), 255);
    EXPECT_EQ(at(0, 0), 0);
    EXPECT_EQ(at(13, 10), 255);   // pixel centres inside by more than half a pixel are covered
    EXPECT_GT(at(14, 10), 0);     // 4.53 from the centre: the edge runs through it
    EXPECT_LT(at(14, 10), 255);
    EXPECT_EQ(at(16, 10), 0);
}

TEST(LauncherArt, BadLinesNameTheirNumber) {
    const struct {
        const char* description;
        const char* error;
    } cases[] = {
        {"rect 0 0 1 1 ffffffff\n", "line 1: the first line must be an image line"},
        {"image 0 4 bottom-up trailer\n", "line 1: the size must lie between 1 and 4096"},
        {"image 4 4 sideways trailer\n", "line 1: the row order is bottom-up or top-down, the trailer trailer or no-trailer"},
        {"image 4 4 top-down trailer\n# fine\ndisc 1 1 ffffffff\n", "line 3: 'disc' with these values is no shape"},
        {"image 4 4 top-down trailer\nrect 0 0 one 1 ffffffff\n", "line 2: 'one' is no number or colour"},
        {"", "line 0: the description has no image line"},
    };
    for (const auto& c : cases) {
        ArtPicture picture;
        std::string error;
        EXPECT_FALSE(draw_art(c.description, picture, error)) << c.description;
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
}  // namespace zvk::tools
