#include "render/core/present_transforms.h"

#include <algorithm>
#include <cmath>

namespace Kiln {

namespace {

/// a (x) b, quaternions with the scalar part in w.
Vector4 hamilton(const Vector4& a, const Vector4& b) {
    return {a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1],
            a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
            a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3],
            a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
}

float absDot4(const Vector4& a, const Vector4& b) {
    return std::fabs(a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]);
}

/// Two decompositions of one mirror may mirror in different axes: re-express `previous` by the
/// half turn about X, Y or Z that brings its rotation closest to `current`'s, with the two scale
/// signs that half turn swaps.
void matchMirror(DecomposedTransform& previous, const DecomposedTransform& current) {
    constexpr float halfPi = 1.5707964f;
    const Vector4 halfAngle = vectorSin({halfPi, halfPi - halfPi, 0.0f, 0.0f});
    const float s = halfAngle[0];
    const float c = halfAngle[1];
    const std::array<Vector4, 3> turns = {{{s, 0.0f, 0.0f, c}, {0.0f, s, 0.0f, c}, {0.0f, 0.0f, s, c}}};
    float best = absDot4(current.rotation, previous.rotation);
    int winner = -1;
    Vector4 winnerRotation{};
    for (int axis = 0; axis < 3; ++axis) {
        const Vector4 candidate = hamilton(previous.rotation, turns[static_cast<std::size_t>(axis)]);
        const float match = absDot4(current.rotation, candidate);
        if (match > best) {
            best = match;
            winner = axis;
            winnerRotation = candidate;
        }
    }
    if (winner < 0) return;
    previous.rotation = winnerRotation;
    for (int lane = 0; lane < 3; ++lane) {
        if (lane != winner) previous.scale[static_cast<std::size_t>(lane)] = -previous.scale[static_cast<std::size_t>(lane)];
    }
}

}  // namespace

void TransformHistory::measureTranslation(const Matrix& previous, const Matrix& current, std::uint8_t mode) {
    if (mode != 2) {
        translation = mode == 1;
        previousStep = {};
        return;
    }
    constexpr float epsilon = 1e-6f;
    Vector4 delta;
    for (std::size_t i = 0; i < 4; ++i) delta[i] = current[3][i] - previous[3][i];
    const float e = length3(delta);
    const float stepLength = std::max(e, epsilon);
    const float h = std::max(length3(previousStep), epsilon);
    // The cosine of the turn from the last step; 0 after a pause, so the move counts as a jump.
    float cosine = 0.0f;
    for (std::size_t i = 0; i < 3; ++i) cosine += (delta[i] / stepLength) * (previousStep[i] / h);
    const float q = e / std::max(cosine, epsilon);
    translation = q < 5.0f || q / h < 10.0f;
    previousStep = delta;
}

void TransformHistory::measureRotation(const Matrix& previous, const Matrix& current, std::uint8_t rotationMode,
                                       std::uint8_t scaleMode, std::uint8_t skewMode) {
    scale = scaleMode == 1;
    skew = skewMode == 1;
    if (rotationMode != 2) {
        rotationAngle = 0.0f;
        rotation = rotationMode == 1;
        return;
    }
    const Matrix3 from = normalizeRows(upperLeft3x3(previous));
    const Matrix3 to = normalizeRows(upperLeft3x3(current));
    // The trace of from^-1 x to alone: column k of the inverse is the cross product of the rows
    // other than k over the determinant, so the trace is the sum of those products with the rows
    // of `to`, over the determinant.
    const std::array<Vector4, 3> columns = {cross3(from[1], from[2]), cross3(from[2], from[0]),
                                            cross3(from[0], from[1])};
    const float trace =
        (dot3(columns[0], to[0]) + dot3(columns[1], to[1]) + dot3(columns[2], to[2])) / dot3(from[0], columns[0]);
    // Rounding can carry the cosine of equal rotations past 1.
    rotationAngle = std::acos(std::clamp((trace - 1.0f) * 0.5f, -1.0f, 1.0f));
    rotation = true;
    scale = scale || scaleMode == 2;
    skew = skew || skewMode == 2;
}

void TransformHistory::setPerspective(const Matrix&, const Matrix&, std::uint8_t mode) { perspective = mode == 1; }

void TransformHistory::push(const Matrix& matrix, bool decompose) {
    const std::uint8_t next = currentSlot ^ 1;
    // Recomposition puts the perspective found by the decomposition back in another order, so a
    // matrix with projective terms would not come back: such a slot is left not valid, and the
    // history blends the matrices themselves, which gives both of them exactly at 0 and 1.
    const bool projective = matrix[0][3] != 0.0f || matrix[1][3] != 0.0f || matrix[2][3] != 0.0f;
    slots[next] = decompose && !projective ? decomposeMatrix(matrix) : DecomposedTransform{};
    currentSlot = next;
    decomposed = decompose;
}

Matrix TransformHistory::interpolate(float t, const Matrix& previous, const Matrix& current, bool slerp) const {
    const DecomposedTransform& newest = slots[currentSlot];
    DecomposedTransform older = slots[currentSlot ^ 1];
    if (!decomposed || !newest.valid || !older.valid) {
        return interpolateMatrix(previous, current, translation, rotation, perspective, t);
    }
    if (older.flipped != newest.flipped) matchMirror(older, newest);
    const DecomposedTransform blend =
        interpolateDecomposed(older, newest, t, translation, rotation, scale, skew, perspective, slerp);
    return recomposeMatrix(blend.rotation, blend.scale, blend.skew, blend.translation, blend.perspective);
}

}  // namespace Kiln
