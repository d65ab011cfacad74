#pragma once
// The native console OS's video interface: the display mode, black-out, special features, the
// retrace event and the frame buffers, as session state the retrace delivery reads. No VI manager
// thread runs; the boot loop and the interrupt side make the retraces.

#include <cstdint>

namespace zvk::guest_os {

class NativeServiceTable;

/// The last address of an 80-byte VI mode record that still lies wholly in RAM.
inline constexpr std::uint32_t last_vi_mode_record = 0x803F'FFB0u;

/// The control word osViSetSpecialFeatures leaves, the flags applied in order: gamma on/off,
/// gamma dither on/off, divot on/off, dither filter on, dither filter off (the mode's anti-alias
/// bits back).
constexpr std::uint32_t vi_special_features_control(std::uint32_t control, std::uint32_t mode_control,
                                                    std::uint32_t flags) noexcept {
    constexpr std::uint32_t gamma = 1u << 3, gamma_dither = 1u << 2, divot = 1u << 4;
    constexpr std::uint32_t anti_alias = 3u << 8, dither_filter = 1u << 16;
    if ((flags & 0x01) != 0) control |= gamma;
    if ((flags & 0x02) != 0) control &= ~gamma;
    if ((flags & 0x04) != 0) control |= gamma_dither;
    if ((flags & 0x08) != 0) control &= ~gamma_dither;
    if ((flags & 0x10) != 0) control |= divot;
    if ((flags & 0x20) != 0) control &= ~divot;
    if ((flags & 0x40) != 0) control = (control & ~anti_alias) | dither_filter;
    if ((flags & 0x80) != 0) control = (control & ~(anti_alias | dither_filter)) | (mode_control & anti_alias);
    return control;
}

/// Registers osViSetMode, osViBlack, osViSetEvent, osViSwapBuffer, osViGetCurrentFramebuffer,
/// osViGetNextFramebuffer and osViSetSpecialFeatures; false when one is already taken.
bool register_vi_services(NativeServiceTable& table) noexcept;

}  // namespace zvk::guest_os
