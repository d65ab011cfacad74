/*
 * Writes a tab-separated table of device events: two header lines, one row per accepted event,
 * then a result line with the row count. The recorder copies session, timing and register state
 * into an event and hands it to the trace, which applies the window, validates the fields and
 * writes the row. An event past the window closes the table, and a closed table accepts further
 * events without output. A failed write or a refused event sets a flag that makes later appends
 * fail too, so such a table gets no result line.
 */
#include "runtime/diagnostics/device_event_trace.h"

#include <algorithm>
#include <cinttypes>
#include <utility>


namespace zvk::diagnostics {
namespace {

// Indexed by mode, so the order is part of the file format; open() rejects modes above 1 before it
// reads this table.
constexpr const char* mode_names[] = {"native-pre-instruction-count", "oracle-lazy-count"};

// The test last >= first comes before the subtraction, which would otherwise wrap. The width limit
// counts the difference: 10..27 gives 17 and passes, 10..28 gives 18 and does not.
bool window_valid(std::uint32_t first, std::uint32_t last) noexcept {
    return first != 0 && last >= first && last <= probe_invocation_limit && last - first <= probe_window_limit;
}

}  // namespace

// Starts from a clean object, so counters, flags and a kept file from an earlier use are dropped
// before the arguments are checked.
bool DeviceEventTrace::open(std::FILE* file, std::uint32_t first, std::uint32_t last, std::uint32_t mode) {
    *this = DeviceEventTrace{};
    if (file == nullptr || !window_valid(first, last) || mode > 1) return refuse();
    m_file = file;
    m_first = first;
    m_last = last;
    m_mode = mode;
    std::fprintf(file, "zvk-phase9-device-events-v1\t%s\t%" PRIu32 "\t%" PRIu32 "\n", mode_names[mode], first, last);
    std::fputs("sequence\tphase\tsource\tinvocation\tpc\topcode\tprevious_pc\tprevious_opcode\tclock_raw\t"
               "clock_anchor_pc\tdeadline_valid\tdeadline\tstatus\tcause\tmi_pending\tmi_mask\tthread",
               file);
    // Each register takes two columns, low word first, which adds 64 to the 17 fixed ones;
    // append() must write its values in the same order.
    for (std::uint32_t i = 0; i < 32; ++i) std::fprintf(file, "\tr%" PRIu32 "_lo\tr%" PRIu32 "_hi", i, i);
    std::fputc('\n', file);
    // Flushing here makes an unwritable file show up at open time instead of at the first event.
    if (std::fflush(file) != 0 || std::ferror(file) != 0) return refuse();
    return true;
}

bool DeviceEventTrace::open(const std::filesystem::path& path, std::uint32_t first, std::uint32_t last,
                            std::uint32_t mode) {
    // Opening by path does not replace a trace that is in use: the call is refused and marks that
    // trace as failed.
    if (m_file != nullptr) return refuse();
    platform::UniqueFile file(std::fopen(path.c_str(), "wb"));
    if (!file) return refuse();
    if (!open(file.get(), first, last, mode)) return false;
    // Stored only after the other open() has run, because that call resets the whole object and
    // would drop a handle placed here earlier.
    m_kept = std::move(file);
    return true;
}

// True means the event was handled, not that a row was written: events before the window and
// events after the result line are accepted silently.
bool DeviceEventTrace::append(const DeviceEvent& e) {
    if (m_failed || m_file == nullptr) return false;
    if (m_finished || e.invocation < m_first) return true;
    if (e.invocation > m_last) return finish();
    // An absent deadline must be stored as 0 and r0 must be 0. Invocations may repeat but not go
    // back, and the first event past 65,536 rows is refused, not dropped.
    if (e.phase >= device_event_phase_names.size() || e.source >= device_event_source_names.size() ||
        e.deadline_valid > 1 || (e.deadline_valid == 0 && e.deadline != 0) || e.registers[0] != 0 ||
        e.invocation < m_last_invocation || m_records >= probe_record_limit)
        return refuse();
    const std::string_view phase = device_event_phase_names[e.phase];
    const std::string_view source = device_event_source_names[e.source];
    std::FILE* f = m_file;
    std::fprintf(f, "%" PRIu32 "\t%.*s\t%.*s\t%" PRIu32, m_records + 1, static_cast<int>(phase.size()), phase.data(),
                 static_cast<int>(source.size()), source.data(), e.invocation);
    for (const std::uint32_t v : {e.pc, e.opcode, e.previous_pc, e.previous_opcode, e.clock_raw, e.clock_anchor_pc})
        std::fprintf(f, "\t0x%08" PRIx32, v);
    std::fprintf(f, "\t%" PRIu32, e.deadline_valid);
    for (const std::uint32_t v : {e.deadline, e.status, e.cause, e.mi_pending, e.mi_mask, e.thread})
        std::fprintf(f, "\t0x%08" PRIx32, v);
    // 0xFFFFFFFF80000010 is written as 0x80000010 and then 0xffffffff.
    for (const std::uint64_t r : e.registers)
        std::fprintf(f, "\t0x%08" PRIx32 "\t0x%08" PRIx32, static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(r >> 32));
    std::fputc('\n', f);
    ++m_records;
    m_last_invocation = e.invocation;
    if (std::fflush(f) != 0 || std::ferror(f) != 0) m_failed = true;
    return !m_failed;
}

// May be called repeatedly: once the result line is out, later calls return true without writing a
// second one.
bool DeviceEventTrace::finish() {
    if (m_failed || m_file == nullptr) return false;
    if (m_finished) return true;
    std::fprintf(m_file, "result\ttrue\t%" PRIu32 "\n", m_records);
    if (std::fflush(m_file) != 0 || std::ferror(m_file) != 0) m_failed = true;
    m_finished = !m_failed;
    return m_finished;
}

// Also closes the table when the current invocation has passed the window, so the result line does
// not depend on another event being recorded. It expects an opened trace; otherwise finish()
// returns false and the session traps.
bool DeviceEventProbeRecorder::enter_window(std::uint32_t pc) {
    const std::uint32_t u = invocation();
    if (u > m_trace.last()) {
        if (!m_trace.finish()) m_session.fail("device-event-probe", "output-failed", pc);
        return false;
    }
    return u >= m_trace.first();
}

bool DeviceEventProbeRecorder::is_point(std::uint32_t pc) const noexcept {
    return std::find(m_points.begin(), m_points.end(), pc) != m_points.end();
}

void DeviceEventProbeRecorder::record(const zadezo_context& ctx, execution::DeviceEventPhase phase,
                                      std::uint32_t source, std::uint32_t pc, std::uint32_t opcode,
                                      std::optional<std::uint64_t> deadline) {
    if (!active()) return;
    const std::uint32_t u = invocation();
    // Leaving before the event is built also skips the thread-word check below, which could trap.
    if (u < m_trace.first()) return;
    if (u > m_trace.last()) {
        if (!m_trace.finish()) m_session.fail("device-event-probe", "output-failed", pc);
        return;
    }
    const execution::CpuTimingState& t = *m_session.timing;
    DeviceEvent e;
    e.phase = static_cast<std::uint32_t>(phase);
    e.source = source;
    e.invocation = u;
    e.pc = pc;
    e.opcode = opcode;
    e.previous_pc = t.last_pc;
    e.previous_opcode = t.last_word;
    // Keeps the low 32 bits of the clock: 0x100000042 is recorded as 0x42.
    e.clock_raw = static_cast<std::uint32_t>(t.clock);
    e.clock_anchor_pc = pc;
    e.deadline_valid = deadline ? 1 : 0;
    e.deadline = deadline ? static_cast<std::uint32_t>(*deadline) : 0;
    e.status = ctx.status;
    e.cause = execution::pending_interrupt_bits(m_session);
    // Without devices both MI fields keep their default of 0.
    if (m_session.devices != nullptr) {
        e.mi_pending = m_session.devices->mi_interrupt_bits();
        e.mi_mask = m_session.devices->mi_mask();
    }
    // The word takes four bytes, so the highest accepted offset is the RAM size minus 4. The load
    // that follows relies on the trap not returning.
    const std::uint32_t offset = execution::window_offset(execution::running_thread_word);
    if (t.rdram == nullptr || offset > t.rdram_size - 4) m_session.fail("device-event-probe", "thread-read", pc);
    e.thread = execution::load_u32(t.rdram, execution::running_thread_word);
    // Starts at 1 so that r0 stays 0 whatever the context holds there; append() refuses an event
    // with a nonzero r0.
    for (std::uint32_t i = 1; i < 32; ++i) e.registers[i] = ctx.gpr[i];
    if (!m_trace.append(e)) m_session.fail("device-event-probe", "output-or-budget", pc);
}

}  // namespace zvk::diagnostics
