/*
 * Carries a call to a guest address through to translated code. When the address has a function,
 * run finds its section, prepares overlays, switches the current section, and performs the call
 * between the before and after stages; the section is switched back even if an exception leaves.
 * When it has none, the call goes to the overlay routes: first the registry, then a section linked
 * at that address, then the game's module table. Those routes publish the overlay and call its
 * function directly, without the stages, scopes or section switch. Counters and journal entries
 * are kept along the way.
 */
#include "runtime/guest_os/translated_call_path.h"

#include <cstdio>

#include "runtime/diagnostics/diagnostics.h"
#include "runtime/execution/execution.h"
#include "runtime/guest_os/module_table.h"
#include "runtime/guest_os/overlay_publication_trap.h"
#include "runtime/guest_os/internal/service_journal.h"

namespace zvk::guest_os {
namespace {

namespace category = diagnostics::trap_category;
using execution::SectionRecord;

constexpr std::uint32_t relocatable_kind = 1;
constexpr std::uint32_t hints_talk_offset = 0x2540;
constexpr std::uint32_t hint_active_offset = 0xD80;

// The end is exclusive: a section at 0x8000'1000 of size 0x100 holds 0x8000'10FF but not
// 0x8000'1100. The 64-bit sum keeps a section near the top of the address space from wrapping.
bool holds(const SectionRecord& section, std::uint32_t address) noexcept {
    return section.vram <= address && std::uint64_t{address} < std::uint64_t{section.vram} + section.text_size;
}

// Journal fields are signed; the bits of an address such as 0x8000'1000 are kept although the
// number turns negative.
std::int32_t as_subject(std::uint32_t value) noexcept { return static_cast<std::int32_t>(value); }

void trace_call(void* data, TranslatedCall& call) {
    trace_guest_call(*static_cast<DispatchSession*>(data), call.guest_address(), call.ctx());
}

// Adds up the time from dispatch entry to this point. Keeping the sum and the count apart allows a
// mean to be formed later.
void count_dispatch_prefix(void* data, TranslatedCall& call) {
    DispatchSession& s = *static_cast<DispatchSession*>(data);
    if (!s.cpu_costs_enabled) return;
    s.dispatch_prefix_ns += static_cast<std::uint64_t>(s.clock().now_ns() - call.dispatch.entry_ns);
    s.dispatch_prefix_count += 1;
}

}  // namespace

// The session's address is stored in the path's lists, so the session must stay alive as long as
// calls are made through the path.
void add_standard_call_work(GameCallPath& path) {
    DispatchSession* session = &path.session();
    path.before(BeforeCall::traced_call).add({&trace_call, session});
    path.before(BeforeCall::profiling_prefix).add({&count_dispatch_prefix, session});
}

void GameCallPath::run(DispatchCall& dispatch) {
    // Step 1.
    const GuestFunction function = ::lookup_guest_function(dispatch.guest_address);
    if (function == nullptr) {
        run_linked_overlay(dispatch);
        return;
    }
    TranslatedCall call{dispatch};
    call.function = function;
    call.metadata = &resolve_section_metadata(dispatch);   // step 2
    prepare_overlay(call);                                  // step 3
    argument_capture.run(call);                             // step 4
    // Must come before the guard below, which restores the caller section that this step saves. A
    // failure in steps 2 to 4 leaves the current section untouched and needs no restoring.
    enter_section(call);                                    // step 5
    // A call that leaves by an exception still ends its open scopes and gives the caller its
    // section back.
    struct Unwind {
        GameCallPath& path;
        TranslatedCall& call;
        bool left = false;
        ~Unwind() {
            if (left) return;
            // An exception escaping a destructor during unwinding would end the process, so one
            // from a scope's end is dropped and the section is still restored.
            try {
                path.scopes.end_all(call);
            } catch (...) {
                // The exception already leaving the call is the one to report.
            }
            path.current_section_index = call.caller_section_index;
            path.current_section_is_overlay = call.caller_section_is_overlay;
        }
    } unwind{*this, call};
    run_before_call(call);                                  // step 6
    perform_call(call);                                     // step 7
    run_after_call(call);                                   // step 8
    leave_section(call);                                    // step 9
    // Set last, so an exception in steps 6 to 9 still finds the guard armed.
    unwind.left = true;
}

// Work and scopes are interleaved in a fixed order, so later work runs inside the scopes opened
// before it.
void GameCallPath::run_before_call(TranslatedCall& call) {
    before_call.run(call);
    scopes.begin(call, ScopeSlot::door_indicator_opacity, ScopeSlot::shoulder_view);
    before(BeforeCall::shoulder_and_takeoff).run(call);
    scopes.begin(call, ScopeSlot::modern_character_update, ScopeSlot::print_call_trace);
    before(BeforeCall::traced_call).run(call);
    // The slot range includes both ends, so naming the same slot twice opens just that one.
    scopes.begin(call, ScopeSlot::scope_call_trace, ScopeSlot::scope_call_trace);
    before(BeforeCall::dispatch_edits).run(call);
    before(BeforeCall::profiling_prefix).run(call);
    before(BeforeCall::call_observers).run(call);
    before(BeforeCall::scene_capture).run(call);
    scopes.begin(call, ScopeSlot::actor_lod_override, ScopeSlot::anim_camera_flag);
    before(BeforeCall::call_start).run(call);
}

// Stages run by ascending AfterCall value, not by the order of the cases in the switch. Three
// scopes end at stages of their own; scope_ends closes what is still open.
void GameCallPath::run_after_call(TranslatedCall& call) {
    for (std::size_t n = 0; n < after_call_stages; ++n) {
        const auto step = static_cast<AfterCall>(n);
        // The general after-call list takes the place of this stage, so work put in after_stages
        // under this value would not run.
        if (step == AfterCall::window_probes) {
            after_call.run(call);
            continue;
        }
        if (!after_stages[n].empty()) after_stages[n].run(call);
        // Tested after the stage's own work and again at each stage; once no scope is open, the
        // rest of the loop only runs stage work.
        if (call.open_scopes == 0) continue;
        switch (step) {
        case AfterCall::end_hidden_thrusters: scopes.end_early(call, ScopeSlot::hidden_ship_thrusters); break;
        case AfterCall::end_anim_camera_flag: scopes.end_early(call, ScopeSlot::anim_camera_flag); break;
        case AfterCall::end_door_indicator: scopes.end_early(call, ScopeSlot::door_indicator_opacity); break;
        case AfterCall::scope_ends: scopes.end_all(call); break;
        default: break;
        }
    }
}

// The result is true whenever it returns, since a failed lookup goes to fail; callers therefore
// use the record without testing.
bool GameCallPath::read_section(std::uint32_t index, SectionRecord& out, std::uint32_t guest_address) {
    if (::get_section_record(index, &out) != 1) m_session.fail(category::generated, "section-metadata", guest_address);
    return true;
}

// Looks in the call's cache entry, then in the map by address, and scans the sections only when
// both miss. Pointers to map elements are kept in cache entries and calls, so elements must not
// move when the map grows.
const SectionMetadata& GameCallPath::resolve_section_metadata(DispatchCall& call) {
    SdkBindingCacheEntry* entry = call.cache_entry;
    if (entry != nullptr && entry->section_metadata != nullptr) return *entry->section_metadata;
    auto found = section_metadata_cache.find(call.guest_address);
    if (found == section_metadata_cache.end()) {
        // Stays at its defaults if no section holds the address. That result is cached too, so the
        // scan is not repeated for it.
        SectionMetadata metadata;
        const std::uint32_t count = ::section_count();
        for (std::uint32_t index = 0; index < count; ++index) {
            SectionRecord record{};
            read_section(index, record, call.guest_address);
            if (!holds(record, call.guest_address)) continue;
            metadata.section_index = static_cast<std::int32_t>(index);
            metadata.section = record;
            break;
        }
        found = section_metadata_cache.emplace(call.guest_address, metadata).first;
    }
    if (entry != nullptr) entry->section_metadata = &found->second;
    return found->second;
}

// Being noexcept, an exception raised in here would end the process and not unwind through the
// call.
void GameCallPath::trap_publication(std::uint32_t guest_address) noexcept {
    guest_os::trap_overlay_publication(m_session.trap_session(), m_overlays.publish_failure_reason, guest_address);
}

// The overlay's code and data must be in place before the function runs. The loader check comes
// first because it goes by address alone, whereas the rest applies to relocatable sections.
void GameCallPath::prepare_overlay(TranslatedCall& call) {
    const std::uint32_t address = call.guest_address();
    if (address == guest_os::guest_overlay_loader && !guest_os::prepare_cold_overlay(m_overlays, call.dispatch.a(0)))
        m_session.fail(category::runlink, "cold-load-identity", address);
    const SectionMetadata& metadata = *call.metadata;
    if (metadata.section.kind != relocatable_kind) return;
    const auto index = static_cast<std::uint32_t>(metadata.section_index);
    if (!guest_os::load_overlay_via_guest(m_overlays, metadata.section, call.ctx()))
        m_session.fail(category::runlink, "guest-overlay-load", address);
    // Publication here is limited to sections whose address was prepared earlier; for others,
    // loading through the guest is enough.
    if (m_overlays.prepared_vrams.contains(metadata.section.vram) &&
        !guest_os::publish_cold_overlay(m_overlays, index, metadata.section, false))
        trap_publication(address);
    publish_hint_text_section(call);
}

// Acts when another overlay calls into the hint text section. It runs before enter_section, so the
// current section is still the caller's; after the switch, the test would compare the section with
// itself.
void GameCallPath::publish_hint_text_section(TranslatedCall& call) {
    const SectionMetadata& metadata = *call.metadata;
    if (!current_section_is_overlay || metadata.section_index != static_cast<std::int32_t>(hint_text_section_index) ||
        current_section_index == static_cast<std::int32_t>(hint_text_section_index))
        return;
    // Read before publishing, so that the journal records the first publication and not later
    // calls.
    const bool published = m_overlays.published_sections.contains(hint_text_section_index);
    if (!guest_os::publish_cold_overlay(m_overlays, hint_text_section_index, metadata.section, false))
        trap_publication(call.guest_address());
    if (!published)
        append_journal_event(m_session.journal, journal_event::overlay_published, as_subject(hint_text_section_index),
                             as_subject(metadata.section.vram), as_subject(call.guest_address()));
}

void GameCallPath::enter_section(TranslatedCall& call) {
    // Register 0 reads as zero on this processor, and translated code may depend on it, so a
    // leftover value is cleared.
    call.ctx().gpr[0] = 0;
    m_session.generated_calls += 1;
    // Saved in the call and not in the path, so nested calls each give back their own caller's
    // section.
    call.caller_section_index = current_section_index;
    call.caller_section_is_overlay = current_section_is_overlay;
    current_section_index = call.metadata->section_index;
    current_section_is_overlay = call.metadata->section.kind == relocatable_kind;
}

void GameCallPath::perform_call(TranslatedCall& call) {
    // Replacements are tried in list order. The first that returns true has handled the call, so
    // later ones and the translated function are skipped.
    for (const CallReplacement& replacement : replacements)
        if (replacement.run(replacement.data, call)) return;
    call.function(call.dispatch.rdram, call.dispatch.ctx);
}

// The section is restored before the section_restored work, which therefore sees the caller's
// section.
void GameCallPath::leave_section(TranslatedCall& call) {
    current_section_index = call.caller_section_index;
    current_section_is_overlay = call.caller_section_is_overlay;
    const std::uint32_t address = call.guest_address();
    // The result register is read after the after-call stages, so a value changed by one of them
    // is the value counted.
    if (address == game_obj_cut_camera_active && call.ctx().gpr[2] != 0) cut_camera_active_calls += 1;
    if (address == overlay_hint_active) record_hint_active_result(call.ctx());
    if (!section_restored.empty()) section_restored.run(call);
}

void GameCallPath::record_hint_active_result(const zadezo_context& ctx) noexcept {
    // Keeps the low 32 bits for display or comparison, while the zero test looks at the whole
    // register.
    hint_text.active_last_return = static_cast<std::uint32_t>(ctx.gpr[2]);
    if (ctx.gpr[2] != 0) {
        hint_text.active_nonzero_returns += 1;
    } else {
        hint_text.active_zero_returns += 1;
    }
}

// Reached when the address has no translated function yet. The registry may deal with the call
// completely; otherwise the first relocatable section linked over the address is used.
void GameCallPath::run_linked_overlay(DispatchCall& call) {
    const std::uint32_t address = call.guest_address;
    if (m_registry != nullptr && m_registry->dispatch_gate(address, call.rdram, call.ctx) == zvk::execution::OverlayStatus::done) return;
    for (std::uint32_t index = 0; index < section_scan_limit && index < ::section_count(); ++index) {
        SectionRecord record{};
        read_section(index, record, address);
        if (record.kind != relocatable_kind || !holds(record, address)) continue;
        run_linked_section(call, index, record);
        return;
    }
    // No section is linked at this address, so it can only belong to a module the game placed
    // elsewhere.
    run_module_table_route(call);
}

// An overlay section holds the address at its linked VRAM but is not live yet.
void GameCallPath::run_linked_section(DispatchCall& call, std::uint32_t index, const SectionRecord& record) {
    const std::uint32_t address = call.guest_address;
    if (!guest_os::load_overlay_via_guest(m_overlays, record, *call.ctx) ||
        !guest_os::publish_cold_overlay(m_overlays, index, record, false))
        trap_publication(address);
    append_journal_event(m_session.journal, journal_event::overlay_published, as_subject(index), as_subject(record.vram),
                         as_subject(address));
    // The lookup in run found nothing for this address; it is repeated now that publication has
    // succeeded.
    const GuestFunction function = ::lookup_guest_function(address);
    if (function == nullptr) m_session.fail(category::generated, "overlay-lookup", address);
    // The hints character's control routine also goes to the watched-call record of the game
    // routines, which this build lacks.
    if (index == hints_character_section_index && address - record.vram == hints_talk_offset) hints_talk_calls += 1;
    call.ctx->gpr[0] = 0;
    function(call.rdram, call.ctx);
    if (address == overlay_hint_active) record_hint_active_result(*call.ctx);
}

// Takes an offset within the section, because the RAM address varies with where the game put the
// module. Calls are counted before they run, so one that leaves by an exception is included.
void GameCallPath::count_linked_call(std::uint32_t section, std::uint32_t offset) {
    if (section == hints_character_section_index) {
        if (offset == hints_talk_offset) hints_talk_calls += 1;
        return;
    }
    if (section != hint_text_section_index) return;
    switch (offset) {
    case 0x148: hint_text.start_calls += 1; break;
    case 0x70C: hint_text.advance_calls += 1; break;
    case 0xD6C: hint_text.stop_calls += 1; break;
    case 0xD80: hint_text.active_calls += 1; break;
    case 0x16B4: hint_text.accept_calls += 1; break;
    case 0x1CCC: hint_text.update_calls += 1; break;
    default: break;
    }
}

// The game loaded the overlay at a RAM address of its own: its module table names the module,
// whose sizes identify the translated section.
void GameCallPath::run_module_table_route(DispatchCall& call) {
    const std::uint32_t address = call.guest_address;
    guest_os::CoveringRecord covering;
    const guest_os::CoverResult found = guest_os::find_guest_record_covering(
        m_overlays.ram, guest_os::module_table_pointer, guest_os::module_table_rows, address, covering);
    // Every outcome but found must end in fail, which is relied on not to return: the cases have
    // no break and would run into the next.
    switch (found) {
    case guest_os::CoverResult::found:
        break;
    case guest_os::CoverResult::no_table:
    case guest_os::CoverResult::none: {
        const PiDmaRecord& dma = m_session.last_pi_dma;
        // If a PI transfer has been recorded, its addresses and size go into the failure name, as
        // it may be what brought the code in.
        if (dma.size != 0) {
            // Fifteen characters of prefix, three groups of 8 hex digits and two dashes make 41,
            // plus the terminator.
            char operation[48];
            std::snprintf(operation, sizeof operation, "unresolved-dma-%08x-%08x-%08x", dma.device_address,
                          dma.ram_address, dma.size);
            m_session.fail(category::generated, operation, address);
        }
        m_session.fail(category::generated, "unresolved", address);
    }
    default:
        m_session.fail(category::generated, "runlink-address-table", address);
    }

    // The RAM address does not identify the module, so ROM offset and the three sizes together do.
    // Two sections with the same key are an error, since choosing one could run the wrong code.
    const guest_os::ModuleKey key{covering.rom_offset, covering.text_size, covering.data_size, covering.bss_size};
    std::uint32_t index = 0;
    SectionRecord record{};
    switch (guest_os::find_overlay_section(key, index, record)) {
    case guest_os::SectionKeyMatch::one:
        break;
    case guest_os::SectionKeyMatch::several:
        m_session.fail(category::generated, "runlink-identity-duplicate", address);
    case guest_os::SectionKeyMatch::none:
        m_session.fail(category::generated, "runlink-identity", address);
    }
    // The offset must lie inside the translated text, and the sum is made in 64 bits so that an
    // overflow is caught before the 32-bit addition below.
    if (covering.offset >= record.text_size || std::uint64_t{record.vram} + covering.offset > 0xFFFF'FFFFull)
        m_session.fail(category::generated, "runlink-identity", address);
    // Moves the call from the game's placement to the linked one: an offset of 0xD80 becomes the
    // section's vram + 0xD80. Lookup uses this target, while errors and the journal keep the
    // address the game called.
    const std::uint32_t target = record.vram + covering.offset;

    if (!guest_os::publish_cold_overlay(m_overlays, index, record, false)) trap_publication(address);
    const GuestFunction function = ::lookup_guest_function(target);
    if (function == nullptr) m_session.fail(category::generated, "runlink-overlay-lookup", address);
    count_linked_call(index, covering.offset);
    append_journal_event(m_session.journal, journal_event::overlay_published, as_subject(index), as_subject(record.vram),
                         as_subject(address));
    call.ctx->gpr[0] = 0;
    m_session.generated_calls += 1;
    function(call.rdram, call.ctx);
    // Compared by section and offset, since the called address depends on where the game loaded
    // the module.
    if (index == hint_text_section_index && covering.offset == hint_active_offset) record_hint_active_result(*call.ctx);
}

}  // namespace zvk::guest_os
