/*
 * Ties each hook context to the renderer State whose commands it handles and takes it through a
 * game frame. One mutex guards a map from State to Context, while a HookContextCell owns the
 * Context itself. For a frame, process_submitted_frame stores the inputs and clears the list
 * state, install_game_hooks rebuilds the command table and hands it to the interpreter, and
 * process_display_list_task runs the list with the context bound to the calling thread. A refused
 * command sets list_failed, which hook_context_ready reports until the next frame's inputs clear
 * it.
 */
#include "graphics/game_hooks.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "render/app/app.h"
#include "render/core/core.h"
#include "render/core/display_list_handlers.h"
#include "render/core/presentation_history.h"
#include "runtime/diagnostics/interpolation_trace_events.h"

namespace zvk::graphics {

namespace {

// Guards the context map. It is not recursive, so code that holds it must not call
// registered_hook_context, which locks it again.
std::mutex& hook_mutex() {
    static std::mutex mutex;
    return mutex;
}

/// Every context under the State its hooks are called with.
std::unordered_map<const Kiln::State*, Context*>& hook_context_map() {
    // The pointers do not own. A context's entry has to be replaced or erased before its cell lets
    // the context die.
    static std::unordered_map<const Kiln::State*, Context*> map;
    return map;
}


// Installed for 0xBD, so that command is passed over and the list goes on instead of being
// refused.
void hook_noop(Kiln::State&, Kiln::DisplayListCursor&) {}

// ---- Checked reads of guest records in a RAM view of host-order words ----------------------

struct GuestReader {
    // The u32, u8 and u16 reads below check no bounds; usable or record must have accepted the
    // whole extent first.
    RamView ram;

    /// Top byte 0x00, 0x80 or 0xA0, low 24 bits not 0, `n` bytes inside the view; words aligned.
    bool usable(std::uint32_t address, std::uint64_t n, bool word) const {
        const std::uint32_t top = address >> 24;
        if (top != 0x00 && top != 0x80 && top != 0xA0) return false;
        const std::uint32_t offset = address & 0xFFFFFFu;
        if (offset == 0 || (word && (address & 3) != 0)) return false;
        // The first comparison keeps the subtraction from wrapping. In a view of 0x400000 bytes,
        // offset 0x3FFFFC passes with n = 4 and fails with n = 8.
        return offset <= ram.size && ram.size - offset >= n;
    }
    /// A record pointer: physical, KSEG0 or KSEG1, low 24 bits not 0, `n` bytes left.
    bool record(std::uint32_t address, std::uint64_t n) const {
        // The same three top bytes as in usable, but no alignment is asked for.
        const bool form = address < 0x01000000u || (address >= 0x80000000u && address <= 0x80FFFFFFu) ||
                          (address >= 0xA0000000u && address <= 0xA0FFFFFFu);
        const std::uint32_t offset = address & 0xFFFFFFu;
        return form && offset != 0 && offset <= ram.size && ram.size - offset >= n;
    }
    // Copies the word unchanged, since the view already holds its words in host order.
    std::uint32_t u32(std::uint32_t address) const {
        std::uint32_t word = 0;
        std::memcpy(&word, ram.data + (address & 0xFFFFFFu), 4);
        return word;
    }
    // The words are stored in host order, so a guest byte sits mirrored within its word: guest
    // offset 0x101 is read at index 0x102.
    std::uint8_t u8(std::uint32_t address) const { return ram.data[(address & 0xFFFFFFu) ^ 3u]; }
    // Joins two single-byte reads, high byte first, so each byte gets its own mirroring and the
    // address need not be aligned.
    std::uint16_t u16(std::uint32_t address) const {
        return static_cast<std::uint16_t>((u8(address) << 8) | u8(address + 1));
    }
};

}  // namespace

// Each thread has its own current context, null until a CurrentHookContextScope sets one.
constinit thread_local Context* detail::current_hook_context = nullptr;

// Remembers the context it displaces, so scopes can nest; they must end in reverse order on the
// thread that opened them.
CurrentHookContextScope::CurrentHookContextScope(Context* context) noexcept
    : m_previous(detail::current_hook_context) {
    detail::current_hook_context = context;
}

CurrentHookContextScope::~CurrentHookContextScope() { detail::current_hook_context = m_previous; }

// A change of rate discards the whole history, so nothing recorded under one clock is kept under
// the other. The same rate leaves it alone, and a rate other than 50 or 60 throws before anything
// changes.
void set_presentation_vi_rate(ShapeHistory& history, std::uint32_t rate) {
    if (rate != 50 && rate != 60) throw std::invalid_argument("Unsupported presentation VI clock");
    if (history.vi_rate == rate) return;
    history = ShapeHistory{};
    history.vi_rate = rate;
}

// With hooks enabled, an unsupported rate in the bindings throws from here, before the context is
// registered. With hooks disabled the rate is not looked at.
Context::Context(Kiln::Application* owner, bool interpolating, const GameHookSettings& hook_settings)
    : settings(hook_settings),
      application(owner),
      state(owner != nullptr ? owner->state.get() : nullptr),
      interpolation(interpolating) {
    if (settings.hooks_enabled)
        for (ShapeHistory& history : shape_histories)
            set_presentation_vi_rate(history, settings.bindings.presentation_vi_rate);
}

// The null application lasts for the context's life; rebuild_game_hook_context and
// process_display_list_task use it to tell a bare State from one an application owns.
Context::Context(Kiln::State& bare, bool interpolating, const GameHookSettings& hook_settings)
    : Context(static_cast<Kiln::Application*>(nullptr), interpolating, hook_settings) {
    state = &bare;
}

namespace {

// A context without a State is still returned in its cell but gets no map entry. try_emplace
// leaves an entry already present for the State as it is.
std::unique_ptr<HookContextCell> register_context(std::unique_ptr<Context> context) {
    auto cell = std::make_unique<HookContextCell>();
    cell->context = std::move(context);
    if (const Kiln::State* state = cell->context->state; state != nullptr) {
        const std::lock_guard lock(hook_mutex());
        hook_context_map().try_emplace(state, cell->context.get());
    }
    return cell;
}

}  // namespace

std::unique_ptr<HookContextCell> create_game_hook_context(Kiln::Application* application, bool interpolation,
                                                          const GameHookSettings& settings) {
    return register_context(std::make_unique<Context>(application, interpolation, settings));
}

std::unique_ptr<HookContextCell> create_game_hook_context(Kiln::State& state, bool interpolation,
                                                          const GameHookSettings& settings) {
    return register_context(std::make_unique<Context>(state, interpolation, settings));
}

// Carries over the owner and the settings; all else starts afresh, shape histories included. The
// new context is built before the lock is taken, so a throwing constructor leaves the cell and the
// map unchanged. Its command table is not installed until install_game_hooks runs again.
void rebuild_game_hook_context(HookContextCell& cell, bool interpolation) {
    if (cell.context == nullptr) throw std::out_of_range("invalid unordered_map<K, T> key");
    const Context& current = *cell.context;
    auto fresh = current.application != nullptr
                     ? std::make_unique<Context>(current.application, interpolation, current.settings)
                     : std::make_unique<Context>(*current.state, interpolation, current.settings);
    std::unique_ptr<Context> old;
    {
        const std::lock_guard lock(hook_mutex());
        const auto entry = hook_context_map().find(fresh->state);
        if (entry != hook_context_map().end()) {
            // Map and cell change under one lock, so a lookup finds either the old context before
            // the swap or the new one after it. The raw pointer must be stored before fresh is
            // moved away.
            entry->second = fresh.get();
            old = std::exchange(cell.context, std::move(fresh));
        }
    }
    // The old context, or the unregistered new one, is destroyed outside the lock.
    if (old == nullptr) throw std::out_of_range("invalid unordered_map<K, T> key");
}

// Emptying the cell first makes a second call return early. The local context is declared before
// the lock, so its destructor runs after the mutex is released.
void destroy_game_hook_context(HookContextCell& cell) noexcept {
    std::unique_ptr<Context> context = std::move(cell.context);
    if (context == nullptr) return;
    Kiln::Application* application = context->application;
    if (const Kiln::State* state = context->state; state != nullptr) {
        const std::lock_guard lock(hook_mutex());
        hook_context_map().erase(state);
        // No history record of this context's frames outlives it.
        if (application != nullptr && application->workloadQueue != nullptr)
            for (const Kiln::Workload& workload : application->workloadQueue->workloads)
                publish_presentation_history(reinterpret_cast<std::uintptr_t>(&workload), nullptr);
    }
}

// Tells whether the context exists and no command has been refused since the frame's inputs were
// set.
bool hook_context_ready(const HookContextCell* cell) noexcept {
    return cell != nullptr && cell->context != nullptr && cell->context->list_failed == 0;
}

// The lock covers the lookup alone. The returned pointer holds only until the context's cell is
// rebuilt or destroyed.
Context* detail::registered_hook_context(const Kiln::State* state) {
    const std::lock_guard lock(hook_mutex());
    const auto entry = hook_context_map().find(state);
    return entry != hook_context_map().end() ? entry->second : nullptr;
}

// ---- The per-frame entry ---------------------------------------------------------------------

std::vector<DepthPassRange> collect_depth_pass_ranges(const GameHookSettings& settings, RamView ram) {
    // Works in two passes: first it marks the materials that have a texel whose fourth byte is
    // 255, then it collects the vertex ranges of the runs that use them. A bad root or table gives
    // an empty result; a bad material, part or run is just skipped.
    std::vector<DepthPassRange> ranges;
    const GuestReader read{ram};
    if (ram.data == nullptr) return ranges;
    const std::uint32_t slot = settings.bindings.globals_current_track;
    if (!read.usable(slot, 4, true)) return ranges;
    const std::uint32_t root = read.u32(slot);
    if (!read.record(root, 48)) return ranges;
    const std::uint32_t materials = read.u32(root), parts = read.u32(root + 4);
    const std::uint32_t material_count = read.u16(root + 24), part_count = read.u16(root + 26);
    // These limits bound the loops below, and the 256 also matches the size of the marked array.
    if (material_count < 1 || material_count > 256 || part_count < 1 || part_count > 512) return ranges;
    if (!read.usable(materials, material_count * 8ull, true) || !read.usable(parts, part_count * 72ull, true))
        return ranges;

    std::array<bool, 256> marked{};
    for (std::uint32_t i = 0; i < material_count; ++i) {
        const std::uint32_t entry = materials + 8 * i;
        if (!read.usable(entry, 4, true)) continue;
        const std::uint32_t material = read.u32(entry);
        // The 32-byte header is checked by itself, because the texel count that sets the full size
        // is read from it.
        if (!read.record(material, 32) || (read.u8(material + 2) & 0x0F) != 0) continue;
        if ((read.u16(material + 6) & 0x4) == 0) continue;
        const std::uint32_t texels = static_cast<std::uint32_t>(read.u8(material)) * read.u8(material + 1);
        // Texels follow the header at 4 bytes each: sizes 64 and 32 give 2048 texels, so 32 + 8192
        // = 8224 bytes must lie in the view.
        if (texels < 1 || texels > 16384 || !read.record(material, 32 + texels * 4ull)) continue;
        // Stops at the first matching texel, as one is enough to mark the material.
        for (std::uint32_t t = 0; t < texels && !marked[i]; ++t)
            marked[i] = read.u8(material + 32 + 4 * t + 3) == 255;
    }
    for (std::uint32_t k = 0; k < part_count; ++k) {
        const std::uint32_t part = parts + 72 * k;
        const std::uint32_t vertices = read.u32(part + 4), runs = read.u32(part + 12);
        const std::uint32_t vertex_count = read.u16(part + 38), run_count = read.u16(part + 40);
        if (vertex_count < 1 || vertex_count > 32768 || run_count < 1 || run_count > 4096) continue;
        // Asks for one run more than the count, because a run's end is read from the record after
        // it.
        if (!read.usable(vertices, vertex_count * 16ull, false) || !read.usable(runs, (run_count + 1) * 16ull, false))
            continue;
        // Drops the segment bits, so the ranges hold physical addresses: 0x80123450 becomes
        // 0x00123450.
        const std::uint32_t base = vertices & 0x1FFFFFFFu;
        for (std::uint32_t j = 0; j < run_count; ++j) {
            const std::uint32_t run = runs + 16 * j;
            const std::uint32_t material = read.u8(run);
            if (material >= material_count || !marked[material] || (read.u8(run + 12) & 0x8) == 0) continue;
            // A run covers the vertices from its own first index up to that of the next record. At
            // 16 bytes a vertex, base 0x1000 with first 4 and end 10 gives 0x1040 to 0x10A0. Empty
            // and backward runs are dropped.
            const std::uint32_t first = read.u16(run + 8), end = read.u16(run + 16 + 8);
            if (first < end && end <= vertex_count) ranges.push_back({base + 16 * first, base + 16 * end});
        }
    }
    // Orders by start address only; overlapping or equal ranges are kept, not merged.
    std::sort(ranges.begin(), ranges.end(),
              [](const DepthPassRange& a, const DepthPassRange& b) { return a.start < b.start; });
    return ranges;
}

void fill_word_table32(std::array<std::uint32_t, 32>& table, std::uint32_t value) noexcept { table.fill(value); }

// Runs once from process_submitted_frame and serves as the table's reset callback. The renderer's
// own reset happens even for a State with no context; the rest clears the addresses, matrix slots
// and vertex marks that one list must not inherit from another.
void hook_begin_display_list(Kiln::State& state) {
    Kiln::f3dReset(state);
    Context* context = hook_context_for_state(&state);
    if (context == nullptr) return;
    Context& c = *context;
    c.matrix_base = 0;
    c.vertex_base = 0;
    c.image_table_address = 0;
    c.image_entry = 0;
    c.image_index = 0;
    c.vertex_cursor = 0;
    c.current_matrix_slot = 0;
    c.loaded_vertex_mask = {};
    fill_word_table32(c.slot_words, 0);
    fill_word_table32(c.slot_addresses, 0);
    c.loaded_matrix_mask = 0;
    c.slot_finite.fill(0);
    c.slot_source.fill(0);
    c.slot_object_key.fill(0);
    // The bindings point into the frame's scene identity, which a new frame replaces.
    c.slot_bound.fill(nullptr);
    c.slot_reflection.fill(nullptr);
    c.main_framebuffer_target = 0;
    c.anchored_vertex_mode = 0;
    c.geometry_mode_mirror = 0;
}

// Must come before process_display_list_task, which reads the RAM view stored here. The per-frame
// records are emptied, but the shape histories are not touched and so carry over from frame to
// frame.
void process_submitted_frame(HookContextCell& cell, RamView ram, std::uint64_t frame_number,
                             FrameSwitches switches, const PresentationOverlayState& overlay,
                             const DayNightFogQuery& fog_query,
                             std::shared_ptr<const PresentationSceneIdentity> scene_identity) {
    Context* context = cell.context.get();
    if (context == nullptr) return;
    Context& c = *context;
    c.fog_query = fog_query;
    // May release the previous identity while slot_bound still points into it; the reset at the
    // end of this function clears those pointers before a list runs.
    c.scene_identity = std::move(scene_identity);
    c.vertex_records.clear();
    c.vertex_shadow_records.clear();
    c.matrix_history.clear();
    c.enhanced_shadows = switches.enhanced_shadows;
    c.frame_number = frame_number;
    c.ram_view = ram;
    c.overlay = overlay;
    c.overlay_drawn = false;
    c.depth_pass_ranges.clear();
    // The scan sees at most the first 4 MiB, so a record beyond that fails the reader's checks.
    // Without the bug fixes or the hooks, the ranges stay empty.
    if (switches.native_bug_fixes && c.settings.hooks_enabled)
        c.depth_pass_ranges = collect_depth_pass_ranges(c.settings, {ram.data, std::min<std::size_t>(ram.size, 0x400000)});
    c.command_count = 0;
    c.counters = {};
    // Lifts the previous frame's refusal; otherwise hook_context_ready would stay false for good.
    c.list_failed = 0;
    if (c.state != nullptr) hook_begin_display_list(*c.state);
}

void process_display_list_task(HookContextCell& cell, std::uint32_t address) {
    Context* context = cell.context.get();
    if (context == nullptr || context->state == nullptr) return;
    Context& c = *context;
    Kiln::State& state = *c.state;
    // Keeps the offset into the RAM view: 0x80123450 becomes 0x123450.
    c.display_list_address = address & 0xFFFFFFu;
    c.frame_blend = frame_blend_for_list(c.settings, c.ram_view, c.display_list_address, frame_blend_blur_mode());
    // Both counters run on across frames, so their values before the list are needed to tell what
    // this list added.
    const std::uint64_t commands_before = state.commandsRun;
    const std::uint64_t stamp_before = state.framebufferManager.modificationCounter;
    {
        // Binds the context for the interpreter's run only; the previous one comes back even if
        // the run throws.
        const CurrentHookContextScope current(&c);
        if (c.application != nullptr)
            c.application->processDisplayLists(c.ram_view.data, c.display_list_address, 0, true);
        else if (state.interpreter != nullptr && c.ram_view.data != nullptr)
            state.interpreter->processDisplayLists(c.display_list_address, c.ram_view.data + c.display_list_address);
    }
    // The commands the interpreter ran stand for the hooks' own count, which only some hooks keep.
    c.command_count += state.commandsRun - commands_before;

    // The end of the game frame, as the texture cache's and presentation's traces read it.
    zvk::hookFrameNumber.store(c.frame_number, std::memory_order_relaxed);
    // The frame number is published only if this list changed a 16-bit colour image at least 320
    // wide. Smaller images do not count, and one match is enough.
    for (const auto& [key, framebuffer] : state.framebufferManager.framebuffers)
        if (framebuffer.modifiedStamp > stamp_before && framebuffer.siz == 2 && framebuffer.width >= 320 &&
            framebuffer.lastDrawUsage == Kiln::RenderTarget::colorUsage) {
            zvk::newestGameFrameVi.store(c.frame_number, std::memory_order_relaxed);
            break;
        }
}

// ---- The game's command table -----------------------------------------------------------------

void install_game_hooks(HookContextCell& cell) {
    // The order matters: the standard handlers come first, then refusals for the empty slots, then
    // the game's own handlers over both.
    Context* context = cell.context.get();
    if (context == nullptr || context->state == nullptr) return;
    Context& c = *context;
    // Starting from a blank table keeps a slot set by an earlier install, such as the traced 0xF6,
    // from staying behind.
    c.game_gbi = Kiln::GBI{};
    Kiln::GBI& gbi = c.game_gbi;
    gbi.family = static_cast<std::uint32_t>(Kiln::GBIFamily::F3D);
    Kiln::GBI::setupRDP(gbi, true);
    Kiln::GBI::setupF3D(gbi);
    // An opcode without a handler is thus refused and recorded, rather than called through a null
    // pointer.
    for (Kiln::GBIHandler& slot : gbi.slots)
        if (slot == nullptr) slot = hook_unsupported_command;
    gbi.slots[0x09] = hook_unsupported_command;
    gbi.slots[0xBD] = hook_noop;
    gbi.slots[0x01] = hook_matrix;
    gbi.slots[0x02] = hook_set_image_table;
    gbi.slots[0x03] = hook_move_memory;
    gbi.slots[0x04] = hook_vertex;
    gbi.slots[0x05] = hook_triangles;
    gbi.slots[0xB5] = hook_ignore_command;
    gbi.slots[0xBC] = hook_move_word;
    gbi.slots[0xBF] = hook_set_address_bases;
    gbi.slots[0x06] = hook_display_list;
    gbi.slots[0x07] = hook_rdp_command_block;
    gbi.slots[0xB6] = hook_clear_geometry_mode;
    gbi.slots[0xB7] = hook_set_geometry_mode;
    gbi.slots[0xBE] = hook_cull_display_list;
    gbi.slots[0xE4] = hook_texture_rectangle;
    gbi.slots[0xE5] = hook_texture_rectangle_flip;
    gbi.slots[0xE9] = hook_full_sync;
    gbi.slots[0xF3] = hook_load_block;
    // Without the trace, 0xF6 keeps what the steps above gave it.
    if (diagnostics::interpolation_trace_enabled()) gbi.slots[0xF6] = hook_fill_rectangle;
    gbi.slots[0xF9] = hook_set_blend_color;
    gbi.slots[0xFB] = hook_set_env_color;
    gbi.slots[0xFD] = hook_set_texture_image;
    gbi.slots[0xFE] = hook_set_depth_image;
    gbi.slots[0xFF] = hook_set_color_image;
    gbi.resetCallback = hook_begin_display_list;
    // The interpreter gets a pointer into this context, so the table must be installed again once
    // the context has been rebuilt.
    if (c.state->interpreter != nullptr) c.state->interpreter->setActiveGBI(&gbi);
    if (c.state->rsp != nullptr) c.state->rsp->setGBIConstants(gbi);
}

// Keyed by the low 24 bits, so 0x80200000 and 0x00200000 name the same list. An invalid query
// removes the one waiting for that list, and a newer valid one replaces it.
void FogQueryDeposits::deposit(std::uint32_t display_list, const DayNightFogQuery& query) {
    const std::uint32_t key = display_list & 0xFFFFFFu;
    if (query.valid == 0) {
        m_queries.erase(key);
        return;
    }
    // Bounds the queries nobody took: on reaching 16 entries, all are dropped before the new one
    // goes in.
    if (m_queries.size() >= 16) m_queries.clear();
    m_queries[key] = query;
}

// Hands a query out once, removing it; a list with none waiting gets a default query.
DayNightFogQuery FogQueryDeposits::take(std::uint32_t display_list) {
    const auto entry = m_queries.find(display_list & 0xFFFFFFu);
    if (entry == m_queries.end()) return {};
    const DayNightFogQuery query = entry->second;
    m_queries.erase(entry);
    return query;
}

DayNightFogQuery take_display_list_fog_query(FogQueryDeposits& deposits, std::uint32_t display_list) {
    return deposits.take(display_list);
}

// Marks the frame's list as failed, records where it stopped and leaves the cursor null. Without a
// context there is nowhere to record, so only the cursor is cleared.
void reject_display_list_command(Kiln::State& state, Kiln::DisplayListCursor* cursor) {
    Context* context = hook_context_for_state(&state);
    if (context == nullptr) {
        if (cursor != nullptr) *cursor = nullptr;
        return;
    }
    Context& c = *context;
    c.list_failed = 1;
    HookFault& fault = c.counters.fault;
    // Once a code or a non-zero call offset is recorded, later refusals leave detail and value
    // alone. The command words below are still overwritten each time a live cursor is passed.
    if (fault.code == 0 && fault.detail == 0) {
        fault.detail = c.counters.last_call_offset;
        fault.value = c.counters.last_call_target;
    }
    if (cursor == nullptr) return;
    if (const Kiln::DisplayListCursor at = *cursor; at != nullptr) {
        // The words are read here because the cursor is about to be cleared.
        const Kiln::GBIParams words(at);
        fault.w0 = words.w0;
        fault.w1 = words.w1;
        bool placed = false;
        const std::array<const std::uint8_t*, 2> bases{state.rdram, c.ram_view.data};
        for (const std::uint8_t* base : bases) {
            // 0x7FFFF8 is 8 MiB less 8, the last offset at which a whole 8-byte command fits. The
            // State's RAM is tried first, then the frame's view.
            if (base == nullptr || base > at || static_cast<std::size_t>(at - base) > 0x7FFFF8) continue;
            fault.offset = static_cast<std::int32_t>(at - base);
            placed = true;
            break;
        }
        // A cursor outside both images leaves the fault's offset as it was, though its words are
        // kept.
        if (!placed) {
            *cursor = nullptr;
            return;
        }
    }
    *cursor = nullptr;
}

void hook_unsupported_command(Kiln::State& state, Kiln::DisplayListCursor& cursor) {
    reject_display_list_command(state, &cursor);
}

// A missing cell or context yields default counters, so the caller never keeps stale values in
// out.
void snapshot_hook_counters(const HookContextCell* cell, HookCounters& out) noexcept {
    out = cell != nullptr && cell->context != nullptr ? cell->context->counters : HookCounters{};
}

}  // namespace zvk::graphics
