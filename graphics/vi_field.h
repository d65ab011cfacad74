#pragma once
// The VI register block's field model: a VI mode loads both fields' registers, and every
// presented field latches the origin and vertical registers of the field being scanned.

#include <array>
#include <cstdint>

#include "graphics/host_operations.h"

namespace zvk::graphics {

/// The registers one field of a mode sets.
struct ViFieldRegisters {
    std::uint32_t origin_offset = 0;
    std::uint32_t y_scale = 0;
    std::uint32_t v_start = 0;
    std::uint32_t v_burst = 0;
    std::uint32_t interrupt_line = 0;
    friend bool operator==(const ViFieldRegisters&, const ViFieldRegisters&) = default;
};

/// What a guest VI mode record holds after its type word.
struct ViModeRecord {
    std::uint32_t control = 0;
    std::uint32_t width = 0;
    std::uint32_t burst = 0;
    std::uint32_t v_sync = 0;
    std::uint32_t h_sync = 0;
    std::uint32_t leap = 0;
    std::uint32_t h_start = 0;
    std::uint32_t x_scale = 0;
    std::uint32_t v_current = 0;
    std::array<ViFieldRegisters, 2> fields{};  // even, odd
};

/// The byte offsets of the record's words: nine common words from 4, the fields at 40 and 60.
inline constexpr std::uint32_t vi_mode_common_offset = 4, vi_mode_field_offset = 40, vi_mode_field_stride = 20;

/// The fields of the mode in effect; until the game sets one, those of the NTSC defaults, whose
/// origin lies one 320-pixel 16-bit line past the framebuffer.
struct ViFieldModel {
    std::array<ViFieldRegisters, 2> fields{{{640, 0x400, 0x002501FF, 0x000E0204, 2}, {640, 0x400, 0x002501FF, 0x000E0204, 2}}};
    std::uint32_t saved_h_start = 0x006C02EC;  // restored when the screen is unblanked
    std::uint32_t control = 0x320E;
    bool mode_set = false;
};

/// False for a mode the VI cannot show: pixels neither 16 nor 32 bits, a width outside 1..4096,
/// no X scale, a field origin at 4 MiB or beyond, or a field without Y scale.
bool vi_mode_acceptable(const ViModeRecord& mode) noexcept;
/// Loads an acceptable mode into the block; with `black` the horizontal start stays 0.
void apply_vi_mode(const ViModeRecord& mode, bool black, ViRegisterBlock& registers, ViFieldModel& model) noexcept;
/// osViBlack: no horizontal start while black, the mode's once unblanked.
void apply_vi_black(bool black, ViRegisterBlock& registers, const ViFieldModel& model) noexcept;
/// osViSetSpecialFeatures: the control (status) register with the gamma, dither, divot and
/// dither-filter `flags` applied over the mode in effect; answers the new control word.
std::uint32_t apply_vi_special_features(std::uint32_t flags, ViRegisterBlock& registers, const ViFieldModel& model) noexcept;
/// The field scanned next (the odd one of an interlaced mode when the current line's bit 1 is
/// set) shows `framebuffer`: its origin and vertical registers; false, and nothing changes, when
/// the origin would leave the 8 MiB RAM image.
bool latch_vi_field(ViRegisterBlock& registers, const ViFieldModel& model, std::uint32_t framebuffer) noexcept;

}  // namespace zvk::graphics
