#pragma once
// Audio tasks run natively: the guest task's microcode, microcode data and command list are copied
// out of guest RAM and run by the generated audio program against guest RAM, and the result is
// accepted only when the run is complete and its RAM writes agree with what guest RAM saw.

#include <cstdint>
#include <filesystem>
#include <span>

#include "audio/audio.h"
#include "graphics/graphics_session.h"
#include "runtime/guest_os/guest_os.h"

namespace zvk::graphics {

inline constexpr std::uint32_t audio_guest_ram_size = 0x40'0000;

/// Guest RAM (host-order words, 4 MiB) as the audio program's DMA sees it; counts what it wrote.
class LiveAudioMemory final : public audio::AudioMemoryAccess {
public:
    explicit LiveAudioMemory(std::uint8_t* guest_ram) noexcept : m_ram(guest_ram) {}
    bool read(std::uint32_t space, std::uint32_t address, std::span<std::uint8_t> bytes) override;
    bool write(std::uint32_t space, std::uint32_t address, std::span<const std::uint8_t> bytes) override;
    /// The watched window is never written by a live task.
    bool write_watched(std::uint32_t, std::span<const std::uint8_t>) override { return false; }

    std::uint64_t writes() const noexcept { return m_writes; }
    std::uint64_t bytes_written() const noexcept { return m_bytes_written; }

private:
    std::uint8_t* m_ram;
    std::uint64_t m_writes = 0;
    std::uint64_t m_bytes_written = 0;
};

/// The acceptance rule of a run: finished and complete, a known overlay variant, no fault, every
/// command executed, and the program's RAM writes the ones guest RAM saw.
bool audio_result_accepted(const zvk::audio::AudioRunResult& result, std::uint64_t command_list_bytes,
                           const LiveAudioMemory& memory) noexcept;

/// What one audio task run reads and counts: the task's guest address, the session's retrace count
/// (the capture's "vi.txt") and its count of accepted audio tasks.
struct AudioTaskRun {
    std::uint32_t task = 0;
    std::uint64_t vi_retraces = 0;
    std::uint64_t& decoded_audio_tasks;
};

/// Runs the audio task once; true when it ran and was accepted, which raises the count of decoded
/// audio tasks. Every refusal is false: the caller ends the game with "audio-task-rejected".
bool run_audio_task(const AudioTaskRun& run, const guest_os::GuestMemoryView& ram,
                    const audio::AudioTaskCaptureSettings& capture);
/// The session's run of the task at its recorded task address (`execution.rsp.loaded_task`), with
/// the capture settings read once per process.
bool run_audio_task(GraphicsSession& state, const guest_os::GuestMemoryView& ram);

/// Writes `bytes` to `folder`/`name` in binary, truncating; true when the stream is still good.
bool write_capture_file(const std::filesystem::path& folder, const char* name, const std::uint8_t* bytes,
                        std::size_t length);

}  // namespace zvk::graphics
