// The game's display-list, culling and RDP command hooks: calls and branches with the game's
// limits, embedded RDP blocks, vertex-range culling, the image-address commands and the full sync
// that closes a frame.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "graphics/frame_end_overlay.h"
#include "graphics/game_hooks.h"
#include "graphics/internal/hook_support.h"
#include "render/core/core.h"
#include "render/core/display_list_handlers.h"
#include "runtime/diagnostics/interpolation_trace_events.h"
#include "runtime/diagnostics/presentation_diagnostics.h"

namespace zvk::graphics {

using namespace detail;

namespace {

constexpr std::size_t renderer_ram_bytes = ram_limit;
// A branch pushes no return address, so a list that branches back to itself never reaches the
// depth limit; this count is what stops it.
constexpr std::size_t max_display_list_calls = 65'536;
constexpr std::size_t max_return_depth = 64;

std::uint64_t steady_us(std::chrono::steady_clock::time_point t) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count());
}

std::uint64_t us_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(to - from).count());
}

// A table address of 0 means that no table is active, which is what the load and image hooks test.
// Entry and index go with it so that no old offset outlives the table.
void clear_image_table(Context& c) {
    c.image_table_address = 0;
    c.image_entry = 0;
    c.image_index = 0;
}

/// A pointer `offset` bytes from `base`, compared as integers (the call target may sit 8 bytes
/// before the image's start).
Kiln::DisplayListCursor cursor_at(const std::uint8_t* base, std::int64_t offset) {
    return reinterpret_cast<Kiln::DisplayListCursor>(reinterpret_cast<std::uintptr_t>(base) + offset);
}

/// The cursor's offset in the image at `base`, when it lies at most `room` bytes past its start.
bool offset_in(const std::uint8_t* base, Kiln::DisplayListCursor cursor, std::uintptr_t room, std::uint32_t& out) {
    if (base == nullptr || cursor == nullptr) return false;
    const auto b = reinterpret_cast<std::uintptr_t>(base), at = reinterpret_cast<std::uintptr_t>(cursor);
    // The order matters: the difference is unsigned and would wrap for a cursor below the base. A
    // cursor exactly room bytes in is still accepted.
    if (at < b || at - b > room) return false;
    out = static_cast<std::uint32_t>(at - b);
    return true;
}

/// A frame whose current workload drew into a 16-bit image at least 320 wide is a scene frame.
bool scene_frame(Kiln::State& state) {
    if (state.workloadQueue == nullptr) return false;
    const Kiln::Workload& workload = state.currentWorkload();
    // The count is clamped to the vector's size so that the loop cannot index past its end.
    const std::size_t pairs = std::min<std::size_t>(workload.framebufferPairCount, workload.framebufferPairs.size());
    for (std::size_t i = 0; i < pairs; ++i) {
        const Kiln::FramebufferPair& pair = workload.framebufferPairs[i];
        if (pair.colorSize == 2 && pair.colorWidth >= 320) return true;
    }
    return false;
}

/// The blend or environment colour command of the frame's recognised blend list, at its place.
bool blend_list_command(const Context& c, const Kiln::State& state, Kiln::DisplayListCursor cursor,
                        std::uint32_t place) {
    if (!c.frame_blend.recognised) return false;
    // The place is a byte offset from the start of the frame's display list. The cursor may point
    // into either the context's view of RAM or the renderer's, so it is compared against both.
    const std::int64_t offset = std::int64_t{c.display_list_address} + place;
    for (const std::uint8_t* base : {static_cast<const std::uint8_t*>(c.ram_view.data), static_cast<const std::uint8_t*>(state.rdram)})
        if (base != nullptr && cursor == cursor_at(base, offset)) return true;
    return false;
}

void replace_blur_colour(Kiln::State& state, Kiln::DisplayListCursor cursor, std::uint32_t place, std::uint32_t kind,
                         std::uint32_t& colour) {
    const Context* context = hook_context_for_state(&state);
    if (context == nullptr || !blend_list_command(*context, state, cursor, place)) return;
    const std::uint32_t old_colour = colour;
    colour = blur_alpha_for_setting(colour);
    // The row holds the alpha before and after, and is written even when the setting left the
    // colour as it was.
    if (diagnostics::blur_audit_enabled())
        diagnostics::append_blur_audit_row({context->frame_number, 8, kind, diagnostics::blur_setting().load(),
                                            old_colour & 0xFF, colour & 0xFF,
                                            static_cast<std::uint32_t>(diagnostics::diagnostic_blur_mode()), 0, 0, 0, 0,
                                            0});
}

struct ImageCommand {
    std::uint8_t format;
    std::uint8_t size;
    std::uint16_t width;
};

// The command stores the width less one: a field of 319 gives 320, and the 12-bit maximum of 4095
// gives 4096, which still fits 16 bits.
ImageCommand image_command(const Kiln::GBIParams& p) {
    return {static_cast<std::uint8_t>(p.extractW0(21, 3)), static_cast<std::uint8_t>(p.extractW0(19, 2)),
            static_cast<std::uint16_t>(p.extractW0(0, 12) + 1)};
}

// Matches one exact render state, so a rectangle drawn under any other state passes through
// unchanged. Tile bounds are in quarter texels: 172 is 43 texels, hence 44 with both ends counted.
// The depth test is there because texture_rectangle pushes a blend colour for a match.
bool cut_out_rectangle(const Kiln::State& state, const Kiln::GBIParams& p) {
    const Kiln::RDP& rdp = *state.rdp;
    if ((rdp.otherModeHigh & (3u << 20)) != 0 || rdp.otherModeLow != 0x00552048) return false;
    if (rdp.combine() != (std::uint64_t{0xFF2FFFFF} << 32 | 0xFC119623u)) return false;
    const Kiln::TileDescriptor& tile = rdp.tiles[p.extractW1(24, 3)];
    return tile.fmt == 0 && tile.siz == 2 && tile.lrs - tile.uls == 172 && tile.lrt - tile.ult == 172 &&
           rdp.blendColorDepth <= 14;
}

void texture_rectangle(Kiln::State& state, Kiln::DisplayListCursor& cursor, Kiln::GBIHandler draw) {
    const Kiln::GBIParams p(cursor);
    if (!cut_out_rectangle(state, p)) {
        draw(state, cursor);
        return;
    }
    // Fully transparent texels of the 44 x 44 cut-out are discarded by an alpha compare against
    // a blend alpha of 1.
    Kiln::RDP& rdp = *state.rdp;
    // A match has a low word of 0x00552048, so the draw runs with 0x00552049. Both words and the
    // blend colour are put back afterwards, or later commands would inherit the alpha compare.
    const std::uint32_t high = rdp.otherModeHigh, low = rdp.otherModeLow;
    rdp.pushBlendColor();
    rdp.setBlendColor(0x00000001);
    rdp.setOtherMode(high, low | 1);
    draw(state, cursor);
    rdp.popBlendColor();
    rdp.setOtherMode(high, low);
}

}  // namespace

// Returns 0xFFFFFFFF for an address it refuses, which the callers' comparison with ram_limit then
// rejects. Accepted addresses are those below 0x20000000 and from 0x80000000 to 0xBFFFFFFF, if
// their low 29 bits do not exceed 0xFFFFFF. The result wraps at 8 MB and is rounded down to a
// whole command: 0x80123456 becomes 0x123450, and 0x00800010 becomes 0x10.
std::uint32_t resolve_display_list_address(std::uint32_t address) noexcept {
    if ((address & 0x40000000u) != 0 || (address >= 0x20000000u && address < 0x40000000u)) return 0xFFFFFFFFu;
    const std::uint32_t physical = address & 0x1FFFFFFFu;
    if (physical > 0xFFFFFFu) return 0xFFFFFFFFu;
    return physical & 0x7FFFF8u;
}

std::uint32_t blur_alpha_for_setting(std::uint32_t colour) noexcept {
    if (diagnostics::diagnostic_blur_mode() != 0) return colour;
    const std::uint32_t alpha = colour & 0xFF;
    switch (diagnostics::blur_setting().load()) {
    // Setting 0 makes the colour opaque. Setting 1 cuts the distance to opaque to about a quarter:
    // alpha 128 gives (257 - 128) >> 2 = 32 and so 223, alpha 0 gives 191, and 255 stays 255. The
    // subtraction cannot go below 2, so it never wraps, and the upper three colour bytes are kept.
    case 0: return colour | 0xFF;
    case 1: return (colour & 0xFFFFFF00u) | ((((257 - alpha) >> 2) ^ 0xFF) & 0xFF);
    default: return colour;
    }
}

void hook_display_list(Kiln::State& state, Kiln::DisplayListCursor& cursor) {
    Context* context = hook_context_for_state(&state);
    if (context == nullptr || context->ram_view.size != renderer_ram_bytes || context->ram_view.data == nullptr) {
        reject_display_list_command(state, &cursor);
        return;
    }
    Context& c = *context;
    HookCounters& counters = c.counters;
    // Counted before the test, so 65,536 calls pass and the next one is rejected with that count
    // as its value.
    if (++counters.display_list_calls > max_display_list_calls) {
        reject_with(state, cursor, c, 5, static_cast<std::uint32_t>(counters.display_list_calls));
        return;
    }
    const Kiln::GBIParams p(cursor);
    // A clear bit 16 marks a call, which must come back; a set bit marks a branch, which replaces
    // the current list and so saves nothing.
    if (p.extractW0(16, 1) == 0) {
        if (state.displayListDepth() >= max_return_depth) {
            reject_with(state, cursor, c, 6, static_cast<std::uint32_t>(state.displayListDepth()));
            return;
        }
        state.pushDisplayListReturn(cursor);
    }
    const std::uint32_t target = resolve_display_list_address(state.rsp->resolveSegmented(p.w1));
    // Noted before the target is checked, so a rejected target is on record too. The bound
    // 0x7FFFF8 is the last offset where an 8-byte command fits in 8 MB.
    if (std::uint32_t offset = 0; offset_in(c.ram_view.data, cursor, 0x7FFFF8, offset)) {
        counters.last_call_offset = offset;
        counters.last_call_target = target;
    }
    // The first comparison keeps the subtraction from wrapping; the second asks for room for at
    // least one command.
    if (target > ram_limit || ram_limit - target < 8) {
        reject_display_list_command(state, &cursor);
        return;
    }
    // A handler leaves the cursor 8 bytes short of the next command, since the step of 8 is added
    // after it returns. A target of 0 therefore gives a cursor 8 bytes before the image.
    cursor = cursor_at(c.ram_view.data, std::int64_t{target} - 8);
}

void hook_rdp_command_block(Kiln::State& state, Kiln::DisplayListCursor& cursor) {
    Context* context = context_or_reject(state, cursor);
    if (context == nullptr) return;
    Context& c = *context;
    c.counters.rdp_blocks += 1;
    const Kiln::GBIParams p(cursor);
    const std::uint32_t count = p.extractW0(16, 8), length = count * 8;
    const std::uint32_t address = resolve_display_list_address(state.rsp->resolveSegmented(p.w1));
    // The command carries its size twice, as a count and as a byte length: 3 commands must come
    // with a length of 24. An empty block is rejected as well.
    if (count == 0 || length != p.extractW0(0, 16) || address > ram_limit || ram_limit - address < length) {
        reject_display_list_command(state, &cursor);
        return;
    }
    const std::uint8_t* base = command_base(c, state);
    if (base == nullptr) {
        reject_display_list_command(state, &cursor);
        return;
    }
    const Kiln::DisplayListCursor end = base + address + length;
    Kiln::DisplayListCursor sub = base + address;
    while (sub < end && c.list_failed == 0) {
        const Kiln::DisplayListCursor at = sub;
        const std::uint32_t command = Kiln::GBIParams(at).w0 >> 24;
        // Commands from 0xC0 up go to the handler table; lower ones are counted and stepped over
        // without ending the block.
        if (command >= 0xC0) {
            const Kiln::GBIHandler handler = c.game_gbi.slots[command];
            if (handler == nullptr) {
                reject_display_list_command(state, &sub);
                break;
            }
            handler(state, sub);
            if (sub == nullptr) {
                // A handler that ends the block is fine on its last command only.
                if (at + 8 != end) reject_display_list_command(state, &cursor);
                return;
            }
        } else {
            c.counters.skipped_rdp_commands += 1;
        }
        // A handler may move forward over extra words of its command. Moving back could repeat
        // commands without end, and a position with fewer than 8 bytes left would put the next
        // step past the block.
        if (sub < at || sub + 8 > end) {
            reject_display_list_command(state, &cursor);
            return;
        }
        sub += 8;
    }
    // A command of the block that was rejected ends the display list with it.
    if (c.list_failed != 0) cursor = nullptr;
}

void hook_ignore_command(Kiln::State&, Kiln::DisplayListCursor&) {}

void hook_clear_geometry_mode(Kiln::State& state, Kiln::DisplayListCursor& cursor) {
    // The mirror follows the same bits that the handler below clears. A missing context skips the
    // mirror but not the renderer's own mode.
    if (Context* context = hook_context_for_state(&state); context != nullptr)
        context->geometry_mode_mirror &= ~Kiln::GBIParams(cursor).w1;
    Kiln::f3dClearGeometryMode(state, cursor);
}

void hook_set_geometry_mode(Kiln::State& state, Kiln::DisplayListCursor& cursor) {
    if (Context* context = hook_context_for_state(&state); context != nullptr)
        context->geometry_mode_mirror |= Kiln::GBIParams(cursor).w1;
    Kiln::f3dSetGeometryMode(state, cursor);
}

void hook_cull_display_list(Kiln::State& state, Kiln::DisplayListCursor& cursor) {
    Context* context = hook_context_for_state(&state);
    if (context == nullptr || cursor == nullptr || state.rsp == nullptr) {
        reject_display_list_command(state, &cursor);
        return;
    }
    Context& c = *context;
    const Kiln::GBIParams p(cursor);
    // Anything under one vertex would make the subtraction below wrap to a huge index.
    if (p.w1 < 40) {
        reject_display_list_command(state, &cursor);
        return;
    }
    // Vertices are addressed in steps of 40 bytes, and w1 points just past the last one: offsets
    // 80 and 320 mean vertices 2 to 7. The range is then ordered, so either end may come first.
    const std::uint32_t last = p.w1 / 40 - 1, first = (p.w0 & 0xFFFFFFu) / 40;
    const std::uint32_t low = std::min(first, last), high = std::max(first, last);
    if (high >= 80) {
        reject_display_list_command(state, &cursor);
        return;
    }
    // Starts with all five bits set and keeps those that every vertex has. Codes 1 and 3 leave 1,
    // so the whole range lies beyond one common limit; codes 1 and 2 leave 0, and the list is
    // treated as visible.
    std::uint32_t shared = 0x1F;
    for (std::uint32_t entry = low; entry <= high; ++entry) {
        // The load mask is checked first, so a position that was not loaded rejects the list
        // instead of deciding its visibility.
        const Kiln::Vector4* position = (c.loaded_vertex_mask[entry / 64] >> (entry % 64) & 1) != 0
                                            ? transformed_position(state, entry)
                                            : nullptr;
        if (position == nullptr) {
            reject_display_list_command(state, &cursor);
            return;
        }
        shared &= outcode(*position);
        if (shared == 0) return;  // visible
    }
    // Off screen. The interpolated main image keeps it: a neighbouring frame may show it.
    if (c.interpolation && c.main_framebuffer_target != 0) return;
    if (state.displayListDepth() == 0) {
        reject_with(state, cursor, c, 7, 0);
        return;
    }
    // The popped cursor is the call command that hook_display_list saved, so drawing goes on with
    // the command after that call.
    cursor = state.popDisplayListReturn();
}

void hook_texture_rectangle(Kiln::State& state, Kiln::DisplayListCursor& cursor) {
    texture_rectangle(state, cursor, Kiln::rdpTexRect);
}

void hook_texture_rectangle_flip(Kiln::State& state, Kiln::DisplayListCursor& cursor) {
    texture_rectangle(state, cursor, Kiln::rdpTexRectFlip);
}

void hook_full_sync(Kiln::State& state, Kiln::DisplayListCursor& cursor) {
    const auto start = std::chrono::steady_clock::now();
    const bool profile = function_profile_enabled();
    Context* context = hook_context_for_state(&state);
    if (context == nullptr) {
        Kiln::rdpFullSync(state, cursor);
        return;
    }
    Context& c = *context;
    // Has to come before rdpFullSync, while the frame can still take drawing.
    draw_frame_end_overlay(c, state);
    const bool scene_workload = scene_frame(state);
    if (scene_workload) {
        // Once per scene frame, for the frame diagnostics on the present thread.
        diagnostics::SceneCounters& scene = diagnostics::scene_counters();
        // The exchange lets a frame with several full syncs count once. The test for a zero count
        // admits the first scene frame even if its number equals the value the sequence started
        // with.
        const std::uint64_t previous = scene.last_scene_sequence.exchange(c.frame_number);
        if (scene.scene_frame_count.load() == 0 || previous != c.frame_number) {
            // The time is stored before the count is raised, so a reader that acquires the new
            // count also sees a time at least as recent.
            scene.last_scene_time_us.store(steady_us(std::chrono::steady_clock::now()), std::memory_order_release);
            scene.scene_frame_count.fetch_add(1, std::memory_order_release);
        }
    }
    // The frame matcher; its exceptions end the frame's submission, with nothing published.
    const auto matcher_start = std::chrono::steady_clock::now();
    prepare_interpolation(c, state);
    if (scene_workload && diagnostics::interpolation_trace_enabled())
        diagnostics::write_interpolation_trace("history-cost", c.frame_number, 0, 0, 0, 0, 0.0f,
                                               us_between(matcher_start, std::chrono::steady_clock::now()), 0);
    const auto renderer_start = std::chrono::steady_clock::now();
    if (profile) c.counters.matcher_us += us_between(matcher_start, renderer_start);
    Kiln::rdpFullSync(state, cursor);
    const auto end = std::chrono::steady_clock::now();
    // Spans the overlay, the matcher and the renderer together and is kept on each call with a
    // context; the separate matcher and renderer times are added when profiling is on.
    c.counters.full_sync_us += us_between(start, end);
    if (profile) c.counters.renderer_full_sync_us += us_between(renderer_start, end);
}

void hook_load_block(Kiln::State& state, Kiln::DisplayListCursor& cursor) {
    Context* context = context_or_reject(state, cursor);
    if (context == nullptr) return;
    Context& c = *context;
    if (c.image_table_address != 0) {
        const std::uint32_t lrs = Kiln::GBIParams(cursor).extractW1(12, 12);
        // Four texels make 8 bytes, rounded to whole groups: an lrs of 1023 gives 255 * 8 + 8 =
        // 2048. The result is at least 8, so the remainder below never divides by zero. With 2048,
        // an entry of 4096 fits and one of 3000 drops the table.
        const std::uint32_t load_bytes = (lrs / 4) * 8 + 8;
        if (c.image_entry % load_bytes != 0) {
            // The table no longer fits the loads: the entry already added to the image address
            // comes off again.
            std::uint32_t& image = state.rdp->textureImage.address;
            // The address was masked to 23 bits after the entry was added, so it may have wrapped
            // and be smaller than the entry; subtracting would then underflow.
            if (image < c.image_entry) {
                reject_with(state, cursor, c, 9, c.image_entry);
                return;
            }
            image -= c.image_entry;
            clear_image_table(c);
        } else {
            // The index moves on with the load, not with the image command, so repeated image
            // commands before a load read the same entry.
            c.image_index += 1;
        }
    }
    Kiln::rdpLoadBlock(state, cursor);
}

void hook_fill_rectangle(Kiln::State& state, Kiln::DisplayListCursor& cursor) {
    const Kiln::GBIParams p(cursor);
    const std::uint32_t lrx = p.extractW0(12, 12), lry = p.extractW0(0, 12);
    // Coordinates are in quarter pixels, so this picks fills from the top left corner to at least
    // 310 across and 200 down. The test serves the trace alone; the rectangle is drawn either way.
    if (p.w1 == 0 && lrx > 1239 && lry > 799) {
        const Context* context = hook_context_for_state(&state);
        const Kiln::RDP& rdp = *state.rdp;
        const Kiln::Vector4& prim = rdp.primColorStack[static_cast<std::size_t>(rdp.primColorDepth)];
        if (context != nullptr && prim[0] >= 0.99f && prim[1] >= 0.99f && prim[2] >= 0.99f) {
            const std::uint64_t combine = rdp.combine();
            diagnostics::write_interpolation_trace("screen-white-primitive", context->frame_number, lrx,
                                                   static_cast<std::int32_t>(std::lround(prim[3] * 255.0f)), lry, 0,
                                                   prim[3], combine >> 32, combine & 0xFFFFFFFFu);
        }
    }
    Kiln::rdpFillRect(state, cursor);
}

void hook_set_blend_color(Kiln::State& state, Kiln::DisplayListCursor& cursor) {
    std::uint32_t colour = Kiln::GBIParams(cursor).w1;
    // Byte 88 is command 11 of the list at 8 bytes each, and 11 is also the number the audit row
    // carries. Outside a recognised blend list the colour reaches the RDP unchanged.
    replace_blur_colour(state, cursor, 88, 11, colour);
    state.rdp->setBlendColor(colour);
}

void hook_set_env_color(Kiln::State& state, Kiln::DisplayListCursor& cursor) {
    std::uint32_t colour = Kiln::GBIParams(cursor).w1;
    // Byte 104 is command 13 of the same list.
    replace_blur_colour(state, cursor, 104, 13, colour);
    state.rdp->setEnvColor(colour);
}

void hook_set_texture_image(Kiln::State& state, Kiln::DisplayListCursor& cursor) {
    Context* context = context_or_reject(state, cursor);
    if (context == nullptr) return;
    Context& c = *context;
    const Kiln::GBIParams p(cursor);
    const ImageCommand image = image_command(p);
    std::uint32_t address = state.rsp->resolveSegmented(p.w1);
    if (c.image_table_address != 0) {
        if (image.format != 0) {
            clear_image_table(c);
        } else {
            // Entries are two bytes wide. The sum is taken in 64 bits so that a large index cannot
            // wrap back under the limit test.
            const std::uint64_t entry = std::uint64_t{c.image_table_address} + 2 * c.image_index;
            const std::uint8_t* base = command_base(c, state);
            if (base == nullptr || entry > ram_limit - 2) {
                reject_display_list_command(state, &cursor);
                return;
            }
            // Guest bytes in host-order words: byte i of the console lies at i ^ 3.
            const auto byte = [&](std::uint64_t at) { return base[at ^ 3]; };
            // The high byte comes first: bytes 0x10 and 0x00 add 4096 to the address. The entry is
            // kept because hook_load_block checks it and may have to take it off again.
            c.image_entry = static_cast<std::uint32_t>(byte(entry) << 8 | byte(entry + 1));
            address += c.image_entry;
        }
    }
    state.rdp->setTextureImage(image.format, image.size, image.width, address & 0x7FFFFFu);
}

void hook_set_depth_image(Kiln::State& state, Kiln::DisplayListCursor& cursor) {
    state.rdp->setDepthImage(state.rsp->resolveSegmented(Kiln::GBIParams(cursor).w1) & 0x7FFFFFu);
}

void hook_set_color_image(Kiln::State& state, Kiln::DisplayListCursor& cursor) {
    Context* context = context_or_reject(state, cursor);
    if (context == nullptr) return;
    Context& c = *context;
    const Kiln::GBIParams p(cursor);
    const ImageCommand image = image_command(p);
    // Set anew by each colour image command, so it is 0 while a smaller or differently formatted
    // target is drawn. hook_cull_display_list reads it to decide whether an off-screen list is
    // kept.
    c.main_framebuffer_target = image.format == 0 && image.size == 2 && image.width >= 320 ? 1 : 0;
    const std::uint32_t address = state.rsp->resolveSegmented(p.w1) & 0x7FFFFFu;
    c.counters.color_image = address;
    state.rdp->setColorImage(image.format, image.size, image.width, address);
}

namespace detail {

// Leaves a code and the figure that broke the rule in the counters: 5 for too many calls, 6 for
// return depth, 7 for a cull with no caller to return to, and 9 for a table entry larger than the
// image address. A later fault overwrites an earlier one.
void reject_with(Kiln::State& state, Kiln::DisplayListCursor& cursor, Context& c, std::int32_t code,
                 std::uint32_t value) {
    c.counters.fault.code = code;
    c.counters.fault.value = value;
    reject_display_list_command(state, &cursor);
}

}  // namespace detail

}  // namespace zvk::graphics
