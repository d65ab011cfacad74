// The two diagnostics that translated microcode prints on standard output.
#include "audio/audio_microcode.h"

#include <cstdio>

extern "C" {

void rsp_report_unhandled_resume(std::uint32_t resume_address, bool in_delay_slot) noexcept {
    std::printf("Unhandled resume target 0x%04X (delay slot: %d) in microcode %s\n", resume_address,
                in_delay_slot ? 1 : 0, zvk::audio::audio_microcode_name);
}

void rsp_report_unhandled_jump(std::uint32_t target, const char* file, int line,
                               const std::uint32_t* registers) noexcept {
    std::printf("Unhandled jump target 0x%04X in microcode %s, coming from [%s:%d]\n", target,
                zvk::audio::audio_microcode_name, file, line);
    // Four lines of eight, the values in columns under the 15-character lead of the first.
    for (unsigned row = 0; row < 4; ++row) {
        std::fputs(row == 0 ? "Register dump: " : "               ", stdout);
        for (unsigned column = 0; column < 8; ++column) {
            const unsigned index = row * 8 + column;
            const std::uint32_t value = index == 0 ? 0 : registers[index - 1];
            std::printf("%sr%-2u = %08X", column == 0 ? "" : " ", index, value);
        }
        std::fputc('\n', stdout);
    }
}

}  // extern "C"
