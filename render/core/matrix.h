#pragma once
// 4 x 4 float matrices stored row by row and used with row vectors (p x M; element [r][c] is row
// r, column c), and the operations the RSP, the pair recording and the frame interpolation share.

#include <array>
#include <cmath>
#include <cstdint>

namespace Kiln {

using Vector4 = std::array<float, 4>;
using Matrix = std::array<Vector4, 4>;
/// Three rows whose fourth lane is 0.
using Matrix3 = std::array<Vector4, 3>;

/// The process-wide identity.
const Matrix& identityMatrix();

// The x, y, z lanes of four-lane vectors; results have w 0.
inline float dot3(const Vector4& a, const Vector4& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline float length3(const Vector4& a) { return std::sqrt(dot3(a, a)); }
inline Vector4 cross3(const Vector4& a, const Vector4& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0], 0.0f};
}
inline Vector4 difference3(const Vector4& a, const Vector4& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2], 0.0f}; }

/// Arc cosine per lane by a polynomial in |x| times sqrt(1 - |x|); NaN beyond [-1, 1].
Vector4 vectorAcos(const Vector4& values);
/// Sine per lane: range reduction to [-pi/2, pi/2] and an odd polynomial of degree 7.
Vector4 vectorSin(const Vector4& values);

/// A microcode fixed-point matrix as the RDRAM image holds it: 16 host-order words, the first
/// eight the signed integer parts and the last eight the fraction parts, two 16-bit guest
/// values per word (the first in the high half).
Matrix decodeFixedMatrix(const std::uint32_t* words);

/// a x b: b applied after a, for row vectors.
Matrix multiplyMatrix(const Matrix& a, const Matrix& b);
/// The general inverse (cofactors over the determinant); a singular matrix gives non-finite values.
Matrix invertMatrix(const Matrix& m);

bool isAffineMatrix(const Matrix& m);
bool isIdentityMatrix(const Matrix& m);
/// A projection whose last element is neither 0 nor 1 carries a view transform.
bool hasFoldedView(const Matrix& m);

struct SplitProjection {
    Matrix view;
    Matrix perspective;
};
/// Separates a projection with a folded view into the view and the perspective; a projection
/// that does not split gives identity and itself.
SplitProjection splitProjection(const Matrix& projection);

Matrix lerpMatrix(const Matrix& a, const Matrix& b, float t);
/// From `current`, blending from `previous` only the parts switched on: lanes x, y, z of rows 0-2
/// (rotation), of row 3 (translation) and lane w of every row (perspective). Each blended element
/// is previous (1 - t) + current t, so that t = 0 and t = 1 give the two matrices exactly.
Matrix interpolateMatrix(const Matrix& previous, const Matrix& current, bool translation, bool rotation,
                         bool perspective, float t);

/// A transform as the product scale x skew x rotation x translation x perspective. A default one
/// is all zeros and not valid.
struct DecomposedTransform {
    Vector4 rotation;     // quaternion, scalar part in w
    Vector4 scale;        // x, y, z
    Vector4 skew;         // x: row 2 on row 1, y: row 2 on row 0, z: row 1 on row 0
    Vector4 translation;  // w is 1
    Vector4 perspective;
    bool flipped;  // the rows had a negative orientation and were negated (with the scale)
    bool valid;
};
static_assert(sizeof(DecomposedTransform) == 84);

/// Fails (not valid, all zeros) when m[3][3] or the determinant of the upper part is zero.
DecomposedTransform decomposeMatrix(const Matrix& m);
/// The inverse of decomposeMatrix for matrices without projective terms.
Matrix recomposeMatrix(const Vector4& rotation, const Vector4& scale, const Vector4& skew, const Vector4& translation,
                       const Vector4& perspective);

Matrix3 upperLeft3x3(const Matrix& m);
Matrix3 normalizeRows(const Matrix3& m);
float trace3x3(const Matrix3& m);
const Matrix3& identity3x3();
/// The inverse by cross products over the determinant; a singular matrix gives non-finite values.
Matrix3 invert3x3(const Matrix3& m);
Matrix3 multiply3x3(const Matrix3& a, const Matrix3& b);

/// Each switched part from `previous` towards `current` by t, the others `current`'s; the
/// rotation by the shorter arc, spherically or normalised-linearly. Valid, not flipped.
DecomposedTransform interpolateDecomposed(const DecomposedTransform& previous, const DecomposedTransform& current,
                                          float t, bool translation, bool rotation, bool scale, bool skew,
                                          bool perspective, bool slerp);

/// Rows (1, 0, 0), (0, cos a, -sin a), (0, sin a, cos a).
Matrix3 rotationX(float angle);
/// Rows (cos a, 0, sin a), (0, 1, 0), (-sin a, 0, cos a).
Matrix3 rotationY(float angle);
/// The identity with row 3 = (t.x, t.y, t.z, 1).
Matrix translationMatrix(const Vector4& t);

// The distances and the vertical field of view (radians) of a perspective projection with a depth
// range of -1 to 1: m[1][1] = cot(fovY / 2), m[2][2] = (n + f) / (n - f), m[2][3] = -1,
// m[3][2] = 2nf / (n - f), m[3][3] = 0. Each is at least a small constant; a NaN stays NaN.
float projectionNearPlane(const Matrix& projection);
float projectionFarPlane(const Matrix& projection);
float projectionFieldOfView(const Matrix& projection);

/// (u, v) with p = q + u (r - q) + v (s - q), from x and y; p lies in the triangle when u >= 0,
/// v >= 0 and u + v <= 1. A degenerate triangle gives infinities or NaNs.
std::array<float, 2> barycentric2D(const Vector4& p, const Vector4& q, const Vector4& r, const Vector4& s);

/// A float in [0, 1) from the low 24 bits of the advanced seed (seed x 1664525 + 1013904223).
float nextRandom(std::uint32_t& seed);

}  // namespace Kiln
