/*
 * Lays out descriptor sets and creates them on the device. Each set's constructor takes the same
 * path through the shared builder: `begin`, one add call per range in order, `end`, then `create`.
 * The add calls take a binding number and return a descriptor index, which constructors keep in
 * their members; the two differ when bindings start above 0, leave gaps or hold more than one
 * descriptor. The description given to the device points into the builder's own range and sampler
 * lists, so these must not change between `end` and `create`.
 */
#include "render/core/descriptor_sets.h"

#include <algorithm>

#include "render/core/shader_library.h"

namespace Kiln {

using rhi::RenderDescriptorRangeType;

DescriptorSetBuilder::~DescriptorSetBuilder() = default;

void DescriptorSetBuilder::begin() {
    m_samplerArrays.clear();
    m_ranges.clear();
    m_open = true;
    m_descriptorCount = 0;
}

// Returns the index of the range's first descriptor, which is the sum of the counts added before
// it, whatever its binding. After two single descriptors, a range of 4 gets index 2 and the next
// range index 6.
std::uint32_t DescriptorSetBuilder::addRange(const rhi::RenderDescriptorRange& range) {
    const std::uint32_t first = m_descriptorCount;
    m_descriptorCount += range.count;
    m_ranges.push_back(range);
    return first;
}

std::uint32_t DescriptorSetBuilder::add(RenderDescriptorRangeType type, std::uint32_t binding) {
    return addRange({type, 1, binding, nullptr});
}

std::uint32_t DescriptorSetBuilder::addTextures(std::uint32_t binding, std::uint32_t count) {
    return addRange({RenderDescriptorRangeType::TEXTURE, count, binding, nullptr});
}

std::uint32_t DescriptorSetBuilder::addReadWriteTextures(std::uint32_t binding, std::uint32_t count) {
    return addRange({RenderDescriptorRangeType::READ_WRITE_TEXTURE, count, binding, nullptr});
}

std::uint32_t DescriptorSetBuilder::addImmutableSamplers(std::uint32_t binding,
                                                         const rhi::RenderSampler* const* samplers,
                                                         std::uint32_t count) {
    // The range stores a pointer to the sampler list, and callers here pass the address of a local
    // variable, so the list is copied into the builder. The copied elements must stay where they
    // are until `create` has run.
    auto& copy = m_samplerArrays.emplace_back(samplers, samplers + count);
    return addRange({RenderDescriptorRangeType::SAMPLER, count, binding, copy.data()});
}

// Takes the address of the range list, which adding another range could move, so it must follow
// the last add.
void DescriptorSetBuilder::end(bool lastRangeIsBoundless, std::uint32_t boundlessRangeSize) {
    m_description.lastRangeIsBoundless = lastRangeIsBoundless;
    m_description.boundlessRangeSize = boundlessRangeSize;
    m_description.descriptorRanges = m_ranges.data();
    m_description.descriptorRangesCount = static_cast<std::uint32_t>(m_ranges.size());
    m_open = false;
}

// Without a device no set is made, though the description and the indices are complete by then.
void DescriptorSetBuilder::create(rhi::RenderDevice* device) {
    if (device != nullptr) m_descriptorSet = device->createDescriptorSet(m_description);
}

SingleTextureDescriptorSet::SingleTextureDescriptorSet(rhi::RenderDevice* device) {
    begin();
    // The member holds the index, 0, and not the binding, 1.
    texture = addTextures(1);
    end();
    create(device);
}

SampledTextureDescriptorSet::SampledTextureDescriptorSet(const rhi::RenderSampler* sampler,
                                                         rhi::RenderDevice* device) {
    begin();
    texture = addTextures(1);
    addImmutableSamplers(2, &sampler, 1);
    end();
    create(device);
}

TextureZeroDescriptorSet::TextureZeroDescriptorSet(rhi::RenderDevice* device) {
    begin();
    texture = addTextures(0);
    end();
    create(device);
}

ThreeTextureDescriptorSet::ThreeTextureDescriptorSet(rhi::RenderDevice* device) {
    begin();
    for (std::uint32_t i = 0; i < 3; ++i) textures[i] = addTextures(1 + i);
    end();
    create(device);
}

ThreeStorageTextureDescriptorSet::ThreeStorageTextureDescriptorSet(rhi::RenderDevice* device) {
    begin();
    // Bindings start at 0 here, so index and binding agree, unlike in the sets whose textures
    // begin at 1.
    for (std::uint32_t i = 0; i < 3; ++i) textures[i] = addReadWriteTextures(i);
    end();
    create(device);
}

TwoTextureStorageTextureDescriptorSet::TwoTextureStorageTextureDescriptorSet(rhi::RenderDevice* device) {
    begin();
    textures[0] = addTextures(1);
    textures[1] = addTextures(2);
    storageTexture = addReadWriteTextures(3);
    end();
    create(device);
}

TextureStorageDescriptorSet::TextureStorageDescriptorSet(rhi::RenderDevice* device) {
    begin();
    texture = addTextures(1);
    storageTexture = addReadWriteTextures(2);
    end();
    create(device);
}

StorageBufferDescriptorSet::StorageBufferDescriptorSet(rhi::RenderDevice* device) {
    begin();
    buffer = add(RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 0);
    end();
    create(device);
}

StorageFormattedBufferDescriptorSet::StorageFormattedBufferDescriptorSet(rhi::RenderDevice* device) {
    begin();
    buffer = add(RenderDescriptorRangeType::READ_WRITE_FORMATTED_BUFFER, 1);
    end();
    create(device);
}

FormattedBufferDescriptorSet::FormattedBufferDescriptorSet(rhi::RenderDevice* device) {
    begin();
    formattedBuffers[0] = add(RenderDescriptorRangeType::FORMATTED_BUFFER, 1);
    formattedBuffers[1] = add(RenderDescriptorRangeType::FORMATTED_BUFFER, 2);
    storageBuffer = add(RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 3);
    end();
    create(device);
}

ConstantTwoTextureDescriptorSet::ConstantTwoTextureDescriptorSet(rhi::RenderDevice* device) {
    begin();
    constants = add(RenderDescriptorRangeType::CONSTANT_BUFFER, 0);
    textures[0] = addTextures(1);
    textures[1] = addTextures(2);
    end();
    create(device);
}

FourBufferDescriptorSet::FourBufferDescriptorSet(rhi::RenderDevice* device) {
    begin();
    for (std::uint32_t i = 0; i < 3; ++i) buffers[i] = add(RenderDescriptorRangeType::STRUCTURED_BUFFER, 1 + i);
    storageBuffer = add(RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 4);
    end();
    create(device);
}

VertexTestDescriptorSet::VertexTestDescriptorSet(rhi::RenderDevice* device) {
    begin();
    buffers[0] = add(RenderDescriptorRangeType::STRUCTURED_BUFFER, 1);
    buffers[1] = add(RenderDescriptorRangeType::STRUCTURED_BUFFER, 2);
    storageBuffer = add(RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 3);
    end();
    create(device);
}

// The layout declares `declared` textures, while `capacity` is the boundless size passed to `end`,
// cut down so that it never exceeds the declared count: 4096 asked with 1024 declared gives 1024,
// and 512 asked gives 512. The boundless range must be the last one, which holds here because it
// is the only one.
TextureArrayDescriptorSet::TextureArrayDescriptorSet(rhi::RenderDevice* device, std::uint32_t capacity_,
                                                     std::uint32_t declared_)
    : capacity(std::min(capacity_, declared_)), declared(declared_) {
    begin();
    textures = addTextures(0, declared);
    end(true, capacity);
    create(device);
}

// Bindings run from 1 to 67, and `indices[binding - 1]` translates each into its descriptor index.
// The order of the calls below is the layout: inserting or dropping one shifts the binding of
// everything after it.
RasterDrawDescriptorSet::RasterDrawDescriptorSet(const SamplerSet& linearSamplers, const SamplerSet& nearestSamplers,
                                                 bool raytracing, rhi::RenderDevice* device) {
    begin();
    std::uint32_t binding = 1;
    const auto next = [&](RenderDescriptorRangeType type) {
        indices[binding - 1] = add(type, binding);
        ++binding;
    };
    next(RenderDescriptorRangeType::CONSTANT_BUFFER);
    for (int i = 0; i < 5; ++i) next(RenderDescriptorRangeType::STRUCTURED_BUFFER);
    // Linear samplers take bindings 7 to 15 and nearest ones 16 to 24, nine per set, which is what
    // makes the next binding 25.
    for (const SamplerSet* set : {&linearSamplers, &nearestSamplers}) {
        for (std::uint32_t i = 0; i < samplersPerSet; ++i) {
            const rhi::RenderSampler* sampler = set->at(i);
            indices[binding - 1] = addImmutableSamplers(binding, &sampler, 1);
            ++binding;
        }
    }
    next(RenderDescriptorRangeType::CONSTANT_BUFFER);  // 25
    if (raytracing) {
        next(RenderDescriptorRangeType::ACCELERATION_STRUCTURE);
    } else {
        // Without raytracing, binding 26 gets no range but its number is still used up, so later
        // bindings keep theirs while their indices drop by one: binding 27 has index 26 with
        // raytracing and 25 without. The 0 stored here is also the index of binding 1's constant
        // buffer, so it must not be used to write an acceleration structure.
        indices[binding - 1] = 0;
        ++binding;
    }
    for (int i = 0; i < 9; ++i) next(RenderDescriptorRangeType::BYTE_ADDRESS_BUFFER);           // 27-35
    for (int i = 0; i < 5; ++i) next(RenderDescriptorRangeType::STRUCTURED_BUFFER);             // 36-40
    for (int i = 0; i < 4; ++i) next(RenderDescriptorRangeType::READ_WRITE_FORMATTED_BUFFER);   // 41-44
    for (int i = 0; i < 22; ++i) next(RenderDescriptorRangeType::READ_WRITE_TEXTURE);           // 45-66
    next(RenderDescriptorRangeType::TEXTURE);                                                   // 67
    end();
    create(device);
}

TextureStorageSamplerDescriptorSet::TextureStorageSamplerDescriptorSet(const ShaderLibrary& library,
                                                                       rhi::RenderDevice* device) {
    begin();
    texture = addTextures(1);
    storageTexture = addReadWriteTextures(2);
    const rhi::RenderSampler* sampler = library.nearestSamplers.at(SamplerSet::clampClamp);
    addImmutableSamplers(3, &sampler, 1);
    end();
    create(device);
}

HistogramAverageDescriptorSet::HistogramAverageDescriptorSet(rhi::RenderDevice* device) {
    begin();
    // Bound for reading only; the clear and luminance histogram sets bind theirs read-write.
    histogram = add(RenderDescriptorRangeType::BYTE_ADDRESS_BUFFER, 1);
    luminance = addReadWriteTextures(2);
    end();
    create(device);
}

HistogramClearDescriptorSet::HistogramClearDescriptorSet(rhi::RenderDevice* device) {
    begin();
    histogram = add(RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER, 0);
    end();
    create(device);
}

HistogramSetDescriptorSet::HistogramSetDescriptorSet(rhi::RenderDevice* device) {
    begin();
    luminance = addReadWriteTextures(1);
    end();
    create(device);
}

LuminanceHistogramDescriptorSet::LuminanceHistogramDescriptorSet(rhi::RenderDevice* device) {
    begin();
    texture = addTextures(1);
    histogram = add(RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER, 2);
    end();
    create(device);
}

PostProcessDescriptorSet::PostProcessDescriptorSet(const ShaderLibrary& library, rhi::RenderDevice* device) {
    begin();
    constants = add(RenderDescriptorRangeType::CONSTANT_BUFFER, 0);
    // The sampler below sits at a fixed binding 4, so this array can hold at most 3 textures
    // before their bindings collide with it.
    for (std::uint32_t i = 0; i < textures.size(); ++i) textures[i] = addTextures(1 + i);
    const rhi::RenderSampler* sampler = library.linearSamplers.at(SamplerSet::clampClamp);
    addImmutableSamplers(4, &sampler, 1);
    end();
    create(device);
}

ComposeDescriptorSet::ComposeDescriptorSet(const ShaderLibrary& library, rhi::RenderDevice* device) {
    begin();
    const rhi::RenderSampler* sampler = library.linearSamplers.at(SamplerSet::clampClamp);
    // Added first, at binding 0, so the sampler takes index 0 and each texture's index equals its
    // binding.
    addImmutableSamplers(0, &sampler, 1);
    for (std::uint32_t i = 0; i < textures.size(); ++i) textures[i] = addTextures(1 + i);
    end();
    create(device);
}

RSPProcessDescriptorSet::RSPProcessDescriptorSet(rhi::RenderDevice* device) {
    begin();
    // The group starts 1, 13, 19 and 22 leave room for at most 12, 6 and 3 entries; a longer array
    // would run into the next group's bindings.
    for (std::uint32_t i = 0; i < formattedBuffers.size(); ++i) {
        formattedBuffers[i] = add(RenderDescriptorRangeType::FORMATTED_BUFFER, 1 + i);
    }
    for (std::uint32_t i = 0; i < structuredBuffers.size(); ++i) {
        structuredBuffers[i] = add(RenderDescriptorRangeType::STRUCTURED_BUFFER, 13 + i);
    }
    for (std::uint32_t i = 0; i < outputs.size(); ++i) {
        outputs[i] = add(RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 19 + i);
    }
    colorVelocities = add(RenderDescriptorRangeType::FORMATTED_BUFFER, 22);
    end();
    create(device);
}

RSPModifyDescriptorSet::RSPModifyDescriptorSet(rhi::RenderDevice* device) {
    begin();
    overrides = add(RenderDescriptorRangeType::FORMATTED_BUFFER, 1);
    positions = add(RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 2);
    end();
    create(device);
}

RSPWorldDescriptorSet::RSPWorldDescriptorSet(rhi::RenderDevice* device) {
    begin();
    // The starts 1, 5 and 8 leave room for at most 4 formatted and 3 structured buffers. The
    // outputs come last, so no later binding limits them.
    for (std::uint32_t i = 0; i < formattedBuffers.size(); ++i) {
        formattedBuffers[i] = add(RenderDescriptorRangeType::FORMATTED_BUFFER, 1 + i);
    }
    for (std::uint32_t i = 0; i < structuredBuffers.size(); ++i) {
        structuredBuffers[i] = add(RenderDescriptorRangeType::STRUCTURED_BUFFER, 5 + i);
    }
    for (std::uint32_t i = 0; i < outputs.size(); ++i) {
        outputs[i] = add(RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 8 + i);
    }
    end();
    create(device);
}

// The two sets count their indices separately, each from 0, so an index is valid just for the set
// it came from.
RSPProcessingSets::RSPProcessingSets(rhi::RenderDevice* device) : process(device), modify(device) {}

RSPWorldSets::RSPWorldSets(rhi::RenderDevice* device) : world(device) {}

}  // namespace Kiln
