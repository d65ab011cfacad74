// The GPU half of framebuffer operations: RAM writes drawn into render targets, framebuffer
// regions copied into tile textures, and tile textures reinterpreted as other pixel formats.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "render/core/framebuffer_manager.h"
#include "render/core/render_target.h"
#include "render/core/render_worker.h"
#include "render/core/shader_library.h"
#include "render/core/texture_cache.h"
#include "render/core/texture_descs.h"

namespace Kiln {
namespace {

using rhi::RenderTextureLayout;

// One queued tile copy draw. The walk over the operations fills these and the draws are recorded
// after it, so that the layout changes of the whole batch go into shared barriers. The pointers
// into tileCopies hold because the walk inserts nothing there and idle entries are erased only at
// the end of the recording.
struct CopyDraw {
    rhi::RenderTexture* source = nullptr;
    TileCopy* tile = nullptr;
    rhi::RenderDescriptorSet* set = nullptr;
    // The origin is in texels of the scaled target. Width and height are already clipped to that
    // target, so they can be smaller than the tile.
    std::uint32_t left = 0;
    std::uint32_t top = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// One queued compute dispatch, held back like the draws. It runs after them, so a tile copied in
// the same batch is finished before it is read.
struct ReinterpretDispatch {
    rhi::RenderTexture* source = nullptr;
    TileCopy* destination = nullptr;
    // Pushed to the shader word for word, so the order of the thirteen values is part of the
    // shader's interface.
    std::array<std::uint32_t, 13> constants{};
    rhi::RenderDescriptorSet* set = nullptr;
};

// Kept per thread and reused between recordings.
struct RecordingScratch {
    std::vector<CopyDraw> copyDraws;
    // A set, so a target that feeds several copies gets a single barrier.
    std::set<RenderTarget*> sourceTargets;
    std::vector<ReinterpretDispatch> dispatches;
    std::vector<rhi::RenderTexture*> discards;

    // The vectors keep their capacity, which saves allocations in the next recording on this
    // thread.
    void clear() {
        copyDraws.clear();
        sourceTargets.clear();
        dispatches.clear();
        discards.clear();
    }
};

// Rounds to the nearest texel and clamps to lowest..maxTargetSize. Sizes pass 1 as the lowest, so
// a region that scales down to 0.3 texels still gets one; origins pass 0.
std::uint32_t scaledSize(double value, std::uint32_t lowest) {
    return static_cast<std::uint32_t>(std::clamp<long>(std::lround(value), lowest, maxTargetSize));
}

// The push constants are one array of 32-bit integers, so a float travels in it as its bit
// pattern.
std::uint32_t floatBits(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

// An empty list records nothing, so callers need no check of their own.
void textureBarriers(rhi::RenderCommandList& list, std::uint32_t stages,
                     const std::vector<rhi::RenderTextureBarrier>& barriers) {
    if (!barriers.empty())
        list.barriers(stages, nullptr, 0, barriers.data(), static_cast<std::uint32_t>(barriers.size()));
}

// The tile's texture (and, for plain copies, its framebuffer), remade when it no longer fits.
void ensureTileTexture(RenderWorker& worker, TileCopy& copy, bool highPrecision, bool withFramebuffer) {
    // Compares with the allocated size, not the last requested one: a texture is replaced only
    // when it is too small, and a smaller request reuses it. The framebuffer goes first because it
    // refers to the texture.
    if (copy.allocatedWidth < copy.width || copy.allocatedHeight < copy.height) {
        copy.framebuffer.reset();
        copy.texture.reset();
    }
    if (!copy.texture) {
        // The rounded size leaves room to spare, so small growth of a tile does not force a new
        // texture.
        copy.allocatedWidth = roundUpTo32(copy.width);
        copy.allocatedHeight = roundUpTo32(copy.height);
        copy.texture = worker.device->createTexture(
            texture2DDesc(copy.allocatedWidth, copy.allocatedHeight, colorTargetFormat(highPrecision),
                          rhi::RenderTextureFlag::RENDER_TARGET | rhi::RenderTextureFlag::STORAGE |
                              rhi::RenderTextureFlag::UNORDERED_ACCESS));
        // Tells recordOperations to discard the new texture before its first use; the flag is
        // cleared there.
        copy.textureRecreated = 1;
    }
    // Checked apart from the texture, because a texture first made for a reinterpretation has no
    // framebuffer until a plain copy needs one.
    if (withFramebuffer && !copy.framebuffer && copy.texture) {
        const rhi::RenderTexture* colors[1] = {copy.texture.get()};
        rhi::RenderFramebufferDesc desc;
        desc.colorAttachments = colors;
        desc.colorAttachmentsCount = 1;
        copy.framebuffer = worker.device->createFramebuffer(desc);
    }
}

// Grows the framebuffer's target of `usage` to its size at `scale`; true when it changed.
bool growTarget(RenderWorker& worker, const Framebuffer& fb, std::uint32_t usage, const std::array<float, 4>& scale,
                RenderTargetManager& targets, std::set<RenderTarget*>& resizedTargets) {
    // The usage is part of the key, so the colour and depth targets of one framebuffer are
    // separate and grow separately.
    RenderTarget& target = targets.get({fb.address, fb.width, fb.siz, usage});
    const TargetSize size = targetSizeForScale(fb.width, fb.height, scale);
    // When the size stays as it was, the target's scale, misalignment and contents are left alone
    // and the caller learns that no refill is needed.
    if (!target.resize(worker, size.width, size.height)) return false;
    target.resolutionScale = scale;
    target.misalignment = size.misalignment;
    resizedTargets.insert(&target);
    return true;
}

}  // namespace

// Brings every texture and target to its size before anything is recorded. List order matters: a
// reinterpretation takes its size from its source tile, so the copy that makes the source has to
// stand earlier. RAM writes need no preparation.
void FramebufferManager::prepareOperations(RenderWorker& worker, const std::vector<FramebufferOperation>& operations,
                                           const std::array<float, 4>& scale, RenderTargetManager& targets,
                                           std::set<RenderTarget*>& resizedTargets) {
    for (const FramebufferOperation& operation : operations) {
        if (operation.kind == FramebufferOperation::TileCopy) {
            prepareTileCopy(worker, operation, scale, targets, resizedTargets);
        } else if (operation.kind == FramebufferOperation::Reinterpretation) {
            prepareReinterpret(worker, operation, targets.highPrecision != 0);
        }
    }
}

void FramebufferManager::prepareTileCopy(RenderWorker& worker, const FramebufferOperation& operation,
                                         const std::array<float, 4>& scale, RenderTargetManager& targets,
                                         std::set<RenderTarget*>& resizedTargets) {
    // Creates the entry if the id is not known yet.
    TileCopy& copy = tileCopies[operation.tileCopyId];
    copy.id = operation.tileCopyId;
    // Stamped before the source is looked up; the age test at the end of recordOperations counts
    // from here.
    copy.preparedAt = recordings;
    Framebuffer* fb = find(operation.address);
    if (fb == nullptr) {
        // Without a framebuffer at the address the copy keeps its earlier size and texture, and
        // recordOperations skips it, as it does reinterpretations that read it.
        copy.sourceMissing = 1;
        return;
    }
    const TileCopyDescriptor& d = operation.descriptor;
    // Doubles hold every 32-bit coordinate exactly, so rounding happens once, in scaledSize.
    const double sx = scale[0];
    const double sy = scale[1];
    copy.address = operation.address;
    // Texels 16 to 48 at scale 2 give a width of 64 and a left edge of 32. Size and origin are
    // rounded separately, and right > left is expected of the descriptor.
    copy.width = scaledSize((static_cast<double>(d.right) - d.left) * sx, 1);
    copy.height = scaledSize((static_cast<double>(d.bottom) - d.top) * sy, 1);
    copy.left = scaledSize(d.left * sx, 0);
    copy.top = scaledSize(d.top * sy, 0);
    copy.scaledOrigin = {copy.left, copy.top};
    // prepareReinterpret writes the same fields, so they are set here to keep values from an
    // earlier use of the entry from lingering.
    copy.reinterpretParameter = 1;
    copy.reinterpretPairs = {{{0, 0}, {-1, -1}}};
    copy.horizontalScale = 1.0f;
    copy.ditherIndex = d.ditherIndex;
    // These describe this preparation alone, so they start at zero each time.
    copy.colourTargetResized = 0;
    copy.depthTargetResized = 0;
    copy.sourceMissing = 0;
    ensureTileTexture(worker, copy, targets.highPrecision != 0, true);
    // Only the copy that makes the target grow gets the flag. A later copy from the same
    // framebuffer in this batch finds the size already right, so the target is cleared and
    // refilled once.
    if (growTarget(worker, *fb, RenderTarget::colorUsage, scale, targets, resizedTargets)) copy.colourTargetResized = 1;
    // A framebuffer that was not used as depth gets no depth target made for it here.
    if (fb->usedAsDepth != 0 && growTarget(worker, *fb, RenderTarget::depthUsage, scale, targets, resizedTargets)) {
        copy.depthTargetResized = 1;
    }
}

// Derives the destination tile's size from the source tile. A row keeps its number of bits, so the
// number of texels changes with the texel size.
void FramebufferManager::prepareReinterpret(RenderWorker& worker, const FramebufferOperation& operation,
                                            bool highPrecision) {
    // An unknown source gets an empty entry here, which the texture test then marks as missing.
    TileCopy& source = tileCopies[operation.sourceId];
    source.id = operation.sourceId;
    if (!source.texture) {
        source.sourceMissing = 1;
        return;
    }
    std::uint32_t width = source.width;
    float horizontalScale = 1.0f;
    // Each siz step doubles the bits of a texel. Going from 1 to 2, a width of 32 becomes 16 and
    // the scale 2: each destination texel spans two source texels.
    if (operation.destinationSiz > operation.sourceSiz) {
        // The mask keeps the shift count below 32, where shifting a 32-bit value is defined.
        const std::uint32_t difference = (operation.destinationSiz - operation.sourceSiz) & 31u;
        width >>= difference;
        horizontalScale = static_cast<float>(1u << difference);
    } else if (operation.destinationSiz < operation.sourceSiz) {
        // The other direction: from siz 2 to 1, a width of 16 becomes 32 and the scale 0.5.
        const std::uint32_t difference = (operation.sourceSiz - operation.destinationSiz) & 31u;
        // Shifts in 64 bits before the limit is applied, so a large width is capped rather than
        // wrapped to a small one.
        width = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{width} << difference, maxTargetSize));
        horizontalScale = 1.0f / static_cast<float>(1u << difference);
    }
    // This lookup may insert while source is still referenced, so the container must be one whose
    // insertions leave references valid.
    TileCopy& destination = tileCopies[operation.destinationId];
    destination.id = operation.destinationId;
    destination.preparedAt = recordings;
    destination.reinterpretParameter = operation.parameter;
    destination.reinterpretPairs = operation.parameterPairs;
    // A narrow source can shift down to zero, as 1 >> 1 does; the clamp keeps at least one texel.
    destination.width = std::clamp<std::uint32_t>(width, 1, maxTargetSize);
    destination.height = std::clamp<std::uint32_t>(source.height, 1, maxTargetSize);
    destination.horizontalScale = horizontalScale;
    // Passed along unchanged, so a chain of reinterpretations still carries the origin and dither
    // index of the copy it began with.
    destination.scaledOrigin = source.scaledOrigin;
    destination.ditherIndex = source.ditherIndex;
    // The destination is what later draws read; the source keeps its own state, so a source
    // whose framebuffer is gone this recording stays skipped.
    destination.sourceMissing = 0;
    // No framebuffer is needed: the compute shader writes the texture as storage.
    ensureTileTexture(worker, destination, highPrecision, false);
}

void FramebufferManager::recordOperations(RenderWorker& worker, TemporaryTexturePool& textures,
                                          const RamStagingBuffer& staging, const ShaderLibrary& shaderLibrary,
                                          TextureCache* textureCache,
                                          const std::vector<FramebufferOperation>& operations,
                                          RenderTargetManager& targets, const std::array<float, 4>& /*scale*/,
                                          std::uint32_t snapshotIndex, std::uint64_t textureFrame) {
    thread_local RecordingScratch scratch;
    // The scratch still holds pointers from the thread's last recording, which may be stale by
    // now, so it is emptied before use.
    scratch.clear();
    rhi::RenderCommandList& list = *worker.commandList;

    // A target remade at a new size is filled from the bytes staged for this snapshot.
    const auto fillFromRAM = [&](Framebuffer& fb, RenderTarget& target, std::uint32_t usage) {
        // These rows come from texturePool, not from the textures parameter, where RAM writes look
        // up theirs. Depth rows are decoded with the depth format whatever format the framebuffer
        // has.
        TemporaryTexture* texture = fb.loadRAMRows(
            worker, staging, texturePool, usage, usage == RenderTarget::depthUsage ? Framebuffer::depthFormat : fb.fmt,
            snapshotIndex, 0, fb.height, shaderLibrary);
        // With no texture for the rows, the target keeps the clear that the caller recorded just
        // before.
        if (texture != nullptr) target.copyFromRAM(worker, *texture, fb.width, fb.height, 0, shaderLibrary);
    };

    // RAM writes go into the command list at once, as do the refill, depth transfer and resolve
    // that a tile copy needs. The copy draws and the reinterpret dispatches are only collected
    // here and recorded after the loop, draws first.
    for (const FramebufferOperation& operation : operations) {
        if (operation.kind == FramebufferOperation::RamWrite) {
            Framebuffer* fb = find(operation.address);
            // A usage of 0 means no draw is on record, so there is no target to choose. Otherwise
            // the bytes go to the target of the last usage, colour or depth.
            if (fb == nullptr || fb->lastDrawUsage == 0) continue;
            TemporaryTexture* texture = textures.find(operation.textureId);
            RenderTarget& target = targets.get({fb->address, fb->width, fb->siz, fb->lastDrawUsage});
            // A target that was never sized has nothing to copy into.
            if (texture != nullptr && !target.isEmpty()) {
                target.copyFromRAM(worker, *texture, fb->width, fb->height, 0, shaderLibrary);
            }
        } else if (operation.kind == FramebufferOperation::TileCopy) {
            const auto found = tileCopies.find(operation.tileCopyId);
            if (found == tileCopies.end()) continue;
            TileCopy& copy = found->second;
            // Looks the framebuffer up again by address instead of keeping a pointer from the
            // preparation.
            Framebuffer* fb = copy.sourceMissing != 0 ? nullptr : find(copy.address);
            if (fb == nullptr || !copy.texture || !copy.framebuffer) continue;
            RenderTarget& color = targets.get({fb->address, fb->width, fb->siz, RenderTarget::colorUsage});
            if (color.isEmpty()) continue;
            // Growing lost the contents. The clear comes first so that whatever the staged bytes
            // do not cover is still defined.
            if (copy.colourTargetResized != 0) {
                color.clearColor(worker);
                fillFromRAM(*fb, color, RenderTarget::colorUsage);
            }
            // The framebuffer's newest pixels are in the depth target, so that region is carried
            // over into the colour target before the tile is taken from it.
            if (fb->lastDrawUsage == RenderTarget::depthUsage) {
                RenderTarget& depth = targets.get({fb->address, fb->width, fb->siz, RenderTarget::depthUsage});
                if (!depth.isEmpty()) {
                    if (copy.depthTargetResized != 0) {
                        depth.clearDepth(worker);
                        fillFromRAM(*fb, depth, RenderTarget::depthUsage);
                    }
                    // The region is in quarter pixels. Left and top are raised to 0 because they
                    // are cast to unsigned below, and an empty region is skipped.
                    const FixedRect& region = fb->lastDrawRegion;
                    const std::int32_t left = std::max(region.left(false), 0);
                    const std::int32_t top = std::max(region.top(false), 0);
                    const std::int32_t right = region.right(true);
                    const std::int32_t bottom = region.bottom(true);
                    if (right > left && bottom > top) {
                        color.copyFromOtherType(worker, depth, static_cast<std::uint32_t>(left),
                                                static_cast<std::uint32_t>(top),
                                                static_cast<std::uint32_t>(right - left),
                                                static_cast<std::uint32_t>(bottom - top), shaderLibrary);
                    }
                }
                // Forgotten once handled, so another copy in the batch does not transfer the same
                // region again.
                fb->forgetLastDraw();
            }
            // The copy samples the resolved texture, so resolving has to follow the refill and the
            // depth transfer.
            color.resolveTarget(worker, shaderLibrary);
            scratch.sourceTargets.insert(&color);
            // Clips to the target: with a left edge of 620, a width of 64 and a target 640 wide,
            // the right edge is 640 and 20 texels are drawn.
            const std::uint32_t right = std::min(copy.left + copy.width, color.width);
            const std::uint32_t bottom = std::min(copy.top + copy.height, color.height);
            // Handled before the range test, so the flag is settled even when the tile gets no
            // draw.
            if (copy.textureRecreated != 0) {
                scratch.discards.push_back(copy.texture.get());
                copy.textureRecreated = 0;
            }
            if (right <= copy.left || bottom <= copy.top) continue;  // wholly outside the target
            // Made on first use and kept with the target. It is not rewritten here, so code that
            // replaces the resolved texture has to drop or update it.
            if (!color.tileCopySource) {
                color.tileCopySource = std::make_unique<SingleTextureDescriptorSet>(worker.device);
                if (rhi::RenderDescriptorSet* set = color.tileCopySource->get()) {
                    set->setTexture(color.tileCopySource->texture, color.getResolvedTexture(),
                                    RenderTextureLayout::SHADER_READ, color.getResolvedTextureView());
                }
            }
            // Neither size can be zero or wrap below it, because the range test above has passed.
            scratch.copyDraws.push_back({color.getResolvedTexture(), &copy, color.tileCopySource->get(), copy.left,
                                         copy.top, right - copy.left, bottom - copy.top});
        } else if (operation.kind == FramebufferOperation::Reinterpretation) {
            const auto source = tileCopies.find(operation.sourceId);
            const auto destinationFound = tileCopies.find(operation.destinationId);
            // A source marked missing may still own a texture from an earlier recording; the flag
            // keeps those old pixels from being read.
            if (source == tileCopies.end() || source->second.sourceMissing != 0 || !source->second.texture ||
                destinationFound == tileCopies.end() || !destinationFound->second.texture) {
                continue;
            }
            TileCopy& destination = destinationFound->second;
            ReinterpretDispatch dispatch;
            dispatch.source = source->second.texture.get();
            dispatch.destination = &destination;
            // The palette word is stored plus one, so 0 can stand for no palette: 0x8000 is sent
            // as 0x8001. The sum of modificationCounter and the id is cut to 32 bits and may wrap;
            // it differs between destinations of one batch.
            dispatch.constants = {
                destination.width,
                destination.height,
                floatBits(destination.horizontalScale),
                operation.sourceSiz,
                operation.sourceFmt,
                operation.destinationSiz,
                operation.destinationFmt,
                operation.paletteHash != 0 ? operation.paletteWord + 1 : 0u,
                destination.ditherIndex,
                static_cast<std::uint32_t>(modificationCounter) + static_cast<std::uint32_t>(destination.id),
                destination.scaledOrigin[0],
                destination.scaledOrigin[1],
                shaderLibrary.usesHDR ? 1u : 0u};
            if (destination.textureRecreated != 0) {
                scratch.discards.push_back(destination.texture.get());
                destination.textureRecreated = 0;
            }
            // Each dispatch needs its own set, since all dispatches are recorded after the loop
            // and rewriting a shared set would change the earlier ones. The pool grows by one when
            // it runs out, and sets are reused between batches.
            if (reinterpretDescriptorSets.size() <= reinterpretDescriptorSetsUsed) {
                reinterpretDescriptorSets.resize(reinterpretDescriptorSetsUsed + 1);
            }
            std::unique_ptr<TwoTextureStorageTextureDescriptorSet>& holder =
                reinterpretDescriptorSets[reinterpretDescriptorSetsUsed++];
            // Stands in the palette binding when there is no palette, so that the binding holds a
            // valid texture. It is created once and moved to a readable layout before any
            // dispatch.
            if (!dummyPaletteTexture) {
                dummyPaletteTexture = worker.device->createTexture(byteTexture1DDesc(4));
                const rhi::RenderTextureBarrier toRead{dummyPaletteTexture.get(), RenderTextureLayout::SHADER_READ};
                list.barriers(rhi::RenderBarrierStage::COMPUTE, nullptr, 0, &toRead, 1);
            }
            if (!holder) {
                holder = std::make_unique<TwoTextureStorageTextureDescriptorSet>(worker.device);
                // A palette the cache does not know keeps the binding as it was: never unbound.
                holder->get()->setTexture(holder->textures[1], dummyPaletteTexture.get(),
                                          RenderTextureLayout::SHADER_READ);
            }
            rhi::RenderDescriptorSet& set = *holder->get();
            // A reused set still names the textures of an earlier batch, so source and destination
            // are bound anew each time.
            set.setTexture(holder->textures[0], dispatch.source, RenderTextureLayout::SHADER_READ);
            set.setTexture(holder->storageTexture, destination.texture.get(), RenderTextureLayout::GENERAL);
            if (operation.paletteHash != 0) {
                std::uint32_t slot = 0;
                if (textureCache != nullptr && textureCache->useTexture(operation.paletteHash, textureFrame, slot)) {
                    const TextureEntry* entry = textureCache->getTexture(slot);
                    // A palette is a raw TMEM upload: its bytes are the texture.
                    if (entry != nullptr && entry->sampled() != nullptr) {
                        set.setTexture(holder->textures[1], entry->sampled(), RenderTextureLayout::SHADER_READ);
                    }
                }
            } else {
                // Bound again even on a reused set, which may still hold the palette of an earlier
                // operation.
                set.setTexture(holder->textures[1], dummyPaletteTexture.get(), RenderTextureLayout::SHADER_READ);
            }
            dispatch.set = &set;
            scratch.dispatches.push_back(dispatch);
        }
    }

    // New textures hold nothing worth keeping, so they are discarded before use. Reinterpret
    // destinations take this step too, and move on to the GENERAL layout further down.
    if (!scratch.discards.empty()) {
        std::vector<rhi::RenderTextureBarrier> barriers;
        for (rhi::RenderTexture* texture : scratch.discards)
            barriers.push_back({texture, RenderTextureLayout::COLOR_WRITE});
        textureBarriers(list, rhi::RenderBarrierStage::GRAPHICS, barriers);
        for (rhi::RenderTexture* texture : scratch.discards) list.discardTexture(texture);
    }

    if (!scratch.copyDraws.empty()) {
        std::vector<rhi::RenderTextureBarrier> barriers;
        for (const CopyDraw& draw : scratch.copyDraws)
            barriers.push_back({draw.tile->texture.get(), RenderTextureLayout::COLOR_WRITE});
        // The resolved textures become readable in the same batch that makes the tiles writable.
        for (RenderTarget* target : scratch.sourceTargets) {
            barriers.push_back({target->getResolvedTexture(), RenderTextureLayout::SHADER_READ});
        }
        textureBarriers(list, rhi::RenderBarrierStage::GRAPHICS, barriers);
        list.setPipeline(shaderLibrary.tileCopy.pipeline.get());
        list.setGraphicsPipelineLayout(shaderLibrary.tileCopy.layout.get());
        // Neighbouring draws from one target share its descriptor set, so it is bound only when it
        // changes.
        const rhi::RenderDescriptorSet* bound = nullptr;
        for (const CopyDraw& draw : scratch.copyDraws) {
            list.setFramebuffer(draw.tile->framebuffer.get());
            // Starts at the tile's own corner, so the region lands at the tile's top left wherever
            // it sat in the target. The source origin reaches the shader through the push
            // constants alone.
            const rhi::RenderViewport viewport{
                0.0f, 0.0f, static_cast<float>(draw.width), static_cast<float>(draw.height), 0.0f, 1.0f};
            const rhi::RenderRect scissor{0, 0, static_cast<std::int32_t>(draw.width),
                                          static_cast<std::int32_t>(draw.height)};
            list.setViewports(&viewport);
            list.setScissors(&scissor);
            if (draw.set != bound) {
                list.setGraphicsDescriptorSet(draw.set, 0);
                bound = draw.set;
            }
            const std::uint32_t constants[4] = {draw.left, draw.top, draw.width, draw.height};
            list.setGraphicsPushConstants(0, constants, 0, sizeof constants);
            // No vertex buffer is set in this function; the draw is three vertices without one.
            list.drawInstanced(3, 1, 0, 0);
        }
        barriers.clear();
        // Readable for graphics and compute alike: later draws sample the tiles, and the
        // dispatches below may read them.
        for (const CopyDraw& draw : scratch.copyDraws)
            barriers.push_back({draw.tile->texture.get(), RenderTextureLayout::SHADER_READ});
        textureBarriers(list, rhi::RenderBarrierStage::GRAPHICS | rhi::RenderBarrierStage::COMPUTE, barriers);
    }

    if (!scratch.dispatches.empty()) {
        std::vector<rhi::RenderTextureBarrier> barriers;
        // A texture that both stages use has been left readable by the copy pass, so this barrier
        // comes after it.
        for (const ReinterpretDispatch& dispatch : scratch.dispatches) {
            barriers.push_back({dispatch.destination->texture.get(), RenderTextureLayout::GENERAL});
            barriers.push_back({dispatch.source, RenderTextureLayout::SHADER_READ});
        }
        textureBarriers(list, rhi::RenderBarrierStage::COMPUTE, barriers);
        list.setPipeline(shaderLibrary.fbReinterpret.pipeline.get());
        list.setComputePipelineLayout(shaderLibrary.fbReinterpret.layout.get());
        for (const ReinterpretDispatch& dispatch : scratch.dispatches) {
            list.setComputeDescriptorSet(dispatch.set, 0);
            list.setComputePushConstants(0, dispatch.constants.data(), 0, sizeof dispatch.constants);
            // The first two constants are the destination's width and height. Dividing by 8 and
            // rounding up covers partial groups: 32 x 8 gives 4 x 1 groups, and a width of 33
            // gives 5.
            list.dispatch((dispatch.constants[0] + 7) / 8, (dispatch.constants[1] + 7) / 8, 1);
        }
        barriers.clear();
        // Hands the results over to whichever stage reads them next.
        for (const ReinterpretDispatch& dispatch : scratch.dispatches) {
            barriers.push_back({dispatch.destination->texture.get(), RenderTextureLayout::SHADER_READ});
        }
        textureBarriers(list, rhi::RenderBarrierStage::GRAPHICS | rhi::RenderBarrierStage::COMPUTE, barriers);
    }

    // A prepared copy idle this long is no longer named by any workload or present slot: its
    // GPU memory goes back, or tile textures would pile up without limit.
    recordings++;
    std::erase_if(tileCopies, [this](const auto& entry) {
        const TileCopy& copy = entry.second;
        // Entries without a texture stay: an id can be acquired well before its copy is first
        // prepared.
        return copy.texture != nullptr && recordings - copy.preparedAt > tileCopyLifetime;
    });
}

// The entry point for one batch. Preparation may recreate textures and resize targets, so it has
// to be complete before commands that refer to them are recorded. Resized targets are added to the
// caller's set, which is not cleared.
void FramebufferManager::performOperations(RenderWorker& worker, TemporaryTexturePool& textures,
                                           const RamStagingBuffer& staging, const ShaderLibrary& shaderLibrary,
                                           TextureCache* textureCache,
                                           const std::vector<FramebufferOperation>& operations,
                                           RenderTargetManager& targets, const std::array<float, 4>& scale,
                                           std::uint32_t snapshotIndex, std::uint64_t textureFrame,
                                           std::set<RenderTarget*>& resizedTargets) {
    // recordOperations only raises the count of used sets, so without this step the pool would
    // grow with every reinterpretation ever recorded.
    resetReinterpretDescriptorSets();
    prepareOperations(worker, operations, scale, targets, resizedTargets);
    recordOperations(worker, textures, staging, shaderLibrary, textureCache, operations, targets, scale, snapshotIndex,
                     textureFrame);
}

}  // namespace Kiln
