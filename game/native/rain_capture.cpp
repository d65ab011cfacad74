// The rain presentation capture: each game.rainFastDraw is recorded with its drops, the strokes of
// the game.cpuLine calls it makes and the pixels that changed, and published to the rain history
// from which the renderer redraws rain at interpolated positions. A draw during a rain fade only
// marks its frame in the fade ring. The capture changes nothing in guest memory.

#include <cstring>
#include <deque>
#include <utility>

#include "game/native/cpu_effects.h"
#include "game/native/internal/display_list_private.h"
#include "game/native/internal/hook_support.h"
#include "runtime/guest_os/execution_local_context.h"
#include "runtime/guest_os/translated_call_path.h"

namespace zvk::game::detail {

namespace fx = cpu_effects;

namespace {

// A drop record is three 32-bit words, so drop 2 of a table at 0x1000 starts at 0x1018.
constexpr std::uint32_t drop_bytes = 12;
constexpr std::uint32_t max_drops = 4'096;

struct RainCaptures {
    RainPresentationCapture* current = nullptr;
    /// The open draws of this line of execution, innermost last; a deque keeps each in place.
    std::deque<RainPresentationCapture> open;
};

RainCaptures& rain_captures() { return guest_os::execution_local<RainCaptures>(); }

std::uint32_t reg(const zadezo_context& ctx, unsigned n) noexcept { return static_cast<std::uint32_t>(ctx.gpr[n]); }

/// The stroke of a game.cpuLine call made by the current draw.
void record_stroke(const GuestRam& ram, const zadezo_context& ctx) {
    RainPresentationCapture* draw = current_rain_capture();
    const std::uint32_t sp = reg(ctx, 29);
    // The 32 bytes from the stack pointer cover the four words read below, at offsets 16 to 28.
    // The return address ties the call to the rain routine's own line call; lines drawn from
    // elsewhere are not strokes.
    if (draw == nullptr || draw->payload == nullptr || !span_in_ram(ram, sp, 32) || reg(ctx, 31) != fx::rain_line_return)
        return;
    rain::ProjectedRain& payload = *draw->payload;
    const std::uint32_t s0 = reg(ctx, 16);
    // Keeps the subtraction below from wrapping.
    if (s0 >= payload.drop_count) return;
    // Register s0 counts the drops down: with 100 drops, 99 gives drop 0 and 0 gives drop 99.
    // Register s1 must already point one record further, so drop 0 needs the table's address plus
    // 12; any other value means the registers do not describe this drop.
    const std::uint32_t i = payload.drop_count - s0 - 1;
    if (reg(ctx, 17) != payload.drop_table + drop_bytes * i + drop_bytes) return;
    if ((reg(ctx, 4) & 0x1FFF'FFFFu) != payload.image || ctx.gpr[5] != capture_image_width ||
        ctx.gpr[6] != capture_image_height)
        return;
    rain::RainStroke stroke;
    stroke.drop = i;
    // The first four arguments arrive in registers, so the first x is in a3 and the other
    // coordinates and the colour follow on the stack from offset 16.
    stroke.x0 = reg(ctx, 7);
    stroke.y0 = read_word_or_zero(ram, sp + 16);
    stroke.x1 = read_word_or_zero(ram, sp + 20);
    stroke.y1 = read_word_or_zero(ram, sp + 24);
    // The coordinates are unsigned here, so a negative one becomes very large and is refused by
    // the same test.
    if (stroke.x0 >= capture_image_width || stroke.x1 >= capture_image_width || stroke.y0 >= capture_image_height ||
        stroke.y1 >= capture_image_height)
        return;
    stroke.colour = read_word_or_zero(ram, sp + 28);
    const std::uint32_t record = payload.drop_table + drop_bytes * i;
    for (std::uint32_t w = 0; w < 3; ++w) stroke.record[w] = read_word_or_zero(ram, record + 4 * w);
    payload.strokes.push_back(stroke);
}

}  // namespace

// Returns a reference, so that begin can exchange the pointer and end can put the old one back.
RainPresentationCapture*& current_rain_capture() { return rain_captures().current; }

// True only for a rain draw whose `end` must follow. A line call adds its stroke to the draw
// already open and returns false, as it has nothing to close.
bool RainPresentationCapture::begin(CpuEffects& effects, const guest_os::DispatchCall& call) {
    const GuestRam ram{call.rdram, execution::rdram_size};
    const zadezo_context& ctx = *call.ctx;
    if (call.guest_address == fx::cpu_line) {
        record_stroke(ram, ctx);
        return false;
    }
    if (call.guest_address != fx::rain_fast_draw) return false;
    const std::uint32_t image = reg(ctx, 4), count = reg(ctx, 7), sp = reg(ctx, 29);
    if (ctx.gpr[5] != capture_image_width || ctx.gpr[6] != capture_image_height || count == 0 || count > max_drops)
        return false;
    // The fifth argument lies at offset 16 of the stack. The image must start on a whole word,
    // because its pixels are copied and compared in the host's order.
    if (image % 4 != 0 || !span_in_ram(ram, image, capture_image_bytes) || !span_in_ram(ram, sp, 24)) return false;
    const std::uint32_t table = read_word_or_zero(ram, sp + 16);
    // The product is formed in 64 bits, and the whole table is checked here once.
    if (!span_in_ram(ram, table, std::uint64_t{drop_bytes} * count)) return false;

    const std::uint64_t vi = call.session.progress().vi_retraces;
    // Tested before anything is allocated or made current, so a fading draw leaves no capture to
    // undo.
    if (fade_is_current(effects.display_list().current_fade)) {
        record_rain_fade(vi);
        return false;
    }
    payload = std::make_shared<rain::ProjectedRain>();
    payload->frame = vi;
    payload->image = image & 0x1FFF'FFFFu;
    payload->drop_table = table;
    payload->drop_count = count;
    const GameMemoryContext memory = memory_of(call);
    payload->level = memory.is_resident("globals.currentLevel") ? memory.read_resident_u32("globals.currentLevel", 0) : 0;
    before.resize(capture_image_pixels);
    // Copied before the draw runs; `end` compares the image with this copy.
    std::memcpy(before.data(), call.rdram + payload->image, capture_image_bytes);
    // The outer draw, if there is one, is kept for `end` to restore.
    previous = std::exchange(current_rain_capture(), this);
    active = true;
    return true;
}

void RainPresentationCapture::end(const guest_os::DispatchCall& call) {
    // Restored first, so that later line calls no longer reach this payload.
    current_rain_capture() = previous;
    const auto* now = reinterpret_cast<const std::uint16_t*>(call.rdram + payload->image);
    const bool published = publish_rain_history(payload, before.data(), now);
    // Counts the changes marked `matches_clean`; the trace gives this and the number of changes as
    // 0 when nothing was published.
    std::uint64_t clean = 0;
    for (const PixelChange& change : payload->changes) clean += change.matches_clean;
    trace(call, "rain-history",
          {payload->frame, payload->image, payload->drop_table, payload->drop_count, payload->strokes.size(),
           published ? payload->changes.size() : 0, published ? clean : 0, published ? 1u : 0u});
    before = {};
    payload.reset();
}

bool emplace_rain_presentation_capture(CpuEffects& effects, guest_os::TranslatedCall& call) {
    if (!effects.enhancements()) return false;
    const std::uint32_t address = call.guest_address();
    if (address != fx::rain_fast_draw && address != fx::cpu_line) return false;
    RainCaptures& captures = rain_captures();
    // The capture gets its final place before `begin`, which stores its address as the current
    // draw. `begin` returns false only before that store, so removing the entry then leaves no
    // dangling pointer.
    RainPresentationCapture& capture = captures.open.emplace_back();
    if (capture.begin(effects, call.dispatch)) return true;
    captures.open.pop_back();
    return false;
}

// Closes the innermost open draw, so it must be called once for each call for which
// emplace_rain_presentation_capture returned true, in reverse order.
void end_rain_presentation_capture(guest_os::TranslatedCall& call) {
    RainCaptures& captures = rain_captures();
    if (captures.open.empty()) return;
    captures.open.back().end(call.dispatch);
    captures.open.pop_back();
}

}  // namespace zvk::game::detail
