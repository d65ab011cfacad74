/*
 * Lends pairs of equally sized textures, one for the decoded image and one for its mask, each pair
 * with a descriptor set for reading and one for writing. A request first looks for a free entry of
 * the same kind and rounded size, and builds a new one only when the search fails. Entries live in
 * a map whose nodes do not move, so a reference handed out stays valid while later requests add
 * more.
 */
#include "render/core/temporary_texture_pool.h"

#include "render/core/render_target.h"
#include "render/core/render_worker.h"
#include "render/core/texture_descs.h"

namespace Kiln {

TemporaryTexture& TemporaryTexturePool::acquire(RenderWorker& worker, std::uint32_t kind, std::uint32_t width,
                                                std::uint32_t height, bool highPrecision) {
    // Rounding comes before the search, so nearby sizes share an entry: 320 x 237 and 320 x 250
    // both become 320 x 256.
    width = roundUpTo32(width);
    height = roundUpTo32(height);
    for (auto& [identifier, texture] : m_textures) {
        if (!texture.inUse && texture.kind == kind && texture.width == width && texture.height == height) {
            texture.inUse = true;
            return texture;
        }
    }
    // Identifiers start at 1 and are not reused, so the default 0 never names an entry of the
    // pool.
    const std::uint64_t identifier = m_nextIdentifier++;
    TemporaryTexture& texture = m_textures[identifier];
    texture.identifier = identifier;
    texture.kind = kind;
    texture.width = width;
    texture.height = height;
    texture.inUse = true;

    rhi::RenderTextureDesc desc =
        texture2DDesc(width, height,
                      kind == TemporaryTexture::depth ? rhi::RenderFormat::R32_FLOAT : colorTargetFormat(highPrecision),
                      rhi::RenderTextureFlag::STORAGE | rhi::RenderTextureFlag::UNORDERED_ACCESS);
    rhi::RenderDevice& device = *worker.device;
    texture.changeTexture = device.createTexture(desc);
    // The mask takes the same size and flags as the image; only the format differs.
    desc.format = rhi::RenderFormat::R8_UINT;
    texture.changeMask = device.createTexture(desc);

    texture.readSet = std::make_unique<ThreeTextureDescriptorSet>(&device);
    texture.writeSet = std::make_unique<ThreeStorageTextureDescriptorSet>(&device);
    using Layout = rhi::RenderTextureLayout;
    // The image fills the first two slots and the mask the third, in both sets. The layouts
    // differ: the textures must be in SHADER_READ when this set is used and in GENERAL for the
    // write set.
    if (rhi::RenderDescriptorSet* set = texture.readSet->get()) {
        set->setTexture(texture.readSet->textures[0], texture.changeTexture.get(), Layout::SHADER_READ);
        set->setTexture(texture.readSet->textures[1], texture.changeTexture.get(), Layout::SHADER_READ);
        set->setTexture(texture.readSet->textures[2], texture.changeMask.get(), Layout::SHADER_READ);
    }
    if (rhi::RenderDescriptorSet* set = texture.writeSet->get()) {
        set->setTexture(texture.writeSet->textures[0], texture.changeTexture.get(), Layout::GENERAL);
        set->setTexture(texture.writeSet->textures[1], texture.changeTexture.get(), Layout::GENERAL);
        set->setTexture(texture.writeSet->textures[2], texture.changeMask.get(), Layout::GENERAL);
    }
    return texture;
}

// Only the flags change, so the next matching request may return the same textures with their old
// contents.
void TemporaryTexturePool::releaseAll() {
    for (auto& [identifier, texture] : m_textures) texture.inUse = false;
}

// Finds an entry whether or not it is in use; an unknown identifier gives null.
TemporaryTexture* TemporaryTexturePool::find(std::uint64_t identifier) {
    const auto found = m_textures.find(identifier);
    return found == m_textures.end() ? nullptr : &found->second;
}

}  // namespace Kiln
