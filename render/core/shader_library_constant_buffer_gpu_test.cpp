// The shader library's members that read the ray-tracing parameters' constant buffer, on
// lavapipe under validation. Their own program: Mesa 22.3's lavapipe compiles a variant of a
// shader whose branches depend on constant-buffer values at every draw and never frees it, so
// this program leaves lavapipe's allocations out of the leak report.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "render/core/shader_library_fixture.h"

// Draws the library's post-processing and visualization pipelines into small colour targets and
// compares the first pixel read back with values worked out on the CPU. Each test fills its input
// textures with one value per image, binds them with a `RaytracingParams` buffer through a
// descriptor set, draws, then reads the target as RGBA8. Device, worker and library come from the
// fixture. The two C functions ahead of the tests are hooks that LeakSanitizer looks up by name,
// so they need C linkage and global scope; this one drops leaks whose stack passes through
// lavapipe's library.
extern "C" const char* __lsan_default_suppressions() { return "leak:libvulkan_lvp.so\n"; }
// Keeps the sanitizer from printing its table of matched suppressions at exit.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

namespace Kiln {
namespace {

using test::ShaderLibraryTest;
using test::storageTexture;
using reference::Color;
using reference::Image;
using rhi::RenderFormat;
using Layout = rhi::RenderTextureLayout;

// The frame, flow and luminance go in texture slots 0, 1 and 2. All pixels of the frame are equal,
// so checking the first one is enough.
TEST_F(ShaderLibraryTest, PostProcessingTonemapsByTheAverageLuminance) {
    constexpr std::uint32_t w = 4, h = 4;
    Image frame(w, h);
    for (Color& texel : frame.texels) texel = {0.5f, 0.25f, 2.0f, 0.5f};
    const auto input = floatTexture(frame);
    const auto flow = floatTexture(Image(w, h));
    const auto luma = texture(1, 1, RenderFormat::R32_FLOAT, 0);
    // With the exposure of 0.35 this scales every colour by 0.35 / 0.7 = 0.5.
    const float average = 0.7f;
    writeTextureBytes(*device, *worker, luma.get(), RenderFormat::R32_FLOAT, 4, 1, 1, &average, Layout::SHADER_READ);
    RaytracingParams params{};
    params.resolution[0] = w;
    params.resolution[1] = h;
    params.tonemapExposure = 0.35f;
    params.tonemapWhite = 1.05f;
    params.tonemapBlack = 0.05f;
    params.motionBlurStrength = 1.0f;  // without flow nothing is blurred
    params.motionBlurSamples = 4;
    const auto constants = makeFilledBuffer(*device, *worker, &params, sizeof params, rhi::RenderBufferFlag::CONSTANT);
    const PostProcessDescriptorSet set(*library, device.get());
    set.get()->setBuffer(set.constants, constants.get(), sizeof params);
    set.get()->setTexture(set.textures[0], input.get(), Layout::SHADER_READ);
    set.get()->setTexture(set.textures[1], flow.get(), Layout::SHADER_READ);
    set.get()->setTexture(set.textures[2], luma.get(), Layout::SHADER_READ);
    const auto target = texture(w, h, colorTargetFormat(false), rhi::RenderTextureFlag::RENDER_TARGET);
    draw(library->postProcess, target.get(), w, h, nullptr, 0, {set.get()});
    const auto rgba = readRGBA8(target.get(), w, h);
    // Scales by exposure over average, then maps black..white to 0..1. For 0.5: 0.25 - 0.05 = 0.2,
    // over a range of 1.0, gives 51 of 255. 0.25 gives about 19 and 2.0 about 242, so none of the
    // three reaches the clamp.
    const auto tonemapped = [&](float c) {
        return std::clamp((c * 0.35f / average - 0.05f) / (1.05f - 0.05f), 0.0f, 1.0f) * 255.0f;
    };
    EXPECT_NEAR(rgba[0], tonemapped(0.5f), 1.0f);
    EXPECT_NEAR(rgba[1], tonemapped(0.25f), 1.0f);
    EXPECT_NEAR(rgba[2], tonemapped(2.0f), 1.0f);
    EXPECT_EQ(rgba[3], 255);  // the blend adds alpha 1 over the cleared target
}

// One descriptor set serves all modes; only the constant buffer changes between draws. Each input
// has values that tell it apart where a mode shows it.
TEST_F(ShaderLibraryTest, TheVisualizationShowsTheImageOfItsMode) {
    constexpr std::uint32_t w = 2, h = 2;
    const RasterDrawDescriptorSet set(library->linearSamplers, library->nearestSamplers,
                                      device->getCapabilities().raytracing, device.get());
    // Owns the textures for the whole test, including those whose binding is later overwritten,
    // since the set is given only raw pointers.
    std::vector<std::unique_ptr<rhi::RenderTexture>> images;
    const auto storageImage = [&](std::uint32_t binding, const Color& value) {
        Image image(w, h);
        for (Color& texel : image.texels) texel = value;
        images.push_back(floatTexture(image, storageTexture, Layout::GENERAL));
        set.get()->setTexture(set.indexOf(binding), images.back().get(), Layout::GENERAL);
    };
    // Gives the float images of the binding range a common value first; the calls below replace
    // the ones that need their own. The instance id is left out because it is an integer image,
    // bound separately.
    for (std::uint32_t binding = RaytracingBinding::shadingPosition; binding <= RaytracingBinding::lockMask; binding++) {
        if (binding != RaytracingBinding::instanceId) storageImage(binding, {0.1f, 0.2f, 0.3f, 0.4f});
    }
    storageImage(RaytracingBinding::shadingNormal, {0.0f, -1.0f, 0.5f, 0.0f});
    storageImage(RaytracingBinding::diffuse, {0.25f, 0.5f, 1.0f, 0.0f});
    storageImage(RaytracingBinding::flow, {0.0f, 0.0f, 0.0f, 0.0f});
    const std::int32_t instance = 41;
    images.push_back(texture(w, h, RenderFormat::R32_SINT, storageTexture));
    const std::vector<std::int32_t> ids(w * h, instance);
    writeTextureBytes(*device, *worker, images.back().get(), RenderFormat::R32_SINT, 4, w, h, ids.data(),
                      Layout::GENERAL);
    set.get()->setTexture(set.indexOf(RaytracingBinding::instanceId), images.back().get(), Layout::GENERAL);
    const std::vector<float> depth(w * h, 0.75f);
    images.push_back(texture(w, h, RenderFormat::R32_FLOAT, 0));
    writeTextureBytes(*device, *worker, images.back().get(), RenderFormat::R32_FLOAT, 4, w, h, depth.data(),
                      Layout::SHADER_READ);
    set.get()->setTexture(set.indexOf(RaytracingBinding::depth), images.back().get(), Layout::SHADER_READ);

    // Repeats on the CPU the colour expected for instance 41: a seed word, then one linear
    // congruential step per channel, wrapping modulo 2^32. The low 24 bits over 2^24 give a value
    // in [0, 1).
    std::uint32_t r = reference::randomWord(instance, 0);
    Color instanceColor{0.0f, 0.0f, 0.0f, 1.0f};
    for (int c = 0; c < 3; c++) {
        r = 1664525u * r + 1013904223u;
        instanceColor[c] = static_cast<float>(r & 0xFFFFFF) / 16777216.0f;
    }
    struct Case {
        std::uint32_t mode;
        Color expected;
    };
    // The normal (0, -1, 0.5) is expected as n * 0.5 + 0.5 = (0.5, 0, 0.75), and the diffuse
    // colour with a 1/2.2 gamma. Mode 12 shows the common value unchanged except for alpha, which
    // is 1 and not the stored 0.4. Mode 99 expects the same grey as mode 0.
    const Case cases[] = {
        {0, {0.5f, 0.5f, 0.5f, 1.0f}},
        {2, {0.5f, 0.0f, 0.75f, 1.0f}},
        {4, {std::pow(0.25f, 1 / 2.2f), std::pow(0.5f, 1 / 2.2f), 1.0f, 1.0f}},
        {5, instanceColor},
        {12, {0.1f, 0.2f, 0.3f, 1.0f}},
        {13, {1.0f, 1.0f, 1.0f, 1.0f}},  // a still flow: only the cell centre is lit, 16 pixels away
        {16, {0.75f, 0.75f, 0.75f, 1.0f}},
        {99, {0.5f, 0.5f, 0.5f, 1.0f}},
    };
    for (const Case& c : cases) {
        RaytracingParams params{};
        params.resolution[0] = w;
        params.resolution[1] = h;
        params.visualizationMode = c.mode;
        const auto constants =
            makeFilledBuffer(*device, *worker, &params, sizeof params, rhi::RenderBufferFlag::CONSTANT);
        // Rebinds the parameters for this mode; the buffer lives for one iteration, so the set
        // must not be drawn with again before the next one is bound.
        set.get()->setBuffer(set.indexOf(RaytracingBinding::params), constants.get(), sizeof params);
        const auto target = texture(w, h, colorTargetFormat(false), rhi::RenderTextureFlag::RENDER_TARGET);
        // Cleared to white: alpha 0 keeps the target, so mode 13 is white everywhere but at the centre.
        draw(library->visualization, target.get(), w, h, nullptr, 0, {set.get()}, {1.0f, 1.0f, 1.0f, 1.0f});
        const auto rgba = readRGBA8(target.get(), w, h);
        for (int channel = 0; channel < 4; channel++) {
            // The tolerance is one 8-bit step, which absorbs rounding on conversion.
            EXPECT_NEAR(rgba[channel], c.expected[channel] * 255.0f, 1.0f) << "mode " << c.mode << " channel " << channel;
        }
    }
}

}  // namespace
}  // namespace Kiln
