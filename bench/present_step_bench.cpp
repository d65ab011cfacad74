// The present step on lavapipe (no validation layer): one displayed frame of a slot whose VI
// shows a drawn 320 x 240 framebuffer, into a recording 640 x 480 swap chain, unpaced (unlimited
// frame rate without vsync). The time that counts is the presenting thread's processor time:
// lavapipe runs the submitted work on threads of its own while the step waits for its fence.
// Target: at most 300 µs per displayed frame.
//
// The frame-capture decision of a displayed frame that is not captured, with captures on for
// other present ids: at most 100 ns.
#include <stdlib.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

#include "render/app/app_test_fixtures.h"
#include "render/app/frame_capture.h"
#include "render/app/present_renderer.h"
#include "render/app/presenter.h"
#include "render/app/shared_present_state.h"
#include "render/core/present_queue.h"
#include "render/core/render_worker.h"

namespace {

constexpr std::uint32_t address = 0x100000;  // what Kiln::testVI shows

struct Scene : Kiln::GpuRig {
    Kiln::PresentQueue queue;
    Kiln::SharedPresentState shared;
    std::atomic<std::uint32_t> flags{2};
    std::unique_ptr<Kiln::FakeSwapChain> swapChain;
    std::unique_ptr<Kiln::Presenter> presenter;

    bool make() {
        setenv("VK_ICD_FILENAMES", ZVK_LAVAPIPE_ICD, 0);
        if (!openGpu("Bench")) return false;
        swapChain = std::make_unique<Kiln::FakeSwapChain>(*device, 2);
        swapChain->clientWidth = 640;
        swapChain->clientHeight = 480;
        if (!swapChain->resize()) return false;
        // The presenter's thread is not started: the step runs on the benchmark's thread.
        presenter = std::make_unique<Kiln::Presenter>();
        presenter->links = Kiln::rigPresenterLinks(*this, *swapChain, shared, queue);
        presenter->links.presentationFlags = &flags;
        presenter->presentRenderer = std::make_unique<Kiln::PresentRenderer>();
        presenter->acquireSemaphore = device->createCommandSemaphore();
        for (std::uint32_t i = 0; i < swapChain->getTextureCount(); ++i)
            presenter->releaseSemaphores.push_back(device->createCommandSemaphore());
        Kiln::Framebuffer& fb = shared.framebufferManager.get(address, 2, 320, 240);
        fb.lastDrawUsage = Kiln::RenderTarget::colorUsage;
        shared.candidateAddresses = {address};
        Kiln::RenderTarget& target = shared.renderTargetManager.get({address, 320, 2, Kiln::RenderTarget::colorUsage});
        const Kiln::WorkerCommandScope scope(*worker);
        target.resize(*worker, 320, 240);
        target.clearColor(*worker);
        return true;
    }
    ~Scene() { presenter.reset(); }
};

void BM_OneDisplayedFrame(benchmark::State& state) {
    Scene scene;
    if (!scene.make()) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    Kiln::PresentSlot slot;
    slot.vi = Kiln::testVI();
    bool usable = true;
    std::uint64_t id = 0;
    for (auto _ : state) {
        slot.presentId = ++id;
        slot.workloadId = id;
        {
            const std::lock_guard lock(scene.shared.slotMutex);
            scene.shared.displaySlots[0] = {0, 0, 1, false};
        }
        scene.presenter->presentSlot(slot, usable);
        if (!usable) {
            state.SkipWithError("the swap chain stopped presenting");
            break;
        }
        scene.swapChain->presented.clear();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(scene.presenter->presentCount()));
}
BENCHMARK(BM_OneDisplayedFrame)->Unit(benchmark::kMicrosecond);

void BM_CaptureDecisionOfAFrameNotCaptured(benchmark::State& state) {
    Kiln::CaptureSettings settings;
    settings.frameSequence = "/tmp/frames";
    settings.captureFrom = 1'000'000;
    Kiln::CaptureState captures;
    std::uint64_t presentId = 1;
    for (auto _ : state) {
        const Kiln::CaptureDecision decision =
            Kiln::decideCapture(settings, captures, false, 640, 480, presentId, 0, presentId + 7);
        benchmark::DoNotOptimize(decision);
        presentId += 1;
    }
}
BENCHMARK(BM_CaptureDecisionOfAFrameNotCaptured)->Unit(benchmark::kNanosecond);

}  // namespace
