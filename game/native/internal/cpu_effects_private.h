#pragma once
// The CPU-effect observers' scope objects: each lives from its routine's entry (`begin`, true when
// it acted) to its return (`end`), on a per-execution stack of its slot.

#include <cstdint>
#include <memory>
#include <vector>

#include "game/native/cpu_effects.h"
#include "runtime/execution/execution.h"

namespace zvk::guest_os {
struct DispatchCall;
struct TranslatedCall;
}  // namespace zvk::guest_os

namespace zvk::game::detail {

/// One call of the six line-queue routines.
struct ReticleCapture {
    ReticleCapture(CpuEffects& owner, std::uint32_t address, zadezo_context& call_context) noexcept
        : effects(&owner), context(&call_context), routine(address) {}

    bool begin(const guest_os::DispatchCall& call);
    void end(const guest_os::DispatchCall& call);

    CpuEffects* effects;
    zadezo_context* context;
    ReticleCapture* previous = nullptr;  // the slot's capture before this one
    std::uint32_t routine;
    // The target draw.
    std::uint32_t target = 0;
    std::uint32_t draw_byte = 0;
    std::uint32_t line_sequence = 0;
    std::uint32_t matrix = 0, cursor_cell = 0, cursor_before = 0;
    bool has_matrix = false;
    // The line queue.
    std::uint32_t buffer = 0;
    std::uint32_t count_before = 0;
    QueuedReticleLine line;
    // The output and its pixel calls.
    std::uint32_t image = 0;
    std::shared_ptr<reticle::Frame> frame;
    std::vector<std::uint32_t> entries;  // the taken lines' entry addresses, in frame order
    ReticleCapture* output = nullptr;
    std::uint32_t line_index = 0, pixel_index = 0, packed = 0;
    std::uint16_t pixel_before = 0;
};

/// Frees every line's pixels and empties the frame's lines.
void clear_reticle_lines(reticle::Frame& frame);

/// Begins the reticle capture of a call while rendering enhancements are on; true when it acted.
bool emplace_reticle_capture(CpuEffects& effects, guest_os::TranslatedCall& call);
void end_reticle_capture(guest_os::TranslatedCall& call);

bool begin_reticle_line_trace(CpuEffects& effects, guest_os::TranslatedCall& call);
void end_reticle_line_trace(guest_os::TranslatedCall& call);
bool begin_shuriken_draw_trace(CpuEffects& effects, guest_os::TranslatedCall& call);
void end_shuriken_draw_trace(guest_os::TranslatedCall& call);
bool begin_weather_trace(CpuEffects& effects, guest_os::TranslatedCall& call);
void end_weather_trace(guest_os::TranslatedCall& call);

}  // namespace zvk::game::detail
