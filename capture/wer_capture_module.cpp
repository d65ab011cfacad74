// zvk-wer-capture: the crash module the reporting host loads for a game child that registered it
// and dies of a fatal exception. It writes the crash record the child's registration block names,
// unless the child's own writer has already written it for this run. It never claims the crash.
#include <sys/stat.h>

#include <cstdint>
#include <cstring>

#include "capture/capture.h"
#include "platform/error_reporting.h"
#include "platform/process_inspection.h"

namespace {

using zvk::platform::WER_RUNTIME_EXCEPTION_INFORMATION;

constexpr std::int32_t s_ok = 0;
constexpr std::int32_t e_fail = static_cast<std::int32_t>(0x80004005u);
// Bytes 0-3 hold the tag, 4-7 the version, and 1024 UTF-16 units start at 8, so 8 + 2 * 1024 =
// 2056. Changing path_units means changing this size too.
constexpr std::size_t block_size = 2056;
constexpr std::size_t path_units = 1024;
constexpr char head_text[] = "snapshot=crash-v1\ncapture_source=wer\n";

// The block's UTF-16 path as UTF-8 (a unit that is no character becomes U+FFFD).
void path_of_block(const std::uint8_t* block, char (&out)[path_units * 3 + 1]) noexcept {
    // Three bytes for one unit is the worst case, as a surrogate pair spends two units on four
    // bytes. The output array therefore holds any path and its terminator without a bounds check.
    std::size_t at = 0;
    for (std::size_t i = 0; i < path_units; ++i) {
        std::uint32_t unit = block[8 + 2 * i] | static_cast<std::uint32_t>(block[9 + 2 * i]) << 8;
        if (unit == 0) break;
        // The test on i + 1 keeps the read of the second half inside the block: at i = 1022 it
        // ends at byte 2055, the last one.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < path_units) {
            const std::uint32_t low = block[10 + 2 * i] | static_cast<std::uint32_t>(block[11 + 2 * i]) << 8;
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written below as F0 9F
                // 98 80.
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            } else {
                // The unit after an unpaired high half is not skipped, so it is converted in its
                // own right on the next pass.
                unit = 0xFFFD;
            }
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            // Reached by a low half with no high half before it, or by a high half in the very
            // last unit.
            unit = 0xFFFD;
        }
        if (unit < 0x80) {
            out[at++] = static_cast<char>(unit);
        } else if (unit < 0x800) {
            out[at++] = static_cast<char>(0xC0 | unit >> 6);
            out[at++] = static_cast<char>(0x80 | (unit & 0x3F));
        } else if (unit < 0x10000) {
            out[at++] = static_cast<char>(0xE0 | unit >> 12);
            out[at++] = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            out[at++] = static_cast<char>(0x80 | (unit & 0x3F));
        } else {
            out[at++] = static_cast<char>(0xF0 | unit >> 18);
            out[at++] = static_cast<char>(0x80 | ((unit >> 12) & 0x3F));
            out[at++] = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            out[at++] = static_cast<char>(0x80 | (unit & 0x3F));
        }
    }
    out[at] = '\0';
}

// Written after the process started: its own writer's record of this run.
bool written_during_run(const char* path, int pid) noexcept {
    std::uint64_t creation = 0;
    struct stat info {};
    // When either time can't be had, the usual case being that no file exists yet, the answer is
    // false and the caller goes on to write.
    if (!zvk::platform::process_creation_time(pid, creation) || ::stat(path, &info) != 0) return false;
    // Brings the file's Unix time to the process clock's 100-nanosecond ticks: a second is
    // 10,000,000 of them, and nanoseconds are divided by 100.
    const std::uint64_t written = zvk::platform::filetime_unix_epoch +
                                  static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 10'000'000ull +
                                  static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 100;
    return written >= creation;
}

}  // namespace

extern "C" {

// Each way out returns s_ok, so the host can't tell a crash that was recorded from one that was
// passed over. The ownership answer is set before the first of them.
__attribute__((visibility("default"))) std::int32_t OutOfProcessExceptionEventCallback(
    void* context, const WER_RUNTIME_EXCEPTION_INFORMATION* information, std::int32_t* ownership_claimed,
    char16_t* /*event_name*/, std::uint32_t* /*event_name_size*/, std::uint32_t* /*signature_count*/) {
    if (ownership_claimed != nullptr) *ownership_claimed = 0;
    if (information == nullptr || context == nullptr || information->bIsFatal == 0) return s_ok;
    const int pid = static_cast<int>(information->hProcess);
    const int tid = static_cast<int>(information->hThread);
    // context is an address in the child, so it is copied over with read_process_memory and not
    // dereferenced here. Static storage keeps this buffer and the 3073-byte path off the stack;
    // each call overwrites them.
    static std::uint8_t block[block_size];
    if (!zvk::platform::read_process_memory(pid, reinterpret_cast<std::uintptr_t>(context), block, sizeof block))
        return s_ok;
    std::uint32_t version = 0;
    std::memcpy(&version, block + 4, sizeof version);
    // Nothing in the block is used as a path until both the tag and the version match.
    if (std::memcmp(block, "ZVEW", 4) != 0 || version != 1) return s_ok;
    // Zeroes the last unit, so a path that fills the whole block is cut to 1023 units.
    block[block_size - 2] = 0;
    block[block_size - 1] = 0;
    static char path[path_units * 3 + 1];
    path_of_block(block, path);
    // The time check must precede create_always, because a newly created file would itself count
    // as written during the run.
    if (path[0] == '\0' || written_during_run(path, pid)) return s_ok;
    zvk::platform::StreamFile report;
    if (!zvk::platform::StreamFile::create_always(path, report)) return s_ok;
    zvk::capture::write_crash_record(std::move(report), pid, tid, information->exceptionRecord, head_text,
                                     reinterpret_cast<const void*>(&OutOfProcessExceptionEventCallback));
    return s_ok;
}

__attribute__((visibility("default"))) std::int32_t OutOfProcessExceptionEventDebuggerLaunchCallback(
    void* /*context*/, const WER_RUNTIME_EXCEPTION_INFORMATION* /*information*/, std::int32_t* is_custom_debugger,
    char16_t* /*debugger_launch*/, std::uint32_t* /*debugger_launch_size*/, std::int32_t* is_debugger_autolaunch) {
    // The launch command and its size are left untouched, since both answers are no.
    if (is_custom_debugger != nullptr) *is_custom_debugger = 0;
    if (is_debugger_autolaunch != nullptr) *is_debugger_autolaunch = 0;
    return s_ok;
}

__attribute__((visibility("default"))) std::int32_t OutOfProcessExceptionEventSignatureCallback(
    void* /*context*/, const WER_RUNTIME_EXCEPTION_INFORMATION* /*information*/, std::uint32_t /*index*/,
    char16_t* /*name*/, std::uint32_t* /*name_size*/, char16_t* /*value*/, std::uint32_t* /*value_size*/) {
    // There are no signature pairs to give, so any index fails and the name and value buffers stay
    // as they were.
    return e_fail;
}

}  // extern "C"
