// The crash record writer: the record's head and exception, the frame line of the exception
// address, then the capture tool's frames of the faulting thread, run beside the module within
// 3,000 ms in a group that dies with its waiter.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "capture/capture.h"
#include "platform/process_inspection.h"

namespace zvk::capture {
namespace {

constexpr std::size_t path_capacity = 32768;

void put(const platform::StreamFile& report, const char* text) noexcept { report.write(std::string_view(text)); }

// The capture tool beside the module holding `module_address` (the running program when null).
bool capture_tool_path(const void* module_address, char (&out)[path_capacity]) noexcept {
    out[0] = '\0';
    if (module_address != nullptr) {
        Dl_info info{};
        if (::dladdr(module_address, &info) == 0 || info.dli_fname == nullptr) return false;
        const std::size_t n = std::strlen(info.dli_fname);
        if (n == 0 || n >= path_capacity) return false;
        std::memcpy(out, info.dli_fname, n + 1);
    } else if (!platform::process_image_path(static_cast<int>(::getpid()), out, path_capacity)) {
        return false;
    }
    char* slash = std::strrchr(out, '/');
    if (slash == nullptr) return false;
    const std::size_t folder = static_cast<std::size_t>(slash - out) + 1;
    if (folder + capture_tool_name.size() + 1 >= path_capacity) return false;
    std::memcpy(out + folder, capture_tool_name.data(), capture_tool_name.size());
    out[folder + capture_tool_name.size()] = '\0';
    return ::access(out, X_OK) == 0;
}

// Runs the tool on the faulting thread; null on success, else the diagnostic line.
const char* run_capture_tool(const platform::StreamFile& report, int pid, int tid, const void* module_address) {
    static char tool[path_capacity];
    std::uint64_t creation = 0;
    if (!capture_tool_path(module_address, tool) || !platform::process_creation_time(pid, creation))
        return "diagnostic=capture-helper-unavailable\n";
    platform::StreamFile null_device;
    if (!platform::StreamFile::open_null_device(null_device)) return "diagnostic=capture-helper-unavailable\n";
    platform::ChildStartOptions options;
    options.program = tool;
    options.args = {"--crash", std::to_string(pid), std::to_string(tid), std::to_string(creation)};
    options.standard_input = &null_device;
    options.standard_output = &report;
    options.standard_error = &null_device;
    platform::SupervisedChild child;
    std::string error;
    if (!platform::SupervisedChild::start(options, child, error)) return "diagnostic=capture-helper-unavailable\n";
    const platform::SupervisedChild::WaitResult waited = child.wait(std::chrono::milliseconds(capture_wait_ms));
    if (waited == platform::SupervisedChild::WaitResult::exited && child.exit_code() == 0u) return nullptr;
    if (waited != platform::SupervisedChild::WaitResult::exited) {
        child.terminate(5);
        child.wait(std::chrono::milliseconds(capture_end_wait_ms));
    }
    return waited == platform::SupervisedChild::WaitResult::timed_out ? "diagnostic=capture-helper-timeout\n"
                                                                     : "diagnostic=capture-helper-failed\n";
}

}  // namespace

void write_crash_record(platform::StreamFile report, int pid, int tid, const platform::EXCEPTION_RECORD64& exception,
                        const char* head_text, const void* module_address) noexcept {
    put(report, head_text);
    char line[128];
    std::snprintf(line, sizeof line, "native_exception=0x%08lx\n", static_cast<unsigned long>(exception.ExceptionCode));
    put(report, line);
    if (exception.ExceptionCode == fail_fast_code && exception.NumberParameters >= 1) {
        std::snprintf(line, sizeof line, "fastfail_subcode=%llu\n",
                      static_cast<unsigned long long>(exception.ExceptionInformation[0]));
        put(report, line);
    }
    // Missing when the address lies in no image (generated code); the record goes on.
    write_frame_line(report.handle(), pid, static_cast<std::uint32_t>(tid), 0, exception.ExceptionAddress);
    report.flush();
    const char* diagnostic = "diagnostic=capture-helper-failed\n";
    try {
        diagnostic = run_capture_tool(report, pid, tid, module_address);
    } catch (...) {
        diagnostic = "diagnostic=capture-helper-unavailable\n";
    }
    if (diagnostic != nullptr) {
        put(report, diagnostic);
        put(report, "capture=failed\n");
    }
    report.flush();
    report.close();
}

}  // namespace zvk::capture
