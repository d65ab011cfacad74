#pragma once
// The object that runs one audio task: its microcode translation over DMEM, with every guest RAM
// access through the caller's AudioMemoryAccess.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "audio/audio_memory_access.h"

namespace zvk::audio {

/// The factory's input. The program borrows the spans: the caller keeps the bytes alive.
struct AudioTaskDescription {
    std::span<const std::uint8_t> task;            // the 64-byte task record, guest byte order
    std::span<const std::uint8_t> microcode_text;  // 1 to 4,096 bytes, a multiple of 4
    std::span<const std::uint8_t> microcode_data;  // 1 to 4,096 bytes
    std::uint32_t window_base = 0;                 // watched window, a guest RAM offset
    std::uint64_t window_size = 0;                 // 1 to 0x100000
};

/// The second argument of run; only the microcode text and the command list's length are read.
struct AudioTaskInput {
    std::uint32_t kind = 0;
    std::span<const std::uint8_t> microcode_text;
    std::span<const std::uint8_t> microcode_data;
    std::span<const std::uint8_t> command_list;
    std::uint64_t trailing[3] = {};
};

struct AudioRunResult {
    std::uint32_t outcome = 0;          // the microcode's exit code 1 to 6 without a DMA fault, else 0
    bool completed = false;             // outcome 1
    std::uint32_t overlay_variant = 0;  // 2 when a swap chose the secondary variant, else 1
    std::uint64_t commands = 0;         // command list bytes / 8
    std::uint64_t reserved = 0;
    std::uint64_t reads = 0;            // DMA reads plus the verification read
    std::uint64_t bytes_read = 0;       // microcode text length plus DMA bytes read
    std::uint64_t writes = 0;
    std::uint64_t bytes_written = 0;
    std::uint64_t watched_writes = 0;
    std::uint64_t watched_bytes = 0;
};

struct AudioProgramReport {
    std::uint32_t state = 0;  // 0 created, 2 from the first run on
    std::uint64_t runs = 0;
    std::uint64_t reads = 0;
    std::uint64_t writes = 0;
    std::uint64_t watched_writes = 0;
    std::uint64_t verified_runs = 0;
    std::array<std::uint8_t, 32> digest{};  // SHA-256 of the microcode text
};

class AudioRspProgram {
public:
    virtual ~AudioRspProgram() = default;
    /// Runs the task once. Not reentrant: DMEM is one per process. An overlay swap that the
    /// overlay tables do not list throws std::out_of_range, with standard output restored.
    virtual AudioRunResult run(const AudioTaskInput& input, AudioMemoryAccess& memory) = 0;
    virtual AudioProgramReport report() const = 0;
};

namespace evidence {
class G2PrivateAudioProgram : public AudioRspProgram {};
}  // namespace evidence

/// Null when the description does not qualify or the program cannot be allocated.
std::unique_ptr<AudioRspProgram> create_generated_audio_program(const AudioTaskDescription& description);

/// Which audio tasks to capture: those whose accepted-task index n has first <= n < first + count.
struct AudioTaskCaptureSettings {
    std::filesystem::path folder;  // empty: no captures
    std::uint64_t first = 0;
    std::uint64_t count = 1;       // at most 8
};
inline constexpr const char* audio_task_capture_variable = "ZVK_PHASE8_AUDIO_TASK_CAPTURE";
inline constexpr const char* audio_task_capture_begin_variable = "ZVK_PHASE8_AUDIO_TASK_CAPTURE_BEGIN";
inline constexpr const char* audio_task_capture_count_variable = "ZVK_PHASE8_AUDIO_TASK_CAPTURE_COUNT";

AudioTaskCaptureSettings read_audio_task_capture_settings();
/// The same over a given environment lookup (a name to its text, empty when unset).
AudioTaskCaptureSettings read_audio_task_capture_settings(const std::function<std::string(const char*)>& environment);

/// The value of an environment variable; empty when it is unset or cannot be read.
std::string environment_text(const char* name);

}  // namespace zvk::audio
