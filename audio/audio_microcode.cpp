// The two diagnostics that translated microcode prints: on standard output, or into the output of
// the audio task running on this thread, which never touches the process's streams.
#include "audio/audio_microcode.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "audio/audio_dma.h"

namespace zvk::audio {
namespace {

thread_local std::string* t_microcode_output = nullptr;

[[gnu::format(printf, 1, 2)]] void microcode_print(const char* format, ...) noexcept {
    std::va_list arguments;
    va_start(arguments, format);
    if (t_microcode_output == nullptr) {
        std::vprintf(format, arguments);
    } else {
        std::va_list measured;
        va_copy(measured, arguments);
        const int length = std::vsnprintf(nullptr, 0, format, measured);
        va_end(measured);
        try {
            if (length > 0) {
                const std::size_t at = t_microcode_output->size();
                t_microcode_output->resize(at + static_cast<std::size_t>(length) + 1);
                std::vsnprintf(t_microcode_output->data() + at, static_cast<std::size_t>(length) + 1, format, arguments);
                t_microcode_output->pop_back();
            }
        } catch (...) {
            // A message that cannot be kept is dropped; the run's exit code still tells the failure.
        }
    }
    va_end(arguments);
}

}  // namespace

MicrocodeOutputScope::MicrocodeOutputScope(std::string& output) noexcept : m_previous(t_microcode_output) {
    t_microcode_output = &output;
}

MicrocodeOutputScope::~MicrocodeOutputScope() { t_microcode_output = m_previous; }

}  // namespace zvk::audio

extern "C" {

void rsp_report_unhandled_resume(std::uint32_t resume_address, bool in_delay_slot) noexcept {
    zvk::audio::microcode_print("Unhandled resume target 0x%04X (delay slot: %d) in microcode %s\n", resume_address,
                                in_delay_slot ? 1 : 0, zvk::audio::audio_microcode_name);
}

void rsp_report_unhandled_jump(std::uint32_t target, const char* file, int line,
                               const std::uint32_t* registers) noexcept {
    zvk::audio::microcode_print("Unhandled jump target 0x%04X in microcode %s, coming from [%s:%d]\n", target,
                                zvk::audio::audio_microcode_name, file, line);
    // Four lines of eight, the values in columns under the 15-character lead of the first.
    for (unsigned row = 0; row < 4; ++row) {
        char text[8 * 16 + 1];
        std::size_t at = 0;
        for (unsigned column = 0; column < 8; ++column) {
            const unsigned index = row * 8 + column;
            const std::uint32_t value = index == 0 ? 0 : registers[index - 1];
            at += static_cast<std::size_t>(std::snprintf(text + at, sizeof text - at, "%sr%-2u = %08X",
                                                         column == 0 ? "" : " ", index, value));
        }
        zvk::audio::microcode_print("%s%s\n", row == 0 ? "Register dump: " : "               ", text);
    }
}

}  // extern "C"
