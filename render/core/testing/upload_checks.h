#pragma once
// What a recorded upload must keep to, whatever file it came from: every copy reads whole rows
// inside its upload buffer and writes a level the texture has. For fuzzers and tests.

#include <cstdint>

#include "render/core/testing/recording_device.h"

namespace Kiln {

/// False when a recorded copy would read past its buffer, names a level the texture lacks or has
/// rows narrower than the level.
inline bool uploadStaysInside(const RecordingCommandList& list) {
    for (const RecordingCommandList::Copy& copy : list.copies) {
        const auto* buffer = dynamic_cast<const RecordingBuffer*>(copy.buffer);
        const auto* texture = dynamic_cast<const RecordingTexture*>(copy.texture);
        if (buffer == nullptr || texture == nullptr || copy.mipLevel >= texture->desc.mipLevels) return false;
        const rhi::RenderPlacedFootprint& f = copy.footprint;
        const auto value = static_cast<std::uint32_t>(f.format);
        const bool blocks = value >= static_cast<std::uint32_t>(rhi::RenderFormat::BC1_TYPELESS) &&
                            value <= static_cast<std::uint32_t>(rhi::RenderFormat::BC7_UNORM_SRGB);
        const std::uint64_t block = blocks ? 4 : 1;
        const std::uint64_t element = rhi::renderFormatSize(f.format);
        if (f.width == 0 || f.height == 0 || f.rowWidth < f.width || f.offset % element != 0) return false;
        const std::uint64_t pitch = (f.rowWidth + block - 1) / block * element;
        const std::uint64_t rows = (f.height + block - 1) / block;
        const std::uint64_t rowBytes = (f.width + block - 1) / block * element;
        if (f.offset + (rows - 1) * pitch + rowBytes > buffer->bytes.size()) return false;
    }
    return true;
}

}  // namespace Kiln
