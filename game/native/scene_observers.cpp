/*
 * Records what the game's draw, matrix and audio routines are given and what they leave behind, by
 * running hooks before and after each translated call. The before hook compares the call's address
 * with the routines it knows and either writes a trace record at once or, where the result matters
 * too, saves words in the call and sets a step bit. The after hooks act only on those bits, so
 * what was saved before the routine ran is matched with memory as it stands afterwards. Both sides
 * need an open gameplay trace, and guest pointers are range-checked before they are followed.
 */
#include "game/native/scene_observers.h"

#include <cmath>
#include <cstdlib>
#include <optional>

#include "game/native/cpu_effects.h"
#include "game/native/internal/display_list_private.h"
#include "game/native/internal/hook_support.h"
#include "runtime/guest_os/call_steps.h"
#include "runtime/guest_os/translated_call_path.h"

namespace zvk::game {

namespace {

namespace so = scene_observer;
using guest_os::TranslatedCall;

// Bits of their own in the call's capture steps, above the scene and shadow captures' ones.
enum Step : std::uint32_t {
    step_door_packet = 1u << 24,
    step_shot_matrix = 1u << 25,
    step_audio_buffer = 1u << 26,
};

enum Reg : unsigned { v0 = 2, s5 = 21, sp = 29 };

// Each size is a whole number of 32-byte rows, so the block tracer drops no tail: 160 bytes give 5
// rows and 256 give 8.
constexpr std::uint32_t door_actor_bytes = 160, door_instance_bytes = 256, door_animation_bytes = 256;
constexpr std::uint32_t row_bytes = 32;
constexpr std::uint32_t ai_status_register = 12;  // the audio interface's status, by offset
constexpr const char* display_list_cursor = "globals.objectDisplayListCursor";

std::optional<std::uint32_t> word_at(const GameMemoryContext& m, std::uint32_t address) {
    if (!m.contains(address, 4)) return std::nullopt;
    return m.read_u32(address);
}
// A zero in the trace can therefore mean either a stored zero or an address outside RAM.
std::uint32_t word_or_zero(const GameMemoryContext& m, std::uint32_t address) { return word_at(m, address).value_or(0); }

// The top three address bits select the MIPS segment: 0x80000000 to 0x9FFFFFFF is KSEG0 and
// 0xA0000000 to 0xBFFFFFFF is KSEG1. A bare physical address such as 0x00310000 fails.
bool kseg(std::uint32_t address) noexcept {
    const std::uint32_t segment = address & 0xE000'0000u;
    return segment == 0x8000'0000u || segment == 0xA000'0000u;
}

// The hooks must ask this before recording, because the record calls use the trace pointer without
// a null check of their own.
bool trace_open(const guest_os::DispatchCall& d) noexcept {
    return d.session.gameplay_trace != nullptr && d.session.gameplay_trace->recording();
}

// A result of 0 is harmless to the draw block: it lies in neither KSEG0 nor KSEG1, so the block
// tracer writes no rows for it.
std::uint32_t cursor_of(const GameMemoryContext& m) {
    // A game data set without the cursor traces no draw block.
    if (m.data_row(display_list_cursor) == nullptr || !m.is_resident(display_list_cursor)) return 0;
    return m.read_resident_u32(display_list_cursor, 0);
}

/// The model instance word of an object: (word at M + 108) + 4 * (byte at M + 58); nullopt
/// unless that slot lies in RAM.
std::optional<std::uint32_t> model_slot(const GameMemoryContext& m, std::uint32_t object) {
    // The caller must already have checked that the object's bytes lie in RAM, as these two reads
    // do not. With 0x80303000 at +108 and 1 at +58, the slot is 0x80303004.
    const std::uint32_t slot = m.read_u32(object + 108) + 4 * m.read_u8(object + 58);
    if (!m.contains(slot, 4)) return std::nullopt;
    return slot;
}

// Maps a word address to one of 64 filter bits. Addresses a multiple of 256 bytes apart share a
// bit: draw_line (ending 0x390) and push_muzzle_mtx (ending 0xA90) both give bit 36. A match is
// therefore only a maybe, and before() still has to compare whole addresses.
constexpr std::uint64_t bit_of(std::uint32_t address) noexcept { return std::uint64_t{1} << ((address >> 2) & 63u); }

}  // namespace

namespace {
bool switch_is_one(const char* name) noexcept {
    const char* value = std::getenv(name);
    // Only the exact text "1" counts, so "10", "true" and an unset variable are all off. The
    // second character is read only after the first proved to be '1', which keeps an empty string
    // within bounds.
    return value != nullptr && value[0] == '1' && value[1] == '\0';
}
}  // namespace

bool camera_motion_diagnostic_enabled() noexcept {
    // The function-local static is initialised on the first call, so changing the environment
    // later has no effect.
    static const bool on = switch_is_one("ZVK_DIAGNOSTIC_CAMERA_MOTION");
    return on;
}

// The session's gameplay trace must not be null here; the callers check that it is open. A block
// that fails the entry test is dropped whole rather than cut to the part that fits.
std::uint32_t trace_door_packet_block(const guest_os::DispatchCall& call, const GameMemoryContext& memory,
                                      const char* name, std::uint32_t actor, std::uint32_t record,
                                      std::uint32_t size) {
    if (record % 4 != 0 || !kseg(record) || !memory.contains(record, size)) return 0;
    const std::uint64_t vi = call.session.progress().vi_retraces;
    std::uint32_t rows = 0;
    // Only whole rows are traced: 63 bytes give one row, because the second would need 64. The
    // retrace count is read once above, so the rows of a block share it.
    for (std::uint32_t offset = 0; offset + row_bytes <= size; offset += row_bytes, ++rows) {
        const std::uint32_t row = record + offset;
        std::uint64_t values[11] = {vi, actor, row};
        for (std::uint32_t w = 0; w < 8; ++w) values[3 + w] = memory.read_u32(row + 4 * w);
        call.session.gameplay_trace->record_span(name, values, std::size(values));
    }
    return rows;
}

// The hooks hold a bare pointer to this object, so it must stay at its address for as long as the
// path can run them. The filter is built from the links as they are now, and routines whose link
// is off add no bit.
void SceneObservers::attach(guest_os::GameCallPath& path) {
    std::uint64_t filter = 0;
    filter |= bit_of(so::print_model_object) | bit_of(so::target_player) | bit_of(so::target_draw);
    if (m_links.cpu_effects != nullptr) filter |= bit_of(so::main_cpu_effects);
    if (m_links.reticle_lines) filter |= bit_of(so::draw_line);
    if (m_links.shot_matching) filter |= bit_of(so::push_muzzle_mtx) | bit_of(so::scale_model_mtx);
    if (m_links.audio_scheduler) filter |= bit_of(so::ai_submit);
    path.before(guest_os::BeforeCall::scene_capture)
        .add({[](void* self, TranslatedCall& call) { static_cast<SceneObservers*>(self)->before(call); }, this, 0,
              filter});
    path.after(guest_os::AfterCall::door_packet_traces)
        .add({[](void* self, TranslatedCall& call) {
                  // The bit is set only for a draw whose packet was begun, so most draws of this
                  // routine, including repeats of a key, stop here.
                  if ((call.capture_steps & step_door_packet) != 0)
                      static_cast<SceneObservers*>(self)->end_door_packet(call);
              },
              this, so::print_model_object});
    path.after(guest_os::AfterCall::scene_captures)
        .add({[](void* self, TranslatedCall& call) {
                  // The filter lets through the same calls as the before stage, most of which
                  // saved nothing for afterwards.
                  if ((call.capture_steps & (step_shot_matrix | step_audio_buffer)) != 0)
                      static_cast<SceneObservers*>(self)->after(call);
              },
              this, 0, filter});
}

void SceneObservers::before(TranslatedCall& call) {
    guest_os::DispatchCall& d = call.dispatch;
    const std::uint32_t address = d.guest_address;
    // With the trace closed no step bit is set either, so a trace opened during the call does not
    // produce a record from words that were never saved.
    if (!trace_open(d)) return;
    const GameMemoryContext memory = detail::memory_of(d);
    if (address == so::print_model_object) {
        // The links are tested again in the branches below because of shared filter bits: with
        // only the reticle lines on, a push_muzzle_mtx call still passes the filter through
        // draw_line's bit.
        observe_model_object(call, memory);
    } else if (address == so::target_player || address == so::target_draw) {
        observe_reticle(d, memory);
    } else if (address == so::main_cpu_effects && m_links.cpu_effects != nullptr) {
        observe_rain_fade(d);
    } else if (m_links.reticle_lines && address == so::draw_line) {
        // The first four arguments are in a0 to a3. Under the o32 calling convention the fifth and
        // sixth are on the caller's stack at sp + 16 and sp + 20, after the 16 bytes reserved for
        // the first four.
        const std::uint32_t stack = d.reg(sp);
        detail::trace(d, "reticle-line-append",
                      {d.session.progress().vi_retraces, d.a(0), d.a(1), d.a(2), d.a(3), word_or_zero(memory, stack + 16),
                       word_or_zero(memory, stack + 20)});
    } else if (m_links.shot_matching && (address == so::push_muzzle_mtx || address == so::scale_model_mtx)) {
        // a1 points at a cursor word. Its value is saved now because the routine may move the
        // cursor on, and ra and s5 because the registers may have changed by the time after()
        // runs.
        const std::uint32_t a1 = d.a(1);
        call.capture_words = {a1, word_or_zero(memory, a1), d.ra(), d.reg(s5), 0, 0};
        call.capture_steps |= step_shot_matrix;
    } else if (m_links.audio_scheduler && address == so::ai_submit) {
        // The arguments are saved because the routine is free to overwrite a0 and a1 before it
        // returns.
        call.capture_words = {d.a(0), d.a(1), 0, 0, 0, 0};
        call.capture_steps |= step_audio_buffer;
    }
}

namespace {
// The wipe's offset as a whole number: truncated, with what no unsigned 64-bit value holds (a
// negative or not-a-number offset, or one past the range) at the nearer end.
std::uint64_t truncated_offset(double value) noexcept {
    // Written as a negated comparison so that NaN, which fails every ordered comparison, also
    // takes this exit. Values from 0 up to 1 truncate to 0 anyway.
    if (!(value >= 1.0)) return 0;
    // The constant is 2 to the power 64, which a double holds exactly. Converting that or more to
    // a 64-bit integer is undefined behaviour in C++, so it must be caught before the cast.
    if (value >= 18446744073709551616.0) return ~std::uint64_t{0};
    return static_cast<std::uint64_t>(value);
}
}  // namespace

// game.mainCPUeffects draws under the fade the display-list observer lent it for the call.
void SceneObservers::observe_rain_fade(const guest_os::DispatchCall& d) const {
    // The link is dereferenced unchecked; before() calls this only when it is not null.
    const detail::DisplayListCaptureState& s = m_links.cpu_effects->display_list();
    const detail::PublishedEffect* fade = s.current_fade;
    if (fade == nullptr) return;
    const std::uint64_t vi = d.session.progress().vi_retraces;
    const detail::ScreenEffect& effect = fade->effect;
    detail::trace(d, "rain-fade-frame",
                  {vi, fade->image, fade->image_size, effect.kind, effect.alpha, effect.colour, effect.clear_sequence});
    detail::trace(d, "rain-fade-spatial-frame",
                  {vi, fade->image, effect.spatial.valid, effect.spatial.any_visible, effect.clear_sequence,
                   truncated_offset(effect.spatial.wipe_offset), s.debug_site_calls, s.valid_setups,
                   s.fade_geometry_calls, s.valid_fade_geometries, s.recoloured_strokes, s.recoloured_pixels});
}

void SceneObservers::observe_reticle(const guest_os::DispatchCall& d, const GameMemoryContext& memory) {
    const bool player = d.guest_address == so::target_player;
    // The two routines take the actor in different arguments: a1 for target_player, a0 for
    // target_draw.
    const std::uint32_t actor = player ? d.a(1) : d.a(0);
    if (actor == 0 || !memory.contains(actor, so::reticle_actor_bytes)) return;
    const std::uint32_t selected = memory.read_resident_u32("globals.selectedPlayer", 0);
    // The low two bits choose one of three 118-byte entries in the selected player's record, so 1
    // reads the byte at 118 + 460 = 578. The value 3 has no entry and keeps 255, as does a player
    // record outside RAM.
    const std::uint32_t k = memory.read_u8(actor + 1) & 3u;
    std::uint32_t colour = 255;
    if (k != 3 && memory.contains(selected, so::reticle_player_bytes)) colour = memory.read_u8(selected + 118 * k + 460);
    detail::trace(d, player ? "reticle-player" : "reticle-draw",
                  {d.session.progress().vi_retraces, actor, colour, d.a(0), d.a(1), d.a(2), d.a(3),
                   memory.read_u8(actor + 1384), memory.read_u16(actor + 458), memory.read_u16(actor + 460),
                   memory.read_u32(actor + 1344), memory.read_u16(actor + 284), memory.read_u16(actor + 482)});
}

// The draw records read the indicator's records only where they lie in RAM: a door whose
// pointers lead elsewhere is left out of the trace rather than ending the draw.
void SceneObservers::observe_model_object(TranslatedCall& call, const GameMemoryContext& memory) {
    const guest_os::DispatchCall& d = call.dispatch;
    // The routine's entry words are the resident code's own: proved once.
    if (m_guards == Guards::unknown)
        m_guards = detail::guards_match(memory, {"guard.game.objPrintModelObject.entry0",
                                                 "guard.game.objPrintModelObject.entry4"})
                       ? Guards::hold
                       : Guards::differ;
    // A mismatch is remembered as well, so this observer then traces no model object for the rest
    // of its life.
    if (m_guards != Guards::hold) return;
    const std::uint32_t m = d.a(0);
    if (m == 0 || !memory.contains(m, so::model_object_bytes)) return;
    const std::uint64_t vi = d.session.progress().vi_retraces;
    const std::uint16_t kind = memory.read_u16(m + 72);
    const std::optional<std::uint32_t> slot = model_slot(memory, m);
    if (m_links.blur_audit) {
        // A slot outside RAM is traced as 0 here, while the door records further down are skipped
        // without one.
        const std::uint32_t model = slot ? memory.read_u32(*slot) : 0;
        detail::trace(d, "model-native-draw",
                      {vi, m, kind, memory.read_u8(m + 57), memory.read_u8(m + 58), model, word_or_zero(memory, model)});
    }
    if (kind != so::door_indicator_kind) return;
    // These pointers come from the object itself and may lead anywhere, so both targets are
    // checked before either is read.
    const std::uint32_t header = memory.read_u32(m + 64), control = memory.read_u32(m + 104);
    if (memory.contains(header + 204, 4) && memory.contains(control + 8, 1))
        detail::trace(d, "door-indicator-draw",
                      {vi, m, memory.read_u8(m + 58), memory.read_u8(so::door_render_mode), memory.read_u32(header + 204),
                       memory.read_u8(control + 8), memory.read_u8(m + 57)});
    if (slot) {
        const std::uint32_t instance = memory.read_u32(*slot);
        const std::optional<std::uint32_t> first = word_at(memory, instance);
        // The word at +116 is a pointer in its own right, followed only once 8 bytes at its target
        // are known to be in RAM.
        const std::optional<std::uint32_t> material = word_at(memory, instance + 116);
        if (first && material && memory.contains(*material, 8))
            detail::trace(d, "door-indicator-material-v2",
                          {vi, m, *first, memory.read_u16(*material), memory.read_u32(*material + 4),
                           memory.read_u8(m + 147)});
    }

    // The door packet: traced for the first few models the blur audit sees.
    if (!m_links.blur_audit || !slot || !memory.contains(control, 9) || memory.read_u8(control + 8) != 1) return;
    const std::uint32_t instance = memory.read_u32(*slot);
    const std::uint32_t model = memory.contains(instance, door_instance_bytes) ? memory.read_u32(instance) : 0;
    const std::uint8_t opacity = memory.read_u8(m + 57);
    // These tests come before the key is stored, so a draw that cannot be traced does not use up
    // one of the 8 keys.
    if (opacity == 0 || !memory.contains(model, so::door_model_bytes) || m_door_keys.size() >= so::door_packet_keys)
        return;
    // The key keeps only whether opacity is 0xFF: 0x40 and 0x80 count as the same, and one model
    // gives at most two packets. A failed insert means this packet was already begun.
    if (!m_door_keys.insert({model, opacity == 0xFF}).second) return;
    // Taken before the routine runs, so that end_door_packet can find the display-list bytes added
    // during the call.
    const std::uint32_t cursor = cursor_of(memory);
    call.capture_words = {m, instance, model, cursor, 0, 0};
    call.capture_steps |= step_door_packet;
    detail::trace(d, "door-packet-begin", {vi, m, instance, model, opacity, cursor});
}

void SceneObservers::end_door_packet(TranslatedCall& call) {
    const guest_os::DispatchCall& d = call.dispatch;
    // Asked again because the trace may have been closed while the routine ran.
    if (!trace_open(d)) return;
    const GameMemoryContext memory = detail::memory_of(d);
    const auto& w = call.capture_words;
    const std::uint32_t actor = w[0], instance = w[1], model = w[2], start = w[3];
    trace_door_packet_block(d, memory, "door-packet-actor", actor, actor, door_actor_bytes);
    trace_door_packet_block(d, memory, "door-packet-instance", actor, instance, door_instance_bytes);
    trace_door_packet_block(d, memory, "door-packet-model", actor, model, so::door_model_bytes);
    const std::uint32_t now = cursor_of(memory);
    // A cursor that moved backwards or by more than 16,384 bytes is not taken for this draw's
    // output. The length is rounded up to whole rows, so 40 bytes become 64 and the last row can
    // show words beyond the cursor.
    if (start <= now && now - start <= so::door_draw_limit)
        trace_door_packet_block(d, memory, "door-packet-draw", actor, start, (now - start + 31) & ~31u);
    // The pointer is read after the call, so the block is the one the instance refers to at that
    // point.
    if (memory.contains(instance + 116, 4))
        trace_door_packet_block(d, memory, "door-packet-animation", actor, memory.read_u32(instance + 116),
                                door_animation_bytes);
    detail::trace(d, "door-packet-end", {d.session.progress().vi_retraces, actor, now});
}

void SceneObservers::after(TranslatedCall& call) {
    const guest_os::DispatchCall& d = call.dispatch;
    if (!trace_open(d)) return;
    const GameMemoryContext memory = detail::memory_of(d);
    const auto& w = call.capture_words;
    const std::uint64_t vi = d.session.progress().vi_retraces;
    if ((call.capture_steps & step_shot_matrix) != 0) {
        // The matrix address is the cursor's value from before the call, while the cursor word is
        // read again below. The record thus holds both the old and the new position.
        const std::uint32_t cursor = w[0], matrix = w[1], ra = w[2], object = w[3];
        std::uint64_t values[24] = {vi,
                                    d.guest_address,
                                    ra,
                                    object,
                                    matrix,
                                    word_or_zero(memory, cursor),
                                    memory.contains(object + 72, 2) ? memory.read_u16(object + 72) : 0u,
                                    word_or_zero(memory, object + 136)};
        // Sixteen words fill values 8 to 23 after the eight leading fields. Each is checked by
        // itself, so words outside RAM become 0 and the record keeps its length.
        for (std::uint32_t i = 0; i < 16; ++i) values[8 + i] = word_or_zero(memory, matrix + 4 * i);
        d.session.gameplay_trace->record_span("shot-draw-matrix", values, std::size(values));
    }
    if ((call.capture_steps & step_audio_buffer) != 0) {
        // The session's own readers of the audio interface and the host output.
        guest_os::CallStepPort* port = d.session.call_steps.port;
        const guest_os::HostAudioTotals totals = port != nullptr ? port->host_audio() : guest_os::HostAudioTotals{};
        // All ones stands for a status that could not be read, either for want of a port or
        // because the port gave no value.
        const std::uint32_t status =
            port != nullptr ? port->ai_register(ai_status_register).value_or(0xFFFF'FFFFu) : 0xFFFF'FFFFu;
        // v0 is read from the live context, so it is the routine's return value, beside the
        // arguments saved before the call.
        detail::trace(d, "audio-ai-buffer",
                      {vi, d.session.guest_clock(), w[0], w[1], static_cast<std::uint32_t>(d.ctx->gpr[v0]), status,
                       totals.total_queued_bytes, totals.consumed_bytes});
    }
}

}  // namespace zvk::game
