/*
 * Checks the TGA reader both through a texture load on the CPU back end and by calling the decoder
 * directly. The load tests build files in memory, add them to the fixture's file interface, then
 * compare the returned handle, the size, the log and the pixels read back. One covers refusals and
 * their messages, another premultiplying and row order. The last test skips the engine and decodes
 * every possible cut of one valid file.
 */
#include "launcher/backend/internal/tga.h"
#include "launcher/backend/testing/backend_test_support.h"

namespace zvk::launcher {
namespace {

using testing::TgaFile;

class TgaTest : public Rml::testing::UiTest {
protected:
    // Loads the bytes as "image.tga" through the engine's file interface.
    Rml::TextureHandle Load(const std::string& bytes, Rml::Vector2i& dimensions) {
        // Cases in a loop reuse this name, so each load depends on the newly added bytes being the
        // ones served.
        files.Add("image.tga", bytes);
        return render.LoadTexture(dimensions, "image.tga");
    }
    RenderInterface_Cpu render;
};

TEST_F(TgaTest, FilesThatAreNoImageOfTheirsAreRefusedWithTheirMessage) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* message;
    };
    // 64 bytes are enough for 4 x 4 at 32 bits, so cases that use them whole are not refused for
    // missing pixels at that size.
    const std::vector<std::uint8_t> pixels(4 * 4 * 4, 0x80);
    // The 16385-high case carries all of its 3 x 16385 pixel bytes, so only the size limit can
    // refuse it. The 0xFFFF-wide one is over that limit as well as short of data.
    const std::vector<Case> cases = {
        {"the header alone", std::string(18, '\0'), "1: Texture file size is smaller than TGAHeader, file is not a valid TGA image."},
        {"run-length encoded", TgaFile(10, 4, 4, 32, 0, pixels), "1: Only 24/32bit uncompressed TGAs are supported."},
        {"16 bits a pixel", TgaFile(2, 4, 4, 16, 0, pixels), "1: Only 24 and 32bit textures are supported."},
        {"one byte short", TgaFile(2, 4, 4, 32, 0, std::vector<std::uint8_t>(pixels.begin(), pixels.end() - 1)),
         "1: Texture file is smaller than its image data, file is not a valid TGA image."},
        {"width 0", TgaFile(2, 0, 4, 32, 0, pixels), "1: Texture file is smaller than its image data, file is not a valid TGA image."},
        {"height above 16384", TgaFile(2, 1, 16385, 24, 0, std::vector<std::uint8_t>(3 * 16385, 0)),
         "1: Texture file is smaller than its image data, file is not a valid TGA image."},
        {"a width whose rows overrun", TgaFile(2, 0xFFFF, 1, 32, 0, pixels), "1: Texture file is smaller than its image data, file is not a valid TGA image."},
    };
    for (const Case& c : cases) {
        system.log.clear();
        // A size the loader cannot produce, so any write to it on a refusal shows up below.
        Rml::Vector2i dimensions{-1, -1};
        EXPECT_EQ(Load(c.bytes, dimensions), 0u) << c.what;
        // Comparing the whole log also proves that a refusal is reported once, not twice.
        EXPECT_EQ(system.log, (std::vector<Rml::String>{c.message})) << c.what;
        EXPECT_EQ(dimensions.x, -1) << c.what << ": no size is reported";
    }
    EXPECT_EQ(render.GetCounters().textures_generated, 0);
    Rml::Vector2i dimensions;
    EXPECT_EQ(render.LoadTexture(dimensions, "missing.tga"), 0u);
    // The 1 is the message of the last case above, as the log is not cleared after the loop.
    EXPECT_EQ(system.log.size(), 1u) << "a file that cannot be opened is not logged";
}

TEST_F(TgaTest, PixelsArePremultipliedAndTurnedUpright) {
    // Rows as stored: blue-green-red(-alpha). Row 0 holds red at alpha 128 and opaque green;
    // row 1 white at alpha 0 and blue at alpha 255.
    const std::vector<std::uint8_t> rows32 = {0, 0, 255, 128, 0, 255, 0, 255, 255, 255, 255, 0, 255, 0, 0, 255};
    // The same four colours without alpha: the white pixel, invisible at alpha 0 in the 32-bit
    // rows, now has to come out opaque.
    const std::vector<std::uint8_t> rows24 = {0, 0, 255, 0, 255, 0, 255, 255, 255, 255, 0, 0};
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::uint8_t> top, bottom;  // RGBA of the image's top and bottom rows
    };
    // Descriptors 0x08 and 0x28 differ only in the origin bit 0x20, so the same bytes must give
    // the same two rows swapped. Red 255 at alpha 128 becomes 255 * 128 / 255 = 128, and white at
    // alpha 0 becomes four zeros.
    const std::vector<Case> cases = {
        // A bottom-left origin: the last stored row is the top one.
        {"32 bits, bottom-left origin", TgaFile(2, 2, 2, 32, 0x08, rows32), {0, 0, 0, 0, 0, 0, 255, 255}, {128, 0, 0, 128, 0, 255, 0, 255}},
        {"32 bits, top-left origin", TgaFile(2, 2, 2, 32, 0x28, rows32), {128, 0, 0, 128, 0, 255, 0, 255}, {0, 0, 0, 0, 0, 0, 255, 255}},
        {"24 bits are opaque", TgaFile(2, 2, 2, 24, 0x20, rows24), {255, 0, 0, 255, 0, 255, 0, 255}, {255, 255, 255, 255, 0, 0, 255, 255}},
    };
    for (const Case& c : cases) {
        Rml::Vector2i dimensions;
        const Rml::TextureHandle texture = Load(c.bytes, dimensions);
        ASSERT_NE(texture, 0u) << c.what;
        EXPECT_EQ(dimensions, (Rml::Vector2i{2, 2})) << c.what;
        const CpuImage image = render.ReadTexture(texture);
        // Two pixels of 4 bytes make a row, so the first 8 bytes are the top one.
        EXPECT_EQ(std::vector<std::uint8_t>(image.pixels.begin(), image.pixels.begin() + 8), c.top) << c.what;
        EXPECT_EQ(std::vector<std::uint8_t>(image.pixels.begin() + 8, image.pixels.end()), c.bottom) << c.what;
        render.ReleaseTexture(texture);
    }
    EXPECT_TRUE(system.log.empty());
}

TEST(TgaDecode, ReadsExactlyTheFileItIsGiven) {
    // Every cut of a valid file is refused or read whole; none reads past the end (the
    // sanitizers watch the copy, which ends where the span does).
    const std::string file = testing::TgaFile(2, 3, 2, 32, 0, std::vector<std::uint8_t>(3 * 2 * 4, 7));
    const std::vector<std::uint8_t> bytes(file.begin(), file.end());
    for (std::size_t size = 0; size <= bytes.size(); ++size) {
        const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
        std::string_view error;
        const auto image = DecodeTga(cut, error);
        // The whole file is 18 + 24 = 42 bytes. Cuts of 0 to 18 bytes fail the header test, 19 to
        // 41 the pixel count, and only 42 decodes.
        EXPECT_EQ(image.has_value(), size == bytes.size()) << size;
        if (!image) {
            EXPECT_FALSE(error.empty()) << size;
        }
    }
}

}  // namespace
}  // namespace zvk::launcher
