// The reticle capture: the target draws' queued lines with their identity, their plotted pixels at
// output and their successor in the next frame's queue, published as one reticle frame per output;
// and the target's matrix with its one vertex and triangle command pair for the scene capture.

#include <memory>
#include <utility>

#include "game/native/cpu_effects.h"
#include "game/native/internal/cpu_effects_private.h"
#include "game/native/internal/hook_support.h"
#include "runtime/guest_os/execution_local_context.h"
#include "runtime/guest_os/translated_call_path.h"

namespace zvk::game {
namespace detail {

namespace fx = cpu_effects;

namespace {

constexpr std::uint32_t target_bytes = 1'476;
constexpr std::uint32_t player_bytes = 1'336;
// The byte for a kind lies at 460 + 118 * kind in the player's record: 460, 578 or 696, all within
// its 1,336 bytes.
constexpr std::uint32_t draw_byte_base = 460, draw_byte_stride = 118;
constexpr std::uint32_t vertex_command_base = 0x0460'0080;
constexpr std::uint32_t triangle_command = 0x0530'0040;

/// The two current captures of this line of execution and the captures of its open calls, the
/// first `open` of `captures`; the others are kept for the next calls, so that a pixel call costs
/// no allocation.
struct ReticleCaptureSlots {
    ReticleCapture* target = nullptr;  // the active target draw
    ReticleCapture* output = nullptr;  // the active line output
    std::vector<std::unique_ptr<ReticleCapture>> captures;
    std::size_t open = 0;
};

ReticleCaptureSlots& reticle_slots() { return guest_os::execution_local<ReticleCaptureSlots>(); }

std::uint32_t reg(const zadezo_context& ctx, unsigned n) noexcept { return static_cast<std::uint32_t>(ctx.gpr[n]); }

/// The draw byte of the selected player for the target's kind; false when the records are not
/// readable or the kind is not one of the three.
bool read_draw_byte(const GameMemoryContext& memory, std::uint32_t target, std::uint32_t& byte_address) {
    // The whole record must be in memory, not just the kind byte, before the target is accepted.
    if (!memory.contains(target, target_bytes)) return false;
    // The low two bits can give 0 to 3, and 3 is refused.
    const std::uint32_t kind = memory.read_u8(target + 1) & 3u;
    if (kind >= 3 || !memory.is_resident("globals.selectedPlayer")) return false;
    const std::uint32_t player = memory.read_resident_u32("globals.selectedPlayer", 0);
    if (!memory.contains(player, player_bytes)) return false;
    byte_address = player + draw_byte_base + draw_byte_stride * kind;
    return true;
}

/// The one vertex and triangle command pair of the display list the target draw wrote; false
/// when there is none or more than one.
bool find_target_geometry(const GameMemoryContext& memory, std::uint32_t start, std::uint32_t end, std::uint32_t& vertex,
                          std::uint32_t& triangle) {
    // Commands are 8 bytes, so both ends must be multiples of 8, and the span must hold at least
    // one pair and at most 64 commands. `start > end` is tested before the differences, which
    // would otherwise wrap.
    if (start % 8 != 0 || end % 8 != 0 || start > end || end - start < 16 || end - start > 512 ||
        !memory.contains(start, end - start))
        return false;
    std::uint32_t pairs = 0;
    // Stopping at `end - 16` keeps the read at p + 12 inside the span. The step is one command, so
    // a pair may begin at any of them: a span from 0x100 to 0x120 is tried at 0x100, 0x108 and
    // 0x110.
    for (std::uint32_t p = start; p <= end - 16; p += 8) {
        const std::uint32_t second = memory.read_u32(p + 4);
        // Bits 1 and 2 of the second word are folded into the expected first word: if both are
        // set, 6 << 16 is added and the command must read 0x04660080.
        if (memory.read_u32(p) != vertex_command_base + ((second & 6u) << 16) || memory.read_u32(p + 8) != triangle_command)
            continue;
        // On a second pair the outputs still hold the first one, so a caller must not use them
        // when the result is false.
        if (++pairs > 1) return false;
        vertex = second;
        triangle = memory.read_u32(p + 12);
    }
    return pairs == 1;
}

bool same_identity(const QueuedReticleLine& a, const QueuedReticleLine& b) noexcept {
    // Frame, entry and coordinates are left out, since they may differ between two queuings of the
    // same line.
    return a.target == b.target && a.draw_byte == b.draw_byte && a.caller_s2 == b.caller_s2 &&
           a.sequence == b.sequence && a.colour == b.colour;
}

/// The start of the same line queued for the next frame, when it has the same length.
void match_successor(QueuedReticleLine& line, const std::vector<QueuedReticleLine>& next, std::uint64_t output_frame) {
    for (const QueuedReticleLine& q : next) {
        // The successor must be newer than the line, no newer than the output, and within
        // `successor_reach` of both. The order comparisons come first, because the differences are
        // unsigned and would wrap.
        if (!same_identity(line, q) || q.frame <= line.frame || q.frame > output_frame ||
            output_frame - q.frame > fx::successor_reach || q.frame - line.frame > fx::successor_reach)
            continue;
        // Equal extents on both axes mean that the line only moved: (10, 20)-(18, 20) matches (12,
        // 21)-(20, 21) and takes 12, 21 as its successor start.
        if (q.x1 - q.x0 == line.x1 - line.x0 && q.y1 - q.y0 == line.y1 - line.y0) {
            line.successor_x = q.x0;
            line.successor_y = q.y0;
            line.has_successor = 1;
        }
        // The first line that passes the tests above decides. If its extents differ, the search
        // still ends and the line goes without a successor.
        return;
    }
}

void clear_lines(std::vector<QueuedReticleLine>& lines) {
    lines.clear();
    lines.shrink_to_fit();
}

}  // namespace

void clear_reticle_lines(reticle::Frame& frame) {
    frame.lines.clear();
    frame.lines.shrink_to_fit();
}

// True means that the capture is open and `end` must run after the routine. False means that there
// is nothing to close, either because a check failed or because the work was finished here on
// behalf of the enclosing capture.
bool ReticleCapture::begin(const guest_os::DispatchCall& call) {
    const GameMemoryContext memory = memory_of(call);
    const zadezo_context& ctx = *call.ctx;
    ReticleCaptureSlots& slots = reticle_slots();
    const std::uint64_t vi = call.session.progress().vi_retraces;
    switch (routine) {
        case fx::target_draw: {
            std::uint32_t byte_address = 0;
            target = reg(ctx, 4);
            if (!read_draw_byte(memory, target, byte_address)) return false;
            draw_byte = memory.read_u8(byte_address);
            // From here until `end`, the matrix and line calls made inside the draw find this
            // capture through the slot.
            previous = std::exchange(slots.target, this);
            return true;
        }
        case fx::push_model_matrix: {
            ReticleCapture* owner = slots.target;
            const std::uint32_t cell = reg(ctx, 4), holder = reg(ctx, 5);
            if (owner == nullptr || !memory.contains(holder, 4) || !memory.contains(cell, 4)) return false;
            // The argument points to a word that holds the matrix's address, not to the matrix, so
            // both the word and the 64 bytes it leads to are checked.
            const std::uint32_t matrix_address = memory.read_u32(holder);
            if (!memory.contains(matrix_address, 64)) return false;
            owner->matrix = matrix_address;
            owner->cursor_cell = cell;
            // The display list position before the routine writes. When the target draw ends, the
            // commands between this position and the one then in the cell are searched for the
            // pair. A second push in the same draw replaces the first.
            owner->cursor_before = memory.read_u32(cell);
            owner->has_matrix = true;
            return false;  // the target draw's capture keeps what it needs
        }
        case fx::draw_line: {
            ReticleCapture* owner = slots.target;
            const std::uint32_t sp = reg(ctx, 29);
            if (owner == nullptr || !memory.contains(fx::line_selector, 4)) return false;
            buffer = memory.read_u32(fx::line_selector);
            // There are two line buffers, so a selector of 2 or more is refused before it indexes
            // the counts. The 20 bytes of stack reach the fifth argument at offset 16, the colour.
            if (buffer >= 2 || !memory.contains(sp, 20)) return false;
            // Kept so that `end` can tell whether the routine really queued a line.
            count_before = memory.read_u32(fx::line_counts + 4 * buffer);
            line = QueuedReticleLine{};
            line.target = owner->target;
            line.draw_byte = owner->draw_byte;
            line.caller_s2 = reg(ctx, 18);
            // The number is used up even when the buffer turns out to be full, so a line's place
            // in the draw does not depend on whether earlier ones were accepted.
            line.sequence = owner->line_sequence++;
            line.colour = memory.read_u32(sp + 16) & 0xFFu;
            line.frame = vi;
            // A full buffer takes no more lines, so there is nothing to record afterwards.
            return count_before < fx::line_capacity;
        }
        case fx::output_lines: {
            if (!memory.contains(fx::line_selector, 4)) return false;
            const std::uint32_t selector = memory.read_u32(fx::line_selector);
            if (selector >= 2) return false;
            // The output drains the buffer that is not being filled: with selector 0 it takes
            // buffer 1, and buffer 0 holds the lines queued for the next frame.
            buffer = selector ^ 1u;
            // Emptied before the remaining checks, so that a return below still drops these lines
            // and they cannot be taken again at a later output.
            std::vector<QueuedReticleLine> taken = std::exchange(effects->lines[buffer], {});
            if (!memory.is_resident("globals.currentScreen")) return false;
            image = memory.read_resident_u32("globals.currentScreen", 0);
            // The host-order image the publisher diffs needs whole words.
            if (!memory.contains(image, capture_image_bytes) || image % 4 != 0) return false;
            frame = std::make_shared<reticle::Frame>();
            frame->frame = vi;
            frame->image = image & 0x1FFF'FFFFu;
            frame->level = memory.is_resident("globals.currentLevel") ? memory.read_resident_u32("globals.currentLevel", 0) : 0;
            // The two plot calls must still be the expected instructions in guest memory. If not,
            // the frame stays without lines and the plot cases below ignore its pixels.
            if (memory.contains(fx::plot_two_call, 4) && memory.contains(fx::plot_three_call, 4) &&
                memory.read_u32(fx::plot_two_call) == fx::plot_two_call_word &&
                memory.read_u32(fx::plot_three_call) == fx::plot_three_call_word) {
                const std::vector<QueuedReticleLine>& next = effects->lines[selector];
                frame->lines.reserve(taken.size());
                // `entries` runs parallel to the frame's lines: index i in both is the same line.
                // The plot calls use it to find a line by its queue entry's address.
                entries.reserve(taken.size());
                for (QueuedReticleLine& queued : taken) {
                    match_successor(queued, next, frame->frame);
                    reticle::ReticleLine out;
                    out.target = queued.target;
                    out.target_draw = queued.draw_byte;
                    out.caller_s2 = queued.caller_s2;
                    out.sequence = queued.sequence;
                    out.colour = queued.colour;
                    out.x0 = queued.x0;
                    out.y0 = queued.y0;
                    out.x1 = queued.x1;
                    out.y1 = queued.y1;
                    out.pixels = std::move(queued.pixels);
                    out.successor_x = queued.successor_x;
                    out.successor_y = queued.successor_y;
                    out.has_successor = queued.has_successor;
                    frame->lines.push_back(std::move(out));
                    entries.push_back(queued.entry);
                }
            }
            previous = std::exchange(slots.output, this);
            return true;
        }
        case fx::plot_two:
        case fx::plot_three: {
            ReticleCapture* owner = slots.output;
            const std::uint32_t sp = reg(ctx, 29), ra = reg(ctx, 31), a0 = reg(ctx, 4);
            if (owner == nullptr || owner->frame == nullptr || owner->frame->lines.empty()) return false;
            // Only plots called from within the output routine count. At such a call the stack
            // pointer is still that routine's, and the word at offset 160 is the address of the
            // queue entry being drawn.
            if (ra < fx::output_lines || ra > fx::output_lines_end || !memory.contains(sp + 160, 4)) return false;
            const std::uint32_t entry = memory.read_u32(sp + 160);
            std::size_t index = 0;
            while (index < owner->entries.size() && owner->entries[index] != entry) ++index;
            if (index == owner->entries.size()) return false;
            // The difference is unsigned, so an address below the image wraps to a large value and
            // fails the range test. Pixels are two bytes wide: offset 642 is pixel 321.
            const std::uint32_t offset = a0 - owner->image;
            if (offset % 2 != 0 || offset >= capture_image_bytes) return false;
            // The routine with two colours has no blue argument, so a3 is not read for it.
            const std::uint32_t red = reg(ctx, 5), green = reg(ctx, 6), blue = routine == fx::plot_three ? reg(ctx, 7) : 0;
            if (red > 31 || green > 31 || blue > 31) {
                // Gives up the lines of the whole frame, not just this pixel. Later plot calls
                // then find no lines and return at once, and the frame is still handed to the
                // publisher when the output ends.
                clear_reticle_lines(*owner->frame);  // colours the capture cannot stand for
                return false;
            }
            output = owner;
            line_index = static_cast<std::uint32_t>(index);
            pixel_index = offset / 2;
            // One byte for each colour: red 31, green 16 and blue 0 give 0x1F1000.
            packed = red << 16 | green << 8 | blue;
            // Must be read before the routine writes the pixel; `end` reads the same place
            // afterwards to complete the pair.
            pixel_before = memory.read_u16(a0);
            return true;
        }
        default: return false;
    }
}

// Runs after the guest routine and relies on what `begin` stored, so it may be called only when
// `begin` returned true.
void ReticleCapture::end(const guest_os::DispatchCall& call) {
    const GameMemoryContext memory = memory_of(call);
    const zadezo_context& ctx = *call.ctx;
    ReticleCaptureSlots& slots = reticle_slots();
    switch (routine) {
        case fx::target_draw: {
            // Restored before the checks, so that each early return below leaves the enclosing
            // draw, or none, in the slot.
            slots.target = previous;
            if (!has_matrix || !memory.contains(cursor_cell, 4)) return;
            std::uint32_t vertex = 0, triangle = 0;
            if (!find_target_geometry(memory, cursor_before, memory.read_u32(cursor_cell), vertex, triangle)) return;
            // The link is optional, and a zero vertex or triangle word is not passed on.
            if (vertex == 0 || triangle == 0 || effects->links().display_matrix == nullptr) return;
            effects->links().display_matrix(effects->links().display_matrix_data, call.rdram, matrix, vertex, triangle,
                                            target, draw_byte, call.session.progress().vi_retraces);
            return;
        }
        case fx::draw_line: {
            const std::uint32_t v0 = reg(ctx, 2);
            // The count must have grown by exactly one, and v0 must point to the new 8-byte entry.
            // Otherwise the prepared line is dropped.
            if (memory.read_u32(fx::line_counts + 4 * buffer) != count_before + 1 || !memory.contains(v0, 8)) return;
            std::vector<QueuedReticleLine>& list = effects->lines[buffer];
            if (count_before == 0) clear_lines(list);  // the first line of a new frame
            line.entry = v0;
            // The x values are signed 16-bit halves, so 0xFFFE becomes -2.
            line.x0 = static_cast<std::int16_t>(memory.read_u16(v0));
            line.x1 = static_cast<std::int16_t>(memory.read_u16(v0 + 2));
            const std::uint32_t rows = memory.read_u32(v0 + 4);
            // Both rows share one word: the top 12 bits are y0 and the 12 below them y1, so
            // 0x06405000 gives 100 and 80. The low 8 bits are not used.
            line.y0 = static_cast<std::int32_t>(rows >> 20);
            line.y1 = static_cast<std::int32_t>((rows >> 8) & 0xFFFu);
            list.push_back(std::move(line));
            return;
        }
        case fx::output_lines: {
            // Plot calls after this point no longer find an owner, so the frame can be handed
            // over.
            slots.output = previous;
            std::size_t pixels = 0;
            for (const reticle::ReticleLine& l : frame->lines) pixels += l.pixels.size();
            if (!frame->lines.empty())
                trace(call, "reticle-history",
                      {frame->frame, frame->image, frame->lines.size(), static_cast<std::uint64_t>(pixels)});
            const auto* now = reinterpret_cast<const std::uint16_t*>(call.rdram + (image & 0x1FFF'FFFFu));
            entries.clear();
            std::uint64_t successors = 0;
            for (const reticle::ReticleLine& l : frame->lines) successors += l.has_successor;
            // Copied out because the frame is moved into the publisher on the next line and the
            // trace still needs them.
            const std::uint64_t vi = frame->frame, physical = frame->image;
            const ReticlePublication published = publish_reticle_history(std::move(frame), now);
            trace(call, "reticle-published",
                  {vi, physical, published.lines, published.lines != 0 ? successors : 0, published.changes,
                   published.clean_changes});
            return;
        }
        case fx::plot_two:
        case fx::plot_three: {
            // The index is checked again because the frame's lines may have been cleared since
            // `begin`.
            if (output == nullptr || output->frame == nullptr || line_index >= output->frame->lines.size()) return;
            // The value after the plot is stored with the one before it, so each record shows what
            // the plot did to the pixel.
            const std::uint16_t after = memory.read_u16(output->image + 2 * pixel_index);
            output->frame->lines[line_index].pixels.push_back(
                {static_cast<std::int32_t>(pixel_index), static_cast<std::int32_t>(packed), pixel_before, after});
            return;
        }
        default: return;
    }
}

bool emplace_reticle_capture(CpuEffects& effects, guest_os::TranslatedCall& call) {
    if (!effects.enhancements() || !is_matrix_line_routine(call.guest_address())) return false;
    ReticleCaptureSlots& slots = reticle_slots();
    // The vector holds pointers, so its growth does not move captures whose addresses the slots or
    // other captures keep. A kept capture is overwritten whole, so nothing of its last call
    // remains.
    if (slots.open == slots.captures.size())
        slots.captures.push_back(std::make_unique<ReticleCapture>(effects, call.guest_address(), call.ctx()));
    else
        *slots.captures[slots.open] = ReticleCapture(effects, call.guest_address(), call.ctx());
    // A refused capture is not counted as open, so the next call simply uses the same place again.
    if (!slots.captures[slots.open]->begin(call.dispatch)) return false;
    slots.open += 1;
    return true;
}

void end_reticle_capture(guest_os::TranslatedCall& call) {
    ReticleCaptureSlots& slots = reticle_slots();
    if (slots.open == 0) return;
    // Closed first, so that a read the checks did not cover leaves the slots balanced.
    slots.open -= 1;
    // The capture is still in the vector after the count drops; it is replaced only when a later
    // call takes its place.
    slots.captures[slots.open]->end(call.dispatch);
}

}  // namespace detail

}  // namespace zvk::game
