#pragma once
// Audio: what other folders see of audio/. Generated microcode translations include
// audio/audio_microcode.h instead.

#include "audio/audio_memory_access.h"
#include "audio/audio_rsp_program.h"
#include "audio/host_audio_output.h"
#include "audio/host_audio_pump.h"

// The names other subsystems know these records by.
namespace zvk {
using audio::AudioMemoryAccess;
using audio::AudioRspProgram;
}  // namespace zvk

#include "audio/audio_dma.h"
#include "audio/audio_microcode.h"
#include "audio/rsp_vector_unit.h"
