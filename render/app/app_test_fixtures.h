#pragma once
// What the application's and the presenter's tests share: the VI they present and the display
// list they render. Test code only.

#include <cstdint>
#include <cstring>

#include "render/app/presenter.h"
#include "render/app/shared_present_state.h"
#include "render/core/testing/gpu_rig.h"
#include "render/core/vi_history.h"

namespace Kiln {

/// A visible 320 x 240 VI of 16-bit pixels at 0x100000 (NTSC timing, no gamma).
inline VI testVI() {
    VI vi;
    vi.registers = {0x3206, 0x100280, 0x140, 2, 0, 0x03E52239, 0x20D, 0xC15, 0x0C150C15, 0x006C02EC, 0x002501FF,
                    0x000E0204, 0x200, 0x400};
    return vi;
}

/// A presenter's links to the rig's device, worker and shader library, and to the test's swap
/// chain, shared state and queue.
inline PresenterLinks rigPresenterLinks(GpuRig& rig, rhi::RenderSwapChain& swapChain, SharedPresentState& shared,
                                        PresentQueue& queue) {
    PresenterLinks links;
    links.device = rig.device.get();
    links.swapChain = &swapChain;
    links.presentWorker = rig.worker.get();
    links.sharedState = &shared;
    links.shaderLibrary = rig.library.get();
    links.queue = &queue;
    return links;
}

/// Writes at `listAddress` of the RAM image a display list that fills the 320 x 240 16-bit colour
/// image at `imageAddress` with 0x07C1 and ends.
inline void writeFillList(std::uint8_t* ram, std::uint32_t listAddress, std::uint32_t imageAddress) {
    // Host-order words of the RAM image.
    const std::uint32_t list[] = {
        0xFF10013F, imageAddress,  // colour image: 16-bit RGBA, 320 wide
        0xEF3000C0, 0,             // fill cycle
        0xF7000000, 0x07C107C1,    // fill colour
        0xF64FC3BC, 0,             // fill rectangle (0, 0)-(319, 239)
        0xE9000000, 0,             // full sync
        0xB8000000, 0,             // end of the list
    };
    std::memcpy(ram + listAddress, list, sizeof(list));
}

}  // namespace Kiln
