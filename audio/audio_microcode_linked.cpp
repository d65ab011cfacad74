// The runner over the translation linked into the program; apart, so that a program that never
// runs audio tasks needs no translation.
#include "audio/audio_dma.h"

std::uint32_t zvk::audio::run_audio_microcode(std::uint8_t* guest_ram, std::uint32_t microcode_address) {
    return run_audio_microcode(linked_audio_microcode(), guest_ram, microcode_address);
}
