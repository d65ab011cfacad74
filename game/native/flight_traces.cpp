// The flight and ground timing records: the ship's motion routines, the level-118 player's control
// routine and its return, and the displayed VI image at every retrace; and the scene trace's DP
// and frame records. All go into the session timing trace; a failed condition writes nothing.

#include <array>
#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>

#include "game/native/flight_timing.h"
#include "game/native/internal/hook_support.h"
#include "runtime/diagnostics/diagnostics.h"
#include "runtime/guest_os/translated_call_path.h"

namespace zvk::game {

namespace detail {
// Turns points in the running game into rows of numbers in the session timing trace. Hooks
// attached to the game call path pick out routines by guest address, read the actor and the
// globals they need from guest memory, test them, and hand a fixed-order value list to one shared
// writer. The session's ground mode chooses between flight records and ground records, and both
// draw on the same sequence and main-update counters. Two records are made only when a routine
// returns, so the hook before the call keeps the actor in the call object for the hook after it.
// The scene records have their own switch and are attached separately.
bool begin_flying_motion(FlightTimingSession& session, const GameMemoryContext& memory, zadezo_context& ctx,
                         std::uint32_t guest_address);
void end_flying_motion(const GameMemoryContext& memory, const FlightOverlay& overlay) noexcept;
}  // namespace detail

namespace {

// 164 is 0xA4, so one range check covers the highest actor offset read here, the byte at 0xA0.
// Reading a field further in means raising this first.
inline constexpr std::uint32_t actor_bytes = 164;
inline constexpr std::uint32_t ground_level = 118;
inline constexpr std::uint32_t dying_animation = 12;
inline constexpr std::uint32_t stick_bytes = 0x800F'B0C2;   // diagnostic.controllerStickX and the byte after it
inline constexpr std::uint32_t vi_image_word = 0x8010'598C;
// Both have the form of the flight tag, level times 256 plus a small number: 118 * 256 = 30208,
// plus 3 for the squaddie and 4 for the player. Flight variants use 1 and 2, so the tags don't
// collide.
inline constexpr std::uint32_t squaddie_tag = 30211, player_tag = 30212;
inline constexpr std::uint32_t image_width = 320;
// 4 MiB less one 320 by 240 image of 2-byte pixels: 0x400000 - 153600 = 0x3DA800. An image
// starting at or below this offset ends within the first 4 MiB.
inline constexpr std::uint32_t image_bytes_limit = 0x3D'A800;
inline constexpr std::uint32_t grid_rows = 44, grid_columns = 72;

// Keeps the low 32 bits of a guest register. By the MIPS calling convention 2 is v0, 4 and 5 are
// the first two arguments, 18 is s2 and 31 is the return address.
std::uint32_t reg(const zadezo_context& ctx, unsigned n) noexcept { return static_cast<std::uint32_t>(ctx.gpr[n]); }
// True for 0x80000000 through 0xBFFFFFFF, the two directly mapped kernel segments, whose top two
// bits are 10. It says nothing about RAM size, so callers pair it with contains().
bool kseg(std::uint32_t address) noexcept { return (address >> 30) == 2u; }

std::uint64_t steady_ns() noexcept {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// A session without a timing source logs 0 here, and game_frames does the same without progress,
// so a 0 in a record can mean "not connected" as well as "not started".
std::uint64_t guest_clock(const FlightTimingSession& s) noexcept { return s.timing != nullptr ? s.timing->clock : 0; }
std::uint64_t game_frames(const FlightTimingSession& s) noexcept { return s.progress != nullptr ? s.progress->vi_retraces : 0; }

/// A global word by its binding: a word-aligned address with its 4 bytes in RAM, else the
/// binding error.
std::uint32_t global_word(const GameMemoryContext& memory, std::string_view name) {
    const std::uint32_t address = memory.range_address(name, 0, 4, 4);
    // Above 0xFFFFFFFC the four bytes would run past the end of the 32-bit address space, so that
    // case is refused before the RAM test.
    if (address > 0xFFFF'FFFCu || !memory.contains(address, 4)) throw GameMemoryError(memory_error::data_reference);
    return memory.read_u32(address);
}

// Single exit for every record here. Values are dropped silently when there is no trace or it
// isn't recording, so callers needn't test for that, but they have already done their memory reads
// by then.
void record(FlightTimingSession& s, const char* name, std::span<const std::uint64_t> values) {
    if (s.timing_trace != nullptr && s.timing_trace->recording()) s.timing_trace->record_span(name, values.data(), values.size());
}

/// The 18 values of a "flight-v1" or "ground-v1" record: the next sequence number, the clocks and
/// counters, the kind and actor, three values of the record's own, the actor's position and
/// velocity words, the argument, a tag and the steady-clock time.
void record_motion(FlightTimingSession& s, const GameMemoryContext& memory, const char* name, std::uint32_t kind,
                   std::uint32_t actor, std::array<std::uint64_t, 3> own, std::uint64_t argument, std::uint64_t tag,
                   std::uint64_t now) {
    // Counted before record() decides whether to write, so numbers used up while the trace isn't
    // recording show later as a gap. Flight and ground records share this counter. The caller must
    // already have checked that the actor lies in RAM, since the reads below go up to offset 0x27.
    s.sequence += 1;
    const std::uint64_t values[] = {s.sequence,
                                    guest_clock(s),
                                    game_frames(s),
                                    s.main_updates,
                                    kind,
                                    actor,
                                    own[0],
                                    own[1],
                                    own[2],
                                    memory.read_u32(actor + 0x0C),
                                    memory.read_u32(actor + 0x10),
                                    memory.read_u32(actor + 0x14),
                                    memory.read_u32(actor + 0x1C),
                                    memory.read_u32(actor + 0x20),
                                    memory.read_u32(actor + 0x24),
                                    argument,
                                    tag,
                                    now};
    record(s, name, values);
}

/// Which ship the actor's name makes it: 1 DragQuilmore, 2 Quilmore5, 0 none.
std::uint32_t ship_variant(const GameMemoryContext& memory, std::uint32_t actor) {
    const std::uint32_t header = memory.read_u32(actor + 0x40);
    // The name starts 4 bytes into the header and the longest comparison ends at its byte 12, so
    // 17 bytes are needed and 20 are checked.
    if (!kseg(header) || !memory.contains(header, 20)) return 0;
    const std::uint32_t name = header + 4;
    const std::uint32_t w0 = memory.read_u32(name), w1 = memory.read_u32(name + 4);
    // Names are compared as big-endian words of ASCII: 0x44726167 is "Drag". The zero byte after
    // the last letter is part of the match, so a longer name with the same start is not taken for
    // this ship.
    if (w0 == 0x4472'6167u && w1 == 0x5175'696Cu && memory.read_u32(name + 8) == 0x6D6F'7265u &&
        memory.read_u8(name + 12) == 0)
        return 1;   // "Drag" "Quil" "more"
    if (w0 == 0x5175'696Cu && w1 == 0x6D6F'7265u && memory.read_u8(name + 8) == '5' && memory.read_u8(name + 9) == 0)
        return 2;   // "Quil" "more" "5"
    return 0;
}

bool is_zombie_ant(const GameMemoryContext& memory, std::uint32_t actor) {
    const std::uint32_t header = memory.read_u32(actor + 0x40);
    // Name bytes 0 to 9 after the 4-byte offset need 14 bytes, which the 16 checked here cover.
    if (!kseg(header) || !memory.contains(header, 16)) return false;
    const std::uint32_t name = header + 4;
    return memory.read_u32(name) == 0x5A6F'6D62u && memory.read_u32(name + 4) == 0x6965'416Eu &&
           memory.read_u8(name + 8) == 't' && memory.read_u8(name + 9) == 0;   // "Zomb" "ieAn" "t"
}

/// The ship actor of a kind-4 or kind-5 call from the overlay's own site, when the overlay sits at
/// its VRAM and s2 holds the address of `flight.actor`.
std::optional<std::uint32_t> overlay_ship(const GameMemoryContext& memory, const FlightOverlay& overlay,
                                          const zadezo_context& ctx, std::uint32_t site) {
    const std::optional<FlightOverlayCopy> copy = locate_flight_overlay(memory, overlay);
    // The return address tells which call this is: the same routine called from elsewhere has a
    // different one and gives no ship. These registers hold the caller's values only on entry, so
    // this must run before the routine's body.
    if (!copy || reg(ctx, 31) != copy->base + site || copy->base != flight::overlay_vram ||
        reg(ctx, 18) != flight::overlay_vram + flight::actor)
        return std::nullopt;
    const OverlayMemoryView view = copy->view(memory);
    return view.read_u32(copy->base + flight::actor);
}

}  // namespace

// Writes one flight-v1 record if the actor is a ship with one of the two known names. Kinds 1 to
// 4, 6 and 7 come from observe_flight_call on entry, and kind 5 comes from trace_flight_return
// once the routine has finished. Only kind 1 carries a real argument.
void trace_flight_v1(FlightTimingSession& s, const GameMemoryContext& memory, std::uint32_t kind, std::uint32_t actor,
                     std::uint32_t argument) {
    // The time is taken before any checks or guest reads, so their cost doesn't shift the recorded
    // moment.
    const std::uint64_t now = steady_ns();
    if (!memory.contains(actor, actor_bytes) || memory.read_u16(actor + 0x48) != flight::ship_kind) return;
    const std::uint32_t variant = ship_variant(memory, actor);
    // Kind 7 is logged only while the actor's byte at 0xA0 is zero; the other kinds ignore that
    // byte.
    if (variant == 0 || (kind == 7 && memory.read_u8(actor + 0xA0) != 0)) return;
    const std::uint32_t properties = memory.read_u32(actor + 0x4C);
    // The signed halfword is widened to 32 bits and then zero-extended to 64, so a frame of -1
    // (0xFFFF) is logged as 0xFFFFFFFF and not as 64 one bits. Without a readable properties block
    // the field holds no_argument.
    const std::uint64_t frame =
        kseg(properties) && memory.contains(properties, 8)
            ? static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(memory.read_u16(properties + 6))))
            : no_argument;
    const std::uint32_t level = global_word(memory, "globals.currentLevel");
    // The tag packs the level above the low 8 bits and the variant in them: level 118 with variant
    // 2 gives 118 * 256 + 2 = 30210.
    record_motion(s, memory, "flight-v1", kind, actor,
                  {memory.read_u32(actor + 0x68), memory.read_u16(actor + 0x4A), frame}, argument,
                  (std::uint64_t{level} << 8) | variant, now);
}

// Kind 5 needs both halves of the call: the ship found on entry and a nonzero v0 on return. A ship
// of 0 means the entry hook found nothing to follow.
void trace_flight_return(FlightTimingSession& s, const GameMemoryContext& memory, std::uint32_t ship, std::uint32_t v0) {
    if (ship != 0 && v0 != 0) trace_flight_v1(s, memory, 5, ship, no_argument);
}

// Called before the routine runs. Returns 0 except for flight_kind_5 reached from the overlay's
// own site, where it returns the ship, so that the hook after the call can finish the record.
std::uint32_t observe_flight_call(FlightTimingSession& s, const GameMemoryContext& memory, const FlightOverlay& overlay,
                                  const TimingCall& call) {
    // Ground mode replaces flight tracing altogether: no flight-v1 record is made, and the 0
    // returned keeps the return hook from making one of kind 5.
    if (s.ground_mode) {
        observe_ground_call(s, memory, call);
        return 0;
    }
    namespace r = timing_routine;
    const zadezo_context& ctx = *call.ctx;
    switch (call.guest_address) {
    // observe_ground_call keeps the same count in its own branch, because this switch isn't
    // reached in ground mode.
    case r::main_update: s.main_updates += 1; break;
    case flight::squaddie_control: trace_flight_v1(s, memory, 1, reg(ctx, 4), reg(ctx, 5)); break;
    case r::flight_kind_2: trace_flight_v1(s, memory, 2, reg(ctx, 4), no_argument); break;
    case r::flight_kind_3: trace_flight_v1(s, memory, 3, reg(ctx, 4), no_argument); break;
    case flight::update_animation:
        // The first argument is the animation number. Only the dying animation counts, and testing
        // it first spares the overlay search on other animation calls.
        if (reg(ctx, 4) == dying_animation)
            if (const auto ship = overlay_ship(memory, overlay, ctx, r::kind_4_site)) trace_flight_v1(s, memory, 4, *ship, no_argument);
        break;
    case r::flight_kind_5:
        // Nothing is written yet, since whether this call counts depends on its return value.
        if (const auto ship = overlay_ship(memory, overlay, ctx, r::kind_5_site)) return *ship;
        break;
    case r::flight_kind_6: trace_flight_v1(s, memory, 6, reg(ctx, 4), no_argument); break;
    case r::obj_free_object: trace_flight_v1(s, memory, 7, reg(ctx, 4), no_argument); break;
    default: break;
    }
    return 0;
}

void observe_ground_call(FlightTimingSession& s, const GameMemoryContext& memory, const TimingCall& call) {
    namespace r = timing_routine;
    const std::uint32_t address = call.guest_address;
    if (address == r::main_update) {
        s.main_updates += 1;
        return;
    }
    // Unrelated calls leave here before the clock or guest memory is read, which matters because
    // this is asked about calls of many routines.
    if (address != flight::squaddie_control && address != r::control_player) return;
    const std::uint64_t now = steady_ns();
    const zadezo_context& ctx = *call.ctx;
    const std::uint32_t actor = reg(ctx, 4);
    // The range test comes first, so an argument that doesn't point at a whole actor is dropped
    // before any global is looked up.
    if (!memory.contains(actor, actor_bytes) || global_word(memory, "globals.currentLevel") != ground_level) return;
    if (address == r::control_player) {
        // With no players the list pointer is not followed. Otherwise only the first entry of the
        // list is traced, so calls for further players write nothing.
        if (global_word(memory, "globals.playerCount") == 0) return;
        const std::uint32_t list = global_word(memory, "globals.playerList");
        if (!memory.contains(list, 4) || memory.read_u32(list) != actor) return;
    } else if (!is_zombie_ant(memory, actor)) {
        return;
    }
    // Two raw bytes packed into one value, the first one high: 0xF6 and 0x14 give 0xF614. They are
    // not sign-extended, so a reader of the trace must treat each byte as signed itself.
    const std::uint64_t stick = (std::uint64_t{memory.read_u8(stick_bytes)} << 8) | memory.read_u8(stick_bytes + 1);
    const std::uint32_t buttons = global_word(memory, "globals.controlButtons");
    // Kind numbers depend on the record name: 3 is the player's control routine here, but in a
    // flight-v1 record it is flight_kind_3. Kind 1 is squaddie_control in both.
    const std::uint32_t kind = address == r::control_player ? 3u : 1u;
    record_motion(s, memory, "ground-v1", kind, actor, {stick, memory.read_u16(actor + 0x4A), buttons}, reg(ctx, 5),
                  address == r::control_player ? player_tag : squaddie_tag, now);
}

// Logs the first player's position after its control routine has run, for comparison with the
// ground-v1 record made on entry. The actor is the one saved on entry.
void trace_ground_player_return(FlightTimingSession& s, const GameMemoryContext& memory, std::uint32_t actor) {
    const std::uint64_t now = steady_ns();
    const std::uint32_t list = global_word(memory, "globals.playerList");
    const std::uint32_t level = global_word(memory, "globals.currentLevel");
    const std::uint32_t count = global_word(memory, "globals.playerCount");
    // Everything is tested again and not carried over from entry, because the routine that just
    // ran may have changed the level, the player count or the list.
    if (level != ground_level || count == 0 || !memory.contains(list, 4) || memory.read_u32(list) != actor ||
        !memory.contains(actor, 40))
        return;
    const std::uint64_t values[] = {game_frames(s),
                                    guest_clock(s),
                                    actor,
                                    memory.read_u32(actor + 0x0C),
                                    memory.read_u32(actor + 0x10),
                                    memory.read_u32(actor + 0x14),
                                    now};
    record(s, "ground-player-return", values);
}

// Hashes a sparse grid of 44 * 72 = 3168 pixels in place of all 76800, so it stays cheap at each
// retrace. Two images that differ only between grid points hash the same. The caller must make
// sure that the whole image lies in RAM.
std::uint64_t hash_vi_image(const GameMemoryContext& memory, std::uint32_t image_start) {
    // This and the multiplier below are the 64-bit FNV-1a constants. The step takes a whole 15-bit
    // sample at a time where standard FNV-1a takes a byte, so results won't match an ordinary
    // FNV-1a of the same data.
    std::uint64_t hash = 0xCBF2'9CE4'8422'2325ull;
    for (std::uint32_t i = 0; i < grid_rows; ++i) {
        // Middle of grid row i, that is (i + 0.5) * 240 / 44 in whole numbers: row 0 gives 240 /
        // 88 = 2 and row 43 gives 20880 / 88 = 237, inside the 240 lines.
        const std::uint32_t y = (480 * i + 240) / 88;
        for (std::uint32_t j = 0; j < grid_columns; ++j) {
            // The same for columns, (j + 0.5) * 320 / 72: column 0 gives 2 and column 71 gives
            // 45760 / 144 = 317, inside the 320 pixels.
            const std::uint32_t x = (640 * j + 320) / 144;
            const std::uint32_t at = image_start + 2 * x + 2 * image_width * y;
            // The 16-bit pixel shifted right by one, which drops its lowest bit, the alpha bit of
            // a 5-5-5-1 pixel. 0x1234 and 0x1235 both become 0x91A, so a change in that bit alone
            // doesn't alter the hash.
            const std::uint32_t sample =
                (std::uint32_t{memory.read_u8(at)} << 7) | ((std::uint32_t{memory.read_u8(at + 1)} >> 1) & 0x7Fu);
            hash = (hash ^ sample) * 0x0000'0100'0000'01B3ull;
        }
    }
    return hash;
}

void trace_ground_vi_image(FlightTimingSession& s, const GameMemoryContext& memory, const execution::ViImageState& vi) {
    const std::uint64_t now = steady_ns();
    if (global_word(memory, "globals.currentLevel") != ground_level) return;
    // Pixel type 2 is the 16-bit format. The hash assumes 2 bytes per pixel and 320 pixels per
    // line, so other modes are skipped.
    if ((vi.status & 3u) != 2u || (vi.width & 0xFFFu) != image_width) return;
    // The origin register is taken to point past the image's first line, so one line (640 bytes)
    // is taken off to get the start, or two (1280) when the interlace bit is set and the field is
    // nonzero.
    const std::uint32_t offset = (vi.status & 0x40u) != 0 && vi.field != 0 ? 2 * 2 * image_width : 2 * image_width;
    const std::uint32_t origin = vi.origin & 0xFF'FFFFu;
    // The first test keeps the unsigned subtraction from wrapping around, and the second keeps all
    // the pixel reads in range.
    if (origin < offset || origin - offset > image_bytes_limit) return;
    // Rebuilt as a cached kernel address: origin 0x100280 less 0x280 gives 0x80100000. The record
    // keeps the raw origin as well.
    const std::uint32_t start = 0x8000'0000u + (origin - offset);
    const std::uint64_t values[] = {s.progress != nullptr ? s.progress->vi_frames : 0,
                                    game_frames(s),
                                    guest_clock(s),
                                    memory.read_u32(vi_image_word),
                                    start,
                                    vi.origin,
                                    hash_vi_image(memory, start),
                                    now};
    record(s, "ground-vi-image", values);
}

namespace {

inline constexpr std::uint8_t in_play = 16;          // globals.frontendMode while the game is played
// 74 + 2: the last field that trace_scene_frame reads is the halfword at 0x4A, which is 74.
inline constexpr std::uint32_t followed_bytes = 76;  // through the halfword at +74

// Reads through the binding's own reference, where global_word works out an address and checks it.
// A name with no row throws the same error instead of reading as 0.
std::uint32_t bound_u32(const GameMemoryContext& memory, std::string_view name) {
    const console::DataBinding* row = memory.data_row(name);
    if (row == nullptr) throw GameMemoryError(memory_error::data_reference);
    return read_bound_u32(memory, row->reference, 0);
}

bool scene_in_play(const GameMemoryContext& memory) {
    const console::DataBinding* row = memory.data_row("globals.frontendMode");
    if (row == nullptr) throw GameMemoryError(memory_error::data_reference);
    return read_bound_u8(memory, row->reference, 0) == in_play;
}

/// The first player, which the camera follows; 0 without one whose record lies in RAM.
std::uint32_t followed_actor(const GameMemoryContext& memory) {
    const std::uint32_t count = bound_u32(memory, "globals.playerCount");
    const std::uint32_t list = bound_u32(memory, "globals.playerList");
    // Count, alignment and range are all tested before the list is read, and the actor pointer is
    // then tested in the same way, so the caller can read its fields freely unless the result is
    // 0.
    if (count == 0 || list % 4 != 0 || !memory.contains(list, 4)) return 0;
    const std::uint32_t actor = memory.read_u32(list);
    return actor % 4 == 0 && memory.contains(actor, followed_bytes) ? actor : 0;
}

}  // namespace

void trace_scene_dp(FlightTimingSession& s, const GameMemoryContext& memory) {
    // The flag is tested first, so with scene tracing off no binding is looked up and none can
    // throw.
    if (!s.scene_trace || !scene_in_play(memory)) return;
    const std::uint64_t values[] = {game_frames(s), bound_u32(memory, "globals.currentLevel"), steady_ns(),
                                    guest_clock(s)};
    record(s, "scene-dp", values);
}

void trace_scene_frame(FlightTimingSession& s, const GameMemoryContext& memory) {
    if (!s.scene_trace || !scene_in_play(memory)) return;
    const std::uint32_t level = bound_u32(memory, "globals.currentLevel");
    const std::uint32_t buttons = bound_u32(memory, "globals.controlButtons");
    const std::uint32_t actor = followed_actor(memory);
    const auto field = [&](std::uint32_t offset, std::uint32_t width) -> std::uint64_t {
        // Without a followed actor the record is still written, with zeros in the actor's fields,
        // so the frame isn't lost from the trace.
        if (actor == 0) return 0;
        return width == 2 ? memory.read_u16(actor + offset) : memory.read_u32(actor + offset);
    };
    const std::uint64_t values[] = {game_frames(s),
                                    guest_clock(s),
                                    level,
                                    actor,
                                    field(0x4A, 2),
                                    field(0x0C, 4),
                                    field(0x10, 4),
                                    field(0x14, 4),
                                    buttons,
                                    memory.contains(vi_image_word, 4) ? memory.read_u32(vi_image_word) : 0};
    record(s, "scene-frame", values);
}

// Host-side entry point, given raw RDRAM and the VI state and not a guest call. It does nothing
// unless ground mode and image tracing are both on.
void FlightTiming::vi_retrace(const std::uint8_t* rdram, const execution::ViImageState& vi) {
    if (!m_session.ground_mode || !m_session.vi_image_trace || rdram == nullptr) return;
    // The memory context takes a mutable pointer, hence the cast. The tracing below only reads
    // through it, and must keep to that because the caller passed const memory.
    const GameMemoryContext memory({const_cast<std::uint8_t*>(rdram), execution::rdram_size}, true);
    trace_ground_vi_image(m_session, memory, vi);
}

namespace {

FlightOverlay overlay_of(const FlightTiming& timing, const guest_os::DispatchCall& call) {
    return linked_flight_overlay(timing.published(), call.rdram);
}

// Joins one bit per flying-motion routine into a mask that screens out calls cheaply. Different
// addresses can share a bit, so a match only means "maybe" and the hook still checks the address.
// A routine newly added to is_flying_motion_routine needs its bit here too.
std::uint64_t flying_motion_filter() noexcept {
    std::uint64_t filter = 0;
    for (const std::uint32_t a :
         {flight::squaddie_control, flight::prepare_squaddie, flight::update_animation, flight::turn, flight::accelerate,
          flight::drag, flight::smooth_acceleration, flight::move, flight::death_move, flight::collision_move,
          flight::obj_move_xyz})
        filter |= guest_os::scope_filter_bit(a);
    return filter;
}

}  // namespace

// Adds the scene hooks only if the flag is on at this moment; switching it on later adds nothing.
// The DP record is made before its handler runs, and the frame record after vi_frame_sync returns.
// The path keeps a plain pointer to this object, which must therefore outlive the hooks.
void FlightTiming::attach_scene_traces(guest_os::GameCallPath& path) {
    if (!m_session.scene_trace) return;
    path.before(guest_os::BeforeCall::scene_capture)
        .add({[](void* data, guest_os::TranslatedCall& call) {
                  trace_scene_dp(static_cast<FlightTiming*>(data)->m_session, detail::memory_of(call.dispatch));
              },
              this, timing_routine::dp_handler, 0});
    path.after(guest_os::AfterCall::scene_frame_traces)
        .add({[](void* data, guest_os::TranslatedCall& call) {
                  trace_scene_frame(static_cast<FlightTiming*>(data)->m_session, detail::memory_of(call.dispatch));
              },
              this, timing_routine::vi_frame_sync, 0});
}

// Installs the flying-motion scope in every case and the capture hooks only when capture_on is
// already set. As in attach_scene_traces, the hooks hold a bare pointer to this object.
void FlightTiming::attach(guest_os::GameCallPath& path) {
    // The address test comes first: a call of another routine that shares a filter bit costs no more.
    path.scopes.install(guest_os::ScopeSlot::flying_motion,
                        {[](void* data, guest_os::TranslatedCall& call) {
                             const guest_os::DispatchCall& d = call.dispatch;
                             if (!is_flying_motion_routine(d.guest_address)) return false;
                             auto& self = *static_cast<FlightTiming*>(data);
                             return detail::begin_flying_motion(self.m_session, detail::memory_of(d), *d.ctx,
                                                                d.guest_address);
                         },
                         [](void* data, guest_os::TranslatedCall& call) {
                             auto& self = *static_cast<FlightTiming*>(data);
                             const guest_os::DispatchCall& d = call.dispatch;
                             // Only prepare_squaddie needs the overlay when it ends; the other
                             // routines pass an empty one and skip the lookup.
                             const FlightOverlay overlay =
                                 d.guest_address == flight::prepare_squaddie ? overlay_of(self, d) : FlightOverlay{};
                             detail::end_flying_motion(detail::memory_of(d), overlay);
                         },
                         this, 0, flying_motion_filter()});
    if (!m_session.capture_on) return;
    path.before(guest_os::BeforeCall::scene_capture)
        .add({[](void* data, guest_os::TranslatedCall& call) {
                  auto& self = *static_cast<FlightTiming*>(data);
                  const guest_os::DispatchCall& d = call.dispatch;
                  // The actor is saved from the first argument now, since the routine is free to
                  // overwrite that register before it returns.
                  if (self.m_session.ground_mode && d.guest_address == timing_routine::control_player)
                      call.ground_player = d.a(0);
                  // Only the two overlay call sites need to know where the overlay stands.
                  const bool site = d.guest_address == flight::update_animation ||
                                    d.guest_address == timing_routine::flight_kind_5;
                  // Set on each call seen here, mostly to 0. A nonzero value is the ship of a
                  // kind-5 call waiting for its return value.
                  call.flight_event = observe_flight_call(self.m_session, detail::memory_of(d),
                                                          site ? overlay_of(self, d) : FlightOverlay{},
                                                          {d.guest_address, d.ctx});
              },
              this, 0, 0});
    path.after(guest_os::AfterCall::ground_flight_traces)
        .add({[](void* data, guest_os::TranslatedCall& call) {
                  auto& self = *static_cast<FlightTiming*>(data);
                  const guest_os::DispatchCall& d = call.dispatch;
                  // The filter below lets through other routines that share a bit, so the address
                  // is checked as well as the saved actor.
                  if (call.ground_player != 0 && d.guest_address == timing_routine::control_player)
                      trace_ground_player_return(self.m_session, detail::memory_of(d), call.ground_player);
                  // No address test is needed, because observe_flight_call gives a nonzero value
                  // only for flight_kind_5. Register 2 is v0, which holds the routine's result by
                  // now.
                  if (call.flight_event != 0)
                      trace_flight_return(self.m_session, detail::memory_of(d), call.flight_event, reg(*d.ctx, 2));
              },
              this, 0,
              guest_os::scope_filter_bit(timing_routine::control_player) |
                  guest_os::scope_filter_bit(timing_routine::flight_kind_5)});
}

}  // namespace zvk::game
