/*
 * Creates the colour or depth image of a render target and records the GPU commands that clear it,
 * fill it from RAM images or from a target of the other kind, resolve its samples and downsample
 * it. Storage comes from resize or the setup calls; framebuffers and the dummy colour image are
 * made on first use and dropped with the storage. Clears and copies set needsResolve, and
 * resolveTarget resets it once the single-sample copy has been recorded. RenderTargetManager finds
 * targets by hashed key and lets an override stand in for an owned one.
 */
#include "render/core/render_target.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "render/core/render_worker.h"
#include "render/core/shader_library.h"
#include "render/core/temporary_texture_pool.h"
#include "render/core/texture_descs.h"
#include "runtime/diagnostics/diagnostics.h"

namespace Kiln {
namespace {

using rhi::RenderTextureLayout;
using Barrier = rhi::RenderTextureBarrier;

// The lower bound of 1 keeps a tiny scale or a zero size from asking for a texture without pixels.
std::uint32_t clampSize(long value) {
    return static_cast<std::uint32_t>(std::clamp<long>(value, 1, static_cast<long>(maxTargetSize)));
}

void barrier(rhi::RenderCommandList& list, std::uint32_t stages, std::initializer_list<Barrier> textures) {
    list.barriers(stages, nullptr, 0, textures.begin(), static_cast<std::uint32_t>(textures.size()));
}

void setViewportAndScissor(rhi::RenderCommandList& list, const rhi::RenderViewport& viewport,
                           const rhi::RenderRect& scissor) {
    list.setViewports(&viewport, 1);
    list.setScissors(&scissor, 1);
}

// Binds the pipeline and its layout but records no draw. Callers set descriptors and push
// constants afterwards, as those refer to the bound layout, and then issue the three-vertex draw
// themselves.
void drawFullscreen(rhi::RenderCommandList& list, const ShaderPipeline& member) {
    list.setPipeline(member.pipeline.get());
    list.setGraphicsPipelineLayout(member.layout.get());
}

// Accepts both precisions, so copies also work between targets made with different highPrecision
// settings. UNKNOWN, the format before storage exists, is rejected.
bool isColorFormat(rhi::RenderFormat format) {
    return format == colorTargetFormat(true) || format == colorTargetFormat(false);
}

}  // namespace

// The scale is changed in place as well as returned, so the caller's array matches the rounded
// width. Width 320 at 1.003 gives 321, then 322, and scale x becomes 322 / 320 = 1.00625.
EvenScaledWidth evenScaledWidth(std::uint32_t width, std::array<float, 4>& scale) {
    std::uint32_t w = clampSize(std::lround(static_cast<double>(width) * scale[0]));
    // Cannot pass the upper limit, because maxTargetSize is itself even.
    w += w & 1u;
    if (width != 0) scale[0] = static_cast<float>(static_cast<double>(w) / width);
    return {w, scale};
}

TargetSize targetSizeForScale(std::uint32_t width, std::uint32_t height, const std::array<float, 4>& scale) {
    TargetSize size;
    size.width = clampSize(std::lround(static_cast<double>(width) * scale[0]));
    size.height = clampSize(std::lround(static_cast<double>(height) * scale[1]));
    // The width the image would have under the vertical scale. Half its distance from the real
    // width is the side margin that copyFromRAM leaves when scale x is the larger.
    const std::uint32_t d = clampSize(std::lround(static_cast<double>(width) * scale[1]));
    const std::uint32_t half = (size.width > d ? size.width - d : d - size.width) / 2;
    const long rounded = std::lround(static_cast<double>(scale[1]));
    // At least 1, since this is the divisor of the remainders below and a scale under 0.5 would
    // round to 0.
    const std::uint32_t h = static_cast<std::uint32_t>(std::clamp<long>(rounded, 1, 0x7FFFFFFF));
    // The amount that lifts the margin to the next multiple of h. Width 320 at scales 4 and 3
    // gives 1280 and 960, a margin of 160, and (3 - 160 % 3) % 3 = 2, as 162 divides by 3. The
    // outer remainder turns a full h into 0 when the margin already fits.
    size.misalignment = (h - half % h) % h;
    return size;
}

RenderTarget::RenderTarget(std::uint32_t address_, std::uint32_t usage_,
                           const rhi::RenderMultisampling& multisampling_, bool highPrecision_)
    : multisampling(multisampling_), address(address_), usage(usage_), highPrecision(highPrecision_ ? 1 : 0) {}

RenderTarget::~RenderTarget() { releaseStorage(); }

// Drops descriptor sets and framebuffers first, then views, then the textures they refer to. The
// emptied pointers are also what makes the lazy creators build again for the next storage. The
// downsample texture and its set stay, because downsample checks the size and binds anew by
// itself.
void RenderTarget::releaseStorage() {
    otherTypeSource.reset();
    resolveSource.reset();
    tileCopySource.reset();
    readbackSet.reset();
    spareSetA.reset();
    spareSetB.reset();
    resolveFramebuffer.reset();
    framebuffer.reset();
    dummyColorTexture.reset();
    resolvedTextureView.reset();
    textureView.reset();
    spareTexture.reset();
    resolvedTexture.reset();
    texture.reset();
}

// Growing replaces the images without copying their contents, so a caller that gets true has to
// fill the target again. Each direction grows on its own: 640x480 asked for 320x600 becomes
// 640x600.
bool RenderTarget::resize(RenderWorker& worker, std::uint32_t width_, std::uint32_t height_) {
    if (width >= width_ && height >= height_) return false;
    const std::uint32_t w = std::max(width, width_);
    const std::uint32_t h = std::max(height, height_);
    if (usage == depthUsage) {
        setupDepth(worker, w, h);
    } else {
        setupColor(worker, w, h);
    }
    return true;
}

// Replaces the storage at exactly the given size, without the comparison that resize makes first;
// the old contents are lost even if the size is unchanged.
void RenderTarget::setupColor(RenderWorker& worker, std::uint32_t width_, std::uint32_t height_) {
    makeStorage(worker, width_, height_, false);
}

void RenderTarget::setupDepth(RenderWorker& worker, std::uint32_t width_, std::uint32_t height_) {
    makeStorage(worker, width_, height_, true);
}

// Common path of both kinds. The old objects go before the new size is stored, and framebuffers
// are left to getFramebuffer.
void RenderTarget::makeStorage(RenderWorker& worker, std::uint32_t width_, std::uint32_t height_, bool depth) {
    releaseStorage();
    width = width_;
    height = height_;
    spareValue = 0;
    format = depth ? rhi::RenderFormat::D32_FLOAT : colorTargetFormat(highPrecision != 0);

    rhi::RenderClearValue clear;
    clear.format = format;
    if (depth) {
        // Same values as clearDepth and clearColor use, so that those clears match the optimized
        // clear value given at creation.
        clear.depthStencil = {1.0f, 0};
    } else {
        clear.color = {0.0f, 0.0f, 0.0f, 1.0f};
    }
    rhi::RenderTextureDesc desc = texture2DDesc(
        width, height, format, depth ? rhi::RenderTextureFlag::DEPTH_TARGET : rhi::RenderTextureFlag::RENDER_TARGET);
    desc.multisampling = multisampling;
    // Points at a local, so the description must not be used after this function returns.
    desc.optimizedClearValue = &clear;
    desc.committed = true;
    rhi::RenderDevice& device = *worker.device;
    texture = device.createTexture(desc);

    rhi::RenderTextureViewDesc view;
    view.format = format;
    view.dimension = rhi::RenderTextureViewDimension::TEXTURE_2D;
    view.mipLevels = 1;
    view.arraySize = 1;
    textureView = texture->createTextureView(view);
    const std::string number = std::to_string(address);
    texture->setName((depth ? "Render Target Depth #" : "Render Target Color #") + number);

    // Only multisampled colour gets a single-sample twin. Depth and single-sampled targets have
    // none, and getResolvedTexture then hands out the texture itself.
    if (!depth && multisampling.sampleCount > 1) {
        // The description is reused with the sample pattern reset, so size, format and clear value
        // stay equal to those of the source, as a resolve needs.
        desc.multisampling = {};
        resolvedTexture = device.createTexture(desc);
        resolvedTextureView = resolvedTexture->createTextureView(view);
        resolvedTexture->setName("Render Target Color Resolved #" + number);
    }
    // Rises with each new storage; a changed number means that texture pointers taken earlier are
    // stale.
    generation += 1;
}

// Takes the size and sample pattern of the depth image, because attachments of one framebuffer
// have to agree in them. releaseStorage drops it, so it follows a resize.
void RenderTarget::ensureDummyColor(RenderWorker& worker) {
    if (dummyColorTexture) return;
    rhi::RenderTextureDesc desc =
        texture2DDesc(width, height, colorTargetFormat(highPrecision != 0), rhi::RenderTextureFlag::RENDER_TARGET);
    desc.multisampling = multisampling;
    desc.committed = true;
    dummyColorTexture = worker.device->createTexture(desc);
    dummyColorTexture->setName("Render Target Dummy");
}

// Returns null while the target has no storage. For depth it also creates the dummy colour image,
// so the methods that name dummyColorTexture in a barrier call this first.
rhi::RenderFramebuffer* RenderTarget::getFramebuffer(RenderWorker& worker) {
    if (framebuffer || isEmpty()) return framebuffer.get();
    rhi::RenderFramebufferDesc desc;
    const rhi::RenderTexture* colors[1] = {texture.get()};
    if (format == rhi::RenderFormat::D32_FLOAT) {
        ensureDummyColor(worker);
        colors[0] = dummyColorTexture.get();
        desc.depthAttachment = texture.get();
    }
    desc.colorAttachments = colors;
    desc.colorAttachmentsCount = 1;
    framebuffer = worker.device->createFramebuffer(desc);
    return framebuffer.get();
}

void RenderTarget::clearColor(RenderWorker& worker) {
    rhi::RenderCommandList& list = *worker.commandList;
    barrier(list, rhi::RenderBarrierStage::GRAPHICS, {{texture.get(), RenderTextureLayout::COLOR_WRITE}});
    list.setFramebuffer(getFramebuffer(worker));
    list.clearColor(0, {0.0f, 0.0f, 0.0f, 1.0f}, nullptr, 0);
    // The single-sample copy is now out of date; resolveTarget does nothing until this flag is
    // set.
    needsResolve = 1;
}

void RenderTarget::clearDepth(RenderWorker& worker) {
    rhi::RenderCommandList& list = *worker.commandList;
    // Must come before the barrier: on first use this call creates the dummy image that the
    // barrier names.
    rhi::RenderFramebuffer* target = getFramebuffer(worker);
    barrier(list, rhi::RenderBarrierStage::GRAPHICS,
            {{texture.get(), RenderTextureLayout::DEPTH_WRITE},
             {dummyColorTexture.get(), RenderTextureLayout::COLOR_WRITE}});
    list.setFramebuffer(target);
    // Clears depth and leaves stencil alone. The dummy colour image is put in its write layout
    // only because it is bound along with the depth image.
    list.clearDepth(true, false, 1.0f, 0, nullptr, 0);
    needsResolve = 1;
}

// Draws through the change mask and change texture of the source, scaled by resolutionScale. The
// row arguments are in unscaled image rows, not target pixels.
void RenderTarget::copyFromRAM(RenderWorker& worker, TemporaryTexture& source, std::uint32_t w, std::uint32_t n,
                               std::uint32_t y0, const ShaderLibrary& shaderLibrary) {
    const bool depth = format == rhi::RenderFormat::D32_FLOAT;
    // A target without storage still has the format UNKNOWN and returns here, before its null
    // texture could reach a barrier.
    if (!depth && !isColorFormat(format)) return;
    rhi::RenderCommandList& list = *worker.commandList;
    rhi::RenderFramebuffer* target = getFramebuffer(worker);
    const ShaderPipeline& member = depth ? shaderLibrary.fbChangesDrawDepth : shaderLibrary.fbChangesDrawColor;
    if (depth) {
        barrier(list, rhi::RenderBarrierStage::GRAPHICS,
                {{texture.get(), RenderTextureLayout::DEPTH_WRITE},
                 {dummyColorTexture.get(), RenderTextureLayout::COLOR_WRITE},
                 {source.changeTexture.get(), RenderTextureLayout::SHADER_READ},
                 {source.changeMask.get(), RenderTextureLayout::SHADER_READ}});
    } else {
        barrier(list, rhi::RenderBarrierStage::GRAPHICS,
                {{texture.get(), RenderTextureLayout::COLOR_WRITE},
                 {source.changeTexture.get(), RenderTextureLayout::SHADER_READ},
                 {source.changeMask.get(), RenderTextureLayout::SHADER_READ}});
    }
    list.setFramebuffer(target);

    // Keeps the image's aspect: the larger scale's excess is split on both sides.
    const float sx = resolutionScale[0];
    const float sy = resolutionScale[1];
    rhi::RenderViewport viewport;
    // Both directions use the smaller scale. With w = 320, n = 10, y0 = 20 and scales 4 and 3, the
    // viewport starts at x = (1280 - 960) / 2 = 160 and y = 60 and measures 960x30.
    if (sx > sy) {
        viewport = {(static_cast<float>(w) * sx - static_cast<float>(w) * sy) / 2.0f, static_cast<float>(y0) * sy,
                    static_cast<float>(w) * sy, static_cast<float>(n) * sy, 0.0f, 1.0f};
    } else {
        // With scales 2 and 3 the same rows start at y = 60 + (30 - 20) / 2 = 65 and measure
        // 640x20. Equal scales also come here, and the offset is then 0.
        viewport = {0.0f, static_cast<float>(y0) * sy + (static_cast<float>(n) * sy - static_cast<float>(n) * sx) / 2.0f,
                    static_cast<float>(w) * sx, static_cast<float>(n) * sx, 0.0f, 1.0f};
    }
    // Rounded outwards so that a viewport with fractional edges loses no partly covered pixels: x
    // = 10.5 with width 20 gives 10 to 31.
    const rhi::RenderRect scissor = {static_cast<std::int32_t>(std::floor(viewport.x)),
                                     static_cast<std::int32_t>(std::floor(viewport.y)),
                                     static_cast<std::int32_t>(std::ceil(viewport.x + viewport.width)),
                                     static_cast<std::int32_t>(std::ceil(viewport.y + viewport.height))};
    setViewportAndScissor(list, viewport, scissor);
    drawFullscreen(list, member);
    // The draw shader's resolution: the source rows it spans (the width alone leaves the rows open).
    const std::uint32_t resolution[2] = {w, n};
    list.setGraphicsPushConstants(0, resolution, 0, sizeof resolution);
    list.setGraphicsDescriptorSet(source.readSet->get(), 0);
    list.drawInstanced(3, 1, 0, 0);
    needsResolve = 1;
}

// The region is in target pixels and is used as it stands; unlike copyFromRAM, no scale is
// applied.
void RenderTarget::copyFromOtherType(RenderWorker& worker, RenderTarget& source, std::uint32_t x, std::uint32_t y,
                                     std::uint32_t w, std::uint32_t h, const ShaderLibrary& shaderLibrary) {
    // Written before the format check, so calls that end up copying nothing are traced too.
    zvk::diagnostics::write_interpolation_trace(
        "framebuffer-type-copy", 0, source.address, static_cast<std::int32_t>(address), source.usage,
        static_cast<std::int32_t>(usage), 0.0f, reinterpret_cast<std::uintptr_t>(source.texture.get()),
        reinterpret_cast<std::uintptr_t>(texture.get()));
    const bool multisampled = source.multisampling.sampleCount > 1;
    const bool toColor = isColorFormat(format) && source.format == rhi::RenderFormat::D32_FLOAT;
    const bool toDepth = format == rhi::RenderFormat::D32_FLOAT && isColorFormat(source.format);
    // Only depth to colour or colour to depth is converted; two targets of the same kind, or one
    // without storage, leave everything unchanged.
    if (!toColor && !toDepth) return;
    const ShaderPipeline& member =
        toColor ? (multisampled ? shaderLibrary.copyDepthToColorMS : shaderLibrary.copyDepthToColor)
                : (multisampled ? shaderLibrary.copyColorToDepthMS : shaderLibrary.copyColorToDepth);
    // Cached on the source, so copies into several targets share one set. It refers to the
    // source's texture and view, which is why releaseStorage drops it with them.
    if (!source.otherTypeSource) {
        source.otherTypeSource = std::make_unique<SingleTextureDescriptorSet>(worker.device);
        if (rhi::RenderDescriptorSet* set = source.otherTypeSource->get()) {
            set->setTexture(source.otherTypeSource->texture, source.texture.get(), RenderTextureLayout::SHADER_READ,
                            source.textureView.get());
        }
    }
    rhi::RenderCommandList& list = *worker.commandList;
    // Fetched before the barriers, since in the depth case it creates the dummy image named there.
    rhi::RenderFramebuffer* target = getFramebuffer(worker);
    if (toColor) {
        barrier(list, rhi::RenderBarrierStage::GRAPHICS,
                {{texture.get(), RenderTextureLayout::COLOR_WRITE},
                 {source.texture.get(), RenderTextureLayout::SHADER_READ}});
    } else {
        barrier(list, rhi::RenderBarrierStage::GRAPHICS,
                {{texture.get(), RenderTextureLayout::DEPTH_WRITE},
                 {dummyColorTexture.get(), RenderTextureLayout::COLOR_WRITE},
                 {source.texture.get(), RenderTextureLayout::SHADER_READ}});
    }
    list.setFramebuffer(target);
    const rhi::RenderViewport viewport = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(w),
                                          static_cast<float>(h), 0.0f, 1.0f};
    const rhi::RenderRect scissor = {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                                     static_cast<std::int32_t>(x + w), static_cast<std::int32_t>(y + h)};
    setViewportAndScissor(list, viewport, scissor);
    drawFullscreen(list, member);
    list.setGraphicsDescriptorSet(source.otherTypeSource->get(), 0);
    // Widened from the one-byte member to the 32-bit constant that is pushed; it is the precision
    // of this target, not of the source.
    const std::uint32_t precision = highPrecision;
    list.setGraphicsPushConstants(0, &precision, 0, sizeof precision);
    list.drawInstanced(3, 1, 0, 0);
    needsResolve = 1;
}

// Draws the source set into the single-sample twin if there is one, otherwise into the target's
// own framebuffer. It records no barriers, so layouts are up to the caller, and it does not touch
// needsResolve.
void RenderTarget::resolvePass(RenderWorker& worker, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                               std::uint32_t h, rhi::RenderDescriptorSet* source,
                               const ShaderLibrary& shaderLibrary) {
    rhi::RenderCommandList& list = *worker.commandList;
    if (resolvedTexture) {
        // Made once per storage; releaseStorage drops it together with resolvedTexture.
        if (!resolveFramebuffer) {
            const rhi::RenderTexture* colors[] = {resolvedTexture.get()};
            rhi::RenderFramebufferDesc desc;
            desc.colorAttachments = colors;
            desc.colorAttachmentsCount = 1;
            resolveFramebuffer = worker.device->createFramebuffer(desc);
        }
        list.setFramebuffer(resolveFramebuffer.get());
    } else {
        list.setFramebuffer(getFramebuffer(worker));
    }
    drawFullscreen(list, shaderLibrary.textureCopyResolve);
    const rhi::RenderViewport viewport = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(w),
                                          static_cast<float>(h), 0.0f, 1.0f};
    const rhi::RenderRect scissor = {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                                     static_cast<std::int32_t>(x + w), static_cast<std::int32_t>(y + h)};
    setViewportAndScissor(list, viewport, scissor);
    list.setGraphicsDescriptorSet(source, 0);
    // The same rectangle as the viewport, passed to the shader in target pixels.
    const float region[4] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(w),
                             static_cast<float>(h)};
    list.setGraphicsPushConstants(0, region, 0, sizeof region);
    list.drawInstanced(3, 1, 0, 0);
}

// Does nothing when the copy is current or the target has no single-sample twin, so it can be
// called before each read at no cost. For targets without a twin needsResolve simply stays set.
void RenderTarget::resolveTarget(RenderWorker& worker, const ShaderLibrary& shaderLibrary) {
    if (needsResolve == 0 || !resolvedTexture) return;
    rhi::RenderCommandList& list = *worker.commandList;
    // The two paths leave the textures in different layouts, so later users have to record their
    // own barrier, as downsample does.
    if (shaderLibrary.usesHardwareResolve) {
        barrier(list, rhi::RenderBarrierStage::COPY,
                {{texture.get(), RenderTextureLayout::RESOLVE_SOURCE},
                 {resolvedTexture.get(), RenderTextureLayout::RESOLVE_DEST}});
        list.resolveTexture(resolvedTexture.get(), texture.get());
    } else {
        barrier(list, rhi::RenderBarrierStage::GRAPHICS,
                {{texture.get(), RenderTextureLayout::SHADER_READ},
                 {resolvedTexture.get(), RenderTextureLayout::COLOR_WRITE}});
        // resolveFromTarget fills this same set when this target is its source; whichever runs
        // first creates it, with the same texture and view.
        if (!resolveSource) {
            resolveSource = std::make_unique<SingleTextureDescriptorSet>(worker.device);
            if (rhi::RenderDescriptorSet* set = resolveSource->get()) {
                set->setTexture(resolveSource->texture, texture.get(), RenderTextureLayout::SHADER_READ,
                                textureView.get());
            }
        }
        resolvePass(worker, 0, 0, width, height, resolveSource->get(), shaderLibrary);
    }
    needsResolve = 0;
}

// Resolves first, so that the filter reads current single-sample pixels. The output is kept
// between calls and replaced only when the factor or output size changes.
void RenderTarget::downsample(RenderWorker& worker, const ShaderLibrary& shaderLibrary) {
    resolveTarget(worker, shaderLibrary);
    // A factor of 0 counts as 1, which avoids a division by zero.
    const std::uint32_t d = std::max<std::uint32_t>(downsampleFactor, 1);
    const std::uint32_t outWidth = std::max<std::uint32_t>(width / d, 1);
    const std::uint32_t outHeight = std::max<std::uint32_t>(height / d, 1);
    // The factor is compared as well as the size, since integer division can give equal sizes for
    // different factors: a 5x5 target yields 1x1 with both 3 and 4.
    if (downsampledFactor != d || downsampledWidth != outWidth || downsampledHeight != outHeight)
        downsampledTexture.reset();
    if (!downsampledTexture) {
        const rhi::RenderFormat outFormat =
            highPrecision != 0 ? rhi::RenderFormat::R16G16B16A16_UNORM : rhi::RenderFormat::R8G8B8A8_UNORM;
        downsampledTexture = worker.device->createTexture(texture2DDesc(
            outWidth, outHeight, outFormat, rhi::RenderTextureFlag::STORAGE | rhi::RenderTextureFlag::UNORDERED_ACCESS));
        downsampledTexture->setName("Render Target Downsample");
        downsampledFactor = d;
        downsampledWidth = outWidth;
        downsampledHeight = outHeight;
    }
    if (!downsampleSet) downsampleSet = std::make_unique<TextureStorageDescriptorSet>(worker.device);
    rhi::RenderTexture* input = getResolvedTexture();
    rhi::RenderDescriptorSet* set = downsampleSet->get();
    // A target without storage has a null input and ends here, with no dispatch recorded.
    if (set == nullptr || input == nullptr) return;
    // The resolved texture is made anew on resizes, so both are bound at every use.
    set->setTexture(downsampleSet->texture, input, RenderTextureLayout::SHADER_READ, getResolvedTextureView());
    set->setTexture(downsampleSet->storageTexture, downsampledTexture.get(), RenderTextureLayout::GENERAL);
    rhi::RenderCommandList& list = *worker.commandList;
    barrier(list, rhi::RenderBarrierStage::COMPUTE,
            {{input, RenderTextureLayout::SHADER_READ}, {downsampledTexture.get(), RenderTextureLayout::GENERAL}});
    // Input size, filter step in both directions, and the offset from targetSizeForScale, which
    // applies horizontally only.
    const BoxFilterConstants constants = {{static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)},
                                          {static_cast<std::int32_t>(d), static_cast<std::int32_t>(d)},
                                          {static_cast<std::int32_t>(misalignment), 0}};
    list.setPipeline(shaderLibrary.boxFilter.pipeline.get());
    list.setComputePipelineLayout(shaderLibrary.boxFilter.layout.get());
    list.setComputePushConstants(0, &constants, 0, sizeof constants);
    list.setComputeDescriptorSet(set, 0);
    // Group counts are the output size over 8, rounded up: 642 columns need 81 groups, where plain
    // division would give 80 and miss the last two columns.
    list.dispatch(std::max<std::uint32_t>((outWidth + 7) / 8, 1), std::max<std::uint32_t>((outHeight + 7) / 8, 1), 1);
    // Names both stages, so that graphics and compute work recorded later may read the result.
    barrier(list, rhi::RenderBarrierStage::GRAPHICS | rhi::RenderBarrierStage::COMPUTE,
            {{downsampledTexture.get(), RenderTextureLayout::SHADER_READ}});
}

// Resolves the samples of another target straight into this one, over the area that both cover,
// starting at the top left corner. The source's own resolvedTexture is not written, so its
// needsResolve stays as it was.
void RenderTarget::resolveFromTarget(RenderWorker& worker, RenderTarget& source, const ShaderLibrary& shaderLibrary) {
    rhi::RenderCommandList& list = *worker.commandList;
    const std::uint32_t w = std::min(width, source.width);
    const std::uint32_t h = std::min(height, source.height);
    // The region resolve asks for a device capability on top of the flag that is enough for the
    // full-texture resolve in resolveTarget; without it the shader pass is used.
    if (shaderLibrary.usesHardwareResolve && worker.device->getCapabilities().samplePositionsQuery) {
        barrier(list, rhi::RenderBarrierStage::COPY,
                {{source.texture.get(), RenderTextureLayout::RESOLVE_SOURCE},
                 {texture.get(), RenderTextureLayout::RESOLVE_DEST}});
        const rhi::RenderRect rect = {0, 0, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)};
        list.resolveTextureRegion(texture.get(), 0, 0, source.texture.get(), &rect, rhi::RenderResolveMode::AVERAGE);
    } else {
        barrier(list, rhi::RenderBarrierStage::GRAPHICS,
                {{source.texture.get(), RenderTextureLayout::SHADER_READ},
                 {texture.get(), RenderTextureLayout::COLOR_WRITE}});
        if (!source.resolveSource) {
            source.resolveSource = std::make_unique<SingleTextureDescriptorSet>(worker.device);
            if (rhi::RenderDescriptorSet* set = source.resolveSource->get()) {
                set->setTexture(source.resolveSource->texture, source.texture.get(), RenderTextureLayout::SHADER_READ,
                                source.textureView.get());
            }
        }
        resolvePass(worker, 0, 0, w, h, source.resolveSource->get(), shaderLibrary);
    }
    // The pixels now follow the source's scale, so the values that describe it come along;
    // copyFromRAM and downsample on this target would otherwise place or filter them by old
    // settings.
    resolutionScale = source.resolutionScale;
    downsampleFactor = source.downsampleFactor;
    misalignment = source.misalignment;
    misalignmentComplement = source.misalignmentComplement;
}

// The reference stays valid while further targets are added, because the map holds pointers and
// the objects do not move; clear ends the life of owned ones.
RenderTarget& RenderTargetManager::get(const RenderTargetKey& key, bool bypassOverride) {
    const std::uint64_t hash = xxh3Hash(key);
    if (!bypassOverride) {
        const auto found = overrides.find(hash);
        if (found != overrides.end()) return *found->second;
    }
    std::unique_ptr<RenderTarget>& target = targets[hash];
    // Sample pattern and precision are fixed here; a target that already exists keeps its own
    // after the manager's settings change.
    if (!target) target = std::make_unique<RenderTarget>(key.address, key.usage, multisampling, highPrecision != 0);
    return *target;
}

// Replaces an earlier override of the key. The pointer is dereferenced by get, so it must not be
// null and must outlive its entry.
void RenderTargetManager::setOverride(const RenderTargetKey& key, RenderTarget* target) {
    overrides[xxh3Hash(key)] = target;
}

// An owned target under the same key was never touched by the override and is found again by the
// next get. Removing a key without an override has no effect.
void RenderTargetManager::removeOverride(const RenderTargetKey& key) { overrides.erase(xxh3Hash(key)); }

}  // namespace Kiln
