/*
 * Checks the matrix library against values worked out by hand: decoding from fixed point, products
 * and inverses, projection splitting, interpolation, decomposition and the small numeric helpers.
 * Matrices are in row-vector form, with translation in row 3 and the projective terms in column 3.
 * The decomposition tests send a matrix through decomposeMatrix and the recompose helper and
 * compare the result with the input, so the two functions are checked as a pair. Exact comparison
 * is used where the floats involved are representable, and a tolerance where trigonometry or
 * division rounds. The tests share helper functions but no state, so their order does not matter.
 */
#include "render/core/matrix.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "render/core/matrix_fixture.h"

namespace {

using Kiln::DecomposedTransform;
using Kiln::Matrix;

// Words 0 to 7 carry the signed integer halves and words 8 to 15 the unsigned fractions, two
// elements to a word with the high half first. An element is integer + fraction / 65536, so -1
// with 0x8000 gives -1 + 0.5 = -0.5, not -1.5, and 2 with 0x4000 gives 2.25.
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
    // The reverse order scales the translation as well: 1 * 2 = 2, where scaling first left it at
    // 1.
    EXPECT_EQ(Kiln::multiplyMatrix(move, scale)[3][0], 2.0f);

    // The entries in column 3 make the inverse a full 4x4 problem that an affine shortcut would
    // get wrong. The determinant is 2 * 3 = 6, so the inverse exists.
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
    // A singular matrix is reported only through non-finite elements, so a caller has to test for
    // them.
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
    // A [3][3] of 1 (affine) and of 0 (pure perspective) both count as unfolded; 0.5 is the case
    // that counts as folded.
    EXPECT_FALSE(Kiln::hasFoldedView(m));
    m[3][3] = 0.5f;
    EXPECT_TRUE(Kiln::hasFoldedView(m));
    m[3][3] = 0.0f;
    EXPECT_FALSE(Kiln::hasFoldedView(m));
}

// With [3][3] at 0 there is no view to separate, so the view comes back as the identity and the
// projection unchanged, bit for bit.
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
    // The parts multiply back as view * perspective. With 1 in view[3][3], [0][2] = 2 * 1 = 2,
    // [0][3] = 2 * -1 = -2, [3][3] = -0.5 * -1 = 0.5 and [3][2] = -0.5 * 1 + 1.5 = 1.
    EXPECT_EQ(split.perspective[0][0], 3.0f);
    EXPECT_EQ(split.perspective[1][1], 4.0f);
    EXPECT_EQ(split.perspective[2][2], 1.0f);
    EXPECT_EQ(split.perspective[2][3], -1.0f);
    EXPECT_EQ(split.view[0][2], 2.0f);
    EXPECT_EQ(split.view[3][2], -0.5f);
    EXPECT_EQ(split.perspective[3][2], 1.5f);
    EXPECT_EQ(split.view[0][0], 1.0f);
}

// The three flags select translation, the upper 3x3 and the projective column, in that order.
// Going from 0 to 2, a selected element becomes 2t and an unselected one keeps the current value
// 2, so each assertion shows which group its element belongs to.
TEST(Matrix, InterpolateMatrixParts) {
    Matrix previous{};
    Matrix current{};
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            current[r][c] = 2.0f;
        }
    }
    EXPECT_EQ(Kiln::interpolateMatrix(previous, current, false, false, false, 0.5f), current);
    const Matrix linear = Kiln::interpolateMatrix(previous, current, false, true, false, 0.5f);
    EXPECT_EQ(linear[0][0], 1.0f);
    EXPECT_EQ(linear[2][2], 1.0f);
    EXPECT_EQ(linear[0][3], 2.0f);
    EXPECT_EQ(linear[3][0], 2.0f);
    const Matrix translationProjective = Kiln::interpolateMatrix(previous, current, true, false, true, 0.25f);
    EXPECT_EQ(translationProjective[3][0], 0.5f);
    EXPECT_EQ(translationProjective[3][3], 0.5f);
    EXPECT_EQ(translationProjective[1][3], 0.5f);
    EXPECT_EQ(translationProjective[1][1], 2.0f);
    EXPECT_EQ(Kiln::lerpMatrix(previous, current, 0.5f)[2][3], 1.0f);

    // Both ends exactly, also where previous + (current - previous) t would round away from them.
    Matrix far = previous;
    // At 1e8 neighbouring floats are 8 apart, so 1 - 1e8 rounds to -1e8 and the one-product form
    // would end at 0 instead of 1.
    far[3] = {1e8f, 3.0f, -7.0f, 1.0f};
    Matrix near = previous;
    near[3] = {1.0f, 0.1f, 1e-9f, 0.3f};
    EXPECT_EQ(Kiln::interpolateMatrix(far, near, true, true, true, 1.0f), near);
    EXPECT_EQ(Kiln::interpolateMatrix(far, near, true, true, true, 0.0f), far);
}

// Takes x, y, z and then w, and leaves the other fields at their defaults. The calls that use it
// switch on only the rotation part.
DecomposedTransform withRotation(float x, float y, float z, float w) {
    DecomposedTransform transform{};
    transform.rotation = {x, y, z, w};
    return transform;
}

TEST(Matrix, InterpolateDecomposedRotation) {
    const float h = std::sqrt(0.5f);
    const DecomposedTransform q = withRotation(0.0f, 0.0f, h, h);
    // q and -q are the same rotation, but blending them halfway without aligning the signs cancels
    // to a zero quaternion. The result has to stay at +h in both modes.
    const DecomposedTransform negated = withRotation(0.0f, 0.0f, -h, -h);
    for (const bool spherical : {false, true}) {
        const DecomposedTransform toNegated =
            Kiln::interpolateDecomposed(q, negated, 0.5f, false, true, false, false, false, spherical);
        EXPECT_NEAR(toNegated.rotation[2], h, 1e-5f);
        EXPECT_NEAR(toNegated.rotation[3], h, 1e-5f);
        // Equal ends make theta zero, where sin(t theta) / sin theta is 0 / 0; the spherical path
        // has to come through that without a NaN.
        const DecomposedTransform same =
            Kiln::interpolateDecomposed(q, q, 0.3f, false, true, false, false, false, spherical);
        EXPECT_NEAR(same.rotation[2], h, 1e-5f);
        EXPECT_NEAR(same.rotation[3], h, 1e-5f);
        EXPECT_TRUE(same.valid);
    }
    // Between identity and a quarter turn about z: the chord weighted by k = sin(t theta) / sin theta
    // (0.5412 at t = 0.5), then normalised; linear weighting gives the eighth turn.
    const DecomposedTransform identity = withRotation(0.0f, 0.0f, 0.0f, 1.0f);
    const DecomposedTransform spherical =
        Kiln::interpolateDecomposed(identity, q, 0.5f, false, true, false, false, false, true);
    // With k = 0.5412, z = 0.5412 * 0.7071 = 0.3827 and w = 1 - 0.5412 * 0.2929 = 0.8415. The
    // length is 0.9244, and 0.3827 / 0.9244 = 0.41397. An exact spherical blend would give 0.3827,
    // so this value pins the chord formula.
    EXPECT_NEAR(spherical.rotation[2], 0.41397f, 1e-4f);
    const DecomposedTransform linear =
        Kiln::interpolateDecomposed(identity, q, 0.5f, false, true, false, false, false, false);
    EXPECT_NEAR(linear.rotation[2], std::sin(std::numbers::pi_v<float> / 8), 1e-5f);
}

TEST(Matrix, InterpolateDecomposedParts) {
    DecomposedTransform previous{};
    DecomposedTransform current{};
    previous.translation = {0, 0, 0, 7};
    current.translation = {2, 4, 6, 9};
    current.perspective = {4, 4, 4, 4};
    current.rotation = {0, 0, 0, 1};
    const DecomposedTransform off =
        Kiln::interpolateDecomposed(previous, current, 0.5f, false, false, false, false, false, false);
    // With each part switched off the result is the current transform, not the previous one,
    // whatever the weight.
    EXPECT_EQ(off.translation, current.translation);
    EXPECT_EQ(off.rotation, current.rotation);
    const DecomposedTransform on =
        Kiln::interpolateDecomposed(previous, current, 0.5f, true, false, false, false, true, false);
    // Only x, y and z of the translation are blended; w is taken from the previous transform,
    // hence 7 rather than 8. The perspective blends in all four lanes.
    EXPECT_EQ(on.translation, (Kiln::Vector4{1, 2, 3, 7}));
    EXPECT_EQ(on.perspective, (Kiln::Vector4{2, 2, 2, 2}));
    EXPECT_FALSE(on.flipped);
}

TEST(Matrix, VectorSinAndAcos) {
    const float pi = std::numbers::pi_v<float>;
    const Kiln::Vector4 sines = Kiln::vectorSin({0.0f, pi / 2, -pi / 2, pi});
    EXPECT_EQ(sines[0], 0.0f);
    EXPECT_NEAR(sines[1], 1.0f, 1e-5f);
    EXPECT_NEAR(sines[2], -1.0f, 1e-5f);
    EXPECT_NEAR(sines[3], 0.0f, 1e-6f);
    // 7 is beyond one period and reduces by it; -pi / 6 lies in range.
    const Kiln::Vector4 reduced = Kiln::vectorSin({7.0f, -pi / 6, -pi, 3 * pi});
    // 7 - 2 pi is about 0.7168, which has the same sine; 3 pi comes down to pi in the same way.
    EXPECT_NEAR(reduced[0], std::sin(7.0f), 1e-5f);
    EXPECT_NEAR(reduced[1], -0.5f, 1e-5f);
    EXPECT_NEAR(reduced[2], 0.0f, 1e-6f);
    EXPECT_NEAR(reduced[3], 0.0f, 1e-5f);

    const Kiln::Vector4 angles = Kiln::vectorAcos({1.0f, 0.0f, -1.0f, 0.5f});
    EXPECT_EQ(angles[0], 0.0f);
    EXPECT_NEAR(angles[1], pi / 2, 1e-6f);
    EXPECT_EQ(angles[2], 3.1415927f);
    EXPECT_NEAR(angles[3], pi / 3, 1e-5f);
    const Kiln::Vector4 beyond = Kiln::vectorAcos({1.0000001f, -1.5f, 0.0f, 0.0f});
    // Input just above 1 is not clamped, so a dot product that rounds up gives NaN. The bits are
    // compared because a NaN is unequal even to itself.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(beyond[0]), 0x7FFFFFFFu);
    EXPECT_TRUE(std::isnan(beyond[1]));
}

// Compares element by element with an absolute tolerance and prints the row and column of a
// mismatch.
void expectNear(const Matrix& actual, const Matrix& expected, float tolerance) {
    for (std::size_t r = 0; r < 4; ++r) {
        for (std::size_t c = 0; c < 4; ++c) EXPECT_NEAR(actual[r][c], expected[r][c], tolerance) << r << "," << c;
    }
}

// Neither valid nor flipped is passed on: a mirror is already carried by the signs of the scale,
// and a failed decomposition has to be caught before this call.
Matrix recompose(const DecomposedTransform& d) {
    return Kiln::recomposeMatrix(d.rotation, d.scale, d.skew, d.translation, d.perspective);
}

TEST(Matrix, DecomposeIdentity) {
    const DecomposedTransform d = Kiln::decomposeMatrix(Kiln::identityMatrix());
    ASSERT_TRUE(d.valid);
    EXPECT_FALSE(d.flipped);
    EXPECT_EQ(d.rotation, (Kiln::Vector4{0, 0, 0, 1}));
    // The unused w lanes are fixed too: 0 for scale and skew, 1 for translation and perspective.
    EXPECT_EQ(d.scale, (Kiln::Vector4{1, 1, 1, 0}));
    EXPECT_EQ(d.skew, (Kiln::Vector4{0, 0, 0, 0}));
    EXPECT_EQ(d.translation, (Kiln::Vector4{0, 0, 0, 1}));
    EXPECT_EQ(d.perspective, (Kiln::Vector4{0, 0, 0, 1}));
    EXPECT_EQ(recompose(d), Kiln::identityMatrix());
}

TEST(Matrix, DecomposeFailures) {
    Matrix noW = Kiln::identityMatrix();
    // 1e-8 counts as zero, since dividing the matrix by it would blow up the other elements.
    noW[3][3] = 1e-8f;
    Matrix singular = Kiln::identityMatrix();
    singular[1] = {2, 0, 0, 0};  // row 1 parallel to row 0
    for (const Matrix& m : {noW, singular}) {
        const DecomposedTransform d = Kiln::decomposeMatrix(m);
        EXPECT_FALSE(d.valid);
        // A failure leaves zeros, not the parts found before the failing step.
        EXPECT_EQ(d.rotation, (Kiln::Vector4{}));
        EXPECT_EQ(d.translation, (Kiln::Vector4{}));
    }
}

TEST(Matrix, DecomposeRecomposeAffine) {
    // Scale, skew, a rotation about an oblique axis and a translation, with m[3][3] = 2 dividing out.
    const float c = std::cos(0.7f);
    const float s = std::sin(0.7f);
    Matrix rotation = Kiln::identityMatrix();
    rotation[0] = {c, s, 0, 0};
    rotation[1] = {-s, c, 0, 0};
    Matrix tilt = Kiln::identityMatrix();
    tilt[1] = {0, std::cos(0.3f), std::sin(0.3f), 0};
    tilt[2] = {0, -std::sin(0.3f), std::cos(0.3f), 0};
    Matrix shape = Kiln::identityMatrix();
    // The rows are lower triangular, so the lengths left after removing the skew are 2, 3 and 0.5.
    // Their product is positive, which is why no flip is expected.
    shape[0] = {2.0f, 0, 0, 0};
    shape[1] = {0.4f, 3.0f, 0, 0};
    shape[2] = {0.2f, -0.5f, 0.5f, 0};
    Matrix m = Kiln::multiplyMatrix(Kiln::multiplyMatrix(shape, rotation), tilt);
    // Set after the products, so the translation is not turned along with the axes and can be
    // compared exactly.
    m[3] = {4.0f, -5.0f, 6.0f, 1.0f};
    const DecomposedTransform d = Kiln::decomposeMatrix(m);
    ASSERT_TRUE(d.valid);
    EXPECT_FALSE(d.flipped);
    EXPECT_EQ(d.translation, (Kiln::Vector4{4, -5, 6, 1}));
    expectNear(recompose(d), m, 1e-5f);

    // Scaling all 16 elements leaves the homogeneous transform unchanged, so the expected result
    // is m and not its double.
    Matrix doubled = m;
    for (Kiln::Vector4& row : doubled) {
        for (float& e : row) e *= 2.0f;
    }
    expectNear(recompose(Kiln::decomposeMatrix(doubled)), m, 1e-5f);

    // A skew of exactly 0 adds no factor: a pure scale comes back bit for bit.
    Matrix scaled = Kiln::identityMatrix();
    scaled[0][0] = 2.0f;
    scaled[2][2] = 0.5f;
    EXPECT_EQ(recompose(Kiln::decomposeMatrix(scaled)), scaled);
}

TEST(Matrix, DecomposeMirror) {
    Matrix mirror = Kiln::identityMatrix();
    mirror[1][1] = -1.0f;
    const DecomposedTransform d = Kiln::decomposeMatrix(mirror);
    ASSERT_TRUE(d.valid);
    EXPECT_TRUE(d.flipped);
    EXPECT_EQ(d.scale, (Kiln::Vector4{-1, -1, -1, 0}));
    // The negated rows diag(-1, 1, -1) are a half turn about Y.
    EXPECT_EQ(d.rotation, (Kiln::Vector4{0, 1, 0, 0}));
    expectNear(recompose(d), mirror, 1e-6f);
}

TEST(Matrix, DecomposeProjectiveDoesNotRoundTrip) {
    Matrix m = Kiln::identityMatrix();
    m[2][3] = -1.0f;
    m[3][2] = 0.5f;
    const DecomposedTransform d = Kiln::decomposeMatrix(m);
    ASSERT_TRUE(d.valid);
    // r x P^-1 with r = (0, 0, -1, 1), where P^-1 moves z back by 0.5 in row 3.
    EXPECT_EQ(d.perspective, (Kiln::Vector4{0, 0, -1.5f, 1}));
    EXPECT_EQ(d.translation, (Kiln::Vector4{0, 0, 0.5f, 1}));
    EXPECT_NE(recompose(d), m);
}

TEST(Matrix, ThreeByThree) {
    Matrix m = Kiln::identityMatrix();
    // The 9s sit in the column that upperLeft3x3 must drop. Row 0 has length 5, which gives 0.6
    // and 0.8 when normalised.
    m[0] = {3, 0, 4, 9};
    m[1] = {0, 2, 0, 9};
    m[2] = {0, 0, 5, 9};
    const Kiln::Matrix3 upper = Kiln::upperLeft3x3(m);
    EXPECT_EQ(upper[0], (Kiln::Vector4{3, 0, 4, 0}));
    EXPECT_EQ(Kiln::trace3x3(upper), 10.0f);
    EXPECT_EQ(Kiln::normalizeRows(upper)[0], (Kiln::Vector4{0.6f, 0, 0.8f, 0}));
    const Kiln::Matrix3 product = Kiln::multiply3x3(Kiln::invert3x3(upper), upper);
    for (std::size_t r = 0; r < 3; ++r) {
        for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(product[r][c], Kiln::identity3x3()[r][c], 1e-6f);
    }
}

TEST(Matrix, Builders) {
    const float a = 0.3f;
    const Kiln::Matrix3 x = Kiln::rotationX(a);
    EXPECT_EQ(x[0], (Kiln::Vector4{1, 0, 0, 0}));
    // The signs are those of column vectors: the row vector (0, 1, 0) times this matrix is (0, cos
    // a, -sin a), a turn by -a.
    EXPECT_EQ(x[1], (Kiln::Vector4{0, std::cos(a), -std::sin(a), 0}));
    EXPECT_EQ(x[2], (Kiln::Vector4{0, std::sin(a), std::cos(a), 0}));
    const Kiln::Matrix3 y = Kiln::rotationY(a);
    EXPECT_EQ(y[0], (Kiln::Vector4{std::cos(a), 0, std::sin(a), 0}));
    EXPECT_EQ(y[1], (Kiln::Vector4{0, 1, 0, 0}));
    EXPECT_EQ(y[2], (Kiln::Vector4{-std::sin(a), 0, std::cos(a), 0}));
    Matrix moved = Kiln::identityMatrix();
    moved[3] = {2, -3, 4, 1};
    EXPECT_EQ(Kiln::translationMatrix({2, -3, 4, 9}), moved);  // the w lane is not taken
}

TEST(Matrix, ProjectionQuantitiesComeBackFromTheProjection) {
    struct Case {
        float fieldOfView, nearPlane, farPlane;
    };
    // For planes 10 and 11, m[2][2] = -21 and m[3][2] = -220, so -220 / -22 = 10 and -220 / -20 =
    // 11. For 0.5 and 2000, m[2][2] is only 0.0005 away from -1, and the lost digits call for the
    // relative tolerance.
    for (const Case c : {Case{1.0f, 0.5f, 300.0f}, Case{0.2f, 10.0f, 11.0f}, Case{2.5f, 0.5f, 2000.0f}}) {
        const Matrix m = Kiln::test::perspective(c.fieldOfView, c.nearPlane, c.farPlane);
        // Within the float rounding of m[2][2] near -1, which grows with far / near.
        EXPECT_NEAR(Kiln::projectionNearPlane(m), c.nearPlane, c.nearPlane * 1e-3f);
        EXPECT_NEAR(Kiln::projectionFarPlane(m), c.farPlane, c.farPlane * 1e-3f);
        EXPECT_NEAR(Kiln::projectionFieldOfView(m), c.fieldOfView, 1e-5f);
    }
    // The bounds are lower bounds; a division of zeros stays NaN.
    const Matrix flat = Kiln::test::perspective(1e-4f, -2.0f, -1.0f);
    EXPECT_EQ(Kiln::projectionNearPlane(flat), 0.00001f);
    EXPECT_EQ(Kiln::projectionFarPlane(flat), 0.0001f);
    EXPECT_EQ(Kiln::projectionFieldOfView(flat), 0.01f);
    const Matrix zero{};
    // Whether a NaN survives a lower bound depends on the operand order of the comparison, so
    // these lines hold that order in place.
    EXPECT_TRUE(std::isnan(Kiln::projectionNearPlane(zero)));
    EXPECT_TRUE(std::isnan(Kiln::projectionFarPlane(zero)));
    EXPECT_TRUE(std::isnan(Kiln::projectionFieldOfView(zero)));
}

TEST(Matrix, Barycentric2D) {
    const Kiln::Vector4 q{0, 0, 0, 0};
    const Kiln::Vector4 r{4, 0, 0, 0};
    const Kiln::Vector4 s{0, 2, 0, 0};
    struct Case {
        Kiln::Vector4 p;
        float u, v;
    };
    // u weighs r and v weighs s. The last point lies outside the triangle and its weights, -1 and
    // 1.5, are not clamped.
    for (const Case c : {Case{{0, 0, 0, 0}, 0, 0}, Case{{4, 0, 0, 0}, 1, 0}, Case{{0, 2, 0, 0}, 0, 1},
                         Case{{1, 0.5f, 0, 0}, 0.25f, 0.25f}, Case{{-4, 3, 0, 0}, -1, 1.5f}}) {
        const auto [u, v] = Kiln::barycentric2D(c.p, q, r, s);
        EXPECT_FLOAT_EQ(u, c.u);
        EXPECT_FLOAT_EQ(v, c.v);
        // p = q + u (r - q) + v (s - q)
        EXPECT_FLOAT_EQ(q[0] + u * (r[0] - q[0]) + v * (s[0] - q[0]), c.p[0]);
        EXPECT_FLOAT_EQ(q[1] + u * (r[1] - q[1]) + v * (s[1] - q[1]), c.p[1]);
    }
    // The triangle has no area, so the divisor is zero; callers have to check for non-finite
    // weights.
    const auto [u, v] = Kiln::barycentric2D({1, 1, 0, 0}, q, r, {8, 0, 0, 0});  // all on one line
    EXPECT_FALSE(std::isfinite(u));
    EXPECT_FALSE(std::isfinite(v));
}

TEST(Matrix, NextRandom) {
    std::uint32_t seed = 0;
    // From seed 0 the step leaves just the increment. Its low 24 bits are 7271263, and divided by
    // 2^24 that is about 0.4334.
    EXPECT_EQ(Kiln::nextRandom(seed), static_cast<float>(1013904223u & 0xFFFFFFu) / 16777216.0f);
    EXPECT_EQ(seed, 1013904223u);
    const float second = Kiln::nextRandom(seed);
    EXPECT_EQ(seed, 1013904223u * 1664525u + 1013904223u);  // modulo 2^32
    EXPECT_EQ(second, static_cast<float>(seed & 0xFFFFFFu) / 16777216.0f);
    seed = 0xFFFFFFFFu;
    for (int i = 0; i < 1000; ++i) {
        const float value = Kiln::nextRandom(seed);
        ASSERT_GE(value, 0.0f);
        // 24 bits fit a float exactly, so the largest result is 16777215 / 16777216; converting
        // all 32 bits could round up to 1.
        ASSERT_LT(value, 1.0f);
    }
}

}  // namespace
