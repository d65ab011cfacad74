/*
 * Opens a GPU device with the renderer's caches and uploaders, lends them to interpreter states,
 * and reads the drawn frames back as tightly packed RGB. HarnessDevice owns the shared objects and
 * attach gives a state raw pointers to them, so the device must outlive the states attached to it.
 * RamFrameDrawer builds such a state over memory the caller owns and runs one display list per
 * call. readColor copies a render target of the state itself, whereas present draws the last
 * submitted workload again through a presentation rig and reads the rig's target.
 */
#include "tools/render_harness/harness_device.h"

#include <cstring>
#include <thread>

#include "render/app/app.h"
#include "render/core/core.h"
#include "render/core/interpreter_session.h"
#include "render/core/testing/gpu_rig.h"
#include "render/core/testing/presentation_rig.h"
#include "render/tools/renderer_tools.h"

namespace zvk::render_harness {

// Declared in destruction order's reverse: the rig's device goes last.
struct HarnessDevice::Parts : Kiln::GpuRig {
    // The cache exists before there is a device; create calls its setup once openGpu has
    // succeeded.
    explicit Parts(std::uint32_t specializationWorkers)
        : cache(specializationWorkers, Kiln::uberPipelineThreadCount(std::thread::hardware_concurrency())) {}
    Kiln::RasterShaderCache cache;
    std::unique_ptr<Kiln::RenderWorker> textureCopy;
    std::unique_ptr<Kiln::RenderWorker> textureDirect;
    // Built from the two workers above, so it is declared after them and destroyed before them.
    std::unique_ptr<Kiln::TextureCache> textures;
    std::unique_ptr<Kiln::BufferUploader> drawData;
    std::unique_ptr<Kiln::BufferUploader> matrices;
    std::unique_ptr<Kiln::BufferUploader> textureParams;
    std::unique_ptr<Kiln::PresentationRig> presentation;  // made by the first presentation
};

HarnessDevice::HarnessDevice(std::unique_ptr<Parts> parts) : m_parts(std::move(parts)) {}
HarnessDevice::~HarnessDevice() {
    // The presentation was made from the cache and the textures, so it goes while both still
    // exist.
    if (m_parts != nullptr) m_parts->presentation.reset();
}

// Returns null when no GPU can be opened. The device comes first because the steps after it take
// it or something made from it: the cache's setup, the workers, the textures that use the workers,
// and the uploaders.
std::unique_ptr<HarnessDevice> HarnessDevice::create(bool specialize) {
    // Without `specialize` the cache is given zero specialisation workers, while its uber pipeline
    // threads are still counted from the hardware.
    const std::uint32_t specializationWorkers =
        specialize ? Kiln::rasterShaderWorkerCount(std::thread::hardware_concurrency()) : 0;
    auto parts = std::make_unique<Parts>(specializationWorkers);
    if (!parts->openGpu("Render harness")) return nullptr;
    rhi::RenderDevice* device = parts->device.get();
    parts->cache.setup(device, parts->renderInterface->getCapabilities().shaderFormat, *parts->library, {});
    parts->textureCopy = std::make_unique<Kiln::RenderWorker>(device, "Texture Copy", rhi::RenderCommandListType::COPY);
    parts->textureDirect =
        std::make_unique<Kiln::RenderWorker>(device, "Texture Direct", rhi::RenderCommandListType::DIRECT);
    parts->textures = Kiln::makeTextureCache(*parts->textureDirect, *parts->textureCopy, *parts->library,
                                             std::thread::hardware_concurrency(),
                                             device->getDescription().dedicatedVideoMemory);
    parts->drawData = std::make_unique<Kiln::BufferUploader>(device);
    parts->matrices = std::make_unique<Kiln::BufferUploader>(device);
    parts->textureParams = std::make_unique<Kiln::BufferUploader>(device);
    return std::unique_ptr<HarnessDevice>(new HarnessDevice(std::move(parts)));
}

// Ownership stays in Parts. States attached to the same device share its uploaders, shader cache
// and textures.
void HarnessDevice::attach(Kiln::State& state) {
    Parts& p = *m_parts;
    Kiln::linkStateRendering(state,
                             {p.drawData.get(), p.matrices.get(), p.textureParams.get(), &p.cache, p.textures.get(),
                              p.worker.get(), p.library.get()},
                             {}, false);
}

// A failure arrives either as a false return or as a filesystem_error, and both end as false with
// `error` set. Other exceptions pass through to the caller.
bool HarnessDevice::loadTexturePacks(const std::vector<std::filesystem::path>& packs, std::string& error) {
    std::vector<Kiln::ReplacementDirectory> directories;
    for (const std::filesystem::path& pack : packs) directories.push_back({pack, {}});
    try {
        if (m_parts->textures->loadReplacementDirectory(directories)) return true;
        error = "cannot load the texture packs";
    } catch (const std::filesystem::filesystem_error& failure) {
        error = std::string("cannot load the texture packs: ") + failure.what();
    }
    return false;
}

void HarnessDevice::waitForSpecialization() { m_parts->cache.waitUntilIdle(); }

// The count can still rise while workers are busy; call waitForSpecialization first for a settled
// number.
std::uint32_t HarnessDevice::specializedShaderCount() { return m_parts->cache.shaderCount(); }

void HarnessDevice::unloadTexturePacks() { m_parts->textures->clearReplacements(); }

void HarnessDevice::waitForStreaming() {
    Kiln::TextureCache& textures = *m_parts->textures;
    // This wait has to come before the extra upload is queued: a result that arrived later could
    // miss the batch waited for below.
    textures.waitForReplacementStreaming(false);
    // The workers' results are published by the upload worker's next batch: an upload queued
    // after them is published with or after them. No texture of a capture has this hash.
    constexpr std::uint64_t settleHash = 0x5E771E5E771E5E77;
    // The upload carries no data; it is queued so that waitForUploads has something behind the
    // workers' results to wait for.
    textures.queueGPUUploadTMEM(settleHash, 0, nullptr, 0, 1, 1, 0, {}, false);
    textures.waitForUploads();
}

// The caller supplies the height, while the width comes from the pair. When there is no target
// manager, or the target is empty or smaller than asked, the result is false and `rgb` is
// untouched.
bool HarnessDevice::readColor(Kiln::State& state, const Kiln::FramebufferPair& pair, std::uint32_t height,
                              std::vector<std::uint8_t>& rgb) {
    if (state.renderTargetManager == nullptr) return false;
    Kiln::RenderTarget& target = state.renderTargetManager->get(
        {pair.colorAddress, pair.colorWidth, pair.colorSize, Kiln::RenderTarget::colorUsage});
    const std::uint32_t width = pair.colorWidth;
    if (target.isEmpty() || target.width < width || target.height < height || width == 0 || height == 0) return false;
    Parts& p = *m_parts;
    rhi::RenderBufferDesc desc;
    // The whole target is copied at four bytes per pixel, even when a smaller area is asked for;
    // the texel offsets below use the same size.
    desc.size = std::uint64_t{target.width} * target.height * 4;
    desc.heapType = rhi::RenderHeapType::READBACK;
    const auto readback = p.device->createBuffer(desc);
    {
        // The copy is merely recorded inside this block. The scope must end before the buffer is
        // mapped, since a recorded copy has not yet run.
        const Kiln::WorkerCommandScope scope(*p.worker);
        // A multisampled image cannot be copied straight into a buffer, so the resolved texture is
        // read.
        rhi::RenderTexture* texture = target.getResolvedTexture();
        const rhi::RenderTextureBarrier toCopy{texture, rhi::RenderTextureLayout::COPY_SOURCE};
        p.worker->commandList->barriers(rhi::RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
        rhi::RenderTextureCopyLocation dst;
        dst.buffer = readback.get();
        dst.type = rhi::RenderTextureCopyType::PLACED_FOOTPRINT;
        // The row length equals the target's width, so rows follow each other without padding, as
        // the index y * target.width + x expects.
        dst.placedFootprint = {target.format, target.width, target.height, 1, target.width, 0};
        rhi::RenderTextureCopyLocation src;
        src.texture = texture;
        src.type = rhi::RenderTextureCopyType::SUBRESOURCE;
        src.subresource = {0, 0};
        p.worker->commandList->copyTextureRegion(dst, src);
    }
    const auto* bytes = static_cast<const std::uint8_t*>(readback->map());
    rgb.resize(std::size_t{width} * height * 3);
    for (std::uint32_t y = 0; y < height; y++) {
        for (std::uint32_t x = 0; x < width; x++) {
            // Crops to the wanted width and drops the fourth byte. With a target 320 wide and a
            // width of 256, pixel (2, 1) is read at (320 + 2) * 4 = 1288 and written at (256 + 2)
            // * 3 = 774.
            const std::uint8_t* texel = bytes + (std::size_t{y} * target.width + x) * 4;
            std::memcpy(&rgb[(std::size_t{y} * width + x) * 3], texel, 3);
        }
    }
    readback->unmap();
    return true;
}

// Returns false when nothing was submitted or no pair yields a readable colour target. `width` and
// `height` may have been changed even then, so use them only after true.
bool HarnessDevice::present(Kiln::State& state, std::vector<std::uint8_t>& rgb, std::uint32_t& width,
                            std::uint32_t& height) {
    Parts& p = *m_parts;
    if (state.submissionCounter == 0 || state.workloadQueue == nullptr) return false;
    // The frame is presented as it was rendered: with the harness's pipelines and textures.
    if (p.presentation == nullptr) {
        // Made on first use and kept, so later calls present through the same rig.
        p.presentation =
            Kiln::PresentationRig::create(*p.renderInterface, *p.device, *p.library, p.cache, *p.textures);
    }
    Kiln::PresentationRig& rig = *p.presentation;
    Kiln::WorkloadQueue& queue = *state.workloadQueue;
    rig.attach(queue);
    // The frame submission's uploads reach the GPU buffers through the first workload's set-up.
    queue.firstUploader = p.drawData.get();
    queue.secondUploader = p.matrices.get();
    Kiln::FrameState slot;
    // The slot names the workload at the submitted cursor, the same one whose pairs are searched
    // below.
    slot.workloadIndices = {static_cast<std::uint32_t>(state.submittedWriteCursor)};
    Kiln::PresentRecording recording;
    recording.slot = &slot;
    recording.uploaderFlagA = true;
    recording.uploaderFlagB = true;
    Kiln::recordFramebufferPairs(queue, recording);

    const Kiln::Workload& submitted = queue.workloads[static_cast<std::size_t>(state.submittedWriteCursor)];
    // Walks from the last pair to the first, so the latest colour target wins. The decrement sits
    // in the test because i is unsigned: a count of 3 visits 2, 1, 0, and a count of 0 visits
    // nothing.
    for (std::uint32_t i = submitted.framebufferPairCount; i-- > 0;) {
        const Kiln::FramebufferPair& pair = submitted.framebufferPairs[i];
        const Kiln::Framebuffer* framebuffer = rig.shared.framebufferManager.find(pair.colorAddress);
        // Passes over pairs whose address the rig has no framebuffer for, or whose framebuffer was
        // last drawn as something other than colour.
        if (framebuffer == nullptr || framebuffer->lastDrawUsage != Kiln::RenderTarget::colorUsage) continue;
        Kiln::RenderTarget& target = rig.shared.renderTargetManager.get(
            {pair.colorAddress, pair.colorWidth, pair.colorSize, Kiln::RenderTarget::colorUsage});
        const std::vector<std::uint8_t> rgba = rig.readTarget(target);
        width = pair.colorWidth;
        height = framebuffer->height;
        // The first pair that qualifies decides: if its target cannot be read or is too small,
        // earlier pairs are not tried.
        if (rgba.empty() || width == 0 || height == 0 || target.width < width || target.height < height) return false;
        rgb.resize(std::size_t{width} * height * 3);
        for (std::uint32_t y = 0; y < height; y++) {
            for (std::uint32_t x = 0; x < width; x++) {
                std::memcpy(&rgb[(std::size_t{y} * width + x) * 3], &rgba[(std::size_t{y} * target.width + x) * 4], 3);
            }
        }
        return true;
    }
    return false;
}

// The state and the interpreter are given the addresses of `emulator` and `record`, so these live
// beside the session in one heap object whose address does not change. `ram` is borrowed and must
// stay valid as long as the drawer.
struct RamFrameDrawer::Parts {
    Parts(std::uint8_t* memory, std::size_t size) : ram(memory), session(memory, size) {}
    std::uint8_t* ram;
    Kiln::InterpreterSession session;
    Kiln::EmulatorConfig emulator{};
    Kiln::GBI record = Kiln::GBI::f3dRecord();
};

RamFrameDrawer::RamFrameDrawer(HarnessDevice& device, std::uint8_t* ram, std::size_t size)
    : m_parts(std::make_unique<Parts>(ram, size)) {
    Kiln::State& state = m_parts->session.state;
    Kiln::installRendererTools(state);
    // Asks for the rendered frame to be written to the RAM passed in; the state sees this through
    // the pointer set on the next line.
    m_parts->emulator.renderToRAM = 1;
    state.emulatorConfig = &m_parts->emulator;
    device.attach(state);
    state.rsp->setGBIConstants(m_parts->record);
    m_parts->session.interpreter.setActiveGBI(&m_parts->record);
}

RamFrameDrawer::~RamFrameDrawer() = default;

// `list` is a byte offset into `ram` and must lie inside it; it is passed both as the address and
// as the matching pointer, so 0x1000 goes with ram + 0x1000. The RSP is reset first so that a list
// does not start from what the one before it left, and the record's own reset follows on that
// fresh state.
void RamFrameDrawer::draw(std::uint32_t list) {
    Kiln::State& state = m_parts->session.state;
    state.rsp->reset();
    m_parts->record.resetCallback(state);
    m_parts->session.interpreter.processDisplayLists(list, m_parts->ram + list);
}

}  // namespace zvk::render_harness
