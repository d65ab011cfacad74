#pragma once
// What the tests of every folder share: a temporary folder, a whole-file reader, the trap that
// ends a child test process, a timing rig that owns and wires a `CpuTimingState`, and one way to
// run a program as a child process. Test code only; nothing in a shipped program links it.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "runtime/execution/execution.h"

namespace zvk::test_support {

/// A folder of its own for each instance (several may live in one test, and test cases run as
/// parallel processes), removed with its contents when the instance goes.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const noexcept { return m_path; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

/// The whole file as bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
/// Writes `bytes` as the whole file and returns its path.
std::filesystem::path write_file(const std::filesystem::path& path, std::string_view bytes);

/// A run's standard error without the line its swap chain prints when the game window has no
/// Vulkan surface (SDL's dummy video driver): presentation is off there, the run is not.
std::string without_surface_failure(std::string text);

/// The tab-separated fields of one line.
std::vector<std::string> tab_fields(const std::string& line);
/// The rows of a tab-separated text whose field `column` is `kind`, each with all its fields.
std::vector<std::vector<std::string>> tsv_rows(const std::string& text, std::size_t column, std::string_view kind);
/// The address of symbol `name` in the ELF file at `path`; 0, with a test failure, when absent.
std::uint32_t elf_symbol(const std::filesystem::path& path, const char* name);
/// The name (as linked, C++ names mangled) of the function of the native program file at `path`
/// whose code holds `offset`, an offset from the lowest address of the loaded image as crash and
/// abort records give it; empty when no function symbol holds it.
std::string native_function_at(const std::filesystem::path& path, std::uint64_t offset);
/// A frame of a native stack record ("<index> <file> <offset>" lines, indices from 0).
struct NativeStackFrame {
    std::string file;
    std::uint64_t offset = 0;
    std::string function;   // for the frames of the program named in `read_native_stack` only
};
/// The record's frames, the program's named by `native_function_at` (past the first frame each
/// offset is a return address, so the call before it names the frame); a test failure where a
/// line is malformed.
std::vector<NativeStackFrame> read_native_stack(const std::string& text, const std::filesystem::path& program);
/// The functions of the program's innermost run of frames (from its first frame in the record to
/// the next frame that is not the program's), innermost first.
std::vector<std::string> innermost_program_functions(const std::vector<NativeStackFrame>& frames);
/// The records of `event` in a gameplay trace's text (tab-separated: time, event, values), each as
/// its values.
std::vector<std::vector<std::string>> trace_records(const std::string& text, std::string_view event);
/// The 32-bit word at `address` of an RDRAM capture, which holds RAM in the console's byte order;
/// 0xDEADBEEF past the capture's end.
std::uint32_t captured_word(const std::string& capture, std::uint32_t address);
/// The keys of a one-line JSON document of numbers and strings, in their order.
std::vector<std::string> json_keys(const std::string& document);
/// The value text of `key` (a string with its quotes, or a number); "<missing>" when absent.
std::string json_value(const std::string& document, const std::string& key);
/// The unsigned number of `key` in a JSON line; 0 when absent.
std::uint64_t json_number(const std::string& text, const std::string& key);
/// The lines of `text`, without their line feeds.
std::vector<std::string> lines_of(const std::string& text);
/// A binary PPM's pixels, rows of RGB bytes.
struct PpmImage {
    std::uint32_t width = 0, height = 0;
    std::string rgb;

    std::array<std::uint8_t, 3> at(std::uint32_t x, std::uint32_t y) const {
        const std::size_t i = (std::size_t{y} * width + x) * 3;
        return {static_cast<std::uint8_t>(rgb[i]), static_cast<std::uint8_t>(rgb[i + 1]),
                static_cast<std::uint8_t>(rgb[i + 2])};
    }
};
/// A binary PPM with its header exactly as the presenter writes it; empty when it is not one.
PpmImage read_ppm(const std::filesystem::path& path);
/// The 64-bit FNV-1a hash of the bytes: a golden image's fingerprint.
inline std::uint64_t fnv1a64(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (std::size_t i = 0; i < size; i++) h = (h ^ bytes[i]) * 0x100000001B3ull;
    return h;
}
/// The names in `folder`, sorted.
std::vector<std::string> folder_names(const std::filesystem::path& folder);
/// A valid controller settings file for `device` with the identity button map.
std::string controller_settings_text(int device);

/// The watchdog (`--watchdog-ms`) a run test gives the game program: room for the slowest build it
/// runs in (ThreadSanitizer on 8 loaded cores with cold shader caches, where the renderer's set-up
/// alone takes tens of seconds). Tests of the watchdog itself choose their own.
inline constexpr const char* run_test_watchdog_ms = "300000";
/// `args` with that watchdog, unless they choose one or ask for a play run (which has none).
std::vector<std::string> with_run_test_watchdog(std::vector<std::string> args);

/// The session trap of a child test process: names the trap on standard error as
/// "trap <category>/<operation> 0x%08x" and ends the process with exit code 4, as the real trap does.
void exit_trap(void* data, std::string_view category, std::string_view operation, std::uint32_t target) noexcept;
inline execution::TrapHook exit_trap_hook() noexcept { return {&exit_trap, nullptr}; }

/// A complete timing record over its own 8 MiB of RAM (or the caller's `rdram`), cache tags and
/// counters, linked both ways with its `ExecutionSession` and published as the session's while the
/// rig lives. `unbounded`: no instruction ceiling.
struct TimingRig {
    std::vector<std::uint8_t> ram;
    execution::CacheLine icache[execution::icache_lines]{};
    execution::CacheLine dcache[execution::dcache_lines]{};
    execution::TimingStatistics stats{};
    std::uint64_t device_epoch = 0;
    std::uint64_t count_copy = 0;
    execution::CpuTimingState s{};
    execution::ExecutionSession session{};
    zadezo_context ctx{};

    explicit TimingRig(std::uint8_t* rdram = nullptr, bool unbounded = false);
    ~TimingRig();
    TimingRig(const TimingRig&) = delete;
    TimingRig& operator=(const TimingRig&) = delete;

    void activate() noexcept;
    void put_word(std::uint32_t guest, std::uint32_t value) noexcept;
    std::uint32_t word_at(std::uint32_t guest) const noexcept;
    /// Places module `segment` (TLB addresses segment << 20) at KSEG0 `ram_address`.
    void map_module(std::uint32_t segment, std::uint32_t ram_address, std::uint32_t table = 0x8030'0000) noexcept;
    void fill_icache(std::uint32_t address) noexcept;
    void fill_dcache(std::uint32_t address, bool dirty = false) noexcept;
};

/// Sets a variable of this process's environment for the scope and restores it afterwards; only
/// for code that reads the process environment itself (the support log).
class ScopedEnvironment {
public:
    /// No value unsets the variable for the scope.
    ScopedEnvironment(std::string name, std::optional<std::string> value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

using Environment = std::vector<std::pair<std::string, std::string>>;

/// Runs `program` with `args` as a child process and waits for it. The child gets this process's
/// environment with `set` added and `unset` removed, so a test decides the child's settings
/// without changing its own environment.
platform::ProcessExit run_child(const std::filesystem::path& program, std::vector<std::string> args,
                                Environment set = {}, std::vector<std::string> unset = {},
                                std::chrono::milliseconds timeout = std::chrono::minutes(5));
platform::ProcessExit run_child(const platform::ProcessOptions& options,
                                std::chrono::milliseconds timeout = std::chrono::minutes(5));

}  // namespace zvk::test_support
