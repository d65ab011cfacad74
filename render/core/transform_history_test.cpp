#include "render/core/present_transforms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include "render/core/matrix_fixture.h"

namespace {

using Kiln::Matrix;
using Kiln::TransformHistory;
using Kiln::test::at;
using Kiln::test::turnedAboutZ;

Matrix diagonal(float x, float y, float z) {
    Matrix m = Kiln::identityMatrix();
    m[0][0] = x;
    m[1][1] = y;
    m[2][2] = z;
    return m;
}

void expectNear(const Matrix& actual, const Matrix& expected, float tolerance) {
    for (std::size_t r = 0; r < 4; ++r) {
        for (std::size_t c = 0; c < 4; ++c) EXPECT_NEAR(actual[r][c], expected[r][c], tolerance) << r << "," << c;
    }
}

TEST(TransformHistory, TranslationSmoothness) {
    struct Case {
        const char* name;
        Kiln::Vector4 firstStep;  // measured first, from a history with no step
        Kiln::Vector4 secondStep;
        bool smooth;
    };
    const float c60 = 0.5f;
    const float s60 = std::sqrt(3.0f) / 2;
    const Case cases[] = {
        {"1 then 3 ahead", {1, 0, 0, 0}, {3, 0, 0, 0}, true},
        {"1 then 12 ahead", {1, 0, 0, 0}, {12, 0, 0, 0}, false},
        {"2 then 12 ahead", {0, 2, 0, 0}, {0, 12, 0, 0}, true},
        {"1 then 4 at 60 degrees", {1, 0, 0, 0}, {4 * c60, 4 * s60, 0, 0}, true},
        {"1 then 3 straight back", {1, 0, 0, 0}, {-3, 0, 0, 0}, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TransformHistory history;
        const Matrix a = at(0, 0, 0);
        const Matrix b = at(test.firstStep[0], test.firstStep[1], test.firstStep[2]);
        const Matrix c = at(b[3][0] + test.secondStep[0], b[3][1] + test.secondStep[1], b[3][2] + test.secondStep[2]);
        history.measureTranslation(a, b, 2);
        EXPECT_FALSE(history.translation);  // the first move after no step is a jump
        EXPECT_EQ(history.previousStep, test.firstStep);
        history.measureTranslation(b, c, 2);
        EXPECT_EQ(history.translation, test.smooth);
    }

    TransformHistory history;
    history.measureTranslation(at(0, 0, 0), at(4e-6f, 0, 0), 2);
    EXPECT_TRUE(history.translation);  // 4e-6 x 10^6 is under 5
    history.previousStep = {};
    history.measureTranslation(at(0, 0, 0), at(6e-6f, 0, 0), 2);
    EXPECT_FALSE(history.translation);

    // Other modes set the switch directly and forget the step.
    history.measureTranslation(at(0, 0, 0), at(100, 0, 0), 1);
    EXPECT_TRUE(history.translation);
    EXPECT_EQ(history.previousStep, (Kiln::Vector4{}));
    history.measureTranslation(at(0, 0, 0), at(1, 0, 0), 0);
    EXPECT_FALSE(history.translation);
}

TEST(TransformHistory, RotationModes) {
    TransformHistory history;
    const Matrix a = turnedAboutZ(0.4f, {0, 0, 0, 1});
    history.measureRotation(a, a, 2, 0, 2);
    EXPECT_EQ(history.rotationAngle, 0.0f);
    EXPECT_TRUE(history.rotation);
    EXPECT_FALSE(history.scale);
    EXPECT_TRUE(history.skew);

    // The angle of the turn, whatever the rows' lengths.
    Matrix b = turnedAboutZ(0.9f, {0, 0, 0, 1});
    for (float& e : b[0]) e *= 3.0f;
    history.measureRotation(a, b, 2, 2, 0);
    EXPECT_NEAR(history.rotationAngle, 0.5f, 1e-4f);
    EXPECT_TRUE(history.scale);
    EXPECT_FALSE(history.skew);

    history.measureRotation(a, b, 0, 2, 1);
    EXPECT_EQ(history.rotationAngle, 0.0f);
    EXPECT_FALSE(history.rotation);
    EXPECT_FALSE(history.scale);  // automatic scale counts only with automatic rotation
    EXPECT_TRUE(history.skew);
    history.measureRotation(a, b, 1, 0, 0);
    EXPECT_TRUE(history.rotation);
}

TEST(TransformHistory, MatrixBlendWithoutTwoDecomposedSlots) {
    const Matrix previous = turnedAboutZ(0.0f, {0, 0, 0, 1});
    const Matrix current = turnedAboutZ(1.5f, {8, 0, 0, 1});
    TransformHistory history;
    history.translation = true;
    history.rotation = true;
    const Matrix blend = Kiln::interpolateMatrix(previous, current, true, true, false, 0.5f);
    EXPECT_EQ(history.interpolate(0.5f, previous, current, true), blend);  // new: no valid slot
    history.push(previous, true);
    EXPECT_EQ(history.interpolate(0.5f, previous, current, true), blend);  // one valid slot
    history.push(current, true);
    EXPECT_NE(history.interpolate(0.5f, previous, current, true), blend);
    history.push(current, false);  // clears the newest slot
    EXPECT_FALSE(history.decomposed);
    EXPECT_FALSE(history.slots[history.currentSlot].valid);
    EXPECT_EQ(history.interpolate(0.5f, previous, current, true), blend);
    Matrix undecomposable = current;
    undecomposable[3][3] = 0.0f;
    history.push(previous, true);
    history.push(undecomposable, true);
    EXPECT_EQ(history.interpolate(0.5f, previous, undecomposable, true),
              Kiln::interpolateMatrix(previous, undecomposable, true, true, false, 0.5f));
}

TEST(TransformHistory, DecomposedBlend) {
    const Matrix previous = turnedAboutZ(0.0f, {0, 0, 0, 1});
    const Matrix current = turnedAboutZ(1.5f, {8, 0, 0, 1});
    TransformHistory history;
    history.push(previous, true);
    history.push(current, true);
    history.translation = history.rotation = history.scale = history.skew = history.perspective = true;
    expectNear(history.interpolate(1.0f, previous, current, true), current, 1e-5f);
    expectNear(history.interpolate(0.0f, previous, current, true), previous, 1e-5f);
    // Halfway the normalised chord bisects the turn, and the rows stay unit length where the
    // matrix blend would shrink them.
    expectNear(history.interpolate(0.5f, previous, current, false), turnedAboutZ(0.75f, {4, 0, 0, 1}), 1e-5f);
    // The spherical weight sin(t theta) / sin theta on the chord turns further by then.
    const Matrix spherical = history.interpolate(0.5f, previous, current, true);
    EXPECT_NEAR(std::hypot(spherical[0][0], spherical[0][1]), 1.0f, 1e-5f);
    EXPECT_GT(std::atan2(spherical[0][1], spherical[0][0]), 0.75f);
    EXPECT_LT(std::atan2(spherical[0][1], spherical[0][0]), 1.5f);
    EXPECT_NEAR(spherical[3][0], 4.0f, 1e-5f);
    // Only translation switched: the rotation is the current one.
    history.rotation = false;
    expectNear(history.interpolate(0.5f, previous, current, true), turnedAboutZ(1.5f, {4, 0, 0, 1}), 1e-5f);
}

TEST(TransformHistory, MirrorChangesAxis) {
    // diag(1, -1, 1) decomposes as a half turn about Y with scale (-1, -1, -1), flipped;
    // diag(1, -1, -1) as a half turn about X with scale (1, 1, 1). The Z half turn matches them.
    const Matrix previous = diagonal(1, -1, 1);
    const Matrix current = diagonal(1, -1, -1);
    TransformHistory history;
    history.push(previous, true);
    history.push(current, true);
    ASSERT_TRUE(history.slots[history.currentSlot ^ 1].flipped);
    ASSERT_FALSE(history.slots[history.currentSlot].flipped);
    history.translation = history.rotation = history.scale = history.skew = history.perspective = true;
    expectNear(history.interpolate(0.0f, previous, current, true), previous, 1e-5f);
    expectNear(history.interpolate(1.0f, previous, current, true), current, 1e-5f);
    const Matrix half = history.interpolate(0.5f, previous, current, true);
    for (std::size_t c = 0; c < 4; ++c) EXPECT_NEAR(half[2][c], 0.0f, 1e-5f);
    expectNear(half, diagonal(1, -1, 0), 1e-5f);
}

/// A camera as the view-projection product of a view turned about Z and moved, and a perspective.
Matrix camera(float angle, float x) {
    return Kiln::multiplyMatrix(turnedAboutZ(angle, {x, 2, -30, 1}), Kiln::test::perspective());
}

TEST(TransformHistory, APerspectiveCameraWithDecomposeOnBlendsItsMatricesExactlyAtTheEnds) {
    const Matrix previous = camera(0.1f, 0.0f);
    const Matrix current = camera(0.4f, 5.0f);
    TransformHistory history;
    history.measureTranslation(previous, current, 1);
    history.measureRotation(previous, current, 1, 1, 1);
    history.push(previous, true);
    history.push(current, true);
    // A decomposition of these would recompose to another matrix even at weight 1.
    EXPECT_FALSE(history.slots[0].valid);
    EXPECT_FALSE(history.slots[1].valid);
    EXPECT_EQ(history.interpolate(0.0f, previous, current, true), previous);
    EXPECT_EQ(history.interpolate(1.0f, previous, current, true), current);
    EXPECT_EQ(history.interpolate(0.5f, previous, current, true),
              Kiln::interpolateMatrix(previous, current, true, true, false, 0.5f));
    // Pushing an affine matrix decomposes it again.
    history.push(turnedAboutZ(0.2f, {1, 2, 3, 1}), true);
    EXPECT_TRUE(history.slots[history.currentSlot].valid);
}

TEST(TransformHistory, SetPerspectiveTakesOnlyModeOne) {
    TransformHistory history;
    const Matrix m = camera(0.0f, 0.0f);
    for (const auto& [mode, expected] : {std::pair{0, false}, {1, true}, {2, false}, {1, true}, {3, false}}) {
        history.setPerspective(m, m, static_cast<std::uint8_t>(mode));
        EXPECT_EQ(history.perspective, expected) << mode;
    }
}

}  // namespace
