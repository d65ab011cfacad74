/*
 * Does the matrix, vector and quaternion arithmetic for transforms and projections, as free
 * functions that share no mutable state. A transform can be taken apart by decomposeMatrix,
 * blended with another by interpolateDecomposed and put together again by recomposeMatrix; these
 * agree on the order of the factors and on skews measured relative to the scale, so they have to
 * change together. Blending rotations uses the polynomial sine and arc cosine defined here, not
 * the library's. Degenerate input mostly comes out as infinities or NaNs, while decomposeMatrix
 * reports it through `valid` and splitProjection falls back to its argument.
 */
#include "render/core/matrix.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace Kiln {

namespace {

constexpr Matrix identityValue = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

// Exact at t = 0, but t = 1 can miss `b`: from 1e8 to 1 the difference rounds to -1e8 and the
// result is 0.
float lerp(float a, float b, float t) { return a + (b - a) * t; }

// The first three components interpolated, the fourth taken from `previous`.
Vector4 lerpThree(const Vector4& previous, const Vector4& current, float t) {
    return {lerp(previous[0], current[0], t), lerp(previous[1], current[1], t), lerp(previous[2], current[2], t),
            previous[3]};
}

// Takes the bit pattern of a float, so a coefficient is exact to the last bit.
float constant(std::uint32_t bits) { return std::bit_cast<float>(bits); }

float sinReduced(float x) {
    const float inverseTwoPi = constant(0x3E22F983);
    // The second truncation rounds the quotient to the nearest period, a half towards zero.
    const float whole = std::trunc(x * inverseTwoPi);
    // The fraction is doubled and truncated, which adds a period once it passes a half. For x = 4
    // the quotient is about 0.637, so whole = 0, k = 1 and x becomes about -2.283.
    const float k = whole + std::trunc((x * inverseTwoPi - whole) * constant(0x3FFFFFFF));
    x -= k * constant(0x40C90FDB);
    const float halfPi = 1.5707964f;
    const float pi = 3.1415927f;
    // The polynomial only holds within a quarter period of 0, so the outer parts are mirrored to
    // the point with the same sine: -2.283 becomes about -0.858.
    if (x < -halfPi) {
        x = -pi - x;
    } else if (x > halfPi) {
        x = pi - x;
    }
    const float x2 = x * x;
    return x * (1.0f + x2 * (constant(0xBE2AA7D0) + x2 * (constant(0x3C082A9A) + x2 * constant(0xB941704C))));
}

float acosApproximated(float x) {
    const float t = std::fabs(x);
    // An all-ones pattern like this is a NaN. A NaN argument fails the comparison and reaches the
    // same result through the arithmetic.
    if (t > 1.0f) return constant(0x7FFFFFFF);
    const float r =
        std::sqrt(1.0f - t) *
        (constant(0x3FC90FDB) +
         t * (constant(0xBE5BAE85) +
              t * (constant(0x3DB42B3C) + t * (constant(0xBD38DA84) + t * (constant(0x3C9F7A3D) + t * constant(0xBB8EDF71))))));
    // The polynomial covers |x| only; acos(-x) = pi - acos(x) gives the other half. The square
    // root makes r exactly 0 at |x| = 1, so x = 1 gives 0 and x = -1 gives pi.
    return x < 0.0f ? 3.1415927f - r : r;
}

constexpr float epsilon = 1.1920929e-7f;
// An absolute threshold, not one relative to the matrix's size; a NaN does not count as zero.
bool isZero(float value) { return std::fabs(value) < epsilon; }

Vector4 scaled3(const Vector4& a, float f) { return {a[0] * f, a[1] * f, a[2] * f, 0.0f}; }

// The 2 x 2 minors of the top (s) and bottom (c) row pairs, from which the determinant and the
// cofactors follow.
struct PairMinors {
    // Both sets run over the column pairs 01, 02, 03, 12, 13, 23. pairMinors fills them by
    // position and invertMatrix unpacks them by position, so the order must not change.
    float s0, s1, s2, s3, s4, s5, c0, c1, c2, c3, c4, c5;
    // Each top minor is multiplied by the bottom minor of the two other columns, which is why the
    // indices of every product add up to 5.
    float determinant() const { return s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0; }
};

PairMinors pairMinors(const Matrix& m) {
    return {m[0][0] * m[1][1] - m[1][0] * m[0][1], m[0][0] * m[1][2] - m[1][0] * m[0][2],
            m[0][0] * m[1][3] - m[1][0] * m[0][3], m[0][1] * m[1][2] - m[1][1] * m[0][2],
            m[0][1] * m[1][3] - m[1][1] * m[0][3], m[0][2] * m[1][3] - m[1][2] * m[0][3],
            m[2][0] * m[3][1] - m[3][0] * m[2][1], m[2][0] * m[3][2] - m[3][0] * m[2][2],
            m[2][0] * m[3][3] - m[3][0] * m[2][3], m[2][1] * m[3][2] - m[3][1] * m[2][2],
            m[2][1] * m[3][3] - m[3][1] * m[2][3], m[2][2] * m[3][3] - m[3][2] * m[2][3]};
}

float determinant(const Matrix& m) { return pairMinors(m).determinant(); }

}  // namespace

const Matrix& identityMatrix() {
    static const Matrix identity = identityValue;
    return identity;
}

Vector4 vectorAcos(const Vector4& values) {
    return {acosApproximated(values[0]), acosApproximated(values[1]), acosApproximated(values[2]),
            acosApproximated(values[3])};
}

Vector4 vectorSin(const Vector4& values) {
    return {sinReduced(values[0]), sinReduced(values[1]), sinReduced(values[2]), sinReduced(values[3])};
}

Matrix decodeFixedMatrix(const std::uint32_t* words) {
    Matrix m{};
    for (int e = 0; e < 16; e++) {
        // Even elements sit in the high half of a word, odd ones in the low half.
        const int shift = (e & 1) ? 0 : 16;
        const std::uint32_t integer = (words[e / 2] >> shift) & 0xFFFF;
        const std::uint32_t fraction = (words[8 + e / 2] >> shift) & 0xFFFF;
        // Joining the halves before the signed cast lets the sign cover the fraction too: 0xFFFF
        // and 0x8000 give -32768, which is -0.5. Converting to float rounds once the value needs
        // more than 24 significant bits.
        const auto fixed = static_cast<std::int32_t>((integer << 16) | fraction);
        m[e / 4][e % 4] = static_cast<float>(fixed) / 65536.0f;
    }
    return m;
}

Matrix multiplyMatrix(const Matrix& a, const Matrix& b) {
    Matrix result{};
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            result[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c] + a[r][3] * b[3][c];
        }
    }
    return result;
}

Matrix invertMatrix(const Matrix& m) {
    // Cofactors from the 2 x 2 minors of the top and bottom row pairs.
    const PairMinors minors = pairMinors(m);
    const auto [s0, s1, s2, s3, s4, s5, c0, c1, c2, c3, c4, c5] = minors;
    // Not tested for zero here; decomposeMatrix checks its determinant before it calls this.
    const float inverseDeterminant = 1.0f / minors.determinant();
    Matrix r;
    // The cofactors are transposed: columns 0 and 1 of the result use the minors of the bottom
    // rows, columns 2 and 3 those of the top rows.
    r[0][0] = (m[1][1] * c5 - m[1][2] * c4 + m[1][3] * c3) * inverseDeterminant;
    r[0][1] = (-m[0][1] * c5 + m[0][2] * c4 - m[0][3] * c3) * inverseDeterminant;
    r[0][2] = (m[3][1] * s5 - m[3][2] * s4 + m[3][3] * s3) * inverseDeterminant;
    r[0][3] = (-m[2][1] * s5 + m[2][2] * s4 - m[2][3] * s3) * inverseDeterminant;
    r[1][0] = (-m[1][0] * c5 + m[1][2] * c2 - m[1][3] * c1) * inverseDeterminant;
    r[1][1] = (m[0][0] * c5 - m[0][2] * c2 + m[0][3] * c1) * inverseDeterminant;
    r[1][2] = (-m[3][0] * s5 + m[3][2] * s2 - m[3][3] * s1) * inverseDeterminant;
    r[1][3] = (m[2][0] * s5 - m[2][2] * s2 + m[2][3] * s1) * inverseDeterminant;
    r[2][0] = (m[1][0] * c4 - m[1][1] * c2 + m[1][3] * c0) * inverseDeterminant;
    r[2][1] = (-m[0][0] * c4 + m[0][1] * c2 - m[0][3] * c0) * inverseDeterminant;
    r[2][2] = (m[3][0] * s4 - m[3][1] * s2 + m[3][3] * s0) * inverseDeterminant;
    r[2][3] = (-m[2][0] * s4 + m[2][1] * s2 - m[2][3] * s0) * inverseDeterminant;
    r[3][0] = (-m[1][0] * c3 + m[1][1] * c1 - m[1][2] * c0) * inverseDeterminant;
    r[3][1] = (m[0][0] * c3 - m[0][1] * c1 + m[0][2] * c0) * inverseDeterminant;
    r[3][2] = (-m[3][0] * s3 + m[3][1] * s1 - m[3][2] * s0) * inverseDeterminant;
    r[3][3] = (m[2][0] * s3 - m[2][1] * s1 + m[2][2] * s0) * inverseDeterminant;
    return r;
}

// Compared exactly, without a tolerance, so rounding left in the last column makes this false.
bool isAffineMatrix(const Matrix& m) {
    return m[0][3] == 0.0f && m[1][3] == 0.0f && m[2][3] == 0.0f && m[3][3] == 1.0f;
}

// Elements compare as floats: -0 equals 0, and a NaN anywhere makes the result false.
bool isIdentityMatrix(const Matrix& m) { return m == identityValue; }

// For view x perspective, m[3][3] is minus the view's z translation: a view that moves by -10 in z
// gives 10. A NaN gives false.
bool hasFoldedView(const Matrix& m) { return std::fabs(m[3][3]) >= 1e-6f && std::fabs(1.0f - m[3][3]) >= 1e-6f; }

// Solves p = v x q for a `q` that is zero outside its diagonal, [2][3] = -1 and [3][2]. Column 3
// of `p` is then minus column 2 of `v`, and column 2 of `p` yields the depth terms.
SplitProjection splitProjection(const Matrix& p) {
    Matrix v = identityValue;
    Matrix q = identityValue;
    q[2][3] = -1.0f;
    q[3][3] = 0.0f;
    const float a = -p[0][3];
    for (int r = 0; r < 4; r++) {
        v[r][2] = -p[r][3];
    }
    // Row 0 of `v` has no translation, so p[0][2] = v[0][2] x q[2][2]. If both p[0][2] and p[0][3]
    // are 0, this is 0 / 0 and the NaN check below returns the input unsplit.
    q[2][2] = p[0][2] / a;
    q[3][2] = p[3][2] - q[2][2] * v[3][2];
    // The view's columns have unit length over rows 0-2, so the length of a column of `p` there is
    // the perspective's scale. The root is never negative, which leaves any sign in the view.
    const float sx = std::sqrt(p[0][0] * p[0][0] + p[1][0] * p[1][0] + p[2][0] * p[2][0]);
    const float sy = std::sqrt(p[0][1] * p[0][1] + p[1][1] * p[1][1] + p[2][1] * p[2][1]);
    q[0][0] = sx;
    q[1][1] = sy;
    for (int r = 0; r < 4; r++) {
        // Row 3 is included, as the folded translation was scaled along with the axes.
        v[r][0] = p[r][0] / sx;
        v[r][1] = p[r][1] / sy;
    }
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            if (std::isnan(v[r][c]) || std::isnan(q[r][c])) {
                return {identityValue, p};
            }
        }
    }
    return {v, q};
}

Matrix lerpMatrix(const Matrix& a, const Matrix& b, float t) {
    Matrix m{};
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            m[r][c] = lerp(a[r][c], b[r][c], t);
        }
    }
    return m;
}

Matrix interpolateMatrix(const Matrix& previous, const Matrix& current, bool translation, bool rotation,
                         bool perspective, float t) {
    // Two products rather than previous + (current - previous) t: that form misses `current` at
    // t = 1 by a rounding when the two elements differ greatly.
    const auto blend = [t](float a, float b) { return a * (1.0f - t) + b * t; };
    Matrix m = current;
    for (std::size_t r = 0; r < 4; r++) {
        // Rows 0-2 hold scale and skew as well, so those are blended together with the rotation.
        if ((r < 3 && rotation) || (r == 3 && translation)) {
            for (std::size_t c = 0; c < 3; c++) m[r][c] = blend(previous[r][c], current[r][c]);
        }
        if (perspective) m[r][3] = blend(previous[r][3], current[r][3]);
    }
    return m;
}

DecomposedTransform interpolateDecomposed(const DecomposedTransform& previous, const DecomposedTransform& current,
                                          float t, bool translation, bool rotation, bool scale, bool skew,
                                          bool perspective, bool slerp) {
    DecomposedTransform result{};
    result.translation = translation ? lerpThree(previous.translation, current.translation, t) : current.translation;
    result.scale = scale ? lerpThree(previous.scale, current.scale, t) : current.scale;
    result.skew = skew ? lerpThree(previous.skew, current.skew, t) : current.skew;
    if (perspective) {
        for (int i = 0; i < 4; i++) {
            result.perspective[i] = lerp(previous.perspective[i], current.perspective[i], t);
        }
    } else {
        result.perspective = current.perspective;
    }
    // Set without looking at the inputs' `valid`; a caller has to check those first.
    result.valid = true;
    if (!rotation) {
        result.rotation = current.rotation;
        return result;
    }
    Vector4 target = current.rotation;
    float d = 0.0f;
    for (int i = 0; i < 4; i++) {
        d += previous.rotation[i] * target[i];
    }
    // A quaternion and its negative are the same rotation, so the one nearer to `previous` is
    // used.
    if (d <= 0.0f) {  // the shortest arc
        for (float& component : target) {
            component = -component;
        }
        d = -d;
    }
    float k = t;
    if (slerp) {
        // The lanes of vectorAcos and vectorSin that are used, one by one.
        const float theta = acosApproximated(std::clamp(d, -1.0f, 1.0f));
        const float sine = sinReduced(theta);
        // For equal rotations `theta` and `sine` are both 0, and `k` stays at `t` instead of
        // becoming 0 / 0. The clamp above matters since `d` can exceed 1 by a rounding, which
        // would make the arc cosine NaN.
        if (sine != 0.0f) {
            k = sinReduced(t * theta) / sine;
        }
    }
    float length = 0.0f;
    for (int i = 0; i < 4; i++) {
        result.rotation[i] = lerp(previous.rotation[i], target[i], k);
        length += result.rotation[i] * result.rotation[i];
    }
    // Blending along the chord shortens the quaternion: halfway between two perpendicular ones its
    // length is about 0.707.
    length = std::sqrt(length);
    if (length > 0.0f) {
        for (float& component : result.rotation) {
            component /= length;
        }
    }
    return result;
}

DecomposedTransform decomposeMatrix(const Matrix& matrix) {
    if (isZero(matrix[3][3])) return {};
    Matrix m = matrix;
    // Dividing by the last element makes it 1, which the translation's w relies on.
    for (Vector4& row : m) {
        for (float& element : row) element /= matrix[3][3];
    }
    Matrix p = m;
    p[0][3] = p[1][3] = p[2][3] = 0.0f;
    p[3][3] = 1.0f;
    // With the last column replaced, this is the determinant of the upper 3 x 3 part. The
    // threshold is absolute, so a uniform scale of 0.004 (6.4e-8) is refused and one of 0.005
    // (1.25e-7) passes.
    if (isZero(determinant(p))) return {};

    DecomposedTransform d{};
    if (isZero(m[0][3]) && isZero(m[1][3]) && isZero(m[2][3])) {
        d.perspective = {0.0f, 0.0f, 0.0f, 1.0f};
    } else {
        const Vector4 r = {m[0][3], m[1][3], m[2][3], m[3][3]};
        const Matrix inverse = invertMatrix(p);
        for (std::size_t i = 0; i < 4; ++i) {
            d.perspective[i] = r[0] * inverse[0][i] + r[1] * inverse[1][i] + r[2] * inverse[2][i] + r[3] * inverse[3][i];
        }
        m[0][3] = m[1][3] = m[2][3] = 0.0f;
        m[3][3] = 1.0f;
    }
    d.translation = m[3];

    std::array<Vector4, 3> rows;
    for (std::size_t i = 0; i < 3; ++i) rows[i] = {m[i][0], m[i][1], m[i][2], 0.0f};
    Vector4& scale = d.scale;
    Vector4& skew = d.skew;
    // Each row loses its parts along the earlier rows and is then normalised; the lengths become
    // the scale and the removed parts the skew. The order is fixed, since each projection needs
    // the earlier rows finished.
    scale[0] = length3(rows[0]);
    rows[0] = scaled3(rows[0], 1.0f / scale[0]);
    skew[2] = dot3(rows[0], rows[1]);
    rows[1] = difference3(rows[1], scaled3(rows[0], skew[2]));
    scale[1] = length3(rows[1]);
    rows[1] = scaled3(rows[1], 1.0f / scale[1]);
    // recomposeMatrix adds the skew before it scales, so it is kept relative to the scale. Rows
    // (2, 0, 0) and (3, 4, 0) give scales 2 and 4 and a skew of 3 / 4; back again, 4 x ((0, 1, 0)
    // + 0.75 x (1, 0, 0)) = (3, 4, 0).
    skew[2] /= scale[1];
    skew[1] = dot3(rows[0], rows[2]);
    rows[2] = difference3(rows[2], scaled3(rows[0], skew[1]));
    skew[0] = dot3(rows[1], rows[2]);
    rows[2] = difference3(rows[2], scaled3(rows[1], skew[0]));
    scale[2] = length3(rows[2]);
    rows[2] = scaled3(rows[2], 1.0f / scale[2]);
    skew[1] /= scale[2];
    skew[0] /= scale[2];

    // A quaternion cannot hold a mirroring. Negating all three rows makes them a proper rotation,
    // and negating the scales cancels that in the product; the skews are ratios and stay as they
    // are.
    d.flipped = dot3(rows[0], cross3(rows[1], rows[2])) < 0.0f;
    if (d.flipped) {
        for (std::size_t i = 0; i < 3; ++i) {
            scale[i] = -scale[i];
            rows[i] = scaled3(rows[i], -1.0f);
        }
    }

    Vector4& q = d.rotation;
    const float trace = rows[0][0] + rows[1][1] + rows[2][2];
    if (trace > 0.0f) {
        // trace + 1 is 4w², so `s` is 2w, and `f` divides the differences, which are 4wx, 4wy and
        // 4wz, by 4w.
        const float s = std::sqrt(trace + 1.0f);
        const float f = 0.5f / s;
        q = {f * (rows[1][2] - rows[2][1]), f * (rows[2][0] - rows[0][2]), f * (rows[0][1] - rows[1][0]), s / 2.0f};
    } else {
        // With w small or zero, the largest diagonal element is solved for first to keep the
        // divisor away from 0. A half turn about x has diagonal (1, -1, -1): i = 0, s = 2 and q =
        // (1, 0, 0, 0).
        std::size_t i = 0;
        if (rows[1][1] > rows[0][0]) i = 1;
        if (rows[2][2] > rows[i][i]) i = 2;
        // Taking j and k in cyclic order keeps the sign of the scalar part right for each choice
        // of i.
        const std::size_t j = (i + 1) % 3;
        const std::size_t k = (j + 1) % 3;
        const float s = std::sqrt(rows[i][i] - rows[j][j] - rows[k][k] + 1.0f);
        const float f = 0.5f / s;
        q[i] = s / 2.0f;
        q[j] = f * (rows[i][j] + rows[j][i]);
        q[k] = f * (rows[i][k] + rows[k][i]);
        q[3] = f * (rows[j][k] - rows[k][j]);
    }
    d.valid = true;
    return d;
}

Matrix recomposeMatrix(const Vector4& rotation, const Vector4& scale, const Vector4& skew, const Vector4& translation,
                       const Vector4& perspective) {
    // scale x skew x rotation x translation x perspective, multiplied out: the perspective fills
    // the last column, the translation row 3, and the skews add earlier rows to later ones.
    const auto [x, y, z, w] = rotation;
    const Vector4 p = perspective;
    Matrix m = {{{1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y), 0},
                 {2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x), 0},
                 {2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y), 0},
                 {translation[0], translation[1], translation[2], 0}}};
    // Reads lanes 0-2 only, so overwriting lane 3 is harmless. It has to come before the skews and
    // scales, which then carry lane 3 along.
    for (Vector4& row : m) row[3] = row[0] * p[0] + row[1] * p[1] + row[2] * p[2];
    // Stands for the 1 in the last lane of the translation row; a perspective of (0, 0, 0, 1)
    // leaves m[3][3] = 1.
    m[3][3] += p[3];
    const auto addRow = [&m](std::size_t to, std::size_t from, float factor) {
        for (std::size_t c = 0; c < 4; ++c) m[to][c] += factor * m[from][c];
    };
    // Row 2 must take its share of row 1 before row 1 receives row 0; otherwise it would also gain
    // skew[0] x skew[2] of row 0.
    if (std::fabs(skew[0]) > 0.0f) addRow(2, 1, skew[0]);
    if (std::fabs(skew[1]) > 0.0f) addRow(2, 0, skew[1]);
    if (std::fabs(skew[2]) > 0.0f) addRow(1, 0, skew[2]);
    // Scaling comes last and leaves out row 3, so the translation is not scaled.
    for (std::size_t r = 0; r < 3; ++r) {
        for (float& element : m[r]) element *= scale[r];
    }
    return m;
}

Matrix3 upperLeft3x3(const Matrix& m) {
    return {{{m[0][0], m[0][1], m[0][2], 0.0f}, {m[1][0], m[1][1], m[1][2], 0.0f}, {m[2][0], m[2][1], m[2][2], 0.0f}}};
}

Matrix3 normalizeRows(const Matrix3& m) {
    Matrix3 result;
    // A zero row turns into NaNs, as infinity times 0.
    for (std::size_t r = 0; r < 3; ++r) result[r] = scaled3(m[r], 1.0f / length3(m[r]));
    return result;
}

float trace3x3(const Matrix3& m) { return m[0][0] + m[1][1] + m[2][2]; }

const Matrix3& identity3x3() {
    static const Matrix3 identity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
    return identity;
}

Matrix3 invert3x3(const Matrix3& m) {
    // The columns of the inverse are the rows' pairwise cross products over the determinant.
    const Vector4 a = cross3(m[1], m[2]);
    const Vector4 b = cross3(m[2], m[0]);
    const Vector4 c = cross3(m[0], m[1]);
    // The determinant is row 0 dotted with the cross product of the other two, which `a` already
    // holds.
    const float inverseDeterminant = 1.0f / dot3(m[0], a);
    Matrix3 result;
    for (std::size_t r = 0; r < 3; ++r) {
        result[r] = {a[r] * inverseDeterminant, b[r] * inverseDeterminant, c[r] * inverseDeterminant, 0.0f};
    }
    return result;
}

Matrix3 multiply3x3(const Matrix3& a, const Matrix3& b) {
    Matrix3 result{};
    for (std::size_t r = 0; r < 3; ++r) {
        for (std::size_t c = 0; c < 3; ++c) result[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
    }
    return result;
}

Matrix3 rotationX(float angle) {
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    // With row vectors a positive angle turns +y towards -z.
    return {{{1, 0, 0, 0}, {0, c, -s, 0}, {0, s, c, 0}}};
}

Matrix3 rotationY(float angle) {
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    // With row vectors a positive angle turns +x towards +z.
    return {{{c, 0, s, 0}, {0, 1, 0, 0}, {-s, 0, c, 0}}};
}

Matrix translationMatrix(const Vector4& t) {
    Matrix m = identityValue;
    m[3] = {t[0], t[1], t[2], 1.0f};
    return m;
}

// std::max(value, bound) keeps a NaN value: only a value below the bound is raised.
float projectionNearPlane(const Matrix& p) {
    // The near plane is where clip z = -w. For n = 1 and f = 3, m[2][2] = -2 and m[3][2] = -3,
    // giving -3 / -3 = 1.
    return std::max((p[3][2] + p[3][3]) / (p[2][3] + p[2][2]), 0.00001f);
}

// The same with clip z = w: -3 / (-2 + 1) = 3.
float projectionFarPlane(const Matrix& p) { return std::max((p[3][2] - p[3][3]) / (p[2][2] - p[2][3]), 0.0001f); }

// -m[2][3] / m[1][1] is the tangent of half the angle; m[1][1] = 1 gives a quarter turn.
float projectionFieldOfView(const Matrix& p) { return std::max(2.0f * std::atan(-p[2][3] / p[1][1]), 0.01f); }

std::array<float, 2> barycentric2D(const Vector4& p, const Vector4& q, const Vector4& r, const Vector4& s) {
    // Twice the signed area of the triangle a, b, c.
    const auto area = [](const Vector4& a, const Vector4& b, const Vector4& c) {
        return a[0] * (b[1] - c[1]) + b[0] * (c[1] - a[1]) + c[0] * (a[1] - b[1]);
    };
    // All three areas are signed, so the winding of the triangle cancels in the quotients. For q =
    // (0, 0), r = (4, 0), s = (0, 4) and p = (1, 1), the whole is 16 and both parts are 4, so u =
    // v = 0.25.
    const float whole = area(s, q, r);
    return {area(p, s, q) / whole, area(p, q, r) / whole};
}

float nextRandom(std::uint32_t& seed) {
    // Unsigned arithmetic wraps modulo 2^32, and the caller keeps the advanced seed for its next
    // call.
    seed = seed * 1664525u + 1013904223u;
    // 24 bits fit a float exactly, so nothing rounds up to 1; the largest result is 1 - 2^-24.
    return static_cast<float>(seed & 0xFFFFFFu) * 0x1p-24f;
}

}  // namespace Kiln
