/*
 * Allocates the zeroed images a renderer host holds, and reads and arms the renderer's sync-wait
 * counters.
 */
#include "graphics/renderer_host.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "graphics/frame_diagnostics.h"
#include "render/core/sync_profile.h"
#include "render/rhi/rhi.h"

namespace zvk::graphics {

AlignedImage::AlignedImage() {
    // Page aligned, so that the pages' writes can be watched.
    auto* bytes = static_cast<std::uint8_t*>(std::aligned_alloc(4096, renderer_ram_size));
    if (bytes == nullptr) throw std::bad_alloc();
    std::memset(bytes, 0, renderer_ram_size);
    m_bytes.reset(bytes);
}

// The bytes come from aligned_alloc, so they go back through free and not delete.
void AlignedImage::Free::operator()(std::uint8_t* p) const noexcept { std::free(p); }

RendererHost::RendererHost() : snapshot_span(snapshot.span()) {}

// Defined here because deleting the held FrameDiagnostics needs its complete type, which
// frame_diagnostics.h supplies.
RendererHost::~RendererHost() = default;

SyncWaitTotals read_sync_wait_totals() noexcept {
    const Kiln::SyncProfileCounters& counters = Kiln::syncProfileCounters();
    return {counters.waitNanoseconds, counters.waitCount};
}

bool arm_sync_wait_totals(bool armed) noexcept {
    Kiln::SyncProfileCounters& counters = Kiln::syncProfileCounters();
    // Read before the store below, so that a caller can put the earlier state back.
    const bool was = counters.enabled != 0;
    counters.enabled = armed ? 1 : 0;
    return was;
}

}  // namespace zvk::graphics
