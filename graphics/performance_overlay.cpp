/*
 * Draws a small panel of frame statistics into the corner of a presented image. On each present
 * the figures become five lines of text, and only when that text differs from the cached copy is
 * it rasterised into an upload buffer and copied to a texture; a single draw then samples the
 * texture. The texture, buffer, descriptor set and cached text live in FrameDiagnostics, so they
 * persist from one present to the next. They are created on the first present that shows the
 * panel, and a failed creation is undone completely so that a later present can start over.
 */
#include "graphics/performance_overlay.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "graphics/frame_diagnostics.h"
#include "render/app/present_renderer.h"
#include "render/core/descriptor_sets.h"
#include "render/core/texture_descs.h"
#include "render/rhi/rhi.h"

namespace zvk::graphics {

namespace {

constexpr std::uint32_t glyph_width = 5;
// Seven glyph rows and two blank ones. The last line ends at row 4 + 4 * 9 + 6 = 46, inside the
// panel's 53 rows.
constexpr std::uint32_t line_pitch = 9;
constexpr std::uint32_t text_left = 4;
constexpr std::uint32_t text_top = 4;

// Only the low five bits of a row are drawn: 16 lights the leftmost column alone, 31 the whole
// row.
struct Glyph {
    char c;
    std::array<std::uint8_t, 7> rows;
};

// The list holds only some characters, and a missing one draws as a gap without any error. New
// wording in format_overlay_text that uses, say, 'K' or a lower-case letter needs its glyph added
// here.
constexpr Glyph font[] = {
    {'-', {0, 0, 0, 31, 0, 0, 0}},        {'.', {0, 0, 0, 0, 0, 12, 12}},       {'/', {1, 1, 2, 4, 8, 16, 16}},
    {'0', {14, 17, 19, 21, 25, 17, 14}},  {'1', {4, 12, 4, 4, 4, 4, 14}},       {'2', {14, 17, 1, 2, 4, 8, 31}},
    {'3', {30, 1, 1, 14, 1, 1, 30}},      {'4', {2, 6, 10, 18, 31, 2, 2}},      {'5', {31, 16, 16, 30, 1, 1, 30}},
    {'6', {14, 16, 16, 30, 17, 17, 14}},  {'7', {31, 1, 2, 4, 8, 8, 8}},        {'8', {14, 17, 17, 14, 17, 17, 14}},
    {'9', {14, 17, 17, 15, 1, 1, 14}},    {'A', {14, 17, 17, 31, 17, 17, 17}},  {'B', {30, 17, 17, 30, 17, 17, 30}},
    {'C', {14, 17, 16, 16, 16, 17, 14}},  {'D', {30, 17, 17, 17, 17, 17, 30}},  {'E', {31, 16, 16, 30, 16, 16, 31}},
    {'F', {31, 16, 16, 30, 16, 16, 16}},  {'G', {14, 17, 16, 23, 17, 17, 15}},  {'H', {17, 17, 17, 31, 17, 17, 17}},
    {'I', {14, 4, 4, 4, 4, 4, 14}},       {'L', {16, 16, 16, 16, 16, 16, 31}},  {'M', {17, 27, 21, 21, 17, 17, 17}},
    {'N', {17, 25, 25, 21, 19, 19, 17}},  {'O', {14, 17, 17, 17, 17, 17, 14}},  {'P', {30, 17, 17, 30, 16, 16, 16}},
    {'R', {30, 17, 17, 30, 20, 18, 17}},  {'S', {15, 16, 16, 14, 1, 1, 30}},    {'T', {31, 4, 4, 4, 4, 4, 4}},
    {'U', {17, 17, 17, 17, 17, 17, 14}},  {'X', {17, 17, 10, 4, 10, 17, 17}},
};

// The glyphs by character code, built once at compile time.
constexpr std::array<std::array<std::uint8_t, 7>, 128> glyph_table = [] {
    // Zeroed first, so codes without a font entry keep seven empty rows.
    std::array<std::array<std::uint8_t, 7>, 128> table{};
    for (const Glyph& g : font) table[static_cast<unsigned char>(g.c)] = g.rows;
    return table;
}();

// On false some of the objects may already exist in d. The caller must release them, because it
// later takes a non-null texture as proof that all three are there.
bool create_overlay_objects(FrameDiagnostics& d, rhi::RenderDevice& device, const Kiln::OverlayPipeline& pipeline) {
    d.overlay_texture = device.createTexture(
        Kiln::texture2DDesc(overlay_panel_width, overlay_panel_height, rhi::RenderFormat::R8G8B8A8_UNORM));
    rhi::RenderBufferDesc upload;
    upload.size = overlay_upload_bytes;
    upload.heapType = rhi::RenderHeapType::UPLOAD;
    d.overlay_upload = device.createBuffer(upload);
    d.overlay_descriptors = std::make_unique<Kiln::SampledTextureDescriptorSet>(pipeline.sampler, &device);
    if (d.overlay_texture == nullptr || d.overlay_upload == nullptr || d.overlay_descriptors->get() == nullptr)
        return false;
    // The layout named here is the one upload_overlay leaves the texture in after its copy; the
    // two must agree.
    d.overlay_descriptors->get()->setTexture(d.overlay_descriptors->texture, d.overlay_texture.get(),
                                             rhi::RenderTextureLayout::SHADER_READ);
    return true;
}

/// False when the buffer does not map: the frame then shows no panel.
bool upload_overlay(FrameDiagnostics& d, rhi::RenderCommandList& list, const OverlayText& text) {
    void* mapped = d.overlay_upload->map();
    if (mapped == nullptr) return false;
    // The span covers 192 * 53 pixels of four bytes, exactly the overlay_upload_bytes the buffer
    // was created with.
    rasterise_overlay_text(text, std::span<std::uint32_t, overlay_row_pixels * overlay_panel_height>(
                                     static_cast<std::uint32_t*>(mapped), overlay_row_pixels * overlay_panel_height));
    d.overlay_upload->unmap();
    const rhi::RenderTextureBarrier to_copy{d.overlay_texture.get(), rhi::RenderTextureLayout::COPY_DEST};
    list.barriers(rhi::RenderBarrierStage::COPY, nullptr, 0, &to_copy, 1);
    rhi::RenderTextureCopyLocation destination;
    destination.texture = d.overlay_texture.get();
    destination.type = rhi::RenderTextureCopyType::SUBRESOURCE;
    destination.subresource = {0, 0};
    rhi::RenderTextureCopyLocation source;
    source.buffer = d.overlay_upload.get();
    source.type = rhi::RenderTextureCopyType::PLACED_FOOTPRINT;
    // Rows lie 192 pixels, or 768 bytes, apart in the buffer while 168 pixels of each are copied,
    // so the last 24 never reach the texture.
    source.placedFootprint = {rhi::RenderFormat::R8G8B8A8_UNORM, overlay_panel_width, overlay_panel_height, 1,
                              overlay_row_pixels, 0};
    list.copyTextureRegion(destination, source, 0, 0, 0, nullptr);
    const rhi::RenderTextureBarrier to_read{d.overlay_texture.get(), rhi::RenderTextureLayout::SHADER_READ};
    list.barriers(rhi::RenderBarrierStage::GRAPHICS, nullptr, 0, &to_read, 1);
    // Remembered only once the copy is recorded. After a failed map the old state stands, and the
    // next present tries the upload again.
    d.overlay_text = text;
    d.overlay_text_valid = 1;
    return true;
}

}  // namespace

std::array<std::uint8_t, 7> overlay_glyph(char c) noexcept {
    // Where char is signed, a code such as '\x80' is negative; the cast makes it 128, which falls
    // outside the table and gives a blank.
    const auto code = static_cast<unsigned char>(c);
    return code < glyph_table.size() ? glyph_table[code] : std::array<std::uint8_t, 7>{};
}

OverlayFigures overlay_figures(const FrameDiagnostics& d) noexcept {
    // Filled by position, so this order must match the fields of OverlayFigures. Two swapped
    // doubles would still compile.
    return {d.output_fps(), d.scene_fps(), d.mean_ms(), d.max_ms(), d.enhanced_presentation(), d.writer_failed(),
            d.dropped()};
}

OverlayText format_overlay_text(const OverlayFigures& f) noexcept {
    // The zero fill matters beyond termination: the cache compares all 64 bytes of each line,
    // including those after the NUL.
    OverlayText lines{};
    // One decimal also limits uploads: a change from 59.94 to 59.91 still prints 59.9 and leaves
    // the text equal.
    std::snprintf(lines[0].data(), lines[0].size(), "OUTPUT %.1f FPS", f.output_fps);
    std::snprintf(lines[1].data(), lines[1].size(), "SCENES %.1f FPS", f.scene_fps);
    std::snprintf(lines[2].data(), lines[2].size(), "MS %.1f MAX %.1f", f.mean_ms, f.max_ms);
    std::snprintf(lines[3].data(), lines[3].size(), "%s",
                  f.enhanced_presentation ? "INTERPOLATED / REPEATED" : "ORIGINAL PRESENTATION");
    // A failed writer outranks dropped records.
    std::snprintf(lines[4].data(), lines[4].size(), "LOG %s  F8 TOGGLE",
                  f.writer_failed ? "ERROR" : f.dropped != 0 ? "GAPS" : "ON");
    return lines;
}

void rasterise_overlay_text(const OverlayText& text,
                            std::span<std::uint32_t, overlay_row_pixels * overlay_panel_height> pixels) noexcept {
    // Covers the padding columns too, so nothing of the previous text survives in the reused
    // buffer.
    std::fill(pixels.begin(), pixels.end(), overlay_background);
    for (std::uint32_t line = 0; line < text.size(); line++) {
        std::uint32_t x = text_left;
        for (const char c : text[line]) {
            // Characters start at x = 4 + 6n. The 27th starts at 160 and fits, since 165 < 168; a
            // 28th would start at 166 and is cut.
            if (c == '\0' || x + glyph_width >= overlay_panel_width) break;
            const std::array<std::uint8_t, 7> rows = overlay_glyph(c);
            for (std::uint32_t j = 0; j < rows.size(); j++) {
                const std::uint32_t y = line_pitch * line + text_top + j;
                // The mask 16 >> k goes from left to right: a row value of 4 matches at k = 2, the
                // middle column.
                for (std::uint32_t k = 0; k < glyph_width; k++)
                    if ((rows[j] & (16u >> k)) != 0) pixels[y * overlay_row_pixels + x + k] = overlay_text_colour;
            }
            x += glyph_width + 1;
        }
    }
}

void release_overlay_objects(FrameDiagnostics& d) noexcept {
    // The descriptor set refers to the texture, so it goes first.
    d.overlay_descriptors.reset();
    d.overlay_upload.reset();
    d.overlay_texture.reset();
    // A new texture has no contents yet; the cleared flag forces an upload even if the text is
    // unchanged.
    d.overlay_text_valid = 0;
}

void draw_performance_overlay(FrameDiagnostics& d, rhi::RenderCommandList* list, std::uint32_t width,
                              std::uint32_t height, rhi::RenderDevice* device, const Kiln::OverlayPipeline* pipeline) {
    if (list == nullptr || width < 100 || height < 80) return;
    // Must run before the logging check, or F8 could not switch logging back on.
    d.observe_f8();
    if (!d.logging() || !d.overlay() || device == nullptr) return;
    if (pipeline == nullptr || pipeline->pipeline == nullptr || pipeline->layout == nullptr || width < 200 ||
        height < 140)
        return;
    const OverlayText text = format_overlay_text(overlay_figures(d));
    if (d.overlay_texture == nullptr && !create_overlay_objects(d, *device, *pipeline)) {
        // The next present tries again.
        release_overlay_objects(d);
        return;
    }
    if ((d.overlay_text_valid == 0 || text != d.overlay_text) && !upload_overlay(d, *list, text)) return;
    const bool doubled = width >= 480;
    const std::uint32_t w = doubled ? 2 * overlay_panel_width : overlay_panel_width;
    const std::uint32_t h = doubled ? 2 * overlay_panel_height : overlay_panel_height;
    // Cannot wrap below zero: the narrowest cases give 200 - 168 - 8 = 24 and, doubled, 480 - 336
    // - 8 = 136.
    const std::uint32_t left = width - w - 8;
    const rhi::RenderViewport viewport{static_cast<float>(left), 8.0f, static_cast<float>(w), static_cast<float>(h),
                                       0.0f, 1.0f};
    const rhi::RenderRect scissor{static_cast<std::int32_t>(left), 8, static_cast<std::int32_t>(width - 8),
                                  static_cast<std::int32_t>(h + 8)};
    // None of this state is restored, so later commands in the list must set their own.
    list->setViewports(&viewport, 1);
    list->setScissors(&scissor, 1);
    list->setPipeline(pipeline->pipeline);
    list->setGraphicsPipelineLayout(pipeline->layout);
    list->setGraphicsDescriptorSet(d.overlay_descriptors->get(), 0);
    // The panel's own size at either scale; doubling shows only in the viewport and scissor.
    constexpr float constants[5] = {static_cast<float>(overlay_panel_width), static_cast<float>(overlay_panel_height),
                                    static_cast<float>(overlay_panel_width), static_cast<float>(overlay_panel_height),
                                    1.0f};
    list->setGraphicsPushConstants(0, constants, 0, sizeof constants);
    // With no vertex buffer bound, the vertex shader has to produce the three vertices itself.
    list->setVertexBuffers(0, nullptr, 0, nullptr);
    list->drawInstanced(3, 1, 0, 0);
}

}  // namespace zvk::graphics
