/*
 * Runs one guest audio task on the host. The task's descriptor, microcode, microcode data and
 * command list are copied out of guest RAM, a generated program is created for them, and the
 * program then reads and writes guest RAM in place through LiveAudioMemory. A run counts only when
 * its reported result agrees with that memory's own counters; any refusal or exception gives
 * false, and guest RAM already written is not rolled back. When capture is on, RAM is saved before
 * and after the run in a folder named by the decoded-task count.
 */
#include "graphics/audio_task_bridge.h"

#include <atomic>
#include <exception>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "runtime/diagnostics/diagnostics.h"

namespace zvk::graphics {
namespace {

constexpr std::size_t task_bytes = 64;
constexpr std::uint32_t microcode_limit = 4096;
constexpr std::uint32_t command_list_limit = 0x10'0000;
// Drops the top three address bits, so 0x8012'3450 becomes offset 0x0012'3450.
constexpr std::uint32_t segment_mask = 0x1FFF'FFFF;

namespace task_offset {
constexpr std::uint32_t microcode = 16, microcode_size = 20, microcode_data = 24, microcode_data_size = 28,
                        data = 48, data_size = 52;
}

constexpr std::string_view secondary_variant_tag = "failure=audio/secondary-overlay-variant";
std::atomic<bool> secondary_variant_reported{false};

bool fits(std::uint32_t space, std::uint32_t address, std::size_t length) noexcept {
    // The address is compared first so that the subtraction cannot wrap. A block ending exactly at
    // the end of RAM fits; an empty one is refused.
    return space == 0 && length != 0 && address <= audio_guest_ram_size && length <= audio_guest_ram_size - address;
}

std::uint32_t big_endian_word(std::span<const std::uint8_t> bytes, std::size_t offset) noexcept {
    return std::uint32_t{bytes[offset]} << 24 | std::uint32_t{bytes[offset + 1]} << 16 |
           std::uint32_t{bytes[offset + 2]} << 8 | bytes[offset + 3];
}

/// A block of guest RAM in guest byte order; false when it does not lie inside guest RAM.
bool copy_block(const std::uint8_t* ram, std::uint32_t address, std::uint32_t size, std::vector<std::uint8_t>& out) {
    const std::uint32_t start = address & segment_mask;
    if (start > audio_guest_ram_size || size > audio_guest_ram_size - start) return false;
    out.resize(size);
    // RAM holds host-order words, so the guest's byte 0 of a word is at index 3. The XOR applies
    // to the whole address, not to i, which keeps unaligned blocks right.
    for (std::uint32_t i = 0; i < size; ++i) out[i] = ram[(start + i) ^ 3u];
    return true;
}

struct TaskBlocks {
    // Sized in advance because read_task fills it by index; copy_block sizes the other three.
    std::vector<std::uint8_t> descriptor = std::vector<std::uint8_t>(task_bytes);
    std::vector<std::uint8_t> microcode;
    std::vector<std::uint8_t> microcode_data;
    std::vector<std::uint8_t> command_list;
};

bool read_task(const guest_os::GuestMemoryView& ram, std::uint32_t task, TaskBlocks& out) {
    for (std::uint32_t i = 0; i < task_bytes / 4; ++i) {
        std::uint32_t word = 0;
        if (!guest_os::read_guest_word(ram, task + 4 * i, word)) return false;
        // The word arrives as a number, so its bytes are stored highest first to restore the guest
        // order that big_endian_word expects.
        for (std::uint32_t b = 0; b < 4; ++b) out.descriptor[4 * i + b] = static_cast<std::uint8_t>(word >> (24 - 8 * b));
    }
    const std::span<const std::uint8_t> d = out.descriptor;
    const std::uint32_t microcode_size = big_endian_word(d, task_offset::microcode_size);
    const std::uint32_t data_size = big_endian_word(d, task_offset::microcode_data_size);
    const std::uint32_t list_size = big_endian_word(d, task_offset::data_size);
    // Sizes come from guest memory and are bounded before copy_block allocates anything. A command
    // takes 8 bytes, so a list must hold whole commands.
    if (microcode_size == 0 || microcode_size > microcode_limit || microcode_size % 4 != 0 || data_size == 0 ||
        data_size > microcode_limit || list_size == 0 || list_size > command_list_limit || list_size % 8 != 0)
        return false;
    return copy_block(ram.base, big_endian_word(d, task_offset::microcode), microcode_size, out.microcode) &&
           copy_block(ram.base, big_endian_word(d, task_offset::microcode_data), data_size, out.microcode_data) &&
           copy_block(ram.base, big_endian_word(d, task_offset::data), list_size, out.command_list);
}

bool run_task(const AudioTaskRun& run, const guest_os::GuestMemoryView& ram, const audio::AudioTaskCaptureSettings& capture) {
    // Later range checks use the fixed RAM size rather than ram.size, and byte access relies on
    // host-order words, so both are established here.
    if (ram.base == nullptr || ram.size < audio_guest_ram_size || ram.storage != guest_os::host_order_words)
        return false;
    TaskBlocks task;
    if (!read_task(ram, run.task, task)) return false;
    const zvk::audio::AudioTaskDescription description{task.descriptor, task.microcode, task.microcode_data, 0, 4};
    const std::unique_ptr<zvk::audio::AudioRspProgram> program = zvk::audio::create_generated_audio_program(description);
    if (!program) return false;
    LiveAudioMemory memory(ram.base);
    const zvk::audio::AudioTaskInput input{1, task.microcode, task.microcode_data, task.command_list, {1, 1, 4}};

    std::uint64_t& decoded = run.decoded_audio_tasks;
    zvk::audio::AudioRunResult result;
    // The first comparison keeps the unsigned subtraction from wrapping. With first 10 and count
    // 3, tasks 10, 11 and 12 are captured.
    if (!capture.folder.empty() && decoded >= capture.first && decoded - capture.first < capture.count) {
        const std::filesystem::path folder = capture.folder / std::to_string(decoded);
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        // Must be written before the run, which changes RAM in place. A failed write refuses the
        // task before it has run.
        if (error || !write_capture_file(folder, "before.bin", ram.base, audio_guest_ram_size) ||
            !write_capture_file(folder, "descriptor.bin", task.descriptor.data(), task.descriptor.size()))
            return false;
        {
            std::ofstream vi(folder / "vi.txt", std::ios::trunc);
            vi << run.vi_retraces;
        }
        result = program->run(input, memory);
        // Saved before the result is judged, so a rejected run leaves its capture too.
        if (!write_capture_file(folder, "after.bin", ram.base, audio_guest_ram_size)) return false;
    } else {
        result = program->run(input, memory);
    }
    if (!audio_result_accepted(result, task.command_list.size(), memory)) return false;
    // The exchange happens only for variant 2 and lets the first such task alone write the log
    // line.
    if (result.overlay_variant == 2 && !secondary_variant_reported.exchange(true))
        diagnostics::append_support_log(secondary_variant_tag);
    ++decoded;
    return true;
}

}  // namespace

bool LiveAudioMemory::read(std::uint32_t space, std::uint32_t address, std::span<std::uint8_t> bytes) {
    if (!fits(space, address, bytes.size())) return false;
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = m_ram[(address + i) ^ 3u];
    return true;
}

bool LiveAudioMemory::write(std::uint32_t space, std::uint32_t address, std::span<const std::uint8_t> bytes) {
    if (!fits(space, address, bytes.size())) return false;
    for (std::size_t i = 0; i < bytes.size(); ++i) m_ram[(address + i) ^ 3u] = bytes[i];
    // Counts only writes that passed the range check; audio_result_accepted compares both totals
    // with what the program reports.
    ++m_writes;
    m_bytes_written += bytes.size();
    return true;
}

bool audio_result_accepted(const zvk::audio::AudioRunResult& r, std::uint64_t command_list_bytes,
                           const LiveAudioMemory& memory) noexcept {
    // A list of 256 bytes must report 256 / 8 = 32 commands. A run that read nothing is refused as
    // well.
    return r.outcome == 1 && r.completed && (r.overlay_variant == 1 || r.overlay_variant == 2) && r.reserved == 0 &&
           r.commands == command_list_bytes / 8 && r.reads != 0 && r.writes == memory.writes() &&
           r.bytes_written == memory.bytes_written();
}

bool write_capture_file(const std::filesystem::path& folder, const char* name, const std::uint8_t* bytes,
                        std::size_t length) {
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(length));
    // A failed open leaves the stream in a failed state that write does not clear, so this one
    // check covers opening and writing.
    return out.good();
}

bool run_audio_task(const AudioTaskRun& run, const guest_os::GuestMemoryView& ram,
                    const audio::AudioTaskCaptureSettings& capture) {
    // An overlay swap the microcode's tables do not list throws out of the run; like every
    // other refusal it ends the game fail-closed instead of leaving through a noexcept caller.
    try {
        return run_task(run, ram, capture);
    } catch (...) {
        return false;
    }
}

bool run_audio_task(GraphicsSession& state, const guest_os::GuestMemoryView& ram) {
    // Read once, on the first call, and kept for the life of the process. A standard exception
    // while reading gives default settings instead of failing the task.
    static const audio::AudioTaskCaptureSettings capture = [] {
        try {
            return zvk::audio::read_audio_task_capture_settings();
        } catch (const std::exception&) {
            return audio::AudioTaskCaptureSettings{};
        }
    }();
    // The decoded count is passed by reference, so the increment in run_task reaches the session's
    // own counter.
    return run_audio_task({state.execution.rsp.loaded_task, state.dispatch.progress().vi_retraces,
                           state.audio_graphics_state.decoded_audio_tasks},
                          ram, capture);
}

}  // namespace zvk::graphics
