#include "render/core/matrix.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Kiln {

namespace {

constexpr Matrix identityValue = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

float lerp(float a, float b, float t) { return a + (b - a) * t; }

// The first three components interpolated, the fourth taken from `previous`.
Vector4 lerpThree(const Vector4& previous, const Vector4& current, float t) {
    return {lerp(previous[0], current[0], t), lerp(previous[1], current[1], t), lerp(previous[2], current[2], t),
            previous[3]};
}

float sinReduced(float x) {
    constexpr float pi = std::numbers::pi_v<float>;
    constexpr float twoPi = 2.0f * pi;
    x -= twoPi * std::nearbyint(x / twoPi);  // [-pi, pi]
    if (x > pi / 2) {
        x = pi - x;
    } else if (x < -pi / 2) {
        x = -pi - x;
    }
    const float x2 = x * x;
    // Least-squares fit over the reduced range (error below 1e-6), closer than the Taylor terms.
    return x * (0.99999660f + x2 * (-0.16664824f + x2 * (0.0083062862f + x2 * -0.00018362749f)));
}

}  // namespace

const Matrix& identityMatrix() {
    static const Matrix identity = identityValue;
    return identity;
}

Vector4 vectorAcos(const Vector4& values) {
    return {std::acos(values[0]), std::acos(values[1]), std::acos(values[2]), std::acos(values[3])};
}

Vector4 vectorSin(const Vector4& values) {
    return {sinReduced(values[0]), sinReduced(values[1]), sinReduced(values[2]), sinReduced(values[3])};
}

Matrix decodeFixedMatrix(const std::uint32_t* words) {
    Matrix m{};
    for (int e = 0; e < 16; e++) {
        const int shift = (e & 1) ? 0 : 16;
        const std::uint32_t integer = (words[e / 2] >> shift) & 0xFFFF;
        const std::uint32_t fraction = (words[8 + e / 2] >> shift) & 0xFFFF;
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
    const float s0 = m[0][0] * m[1][1] - m[1][0] * m[0][1];
    const float s1 = m[0][0] * m[1][2] - m[1][0] * m[0][2];
    const float s2 = m[0][0] * m[1][3] - m[1][0] * m[0][3];
    const float s3 = m[0][1] * m[1][2] - m[1][1] * m[0][2];
    const float s4 = m[0][1] * m[1][3] - m[1][1] * m[0][3];
    const float s5 = m[0][2] * m[1][3] - m[1][2] * m[0][3];
    const float c5 = m[2][2] * m[3][3] - m[3][2] * m[2][3];
    const float c4 = m[2][1] * m[3][3] - m[3][1] * m[2][3];
    const float c3 = m[2][1] * m[3][2] - m[3][1] * m[2][2];
    const float c2 = m[2][0] * m[3][3] - m[3][0] * m[2][3];
    const float c1 = m[2][0] * m[3][2] - m[3][0] * m[2][2];
    const float c0 = m[2][0] * m[3][1] - m[3][0] * m[2][1];
    const float inverseDeterminant = 1.0f / (s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0);
    Matrix r;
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

bool isAffineMatrix(const Matrix& m) {
    return m[0][3] == 0.0f && m[1][3] == 0.0f && m[2][3] == 0.0f && m[3][3] == 1.0f;
}

bool isIdentityMatrix(const Matrix& m) { return m == identityValue; }

bool hasFoldedView(const Matrix& m) { return std::fabs(m[3][3]) >= 1e-6f && std::fabs(1.0f - m[3][3]) >= 1e-6f; }

SplitProjection splitProjection(const Matrix& p) {
    Matrix v = identityValue;
    Matrix q = identityValue;
    q[2][3] = -1.0f;
    q[3][3] = 0.0f;
    const float a = -p[0][3];
    for (int r = 0; r < 4; r++) {
        v[r][2] = -p[r][3];
    }
    q[2][2] = p[0][2] / a;
    q[3][2] = p[3][2] - q[2][2] * v[3][2];
    const float sx = std::sqrt(p[0][0] * p[0][0] + p[1][0] * p[1][0] + p[2][0] * p[2][0]);
    const float sy = std::sqrt(p[0][1] * p[0][1] + p[1][1] * p[1][1] + p[2][1] * p[2][1]);
    q[0][0] = sx;
    q[1][1] = sy;
    for (int r = 0; r < 4; r++) {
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

Matrix lerpMatrixParts(const Matrix& previous, const Matrix& current, bool translation, bool linear,
                       bool projective, float t) {
    Matrix m = current;
    for (int r = 0; r < 4; r++) {
        if ((r < 3 && linear) || (r == 3 && translation)) {
            for (int c = 0; c < 3; c++) {
                m[r][c] = lerp(previous[r][c], current[r][c], t);
            }
        }
        if (projective) {
            m[r][3] = lerp(previous[r][3], current[r][3], t);
        }
    }
    return m;
}

DecomposedTransform lerpTransform(const DecomposedTransform& previous, const DecomposedTransform& current, float t,
                                  bool translation, bool rotation, bool partA, bool partB, bool partC,
                                  bool spherical) {
    DecomposedTransform result{};
    result.translation = translation ? lerpThree(previous.translation, current.translation, t) : current.translation;
    result.partA = partA ? lerpThree(previous.partA, current.partA, t) : current.partA;
    result.partB = partB ? lerpThree(previous.partB, current.partB, t) : current.partB;
    if (partC) {
        for (int i = 0; i < 4; i++) {
            result.partC[i] = lerp(previous.partC[i], current.partC[i], t);
        }
    } else {
        result.partC = current.partC;
    }
    result.valid = 1;
    if (!rotation) {
        result.rotation = current.rotation;
        return result;
    }
    Vector4 target = current.rotation;
    float d = 0.0f;
    for (int i = 0; i < 4; i++) {
        d += previous.rotation[i] * target[i];
    }
    if (d <= 0.0f) {  // the shortest arc
        for (float& component : target) {
            component = -component;
        }
        d = -d;
    }
    float k = t;
    if (spherical) {
        const float theta = vectorAcos({std::clamp(d, -1.0f, 1.0f), 0, 0, 0})[0];
        const Vector4 sines = vectorSin({theta, t * theta, 0, 0});
        if (sines[0] != 0.0f) {
            k = sines[1] / sines[0];
        }
    }
    float length = 0.0f;
    for (int i = 0; i < 4; i++) {
        result.rotation[i] = lerp(previous.rotation[i], target[i], k);
        length += result.rotation[i] * result.rotation[i];
    }
    length = std::sqrt(length);
    if (length > 0.0f) {
        for (float& component : result.rotation) {
            component /= length;
        }
    }
    return result;
}

}  // namespace Kiln
