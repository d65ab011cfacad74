#pragma once
// The contract of a translated audio microcode: what every translated function receives, returns
// and may call. Generated code includes this header alone.
//
// A translation keeps the scalar registers in locals and works on a copy of the vector unit; it
// reaches guest RAM only through rsp_dma_read / rsp_dma_write. A DMA into IMEM loads a code
// overlay: the translation stores its state into the context, sets the resume point and returns
// overlay_swap, and run_audio_microcode continues in the overlay translation of that code.

#include <cstddef>
#include <cstdint>

#include "audio/rsp_vector_unit.h"

namespace zvk::audio {

/// The state of one microcode run, zeroed before the resident translation starts.
struct MicrocodeContext {
    std::uint32_t r[31];                // r1 to r31 (r[0] is r1); r0 is always 0 and not stored
    std::uint32_t dma_memory_address;   // SP memory and DRAM address of the overlay DMA
    std::uint32_t dma_dram_address;
    std::uint32_t jump_target;          // pending target of an indirect jump
    alignas(16) VectorUnitState vector_unit;
    std::uint32_t resume_address;       // IMEM address (0x1000 to 0x1FFF) where the next translation goes on
    bool resume_in_delay_slot;          // the overlay DMA sat in the delay slot of the jump to jump_target
};
static_assert(offsetof(MicrocodeContext, dma_memory_address) == 124);
static_assert(offsetof(MicrocodeContext, jump_target) == 132);
static_assert(offsetof(MicrocodeContext, vector_unit) == 144);
static_assert(offsetof(MicrocodeContext, resume_address) == 800);
static_assert(offsetof(MicrocodeContext, resume_in_delay_slot) == 804);

/// The value of every translated function.
namespace microcode_exit {
inline constexpr std::uint32_t not_started = 0;       // only the audio program uses it
inline constexpr std::uint32_t finished = 1;          // the command loop ended
inline constexpr std::uint32_t reserved_2 = 2;
inline constexpr std::uint32_t unhandled_jump = 3;    // indirect jump to an unknown target
inline constexpr std::uint32_t reserved_4 = 4;
inline constexpr std::uint32_t overlay_swap = 5;      // the context holds the state and the overlay DMA
inline constexpr std::uint32_t unhandled_resume = 6;  // resume point an overlay translation does not know
}  // namespace microcode_exit

/// The name under which the audio translations report.
inline constexpr const char* audio_microcode_name = "zvk_audio_probe";

/// A translated function: (guest RAM base, passed through and never used; the run's context).
using AudioTranslation = std::uint32_t (*)(std::uint8_t* guest_ram, MicrocodeContext* context);

/// The resident translation and the two overlay translations of one microcode.
struct AudioMicrocodeTranslation {
    const char* name;
    AudioTranslation resident;
    AudioTranslation overlay_variants[2];
};

/// Defined by exactly one translation library linked into each program that runs audio tasks.
const AudioMicrocodeTranslation& linked_audio_microcode() noexcept;

}  // namespace zvk::audio

extern "C" {

// Both transfers take the SP memory-address, DRAM-address and length register contents (the
// length register holds the byte count minus one) and complete before they return.
void rsp_dma_read(std::uint32_t memory_address, std::uint32_t dram_address, std::uint32_t length) noexcept;
void rsp_dma_write(std::uint32_t memory_address, std::uint32_t dram_address, std::uint32_t length) noexcept;

/// Prints the unknown-resume message of an overlay translation; it then returns unhandled_resume.
void rsp_report_unhandled_resume(std::uint32_t resume_address, bool in_delay_slot) noexcept;
/// Prints the unknown-jump message and the register dump (r1 to r31 from `registers`); the
/// translation then returns unhandled_jump.
void rsp_report_unhandled_jump(std::uint32_t target, const char* file, int line,
                               const std::uint32_t* registers) noexcept;

}  // extern "C"
