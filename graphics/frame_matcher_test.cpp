// The frame matcher over a renderer State without a device: its routines, the call shapes, the
// shape history's matching and the matcher's gate, pass-through, hold and publication.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "graphics/frame_matcher.h"
#include "graphics/game_hooks.h"
#include "graphics/internal/matcher_diagnostics.h"
#include "graphics/matcher_fixture.h"
#include "render/core/core.h"
#include "render/core/presentation_history.h"
#include "runtime/diagnostics/presentation_diagnostics.h"
#include "tools/test_support/test_support.h"

namespace zvk::graphics {
namespace {

// The offsets go in row 3, which is where a row vector times a matrix picks up its translation.
// Matrix products in these tests therefore read left to right, view before projection.
Kiln::Matrix translation(float x, float y = 0.0f, float z = 0.0f) {
    Kiln::Matrix m = Kiln::identityMatrix();
    m[3][0] = x;
    m[3][1] = y;
    m[3][2] = z;
    return m;
}

/// A camera record whose product is `view` x `projection` (model the identity).
CameraRecord camera(const Kiln::Matrix& view, const Kiln::Matrix& projection) {
    return {{Kiln::identityMatrix(), view, projection}};
}

// Element [2][3] is -1 and [3][3] is 0, so w comes from depth alone. The capture product test
// depends on that last column, and its cases change one of these two elements at a time.
Kiln::Matrix perspective() {
    Kiln::Matrix p{};
    p[0][0] = 1.5f;
    p[1][1] = 2.0f;
    p[2][2] = -1.0f;
    p[2][3] = -1.0f;
    p[3][2] = -0.2f;
    return p;
}

// Each refusal has one cause. The column case compares against a product made from the altered
// projection itself, so the product agrees and only the column can fail. The last case keeps a
// good projection and alters the product.
TEST(MatcherRoutines, TheCaptureProductTestsTheProjectionsLastColumn) {
    const Kiln::Matrix view = translation(1.0f, 2.0f, -10.0f);
    Kiln::Matrix projection = perspective();
    const Kiln::Matrix product = multiply4x4(view, projection);
    EXPECT_TRUE(matches_capture_product(camera(view, projection), product));
    // The value is near zero but not zero, so this shows that a tiny [2][3] is refused as well as
    // an exact zero.
    projection[2][3] = 5e-7f;
    EXPECT_FALSE(matches_capture_product(camera(view, projection), multiply4x4(view, projection)));
    projection = perspective();
    projection[3][3] = -0.0f;  // equals 0
    EXPECT_TRUE(matches_capture_product(camera(view, projection), product));
    // Row 3 of the view is (1, 2, -10, 1), so product[3][2] is 10 - 0.2 = 9.8. Moving it to 9.81
    // is already outside the tolerance.
    Kiln::Matrix off = product;
    off[3][2] += 0.01f;
    EXPECT_FALSE(matches_capture_product(camera(view, perspective()), off));
}

TEST(MatcherRoutines, StepCountsRecencySightsAndPacking) {
    struct StepCase {
        HistoryInterval interval;
        std::uint32_t steps;
    };
    // The quotient is rounded up: 5 / 2 = 2.5 and 9 / 4 = 2.25 both give 3, while 60 / 2 gives
    // exactly 30. Zero elapsed frames or a zero rate gives 0 steps instead of a division by zero,
    // and with zero elapsed frames even valid tick words do not help.
    for (const StepCase& t : {StepCase{{2, 5, 0, 0}, 3}, StepCase{{2, 5, 4, 9}, 3}, StepCase{{0, 5, 4, 9}, 0},
                              StepCase{{2, 0, 0, 0}, 0}, StepCase{{2, 60, 0, 0}, 30}})
        EXPECT_EQ(presentation_step_count(t.interval), t.steps)
            << t.interval.framesElapsed << " " << t.interval.viRate << " " << t.interval.countDelta << " "
            << t.interval.ticksPerSecond;

    // With a last frame of 10 the accepted distances are 1 to 6. Distance 0 (the same frame again)
    // and distance 7 are both refused, and a last frame of 0 means that nothing has been stored
    // yet.
    ShapeHistory history;
    history.last_frame = 10;
    for (std::uint64_t frame = 11; frame <= 16; ++frame) EXPECT_TRUE(shape_history_recent(history, frame, true)) << frame;
    EXPECT_FALSE(shape_history_recent(history, 10, true));
    EXPECT_FALSE(shape_history_recent(history, 17, true));
    EXPECT_FALSE(shape_history_recent(history, 12, false)) << "a frame without scene rendering";
    EXPECT_FALSE(shape_history_recent(ShapeHistory{}, 1, true)) << "no last frame";

    // Vertices lie 10 bytes apart from 0x1000, so offset 110 is the twelfth, index 11. Of the
    // texture words from 0x2000, those at offsets 16, 32 and 48 are refused and the other
    // multiples of 4 up to 60 are accepted.
    const SightRecord sight{7, 0x1000, 0x2000, {}};
    for (std::uint32_t m = 4; m <= 60; m += 4)
        EXPECT_EQ(sight_vertex_in_range(sight, 0x1000 + 110, 0x2000 + m), m % 16 != 0) << m;
    EXPECT_FALSE(sight_vertex_in_range(sight, 0x1000, 0x2000 + 64));
    EXPECT_FALSE(sight_vertex_in_range(sight, 0x1000 + 120, 0x2004)) << "past the twelfth vertex";
    EXPECT_FALSE(sight_vertex_in_range(sight, 0x1000 + 5, 0x2004)) << "inside a vertex";
    EXPECT_FALSE(sight_vertex_in_range(sight, 0x0FF6, 0x2004)) << "before the first wraps far past";

    // Channels are clamped, scaled by 255 and rounded: 1.2 becomes FF, 0.5 becomes 127.5 and then
    // 80 in hex, -0.1 becomes 00. Red lands in the highest byte and alpha in the lowest.
    EXPECT_EQ(pack_color_rgba8({1.2f, 0.5f, -0.1f, 1.0f}), 0xFF8000FFu);
    // Converting a NaN to an integer is undefined in C++, so the routine has to settle it before
    // the cast; it settles on 0.
    EXPECT_EQ(channel_to_byte(std::numeric_limits<float>::quiet_NaN()), 0u);
    // Edges are in quarter units: 20000 / 4 = 5000 is capped at 4096, a right edge before the left
    // one gives 0 and not a negative size, and 7 / 4 is cut down to 1.
    EXPECT_EQ(rect_extent(0, 4 * 5000), 4096);
    EXPECT_EQ(rect_extent(40, 0), 0);
    EXPECT_EQ(rect_extent(0, 7), 1);
    // Exclusive-or with zero leaves the offset basis as it is, so the expected value comes from
    // the multiplications by the prime alone.
    EXPECT_EQ(fnv1a_mix64(0xCBF29CE484222325ull, 0), 0xA8C7F832281A39C5ull);
    const Kiln::Matrix row = translation(1.0f, 2.0f, 3.0f);
    // Row 3 is (1, 2, 3, 1). Two floats share each 64-bit word as raw bits, the earlier element in
    // the upper half.
    const auto words = matrix_row_words(row, 3);
    EXPECT_EQ(words[0], std::uint64_t{std::bit_cast<std::uint32_t>(1.0f)} << 32 | std::bit_cast<std::uint32_t>(2.0f));
    EXPECT_EQ(words[1], std::uint64_t{std::bit_cast<std::uint32_t>(3.0f)} << 32 | std::bit_cast<std::uint32_t>(1.0f));
}

// A signature made only of positions has three words per position, then the end marker and the
// vertex count. The appenders extend that form, and a refused append must leave the signature as
// it was, because history matching compares whole signatures.
TEST(MatcherRoutines, TheSignatureAppendersDeclineWhatTheyCannotWrite) {
    CallShape a, b;
    a.positions = {{0, 0, 0}};
    a.signature = {1, 2, 3, signature_end_of_positions, 1};
    b.signature = {9};
    // The second corner carries a zero word, which refuses the whole triangle. The size check
    // after it shows that the calls checked earlier were not left with half a block.
    EXPECT_FALSE(append_cross_call_triangle({&a, &b, &b}, {{{1, 2}, {3, 0}, {5, 6}}}));
    EXPECT_EQ(a.signature.size(), 5u);
    ASSERT_TRUE(append_cross_call_triangle({&a, &b, &b}, {{{1, 2}, {3, 4}, {5, 6}}}));
    // Ten words are the marker and three corners of three words each.
    EXPECT_EQ(a.signature.size(), 5u + 10u) << "one block for a";
    EXPECT_EQ(b.signature.size(), 1u + 10u) << "one block for b, though it has two corners";
    EXPECT_EQ(b.signature[1], signature_cross_call);
    // The third word of each corner tells whether the corner belongs to the call that receives the
    // block. For b the first corner is a's, hence 0, and the other two are its own, hence 1.
    EXPECT_EQ((std::vector<std::uint32_t>(b.signature.begin() + 2, b.signature.end())),
              (std::vector<std::uint32_t>{1, 2, 0, 3, 4, 1, 5, 6, 1}));

    EXPECT_FALSE(append_billboard_block(b, {1, 2, 3, 4})) << "no longer a position-only signature";
    EXPECT_FALSE(append_billboard_block(a, {0, 2, 3, 4}));
    // A fresh shape is needed here, since a and b already carry a cross-call block and no longer
    // have the position-only form.
    CallShape c;
    c.positions = {{0, 0, 0}};
    c.signature = {1, 2, 3, signature_end_of_positions, 1};
    ASSERT_TRUE(append_billboard_block(c, {1, 2, 3, 4}));
    // The signature grows from 5 words to 9 and its marker stands at the front, so this block is
    // not a plain append. After it, word 0 can no longer be read as a position.
    EXPECT_EQ(c.signature.size(), 9u);
    EXPECT_EQ(c.signature[0], signature_billboard);
    // One zero among the four words is enough to refuse. The accepted block then starts at index
    // 9, directly behind the nine words already there, so unlike the billboard block it goes at
    // the end.
    EXPECT_FALSE(append_rigid_block(c, {1, 2, 3, 0}));
    EXPECT_TRUE(append_rigid_block(c, {1, 2, 3, 4}));
    EXPECT_EQ(c.signature[9], signature_rigid);

    CallShape x, y, z;
    x.transform = y.transform = z.transform = translation(1.0f);
    EXPECT_TRUE(mark_shared_call_matrices({&x, &y, &z}));
    EXPECT_EQ(x.transform_unique, 0);
    EXPECT_EQ(x.transform_interpolable, 1);
    // z went through the accepted call above, so the 0 expected of it below shows that a refusal
    // also writes the flag and does not merely skip marking. p and q agree with each other, but
    // all three must agree.
    z.transform = translation(2.0f);
    CallShape p, q;
    p.transform = q.transform = translation(1.0f);
    EXPECT_FALSE(mark_shared_call_matrices({&p, &q, &z}));
    EXPECT_EQ(p.transform_interpolable, 0);
    EXPECT_EQ(z.transform_interpolable, 0);
}

// ---- A renderer State whose current workload the tests fill ------------------------------------


/// Calls as the matcher builds them: `build_call_shapes` and `scan_triangles` over the workload.
std::vector<CallShape>& shapes_of(Context& c, Kiln::Workload& w) {
    // scan_triangles adds corner indices to the shapes that build_call_shapes made, so the order
    // is fixed. The result refers to the context's own list, and a later build over the same
    // context changes what the caller sees.
    const WorkloadView view{&w};
    build_call_shapes(c, view);
    scan_triangles(c, view, find_hud_index_limit(w));
    return c.call_shape_list;
}

TEST_F(MatcherFixture, CallShapesSignAPositionsTrianglesAndCount) {
    add_call(translation(1.0f), 3);
    add_call(translation(2.0f), 0);
    Kiln::DrawData& d = workload().drawData;
    // A slot whose call lies past the calls adds nothing.
    d.positions.push_back({9, 9, 9});
    d.worldIndices.push_back(7);
    d.projectionIndices.push_back(0);
    const std::vector<CallShape>& shapes = shapes_of(context, workload());
    ASSERT_EQ(shapes.size(), 2u);
    EXPECT_EQ(shapes[1].signature, (std::vector<std::uint32_t>{signature_end_of_positions, 0})) << "no vertices";
    // Three positions of three floats make 9 words, the end marker and count make 2, and the one
    // triangle adds its 3 corner indices. The call without vertices keeps just the marker and a
    // count of 0.
    ASSERT_EQ(shapes[0].signature.size(), 9u + 2u + 3u);
    EXPECT_EQ(shapes[0].signature[9], signature_end_of_positions);
    EXPECT_EQ(shapes[0].signature[10], 3u);
    EXPECT_EQ((std::vector<std::uint32_t>(shapes[0].signature.begin() + 11, shapes[0].signature.end())),
              (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(shapes[0].positions.size(), 3u);
    EXPECT_EQ(context.slot_in_call.back(), 0u) << "the stray slot's place stays 0";
    EXPECT_EQ(context.call_vertex_counts, (std::vector<std::uint64_t>{3, 0}));
    // Word 3 is the x of the second vertex. Positions are signed by their raw bits, so two floats
    // that compare equal but differ in bits, such as 0 and -0, would sign differently.
    std::uint32_t x_bits = 0;
    std::memcpy(&x_bits, &shapes[0].positions[1][0], 4);
    EXPECT_EQ(shapes[0].signature[3], x_bits);
    EXPECT_EQ(shapes[0].transform, translation(1.0f)) << "world times the identity camera";
}

/// An orthographic projection of HUD quads: each quad one call of six vertex slots drawn as two
/// one-triangle draws with the renderer's quad words, its corners plain HUD vertices.
struct HudQuadFixture : MatcherFixture {
    // The left and top words are nonzero on purpose: the table's screen-edge case sets the first
    // word to 0 and thereby loses both the blocks and the list.
    static constexpr Kiln::IntRect box{64, 64, 192, 640};
    static constexpr std::uint32_t texture_word = 0x5EED0001;

    // call_of gives every slot projection index 0, so the projection and its identity matrix have
    // to exist before a call is added.
    HudQuadFixture() {
        add_pair(0x100000);
        workload().framebufferPairs[0].addProjection(0, 2);
        workload().drawData.textureRecords.push_back(Kiln::TextureRecord{});
        workload().drawData.viewProjectionMatrices.push_back(Kiln::identityMatrix());
    }
    void TestBody() override {}  // built afresh for each case of a table
    Kiln::Projection& projection() { return workload().framebufferPairs[0].projections[0]; }
    /// A call of `corners` slots, each its own triangle corner.
    std::uint32_t call_of(std::uint32_t corners) {
        Kiln::DrawData& d = workload().drawData;
        // The index is the matrix count before the push, and the first vertex is likewise the
        // position count before the loop. Taking either one later would point it past this call.
        const auto call = static_cast<std::uint16_t>(d.worldMatrices.size());
        d.worldMatrices.push_back(translation(static_cast<float>(call)));
        d.worldFirstVertices.push_back(static_cast<std::uint32_t>(d.positions.size()));
        d.worldMatrixAddresses.push_back(0x100 + call);
        for (std::uint32_t v = 0; v < corners; ++v) {
            const auto slot = static_cast<std::uint32_t>(d.positions.size());
            d.positions.push_back({static_cast<float>(v), 0.0f, 0.0f});
            d.worldIndices.push_back(call);
            d.projectionIndices.push_back(0);
            // Each slot is its own corner, so six slots supply exactly the two one-triangle draws
            // of a quad.
            d.faceIndices.push_back(slot);
            context.vertex_records.resize(slot + 1);
            // The addresses follow the slot number and are nonzero, so a test can work out any
            // corner: slot 6 gets 0x1000 + 60 = 0x103C and 0x2000 + 24 = 0x2018.
            context.vertex_records[slot].address = static_cast<std::int32_t>(0x1000 + 10 * slot);
            context.vertex_records[slot].texcoord_address = static_cast<std::int32_t>(0x2000 + 4 * slot);
        }
        return call;
    }
    // Draws made here differ in just their quad words and scissor, so the two halves of a quad
    // agree in state, key and tile count until a case changes one of them.
    static Kiln::DrawCall draw(std::uint32_t first, std::uint32_t second, const Kiln::IntRect& scissor) {
        Kiln::DrawCall d;
        d.initialize();
        d.triangleCount = 1;
        d.scissor = scissor;
        d.quadWords[0] = first;
        d.quadWords[1] = second;
        d.tileCount = 1;
        d.keyWord = texture_word;
        d.stateWords[0] = 0xFCFFFFFF;
        d.stateWords[1] = 0xFFFCF279;
        d.stateWords[2] = 0x0F0A4000;
        return d;
    }
    /// A quad under a call of its own; `closing` changes its second draw.
    void quad(const Kiln::IntRect& scissor = box, void (*closing)(Kiln::DrawCall&) = nullptr) {
        call_of(6);
        Kiln::DrawCall second = draw(1, 0, scissor);
        // The change is made before the draw is added and touches the second half alone, so the
        // pair disagrees in exactly the field under test.
        if (closing != nullptr) closing(second);
        projection().addDrawCall(draw(1, 1, scissor));
        projection().addDrawCall(second);
    }
    /// One triangle that is no half of a quad.
    void triangle() {
        // Quad words 0, 0 are neither the opening pair 1, 1 nor the closing pair 1, 0. The draw
        // also makes the projection's draw count odd.
        call_of(3);
        projection().addDrawCall(draw(0, 0, box));
    }
    std::vector<HudListRecord> collect() {
        const WorkloadView view{&workload()};
        // The shapes must exist first, because collect_hud_quads puts its blocks into their
        // signatures as well as returning the lists. Rebuilding them here also drops the blocks of
        // an earlier collect.
        build_call_shapes(context, view);
        return collect_hud_quads(context, view);
    }
    std::vector<std::size_t> blocks() const {
        std::vector<std::size_t> counts;
        for (const CallShape& shape : context.call_shape_list)
            counts.push_back(static_cast<std::size_t>(
                std::count(shape.signature.begin(), shape.signature.end(), signature_hud_quad)));
        return counts;
    }
};

// Blocks and lists are decided separately. A quad that passes alone gets its block even when the
// projection fails as a list, so two good quads with unequal rectangles give blocks {1, 1} and no
// list.
TEST(HudQuads, AProjectionIsAListOnlyWhenEveryPairOfDrawsIsAQuadInsideItsRectangle) {
    struct Case {
        const char* name;
        void (*build)(HudQuadFixture&);
        std::size_t lists;
        std::vector<std::size_t> blocks;  // 'HUDQ' blocks per call
    };
    const Case cases[] = {
        {"two quads", [](HudQuadFixture& f) { f.quad(); f.quad(); }, 1, {1, 1}},
        {"an odd number of draws", [](HudQuadFixture& f) { f.quad(); f.quad(); f.triangle(); }, 0, {1, 1, 0}},
        {"a failing corner skips its quad",
         [](HudQuadFixture& f) {
             // Both quads are added before the record is changed, since adding them creates the
             // records. Slots 0 to 5 belong to the first quad, so slot 4 costs the first call its
             // block and leaves the second's alone.
             f.quad(); f.quad();
             f.context.vertex_records[4].header.identity = 5;  // the first quad's fifth corner
         },
         0, {0, 1}},
        {"a corner without its texture word",
         [](HudQuadFixture& f) {
             // Slot 7 is the second corner of the second quad, which holds slots 6 to 11. A zero
             // texture address marks the word as absent.
             f.quad(); f.quad();
             f.context.vertex_records[7].texcoord_address = 0;
         },
         0, {1, 0}},
        {"rectangle words that differ",
         [](HudQuadFixture& f) { f.quad(); f.quad(Kiln::IntRect{64, 64, 192, 600}); }, 0, {1, 1}},
        {"a closing draw of another state",
         [](HudQuadFixture& f) { f.quad(); f.quad(HudQuadFixture::box, [](Kiln::DrawCall& d) { d.stateWords[2] ^= 1; }); },
         0, {1, 0}},
        {"a closing draw of another key",
         [](HudQuadFixture& f) { f.quad(HudQuadFixture::box, [](Kiln::DrawCall& d) { d.keyWord += 1; }); f.quad(); },
         0, {0, 1}},
        {"unpaired quad words", [](HudQuadFixture& f) { f.quad(HudQuadFixture::box, [](Kiln::DrawCall& d) { d.quadWords[0] = 0; }); },
         0, {0}},
        {"a rectangle at the screen's edge",
         [](HudQuadFixture& f) { f.quad(Kiln::IntRect{0, 64, 192, 640}); f.quad(Kiln::IntRect{0, 64, 192, 640}); }, 0,
         {0, 0}},
    };
    for (const Case& c : cases) {
        // Each case gets a new fixture, so calls and slots number from 0 again and the fixed
        // record indices in the table stay right.
        HudQuadFixture f;
        c.build(f);
        EXPECT_EQ(f.collect().size(), c.lists) << c.name;
        // This reads the signatures that collect filled in the line above, so the two checks
        // cannot change places.
        EXPECT_EQ(f.blocks(), c.blocks) << c.name;
    }
}

TEST(HudQuads, TheBlockAndTheListRecordCarryTheQuadsWords) {
    HudQuadFixture f;
    f.quad();
    f.quad();
    const std::vector<HudListRecord> lists = f.collect();
    ASSERT_EQ(lists.size(), 1u);
    const std::uint32_t texture = HudQuadFixture::texture_word;
    // The four words from index 2 are the rectangle the quads share, in the order of box.
    EXPECT_EQ(lists[0].slot, (std::array<std::uint32_t, 7>{0, 0, 64, 64, 192, 640, 640}));
    EXPECT_EQ(lists[0].calls, (std::vector<std::uint32_t>{0, 1}));
    EXPECT_EQ(lists[0].textures, (std::vector<std::uint32_t>{texture, texture}));
    // The second quad: its number, texture, rectangle and state words, then its corners' slots 6 to 11.
    const std::vector<std::uint32_t>& s = f.context.call_shape_list[1].signature;
    const auto block = std::find(s.begin(), s.end(), signature_hud_quad);
    // Nine header words and two address words for each of six corners. The header has three of the
    // four rectangle words, leaving out the last, and puts stateWords[2] ahead of words 0 and 1.
    ASSERT_EQ(s.end() - block, 9 + 12);
    std::vector<std::uint32_t> expected = {signature_hud_quad, 1, texture, 64, 64, 192, 0x0F0A4000, 0xFCFFFFFF,
                                           0xFFFCF279};
    for (std::uint32_t slot = 6; slot < 12; ++slot) {
        expected.push_back(0x1000 + 10 * slot);
        expected.push_back(0x2000 + 4 * slot);
    }
    EXPECT_EQ(std::vector<std::uint32_t>(block, s.end()), expected);
}

/// Two shapes of one signature (the same positions) and a third of another.
std::vector<CallShape> calls_at(std::initializer_list<float> offsets, bool same_shape = false) {
    // The signature comes from the positions and not from the offset, so calls at the same place
    // in two lists match while their transforms move. Each call's positions shift by 1.0 to keep
    // signatures distinct; same_shape stops that shift and makes them repeat.
    std::vector<CallShape> calls;
    float shape = 0.0f;
    for (const float x : offsets) {
        CallShape c;
        c.positions = {{shape, 0.0f, 0.5f}, {shape + 0.1f, 0.0f, 0.5f}};
        for (const auto& p : c.positions)
            for (const float v : p) c.signature.push_back(std::bit_cast<std::uint32_t>(v));
        c.signature.push_back(signature_end_of_positions);
        c.signature.push_back(2);
        c.transform = translation(x);
        calls.push_back(std::move(c));
        if (!same_shape) shape += 1.0f;
    }
    return calls;
}

TEST(ShapeHistory, UniqueSignaturesGiveThePreviousTransformAndRepeatsDoNot) {
    ShapeHistory history;
    PresentationHistoryFrame out;
    update_shape_history(history, out, calls_at({0.0f, 0.5f}), 10, true, true, {});
    EXPECT_EQ(out.interval, HistoryInterval{}) << "the first frame has no continuity";
    update_shape_history(history, out, calls_at({0.01f, 0.51f}), 12, true, true, {});
    // Frame 12 follows frame 10, so two frames elapsed. No timing words were given, hence the
    // zeros for ticks.
    EXPECT_EQ(out.interval, (HistoryInterval{2, 60, 0, 0}));
    ASSERT_EQ(out.callEntries.size(), 2u);
    EXPECT_EQ(out.callEntries[0].interpolate, 1);
    EXPECT_EQ(out.callEntries[0].previousTransform, translation(0.0f));
    EXPECT_EQ(out.callEntries[1].previousTransform, translation(0.5f));
    EXPECT_EQ(out.diagnostics.status[0], 0u);

    // Twice in this frame: 0x4 for both (and each stands alone under its transform, so step 9
    // finds no previous transform either).
    update_shape_history(history, out, calls_at({0.02f, 0.52f}, true), 13, true, true, {});
    EXPECT_EQ(out.diagnostics.status[0] & 0x4, 0x4u);
    EXPECT_EQ(out.diagnostics.status[1] & 0x4, 0x4u);
    EXPECT_EQ(out.callEntries[0].interpolate, 0);
    // Twice in the previous frame: no source, 0x8.
    update_shape_history(history, out, calls_at({0.03f}, true), 14, true, true, {});
    // This frame has the signature once, but the frame before it had it twice, so there is no
    // telling which transform to take. It also shows that a frame whose own calls found no match
    // still replaces the stored one.
    EXPECT_EQ(out.diagnostics.status[0] & 0x8, 0x8u);
    EXPECT_EQ(out.callEntries[0].interpolate, 0);
}

TEST(ShapeHistory, AGapOfSevenFramesHasNoContinuity) {
    ShapeHistory history;
    PresentationHistoryFrame out;
    update_shape_history(history, out, calls_at({0.0f}), 10, true, true, {});
    update_shape_history(history, out, calls_at({0.0f}), 17, true, true, {});
    EXPECT_EQ(out.interval, HistoryInterval{});
    // 17 - 10 = 7 is one past the accepted six. The frame is stored all the same, which is why
    // frame 23, six after it, finds a source again.
    EXPECT_EQ(out.diagnostics.status[0] & 0x10, 0x10u);
    EXPECT_EQ(out.callEntries[0].interpolate, 0);
    update_shape_history(history, out, calls_at({0.0f}), 23, true, true, {});
    EXPECT_EQ(out.callEntries[0].interpolate, 1) << "six frames on, matched again";
    // A frame without scene rendering leaves the history alone.
    update_shape_history(history, out, {}, 24, false, true, {});
    // The stored frame stays at 23 and does not become 24, so an empty frame between two scenes
    // does not wipe out their match.
    EXPECT_EQ(history.last_frame, 23u);
    EXPECT_EQ(out.scene, 0);
}

TEST(ShapeHistory, CallsSharingATransformMustAgreeOnItsPreviousOne) {
    ShapeHistory history;
    PresentationHistoryFrame out;
    // The two calls have different signatures, so each finds its own source in the next frame: 0.0
    // for the first and 0.2 for the second.
    update_shape_history(history, out, calls_at({0.0f, 0.2f}), 10, true, true, {});
    std::vector<CallShape> now = calls_at({0.1f, 0.1f});  // one transform, two previous ones
    update_shape_history(history, out, now, 11, true, true, {});
    // Interpolating one shared transform from two starting points would pull the calls apart, so
    // neither is interpolated and both report 0x40.
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(out.callEntries[i].interpolate, 0) << i;
        EXPECT_EQ(out.diagnostics.status[i] & 0x40, 0x40u) << i;
    }
    // A third call under the same transform without a source of its own still takes an agreed one.
    update_shape_history(history, out, calls_at({0.1f, 0.1f}), 12, true, true, {});
    // Both calls stood at 0.1 in the frame before, so their sources now agree and the shared
    // transform is interpolated.
    EXPECT_EQ(out.callEntries[0].interpolate, 1);
}

TEST(ShapeHistory, TimingWordsGiveTheCountDeltaOnlyWhileTheTickRateHolds) {
    ShapeHistory history;
    PresentationHistoryFrame out;
    update_shape_history(history, out, calls_at({0.0f}), 10, true, false, {100, 1000, 46'875'000});
    update_shape_history(history, out, calls_at({0.0f}), 12, true, false, {102, 1'781'250, 46'875'000});
    // The count delta is 1,781,250 - 1,000 = 1,780,250. The elapsed frames still come from the
    // frame numbers, 12 - 10, and not from the timing words.
    EXPECT_EQ(out.interval, (HistoryInterval{2, 60, 1'780'250, 46'875'000}));
    update_shape_history(history, out, calls_at({0.0f}), 14, true, false, {104, 3'000'000, 50'000'000});
    // Counts taken at two different rates cannot be subtracted, so both tick words are dropped
    // while frames and field rate stay, which still allow 60 / 2 = 30 steps.
    EXPECT_EQ(out.interval, (HistoryInterval{2, 60, 0, 0})) << "the ticks per second changed";
}

TEST(ShapeHistory, AnOffScreenJumpIsNotInterpolated) {
    ShapeHistory history;
    PresentationHistoryFrame out;
    update_shape_history(history, out, calls_at({0.0f}), 10, true, true, {});
    update_shape_history(history, out, calls_at({0.75f}), 12, true, true, {});
    // The signature is unique in both frames, so a source does exist. The move of 0.75 is what
    // rejects it, reported as 0x20 and not as a missing match.
    EXPECT_EQ(out.callEntries[0].interpolate, 0);
    EXPECT_EQ(out.diagnostics.status[0] & 0x20, 0x20u);
}

// A tracked object whose signature changed keeps its transform of the frame before while its
// camera is the same one by the draw transform history's test, which a uniform zoom of at most
// 2 % passes; a larger zoom is a changed camera, whose objects are not interpolated.
TEST(ShapeHistory, ATrackedObjectsCameraStaysTheSameThroughASmallUniformZoom) {
    for (const float zoom : {1.01f, 1.03f}) {
        SCOPED_TRACE(zoom);
        ShapeHistory history;
        PresentationHistoryFrame out;
        const Kiln::Matrix view = translation(0.0f, 0.0f, -10.0f);
        // The focal factor scales both axes alike, which makes it a uniform zoom. The view stays
        // fixed, so any change of camera comes from the projection.
        const auto tracked = [&](float focal, std::uint32_t shape) {
            Kiln::Matrix projection = perspective();
            projection[0][0] *= focal;
            projection[1][1] *= focal;
            std::vector<CallShape> calls = calls_at({0.0f});
            calls[0].signature[0] = shape;  // no unique signature links the frames
            // The transform has to be the product of the very camera recorded below, so that the
            // tracked object counts as consistent with it.
            calls[0].transform = multiply4x4(view, projection);
            calls[0].tracked_key = std::array<std::uint64_t, 2>{1, 2};
            calls[0].tracked_camera = camera(view, projection);
            return calls;
        };
        // The first frame is kept in a variable because its transform is the expected previous one
        // further down.
        const std::vector<CallShape> before = tracked(1.0f, 1);
        update_shape_history(history, out, before, 10, true, true, {});
        update_shape_history(history, out, tracked(zoom, 2), 11, true, true, {});
        ASSERT_EQ(out.callEntries.size(), 1u);
        EXPECT_EQ(out.diagnostics.consistentObjects, 1u);
        // 1.01 and 1.03 lie on either side of the 2 % limit. The object is consistent in both
        // runs; what differs is whether its camera counts as the same or as a changed projection,
        // and only the same camera leads to interpolation.
        if (zoom < 1.02f) {
            EXPECT_EQ(out.diagnostics.sameCameraObjects, 1u);
            EXPECT_EQ(out.callEntries[0].interpolate, 1);
            EXPECT_EQ(out.callEntries[0].previousTransform, before[0].transform);
        } else {
            EXPECT_EQ(out.diagnostics.sameCameraObjects, 0u);
            EXPECT_EQ(out.diagnostics.changedProjectionObjects, 1u);
            EXPECT_EQ(out.callEntries[0].interpolate, 0);
        }
    }
}

TEST(ShapeHistory, TablesRefuseImpossibleCapacitiesAndNeverShrink) {
    ShapeTable table;
    table.reset(3);
    // The index sizes are powers of two with room to spare: 3 entries get 16 slots, and 20 entries
    // get 64 where 32 would have held them.
    EXPECT_EQ(table.slots.size(), 16u);
    table.reset(20);
    EXPECT_EQ(table.slots.size(), 64u);
    table.reset(1);
    EXPECT_EQ(table.slots.size(), 64u) << "the index never shrinks";
    try {
        // The request has to be refused by a check of its own with this message. The catch is by
        // type, so a failed allocation would not pass as the expected error.
        table.reset(std::size_t{1} << 62);
        FAIL() << "no length error";
    } catch (const std::length_error& e) {
        EXPECT_STREQ(e.what(), "shape history capacity");
    }
}

// ---- The matcher -------------------------------------------------------------------------------

TEST_F(MatcherFixture, BothSwitchesOffLeaveEverythingUntouched) {
    context.interpolation = false;
    context.enhanced_shadows = false;
    add_pair(0x100000);
    add_call(translation(1.0f));
    // The 7 is a marker value: an active matcher overwrites the override, as the next test shows,
    // so finding 7 afterwards proves that the call returned before touching the state.
    state.setInterpolationSteps(7);
    prepare_interpolation(context, state, 4);
    EXPECT_EQ(published(), nullptr);
    EXPECT_EQ(context.match_sequence, 0u);
    EXPECT_TRUE(context.call_shape_list.empty());
    EXPECT_EQ(state.interpolationStepOverride, 7);
}

TEST_F(MatcherFixture, AFrameWithoutAScenePairPublishesSceneZeroAndNoSteps) {
    add_pair(0x100000, 160);  // too narrow
    add_call(translation(1.0f));
    prepare_interpolation(context, state, 4);
    const auto record = published();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->scene, 0);
    // The call is still listed in the record although there is no scene, so a reader must check
    // the scene flag and not take entries as a sign of one.
    EXPECT_EQ(record->callEntries.size(), 1u);
    EXPECT_EQ(state.interpolationStepOverride, 0);
    EXPECT_EQ(context.match_sequence, 1u);
}

TEST_F(MatcherFixture, AMovingCallIsMatchedFrameToFrameAndTheStepsReachTheWorkload) {
    // Frame 10 only fills the history; frame 12 is the first that has something to match. The
    // sequence counts prepared frames and so reads 2, independent of the frame numbers.
    for (const std::uint64_t frame : {10u, 12u}) {
        new_frame(frame);
        add_pair(0x100000);
        add_call(translation(frame == 10 ? 0.0f : 0.05f));
        prepare_interpolation(context, state, 4);
    }
    const auto record = published();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->scene, 1);
    EXPECT_EQ(record->frame, 12u);
    EXPECT_EQ(record->sequence, 2u);
    EXPECT_EQ(record->interval, (HistoryInterval{2, 60, 0, 0}));
    ASSERT_EQ(record->callEntries.size(), 1u);
    EXPECT_EQ(record->callEntries[0].interpolate, 1);
    EXPECT_EQ(record->callEntries[0].previousTransform, translation(0.0f));
    // Two frames at a rate of 60 give 60 / 2 = 30 steps.
    EXPECT_EQ(state.interpolationStepOverride, 30);
    // The renderer's full sync stamps the count into the workload and forgets it.
    state.fullSync();
    // The count is read from the workload last written, after the sync. The override returns to
    // automatic there, so a frame that sets none does not inherit the 30.
    EXPECT_EQ(queue.workloads[static_cast<std::size_t>(queue.lastWrittenIndex())].interpolationSteps, 30);
    EXPECT_EQ(state.interpolationStepOverride, Kiln::State::automaticInterpolationSteps);
}

TEST_F(MatcherFixture, TheSceneIdentitysClockTimesTheInterval) {
    for (const std::uint64_t frame : {10u, 12u}) {
        new_frame(frame);
        auto identity = std::make_shared<PresentationSceneIdentity>();
        // 781,250 ticks are one sixtieth of 46,875,000, so the clock advances one field per frame
        // number and frames 10 and 12 lie 1,562,500 ticks apart. The identity must be in the
        // context before the frame is prepared.
        identity->timing = {frame, frame * 781'250, 46'875'000};
        context.scene_identity = identity;
        add_pair(0x100000);
        add_call(translation(frame == 10 ? 0.0f : 0.05f));
        prepare_interpolation(context, state, 4);
    }
    const auto record = published();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->interval, (HistoryInterval{2, 60, 1'562'500, 46'875'000}));
    EXPECT_EQ(state.interpolationStepOverride, 30) << "46,875,000 ticks over the 1,562,500 of two fields";
}

// The test is one continuous run. Each step relies on the hold, history and blend settings left by
// the step before, so steps cannot be moved or removed singly.
TEST_F(MatcherFixture, TheGamesFrameBlendHoldsTheFrameAndPassesItsTimingOn) {
    // The bound blend state byte and its four guards.
    GameHookSettings& s = context.settings;
    s.bindings.renderer_blur_enabled = 0x80001003;
    // Memory is kept as 32-bit words in host order, so a byte address has its two lowest bits
    // flipped: 0x1003 ^ 3 = 0x1000.
    std::memcpy(reinterpret_cast<std::uint8_t*>(words.data()) + (0x1003 ^ 3), "\x01", 1);
    game::InstructionGuard* guards[] = {&s.bindings.render_blur_getter0, &s.bindings.render_blur_getter1,
                                        &s.bindings.render_blur_getter2, &s.bindings.render_blur_getter3};
    // Each guard pairs an address with the instruction word expected there. The same word is
    // written at that address without its 0x80000000 base, divided by 4 as an index, so all four
    // guards match.
    for (std::uint32_t i = 0; i < 4; ++i) {
        *guards[i] = {0x80002000 + 4 * i, 0x3C010000u + i};
        words[(0x2000 + 4 * i) / 4] = 0x3C010000u + i;
    }
    for (const std::uint64_t frame : {10u, 12u}) {
        new_frame(frame);
        add_pair(0x100000);
        add_call(translation(frame == 10 ? 0.0f : 0.05f));
        prepare_interpolation(context, state, 4);
    }
    auto held = published();
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->hold, 1);
    // The 30 steps this frame would have had are not lost: the interval is kept with the hold and
    // used by the blend pass.
    EXPECT_EQ(state.interpolationStepOverride, 0) << "a held frame gets no display frames";
    EXPECT_EQ(context.blend_hold.framebuffer, 0x100000u);
    EXPECT_EQ(context.blend_hold.sequence, 2u);

    // The blend pass right after it repeats the held frame and its interval.
    new_frame(13);
    // The pair being drawn is the destination of the blend and the held framebuffer is its source.
    // No call is added, so everything the record says about the scene comes from the hold.
    add_pair(0x200000);
    context.frame_blend = {0x100000, 0x200000, true};
    prepare_interpolation(context, state, 4);
    auto pass = published();
    ASSERT_NE(pass, nullptr);
    EXPECT_EQ(pass->scene, 1);
    EXPECT_EQ(pass->blendWords, (std::array<std::uint32_t, 2>{0x100000, 0x200000}));
    EXPECT_EQ(pass->heldSequence, 2u);
    // The record carries frame 12, the held one, although frame 13 is being prepared.
    EXPECT_EQ(pass->frame, 12u);
    EXPECT_EQ(pass->interval, (HistoryInterval{2, 60, 0, 0}));
    EXPECT_EQ(state.interpolationStepOverride, 30);
    EXPECT_EQ(context.blend_hold.sequence, 0u) << "the hold is taken";

    // A second blend pass has no hold from the run before it.
    new_frame(14);
    add_pair(0x200000);
    prepare_interpolation(context, state, 4);
    // The blend settings are still the same, but the hold was used up by the pass before, so the
    // record falls back to its own frame number.
    EXPECT_EQ(published()->heldSequence, 0u);
    EXPECT_EQ(published()->frame, 14u);

    // Two qualifying pairs of different ids hold nothing.
    context.frame_blend = {};
    new_frame(16);
    add_pair(0x100000);
    add_pair(0x180000);
    add_call(translation(0.1f));
    prepare_interpolation(context, state, 4);
    // The record is still marked as held, but with two candidate framebuffers nothing is stored
    // for a later blend pass to take.
    EXPECT_EQ(published()->hold, 1);
    EXPECT_EQ(context.blend_hold.sequence, 0u);

    // Blur mode 1 (the diagnostic override) never passes through and never holds.
    new_frame(18);
    add_pair(0x100000);
    add_call(translation(0.15f));
    context.frame_blend = {0x100000, 0x200000, true};
    prepare_interpolation(context, state, 1);
    EXPECT_EQ(published()->hold, 0);
    // frame_blend is filled in above, so the zero words show that mode 1 ignored it.
    EXPECT_EQ(published()->blendWords, (std::array<std::uint32_t, 2>{0, 0}));
    EXPECT_EQ(context.blend_hold.sequence, 0u);

    // A guard that no longer matches releases the hold.
    words[0x2000 / 4] = 0;
    // The blend of the mode 1 step is cleared, so that the 0 below comes from the failed guard and
    // not from a pass-through.
    context.frame_blend = {};
    new_frame(20);
    add_pair(0x100000);
    add_call(translation(0.2f));
    prepare_interpolation(context, state, 4);
    // The state byte still reads 1 and three guards still match; one changed instruction word is
    // enough to stop the hold.
    EXPECT_EQ(published()->hold, 0);
}

TEST_F(MatcherFixture, WithoutTheTraceTheCompareHistoriesNeverChange) {
    for (const std::uint64_t frame : {10u, 12u, 14u}) {
        new_frame(frame);
        add_pair(0x100000);
        add_call(translation(0.01f * static_cast<float>(frame)));
        prepare_interpolation(context, state, 4);
    }
    EXPECT_EQ(context.shape_histories[0].last_frame, 14u);
    // History 0 does the matching that is published. The other three stay in their initial state,
    // with no last frame and an empty table.
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(context.shape_histories[i].last_frame, 0u) << i;
        EXPECT_EQ(context.shape_histories[i].previous.count, 0u) << i;
    }
}

TEST_F(MatcherFixture, WithTheTraceTwoFramesInSixCarryTheShapeDiagnostics) {
    test_support::TempFolder folder;
    // The trace is declared after the folder and so is destroyed first, which ends it before the
    // folder goes away.
    diagnostics::ScopedInterpolationTrace trace(folder.path() / "interpolation.tsv");
    for (std::uint64_t frame = 12; frame < 24; ++frame) {
        new_frame(frame);
        add_pair(0x100000);
        add_call(translation(0.01f * static_cast<float>(frame)));
        prepare_interpolation(context, state, 4);
        const auto record = published();
        ASSERT_NE(record, nullptr);
        // Frames 12, 13, 18 and 19 carry detail. The range covers two full cycles of six, and with
        // one call per frame the detail is a single status word.
        const bool detail = frame % 6 == 0 || frame % 6 == 1;
        EXPECT_EQ(record->diagnostics.status.size(), detail ? 1u : 0u) << frame;
    }
    EXPECT_EQ(context.shape_histories[1].last_frame, 0u) << "compare matching stays off";
}

}  // namespace
}  // namespace zvk::graphics
