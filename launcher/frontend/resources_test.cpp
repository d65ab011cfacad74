// The file interface over the program's resources and a live tool window's asset folder.
#include "launcher/backend/backend.h"
#include "launcher/frontend/frontend.h"
#include "platform/resources.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace zvk::launcher {
namespace {

// Reads on from the handle's current position until Read returns 0, which is the sole end mark
// here, so a short chunk in the middle does no harm. A file of 65,554 bytes needs at least 17
// reads that return data: 16 full chunks make 65,536, and 18 bytes remain.
std::vector<std::uint8_t> ReadAll(Resources& files, Rml::FileHandle handle) {
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[4096];
    for (std::size_t n; (n = files.Read(chunk, sizeof chunk, handle)) != 0;) bytes.insert(bytes.end(), chunk, chunk + n);
    return bytes;
}

// Fetches the block straight from the platform, past the Resources class, to give the tests an
// independent reference. A missing id gives an empty vector, so a comparison with it says nothing
// unless the other side is known to hold bytes.
std::vector<std::uint8_t> ResourceBytes(std::uint32_t id) {
    const auto block = platform::find_resource(id);
    if (!block) return {};
    const auto* begin = reinterpret_cast<const std::uint8_t*>(block->data());
    return {begin, begin + block->size()};
}

TEST(Resources, EveryNameServesItsResource) {
    // The size of the name table is pinned here, so adding or removing a name means changing this
    // number too.
    ASSERT_EQ(ResourceNames().size(), 29u);
    Resources files;
    for (const ResourceName& entry : ResourceNames()) {
        SCOPED_TRACE(std::string(entry.name));
        // 215 is an id with no resource behind it, as the end of this test confirms, so a name
        // mapped to it could not be opened.
        EXPECT_NE(entry.id, 215u);
        const Rml::FileHandle handle = files.Open(std::string(entry.name));
        ASSERT_NE(handle, 0u);
        const std::vector<std::uint8_t> bytes = ReadAll(files, handle);
        EXPECT_FALSE(bytes.empty());
        EXPECT_EQ(bytes, ResourceBytes(entry.id));
        files.Close(handle);
    }
    // Index 14 ties this check to the order of the name table: a name inserted before that entry
    // shifts it.
    EXPECT_EQ(ResourceBytes(212), ResourceBytes(ResourceNames()[14].id));  // generic.tga is xbox.tga
    EXPECT_FALSE(platform::find_resource(215).has_value());
}

// Slash, backslash and colon each end the folder part, so "a/b\about-window.rml" and "C:main.rml"
// are found by what follows. The name left over must match exactly: a capital letter or a trailing
// space is enough to refuse it, and "a/" leaves an empty name.
TEST(Resources, TheFileNameAfterTheLastSlashDecidesAndIsCaseSensitive) {
    Resources files;
    const struct {
        const char* path;
        std::uint32_t id;  // 0: refused
    } cases[] = {
        {"a/b\\about-window.rml", 228}, {"controls-art/ui-details.tga", 219}, {"C:main.rml", 201}, {"/theme.rcss", 202},
        {"Main.rml", 0},                {"main.rml ", 0},                     {"", 0},              {"a/", 0},
        {"rom-asset/asset-7.tga", 0},   // no live asset folder in the main window
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const Rml::FileHandle handle = files.Open(c.path);
        // Refusal is the handle 0, so a refused row has nothing to read or close.
        if (c.id == 0) {
            EXPECT_EQ(handle, 0u);
            continue;
        }
        ASSERT_NE(handle, 0u);
        EXPECT_EQ(ReadAll(files, handle), ResourceBytes(c.id));
        files.Close(handle);
    }
}

// The function given to the constructor stands in for the platform lookup and finds nothing. A
// count of 1 shows that a known name is looked up once and then refused, with no other id tried,
// even though a live asset folder is set.
TEST(Resources, AMissingResourceEndsTheSearch) {
    int asked = 0;
    Resources files([&](std::uint32_t) -> std::optional<std::span<const std::byte>> {
        ++asked;
        return std::nullopt;
    });
    files.SetLiveAssetFolder(std::filesystem::temp_directory_path());
    EXPECT_EQ(files.Open("main.rml"), 0u);
    EXPECT_EQ(asked, 1);
}

// The third argument of Seek is the origin: 0 for the start, 1 for the current position, 2 for the
// end. A target outside 0 to size is refused and leaves the position where it was, which the Tell
// after each refusal checks.
TEST(Resources, SeekStaysInsideTheFile) {
    Resources files;
    const Rml::FileHandle handle = files.Open("theme.rcss");
    ASSERT_NE(handle, 0u);
    const std::size_t size = ResourceBytes(202).size();
    EXPECT_EQ(files.Length(handle), size);
    // The position just past the last byte is valid: Seek accepts it, and a Read there returns 0.
    EXPECT_TRUE(files.Seek(handle, 0, 2));
    EXPECT_EQ(files.Tell(handle), size);
    EXPECT_FALSE(files.Seek(handle, 1, 2));
    EXPECT_EQ(files.Tell(handle), size);
    char byte = 0;
    EXPECT_EQ(files.Read(&byte, 1, handle), 0u);
    EXPECT_TRUE(files.Seek(handle, -3, 1));
    EXPECT_EQ(files.Tell(handle), size - 3);
    char tail[8] = {};
    // Eight bytes are asked for with three left, which is a short read and not a failure.
    EXPECT_EQ(files.Read(tail, sizeof tail, handle), 3u);
    EXPECT_EQ(files.Tell(handle), size);
    // A target before the start and an unknown origin are both refused, so the position is still
    // the end.
    EXPECT_FALSE(files.Seek(handle, -1, 0));
    EXPECT_FALSE(files.Seek(handle, 0, 3));
    EXPECT_EQ(files.Tell(handle), size);
    EXPECT_TRUE(files.Seek(handle, 0, 0));
    EXPECT_EQ(files.Tell(handle), 0u);
    files.Close(handle);
}

// Builds an uncompressed true-colour TGA: an 18-byte header, then pixels and `extra` bytes, both
// filled with 0x40. Width and height are stored low byte first, so 129 becomes 0x81, 0x00. A
// non-zero `id_length` only sets the header byte and adds no bytes for the field. Tga(8, 8, 32,
// 26) is 18 + 256 + 26 = 300 bytes long.
std::vector<std::uint8_t> Tga(int width, int height, int bits, std::size_t extra = 0, std::uint8_t id_length = 0) {
    std::vector<std::uint8_t> file(18, 0);
    file[0] = id_length;
    file[2] = 2;
    file[12] = static_cast<std::uint8_t>(width & 0xFF);
    file[13] = static_cast<std::uint8_t>(width >> 8);
    file[14] = static_cast<std::uint8_t>(height & 0xFF);
    file[15] = static_cast<std::uint8_t>(height >> 8);
    file[16] = static_cast<std::uint8_t>(bits);
    // Growing the vector fills just the new bytes, so the header written above stays as it is.
    file.resize(18 + static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * static_cast<std::size_t>(bits / 8) + extra, 0x40);
    return file;
}

TEST(Resources, LiveAssetsArePlainSmallPicturesOfTheAssetFolder) {
    // The process id keeps test processes that run at the same time out of each other's folder,
    // and the removal that follows clears what an earlier run with the same id may have left.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("zvk-live-assets-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "sub");
    // The stream closes when the lambda returns, so the file is complete on disk before Open looks
    // at it.
    const auto write = [&](const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
        std::ofstream out(folder / path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    write("asset-7.tga", Tga(128, 128, 32));
    // At 18 + 129 * 4 * 4 = 2,082 bytes this file is far below the largest accepted size, so its
    // refusal must come from the width.
    write("asset-8.tga", Tga(129, 4, 32));
    write("asset-9.tga", Tga(8, 8, 24));
    write("asset-10.tga", Tga(8, 8, 32, 26));
    write("asset-11.tga", Tga(8, 8, 32, 0, 1));
    // The content is a valid small picture, so the name alone causes the refusal.
    write("asset-12.png", Tga(8, 8, 32));
    write("sub/asset-13.tga", Tga(8, 8, 32));
    write("asset-14.tga", std::vector<std::uint8_t>(17, 0));
    write("asset-15.tga", Tga(1, 129, 32));
    // A plain read-only open of a FIFO blocks until a writer appears, so losing this check would
    // show as a hanging test and not as a failed expectation.
    ASSERT_EQ(::mkfifo((folder / "asset-16.tga").c_str(), 0600), 0);   // nobody writes it
    Resources files;
    files.SetLiveAssetFolder(folder);
    const struct {
        const char* path;
        bool opens;
    } cases[] = {
        {"rom-asset/asset-7.tga", true},       // 128 x 128: 65,554 bytes, the most
        {"rom-asset/asset-8.tga", false},      // 129 wide
        {"rom-asset/asset-15.tga", false},     // 129 high
        {"rom-asset/asset-9.tga", false},      // 24-bit
        {"rom-asset/asset-10.tga", false},     // a trailer after the pixels
        {"rom-asset/asset-11.tga", false},     // an ID field
        {"rom-asset/asset-12.png", false},
        {"rom-asset/sub/asset-13.tga", false}, // a slash in the name
        {"rom-asset/..\\asset-7.tga", false},
        {"rom-asset/c:asset-7.tga", false},
        {"rom-asset/asset-14.tga", false},     // shorter than a header
        {"rom-asset/asset-16.tga", false},     // a pipe: refused, never waited on
        {"rom-asset/asset-99.tga", false},     // no such file
        {"rom-asset/", false},
        {"asset-7.tga", false},                // not under rom-asset/
        {"Rom-asset/asset-7.tga", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const Rml::FileHandle handle = files.Open(c.path);
        EXPECT_EQ(handle != 0, c.opens);
        if (handle == 0) continue;
        // 18 + 128 * 128 * 4 = 65,554. The length and content are those of asset-7, the one row
        // that opens; another opening row would need its own expected values.
        EXPECT_EQ(files.Length(handle), 65'554u);
        EXPECT_EQ(ReadAll(files, handle), Tga(128, 128, 32));
        files.Close(handle);
    }
    std::filesystem::remove_all(folder);
}

TEST(Resources, ThePicturesHaveTheirSizesRowOrderAndTrailer) {
    const struct {
        std::uint32_t id;
        int width;
        int height;
        // Joins two properties that go together in these files: rows stored from the bottom up,
        // and a 26-byte footer after the pixels. Picture 229 has neither.
        bool bottom_up_with_trailer;
    } cases[] = {
        {212, 904, 680, true},   {213, 904, 625, true},  {214, 904, 1601, true}, {216, 1024, 1536, true},
        {217, 1024, 642, true},  {218, 72, 56, true},    {219, 384, 320, true},  {224, 256, 128, true},
        {225, 384, 128, true},   {229, 98, 96, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const std::vector<std::uint8_t> file = ResourceBytes(c.id);
        // The checks below index up to byte 17, so a shorter file has to stop the test here.
        ASSERT_GE(file.size(), 18u);
        EXPECT_EQ(file[0], 0);
        EXPECT_EQ(file[2], 2);
        // The low byte comes first: 904 is stored as 136, 3, and 136 + 3 * 256 = 904.
        EXPECT_EQ(file[12] | (file[13] << 8), c.width);
        EXPECT_EQ(file[14] | (file[15] << 8), c.height);
        EXPECT_EQ(file[16], 32);
        // Bit 0x20 of the descriptor byte set means that the first stored row is the top one.
        EXPECT_EQ((file[17] & 0x20) == 0, c.bottom_up_with_trailer);
        // Picture 218 gives 18 + 72 * 56 * 4 = 16,146 bytes, and 16,172 with its footer.
        const std::size_t pixels = 18 + static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height) * 4;
        ASSERT_EQ(file.size(), pixels + (c.bottom_up_with_trailer ? 26 : 0));
        if (c.bottom_up_with_trailer) {
            // The signature has 17 characters, and the literal's closing zero is the 18th byte
            // compared.
            EXPECT_EQ(std::memcmp(file.data() + file.size() - 18, "TRUEVISION-XFILE.", 18), 0);
        }
    }
}

// The controller art's cells lie where the binding chips and highlights cut them out.
TEST(Resources, TheChipAndHighlightCellsLieAtTheirRects) {
    const std::vector<std::uint8_t> chips_file = ResourceBytes(216);
    const std::optional<CpuImage> chips = DecodeTgaFile(chips_file);
    ASSERT_TRUE(chips.has_value());
    const auto alpha = [](const CpuImage& image, int x, int y) { return image.At(x, y)[3]; };
    // The sheet holds 128 x 96 slots, eight to a row. The last cell, 123, falls in column 3 of row
    // 15, at x 384 and y 1440, which fits the 1024 x 1536 picture.
    for (int cell = 0; cell < 124; ++cell) {
        SCOPED_TRACE(cell);
        const int x = 128 * (cell % 8);
        const int y = 96 * (cell / 8);
        // Neighbouring cells form pairs that share a position, and the 18 positions repeat every
        // 36 cells. Cell 48 gives 24 % 18 = 6 and so is 112 wide; cell 4 gives 2 and is 88 wide.
        // From cell 108 on, the width is 98 whatever the position.
        const int position = (cell / 2) % 18;
        const int width = cell >= 108 ? 98 : (position >= 6 && position <= 9 ? 112 : 88);
        EXPECT_EQ(alpha(*chips, x + width / 2, y + 44), 255);
        EXPECT_EQ(alpha(*chips, x + width - 3, y + 44), 255);   // inside its right edge
        EXPECT_EQ(alpha(*chips, x + width + 2, y + 44), 0);     // the slot's gap
        EXPECT_EQ(alpha(*chips, x + width / 2, y + 92), 0);     // below the 88-pixel cell
    }
    // Cell 4 (the Xbox A chip) is 88 wide, cell 48 (a PlayStation trigger) 112, 123 (mouse) 98.
    EXPECT_EQ(alpha(*chips, 512 + 85, 44), 255);
    EXPECT_EQ(alpha(*chips, 0 + 109, 576 + 44), 255);
    EXPECT_EQ(alpha(*chips, 384 + 95, 1440 + 44), 255);

    const std::optional<CpuImage> highlights = DecodeTgaFile(ResourceBytes(217));
    ASSERT_TRUE(highlights.has_value());
    const struct {
        // `index` just labels a failure; the rectangle is given in full and not derived from it.
        int index, x, y, w, h;
    } cells[] = {{0, 0, 0, 148, 148}, {8, 172, 152, 245, 91}, {24, 0, 403, 133, 59}, {36, 326, 499, 95, 143}, {43, 730, 499, 91, 91}};
    for (const auto& c : cells) {
        SCOPED_TRACE(c.index);
        // A glow may be partly transparent, so its centre has to be above 0 and not exactly 255.
        EXPECT_GT(alpha(*highlights, c.x + c.w / 2, c.y + c.h / 2), 0);
        EXPECT_EQ(alpha(*highlights, c.x + 1, c.y + 1), 0) << "a rounded glow leaves its cell's corner clear";
    }
}

}  // namespace
}  // namespace zvk::launcher
