/*
 * Turns a guest video mode into register block values and keeps in the ViFieldModel what later
 * calls need. apply_vi_mode stores both fields, the control word and the horizontal start;
 * apply_vi_black and apply_vi_special_features work from those, and latch_vi_field picks one of
 * the two fields per call. A mode should pass vi_mode_acceptable first, since apply_vi_mode checks
 * nothing itself.
 */
#include "graphics/vi_field.h"

#include "runtime/guest_os/vi_services.h"

namespace zvk::graphics {
namespace {
enum Register : std::size_t { status = 0, origin = 1, width = 2, interrupt_line = 3, current = 4, burst = 5, v_sync = 6,
                              h_sync = 7, leap = 8, h_start = 9, v_start = 10, v_burst = 11, x_scale = 12, y_scale = 13 };

void load_field(ViRegisterBlock& r, const ViFieldRegisters& field) noexcept {
    r[y_scale] = field.y_scale;
    r[v_start] = field.v_start;
    r[v_burst] = field.v_burst;
    r[interrupt_line] = field.interrupt_line;
}
}  // namespace

bool vi_mode_acceptable(const ViModeRecord& mode) noexcept {
    const std::uint32_t pixels = mode.control & 3;
    if (pixels != 2 && pixels != 3) return false;
    if (mode.width == 0 || mode.width > 4096 || (mode.x_scale & 0xFFF) == 0) return false;
    for (const ViFieldRegisters& field : mode.fields)
        if (field.origin_offset >= 0x400000 || (field.y_scale & 0xFFF) == 0) return false;
    return true;
}

void apply_vi_mode(const ViModeRecord& mode, bool black, ViRegisterBlock& r, ViFieldModel& model) noexcept {
    r[burst] = mode.burst;
    r[v_sync] = mode.v_sync;
    r[h_sync] = mode.h_sync;
    r[leap] = mode.leap;
    model.saved_h_start = mode.h_start;
    r[current] = mode.v_current & 0x3FF;
    model.fields = mode.fields;
    model.control = mode.control;
    r[status] = mode.control;
    // Sets the even field's vertical registers for now; the origin keeps its old value until
    // latch_vi_field is given a framebuffer.
    load_field(r, mode.fields[0]);
    r[width] = mode.width;
    r[x_scale] = mode.x_scale;
    r[h_start] = black ? 0 : mode.h_start;
    model.mode_set = true;
}

void apply_vi_black(bool black, ViRegisterBlock& r, const ViFieldModel& model) noexcept {
    r[h_start] = black ? 0 : model.saved_h_start;
}

std::uint32_t apply_vi_special_features(std::uint32_t flags, ViRegisterBlock& r, const ViFieldModel& model) noexcept {
    r[status] = guest_os::vi_special_features_control(r[status], model.control, flags);
    return r[status];
}

bool latch_vi_field(ViRegisterBlock& r, const ViFieldModel& model, std::uint32_t framebuffer) noexcept {
    const bool odd = (r[status] & 0x40) != 0 && (r[current] & 2) != 0;
    const ViFieldRegisters& field = model.fields[odd ? 1 : 0];
    // The 64-bit sum is checked before any register is written. With framebuffer 0x80200000 and
    // offset 640 the mask leaves 0x200000, so the origin becomes 0x200280.
    const std::uint64_t o = std::uint64_t{framebuffer & 0xFFFFFFu} + field.origin_offset;
    if (o >= renderer_ram_size) return false;
    r[origin] = static_cast<std::uint32_t>(o);
    load_field(r, field);
    return true;
}

}  // namespace zvk::graphics
