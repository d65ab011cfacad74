#pragma once
// The stand-in for the system's error reporting: a crashing process tells its reporting host (the
// supervising parent, its ancestor) of its fatal exception over an inherited channel and waits
// for the answer; the host calls the crash modules the process registered in the user's settings
// with the exception information, then answers. The process stays stopped at its exception
// meanwhile, as the system's reporting keeps it.

#include <cstdint>
#include <string_view>

namespace zvk::platform {

class SettingsStore;

/// The user's settings keys: the runtime-exception module a process registered
/// ("<prefix><pid>" = "<module path>;0x<registration block address>"), and the modules the
/// user allows to be loaded for that ("<prefix><module path>" = "dword:0").
inline constexpr std::string_view runtime_exception_module_key = "wer/runtime-exception-module/";
inline constexpr std::string_view runtime_exception_helper_modules_key = "wer/runtime-exception-helper-modules/";
inline constexpr std::string_view runtime_exception_helper_module_value = "dword:0";

/// The crash module's entry points, by name.
inline constexpr const char* exception_event_callback_name = "OutOfProcessExceptionEventCallback";

/// The exception record as the crash modules read it.
struct EXCEPTION_RECORD64 {
    std::uint32_t ExceptionCode;
    std::uint32_t ExceptionFlags;
    std::uint64_t ExceptionRecord;
    std::uint64_t ExceptionAddress;
    std::uint32_t NumberParameters;
    std::uint32_t unused_alignment;
    std::uint64_t ExceptionInformation[15];
};

/// What a crash module's callback gets. The process and thread "handles" are their ids, which a
/// module opens itself; the context is the saved thread context's address in the crashed process.
struct WER_RUNTIME_EXCEPTION_INFORMATION {
    std::uint32_t dwSize;
    std::uint32_t dwReserved;
    std::int64_t hProcess;
    std::int64_t hThread;
    EXCEPTION_RECORD64 exceptionRecord;
    std::uint64_t context;
    const char16_t* pwszReportId;
    std::int32_t bIsFatal;
    std::uint32_t dwReserved2;
};

/// HRESULT(context, information, ownership claimed, event name, event name size, signature count).
using ExceptionEventCallback = std::int32_t (*)(void* context, const WER_RUNTIME_EXCEPTION_INFORMATION* information,
                                                std::int32_t* ownership_claimed, char16_t* event_name,
                                                std::uint32_t* event_name_size, std::uint32_t* signature_count);

/// The notice a crashing process sends.
struct FatalExceptionNotice {
    std::uint32_t magic = 0;  // notice_magic
    std::uint32_t process_id = 0;
    std::uint32_t thread_id = 0;
    std::uint32_t code = 0;
    std::uint64_t address = 0;
    std::uint64_t first_parameter = 0;
    std::uint32_t parameter_count = 0;
    std::uint32_t reserved = 0;
    std::uint64_t context_address = 0;  // the thread's saved context in the process, 0 without one
};
inline constexpr std::uint32_t notice_magic = 0x5A564E31u;  // "ZVN1"
/// How long a crashing process waits for its host's answer.
inline constexpr int notice_answer_wait_ms = 10000;

/// The variable that names the inherited channel's descriptor in the child.
inline constexpr std::string_view error_report_channel_variable = "ZVK_ERROR_REPORT_CHANNEL";

/// Child side, at set-up (not signal-safe): takes the channel the host handed down (when the
/// variable names an inherited socket) and lets `tracer` (or, when 0, the parent) and its
/// descendants read this process. False without a channel.
bool prepare_error_reporting(int tracer) noexcept;
/// Child side, async-signal-safe: sends the notice and waits for the answer, at most 10 s.
/// False without a channel or when no answer came.
bool report_fatal_exception(const FatalExceptionNotice& notice) noexcept;

/// Host side: the channel's two ends. The child's end is inherited by the child; the host polls
/// its own end while it waits for the child.
class ErrorReportingHost {
public:
    static bool create(ErrorReportingHost& out) noexcept;

    ErrorReportingHost() noexcept = default;
    ErrorReportingHost(ErrorReportingHost&& other) noexcept;
    ErrorReportingHost& operator=(ErrorReportingHost&& other) noexcept;
    ErrorReportingHost(const ErrorReportingHost&) = delete;
    ErrorReportingHost& operator=(const ErrorReportingHost&) = delete;
    ~ErrorReportingHost();

    bool is_open() const noexcept { return m_host >= 0; }
    int host_descriptor() const noexcept { return m_host; }
    int child_descriptor() const noexcept { return m_child; }
    /// Closes the host's copy of the child's end once the child holds its own.
    void close_child_end() noexcept;

    /// Reads one notice of `child` and serves it: loads the module the process registered in
    /// `store` (when the user allows it; none without a store), calls its callback, answers and
    /// drops the key. False when no notice of that process was read.
    bool serve(int child, SettingsStore* store) noexcept;

private:
    int m_host = -1;
    int m_child = -1;
};

}  // namespace zvk::platform
