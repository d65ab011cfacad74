/*
 * Wraps work around dispatched guest calls and writes tab-separated probe records for calls that
 * fall in the session's focus window. The before-call side numbers the update in progress, decides
 * whether the window covers it, and leaves that answer, the return address and the watched word in
 * the call object. The after-call side reads them back, so both halves of one call agree even when
 * an update completes in between. The return of the main update ends in complete_update, which
 * advances the update count that later window decisions rest on.
 */
#include "runtime/guest_os/update_window_probes.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "runtime/diagnostics/diagnostics.h"
#include "runtime/guest_os/guest_memory_view.h"
#include "runtime/guest_os/interrupt_services.h"

namespace zvk::guest_os {
namespace {

namespace category = diagnostics::trap_category;

// 64 words are 256 bytes, so a dump starting at entry_memory_last, 0x803FFF00, reads its last word
// at 0x803FFFFC.
constexpr std::uint32_t entry_memory_words = 64;

std::string hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%" PRIx64, value);
    return text;
}

std::string hex8(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08" PRIx32, value);
    return text;
}

// Guest registers are 64-bit cells; an address held sign-extended as 0xFFFFFFFF80123456 gives
// 0x80123456 here.
std::uint32_t low(std::uint64_t value) noexcept { return static_cast<std::uint32_t>(value); }
std::uint32_t high(std::uint64_t value) noexcept { return static_cast<std::uint32_t>(value >> 32); }

}  // namespace

bool UpdateWindowProbes::in_window(std::uint64_t candidate) const noexcept {
    return diagnostics::update_in_window(m_session.focus_window, candidate);
}

// The guest_address names the call being probed, for the failure report, and is not the address
// read. A session without timing state fails in the same way as an unreadable address, under the
// caller's operation name.
std::uint32_t UpdateWindowProbes::read_word(std::uint32_t address, std::string_view operation,
                                            std::uint32_t guest_address) {
    std::uint32_t word = 0;
    if (m_session.timing == nullptr ||
        !guest_os::read_guest_word({m_session.timing->rdram, execution::rdram_size, guest_os::host_order_words}, address,
                                  word))
        m_session.fail(category::diagnostic, operation, guest_address);
    return word;
}

void UpdateWindowProbes::before_call(TranslatedCall& call) {
    const std::uint32_t address = call.guest_address();
    const execution::GuestProgress& progress = m_session.progress();
    if (address == game_main_update && m_records != nullptr) m_records->event_line("update-begin");
    // The running update is not counted yet: with 41 completed, this call belongs to update 42.
    const std::uint64_t candidate = progress.completed_updates + 1;
    call.in_window = in_window(candidate);
    // Taken before the callee runs, because the callee may overwrite the return-address register
    // with its own nested calls.
    call.entry_ra = call.dispatch.ra();
    if (m_settings.watch_address != 0 && call.in_window) {
        // Armed calls nest, so the old value lives in the call and not in the probes. watch_depth
        // counts the armed calls now in progress, this one included.
        call.watch_before = read_word(m_settings.watch_address, "watch-word-read", address);
        call.watch_armed = true;
        watch_depth += 1;
    }
    if (address != m_settings.entry_target || !call.in_window) return;
    if (m_session.timing_trace != nullptr)
        diagnostics::trace_execution_window(*m_session.timing_trace, timing_trace_state(m_session), "entry", address);
    // Counted before anything is written, so 1,024 entries are accepted and the next one fails
    // with no lines of its own.
    entry_records += 1;
    if (entry_records > entry_record_limit) m_session.fail(category::diagnostic, "entry-probe-overflow", address);
    write_entry_lines(call, candidate);
}

void UpdateWindowProbes::write_entry_lines(const TranslatedCall& call, std::uint64_t candidate) {
    const execution::GuestProgress& progress = m_session.progress();
    const zadezo_context& ctx = call.ctx();
    // The same four leading columns (update, retraces, polls, function) open the row in each entry
    // file, so rows of one entry can be matched across files.
    std::string head = std::to_string(candidate);
    head.append("\t").append(std::to_string(progress.vi_retraces)).append("\t");
    head.append(std::to_string(progress.controller_polls)).append("\t").append(hex(call.guest_address()));
    if (std::ostream* out = m_files.entry_args) {
        std::string line = head;
        // Registers 4 to 7 carry the first four integer arguments in the MIPS calling convention.
        for (unsigned r = 4; r < 8; ++r) line.append("\t").append(hex(low(ctx.gpr[r])));
        *out << line << '\n' << std::flush;
    }
    const auto registers = [&head](std::ostream* out, const std::uint64_t (&cells)[32]) {
        if (out == nullptr) return;
        std::string line = head;
        // Each register takes two columns, low half first: 0xFFFFFFFF80001234 is written as
        // 0x80001234, then 0xffffffff.
        for (const std::uint64_t cell : cells) line.append("\t").append(hex8(low(cell))).append("\t").append(hex8(high(cell)));
        *out << line << '\n' << std::flush;
    };
    registers(m_files.entry_fpu, ctx.fpr);
    registers(m_files.entry_gpr, ctx.gpr);
    if (std::ostream* out = m_files.entry_memory) {
        std::string line = head;
        // Starts at the second argument; the first is not treated as a pointer. The other three
        // must all point into the permitted range whenever this file is open.
        for (unsigned r = 5; r < 8; ++r) {
            const std::uint32_t pointer = low(ctx.gpr[r]);
            if (pointer < execution::kseg0_base || pointer > entry_memory_last)
                m_session.fail(category::diagnostic, "entry-memory-range", call.guest_address());
            line += '\t';
            // The words run together without separators, so one pointer's column is 512 hex
            // digits.
            for (std::uint32_t i = 0; i < entry_memory_words; ++i) {
                char word[12];
                std::snprintf(word, sizeof word, "%08" PRIx32,
                              read_word(pointer + 4 * i, "entry-memory-read", call.guest_address()));
                line += word;
            }
        }
        *out << line << '\n' << std::flush;
    }
}

void UpdateWindowProbes::after_call(TranslatedCall& call) {
    const std::uint32_t address = call.guest_address();
    const execution::GuestProgress& progress = m_session.progress();
    if (address == m_settings.entry_target && call.in_window && m_session.timing_trace != nullptr)
        diagnostics::trace_execution_window(*m_session.timing_trace, timing_trace_state(m_session), "entry-return",
                                            address);
    if (call.watch_armed) {
        const std::uint32_t after = read_word(m_settings.watch_address, "watch-word-read", address);
        // Compares only the two ends of the call, so a change undone before the return goes
        // unseen. A change in a nested call shows up in its callers too: if f calls g and g alters
        // the word, g reports it at depth 2 and f at depth 1.
        if (after != call.watch_before) {
            watch_changes += 1;
            if (watch_changes > watch_change_limit) m_session.fail(category::diagnostic, "watch-word-overflow", address);
            if (std::ostream* out = m_files.watch_word) {
                *out << (progress.completed_updates + 1) << '\t' << progress.vi_retraces << '\t'
                     << progress.controller_polls << '\t' << watch_depth << '\t' << hex(address) << '\t'
                     << hex(call.entry_ra) << '\t' << hex(call.watch_before) << '\t' << hex(after) << '\n'
                     << std::flush;
            }
        }
        // Follows watch_armed, not a new window test, so each increment is paired even if the
        // window has closed meanwhile.
        watch_depth -= 1;
    }
    // Comes after the watch record, so a change across the main update itself still carries that
    // update's number.
    if (address == game_main_update) complete_update(call);
    // Waits for the return because register 2 then holds the result.
    if (address == game_mm_alloc && m_settings.actor_trace && progress.vi_retraces <= 100 &&
        m_session.timing_trace != nullptr) {
        *m_session.timing_trace << "mm-alloc\t" << progress.vi_frames << '\t' << progress.vi_retraces << "\t0\t"
                                << call.entry_a0 << '\t' << low(call.ctx().gpr[2]) << "\t0\t0\n";
    }
}

void UpdateWindowProbes::complete_update(const TranslatedCall& call) {
    execution::GuestProgress& progress = m_session.progress();
    game_updates += 1;
    if (m_records != nullptr) m_records->trace_update_actors();
    if (m_session.timing_trace != nullptr) {
        game_update_sequence += 1;
        *m_session.timing_trace << "game-update\t" << progress.vi_frames << '\t' << progress.vi_retraces << "\t0\t"
                                << game_update_sequence << "\t0\t0\t0\n";
    }
    // Without update hashes the completed count does not advance here, and no word or image is
    // recorded.
    if (!m_settings.update_hashes) return;
    // Advanced first, so the hash, word and image records below carry the number of the update
    // just finished.
    progress.completed_updates += 1;
    if (m_records != nullptr) {
        m_records->event_line("update-end");
        m_records->write_update_hash();
    }
    if (std::ostream* out = m_files.update_word) {
        const std::uint32_t word = read_word(m_settings.update_word_address, "update-word-read", call.guest_address());
        *out << progress.completed_updates << '\t' << progress.controller_polls << '\t' << progress.vi_retraces << '\t'
             << progress.vi_frames << '\t' << hex8(m_settings.update_word_address) << '\t' << hex8(word) << '\n';
    }
    const diagnostics::ExecutionWindow& w = m_session.focus_window;
    // A first of 0 means no window. Both ends are included: 10 to 12 saves images after updates
    // 10, 11 and 12.
    if (w.first != 0 && progress.completed_updates >= w.first && progress.completed_updates <= w.last &&
        m_records != nullptr && !m_records->save_focus_image(progress.completed_updates)) {
        std::fputs("native focus RDRAM capture failed\n", stderr);
        capture_failed = true;
    }
}

}  // namespace zvk::guest_os
