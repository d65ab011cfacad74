/*
 * Wraps the game's object-drawing routines with steps that run before and after a call. A begin
 * step checks the guest state, saves what it is about to change, changes it for that call and
 * returns true; the matching end step puts it back. Saved values go on stacks kept per line of
 * execution, so nested calls unwind innermost first. A begin step pushes exactly one entry when it
 * returns true and none when it returns false, and the pairing depends on that. Other steps change
 * nothing in the guest and just count and trace calls. The front objects take a second path
 * through the session's scope steps, which are chained to whatever was attached before.
 */
#include "game/native/draw_scopes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <deque>

#include "game/bindings/bindings.h"
#include "game/native/internal/hook_support.h"
#include "runtime/execution/execution.h"
#include "runtime/guest_os/translated_call_path.h"

namespace zvk::game {

namespace {

namespace ds = draw_scopes;
using guest_os::ScopeSlot;
using guest_os::TranslatedCall;

// Keeps the low 24 bits and sets the segment, so 0x0000'1234 and 0xA000'1234 both become
// 0x8000'1234. An address such as 0x0100'1234 would become that too, so check the pointer with
// `valid_guest_pointer` first.
constexpr std::uint32_t kseg0(std::uint32_t pointer) noexcept { return 0x8000'0000u | (pointer & 0xFF'FFFFu); }

// An instruction word that must be found at a guest address before an override may act. If the
// code there differs, the offsets used by the override cannot be relied on.
struct Guard {
    std::uint32_t address;
    std::uint32_t word;
};
constexpr Guard lod_guards[] = {
    {0x8000'CC64, 0x27BD'FEE0}, {0x8000'D3B8, 0x9042'0A20}, {0x8000'D3D8, 0xC5F0'00CC}, {0x8000'D434, 0x0082'7021}};
constexpr Guard anim_camera_guards[] = {{0x8000'DB94, 0x27BD'FFE8}, {0x8000'DBA8, 0x84EE'0006}, {0x8000'DBB0, 0x31CF'0C00}};

bool guards_hold(const GameMemoryContext& memory, std::span<const Guard> guards) {
    return std::all_of(guards.begin(), guards.end(), [&](const Guard& g) {
        return valid_guest_pointer(g.address, 4) && memory.read_u32(g.address) == g.word;
    });
}

// The guest word at a valid pointer `p` + `offset`, or nullopt.
std::optional<std::uint32_t> word_at(const GameMemoryContext& memory, std::uint32_t p, std::uint32_t offset) {
    if (!valid_guest_pointer(p + offset, 4)) return std::nullopt;
    return memory.read_u32(kseg0(p + offset));
}
std::optional<std::uint32_t> byte_at(const GameMemoryContext& memory, std::uint32_t p, std::uint32_t offset) {
    if (!valid_guest_pointer(p + offset, 1, 1)) return std::nullopt;
    return memory.read_u8(kseg0(p + offset));
}
std::optional<std::uint32_t> half_at(const GameMemoryContext& memory, std::uint32_t p, std::uint32_t offset) {
    if (!valid_guest_pointer(p + offset, 2, 2)) return std::nullopt;
    return memory.read_u16(kseg0(p + offset));
}

// The held values of the open calls of each slot, innermost last, per line of execution.
struct HeldLods {
    std::vector<ActorLodOverride> open;
};
// Has the same content as `HeldDoors`, but the type itself selects the stack, so the two must stay
// separate structures. Sharing one would let an end step pop another slot's byte.
struct HeldAnimCameras {
    std::vector<HeldByte> open;
};
struct HeldDoors {
    std::vector<HeldByte> open;
};
struct SavedCustomObjects {
    std::vector<std::array<std::uint32_t, 2>> open;
};
struct SavedPrintedObjects {
    std::vector<std::uint32_t> open;
};
struct SavedScopes {
    std::vector<DrawScopes::OpenScope> open;
};
struct SavedFrontObjects {
    std::vector<std::int32_t> open;
};
struct HeldFrontScales {
    // A scale holds its matrix in place and is never moved.
    std::deque<std::optional<FrontObjectMatrixScale>> open;
};

// The stack for `T` on the current line of execution. Begin and end of one call must run on the
// same line to meet the same stack.
template <class T>
auto& open_of() {
    return guest_os::execution_local<T>().open;
}

// The stack must not be empty; the end steps test that before they call this.
template <class T>
auto pop(std::vector<T>& open) {
    T value = open.back();
    open.pop_back();
    return value;
}

bool tracing(const guest_os::DispatchCall& call) {
    return call.session.gameplay_trace != nullptr && call.session.gameplay_trace->recording();
}

/// The table's entry for (key, ra), appended while the table has room; null when full.
CallCount* count_call(std::vector<CallCount>& table, std::size_t capacity, std::uint64_t key, std::uint32_t ra) {
    const auto found =
        std::find_if(table.begin(), table.end(), [&](const CallCount& c) { return c.key == key && c.ra == ra; });
    if (found != table.end()) return &*found;
    if (table.size() >= capacity) return nullptr;
    table.push_back({key, ra, 0});
    return &table.back();
}

// `data` is the `this` that `attach` handed over, so the object must stay in place for as long as
// the call path can run its steps.
DrawScopes& scopes_of(void* data) { return *static_cast<DrawScopes*>(data); }

bool begin_door(void*, TranslatedCall& call) {
    const guest_os::DispatchCall& d = call.dispatch;
    const GameMemoryContext memory = detail::memory_of(d);
    // A row that is absent and a row that does not match have the same result: the call runs
    // unchanged.
    if (memory.instruction_row("guard.game.objPrintModelObject.entry0") == nullptr ||
        memory.instruction_row("guard.game.objPrintModelObject.entry4") == nullptr ||
        !memory.instruction_matches("guard.game.objPrintModelObject.entry0") ||
        !memory.instruction_matches("guard.game.objPrintModelObject.entry4"))
        return false;
    const HeldByte held = begin_door_indicator_opacity(memory, d.a(0));
    // Address 0 is the mark for nothing held, used by all the holders here. It works because a
    // valid pointer has a non-zero offset.
    if (held.address == 0) return false;
    detail::trace(d, "door-indicator-opacity-candidate", {d.session.progress().vi_retraces, d.a(0), held.saved, 255});
    open_of<HeldDoors>().push_back(held);
    return true;
}

void end_held_byte_door(void*, TranslatedCall& call) {
    std::vector<HeldByte>& open = open_of<HeldDoors>();
    if (open.empty()) return;
    HeldByte held = pop(open);
    restore_byte_if_held(detail::memory_of(call.dispatch), held);
}

// Makes the object in a0 the current one for the length of the call. The previous pair is saved,
// so a custom object drawn inside another gives the outer one back at its end.
bool begin_custom_object(void* data, TranslatedCall& call) {
    DrawScopes& s = scopes_of(data);
    open_of<SavedCustomObjects>().push_back({s.custom_object, s.custom_matrix});
    s.custom_object = call.dispatch.a(0);
    // The matrix belongs to the enclosing object until a new one is noted, so it is cleared and
    // not inherited.
    s.custom_matrix = 0;
    return true;
}

void end_custom_object(void* data, TranslatedCall&) {
    auto& open = open_of<SavedCustomObjects>();
    if (open.empty()) return;
    const auto saved = pop(open);
    DrawScopes& s = scopes_of(data);
    s.custom_object = saved[0];
    s.custom_matrix = saved[1];
}

// Does two jobs, since it is asked about calls of any routine. A call of `print_object` opens a
// scope and remembers its object; other calls made while one is open are counted against that
// object's type. Counting returns false because there is nothing to undo.
bool begin_print_trace(void* data, TranslatedCall& call) {
    DrawScopes& s = scopes_of(data);
    const guest_os::DispatchCall& d = call.dispatch;
    if (!tracing(d)) return false;
    if (d.guest_address == ds::print_object) {
        open_of<SavedPrintedObjects>().push_back(s.printed_object);
        s.printed_object = d.a(3);
        return true;
    }
    if (s.printed_object == 0) return false;
    const GameMemoryContext memory = detail::memory_of(d);
    const std::uint32_t object = s.printed_object;
    // The type is needed as part of the key, and an object whose pointer does not check out is
    // passed over.
    const std::optional<std::uint32_t> type = half_at(memory, object, 72);
    if (!type) return false;
    const std::vector<std::uint16_t>& types = s.links().print_types;
    if (std::find(types.begin(), types.end(), *type) == types.end()) return false;
    CallCount* entry = count_call(s.print_calls, ds::print_call_capacity,
                                  std::uint64_t{d.guest_address} << 32 | *type, d.ra());
    if (entry == nullptr) return false;
    entry->count += 1;
    // Records calls 1 to 4 and then 8, 16, 32 and so on, which keeps a routine called every frame
    // from filling the trace.
    if (entry->count <= 4 || std::has_single_bit(entry->count))
        detail::trace(d, "print-call",
                      {d.session.progress().vi_retraces, *type, object, d.guest_address, d.ra(), d.a(0), d.a(1), d.a(2),
                       d.a(3), entry->count, word_at(memory, object, 104).value_or(0),
                       word_at(memory, object, 108).value_or(0)});
    return false;
}

// Does not ask whether the trace still records. A scope opened while it did must be closed even if
// recording has stopped since.
void end_print_trace(void* data, TranslatedCall&) {
    auto& open = open_of<SavedPrintedObjects>();
    if (!open.empty()) scopes_of(data).printed_object = pop(open);
}

// The same scheme with a configured list of routines in place of `print_object`. A listed routine
// called inside another opens its own scope and is not counted under the outer one.
bool begin_scope_trace(void* data, TranslatedCall& call) {
    DrawScopes& s = scopes_of(data);
    const guest_os::DispatchCall& d = call.dispatch;
    if (!tracing(d)) return false;
    const std::vector<std::uint32_t>& list = s.links().scope_calls;
    if (std::find(list.begin(), list.end(), d.guest_address) != list.end()) {
        open_of<SavedScopes>().push_back(s.open_scope);
        s.open_scope = {d.guest_address, d.a(0), d.a(1), d.a(2), d.a(3)};
        return true;
    }
    if (s.open_scope.routine == 0) return false;
    CallCount* entry = count_call(s.scope_call_counts, ds::scope_call_capacity,
                                  std::uint64_t{d.guest_address} << 32 | s.open_scope.routine, d.ra());
    if (entry == nullptr) return false;
    entry->count += 1;
    // Records calls 1 to 32, then 64, 128, 192 and so on.
    if (entry->count <= 32 || entry->count % 64 == 0)
        detail::trace(d, "scope-call",
                      {d.session.progress().vi_retraces, s.open_scope.routine, s.open_scope.a2, d.guest_address, d.ra(),
                       d.a(0), d.a(1), d.a(2), d.a(3), entry->count});
    return false;
}

void end_scope_trace(void* data, TranslatedCall&) {
    auto& open = open_of<SavedScopes>();
    if (!open.empty()) scopes_of(data).open_scope = pop(open);
}

bool begin_lod(void* data, TranslatedCall& call) {
    const guest_os::DispatchCall& d = call.dispatch;
    const GameMemoryContext memory = detail::memory_of(d);
    // The guest is already changed when this returns with an address, so the held values must be
    // pushed; without them the end step could not undo it.
    const ActorLodOverride held =
        begin_actor_lod_override(memory, d.guest_address, d.a(0), scopes_of(data).high_detail());
    if (held.distance.address == 0) return false;
    open_of<HeldLods>().push_back(held);
    return true;
}

void end_lod(void*, TranslatedCall& call) {
    auto& open = open_of<HeldLods>();
    if (open.empty()) return;
    ActorLodOverride held = pop(open);
    const GameMemoryContext memory = detail::memory_of(call.dispatch);
    restore_int_if_held(memory, held.distance);
    restore_byte_if_held(memory, held.render_mode);
}

bool begin_anim_camera(void*, TranslatedCall& call) {
    const guest_os::DispatchCall& d = call.dispatch;
    const GameMemoryContext memory = detail::memory_of(d);
    const HeldByte held =
        begin_anim_camera_flag(memory, d.guest_address, d.a(3), d.session.replacements.bug_fixes_enabled);
    if (held.address == 0) return false;
    open_of<HeldAnimCameras>().push_back(held);
    return true;
}

void end_anim_camera(void*, TranslatedCall& call) {
    auto& open = open_of<HeldAnimCameras>();
    if (open.empty()) return;
    HeldByte held = pop(open);
    restore_byte_if_held(detail::memory_of(call.dispatch), held);
}

bool begin_front_scale(void*, TranslatedCall& call) {
    const guest_os::DispatchCall& d = call.dispatch;
    const std::uint32_t object = d.a(0);
    if (!d.session.replacements.bug_fixes_enabled || object < ds::first_scaled_front_object ||
        object > ds::last_scaled_front_object)
        return false;
    const GameMemoryContext memory = detail::memory_of(d);
    auto& open = open_of<HeldFrontScales>();
    // The slot is made first and the scale built inside it, as it cannot be moved in afterwards.
    // If the scale turns out inactive the slot is removed again, which writes nothing.
    open.emplace_back();
    emplace_front_object_scale(open.back(), memory, ds::front_object_matrix,
                               memory.read_resident_u32("globals.frontendDisplayFlags", 0),
                               memory.read_resident_u8("globals.pauseActive", 0) != 0);
    if (open.back()->active()) return true;
    open.pop_back();
    return false;
}

void end_front_scale(void*, TranslatedCall&) {
    auto& open = open_of<HeldFrontScales>();
    if (!open.empty()) open.pop_back();   // the scale writes its floats back as it goes
}

}  // namespace

// Scales the first float of each of the four rows, at offsets 0, 16, 32 and 48. It acts while the
// game is paused with bit 30 of the display flags set, on a matrix with all 64 bytes in RAM.
// Otherwise `m_matrix` stays 0 and the object is inactive.
FrontObjectMatrixScale::FrontObjectMatrixScale(const GameMemoryContext& memory, std::uint32_t matrix,
                                               std::uint32_t display_flags, bool paused)
    : m_memory(memory) {
    if (!paused || ((display_flags >> 30) & 1u) == 0 || (matrix & 0xE000'0000u) != 0x8000'0000u ||
        !memory.contains(matrix, 64))
        return;
    for (std::uint32_t row = 0; row < 4; ++row) {
        const float value = std::bit_cast<float>(memory.read_u32(matrix + 16 * row));
        // All four values are read and tested before anything is written, so one bad float leaves
        // the whole matrix as it was.
        if (!std::isfinite(value) || std::fabs(value) > 32'768.0f) return;
        m_saved[row] = value;
    }
    std::array<float, 4> scaled{};
    for (std::uint32_t row = 0; row < 4; ++row) scaled[row] = m_saved[row] * ds::front_object_row_scale;
    // `write_floats` takes its base from `m_matrix`, so this has to come first.
    m_matrix = matrix;
    write_floats(scaled);
}

FrontObjectMatrixScale::~FrontObjectMatrixScale() { restore(); }

// Writes a float as two halves, the upper one at the lower address as the big-endian guest
// expects: 1.0 is 0x3F80'0000, stored as 0x3F80 and then 0x0000.
void FrontObjectMatrixScale::write_floats(const std::array<float, 4>& values) const {
    for (std::uint32_t row = 0; row < 4; ++row) {
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(values[row]);
        const std::uint32_t at = m_matrix + 16 * row;
        m_memory.write_u16(at, static_cast<std::uint16_t>(bits >> 16));
        m_memory.write_u16(at + 2, static_cast<std::uint16_t>(bits));
    }
}

// Runs from the destructor, so nothing may be thrown out of it. Clearing `m_matrix` makes a second
// call do nothing.
void FrontObjectMatrixScale::restore() noexcept {
    if (m_matrix == 0) return;
    try {
        write_floats(m_saved);
    } catch (...) {
        // The matrix was proved in RAM when it was scaled; RAM does not move under a call.
    }
    m_matrix = 0;
}

void emplace_front_object_scale(std::optional<FrontObjectMatrixScale>& slot, const GameMemoryContext& memory,
                                std::uint32_t matrix, std::uint32_t display_flags, bool paused) {
    // The old scale must write its floats back before the new one reads the matrix. In the other
    // order the scaled values would be saved as the originals.
    slot.reset();
    slot.emplace(memory, matrix, display_flags, paused);
}

// Accepts the three ways the game writes an address: no segment, 0x80 and 0xA0. Offset 0 is
// refused, which covers both a null pointer and 0x8000'0000. `alignment` must not be 0. The sum is
// made in 64 bits so that a large `bytes` cannot wrap round to a small end.
bool valid_guest_pointer(std::uint32_t pointer, std::uint32_t bytes, std::uint32_t alignment) noexcept {
    const std::uint32_t top = pointer >> 24;
    const std::uint32_t offset = pointer & 0xFF'FFFFu;
    return pointer % alignment == 0 && (top == 0x00 || top == 0x80 || top == 0xA0) && offset != 0 &&
           std::uint64_t{offset} + bytes <= execution::rdram_size;
}

// Puts the saved byte back whatever the game has written there in the meantime. The address is
// then cleared, so a second restore has no effect.
void restore_byte_if_held(const GameMemoryContext& memory, HeldByte& held) noexcept {
    if (held.address == 0) return;
    try {
        memory.write_u8(kseg0(held.address), held.saved);
    } catch (...) {
        // The address was proved when it was held; RAM does not move under a call.
    }
    held.address = 0;
}

void restore_int_if_held(const GameMemoryContext& memory, HeldInt& held) noexcept {
    if (held.address == 0) return;
    try {
        const std::uint32_t at = kseg0(held.address);
        // The word goes back as two halves, upper half first, the same way the override cleared
        // it.
        memory.write_u16(at, static_cast<std::uint16_t>(held.saved >> 16));
        memory.write_u16(at + 2, static_cast<std::uint16_t>(held.saved));
    } catch (...) {
    }
    held.address = 0;
}

// Follows the pointers a model draw depends on: the actor's model, its table, the entry its
// selector picks, and that entry's first pointer. Nothing is written until the whole chain holds,
// so a refusal needs no undoing. Then the model's distance word and the global render mode byte
// are saved and set to 0 for the call.
ActorLodOverride begin_actor_lod_override(const GameMemoryContext& memory, std::uint32_t guest_address,
                                          std::uint32_t a0, bool high_detail) {
    if (!high_detail || guest_address != ds::print_model_object || !guards_hold(memory, lod_guards)) return {};
    if (!valid_guest_pointer(a0, 164)) return {};
    const std::optional<std::uint32_t> model = word_at(memory, a0, 0x40);
    if (!model || !valid_guest_pointer(*model, 208)) return {};
    const std::optional<std::uint32_t> table = word_at(memory, a0, 0x6C);
    const std::optional<std::uint32_t> count = byte_at(memory, *model, 0x1F);
    const std::optional<std::uint32_t> selector = byte_at(memory, a0, 0x3A);
    // The selector indexes the table, so it must be below the count, and the table must hold count
    // words. With count 3 and selector 2 the entry is at offset 8 of 12 bytes.
    if (!table || !count || !selector || *count < 1 || *count > 64 || *selector >= *count ||
        !valid_guest_pointer(*table, *count * 4))
        return {};
    const std::optional<std::uint32_t> entry = word_at(memory, *table, 4 * *selector);
    if (!entry || !valid_guest_pointer(*entry, 16)) return {};
    const std::optional<std::uint32_t> first = word_at(memory, *entry, 0);
    if (!first || !valid_guest_pointer(*first, 128) || !valid_guest_pointer(ds::render_mode_byte, 1, 1)) return {};
    ActorLodOverride held;
    // The word at 0xCC (204) ends at 208, the size that was checked for the model above.
    const std::uint32_t distance = kseg0(*model + 0xCC);
    held.distance = {distance, memory.read_u32(distance)};
    held.render_mode = {ds::render_mode_byte, memory.read_u8(ds::render_mode_byte)};
    memory.write_u16(distance, 0);
    memory.write_u16(distance + 2, 0);
    memory.write_u8(ds::render_mode_byte, 0);
    return held;
}

HeldByte begin_anim_camera_flag(const GameMemoryContext& memory, std::uint32_t guest_address, std::uint32_t a3,
                                bool fixes_on) {
    if (!fixes_on || guest_address != ds::print_object || !guards_hold(memory, anim_camera_guards)) return {};
    if (!valid_guest_pointer(a3, 164)) return {};
    const std::optional<std::uint32_t> kind = word_at(memory, a3, 0x48);
    const std::optional<std::uint32_t> flags = half_at(memory, a3, 6);
    // Comparing an optional with a value fails for nullopt, so an unreadable kind is refused as
    // well. Both bits of 0xC00 must be clear, since an object with one of them set needs no help.
    if (kind != ds::anim_camera_kind || !flags || (*flags & 0xC00u) != 0) return {};
    const std::optional<std::uint32_t> model = word_at(memory, a3, 0x40);
    // Four bytes before the name and 11 for the name make 15. Comparing the zero byte too keeps
    // out longer names that merely start the same way.
    if (!model || !valid_guest_pointer(*model, 15)) return {};
    static constexpr char name[] = "AnimCamera";   // with its zero byte: 11
    for (std::uint32_t i = 0; i < sizeof name; ++i)
        if (memory.read_u8(kseg0(*model + 4 + i)) != static_cast<std::uint8_t>(name[i])) return {};
    // Offset 6 is the upper byte of the big-endian flags half, so setting 4 here sets 0x0400 in
    // the half, one of the two bits tested above.
    const std::uint32_t at = kseg0(a3 + 6);
    const HeldByte held{at, memory.read_u8(at)};
    memory.write_u8(at, static_cast<std::uint8_t>(held.saved | 4u));
    return held;
}

HeldByte begin_door_indicator_opacity(const GameMemoryContext& memory, std::uint32_t actor) {
    if (!valid_guest_pointer(actor, 164)) return {};
    // A field that cannot be read compares unequal to the wanted value, so it leads to the same
    // refusal as a wrong one.
    if (half_at(memory, actor, 0x48) != ds::door_indicator_type || byte_at(memory, actor, 0x93) != 0u) return {};
    const std::optional<std::uint32_t> model = word_at(memory, actor, 0x68);
    // Nine bytes are needed because byte 8 is read. The word at 0x28 must be exactly 1.0 as a
    // float.
    if (!model || !valid_guest_pointer(*model, 9) || byte_at(memory, *model, 8) != 1u ||
        word_at(memory, actor, 0x28) != 0x3F80'0000u)
        return {};
    const std::uint32_t at = kseg0(actor + 0x39);
    const std::uint8_t opacity = memory.read_u8(at);
    // Opacity 0 must stay invisible and 255 is full already. Values from 1 to 254 are raised to
    // 255 for the call.
    if (opacity == 0 || opacity == 255) return {};
    memory.write_u8(at, 255);
    return {at, opacity};
}

// Separates three answers: nullopt for a different routine, -1 for a front object that is not
// singled out, and otherwise the number in s1, 0 to 40. The comparison is unsigned, so a negative
// s1 is refused too. A `front_site` of 0 means that its section is not loaded and matches no
// return address.
std::optional<std::int32_t> front_object_draw_id(std::uint32_t guest_address, bool enhancements, std::uint32_t ra,
                                                 std::uint32_t front_site, std::uint8_t front_mode, std::uint32_t a0,
                                                 std::uint32_t s1) noexcept {
    if (guest_address != ds::front_draw_object) return std::nullopt;
    if (enhancements && front_site != 0 && ra == front_site && front_mode == 24 && a0 == 52 && s1 <= 40)
        return static_cast<std::int32_t>(s1);
    return -1;
}

// Registers each pair of steps for the routine it concerns. The trace pairs are installed with
// address 0 to see calls of any routine, so they are left out when their lists are empty and cost
// nothing then.
void DrawScopes::attach(guest_os::GameCallPath& path) {
    using guest_os::scope_filter_bit;
    path.scopes.install(ScopeSlot::door_indicator_opacity, {&begin_door, &end_held_byte_door, this, ds::print_model_object});
    path.scopes.install(ScopeSlot::custom_object, {&begin_custom_object, &end_custom_object, this, ds::print_custom_object});
    // The trace scopes look at every call while a printed object or a scope is open.
    if (!m_links.print_types.empty())
        path.scopes.install(ScopeSlot::print_call_trace, {&begin_print_trace, &end_print_trace, this, 0, 0});
    if (!m_links.scope_calls.empty())
        path.scopes.install(ScopeSlot::scope_call_trace, {&begin_scope_trace, &end_scope_trace, this, 0, 0});
    path.scopes.install(ScopeSlot::actor_lod_override, {&begin_lod, &end_lod, this, ds::print_model_object});
    path.scopes.install(ScopeSlot::front_object_matrix_scale,
                        {&begin_front_scale, &end_front_scale, this, ds::front_draw_object});
    path.scopes.install(ScopeSlot::anim_camera_flag, {&begin_anim_camera, &end_anim_camera, this, ds::print_object});
}

// Puts this object in front of the scope steps already present and keeps them in `m_inner`. Attach
// once to a session: a second time would save this object as its own inner step, and `open` would
// then call itself without end.
void DrawScopes::attach(guest_os::DispatchSession& session) noexcept {
    m_inner = session.call_steps.scopes;
    session.call_steps.scopes = this;
}

// Sets the number of the front object being drawn before the inner steps run, so they can already
// read it. `close` goes the other way round: the inner steps finish first, then the previous
// number returns.
void DrawScopes::open(guest_os::DispatchCall& call) {
    if (call.guest_address == ds::front_draw_object) {
        const std::uint32_t base = detail::live_segment_base(ds::front_section);
        const GameMemoryContext memory = detail::memory_of(call);
        const std::uint8_t mode = memory.read_u8(ds::front_mode_byte);
        open_of<SavedFrontObjects>().push_back(drawn_front_object);
        // The optional has a value here, because the routine was tested above and that is the one
        // case for nullopt. Register 17 is s1.
        drawn_front_object = *front_object_draw_id(call.guest_address, enhancements(), call.ra(),
                                                   base != 0 ? base + ds::front_site : 0, mode, call.a(0),
                                                   call.reg(17));
    }
    if (m_inner != nullptr) m_inner->open(call);
}

// Passed on unchanged; without this the inner steps would lose their camera step once this object
// stands in front of them.
void DrawScopes::camera_step_now(guest_os::DispatchCall& call) {
    if (m_inner != nullptr) m_inner->camera_step_now(call);
}

void DrawScopes::close(guest_os::DispatchCall& call) noexcept {
    if (m_inner != nullptr) m_inner->close(call);
    if (call.guest_address != ds::front_draw_object) return;
    auto& open = open_of<SavedFrontObjects>();
    if (!open.empty()) drawn_front_object = pop(open);
}

}  // namespace zvk::game
