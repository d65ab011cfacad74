/*
 * Opens a GPU device for each test and gives the test body short calls to upload images and
 * buffers, record one dispatch or draw on the worker's command list, and copy the result back into
 * plain CPU values. A test creates its inputs and outputs, writes them into descriptor sets of its
 * own, runs a member, reads the output and compares it with a CPU image or fixed numbers. The
 * dispatch and draw calls record no barrier for the textures in those sets, so the test must first
 * bring them into the layout named in the set, through the upload calls or toLayout.
 */
#pragma once
// Test support for the shader library's GPU tests: a device with the library, textures and
// buffers filled and read back, and one dispatch or full-screen draw of a member.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "render/core/descriptor_sets.h"
#include "render/core/render_target.h"
#include "render/core/render_worker.h"
#include "render/core/shader_library.h"
#include "render/core/testing/gpu_rig.h"
#include "render/core/testing/shader_reference.h"
#include "render/core/texture_descs.h"

namespace Kiln::test {

using reference::Color;
using reference::Image;
using rhi::RenderFormat;
using Layout = rhi::RenderTextureLayout;

inline constexpr std::uint32_t storageTexture = rhi::RenderTextureFlag::STORAGE | rhi::RenderTextureFlag::UNORDERED_ACCESS;
inline constexpr std::uint32_t storageBuffer = rhi::RenderBufferFlag::STORAGE | rhi::RenderBufferFlag::UNORDERED_ACCESS;
// The extra flag is for buffers on which a test calls createBufferFormattedView; buffers bound
// through a structured view use storageBuffer as it is.
inline constexpr std::uint32_t formattedBuffer = storageBuffer | rhi::RenderBufferFlag::FORMATTED;

inline rhi::RenderMultisampling samples(std::uint32_t count) {
    rhi::RenderMultisampling multisampling;
    multisampling.sampleCount = count;
    return multisampling;
}

// A w x h image whose texels all differ, every channel inside (0, 1).
inline Image patterned(std::uint32_t w, std::uint32_t h) {
    Image image(w, h);
    for (std::uint32_t y = 0; y < h; y++) {
        for (std::uint32_t x = 0; x < w; x++) {
            const float i = static_cast<float>(y * w + x);
            // Green alone tells the texels apart, as it rises by 0.02 per texel in row order: in a
            // 4 x 4 image texel (1, 2) has i = 9 and green 0.28. Blue depends only on the column
            // and alpha only on the row, so swapped axes or channels show up in a comparison.
            image.at(x, y) = {0.05f + 0.9f * std::fmod(i * 0.137f, 1.0f), 0.1f + 0.02f * i,
                              0.95f - 0.03f * static_cast<float>(x), 0.25f + 0.1f * static_cast<float>(y)};
        }
    }
    return image;
}

// A size mismatch ends this function before a texel is read out of range, but the calling test
// goes on. The texel checks are not fatal, so one run reports every channel that is off.
inline void expectImagesNear(const Image& gpu, const Image& cpu, float tolerance) {
    ASSERT_EQ(gpu.width, cpu.width);
    ASSERT_EQ(gpu.height, cpu.height);
    for (std::uint32_t y = 0; y < cpu.height; y++) {
        for (std::uint32_t x = 0; x < cpu.width; x++) {
            for (int c = 0; c < 4; c++) {
                EXPECT_NEAR(gpu.at(x, y)[c], cpu.at(x, y)[c], tolerance) << "texel " << x << ", " << y << " channel " << c;
            }
        }
    }
}

// Each TEST_F body is a subclass, so protected inheritance lets it use the rig's device, worker
// and library directly while keeping them from outside code.
class ShaderLibraryTest : public ::testing::Test, protected GpuRig {
protected:
    // A fatal failure in SetUp makes googletest skip the test body, so the tests use the device
    // without checking it again.
    void SetUp() override { ASSERT_TRUE(openGpu("Test")); }

    // Gives a library of the caller's own for tests that need pipelines of a given sample count.
    // The caller must keep it alive while it uses the members.
    std::unique_ptr<ShaderLibrary> makeLibrary(std::uint32_t sampleCount) {
        auto made = std::make_unique<ShaderLibrary>(false, false);
        made->setupCommonShaders(*renderInterface, *device);
        made->setupMultisamplingShaders(*renderInterface, *device, samples(sampleCount));
        return made;
    }

    // The new texture has no contents and no usable layout yet: write to it, render into it or
    // call toLayout before a shader reaches it.
    std::unique_ptr<rhi::RenderTexture> texture(std::uint32_t w, std::uint32_t h, RenderFormat format,
                                                std::uint32_t flags, std::uint32_t sampleCount = 1) {
        rhi::RenderTextureDesc desc = texture2DDesc(w, h, format, flags);
        desc.multisampling.sampleCount = sampleCount;
        return device->createTexture(desc);
    }

    /// An RGBA float texture holding the image, in `layout`.
    std::unique_ptr<rhi::RenderTexture> floatTexture(const Image& image, std::uint32_t flags = 0,
                                                     Layout layout = Layout::SHADER_READ) {
        auto made = texture(image.width, image.height, RenderFormat::R32G32B32A32_FLOAT, flags);
        // 16 is the bytes per texel, four 32-bit floats, so the image's texels are uploaded just
        // as they lie in memory.
        writeTextureBytes(*device, *worker, made.get(), RenderFormat::R32G32B32A32_FLOAT, 16, image.width,
                          image.height, image.texels.data(), layout);
        return made;
    }

    /// A storage image of RGBA floats in the general layout, zeros.
    std::unique_ptr<rhi::RenderTexture> floatStorage(std::uint32_t w, std::uint32_t h) {
        return floatTexture(Image(w, h), storageTexture, Layout::GENERAL);
    }

    Image readFloats(rhi::RenderTexture* source, std::uint32_t w, std::uint32_t h) {
        // w and h size both the readback and the image, so the copy below fits only if they are
        // the texture's real size.
        const auto bytes = readTextureBytes(*device, *worker, source, RenderFormat::R32G32B32A32_FLOAT, 16, w, h);
        Image image(w, h);
        std::memcpy(image.texels.data(), bytes.data(), bytes.size());
        return image;
    }

    // The barriers name both the compute and the graphics stage, so the same call serves before a
    // dispatch and before a draw. It opens a command scope of its own, as dispatch and renderInto
    // do.
    void toLayout(std::initializer_list<rhi::RenderTexture*> textures, Layout layout) {
        const WorkerCommandScope scope(*worker);
        for (rhi::RenderTexture* t : textures) {
            const rhi::RenderTextureBarrier barrier{t, layout};
            worker->commandList->barriers(rhi::RenderBarrierStage::COMPUTE | rhi::RenderBarrierStage::GRAPHICS, nullptr,
                                          0, &barrier, 1);
        }
    }

    float readFloat(rhi::RenderTexture* source) {
        const auto bytes = readTextureBytes(*device, *worker, source, RenderFormat::R32_FLOAT, 4, 1, 1);
        float value;
        std::memcpy(&value, bytes.data(), 4);
        return value;
    }

    // Counts in words, not bytes: 24 words of 16 bits read 48 bytes. Word must be a type that
    // memcpy may fill.
    template <typename Word>
    std::vector<Word> readWords(rhi::RenderBuffer* source, std::size_t count) {
        const auto bytes = readBufferBytes(*device, *worker, source, count * sizeof(Word));
        std::vector<Word> words(count);
        std::memcpy(words.data(), bytes.data(), bytes.size());
        return words;
    }

    template <typename Word>
    std::unique_ptr<rhi::RenderBuffer> buffer(const std::vector<Word>& words, std::uint32_t flags = storageBuffer) {
        return makeFilledBuffer(*device, *worker, words.data(), words.size() * sizeof(Word), flags);
    }

    /// One dispatch of a compute member: its push block (when given) and sets 0, 1, ... in order.
    void dispatch(const ShaderPipeline& member, const void* constants, std::uint32_t size,
                  std::initializer_list<rhi::RenderDescriptorSet*> sets, std::uint32_t groupsX,
                  std::uint32_t groupsY = 1) {
        // A member that was not built has a null pipeline. The check leaves this function only, so
        // the test continues and its output keeps the old contents.
        ASSERT_NE(member.pipeline, nullptr);
        const WorkerCommandScope scope(*worker);
        rhi::RenderCommandList& list = *worker->commandList;
        list.setPipeline(member.pipeline.get());
        list.setComputePipelineLayout(member.layout.get());
        if (constants != nullptr) list.setComputePushConstants(0, constants, 0, size);
        // The place in the list is the set number: {out, in} binds out as set 0 and in as set 1,
        // which must match the member's layout.
        std::uint32_t index = 0;
        for (rhi::RenderDescriptorSet* set : sets) list.setComputeDescriptorSet(set, index++);
        list.dispatch(groupsX, groupsY, 1);
    }

    /// Records `body` into `target`, its only colour attachment, cleared to `clear` first.
    template <typename Body>
    void renderInto(rhi::RenderTexture* target, std::uint32_t w, std::uint32_t h, rhi::RenderColor clear, Body body) {
        rhi::RenderFramebufferDesc desc;
        desc.colorAttachments = &target;
        desc.colorAttachmentsCount = 1;
        const auto framebuffer = device->createFramebuffer(desc);
        // Declared after the framebuffer and so destroyed before it: the scope closes while the
        // framebuffer it recorded still exists.
        const WorkerCommandScope scope(*worker);
        rhi::RenderCommandList& list = *worker->commandList;
        // The target is still in this layout on return, so a caller that wants to sample it must
        // move it on, as clearedMultisampled does.
        const rhi::RenderTextureBarrier toWrite{target, Layout::COLOR_WRITE};
        list.barriers(rhi::RenderBarrierStage::GRAPHICS, nullptr, 0, &toWrite, 1);
        list.setFramebuffer(framebuffer.get());
        const rhi::RenderViewport viewport{0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h), 0.0f, 1.0f};
        const rhi::RenderRect scissor{0, 0, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)};
        list.setViewports(&viewport);
        list.setScissors(&scissor);
        list.clearColor(0, clear);
        body(list);
        list.setFramebuffer(nullptr);
    }

    /// One full-screen draw of a graphics member into `target`, cleared to `clear` first.
    void draw(const ShaderPipeline& member, rhi::RenderTexture* target, std::uint32_t w, std::uint32_t h,
              const void* constants, std::uint32_t size, std::initializer_list<rhi::RenderDescriptorSet*> sets,
              rhi::RenderColor clear = {}) {
        ASSERT_NE(member.pipeline, nullptr);
        renderInto(target, w, h, clear, [&](rhi::RenderCommandList& list) {
            list.setPipeline(member.pipeline.get());
            list.setGraphicsPipelineLayout(member.layout.get());
            if (constants != nullptr) list.setGraphicsPushConstants(0, constants, 0, size);
            std::uint32_t index = 0;
            for (rhi::RenderDescriptorSet* set : sets) list.setGraphicsDescriptorSet(set, index++);
            // No vertex buffer is bound; the member's vertex shader has to place the three corners
            // from the vertex index.
            list.drawInstanced(3, 1, 0, 0);
        });
    }

    /// A multisampled colour texture cleared to one colour, ready to be read by shaders.
    std::unique_ptr<rhi::RenderTexture> clearedMultisampled(std::uint32_t w, std::uint32_t h, RenderFormat format,
                                                            std::uint32_t sampleCount, rhi::RenderColor color) {
        auto made = texture(w, h, format, rhi::RenderTextureFlag::RENDER_TARGET, sampleCount);
        // The empty body leaves only the clear. Contents come from a clear because a buffer cannot
        // be copied into a multisampled texture; it works for one sample too.
        renderInto(made.get(), w, h, color, [](rhi::RenderCommandList&) {});
        toLayout({made.get()}, Layout::SHADER_READ);
        return made;
    }
};

}  // namespace Kiln::test
