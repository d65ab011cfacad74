#pragma once
// The record a failing game process leaves of the guest situation: the crash log, then beside
// the RDRAM capture path the fault file (".fault.txt") or the abort stack (".abort-stack.txt"),
// the RDRAM capture, and the first-trap report; the process ends with exit code 4. It runs inside
// fatal-signal handlers, so everything it reads is published beforehand and it only formats into
// static buffers and uses plain writes.

#include <cstdint>
#include <string>
#include <string_view>

namespace zvk::execution {
struct ExecutionSession;
}

namespace zvk::diagnostics {

class DispatchRing;
class TrapSink;
struct TrapSession;

inline constexpr std::uint32_t access_violation_code = 0xC000'0005u;
inline constexpr std::uint32_t single_step_code = 0x8000'0004u;
inline constexpr std::uint32_t abort_exception_code = 0xE05A'564Bu;
inline constexpr std::uint32_t running_thread_address = 0x800A'9E90u;

/// The native side of a fault: the exception record and, when there is one, the thread context.
struct NativeFaultRecord {
    std::uint32_t code = 0;
    std::uint64_t address = 0;  // the faulting instruction
    std::uint32_t parameter_count = 0;
    std::uint64_t parameters[2] = {};  // access violation: 1 for a write, 0 for a read; the address
    bool has_context = false;
    std::uint64_t registers[16] = {};  // by x86-64 encoding: rax rcx rdx rbx rsp rbp rsi rdi r8-r15
    std::uint64_t instruction_pointer = 0;
};

/// What the record reads of the running session; the pointers must stay valid while published.
struct NativeFaultSession {
    const std::uint64_t* vi_retraces = nullptr;
    const std::uint64_t* controller_polls = nullptr;
    const execution::ExecutionSession* execution = nullptr;  // EPC, last stamped instruction, guest context
    const std::uint8_t* rdram = nullptr;                     // 4 MiB of host-order words, or null
    const DispatchRing* dispatches = nullptr;
    TrapSession* trap = nullptr;       // its clock record is flushed only outside signal context
    std::string rdram_capture_path;    // empty: no files beside it
};

/// Makes `session` the one the record reads (copied; the path too). Not signal-safe.
bool publish_native_fault_session(const NativeFaultSession& session) noexcept;
void clear_native_fault_session() noexcept;

enum class WatchMethod : std::uint8_t { pages = 0, hardware = 1 };
/// A watched word broke: the next record reports it. Async-signal-safe.
void record_watch_hit(WatchMethod method, std::uint32_t offset, std::uint32_t old_value,
                      std::uint64_t writer) noexcept;

/// Writes the crash log and the session's fault record, reports the first trap and ends the
/// process with code 4. `record` may be null. Inside a signal handler `in_signal_context` must
/// be true: the clock record is then not flushed and the report goes out through plain writes.
[[noreturn]] void native_fault_filter(const NativeFaultRecord* record, bool in_signal_context) noexcept;

/// Makes the record the fault dispatcher's crash filter and the handler of the other fatal
/// signals, after preparing the crash log. False when either could not be installed.
bool install_native_fault_filter() noexcept;

/// Installs the SIGABRT handler: the abort stack beside the capture path, then the record with
/// code 0xE05A564B.
bool install_abort_capture() noexcept;

/// The first-trap report from inside a signal handler: the support-log tag and the result line
/// through plain writes. Later calls of the session return at once.
void report_first_trap_signal_safe(TrapSession& session, std::string_view category, std::string_view operation,
                                   std::uint32_t guest_target) noexcept;

}  // namespace zvk::diagnostics
