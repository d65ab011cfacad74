#pragma once
// The fail-closed trap: the one way out of a guest state the runtime cannot model. It saves what
// the session's diagnostics still hold, reports the first trap and ends the process with code 4.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

namespace zvk::diagnostics {

struct CaptureSession;

inline constexpr int trap_exit_code = 4;

/// A session sink that the trap empties before the process ends.
class TrapSink {
public:
    virtual ~TrapSink() = default;
    /// Hands buffered bytes to the sink's writer and waits, within a bounded time, until the
    /// writer has put everything queued so far into the file. Never throws.
    virtual void flush_for_trap() noexcept = 0;
};

/// What the trap reaches of a session; the session record owns one and fills in what it has.
/// Null pointers and empty functions are skipped.
struct TrapSession {
    std::function<void()> flush_pending_input_row;  // writes a pending input-record row
    TrapSink* input_record = nullptr;
    TrapSink* clock_record = nullptr;
    TrapSink* timing_trace = nullptr;
    TrapSink* gameplay_trace = nullptr;
    CaptureSession* captures = nullptr;              // RDRAM capture when its path is set
    std::function<void()> stop_rumble_worker;
    /// Writes the session's saves that would otherwise be lost with the process (the
    /// controller pak).
    std::function<void()> persist_saves;
    /// Set by the first report; a session reports one trap.
    std::atomic<bool> first_trap_reported{false};
    /// Claimed by the first trap of the session; later trappers wait for it to end the process.
    std::atomic<bool> trap_claimed{false};
    std::atomic<std::thread::id> trap_thread{};
    /// The claiming trap's report, kept so that only it is ever printed.
    struct Claim {
        std::array<char, 64> category{};
        std::array<char, 256> operation{};
        std::uint32_t guest_target = 0;
    } claim;
};

/// Saves the session's diagnostics, reports the first trap and ends the process with code 4.
/// The views need only stay valid for the call. Safe on any thread that runs guest code.
[[noreturn]] void fail_closed_trap(TrapSession& session, std::string_view category, std::string_view operation,
                                   std::uint32_t guest_target) noexcept;

/// The first call of a session appends "failure=<category>/<operation>" to the support log and
/// prints the first-trap line on standard output; later calls return at once.
void report_first_trap(TrapSession& session, std::string_view category, std::string_view operation,
                       std::uint32_t guest_target) noexcept;

/// The first-trap result line, ending in "\n".
std::string format_first_trap_line(std::string_view category, std::string_view operation,
                                   std::uint32_t guest_target);

/// Trap categories: the area of the runtime that failed.
namespace trap_category {
inline constexpr std::string_view audio = "audio";
inline constexpr std::string_view camera_precision = "camera-precision";
inline constexpr std::string_view controller = "controller";
inline constexpr std::string_view device_event_probe = "device-event-probe";
inline constexpr std::string_view diagnostic = "diagnostic";
inline constexpr std::string_view eret_transfer_probe = "eret-transfer-probe";
inline constexpr std::string_view flashram = "flashram";
inline constexpr std::string_view generated = "generated";
inline constexpr std::string_view guest_capture = "guest-capture";
inline constexpr std::string_view guest_cpu = "guest-cpu";
inline constexpr std::string_view guest_device = "guest-device";
inline constexpr std::string_view guest_leaf = "guest-leaf";
inline constexpr std::string_view guest_os = "guest-os";
inline constexpr std::string_view guest_probe = "guest-probe";
inline constexpr std::string_view guest_rsp = "guest-rsp";
inline constexpr std::string_view guest_vi = "guest-vi";
inline constexpr std::string_view hle = "hle";
inline constexpr std::string_view image_fixture = "image-fixture";
inline constexpr std::string_view instruction_effect_probe = "instruction-effect-probe";
inline constexpr std::string_view memory = "memory";
inline constexpr std::string_view mmio = "mmio";
inline constexpr std::string_view native = "native";
inline constexpr std::string_view native_audio = "native-audio";
inline constexpr std::string_view native_clock = "native-clock";
inline constexpr std::string_view native_clock_tape = "native-clock-tape";
inline constexpr std::string_view play = "play";
inline constexpr std::string_view point_probe = "point-probe";
inline constexpr std::string_view private_memory_watch = "private-memory-watch";
inline constexpr std::string_view probe = "probe";
inline constexpr std::string_view recorded_input = "recorded-input";
inline constexpr std::string_view renderer = "renderer";
inline constexpr std::string_view replay_clock = "replay-clock";
inline constexpr std::string_view rsp = "rsp";
inline constexpr std::string_view runlink = "runlink";
inline constexpr std::string_view runtime = "runtime";
inline constexpr std::string_view save = "save";
inline constexpr std::string_view scheduler = "scheduler";
inline constexpr std::string_view si = "si";
inline constexpr std::string_view timer = "timer";
inline constexpr std::string_view vi = "vi";
}  // namespace trap_category

/// One category and the operations passed under it. An operation holding a '%' is a printf
/// pattern that the caller formats into a local buffer before the call.
struct TrapVocabularyEntry {
    std::string_view category;
    std::span<const std::string_view> operations;
    /// The category also carries free texts (device failure reasons, OS function names).
    bool open = false;
};

/// Every category with its operations, in the category's alphabetical order.
std::span<const TrapVocabularyEntry> trap_vocabulary() noexcept;

/// Whether `operation` under `category` is in the vocabulary (a formatted pattern matches its
/// pattern; an open category accepts any operation).
bool is_trap_vocabulary(std::string_view category, std::string_view operation) noexcept;

}  // namespace zvk::diagnostics
