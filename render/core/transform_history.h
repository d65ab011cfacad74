#pragma once
// The per-object record that lets a presentation draw an object between its last two matrices.

#include <array>
#include <cstdint>

#include "render/core/matrix.h"

namespace Kiln {

/// The two newest decomposed transforms of one tracked object and which of its parts may be
/// interpolated. Its owner feeds every new matrix through measureTranslation, measureRotation and
/// push, in that order, with the matrix it had before as previous.
struct TransformHistory {
    std::array<DecomposedTransform, 2> slots{};
    Vector4 previousStep{};
    float rotationAngle = 0.0f;
    std::uint8_t currentSlot = 0;
    bool translation = false;
    bool rotation = false;  // the linear part in the matrix blend
    bool scale = false;
    bool skew = false;
    bool perspective = false;
    bool decomposed = true;

    /// Mode 0 off, 1 on, 2 on while the move neither jumps nor turns back.
    void measureTranslation(const Matrix& previous, const Matrix& current, std::uint8_t mode);
    /// Rotation mode 2 measures the angle turned and switches rotation on, with scale and skew
    /// when their modes are 2 too.
    void measureRotation(const Matrix& previous, const Matrix& current, std::uint8_t rotationMode,
                         std::uint8_t scaleMode, std::uint8_t skewMode);
    void push(const Matrix& matrix, bool decompose);
    /// Weight 0 gives `previous`, 1 `current`: the switched parts of the two decomposed slots
    /// blended, or while either slot is not valid the matrix blend of the two matrices.
    Matrix interpolate(float t, const Matrix& previous, const Matrix& current, bool slerp) const;
};

}  // namespace Kiln
