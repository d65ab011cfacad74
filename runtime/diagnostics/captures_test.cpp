/*
 * Checks the capture writers by reading back the files they leave in a temporary folder. The RAM
 * tests use word patterns whose byte order shows in the output. The frame tests drive
 * write_frame_captures through a fake renderer that counts imports, and collect trace events as
 * text. The last test feeds is_valid_frame a table of edge cases directly.
 */
#include "runtime/diagnostics/captures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "runtime/execution/execution.h"
#include "tools/test_support/test_support.h"

namespace zvk::diagnostics {
namespace {

using test_support::read_file;
using test_support::TempFolder;

// Gives every word its own value, so both the byte order and the position of a word can be seen in
// the file.
TEST(Captures, RdramImageIsInGuestByteOrder) {
    std::vector<std::uint8_t> rdram(execution::rdram_size);
    for (std::uint32_t word = 0; word < execution::rdram_size / 4; ++word) {
        const std::uint32_t value = 0x0102'0304u + word;  // guest word at 4 * word, host order
        std::memcpy(&rdram[4 * word], &value, 4);
    }
    test_support::TempFolder folder;
    CaptureSession session;
    session.rdram = rdram.data();
    session.rdram_capture_path = (folder / "rdram.bin").string();
    ASSERT_TRUE(write_rdram_capture(session));
    const std::string image = read_file(folder / "rdram.bin");
    ASSERT_EQ(image.size(), 4u * 1024 * 1024);
    const std::string first(image.data(), 8);
    EXPECT_EQ(first, std::string("\x01\x02\x03\x04\x01\x02\x03\x05", 8));
    // The last word is 0x01020304 + 0xFFFFF = 0x01120303, written high byte first. It shows that
    // the dump reaches the end of RAM.
    EXPECT_EQ(image.substr(execution::rdram_size - 4), std::string("\x01\x12\x03\x03", 4));  // word 0xFFFFF
}

// The session has no renderer and no guest RAM either, so success here also shows that the
// empty-path checks run before the null checks.
TEST(Captures, WithoutPathsNothingIsWrittenAndSucceeds) {
    test_support::TempFolder folder;
    CaptureSession session;
    EXPECT_TRUE(write_rdram_capture(session));
    const std::uint8_t bytes[8] = {};
    EXPECT_TRUE(write_kiln_rdram_capture(session, bytes));
    EXPECT_TRUE(write_frame_captures(session, {}));
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST(Captures, KilnCopyRefusesSpansOfZeroOrOddWordsAndConvertsTheRest) {
    test_support::TempFolder folder;
    CaptureSession session;
    session.rdram_capture_path = (folder / "rdram.bin").string();
    // Six bytes are one and a half words.
    const std::uint8_t six[6] = {};
    EXPECT_FALSE(write_kiln_rdram_capture(session, six));
    EXPECT_FALSE(write_kiln_rdram_capture(session, {}));
    // 4100 is one full 4096-byte chunk plus one word, so the final chunk is a short one.
    std::vector<std::uint8_t> copy(4100);
    for (std::size_t i = 0; i < copy.size(); ++i) copy[i] = static_cast<std::uint8_t>(i);
    ASSERT_TRUE(write_kiln_rdram_capture(session, copy));
    const std::string kiln = read_file(folder / "rdram.bin.kiln");
    ASSERT_EQ(kiln.size(), 4100u);
    // The bytes at 4096 to 4099 hold 0, 1, 2, 3, since the index is cut to 8 bits, and come out
    // reversed within their word.
    EXPECT_EQ(std::string(kiln.data() + 4096, 4), std::string("\x03\x02\x01\x00", 4));
}

// Returns `frame` until the first import and `after_import` from then on. A failing import is
// counted too, so a test can tell "not asked" from "asked and refused".
class FakeRenderer final : public CaptureRenderer {
public:
    CapturedFrame frame;
    CapturedFrame after_import;
    int import_result = 0;
    int imports = 0;
    CapturedFrame last_captured_frame() override { return imports > 0 ? after_import : frame; }
    int import_vi_image_capture() override {
        ++imports;
        return import_result;
    }
};

TEST(Captures, FinalFrameIsRgbFromBgraRows) {
    const std::uint8_t pixels[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    FakeRenderer renderer;
    // Two pixels need 8 bytes, but the pitch is 16, so bytes 8 to 15 are padding that must not
    // appear in the file.
    renderer.frame = {2, 1, 16, pixels, 16};
    test_support::TempFolder folder;
    bool final_frame = false;
    CaptureSession session;
    session.frame_capture_path = (folder / "frame.ppm").string();
    session.renderer_host = &renderer;
    session.final_frame = &final_frame;
    ASSERT_TRUE(write_frame_captures(session, {}));
    // The length is passed explicitly because the pixel data contains a zero byte: 11 header bytes
    // plus 6 colour bytes make 17.
    EXPECT_EQ(read_file(folder / "frame.ppm"), std::string("P6\n2 1\n255\n\x02\x01\x00\x06\x05\x04", 17));
    EXPECT_TRUE(final_frame);
}

// `frame` stays at its zero defaults and is therefore invalid, so each case depends on the import
// decision alone.
TEST(Captures, ProbeRunAsksForAViImageOnlyWhenBoundedAndPresented) {
    const std::uint8_t pixels[4] = {9, 8, 7, 0};
    struct Case {
        bool unbounded;
        std::uint64_t presented;
        int import_result;
        bool result;
        int imports;
    };
    // In order: an unbounded session, a bounded one with nothing presented, a successful import,
    // and an import failing with status 7. Only the last two may reach the renderer.
    for (const Case c : {Case{true, 5, 0, false, 0}, Case{false, 0, 0, false, 0}, Case{false, 5, 0, true, 1},
                         Case{false, 5, 7, false, 1}}) {
        FakeRenderer renderer;
        renderer.after_import = {1, 1, 4, pixels, 4};
        renderer.import_result = c.import_result;
        test_support::TempFolder folder;
        std::vector<std::string> events;
        CaptureSession session;
        session.frame_capture_path = (folder / "frame.ppm").string();
        session.renderer_host = &renderer;
        session.unbounded = c.unbounded;
        session.record_event = [&](std::string_view name, std::span<const std::uint64_t> values) {
            std::string text(name);
            for (const std::uint64_t v : values) text += " " + std::to_string(v);
            events.push_back(text);
        };
        EXPECT_EQ(write_frame_captures(session, {10, 20, c.presented}), c.result) << c.unbounded << c.presented;
        EXPECT_EQ(renderer.imports, c.imports);
        // The status is 0 both when no import ran and when it succeeded; the failing case must
        // keep its 7.
        EXPECT_EQ(session.final_capture_status, c.import_result == 0 ? 0 : c.import_result);
        if (c.result) {
            // The values follow the order retraces, polls, presented frames. Only the successful
            // case gets here, and it presented 5.
            EXPECT_EQ(events, std::vector<std::string>{"final-frame-capture 10 20 5"});
        }
    }
}

TEST(Captures, FailedTransitionImageStopsTheRestAndEmptiesTheQueue) {
    test_support::TempFolder folder;
    // A directory with the image's name makes opening the second file fail while the first can
    // still be written.
    std::filesystem::create_directory(folder / "transition-2.ppm");  // cannot be opened as a file
    std::vector<std::string> events;
    CaptureSession session;
    session.rdram_capture_path = (folder / "rdram.bin").string();
    session.record_event = [&](std::string_view name, std::span<const std::uint64_t> values) {
        events.push_back(std::string(name) + " " + std::to_string(values[0]));
    };
    for (std::uint64_t id = 1; id <= 3; ++id) session.transition_images.push_back({id, 1, 1, {1, 2, 3}});
    // Still true: no frame path is set, and a failed transition image doesn't count towards the
    // result.
    EXPECT_TRUE(write_frame_captures(session, {}));
    EXPECT_EQ(read_file(folder / "transition-1.ppm"), std::string("P6\n1 1\n255\n\x01\x02\x03"));
    // Image 3 had nothing in its way, so its absence shows that the loop stopped at image 2.
    EXPECT_FALSE(std::filesystem::exists(folder / "transition-3.ppm"));
    EXPECT_EQ(events, std::vector<std::string>{"cinematic-image-write-failed 2"});
    EXPECT_TRUE(session.transition_images.empty());
}

TEST(Captures, FrameValidity) {
    const std::uint8_t pixels[1] = {};
    struct Case {
        CapturedFrame frame;
        bool valid;
    };
    // Each bad frame breaks one rule at a time where possible. The zero-width, zero-height and
    // pitch-7 entries have a byte size equal to pitch * height, so only their own check can reject
    // them. The 2x2 frame has 8 bytes where 16 are needed. In the last entry 2^63 * 3 doesn't fit
    // in 64 bits, which the division check catches.
    const Case cases[] = {
        {{2, 1, 8, pixels, 8}, true},
        {{0, 1, 8, pixels, 8}, false},
        {{2, 0, 8, pixels, 0}, false},
        {{2, 1, 7, pixels, 7}, false},
        {{2, 2, 8, pixels, 8}, false},
        {{1, 3, 0x8000'0000'0000'0000ull, pixels, 0}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_valid_frame(c.frame), c.valid) << c.frame.width << "x" << c.frame.height;
}

}  // namespace
}  // namespace zvk::diagnostics
