#pragma once
// SP DMA between DMEM and guest RAM for the run on this thread, and the runner that follows a
// microcode through its overlay swaps.

#include <cstdint>
#include <string>

#include "audio/audio_memory_access.h"
#include "audio/audio_microcode.h"

namespace zvk::audio {

/// One run's DMA accounting; owned by the run and published for its thread while the microcode runs.
struct AudioDmaContext {
    AudioMemoryAccess* memory = nullptr;
    std::uint32_t window_base = 0;
    std::uint64_t window_size = 0;
    std::uint64_t reads = 0;
    std::uint64_t bytes_read = 0;
    std::uint64_t writes = 0;
    std::uint64_t bytes_written = 0;
    std::uint64_t watched_writes = 0;
    std::uint64_t watched_bytes = 0;
    bool fault = false;  // any failed transfer; never cleared during the run
};

/// Publishes a context for this thread for the scope's lifetime; the pointer is null outside.
class AudioDmaScope {
public:
    explicit AudioDmaScope(AudioDmaContext& context) noexcept;
    ~AudioDmaScope();
    AudioDmaScope(const AudioDmaScope&) = delete;
    AudioDmaScope& operator=(const AudioDmaScope&) = delete;
};
AudioDmaContext* current_audio_dma_context() noexcept;

/// What the microcode prints on this thread goes into `output` for the scope's lifetime instead of
/// standard output, so other threads' output is never redirected with it.
class MicrocodeOutputScope {
public:
    explicit MicrocodeOutputScope(std::string& output) noexcept;
    ~MicrocodeOutputScope();
    MicrocodeOutputScope(const MicrocodeOutputScope&) = delete;
    MicrocodeOutputScope& operator=(const MicrocodeOutputScope&) = delete;

private:
    std::string* m_previous;
};

/// Swaps that selected overlay variant 1 since the last reset; process-wide, runs never overlap.
std::uint32_t secondary_variant_swaps() noexcept;
void reset_secondary_variant_swaps() noexcept;

/// Runs the linked translation from its resident function through every overlay swap and returns
/// the last exit code. A swap that the overlay tables do not list throws std::out_of_range.
std::uint32_t run_audio_microcode(std::uint8_t* guest_ram, std::uint32_t microcode_address);
/// The same over a given translation.
std::uint32_t run_audio_microcode(const AudioMicrocodeTranslation& translation, std::uint8_t* guest_ram,
                                  std::uint32_t microcode_address);

}  // namespace zvk::audio
