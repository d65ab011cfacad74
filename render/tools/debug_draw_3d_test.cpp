/*
 * Exercises the growable array on a counting heap, then drives debug-drawing contexts through
 * whole frames and compares what comes out: draw lists, texts, active culling planes, layers and
 * gizmo state. The array tests share the heap's static budget and block list, so a limit has to be
 * lifted again before other code allocates. The drawing tests keep one order: beginFrame,
 * primitives and texts, endFrame, then reading the lists, which stay readable until the next
 * beginFrame. Most contexts are local to their test; the last test also swaps the process-wide
 * current context and has to put it back.
 */
#include "render/tools/debug_draw_3d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace Kiln {
namespace {

/// malloc with a budget of blocks the test sets; no budget left, no block.
struct BudgetHeap {
    // Static because the array calls its heap through static functions and holds no heap object;
    // arrays of all element types draw on this one budget.
    static inline int budget = -1;  // negative: no limit
    // Blocks handed out and not yet released. During a growth both the old and the new block are
    // listed, since the array copies before it releases.
    static inline std::vector<void*> blocks;
    static void* allocate(std::size_t bytes) {
        if (budget == 0) return nullptr;
        // A budget of 2 gives two blocks, reaches 0 and then gives none; a negative budget is not
        // counted down.
        if (budget > 0) budget--;
        void* block = std::malloc(bytes);
        blocks.push_back(block);
        return block;
    }
    static void release(void* block) {
        // The entry goes first, while the pointer value is still valid to compare.
        std::erase(blocks, block);
        std::free(block);
    }
};

// Limits the heap for one scope. The destructor lifts the limit even when an ASSERT leaves the
// test early, but it sets -1 and not the former value, so these scopes do not nest.
struct HeapBudget {
    explicit HeapBudget(int blocks) { BudgetHeap::budget = blocks; }
    ~HeapBudget() { BudgetHeap::budget = -1; }
};

template <typename T>
std::uintptr_t address(const T* p) {
    // As integers, pointers to different element types can be checked for alignment and for their
    // distance in bytes.
    return reinterpret_cast<std::uintptr_t>(p);
}

TEST(GrowableArray, GrowsByHalfFromEightAndKeepsTheBlockPointerBeforeTheElements) {
    GrowableArray<std::uint32_t, BudgetHeap> words;
    std::vector<std::uint32_t> capacities;
    for (std::uint32_t i = 0; i < 30; i++) {
        ASSERT_TRUE(words.append(i));
        // Notes a capacity only when it changes, so the vector ends up as the list of growth
        // steps.
        if (capacities.empty() || capacities.back() != words.capacity()) capacities.push_back(words.capacity());
        // The pointer the heap returned sits in the 8 bytes before the elements, and is what is freed.
        ASSERT_EQ(BudgetHeap::blocks.size(), 1u);
        EXPECT_EQ(words.block(), BudgetHeap::blocks.front());
        EXPECT_EQ(address(words.data()) % alignof(std::uint32_t), 0u);
    }
    // Each step adds half, rounded down: 8 + 4 = 12, 12 + 6 = 18, 18 + 9 = 27, 27 + 13 = 40, which
    // holds all 30 values.
    EXPECT_EQ(capacities, (std::vector<std::uint32_t>{8, 12, 18, 27, 40}));
    for (std::uint32_t i = 0; i < 30; i++) EXPECT_EQ(words[i], i) << "copied on every growth";

    GrowableArray<char, BudgetHeap> bytes;
    ASSERT_TRUE(bytes.append("abc", 3));
    // With an alignment of 1 there is no padding, so the first element lies exactly one pointer's
    // size into the block.
    EXPECT_EQ(address(bytes.data()), address(bytes.block()) + sizeof(void*)) << "bytes start right after the pointer";
    GrowableArray<const void*, BudgetHeap> pointers;
    ASSERT_TRUE(pointers.reserve(3));
    // The request for 3 is raised to the minimum of 8.
    EXPECT_EQ(pointers.capacity(), 8u);
    EXPECT_EQ(address(pointers.data()) % 8, 0u);
    // An explicit reserve takes exactly what is asked for and does not round up along the growth
    // steps; a smaller request afterwards leaves the block alone.
    ASSERT_TRUE(pointers.reserve(100));
    EXPECT_EQ(pointers.capacity(), 100u);
    ASSERT_TRUE(pointers.reserve(50));
    EXPECT_EQ(pointers.capacity(), 100u);
}

// A block the heap cannot supply: the append is dropped and the array stays as it was.
TEST(GrowableArray, WithoutABlockTheArrayStaysAsItWas) {
    GrowableArray<float, BudgetHeap> values;
    {
        const HeapBudget none(0);
        EXPECT_FALSE(values.append(1.0f));
        EXPECT_EQ(values.size(), 0u);
        EXPECT_EQ(values.data(), nullptr);
    }
    // Eight values fill the first block exactly, so the next append cannot succeed without a new
    // one.
    for (int i = 0; i < 8; i++) ASSERT_TRUE(values.append(static_cast<float>(i)));
    const float* before = values.data();
    {
        const HeapBudget none(0);
        EXPECT_FALSE(values.append(8.0f));
        const float many[4] = {};
        // All or nothing: none of the four values may be stored, which the size of 8 below
        // confirms.
        EXPECT_FALSE(values.append(many, 4));
        EXPECT_TRUE(values.reserve(8)) << "no block needed";
    }
    EXPECT_EQ(values.data(), before);
    EXPECT_EQ(values.size(), 8u);
    EXPECT_EQ(values.capacity(), 8u);
    EXPECT_EQ(values[7], 7.0f);
    // With the limit lifted the same append goes through, so the refusals left nothing behind that
    // blocks growth.
    EXPECT_TRUE(values.append(8.0f));
    EXPECT_EQ(values.capacity(), 12u);
}

// The context's primitives, with their squared distances from the origin 0.
void triangleAt(DebugDraw3D& draw, float z) {
    // The three corners coincide, so the triangle's squared distance from the origin is z * z
    // whichever corner is measured: z = 10 gives 100.
    draw.vertex(0.0f, 0.0f, z);
    draw.vertex(0.0f, 0.0f, z);
    draw.vertex(0.0f, 0.0f, z);
}

// The part of a draw list the tests compare. The z of the first vertex tells which primitive leads
// the list; the values are small whole numbers, so exact float comparison holds.
struct ListShape {
    std::uint32_t layerId;
    std::uint32_t kind;
    std::uint32_t vertexCount;
    float firstZ;
    bool operator==(const ListShape&) const = default;
};

std::vector<ListShape> shapes(const DebugDraw3D& draw) {
    std::vector<ListShape> out;
    for (const DrawList3D& list : draw.drawLists()) {
        // Reads vertex 0 unchecked, so it counts on no list being empty, and copies it because the
        // vertices belong to the context.
        out.push_back({list.layerId, list.kind, list.vertexCount, list.vertices[0].position[2]});
    }
    return out;
}

TEST(DebugDraw3D, WithNoPrimitivesAFrameHasNoListsAndLeavesTheContextAsItWas) {
    DebugDraw3D draw;
    EXPECT_EQ(draw.layerCount(), 1u);
    EXPECT_EQ(draw.currentLayerId(), 0u);
    EXPECT_EQ(draw.currentPrimitive(), 0u) << "until the first frame";
    // The largest finite float, so a first hit at any smaller depth counts as nearer.
    EXPECT_EQ(draw.gizmo().nearestDepth, 3.4028235e38f);
    EXPECT_EQ(draw.gizmo().height, 64.0f);
    // The second round shows that beginFrame resets the ended and sorted flags which the first
    // endFrame set.
    for (int frame = 0; frame < 2; frame++) {
        draw.beginFrame();
        EXPECT_EQ(draw.currentPrimitive(), 3u);
        EXPECT_FALSE(draw.ended());
        EXPECT_FALSE(draw.sorted());
        draw.endFrame();
        EXPECT_TRUE(draw.ended());
        EXPECT_TRUE(draw.sorted());
        EXPECT_TRUE(draw.drawLists().empty());
        EXPECT_TRUE(draw.textDrawLists().empty());
        EXPECT_EQ(draw.layerCount(), 1u);
        EXPECT_EQ(draw.droppedAppends(), 0u);
    }
}

TEST(DebugDraw3D, AZeroViewDirectionNormalisesToNotANumberAndInfinitePlanesAreNotTaken) {
    DebugDraw3D draw;
    draw.beginFrame();
    // The direction still has length zero here, and dividing 0 by 0 gives not a number in each
    // component.
    for (const float c : draw.appData.viewDirection) EXPECT_TRUE(std::isnan(c));
    EXPECT_TRUE(draw.activeCullingPlanes().empty());

    draw.appData.viewDirection = {0.0f, 3.0f, 4.0f};
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    draw.appData.cullingPlanes[0] = {0.0f, 0.0f, 1.0f, -1.0f};
    draw.appData.cullingPlanes[2] = {1.0f, 0.0f, 0.0f, nan};  // taken: not a number is not infinite
    draw.appData.cullingPlanes[3] = {1.0f, 0.0f, 0.0f, -inf};
    draw.appData.cullingPlanes[5] = {inf, inf, inf, 2.0f};  // only the distance counts
    draw.beginFrame();
    // The length of (0, 3, 4) is 5, so the components become 0, 3/5 and 4/5, written back into the
    // application's own data.
    EXPECT_EQ(draw.appData.viewDirection, (std::array<float, 3>{0.0f, 0.6f, 0.8f}));
    // Planes 0, 2 and 5 are packed in their order, so active index 1 is plane 2 and index 2 is
    // plane 5.
    ASSERT_EQ(draw.activeCullingPlanes().size(), 3u);
    EXPECT_EQ(draw.activeCullingPlanes()[0][3], -1.0f);
    EXPECT_TRUE(std::isnan(draw.activeCullingPlanes()[1][3]));
    EXPECT_EQ(draw.activeCullingPlanes()[2][3], 2.0f);
    // An orthographic view has no near plane.
    draw.appData.orthographic = true;
    // Plane 0 drops out although its distance is finite, and plane 2 moves up to index 0.
    draw.beginFrame();
    ASSERT_EQ(draw.activeCullingPlanes().size(), 2u);
    EXPECT_TRUE(std::isnan(draw.activeCullingPlanes()[0][3]));
}

TEST(DebugDraw3D, AGizmoKeyActsInTheFrameItGoesDownOnly) {
    DebugDraw3D draw;
    struct Frame {
        std::array<bool, 5> keys;
        std::uint32_t mode;
        bool local;
    };
    // Keys held in each frame and the gizmo state expected after its beginFrame. Key 1 is up in
    // frame 4, so in frame 5 it counts as pressed anew and turns local off again.
    const Frame frames[] = {
        {{false, false, true, false, false}, 1, false},  // key 2: mode 1
        {{false, false, true, false, false}, 1, false},  // held
        {{false, true, true, true, false}, 2, true},     // key 3 goes down (2 still held), key 1 toggles
        {{false, true, false, true, false}, 2, true},    // held
        {{true, false, true, true, true}, 0, true},      // 4 before 2; key 0 does nothing
        {{false, true, false, false, false}, 0, false},
        {{false, false, false, false, false}, 0, false},
    };
    // One context serves all frames, because a press is recognised by comparing with the keys of
    // the frame before.
    for (std::size_t i = 0; i < std::size(frames); i++) {
        draw.appData.keyDown = frames[i].keys;
        draw.beginFrame();
        EXPECT_EQ(draw.gizmo().mode, frames[i].mode) << "frame " << i;
        EXPECT_EQ(draw.gizmo().local, frames[i].local) << "frame " << i;
        EXPECT_EQ(draw.gizmo().nearestDepth, 3.4028235e38f);
    }
}

TEST(DebugDraw3D, PushingAnExistingLayerMakesItCurrentWithoutNewLists) {
    DebugDraw3D draw;
    ASSERT_TRUE(draw.pushLayer(7));
    EXPECT_EQ(draw.layerCount(), 2u);
    EXPECT_EQ(draw.currentLayerId(), 7u);
    ASSERT_TRUE(draw.pushLayer(0));
    EXPECT_EQ(draw.layerCount(), 2u);
    EXPECT_EQ(draw.currentLayerId(), 0u);
    ASSERT_TRUE(draw.pushLayer(7));
    EXPECT_EQ(draw.layerCount(), 2u);
    // The pushes were 7, 0, 7 on top of the first layer 0, so the pops lead back to 0, 7 and 0,
    // and the fourth has nothing left to take off.
    draw.popLayer();
    EXPECT_EQ(draw.currentLayerId(), 0u);
    draw.popLayer();
    draw.popLayer();
    draw.popLayer();
    EXPECT_EQ(draw.currentLayerId(), 0u) << "the first layer stays";
}

TEST(DebugDraw3D, DirectListsComeInLayerAndKindOrderThenTheSortedSetFarthestFirst) {
    DebugDraw3D draw;
    draw.beginFrame();
    // Direct set: lines on layer 0, triangles and points on layer 5.
    draw.begin(DebugPrimitive::lines);
    draw.vertex(0, 0, 1);
    draw.vertex(0, 0, 2);
    draw.vertex(0, 0, 3);  // unfinished: removed at end
    draw.end();
    draw.pushLayer(5);
    draw.begin(DebugPrimitive::points);
    draw.vertex(0, 0, 4);
    // Starting another kind without end keeps the complete point. Triangles still come out ahead
    // of it, since direct lists follow the kind's number and not the order of the calls.
    draw.begin(DebugPrimitive::triangles);
    triangleAt(draw, 6);
    draw.end();
    draw.popLayer();

    // Sorted set on layer 0: squared distances 400 (point), 100 and 1 (triangles), 25 (line and
    // point, equal).
    draw.begin(DebugPrimitive::triangles, true);
    triangleAt(draw, 1);
    triangleAt(draw, 10);
    draw.begin(DebugPrimitive::lines, true);
    // Both ends have the squared distance 9 + 16 = 25, the same as the point at z = 5, which sets
    // up the tie.
    draw.vertex(0, 3, 4);
    draw.vertex(0, 4, 3);
    draw.begin(DebugPrimitive::points, true);
    draw.vertex(0, 0, 5);
    draw.vertex(0, 0, 20);
    draw.end();
    draw.endFrame();

    // In the sorted part the kind changes at every step from 400 down to 1, so each list holds a
    // single primitive, and triangles and points both appear twice.
    const std::vector<ListShape> expected = {
        {0, 1, 2, 1.0f},  {5, 0, 3, 6.0f},  {5, 2, 1, 4.0f},                     // direct
        {0, 2, 1, 20.0f}, {0, 0, 3, 10.0f}, {0, 1, 2, 4.0f}, {0, 2, 1, 5.0f},  // sorted: a line
        {0, 0, 3, 1.0f},                                                       // before the point of its distance
    };
    EXPECT_EQ(shapes(draw), expected);
    EXPECT_EQ(draw.droppedAppends(), 0u);

    // The next frame starts empty and keeps the layers.
    draw.beginFrame();
    draw.endFrame();
    EXPECT_TRUE(draw.drawLists().empty());
    EXPECT_EQ(draw.layerCount(), 2u);
}

TEST(DebugDraw3D, EqualKeysKeepTheKindTakenLastSoRunsStayInOneList) {
    DebugDraw3D draw;
    draw.beginFrame();
    // The line goes in first and ties with two triangles at 25, so neither the order of the calls
    // nor the distance alone explains the expected result.
    draw.begin(DebugPrimitive::lines, true);
    draw.vertex(0, 0, 5);
    draw.vertex(0, 0, 5);
    draw.begin(DebugPrimitive::triangles, true);
    triangleAt(draw, 5);
    triangleAt(draw, 5);
    triangleAt(draw, 9);
    draw.end();
    draw.endFrame();
    // 81 first; then the triangles keep the turn over the line of the same distance.
    EXPECT_EQ(shapes(draw), (std::vector<ListShape>{{0, 0, 9, 9.0f}, {0, 1, 2, 5.0f}}));
    // The triangles went in with z 5, 5, 9 and come out as 9, 5, 5; vertex 3 is the first corner
    // of the second one.
    const DrawList3D& triangles = draw.drawLists()[0];
    EXPECT_EQ(triangles.vertices[3].position[2], 5.0f) << "one block, reordered farthest first";
}

TEST(DebugDraw3D, VerticesTakeTheTopMatrixColourAndSizeAndTextsComeOutPerLayer) {
    DebugDraw3D draw;
    draw.beginFrame();
    Matrix shifted = identityMatrix();
    // Points are row vectors, so the translation sits in the last row: (1, 2, 3) becomes (11, 22,
    // 33).
    shifted[3] = {10.0f, 20.0f, 30.0f, 1.0f};
    draw.pushMatrix(shifted);
    draw.pushColor(0xFF0000FFu);
    draw.pushSize(3.0f);
    draw.begin(DebugPrimitive::points);
    draw.vertex(1, 2, 3);
    draw.end();
    draw.text(0, 0, 0, "hello");
    // Only the colour goes back to its default, opaque white, which the second text is checked
    // for; matrix and size stay pushed.
    draw.popColor();
    draw.pushLayer(2);
    draw.text(1, 1, 1, "two");
    draw.endFrame();
    // Layer 2 has a text but no vertices, and empty kinds yield no list.
    ASSERT_EQ(draw.drawLists().size(), 1u);
    const DebugVertex& v = draw.drawLists()[0].vertices[0];
    EXPECT_EQ(v.position[0], 11.0f);
    EXPECT_EQ(v.position[2], 33.0f);
    EXPECT_EQ(v.color, 0xFF0000FFu);
    EXPECT_EQ(v.size, 3.0f);
    ASSERT_EQ(draw.textDrawLists().size(), 2u);
    const TextDrawList3D& first = draw.textDrawLists()[0];
    EXPECT_EQ(first.layerId, 0u);
    ASSERT_EQ(first.textCount, 1u);
    // Built without a length, so this string is right only if the text ends in a zero byte; the
    // second text is read by its length instead.
    EXPECT_EQ(std::string(first.textBuffer + first.texts[0].offset), "hello");
    EXPECT_EQ(first.texts[0].position[1], 20.0f);
    const TextDrawList3D& second = draw.textDrawLists()[1];
    EXPECT_EQ(second.layerId, 2u);
    EXPECT_EQ(std::string(second.textBuffer + second.texts[0].offset, second.texts[0].length), "two");
    EXPECT_EQ(second.texts[0].color, 0xFFFFFFFFu);
}

TEST(DebugDraw3D, TheProcessContextIsCurrentFromTheStart) {
    DebugDraw3D* process = currentDebugDraw3D();
    // Has to stop the test here, since the next line goes through the pointer.
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(process->layerCount(), 1u);
    DebugDraw3D own;
    setCurrentDebugDraw3D(&own);
    EXPECT_EQ(currentDebugDraw3D(), &own);
    // Put back before `own` is destroyed, or the current pointer would dangle for whatever runs
    // next. The check above is an EXPECT, so a mismatch does not skip this step.
    setCurrentDebugDraw3D(process);
}

}  // namespace
}  // namespace Kiln
