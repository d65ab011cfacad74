#pragma once
// One graphics task as its preparation leaves it for the submission, and the pool of 8 MiB
// renderer RAM images the tasks' buffers are recycled through.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "graphics/presentation_overlay.h"
#include "graphics/renderer_host.h"
#include "graphics/scene_identity.h"

namespace zvk::graphics {

struct PreparedGraphicsTask {
    std::uint32_t ucode = 0;
    std::uint32_t ucode_data = 0;
    std::uint32_t display_list = 0;
    std::uint64_t vi_retraces = 0;
    /// The frame's objects as the hooks pair them across frames; empty when none was built.
    std::shared_ptr<const PresentationSceneIdentity> scene_identity;
    /// ucode, ucode size, ucode data, ucode data size, data pointer, data size.
    std::array<std::uint32_t, 6> task_words{};
    std::shared_ptr<AlignedImage> image;
    std::uint8_t skipped = 0;  // only the completion is signalled
    std::uint64_t generation = 0;
    std::vector<ByteRange> changed;
    std::vector<ByteRange> deviations;
    std::uint8_t prepared = 0;
    PresentationOverlayState overlay;  // deposited for the display list
    DayNightFogQuery fog_query;        // deposited for the task's display list
};

struct RamImagePoolEntry {
    std::shared_ptr<AlignedImage> image;
    std::uint64_t generation = 0;
    std::vector<ByteRange> deviations;
    std::uint8_t prepared = 0;
};

}  // namespace zvk::graphics
