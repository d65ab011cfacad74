/*
 * Writes a crash record from inside a fault handler and keeps a small ring of progress lines
 * during normal running. Set-up stores the log path and refreshes the image list; the handler then
 * copies registers into a CrashRecord and passes it to the writer, which walks the stack and
 * writes line by line. Atomic flags decide whether the writer runs and let one call per process
 * through. The breadcrumb side is separate: it allocates freely and so must stay out of the
 * handler.
 */
#include "runtime/diagnostics/crash_log.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

#include "platform/crash_signal.h"
#include "platform/fault_handler.h"
#include "runtime/diagnostics/frame_line.h"
#include "runtime/diagnostics/internal/signal_safe_text.h"
#include "runtime/diagnostics/support_log.h"

namespace zvk::diagnostics {
namespace {

// The path is formatted at set-up: the handler cannot read the environment or allocate.
char g_crash_log_path[support_path_capacity];
// Set only after the path is complete and terminated, so a writer that sees true can use
// g_crash_log_path.
std::atomic<bool> g_crash_log_prepared{false};
// Goes from 0 to 1 once and is never reset.
std::atomic<int> g_crash_log_written{0};
std::atomic<bool> g_crash_log_on{true};

void put_text(platform::SignalSafeFile file, const char* text) noexcept {
    std::size_t n = 0;
    while (text[n] != '\0') ++n;
    platform::write_once(file, text, n);
}

platform::FaultResult crash_filter(platform::FaultContext& context) noexcept {
    CrashRecord record;
    record.has_exception = true;
    record.exception_code = platform::crash_code_of(context.signal_number(), context.native_info());
    record.has_context = true;
    record.instruction_pointer = context.instruction_pointer();
    // Registers 4 and 5 are the stack and frame pointer in x86-64 register numbering.
    record.stack_pointer = context.general_register(4);
    record.frame_pointer = context.general_register(5);
    record.thread_id = platform::current_thread_id();
    write_crash_log(&record);
    // Lets the fault carry on to whatever would handle it next; the filter only records.
    return platform::FaultResult::continue_search;
}

void on_fatal_signal(platform::FaultContext& context) noexcept { crash_filter(context); }

}  // namespace

bool prepare_crash_log() noexcept {
    // Runs before the path is looked up, so the image list is refreshed even when there is no
    // support log.
    platform::refresh_loaded_images();
    try {
        std::string path;
        if (!support_log_sibling_path("crash.log", path)) return false;
        path.copy(g_crash_log_path, path.size());
        // std::string::copy adds no terminator.
        g_crash_log_path[path.size()] = '\0';
        g_crash_log_prepared.store(true);
        return true;
    } catch (...) {
        return false;
    }
}

// Follows saved frame pointers where they look plausible and otherwise takes the word at the stack
// pointer as the return address. The registers may be corrupt, so memory is read through
// read_own_memory, which reports failure. For example, sp 0x1000 and fp 0x1040 read the caller's
// fp from 0x1040 and the return address from 0x1048, and go on with sp 0x1050.
void walk_crash_stack(platform::SignalSafeFile file, const CrashRecord& record) noexcept {
    std::uint64_t ip = record.instruction_pointer;
    std::uint64_t sp = record.stack_pointer;
    std::uint64_t fp = record.frame_pointer;
    for (std::uint32_t index = 0; index < crash_stack_frame_limit; ++index) {
        if (ip == 0) return;
        write_frame_line(file, record.thread_id, index, ip);
        const std::uint64_t previous_sp = sp;
        // Testing fp > sp first keeps the subtraction from wrapping.
        if (fp > sp && fp - sp <= crash_stack_step_limit) {
            // A frame with a saved frame pointer: [fp] the caller's, [fp + 8] the return address.
            std::uint64_t frame[2];
            if (!platform::read_own_memory(fp, frame, sizeof frame)) {
                put_text(file, "diagnostic=stack-partial\n");
                return;
            }
            sp = fp + 16;
            fp = frame[0];
            ip = frame[1];
        } else {
            // A leaf: the return address is at the stack pointer.
            std::uint64_t return_address = 0;
            // Unlike the branch above, an unreadable address ends the walk here without a
            // diagnostic line.
            if (!platform::read_own_memory(sp, &return_address, sizeof return_address)) return;
            ip = return_address;
            sp += 8;
        }
        // The stack pointer must rise at every step, by at most 16 MiB. A looping or wild frame
        // chain therefore ends the walk early.
        if (sp <= previous_sp || sp - previous_sp > crash_stack_step_limit) return;
    }
}

void set_in_process_crash_log(bool on) noexcept { g_crash_log_on.store(on); }

void write_crash_log(const CrashRecord* record) noexcept {
    // Tested before the claim below, so a call made while the writer is off doesn't use up the
    // single record.
    if (!g_crash_log_on.load()) return;
    int expected = 0;
    // When several threads fail at once, exactly one changes 0 to 1; the others return without
    // touching the file. The claim is kept even if a later step fails, so prepare_crash_log has to
    // come before the first call.
    if (!g_crash_log_written.compare_exchange_strong(expected, 1)) return;
    if (!g_crash_log_prepared.load()) return;
    platform::SignalSafeFile file = platform::create_for_write(g_crash_log_path);
    if (!file.is_open()) return;

    put_text(file, "snapshot=crash-v1\n");
    const platform::UtcTime now = platform::utc_now();
    SignalSafeLine<64> line;
    line.text("utc=").dec(now.year, 4).text("-").dec(now.month, 2).text("-").dec(now.day, 2).text("T");
    line.dec(now.hour, 2).text(":").dec(now.minute, 2).text(":").dec(now.second, 2).text("Z\n");
    line.write_to(file);
    if (record != nullptr && record->has_exception) {
        line.clear();
        line.text("native_exception=0x").hex(record->exception_code, 8).text("\n");
        line.write_to(file);
    }
    if (record != nullptr && record->has_context) walk_crash_stack(file, *record);
    // Written last, so a record without this line was cut short.
    put_text(file, "capture=complete\n");
    platform::sync_file(file);
    platform::close_file(file);
}

bool install_crash_log_filter() noexcept {
    // The result is ignored on purpose of order only: the handlers are installed either way, and
    // without a prepared path the writer returns before opening a file.
    prepare_crash_log();
    const bool dispatched = platform::set_fault_handler(platform::FaultStage::crash_filter, crash_filter);
    const bool fatal = platform::set_fatal_signal_handler(on_fatal_signal);
    // Both installations are attempted before the results are combined, so a failure of the first
    // doesn't skip the second.
    return dispatched && fatal;
}

BreadcrumbLog::BreadcrumbLog(Clock clock) : m_clock(std::move(clock)) {}

// Accepts a line at most once per spacing interval, stores it in the ring and rewrites the whole
// file from the ring. The times shown count from the first call, whether or not that call produced
// a line.
void BreadcrumbLog::write(std::uint64_t vi_frames, std::uint64_t vi_retraces, std::uint64_t controller_polls) {
    const std::uint64_t now = m_clock();
    if (!m_started) {
        m_start = now;
        m_started = true;
    }
    // The spacing check comes before any formatting. The first call is always accepted.
    if (m_accepted_any && now - m_last_accepted < breadcrumb_spacing_ms) return;
    // Updated before the path lookup, so without a support log the lookup is still limited to once
    // a second.
    m_last_accepted = now;
    m_accepted_any = true;
    std::string path;
    if (!support_log_sibling_path("breadcrumbs.log", path)) return;

    // Four 20-digit numbers with the label, slashes, newline and terminator need 96 bytes, which
    // fits the 128-byte slot.
    std::snprintf(m_slots[m_next].data(), breadcrumb_slot_bytes, "breadcrumb=%llu/%llu/%llu/%llu\n",
                  static_cast<unsigned long long>(now - m_start), static_cast<unsigned long long>(vi_frames),
                  static_cast<unsigned long long>(vi_retraces), static_cast<unsigned long long>(controller_polls));
    m_next = (m_next + 1) % breadcrumb_slots;
    m_count = std::min(m_count + 1, breadcrumb_slots);

    std::string text;
    for (std::size_t i = 0; i < m_count; ++i) {
        // m_next is the slot to be overwritten next, so the oldest line lies m_count slots behind
        // it. With 2 lines, (2 + 60 - 2) % 60 = 0; with a full ring and m_next 1, it is slot 1.
        // Adding breadcrumb_slots first keeps the unsigned subtraction from going below zero.
        text += m_slots[(m_next + breadcrumb_slots - m_count + i) % breadcrumb_slots].data();
    }
    platform::SignalSafeFile file = platform::create_for_write(path.c_str());
    if (!file.is_open()) return;
    platform::write_all(file, text.data(), text.size());
    platform::close_file(file);
}

void write_breadcrumb(std::uint64_t vi_frames, std::uint64_t vi_retraces, std::uint64_t controller_polls) {
    // Built on the first call and kept for the life of the process, so all callers share one ring
    // and one start time.
    static BreadcrumbLog log([] {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
    });
    log.write(vi_frames, vi_retraces, controller_polls);
}

}  // namespace zvk::diagnostics
