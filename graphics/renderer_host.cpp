#include "graphics/renderer_host.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "render/rhi/rhi.h"

namespace zvk::graphics {

AlignedImage::AlignedImage() {
    auto* bytes = static_cast<std::uint8_t*>(std::aligned_alloc(32, renderer_ram_size));
    if (bytes == nullptr) throw std::bad_alloc();
    std::memset(bytes, 0, renderer_ram_size);
    m_bytes.reset(bytes);
}

void AlignedImage::Free::operator()(std::uint8_t* p) const noexcept { std::free(p); }

FrameCapture::FrameCapture() = default;
FrameCapture::~FrameCapture() = default;

RendererHost::RendererHost() : snapshot_span(snapshot.span()) {}

RendererHost::~RendererHost() = default;

}  // namespace zvk::graphics
