/*
 * Drives the display-list code against a block of guest RAM and checks what it reads, publishes
 * and changes there. The helper checks call the `detail` functions directly on RAM that a test has
 * filled in, usually from one good state with one thing spoilt. The observer checks run whole
 * frames through the fixture. A frame's list is published when the next frame submits it, so these
 * tests run one frame to build a fade and a second to see it act. The rain checks also need a
 * stored clean image before the draw, and they read the process-wide capture store, where counts
 * are compared with an earlier reading.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/native/internal/display_list_private.h"
#include "game/native/testing/cartridge_ram.h"
#include "game/native/testing/display_list_fixture.h"
#include "runtime/diagnostics/diagnostics.h"
#include "tools/test_support/test_support.h"

namespace zvk::game {
namespace {

using detail::GuestRam;
using Fixture = testing::DisplayListFixture;

constexpr std::uint32_t before = 0x8028'0008;  // the set-up's place in bank 0

// The result points into the fixture's own buffer, so it must not outlive `f`, and what a helper
// writes through it shows up in `f.word` and `f.pixel`.
GuestRam ram_of(Fixture& f) { return {f.ram.data(), static_cast<std::uint32_t>(f.ram.size())}; }

/// The 48-byte frame set-up at `at`, as the debug print site writes it for 320 x 240.
void write_setup(Fixture& f, std::uint32_t at) {
    // The scissor's last word holds the box's far corner in quarter pixels: 240 * 4 = 960 in the
    // low bits, and 320 * 4 = 1280 shifted up by 12, which is 320 << 14. The two 0x06000000
    // commands are followed by the addresses of the sub-lists that the check also reads.
    const std::array<std::uint32_t, 12> words{0xE7000000, 0,          0xFF10013F, 0x01000000, 0xFE000000, 0x02000000,
                                              0x06000000, 0x800A3698, 0xED000000, 320u << 14 | 960, 0x06000000,
                                              0x800A6448};
    // Twelve words make six commands of 8 bytes, so the set-up ends at `at` + 48.
    for (std::uint32_t i = 0; i < words.size(); ++i) f.put(at + 4 * i, words[i]);
}

// The address comes without its segment bits, so tests compare it with `Fixture::image &
// 0x1FFF'FFFF`. Zero means that nothing is published.
std::uint32_t published_image(Fixture& f) { return f.effects->display_list().published.image; }

// The store is shared by the whole process and keeps what earlier tests captured. Take a count
// before the action and compare with it; an absolute number would depend on the order of the
// tests.
std::uint32_t rain_count() {
    PresentationCaptureStore& store = presentation_capture_store();
    std::lock_guard lock(store.mutex);
    return store.rain_count;
}
std::uint32_t fade_count() {
    PresentationCaptureStore& store = presentation_capture_store();
    std::lock_guard lock(store.mutex);
    return store.fade_count;
}
// The ring has six slots and the newest lies one behind the count. Adding 5 modulo 6 steps back
// without going below zero: count 1 gives slot 0, count 6 gives slot 5, and count 0 gives slot 5
// too. The shared pointer keeps the payload alive after the lock is released.
std::shared_ptr<const rain::ProjectedRain> newest_rain() {
    PresentationCaptureStore& store = presentation_capture_store();
    std::lock_guard lock(store.mutex);
    return store.rain[(store.rain_count + 5) % 6];
}

// ---- The list checks ------------------------------------------------------------------------------

TEST(DisplayListChecks, AccessorsReadZeroAndSkipWritesOutsideRam) {
    Fixture f{std::vector<std::uint8_t>(execution::rdram_size)};
    const GuestRam ram = ram_of(f);
    f.put(0x8000'1000, 0x1122'3344);
    EXPECT_EQ(detail::read_word_or_zero(ram, 0x8000'1000), 0x1122'3344u);
    // The 0xA0 segment is the uncached view of the same RAM, so both addresses reach one word.
    EXPECT_EQ(detail::read_word_or_zero(ram, 0xA000'1000), 0x1122'3344u);
    // Helpers accept unaligned addresses and read big-endian: the bytes from 0x1001 on are 22 33
    // 44 and the zero after the word.
    EXPECT_EQ(detail::read_word_or_zero(ram, 0x8000'1001), 0x2233'4400u);
    EXPECT_EQ(detail::read_half_or_zero(ram, 0x8000'1001), 0x2233u);
    // RAM ends at 0x8040'0000. A word here would need two bytes past that, so the whole read gives
    // 0, not just the missing half.
    EXPECT_EQ(detail::read_word_or_zero(ram, 0x803F'FFFE), 0u);
    EXPECT_FALSE(detail::read_byte_in_ram(ram, 0x8040'0000).present);
    EXPECT_FALSE(detail::span_in_ram(ram, 0x803F'FFFC, 8));
    // An address with no segment is refused here, although its low bits lie well inside RAM.
    EXPECT_FALSE(detail::span_in_ram(ram, 0x0000'1000, 4));
    EXPECT_TRUE(detail::span_in_ram(ram, 0x803F'FFFC, 4));
    detail::write_word_in_ram(ram, 0x803F'FFFE, 0xFFFF'FFFF);  // straddles the end: skipped
    // These are the last two bytes of RAM. Zero shows that the skipped write did not store its
    // first half either.
    EXPECT_EQ(detail::read_half_or_zero(ram, 0x803F'FFFE), 0u);
}

// One case is the good set-up and each of the others departs from it in a single respect, so a
// failure names the condition that the check has lost. The defaults of `Case` are the good values;
// a case lists just what it changes.
TEST(DisplayListChecks, TheFrameSetupIsValidOnlyInTheGamesExactShape) {
    struct Case {
        const char* what;
        std::uint32_t after_offset = 48;
        std::uint32_t ra = Fixture::debug_return;
        bool empty = true;
        std::uint32_t width = 320;
        std::uint32_t start = before;
        // Zero stands for no broken word, so address 0 cannot be used as a case.
        std::uint32_t broken_word = 0;  // a word of the set-up or a sub-list made wrong
        bool valid = false;
    };
    for (const Case& c : {Case{.what = "the game's set-up", .valid = true},
                          Case{.what = "one command more (56 bytes)", .after_offset = 56},
                          Case{.what = "another return address", .ra = Fixture::debug_return + 8},
                          Case{.what = "a debug print not empty", .empty = false},
                          Case{.what = "width 1,024", .width = 1'024},
                          Case{.what = "width 0", .width = 0},
                          Case{.what = "a start not 8-aligned", .start = before + 4},
                          Case{.what = "a changed colour image", .broken_word = before + 8},
                          Case{.what = "a changed set-up sub-list", .broken_word = 0x800A'3698 + 4 * 19},
                          Case{.what = "a changed font sub-list", .broken_word = 0x800A'6448 + 4 * 25}}) {
        Fixture f{std::vector<std::uint8_t>(execution::rdram_size)};
        write_setup(f, c.start);
        // Flipping the lowest bit is the smallest change a word can have. The check must compare
        // whole words, in the set-up and in the sub-lists it calls, to notice it. The write has to
        // follow `write_setup`, which would otherwise put the good word back.
        if (c.broken_word != 0) f.put(c.broken_word, f.word(c.broken_word) ^ 1u);
        // The width goes to the check alone; the words in RAM still say 320. The width cases
        // therefore test the argument and not a changed list.
        const detail::ScissorBox box =
            detail::verify_frame_setup(ram_of(f), c.start, c.start + c.after_offset, c.ra, c.empty, c.width, 240);
        EXPECT_EQ(box.setup_valid != 0, c.valid) << c.what;
        if (c.valid) {
            // Both far edges fit one comparison: 320 * 1000 + 240 = 320240.
            EXPECT_EQ(box.x1 * 1000 + box.y1, 320 * 1000 + 240) << c.what;
        }
    }
}

/// The wipe as the fixture's game draws it, checked at the cursor after its two commands.
detail::SpatialFade wipe(Fixture& f, std::int16_t x0, const std::function<void()>& change = {}) {
    f.write_wipe(x0);
    f.put(0x8010'2D38, 3);
    const std::uint32_t cursor = 0x8028'0040;
    // Two commands of 8 bytes fill the 16 bytes below the cursor: the first names the viewport,
    // the second the matrix. The check looks back from the cursor, so they must end exactly there.
    f.put(cursor - 16, 0x0380'0010);
    f.put(cursor - 12, 0x800A'2FB8 + 80);
    f.put(cursor - 8, 0x0100'0040);
    f.put(cursor - 4, Fixture::matrix);
    f.put(Fixture::cursor_cell, cursor);
    if (change) change();
    return detail::compute_spatial_fade(ram_of(f), Fixture::cursor_cell, Fixture::matrix_cell, Fixture::spatial_return,
                                        320, 240, {0, 0, 320, 240, 1});
}

// The offset is the distance travelled from -160: x0 = -480 gives -(-480 + 160) = 320, and the far
// limit -800 gives 640. At -160 a valid wipe has offset 0, the same as an invalid one, so callers
// have to look at `valid` and not at the offset.
TEST(DisplayListChecks, TheWipesFirstVertexLiesBetweenMinus800AndMinus160) {
    for (const auto& [x0, valid] : std::vector<std::pair<std::int16_t, bool>>{
             {-160, true}, {-800, true}, {-480, true}, {-159, false}, {-801, false}}) {
        Fixture f{std::vector<std::uint8_t>(execution::rdram_size)};
        const detail::SpatialFade fade = wipe(f, x0);
        EXPECT_EQ(fade.valid != 0, valid) << x0;
        EXPECT_EQ(fade.wipe_offset, valid ? -(x0 + 160) : 0) << x0;
        if (!valid) {
            EXPECT_EQ(fade.scale_x, 1.0) << "the reset form";
        }
    }
}

TEST(DisplayListChecks, AWipeWithAnyStateOtherThanTheGamesIsInvalid) {
    struct Case {
        const char* what;
        std::function<void(Fixture&)> change;
    };
    // A guest matrix keeps its sixteen integer halves first and its fractions 32 bytes later.
    // Element [2][2] is at (2 * 4 + 2) * 2 = 20, while the [0][1] case sets a fraction of 5/65536,
    // so the check must read both parts. The viewport case changes the third half of the structure
    // that the first command points at.
    for (const Case& c : std::vector<Case>{
             {"a non-zero matrix [2][2]", [](Fixture& f) { f.put_half(Fixture::matrix + 20, 1); }},
             {"a non-zero matrix [0][1]", [](Fixture& f) { f.put_half(Fixture::matrix + 32 + 2, 5); }},
             {"no cutscene fade state", [](Fixture& f) { f.put(0x8010'2D38, 0); }},
             {"a camera viewport set", [](Fixture& f) { f.put(0x800F'A630, 1); }},
             {"a viewport with depth", [](Fixture& f) { f.put_half(0x800A'2FB8 + 84, 510); }},
             {"a changed render state", [](Fixture& f) { f.put(0x800A'6928 + 20, 0); }},
             {"a third mesh bank", [](Fixture& f) { f.put(0x800A'67B4, 2); }},
             {"a triangle of other vertices", [](Fixture& f) { f.put_byte(Fixture::triangle_bank + 16 + 2, 7); }},
             {"a vertex of another alpha", [](Fixture& f) { f.put_byte(Fixture::vertex_bank + 10 * 2 + 9, 9); }},
             {"another command before the cursor", [](Fixture& f) { f.put(0x8028'0040 - 16, 0); }}}) {
        Fixture f{std::vector<std::uint8_t>(execution::rdram_size)};
        // x0 = -480 is in the middle of the accepted range, which leaves the change as the one
        // reason for the fade to be refused.
        EXPECT_EQ(wipe(f, -480, [&] { c.change(f); }).valid, 0) << c.what;
    }
}

TEST(DisplayListChecks, TheWipesAlphaIsZeroOutsideItsBoxAnd255ForAnInvalidFade) {
    Fixture f{std::vector<std::uint8_t>(execution::rdram_size)};
    detail::SpatialFade fade = wipe(f, -480);
    ASSERT_EQ(fade.valid, 1);
    // `any_visible` tells whether some of the image still shows through. It is separate from
    // `valid`: the closed wipe at the end of this test has nothing visible.
    EXPECT_EQ(fade.any_visible, 1);
    // Half way: the two corners the mesh's strips start from covered, the diagonal between open.
    EXPECT_GE(detail::spatial_fade_alpha(fade, 0, 0), 250);
    EXPECT_EQ(detail::spatial_fade_alpha(fade, 160, 119), 0);
    EXPECT_GE(detail::spatial_fade_alpha(fade, 319, 239), 250);
    EXPECT_EQ(detail::spatial_fade_alpha(fade, 320, 10), 0) << "outside the box";
    EXPECT_EQ(detail::spatial_fade_alpha(fade, -1, 10), 0) << "outside the box";
    // A smaller box cuts the same wipe off: y = 15 is inside 10 to 20 but x = 5 is not, so the
    // answer is 0.
    fade.box = {10, 10, 20, 20, 1};
    EXPECT_EQ(detail::spatial_fade_alpha(fade, 5, 15), 0);
    // A default fade is invalid and counts as full cover wherever it is asked, even at (-5, 900).
    // A valid fade gives 0 outside its box, so the validity test has to come before the box test.
    const detail::SpatialFade invalid{};
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {160, 120}, {-5, 900}})
        EXPECT_EQ(detail::spatial_fade_alpha(invalid, x, y), 255);
    EXPECT_EQ(wipe(f, -160).any_visible, 0) << "a wipe that covers everything shows nothing";
}

TEST(DisplayListChecks, AStrokeIsListedPixelByPixelOnlyWithBothEndsInsideTheImage) {
    Fixture f{std::vector<std::uint8_t>(execution::rdram_size)};
    const GuestRam ram = ram_of(f);
    struct Case {
        std::uint32_t x0, y0, x1, y1;
        std::size_t pixels;
    };
    // Both ends are drawn, so the count is the longer side plus one: (10,10) to (20,14) gives 10 +
    // 1 = 11, in either direction. A stroke with an end at x = 320 or y = 240 gives no pixels at
    // all; it is not clipped to the part inside.
    for (const Case& c : {Case{10, 10, 20, 14, 11}, Case{20, 14, 10, 10, 11}, Case{5, 5, 5, 9, 5}, Case{0, 0, 0, 0, 1},
                          Case{319, 239, 0, 0, 320}, Case{10, 10, 320, 10, 0}, Case{10, 240, 10, 10, 0}}) {
        std::vector<detail::StrokePixel> pixels;
        detail::rasterise_stroke(ram, Fixture::image, 320, 240, c.x0, c.y0, c.x1, c.y1, pixels);
        EXPECT_EQ(pixels.size(), c.pixels) << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1;
        // Pixels take two bytes and rows are 320 wide, so (10, 10) lies 2 * (10 + 3200) = 6420
        // bytes into the image. The addresses keep the segment of the image passed in.
        for (const detail::StrokePixel& p : pixels)
            EXPECT_EQ(p.address, Fixture::image + 2 * static_cast<std::uint32_t>(p.x + p.y * 320));
    }
    std::vector<detail::StrokePixel> line;
    detail::rasterise_stroke(ram, Fixture::image, 320, 240, 10, 10, 14, 12, line);
    ASSERT_EQ(line.size(), 5u);
    // The list runs from the first end to the second, which matters to anyone who pairs pixels
    // with a position along the stroke.
    EXPECT_EQ(line.front().x * 1000 + line.front().y, 10 * 1000 + 10);
    EXPECT_EQ(line.back().x * 1000 + line.back().y, 14 * 1000 + 12);
}

// The weight is that of the second colour, out of 255, and the low byte of the first colour is its
// shift, which is not blended. At weight 128 a red of 255 falls to 127 (0x7F) and a blue of 0
// rises to 128 (0x80).
TEST(DisplayListChecks, BlendColourWeighsEachColourByteAndKeepsTheShift) {
    EXPECT_EQ(detail::blend_colour(0x8040'2003, 0xFFFF'FF00, 0), 0x8040'2003u);
    EXPECT_EQ(detail::blend_colour(0x8040'2003, 0xFFFF'FF00, 255), 0xFFFF'FF03u);
    EXPECT_EQ(detail::blend_colour(0xFF00'0000, 0x0000'FF00, 128), 0x7F00'8000u);
    EXPECT_EQ(detail::blend_colour(0xFF00'0000, 0, 1000), 0u) << "a weight above 255 is full";
}

TEST(DisplayListChecks, RecolouringDrawsTheStrokeAsTheWipeShowsItBlendedByItsShift) {
    Fixture f{std::vector<std::uint8_t>(execution::rdram_size)};
    const GuestRam ram = ram_of(f);
    detail::PublishedEffect fade;
    // The published effect is built by hand here. Its image has no segment bits, as the observer
    // publishes it, while the listed pixels carry theirs, so recolouring must reconcile the two
    // forms.
    fade.image = Fixture::image & 0x1FFF'FFFFu;
    fade.image_size = 320 * 240 * 2;
    fade.width = 320;
    std::vector<detail::StrokePixel> pixels;
    // `rasterise_stroke` appends to the vector, so after both calls `pixels[0]` is the open pixel
    // and `pixels[1]` the covered one.
    detail::rasterise_stroke(ram, Fixture::image, 320, 240, 160, 119, 160, 119, pixels);  // on the open diagonal
    detail::rasterise_stroke(ram, Fixture::image, 320, 240, 0, 0, 0, 0, pixels);          // a covered corner
    auto draw_and_recolour = [&](std::uint32_t colour, const std::vector<detail::StrokePixel>& listed) {
        // The stroke must be in RAM before it is recoloured, and each run puts it back. Without
        // this the second run would start from the red left by the first.
        for (const detail::StrokePixel& p : listed) f.put_half(p.address, 0x0001);  // the game's stroke
        detail::recolour_stroke_pixels(ram, listed, colour, fade);
    };
    fade.effect.spatial = wipe(f, -480);
    // Red 0xF8 is 31 in five bits, which gives 0xF801 with the low bit set. In the corner, even a
    // cover of 250 leaves about 0xF8 * 5 / 255 = 4, and that is 0 in five bits.
    draw_and_recolour(0xF800'0000, pixels);
    EXPECT_EQ(f.pixel(160, 119), 0xF801) << "the open part shows the stroke's red";
    EXPECT_EQ(f.pixel(0, 0), 0x0001) << "the covered part shows it black";
    // Shift 1: half way from the pixel under the stroke (0) to the target.
    draw_and_recolour(0xF800'0001, {pixels[0]});
    // Half of 31, rounded down, is 15.
    EXPECT_EQ(f.pixel(160, 119), (15u << 11) | 1u);
    fade.effect.spatial = wipe(f, -160);
    draw_and_recolour(0xF800'0000, pixels);
    EXPECT_EQ(f.pixel(160, 119), 0x0001) << "a closed wipe covers every stroke";
}

// ---- The observer over the game's frames ----------------------------------------------------------

TEST(DisplayListObserver, ASubmittedListPublishesItsImageAndFade) {
    Fixture f{std::vector<std::uint8_t>(execution::rdram_size)};
    f.frame({.fade = Fixture::Fade::simple, .alpha = 100});
    EXPECT_EQ(published_image(f), 0u) << "nothing before the list is submitted";
    // A reference to the live state: the checks after the later frames see the new values without
    // asking again.
    const detail::DisplayListCaptureState& s = f.effects->display_list();
    EXPECT_EQ(s.valid_setups, 1u);
    EXPECT_EQ(s.closed, 1u);
    // This frame submits the list that the previous one closed, which is the moment its image and
    // fade become public. The fade of the new frame waits for the frame after it.
    f.frame({});
    EXPECT_EQ(published_image(f), Fixture::image & 0x1FFF'FFFFu);
    EXPECT_EQ(s.published.effect.kind, 1);
    EXPECT_EQ(s.published.effect.alpha, 100);
    EXPECT_EQ(s.published.effect.colour, 0x0000'FF00u);
    f.frame({});
    EXPECT_EQ(s.published.effect.kind, 0) << "the frame without a fade publishes none";
}

// The body runs inside the main update, so the observer sees the cursor at 0x2'0008 bytes past the
// start of the bank when the routine returns. The list must then be dropped whole: not counted as
// closed, and its start cleared.
TEST(DisplayListObserver, AListLongerThan0x20000BytesIsDiscarded) {
    Fixture f{std::vector<std::uint8_t>(execution::rdram_size)};
    f.call(Fixture::main_update, {}, [&](zadezo_context&) {
        f.put(0x800F'D7C0, 0);
        f.put(Fixture::cursor_cell, Fixture::banks[0] + 8);
        f.call(Fixture::seg_set_base, {.a0 = Fixture::cursor_cell, .a1 = 1, .a2 = Fixture::image,
                                       .ra = Fixture::segment_return});
        f.put(Fixture::cursor_cell, Fixture::banks[0] + 0x2'0008);
    });
    EXPECT_EQ(f.effects->display_list().closed, 0u);
    EXPECT_EQ(f.effects->display_list().list_start, 0u);
}

TEST(DisplayListObserver, ASimpleFadeTurnsTheFadeCheckOffUnlessItsAlphaIs255) {
    for (const std::uint8_t alpha : {std::uint8_t{100}, std::uint8_t{255}}) {
        Fixture f{std::vector<std::uint8_t>(execution::rdram_size)};
        f.frame({.fade = Fixture::Fade::simple, .alpha = alpha, .fade_on = 1});
        // `frame` returns the game's fade check as the game would read it. The first frame has no
        // published fade to act on, so the second one is tested. Alpha 255 hides the image
        // completely, and the game's own check stays at 1.
        const std::uint32_t gate = f.frame({.fade = Fixture::Fade::simple, .alpha = alpha, .fade_on = 1});
        EXPECT_EQ(gate, alpha == 255 ? 1u : 0u) << int{alpha};
    }
}

TEST(DisplayListObserver, AStrokeUnderASimpleFadeIsDrawnBlendedWithItsColourWordBackAfterTheCall) {
    Fixture f{std::vector<std::uint8_t>(execution::rdram_size)};
    // 255 / 2 is 127. Red keeps 248 * 128 / 255 = 124 (0x7C) and blue gets 127 (0x7F); both are 15
    // in five bits.
    const Fixture::Frame fade{.fade = Fixture::Fade::simple, .alpha = 255 / 2, .fade_on = 1};
    f.frame(fade);
    ASSERT_EQ(f.frame(fade), 0u);
    // Red blended half way to the fade's blue: 0x7C red, 0x7F blue.
    EXPECT_EQ(f.pixel(10, 10), (15u << 11) | (15u << 1) | 1u);
    // The colour is passed on the stack at sp + 28, after y0, x1 and y1 at 16, 20 and 24. The
    // observer changes the word for the call and must put it back, since the game's frame owns it.
    EXPECT_EQ(f.word(Fixture::stack - 128 + 28), 0xF800'0000u) << "the game's colour word";
}

TEST(DisplayListObserver, RenderingEnhancementsOffLeaveTheGameAsItIsButStillPublish) {
    Fixture f{std::vector<std::uint8_t>(execution::rdram_size)};
    f.enhancements = false;
    const Fixture::Frame fade{.fade = Fixture::Fade::simple, .alpha = 100, .fade_on = 1};
    f.frame(fade);
    EXPECT_EQ(f.frame(fade), 1u);
    EXPECT_EQ(published_image(f), Fixture::image & 0x1FFF'FFFFu);
    // With the check at 0 the game draws its strokes itself, which lets the next line look at
    // their colour.
    EXPECT_EQ(f.frame({.fade_on = 0}), 0u);
    EXPECT_EQ(f.pixel(10, 10), 0xF801) << "the strokes in the game's colour";
}

TEST(DisplayListObserver, AStrokeUnderAWipeFollowsTheWipesAlpha) {
    Fixture f{std::vector<std::uint8_t>(execution::rdram_size)};
    // The first stroke has five pixels (y = 0 to 4) in the covered corner, the second has one on
    // the open diagonal. That makes the 2 strokes and 6 pixels counted at the end, all from the
    // second frame.
    const Fixture::Frame wipe{.fade = Fixture::Fade::wipe,
                              .fade_on = 1,
                              .strokes = {{0, 0, 0, 4}, {160, 119, 160, 119}}};
    f.frame(wipe);
    EXPECT_EQ(f.effects->display_list().valid_fade_geometries, 1u);
    ASSERT_EQ(f.frame(wipe), 0u) << "the wipe shows part of the image: the game's check is off";
    EXPECT_EQ(f.pixel(0, 0), 0x0001) << "under the covered corner the stroke is black";
    EXPECT_EQ(f.pixel(0, 4), 0x0001);
    EXPECT_EQ(f.pixel(160, 119), 0xF801) << "on the open diagonal it keeps its colour";
    EXPECT_EQ(f.effects->display_list().recoloured_strokes, 2u);
    EXPECT_EQ(f.effects->display_list().recoloured_pixels, 6u);
}

// Start, end and image must all match the pending list. One difference, even of a single 8-byte
// command, also clears what was published before, so no stale fade remains in use.
TEST(DisplayListObserver, ASubmittedListThatDiffersFromThePendingOnePublishesNothing) {
    struct Case {
        const char* what;
        std::uint32_t start_delta, end_delta, image;
    };
    for (const Case& c : {Case{"another start", 8, 0, Fixture::image}, Case{"another end", 0, 8, Fixture::image},
                          Case{"another image", 0, 0, Fixture::image + 0x4'0000}}) {
        Fixture f{std::vector<std::uint8_t>(execution::rdram_size)};
        f.frame({.fade = Fixture::Fade::simple});
        f.frame({.fade = Fixture::Fade::simple});
        ASSERT_NE(published_image(f), 0u);
        f.call(Fixture::rcp_fast3d, {.a0 = f.list_start() + c.start_delta, .a1 = f.list_end() + c.end_delta, .a2 = 0,
                                     .a3 = c.image, .ra = Fixture::submit_return});
        EXPECT_EQ(published_image(f), 0u) << c.what;
    }
}

TEST(DisplayListObserver, AnAuxiliaryShadowsListOverThePublishedImageClearsIt) {
    // The image is 320 * 240 * 2 = 0x2'5800 bytes long. A list 0x100 bytes into it overlaps and
    // must withdraw the image; the other address lies beyond its end.
    for (const auto& [list, cleared] : std::vector<std::pair<std::uint32_t, bool>>{
             {Fixture::image + 0x100, true}, {0x8038'0000, false}}) {
        Fixture f{std::vector<std::uint8_t>(execution::rdram_size)};
        f.frame({.fade = Fixture::Fade::simple});
        f.frame({.fade = Fixture::Fade::simple});
        ASSERT_NE(published_image(f), 0u);
        const std::uint32_t start = list;  // clang 14 does not capture structured bindings
        // The submission is nested in the shadows routine because the observer treats lists as
        // auxiliary just while that routine runs.
        f.call(Fixture::shadows, {}, [&](zadezo_context&) {
            f.call(Fixture::rcp_fast3d, {.a0 = start, .a1 = start + 0x40, .a2 = 3, .a3 = 0x8039'0000});
        });
        EXPECT_EQ(published_image(f) == 0, cleared) << std::hex << list;
        EXPECT_EQ(f.effects->display_list().auxiliary_mode, 0u) << "restored at the routine's return";
    }
}

TEST(DisplayListObserver, ChangedCallWordsAtTheRainSitesTurnTheObserverOff) {
    Fixture f{std::vector<std::uint8_t>(execution::rdram_size)};
    f.frame({.fade = Fixture::Fade::simple});
    f.frame({.fade = Fixture::Fade::simple});
    ASSERT_NE(published_image(f), 0u);
    // One call word at a rain site is enough. The observer then leaves the fade check at 1,
    // withdraws its image and marks itself disabled.
    f.put(0x8004'55A8, 0);
    EXPECT_EQ(f.frame({.fade = Fixture::Fade::simple, .fade_on = 1}), 1u);
    EXPECT_EQ(published_image(f), 0u);
    EXPECT_FALSE(f.effects->display_list().enabled);
}

// ---- The rain capture -----------------------------------------------------------------------------

struct RainRig {
    Fixture f{testing::cartridge_resident_ram()};
    test_support::TempFolder folder;
    diagnostics::GameplayTrace trace;

    RainRig() {
        EXPECT_TRUE(trace.open(folder / "trace.tsv", 1 << 20, true));
        f.session.gameplay_trace = &trace;
        // Retrace 40 is the frame number the tests expect, and it appears in the trace as
        // hexadecimal 28.
        f.vi(40);
    }
    // Stores the current image as the clean one for frame 40. Call it before the draw: the capture
    // compares changed pixels with it. The address without its segment bits serves both as the key
    // and as the index into `ram`.
    void store_clean() {
        store_frame_image(Fixture::image & 0x1FFF'FFFFu, 40,
                          reinterpret_cast<const std::uint16_t*>(f.ram.data() + (Fixture::image & 0x1FFF'FFFFu)));
    }
    std::vector<std::vector<std::string>> records(std::string_view event) {
        // The trace is closed first so that the file is complete when it is read. Nothing can be
        // recorded after this, so ask for records last.
        trace.close();
        return test_support::trace_records(test_support::read_file(folder / "trace.tsv"), event);
    }
};

TEST(RainCapture, ADrawPublishesItsStrokesAndTheChangesAgainstTheCleanImage) {
    RainRig rig;
    rig.store_clean();
    const std::uint32_t count = rain_count();
    rig.f.frame({});
    ASSERT_EQ(rain_count(), count + 1);
    const auto payload = newest_rain();
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(payload->frame, 40u);
    EXPECT_EQ(payload->drop_count, 2u);
    EXPECT_EQ(payload->drop_table, Fixture::drop_table);
    ASSERT_EQ(payload->strokes.size(), 2u);
    EXPECT_EQ(payload->strokes[0].x1, 20u);
    EXPECT_EQ(payload->strokes[0].colour, 0xF800'0000u);
    EXPECT_EQ(payload->strokes[1].record[2], 0xD0D0'0001u);
    // Two strokes of 11 pixels give 22 changes, which is the 16 (hexadecimal) in the trace record
    // below.
    EXPECT_EQ(payload->changes.size(), 11u + 11u);
    for (const PixelChange& change : payload->changes) EXPECT_EQ(change.matches_clean, 1);
    const auto history = rig.records("rain-history");
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0], (std::vector<std::string>{"28", "200000", "80301000", "2", "2", "16", "16", "1"}));
}

TEST(RainCapture, DrawsAndStrokesOutsideTheGamesShapeAreNotCaptured) {
    struct Case {
        const char* what;
        Fixture::Registers draw;
        std::uint32_t table = Fixture::drop_table;
    };
    const Fixture::Registers good{.a0 = Fixture::image, .a1 = 320, .a2 = 240, .a3 = 2, .sp = Fixture::stack - 64};
    // Copies the good registers and changes one, so each case has a single cause for refusal.
    auto with = [&](auto change) {
        Fixture::Registers r = good;
        change(r);
        return r;
    };
    // 4,096 drops is the most accepted. At 0x803F'FFF8 just 8 bytes of RAM are left for the table,
    // and 0x0030'1000 has an offset inside RAM but no segment.
    for (const Case& c : {Case{"4,097 drops", with([](auto& r) { r.a3 = 4'097; })},
                          Case{"no drops", with([](auto& r) { r.a3 = 0; })},
                          Case{"an image at an odd word", with([](auto& r) { r.a0 = Fixture::image + 2; })},
                          Case{"an image of another width", with([](auto& r) { r.a1 = 640; })},
                          Case{"a drop table outside RAM", good, 0x803F'FFF8},
                          Case{"a drop table in no segment", good, 0x0030'1000}}) {
        RainRig rig;
        rig.store_clean();
        const std::uint32_t count = rain_count();
        // The table is the fifth argument, so it is read from the stack at sp + 16 and not from a
        // register.
        rig.f.put(Fixture::stack - 64 + 16, c.table);
        rig.f.call(Fixture::rain_fast_draw, c.draw);
        EXPECT_EQ(rain_count(), count) << c.what;
    }
}

TEST(RainCapture, OnlyStrokesFromTheRainSiteInsideTheImageAreRecorded) {
    struct Case {
        const char* what;
        std::uint32_t ra = Fixture::line_return;
        std::uint32_t x1 = 20, y0 = 10;
        bool recorded = false;
    };
    for (const Case& c : {Case{.what = "a stroke of the rain", .recorded = true},
                          Case{.what = "a line drawn elsewhere", .ra = 0x8002'3980},
                          Case{.what = "x1 = 320", .x1 = 320},
                          Case{.what = "y0 = 240", .y0 = 240}}) {
        RainRig rig;
        rig.store_clean();
        // The line routine has its own stack frame below that of the draw, so its arguments do not
        // overwrite the table pointer.
        const std::uint32_t draw_sp = Fixture::stack - 64, line_sp = Fixture::stack - 128;
        rig.f.put(draw_sp + 16, Fixture::drop_table);
        rig.f.put(line_sp + 16, c.y0);
        rig.f.put(line_sp + 20, c.x1);
        rig.f.put(line_sp + 24, 14);
        // The line is called from inside the draw, as strokes belong to the draw that is open. The
        // coordinates 320 and 240 in the cases are the first ones outside the image.
        rig.f.call(Fixture::rain_fast_draw, {.a0 = Fixture::image, .a1 = 320, .a2 = 240, .a3 = 1, .sp = draw_sp},
                   [&](zadezo_context&) {
                       rig.f.call(Fixture::cpu_line, {.a0 = Fixture::image, .a1 = 320, .a2 = 240, .a3 = 10, .s0 = 0,
                                                      .s1 = Fixture::drop_table + 12, .sp = line_sp, .ra = c.ra});
                   });
        // A draw whose strokes are all refused is still published, with an empty list, so the
        // payload is present in every case.
        const auto payload = newest_rain();
        ASSERT_NE(payload, nullptr) << c.what;
        EXPECT_EQ(payload->strokes.size(), c.recorded ? 1u : 0u) << c.what;
    }
}

TEST(RainCapture, DuringAFadeOnlyTheFadeRingGrows) {
    RainRig rig;
    rig.store_clean();
    // This frame publishes the fade and is left out of the counts. It also adds no gate record,
    // which is why one record is expected after two frames.
    rig.f.frame({.fade = Fixture::Fade::simple, .fade_on = 1});
    const std::uint32_t rains = rain_count(), fades = fade_count();
    rig.f.frame({.fade = Fixture::Fade::simple, .fade_on = 1});
    EXPECT_EQ(rain_count(), rains);
    EXPECT_EQ(fade_count(), fades + 1);
    const auto gates = rig.records("rain-fade-gate");
    ASSERT_EQ(gates.size(), 1u);
    EXPECT_EQ(gates[0], (std::vector<std::string>{"28", "8006b978", "1", "0"}));
}

TEST(RainCapture, NothingIsCapturedWithEnhancementsOrTheSwitchOff) {
    for (const bool switch_on : {true, false}) {
        CpuEffectLinks links;
        links.rain_capture = switch_on;
        Fixture f(testing::cartridge_resident_ram(), links);
        // The loop turns off one of the two at a time: capture allowed with enhancements off, then
        // the reverse. Either alone must stop the capture.
        f.enhancements = !switch_on;  // one of the two off
        store_frame_image(Fixture::image & 0x1FFF'FFFFu, 0,
                          reinterpret_cast<const std::uint16_t*>(f.ram.data() + (Fixture::image & 0x1FFF'FFFFu)));
        const std::uint32_t count = rain_count();
        f.frame({});
        EXPECT_EQ(rain_count(), count) << switch_on;
    }
}

}  // namespace
}  // namespace zvk::game
