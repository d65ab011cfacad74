#pragma once
// The instruction-effect probe file ("instruction-effects.bin"): a binary record of register
// effects within one focused game update. Samples come in pairs: kind 0 opens one for an
// instruction, kind 1 closes it for an instruction that is not ERET, kind 2 for an ERET with its
// target and destination thread.

#include <array>
#include <cstdint>
#include <fstream>
#include <iosfwd>

#include "runtime/execution/execution.h"

namespace zvk::diagnostics {

class DeviceEventTrace;
class EretTransferTrace;

inline constexpr std::uint32_t effect_record_limit = 0x40'0000;
inline constexpr std::uint64_t effect_byte_budget = 0x2000'0000;
inline constexpr std::uint32_t effect_index_limit = 65'536;
inline constexpr std::size_t effect_record_fixed_bytes = 49;

struct EffectSample {
    std::uint8_t kind = 0;
    std::uint32_t pair = 0;
    std::uint32_t pc = 0;
    std::uint32_t opcode = 0;
    std::uint32_t thread_record = 0;     // the current guest thread's record
    std::uint32_t running_thread = 0;    // the game's running-thread word
    std::uint32_t count = 0;
    std::uint32_t status = 0;
    std::uint32_t cause = 0;
    std::uint32_t target = 0;            // kind 2
    std::uint32_t destination = 0;       // kind 2
    std::uint32_t index = 0;             // instruction index within the update
    std::array<std::uint64_t, 32> registers{};
};

class InstructionEffectTrace {
public:
    InstructionEffectTrace() = default;
    InstructionEffectTrace(const InstructionEffectTrace&) = delete;
    InstructionEffectTrace& operator=(const InstructionEffectTrace&) = delete;

    /// The stream is not owned.
    bool open(std::ostream& stream, std::uint32_t focused_update, std::uint32_t record_limit, std::uint64_t byte_budget);
    /// The same over the file the session already created ("instruction-effects.bin"), which the
    /// trace then keeps, so the path has one handle only.
    bool open(std::ofstream&& file, std::uint32_t focused_update, std::uint32_t record_limit, std::uint64_t byte_budget);
    /// Hands what was written to the kept file (the orderly close, which skips destructors).
    void flush();
    bool begin_update(std::uint32_t update);
    bool append(std::uint32_t update, const EffectSample& sample);

    bool is_open() const noexcept { return m_stream != nullptr; }
    bool opened() const noexcept { return m_stream != nullptr; }
    bool failed() const noexcept { return m_failed; }
    bool end_written() const noexcept { return m_end_written; }
    bool pair_pending() const noexcept { return m_pair_pending; }
    std::uint32_t focused_update() const noexcept { return m_focused; }
    std::uint32_t record_count() const noexcept { return m_records; }
    std::uint64_t bytes_written() const noexcept { return m_bytes; }

private:
    bool refuse() noexcept {
        m_failed = true;
        return false;
    }
    bool sample_valid(const EffectSample& s) const noexcept;

    std::ofstream m_file;                // the session's file, when the trace keeps it
    std::ostream* m_stream = nullptr;
    std::uint32_t m_focused = 0;
    std::uint32_t m_last_update = 0;
    std::uint32_t m_last_index = 0;
    std::uint32_t m_records = 0;
    std::uint32_t m_record_limit = 0;
    std::uint64_t m_bytes = 0;
    std::uint64_t m_budget = 0;
    std::array<std::uint64_t, 32> m_previous{};
    EffectSample m_pending{};
    bool m_end_written = false;
    bool m_failed = false;
    bool m_pair_pending = false;
};

/// What the ERET and instruction-effect probes reach of the session.
struct EffectProbeSession {
    execution::ExecutionSession* execution = nullptr;
    InstructionEffectTrace* effects = nullptr;        // null while off
    DeviceEventTrace* device_events = nullptr;
    EretTransferTrace* eret_transfers = nullptr;      // null while off
    bool scheduler_present = false;
    std::uint32_t current_thread_record = 0;          // 0: no current guest thread
    bool expect_eret = false;                         // an ERET is being carried out
    std::uint32_t pair_word = 0;                      // remembered from the last kind-0 sample
    std::uint32_t pairs = 0;
    std::uint32_t instruction_index = 0;
};

void probe_instruction_effect(EffectProbeSession& session, const zadezo_context& ctx, std::uint8_t kind,
                              std::uint32_t pair, std::uint32_t pc, std::uint32_t opcode, std::uint32_t target,
                              std::uint32_t destination);

/// Run at each guest ERET that completes a transfer (the transport's boundary observer).
void probe_eret_transfer(EffectProbeSession& session, const zadezo_context& ctx, std::uint32_t from_thread,
                         std::uint32_t to_thread, std::uint32_t target_pc);

}  // namespace zvk::diagnostics
