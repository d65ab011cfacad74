/*
 * Writes a binary stream of paired samples for one chosen update: magic, update number, records,
 * then an end marker with the record count. The probe functions fill samples from the execution
 * session and pass them to `append`, which checks each against the open pair and stores only the
 * registers that changed. `begin_update` needs update numbers that do not fall, and writes the end
 * marker at the first update past the focused one. A refused sample or update marks the trace
 * failed for good, and the probes turn it into a trap.
 */
#include "runtime/diagnostics/instruction_effect_trace.h"

#include <bit>
#include <ostream>
#include <utility>

#include "runtime/diagnostics/device_event_trace.h"
#include "runtime/diagnostics/eret_transfer_trace.h"

namespace zvk::diagnostics {
namespace {

constexpr char effect_magic[8] = {'Z', 'V', 'K', 'E', 'F', 'X', '1', '\0'};
constexpr std::uint8_t end_marker = 0xFF;

// Low byte first, whatever the host's byte order: 7 becomes 07 00 00 00.
void put_u32(std::ostream& out, std::uint32_t v) {
    const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
    out.write(b, 4);
}
void put_u64(std::ostream& out, std::uint64_t v) {
    put_u32(out, static_cast<std::uint32_t>(v));
    put_u32(out, static_cast<std::uint32_t>(v >> 32));
}

}  // namespace

bool InstructionEffectTrace::open(std::ostream& stream, std::uint32_t focused_update, std::uint32_t record_limit,
                                  std::uint64_t byte_budget) {
    // The smallest budget, 17, is the 12-byte head plus the 5 bytes of the end marker.
    if (m_stream != nullptr || m_failed || focused_update < 1 || focused_update > probe_invocation_limit ||
        record_limit < 1 || record_limit > effect_record_limit || byte_budget < 17 || byte_budget > effect_byte_budget)
        return refuse();
    m_stream = &stream;
    m_focused = focused_update;
    m_record_limit = record_limit;
    m_budget = byte_budget;
    stream.write(effect_magic, sizeof effect_magic);
    put_u32(stream, focused_update);
    m_bytes = 12;
    stream.flush();
    if (!stream.good()) return refuse();
    return true;
}

bool InstructionEffectTrace::open(std::ofstream&& file, std::uint32_t focused_update, std::uint32_t record_limit,
                                  std::uint64_t byte_budget) {
    // Checked before the move, so that a trace already open keeps its file.
    if (m_stream != nullptr || !file.is_open() || !file) return refuse();
    m_file = std::move(file);
    if (!open(static_cast<std::ostream&>(m_file), focused_update, record_limit, byte_budget)) {
        // The inner open may have failed after setting this pointer; clearing it makes `is_open`
        // false, so the probes skip the trace.
        m_stream = nullptr;
        m_file.close();
        return false;
    }
    return true;
}

void InstructionEffectTrace::flush() {
    if (m_file.is_open()) m_file.flush();
}

bool InstructionEffectTrace::begin_update(std::uint32_t update) {
    if (m_failed || m_stream == nullptr) return false;
    if (m_end_written) return true;
    if (update < m_last_update) return refuse();
    m_last_update = update;
    if (update <= m_focused) return true;
    // An update that ends with a pair open, or without any record, fails the trace instead of
    // getting an end marker.
    if (m_pair_pending || m_records == 0 || m_bytes + 5 > m_budget) return refuse();
    m_stream->put(static_cast<char>(end_marker));
    put_u32(*m_stream, m_records);
    m_stream->flush();
    m_end_written = m_stream->good();
    if (!m_end_written) m_failed = true;
    return m_end_written;
}

bool InstructionEffectTrace::sample_valid(const EffectSample& s) const noexcept {
    if (s.kind > 2 || s.registers[0] != 0 || s.pc == 0) return false;
    // OR-ing the five addresses tests them at once: a low bit set in one of them means it is not a
    // multiple of four.
    if (((s.pc | s.thread_record | s.running_thread | s.target | s.destination) & 3u) != 0) return false;
    // Equal indexes pass, since the two samples of a pair may share one; the first record has no
    // predecessor to compare with.
    if ((m_records > 0 && s.index < m_last_index) || s.index > effect_index_limit || m_records >= m_record_limit)
        return false;
    if (s.kind == 0) return !m_pair_pending && s.target == 0 && s.destination == 0;
    // A closing sample must name the same pair, instruction and thread record as its opening;
    // status, running thread and registers may differ.
    if (!m_pair_pending || s.pair != m_pending.pair || s.pc != m_pending.pc || s.opcode != m_pending.opcode ||
        s.thread_record != m_pending.thread_record)
        return false;
    if (s.kind == 1) return s.opcode != eret_word && s.target == 0 && s.destination == 0;
    return s.opcode == eret_word && (s.status & 6u) == 0 && s.target != 0 && s.destination != 0 &&
           s.destination == s.running_thread;
}

bool InstructionEffectTrace::append(std::uint32_t update, const EffectSample& s) {
    // Comes first so that a sample from a later update still gets the end marker written before it
    // is dropped. Samples outside the focused update return true, so callers see no failure.
    if (!begin_update(update)) return false;
    if (m_end_written || update < m_focused) return true;
    if (!sample_valid(s)) return refuse();
    std::uint32_t mask = 0;
    // Bit i stands for register i. The first record takes all 32, zeros included, which gives a
    // reader the full base for later changes.
    for (std::uint32_t i = 0; i < 32; ++i)
        if (m_records == 0 || s.registers[i] != m_previous[i]) mask |= 1u << i;
    // The fixed 49 bytes are the kind, eleven words and the mask: 1 + 44 + 4. The first record
    // takes 49 + 256 = 305 bytes, one without changes 49.
    const std::uint64_t size = effect_record_fixed_bytes + 8u * static_cast<std::uint64_t>(std::popcount(mask));
    // The extra 5 keep room for the end marker.
    if (m_bytes + size + 5 > m_budget) return refuse();
    std::ostream& out = *m_stream;
    out.put(static_cast<char>(s.kind));
    for (const std::uint32_t w : {s.pair, s.pc, s.opcode, s.thread_record, s.running_thread, s.count, s.status, s.cause,
                                  s.target, s.destination, s.index})
        put_u32(out, w);
    put_u32(out, mask);
    for (std::uint32_t i = 0; i < 32; ++i)
        if ((mask >> i) & 1u) put_u64(out, s.registers[i]);
    if (!out.good()) return refuse();
    m_bytes += size;
    ++m_records;
    m_last_index = s.index;
    m_previous = s.registers;
    m_pair_pending = s.kind == 0;
    if (s.kind == 0) m_pending = s;
    return true;
}

void probe_instruction_effect(EffectProbeSession& p, const zadezo_context& ctx, std::uint8_t kind, std::uint32_t pair,
                              std::uint32_t pc, std::uint32_t opcode, std::uint32_t target, std::uint32_t destination) {
    if (p.effects == nullptr || !p.effects->is_open()) return;
    execution::ExecutionSession& s = *p.execution;
    const auto update = static_cast<std::uint32_t>(s.progress.completed_updates + 1);
    // Runs before the focus check below, because the first later update must still write the end
    // marker.
    if (!p.effects->begin_update(update)) s.fail("instruction-effect-probe", "incomplete-or-output", pc);
    if (update != p.effects->focused_update() || p.effects->end_written()) return;
    if (!p.scheduler_present || p.current_thread_record == 0 || p.device_events == nullptr ||
        !p.device_events->is_open() || p.device_events->finished())
        s.fail("instruction-effect-probe", "unqualified-runtime", pc);
    const execution::CpuTimingState& t = *s.timing;
    const std::uint32_t offset = execution::window_offset(execution::running_thread_word);
    if (t.rdram == nullptr || offset > t.rdram_size - 4) s.fail("instruction-effect-probe", "thread-read", pc);
    EffectSample sample;
    sample.kind = kind;
    // For kind 2 the `pair` argument is ignored in favour of the number kept from the last
    // accepted kind-0 sample.
    sample.pair = kind == 2 ? p.pair_word : pair;
    sample.pc = pc;
    sample.opcode = opcode;
    sample.thread_record = p.current_thread_record;
    sample.running_thread = execution::load_u32(t.rdram, execution::running_thread_word);
    sample.count = static_cast<std::uint32_t>(t.clock);
    sample.status = ctx.status;
    sample.cause = execution::pending_interrupt_bits(s);
    sample.target = target;
    sample.destination = destination;
    sample.index = p.instruction_index;
    // Register 0 keeps the zero of its initializer; a sample with anything else there is refused.
    for (std::uint32_t i = 1; i < 32; ++i) sample.registers[i] = ctx.gpr[i];
    if (!p.effects->append(update, sample)) s.fail("instruction-effect-probe", "pair-boundary-or-budget", pc);
    if (kind == 0) p.pair_word = pair;
}

void probe_eret_transfer(EffectProbeSession& p, const zadezo_context& ctx, std::uint32_t from_thread,
                         std::uint32_t to_thread, std::uint32_t target_pc) {
    execution::ExecutionSession& s = *p.execution;
    const execution::CpuTimingState& t = *s.timing;
    const std::uint32_t pc = t.last_pc;
    const std::uint32_t opcode = t.last_word;
    // The transfer must be one under way and land at the saved EPC; anything else traps before a
    // record is written.
    if (!p.expect_eret || target_pc != s.cop0.epc) s.fail("eret-transfer-probe", "uncommitted-return", pc);
    // The pair count also rises for transfers outside the focused update, where no sample is
    // stored, so the first pair number in a file can be higher than 1.
    if (p.effects != nullptr && p.effects->is_open()) {
        // Nothing else opens a pair around the ERET: open it here, so that its kind-2 sample
        // closes a pair of its own instead of failing the run.
        if (!p.effects->pair_pending()) probe_instruction_effect(p, ctx, 0, ++p.pairs, pc, opcode, 0, 0);
        // Both samples read the same context, so after an opening just above, this one has an
        // empty mask.
        probe_instruction_effect(p, ctx, 2, 0, pc, opcode, target_pc, to_thread);
    }
    if (p.eret_transfers == nullptr) return;
    EretTransfer record;
    record.invocation = static_cast<std::uint32_t>(s.progress.completed_updates + 1);
    record.pc = pc;
    record.opcode = opcode;
    record.from_thread = from_thread;
    record.to_thread = to_thread;
    record.target_pc = target_pc;
    record.status = ctx.status;
    record.count = static_cast<std::uint32_t>(t.clock);
    for (std::uint32_t i = 1; i < 32; ++i) record.registers[i] = ctx.gpr[i];
    if (!p.eret_transfers->append(record)) s.fail("eret-transfer-probe", "output-or-boundary", pc);
}

}  // namespace zvk::diagnostics
