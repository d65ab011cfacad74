/*
 * Checks that a task's microcode is still in guest RAM, stages the task in DMEM, runs the linked
 * translation and turns the DMA counters into a result. The factory tests all sizes once, and run
 * indexes the task record and DMEM on the strength of that. Within run the order matters:
 * verification comes before DMEM is touched, and staging and the counter reset come before the
 * translation starts. DMEM and the swap counter live outside the object, so two runs must not
 * overlap. The capture settings are separate, read through a lookup function that tests can
 * replace.
 */
#include "audio/audio_rsp_program.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "audio/audio_dma.h"
#include "platform/environment.h"
#include "runtime/diagnostics/diagnostics.h"

namespace zvk::audio {
namespace {

constexpr std::size_t task_size = 64;
constexpr std::size_t microcode_limit = 4096;
constexpr std::uint64_t window_limit = 0x10'0000;
// The 64-byte record fills the end of DMEM: 0xFC0 + 63 = 0xFFF.
constexpr std::uint32_t task_dmem_address = 0xFC0;
constexpr std::size_t task_microcode_pointer = 16;
// Keeps the low 23 bits, so the pointer 0x8031'0000 becomes the RAM offset 0x31'0000.
constexpr std::uint32_t verification_mask = 0x7F'FFFF;
constexpr std::uint64_t capture_count_limit = 8;

std::uint32_t big_endian_word(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return (std::uint32_t{bytes[offset]} << 24) | (std::uint32_t{bytes[offset + 1]} << 16) |
           (std::uint32_t{bytes[offset + 2]} << 8) | bytes[offset + 3];
}

// The sizes must be compared first: std::equal takes its length from a and would read past the end
// of a shorter b.
bool same_bytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// The game runs one microcode for every task: its digest is computed once and reused while the
// text stays the same byte for byte (a compare costs a fraction of the hash).
std::array<std::uint8_t, 32> microcode_digest(std::span<const std::uint8_t> text) {
    thread_local std::vector<std::uint8_t> hashed_text;
    thread_local std::array<std::uint8_t, 32> hashed_digest{};
    thread_local bool hashed = false;
    if (hashed && same_bytes(text, hashed_text)) return hashed_digest;
    diagnostics::Sha256 hash;
    hash.update(text);
    hashed_digest = hash.finish();
    hashed_text.assign(text.begin(), text.end());
    hashed = true;
    return hashed_digest;
}

class PrivateGeneratedAudioProgram final : public evidence::G2PrivateAudioProgram {
public:
    explicit PrivateGeneratedAudioProgram(const AudioTaskDescription& description) noexcept
        : m_task(description.task),
          m_text(description.microcode_text),
          m_data(description.microcode_data),
          m_window_base(description.window_base),
          m_window_size(description.window_size) {}

    AudioRunResult run(const AudioTaskInput& input, AudioMemoryAccess& memory) override;

    AudioProgramReport report() const override {
        return {m_state, m_runs, m_reads, m_writes, m_watched_writes, m_verified_runs, m_digest};
    }

private:
    std::span<const std::uint8_t> m_task;
    std::span<const std::uint8_t> m_text;
    std::span<const std::uint8_t> m_data;
    std::uint32_t m_window_base;
    std::uint64_t m_window_size;
    std::uint32_t m_state = 0;
    std::uint64_t m_runs = 0;
    // The three DMA counters describe the last run that got through the translation; a run that
    // fails verification or throws leaves them as they were. Only m_runs and m_verified_runs add
    // up over runs.
    std::uint64_t m_reads = 0;
    std::uint64_t m_writes = 0;
    std::uint64_t m_watched_writes = 0;
    std::uint64_t m_verified_runs = 0;
    std::array<std::uint8_t, 32> m_digest{};
};

AudioRunResult PrivateGeneratedAudioProgram::run(const AudioTaskInput& input, AudioMemoryAccess& memory) {
    ++m_runs;
    m_state = 2;
    m_digest = microcode_digest(m_text);

    // Sized like the program's text, so the read covers exactly the bytes to compare. The input's
    // text is checked first, and a mismatch there skips the guest read.
    std::vector<std::uint8_t> guest_text(m_text.size());
    const std::uint32_t microcode_address = big_endian_word(m_task, task_microcode_pointer);
    // The task runs only while the microcode it was made from is still where the task names it.
    if (!same_bytes(input.microcode_text, m_text) ||
        !memory.read(0, microcode_address & verification_mask, guest_text) || !same_bytes(guest_text, m_text))
        return {};
    ++m_verified_runs;

    clear_rsp_dmem();
    for (std::size_t i = 0; i < m_task.size(); ++i)
        rsp_set_dmem_byte(task_dmem_address + static_cast<std::uint32_t>(i), m_task[i]);
    // After the task: data longer than 4,032 bytes overwrites the start of the staged record.
    for (std::size_t i = 0; i < m_data.size(); ++i) rsp_set_dmem_byte(static_cast<std::uint32_t>(i), m_data[i]);

    AudioDmaContext dma{&memory, m_window_base, m_window_size};
    // The swap counter outlives a run; without the reset an earlier task's swap would make this
    // one report variant 2.
    reset_secondary_variant_swaps();
    std::uint32_t code = microcode_exit::not_started;
    {
        AudioDmaScope scope(dma);
        // What the microcode prints is discarded with the run; the process's streams stay as they are.
        std::string discarded;
        // Declared after the string, so it is destroyed first and the print target never points at
        // a dead string, even when the run throws.
        const MicrocodeOutputScope output(discarded);
        code = run_audio_microcode(nullptr, microcode_address);
    }
    m_reads = dma.reads + 1;
    m_writes = dma.writes;
    m_watched_writes = dma.watched_writes;

    AudioRunResult result;
    // A DMA fault overrides the exit code: code 1 with a fault gives outcome 0, and completed is
    // then false.
    result.outcome = code >= 1 && code <= 6 && !dma.fault ? code : 0;
    result.completed = result.outcome == microcode_exit::finished;
    result.overlay_variant = secondary_variant_swaps() != 0 ? 2 : 1;
    result.commands = input.command_list.size() / 8;
    result.reads = dma.reads + 1;
    result.bytes_read = m_text.size() + dma.bytes_read;
    result.writes = dma.writes;
    result.bytes_written = dma.bytes_written;
    result.watched_writes = dma.watched_writes;
    result.watched_bytes = dma.watched_bytes;
    return result;
}

// Parsing stops at the first non-digit: "7x" gives 7, "letters" gives 0. A number too large for 64
// bits becomes the maximum, which the count limit then cuts to 8.
std::uint64_t leading_decimal(const std::string& text) {
    return std::strtoull(text.c_str(), nullptr, 10);
}

}  // namespace

std::unique_ptr<AudioRspProgram> create_generated_audio_program(const AudioTaskDescription& description) {
    const bool qualifies = description.task.size() == task_size && !description.microcode_text.empty() &&
                           description.microcode_text.size() <= microcode_limit &&
                           description.microcode_text.size() % 4 == 0 && !description.microcode_data.empty() &&
                           description.microcode_data.size() <= microcode_limit && description.window_size != 0 &&
                           description.window_size <= window_limit;
    if (!qualifies) return nullptr;
    try {
        return std::make_unique<PrivateGeneratedAudioProgram>(description);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

AudioTaskCaptureSettings read_audio_task_capture_settings(
    const std::function<std::string(const char*)>& environment) {
    AudioTaskCaptureSettings settings;
    const std::string folder = environment(audio_task_capture_variable);
    if (folder.empty()) return settings;
    settings.folder = std::filesystem::path(folder);
    if (const std::string begin = environment(audio_task_capture_begin_variable); !begin.empty())
        settings.first = leading_decimal(begin);
    if (const std::string count = environment(audio_task_capture_count_variable); !count.empty())
        settings.count = std::min(leading_decimal(count), capture_count_limit);
    return settings;
}

AudioTaskCaptureSettings read_audio_task_capture_settings() {
    return read_audio_task_capture_settings(environment_text);
}

// An unset variable and one set to nothing look alike here; the settings reader keeps its defaults
// for both.
std::string environment_text(const char* name) {
    return platform::get_environment(name).value_or(std::string());
}

}  // namespace zvk::audio
