#pragma once
// 4 x 4 float matrices stored row by row and used with row vectors (p x M; element [r][c] is row
// r, column c), and the operations the RSP, the pair recording and the frame interpolation share.

#include <array>
#include <cstdint>

namespace Kiln {

using Vector4 = std::array<float, 4>;
using Matrix = std::array<Vector4, 4>;

/// The process-wide identity.
const Matrix& identityMatrix();

/// Arc cosine per lane.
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
/// From `current`, interpolating from `previous` only the parts switched on: the linear 3 x 3
/// block, the translation row and the projective column.
Matrix lerpMatrixParts(const Matrix& previous, const Matrix& current, bool translation, bool linear,
                       bool projective, float t);

/// A transform decomposed by the frame interpolation's history; the meaning of partA, partB and
/// partC belongs to that history, here they are only interpolated.
struct DecomposedTransform {
    Vector4 rotation;  // quaternion
    Vector4 partA;
    Vector4 partB;
    Vector4 translation;
    Vector4 partC;
    std::uint8_t reserved;
    std::uint8_t valid;
};
static_assert(sizeof(DecomposedTransform) == 84);

DecomposedTransform lerpTransform(const DecomposedTransform& previous, const DecomposedTransform& current, float t,
                                  bool translation, bool rotation, bool partA, bool partB, bool partC,
                                  bool spherical);

}  // namespace Kiln
