#include "render/core/matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using Kiln::DecomposedTransform;
using Kiln::Matrix;

TEST(Matrix, DecodeFixedMatrix) {
    std::uint32_t words[16] = {};
    words[0] = 0xFFFF0002;  // [0][0] integer -1, [0][1] integer 2
    words[8] = 0x80004000;  // [0][0] fraction 0x8000, [0][1] fraction 0x4000
    words[7] = 0x00000001;  // [3][3] integer 1
    const Matrix m = Kiln::decodeFixedMatrix(words);
    EXPECT_EQ(m[0][0], -0.5f);
    EXPECT_EQ(m[0][1], 2.25f);
    EXPECT_EQ(m[3][3], 1.0f);
    EXPECT_EQ(m[1][1], 0.0f);
}

TEST(Matrix, MultiplyAndInvert) {
    Matrix scale = Kiln::identityMatrix();
    scale[0][0] = 2.0f;
    Matrix move = Kiln::identityMatrix();
    move[3] = {1.0f, 2.0f, 3.0f, 1.0f};
    // Row vectors: scale first, then move.
    const Matrix both = Kiln::multiplyMatrix(scale, move);
    EXPECT_EQ(both[0][0], 2.0f);
    EXPECT_EQ(both[3], (Kiln::Vector4{1.0f, 2.0f, 3.0f, 1.0f}));
    EXPECT_EQ(Kiln::multiplyMatrix(move, scale)[3][0], 2.0f);

    Matrix m = both;
    m[0][1] = 0.5f;
    m[2][3] = -1.0f;
    m[3][3] = 0.0f;
    const Matrix product = Kiln::multiplyMatrix(m, Kiln::invertMatrix(m));
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            EXPECT_NEAR(product[r][c], r == c ? 1.0f : 0.0f, 1e-6f);
        }
    }
    EXPECT_FALSE(std::isfinite(Kiln::invertMatrix(Matrix{})[0][0]));
}

TEST(Matrix, Classification) {
    const Matrix& identity = Kiln::identityMatrix();
    EXPECT_TRUE(Kiln::isIdentityMatrix(identity));
    EXPECT_TRUE(Kiln::isAffineMatrix(identity));
    Matrix m = identity;
    m[3][0] = 5.0f;
    EXPECT_FALSE(Kiln::isIdentityMatrix(m));
    EXPECT_TRUE(Kiln::isAffineMatrix(m));
    EXPECT_FALSE(Kiln::hasFoldedView(m));
    m[3][3] = 0.5f;
    EXPECT_TRUE(Kiln::hasFoldedView(m));
    m[3][3] = 0.0f;
    EXPECT_FALSE(Kiln::hasFoldedView(m));
}

TEST(Matrix, SplitProjectionOfAPurePerspectiveFallsBack) {
    Matrix p{};
    p[0][0] = 1.5f;
    p[1][1] = 2.0f;
    p[2][2] = -1.0f;
    p[2][3] = -1.0f;
    p[3][2] = -0.2f;
    const Kiln::SplitProjection split = Kiln::splitProjection(p);
    EXPECT_TRUE(Kiln::isIdentityMatrix(split.view));
    EXPECT_EQ(split.perspective, p);
}

TEST(Matrix, SplitProjectionSeparatesAFoldedView) {
    // A perspective whose view column is rotated: a = 2.
    Matrix p{};
    p[0][0] = 3.0f;
    p[1][1] = 4.0f;
    p[0][2] = 2.0f;
    p[0][3] = -2.0f;
    p[3][2] = 1.0f;
    p[3][3] = 0.5f;
    const Kiln::SplitProjection split = Kiln::splitProjection(p);
    EXPECT_EQ(split.perspective[0][0], 3.0f);
    EXPECT_EQ(split.perspective[1][1], 4.0f);
    EXPECT_EQ(split.perspective[2][2], 1.0f);
    EXPECT_EQ(split.perspective[2][3], -1.0f);
    EXPECT_EQ(split.view[0][2], 2.0f);
    EXPECT_EQ(split.view[3][2], -0.5f);
    EXPECT_EQ(split.perspective[3][2], 1.5f);
    EXPECT_EQ(split.view[0][0], 1.0f);
}

TEST(Matrix, LerpMatrixParts) {
    Matrix previous{};
    Matrix current{};
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            current[r][c] = 2.0f;
        }
    }
    EXPECT_EQ(Kiln::lerpMatrixParts(previous, current, false, false, false, 0.5f), current);
    const Matrix linear = Kiln::lerpMatrixParts(previous, current, false, true, false, 0.5f);
    EXPECT_EQ(linear[0][0], 1.0f);
    EXPECT_EQ(linear[2][2], 1.0f);
    EXPECT_EQ(linear[0][3], 2.0f);
    EXPECT_EQ(linear[3][0], 2.0f);
    const Matrix translationProjective = Kiln::lerpMatrixParts(previous, current, true, false, true, 0.25f);
    EXPECT_EQ(translationProjective[3][0], 0.5f);
    EXPECT_EQ(translationProjective[3][3], 0.5f);
    EXPECT_EQ(translationProjective[1][3], 0.5f);
    EXPECT_EQ(translationProjective[1][1], 2.0f);
    EXPECT_EQ(Kiln::lerpMatrix(previous, current, 0.5f)[2][3], 1.0f);
}

DecomposedTransform withRotation(float x, float y, float z, float w) {
    DecomposedTransform transform{};
    transform.rotation = {x, y, z, w};
    return transform;
}

TEST(Matrix, LerpTransformRotation) {
    const float h = std::sqrt(0.5f);
    const DecomposedTransform q = withRotation(0.0f, 0.0f, h, h);
    const DecomposedTransform negated = withRotation(0.0f, 0.0f, -h, -h);
    for (const bool spherical : {false, true}) {
        const DecomposedTransform toNegated = Kiln::lerpTransform(q, negated, 0.5f, false, true, false, false,
                                                                  false, spherical);
        EXPECT_NEAR(toNegated.rotation[2], h, 1e-5f);
        EXPECT_NEAR(toNegated.rotation[3], h, 1e-5f);
        const DecomposedTransform same = Kiln::lerpTransform(q, q, 0.3f, false, true, false, false, false, spherical);
        EXPECT_NEAR(same.rotation[2], h, 1e-5f);
        EXPECT_NEAR(same.rotation[3], h, 1e-5f);
        EXPECT_EQ(same.valid, 1);
    }
    // Between identity and a quarter turn about z: the chord weighted by k = sin(t theta) / sin theta
    // (0.5412 at t = 0.5), then normalised; linear weighting gives the eighth turn.
    const DecomposedTransform identity = withRotation(0.0f, 0.0f, 0.0f, 1.0f);
    const DecomposedTransform spherical =
        Kiln::lerpTransform(identity, q, 0.5f, false, true, false, false, false, true);
    EXPECT_NEAR(spherical.rotation[2], 0.41397f, 1e-4f);
    const DecomposedTransform linear = Kiln::lerpTransform(identity, q, 0.5f, false, true, false, false, false, false);
    EXPECT_NEAR(linear.rotation[2], std::sin(std::numbers::pi_v<float> / 8), 1e-5f);
}

TEST(Matrix, LerpTransformParts) {
    DecomposedTransform previous{};
    DecomposedTransform current{};
    previous.translation = {0, 0, 0, 7};
    current.translation = {2, 4, 6, 9};
    current.partC = {4, 4, 4, 4};
    current.rotation = {0, 0, 0, 1};
    const DecomposedTransform off = Kiln::lerpTransform(previous, current, 0.5f, false, false, false, false,
                                                        false, false);
    EXPECT_EQ(off.translation, current.translation);
    EXPECT_EQ(off.rotation, current.rotation);
    const DecomposedTransform on = Kiln::lerpTransform(previous, current, 0.5f, true, false, false, false,
                                                       true, false);
    EXPECT_EQ(on.translation, (Kiln::Vector4{1, 2, 3, 7}));
    EXPECT_EQ(on.partC, (Kiln::Vector4{2, 2, 2, 2}));
    EXPECT_EQ(on.reserved, 0);
}

TEST(Matrix, VectorHelpers) {
    const float pi = std::numbers::pi_v<float>;
    const Kiln::Vector4 sines = Kiln::vectorSin({0.0f, pi / 2, -pi / 6, 3 * pi});
    EXPECT_NEAR(sines[0], 0.0f, 1e-6f);
    EXPECT_NEAR(sines[1], 1.0f, 1e-5f);
    EXPECT_NEAR(sines[2], -0.5f, 1e-5f);
    EXPECT_NEAR(sines[3], 0.0f, 1e-5f);
    const Kiln::Vector4 angles = Kiln::vectorAcos({1.0f, 0.0f, -1.0f, 0.5f});
    EXPECT_EQ(angles[0], 0.0f);
    EXPECT_NEAR(angles[1], pi / 2, 1e-6f);
    EXPECT_NEAR(angles[2], pi, 1e-6f);
    EXPECT_NEAR(angles[3], pi / 3, 1e-6f);
}

}  // namespace
