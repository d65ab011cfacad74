#pragma once
// Test support: matrices the vector-math, transform-history and transform-matching tests and
// benchmarks build their transforms and cameras from.

#include <cmath>

#include "render/core/matrix.h"

namespace Kiln::test {

/// The identity moved to (x, y, z).
inline Matrix at(float x, float y, float z) {
    Matrix m = identityMatrix();
    m[3] = {x, y, z, 1.0f};
    return m;
}

/// A turn about Z, then the translation row.
inline Matrix turnedAboutZ(float angle, const Vector4& translation) {
    Matrix m = identityMatrix();
    m[0] = {std::cos(angle), std::sin(angle), 0, 0};
    m[1] = {-std::sin(angle), std::cos(angle), 0, 0};
    m[3] = translation;
    return m;
}

/// A 4:3 perspective projection with a depth range of -1 to 1, in row-vector storage.
inline Matrix perspective(float fieldOfView, float nearPlane, float farPlane) {
    Matrix m{};
    m[1][1] = 1.0f / std::tan(fieldOfView / 2);
    m[0][0] = m[1][1] * 0.75f;
    m[2][2] = (nearPlane + farPlane) / (nearPlane - farPlane);
    m[2][3] = -1.0f;
    m[3][2] = 2 * nearPlane * farPlane / (nearPlane - farPlane);
    return m;
}

/// The perspective of a camera 1 to 101 units deep with cot(fovY / 2) = 2.
inline Matrix perspective() { return perspective(2.0f * std::atan(0.5f), 1.0f, 101.0f); }

}  // namespace Kiln::test
