/*
 * Translates the renderer's enums and descriptions into Vulkan values and implements the objects
 * that own buffers, textures, views, samplers, memory pools, query pools and acceleration
 * structures. Constructors do the creation work and report a failure instead of throwing; a failed
 * object lives on with a null handle, which its destructor tests. Buffer and texture memory comes
 * from the device's allocator, directly or through a VulkanPool that passes itself to the
 * resources it makes. Objects keep plain pointers to the device, buffer or texture they were made
 * from, so those must outlive them.
 */
#include "render/rhi/vulkan/internal/vulkan_resources.h"

#include <algorithm>
#include <array>

#include "render/rhi/vulkan/internal/vulkan_device.h"

namespace rhi {

namespace {

// Indexed by RenderFormat; typeless formats read as their float format, else as their UNORM one.
constexpr std::array<VkFormat, renderFormatCount> formatTable = {
    VK_FORMAT_UNDEFINED,
    VK_FORMAT_R32G32B32A32_SFLOAT, VK_FORMAT_R32G32B32A32_SFLOAT, VK_FORMAT_R32G32B32A32_UINT,
    VK_FORMAT_R32G32B32A32_SINT,
    VK_FORMAT_R32G32B32_SFLOAT, VK_FORMAT_R32G32B32_SFLOAT, VK_FORMAT_R32G32B32_UINT, VK_FORMAT_R32G32B32_SINT,
    VK_FORMAT_R16G16B16A16_SFLOAT, VK_FORMAT_R16G16B16A16_SFLOAT, VK_FORMAT_R16G16B16A16_UNORM,
    VK_FORMAT_R16G16B16A16_UINT, VK_FORMAT_R16G16B16A16_SNORM, VK_FORMAT_R16G16B16A16_SINT,
    VK_FORMAT_R32G32_SFLOAT, VK_FORMAT_R32G32_SFLOAT, VK_FORMAT_R32G32_UINT, VK_FORMAT_R32G32_SINT,
    VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_UINT, VK_FORMAT_R8G8B8A8_SNORM,
    VK_FORMAT_R8G8B8A8_SINT,
    VK_FORMAT_B8G8R8A8_UNORM,
    VK_FORMAT_R16G16_SFLOAT, VK_FORMAT_R16G16_SFLOAT, VK_FORMAT_R16G16_UNORM, VK_FORMAT_R16G16_UINT,
    VK_FORMAT_R16G16_SNORM, VK_FORMAT_R16G16_SINT,
    VK_FORMAT_R32_SFLOAT, VK_FORMAT_D32_SFLOAT, VK_FORMAT_D32_SFLOAT_S8_UINT, VK_FORMAT_R32_SFLOAT,
    VK_FORMAT_R32_UINT, VK_FORMAT_R32_SINT,
    VK_FORMAT_R8G8_UNORM, VK_FORMAT_R8G8_UNORM, VK_FORMAT_R8G8_UINT, VK_FORMAT_R8G8_SNORM, VK_FORMAT_R8G8_SINT,
    VK_FORMAT_R16_SFLOAT, VK_FORMAT_R16_SFLOAT, VK_FORMAT_D16_UNORM, VK_FORMAT_R16_UNORM, VK_FORMAT_R16_UINT,
    VK_FORMAT_R16_SNORM, VK_FORMAT_R16_SINT,
    VK_FORMAT_R8_UNORM, VK_FORMAT_R8_UNORM, VK_FORMAT_R8_UINT, VK_FORMAT_R8_SNORM, VK_FORMAT_R8_SINT,
    VK_FORMAT_BC1_RGBA_UNORM_BLOCK, VK_FORMAT_BC1_RGBA_UNORM_BLOCK, VK_FORMAT_BC1_RGBA_SRGB_BLOCK,
    VK_FORMAT_BC2_UNORM_BLOCK, VK_FORMAT_BC2_UNORM_BLOCK, VK_FORMAT_BC2_SRGB_BLOCK,
    VK_FORMAT_BC3_UNORM_BLOCK, VK_FORMAT_BC3_UNORM_BLOCK, VK_FORMAT_BC3_SRGB_BLOCK,
    VK_FORMAT_BC4_UNORM_BLOCK, VK_FORMAT_BC4_UNORM_BLOCK, VK_FORMAT_BC4_SNORM_BLOCK,
    VK_FORMAT_BC5_UNORM_BLOCK, VK_FORMAT_BC5_UNORM_BLOCK, VK_FORMAT_BC5_SNORM_BLOCK,
    VK_FORMAT_BC6H_UFLOAT_BLOCK, VK_FORMAT_BC6H_UFLOAT_BLOCK, VK_FORMAT_BC6H_SFLOAT_BLOCK,
    VK_FORMAT_BC7_UNORM_BLOCK, VK_FORMAT_BC7_UNORM_BLOCK, VK_FORMAT_BC7_SRGB_BLOCK,
};

// Goes by the usage flag and not by the format, so a texture with a depth format must carry
// DEPTH_TARGET to get the depth aspect.
bool isDepthTarget(const RenderTextureDesc& desc) { return (desc.flags & RenderTextureFlag::DEPTH_TARGET) != 0; }

VkImageAspectFlags viewAspect(const RenderTextureDesc& desc) {
    // A view never names the stencil aspect.
    return isDepthTarget(desc) ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
}

// This helper and the next three send unknown values to a MAX_ENUM constant, which is no valid
// Vulkan setting, so a bad description is not swapped for a plausible one.
VkFilter toVkFilter(RenderFilter filter) {
    switch (filter) {
    case RenderFilter::NEAREST: return VK_FILTER_NEAREST;
    case RenderFilter::LINEAR: return VK_FILTER_LINEAR;
    default: return VK_FILTER_MAX_ENUM;
    }
}

VkSamplerMipmapMode toVkMipmapMode(RenderMipmapMode mode) {
    switch (mode) {
    case RenderMipmapMode::NEAREST: return VK_SAMPLER_MIPMAP_MODE_NEAREST;
    case RenderMipmapMode::LINEAR: return VK_SAMPLER_MIPMAP_MODE_LINEAR;
    default: return VK_SAMPLER_MIPMAP_MODE_MAX_ENUM;
    }
}

VkSamplerAddressMode toVkAddressMode(RenderTextureAddressMode mode) {
    switch (mode) {
    case RenderTextureAddressMode::WRAP: return VK_SAMPLER_ADDRESS_MODE_REPEAT;
    case RenderTextureAddressMode::MIRROR: return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    case RenderTextureAddressMode::CLAMP: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    case RenderTextureAddressMode::BORDER: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
    case RenderTextureAddressMode::MIRROR_ONCE: return VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE;
    default: return VK_SAMPLER_ADDRESS_MODE_MAX_ENUM;
    }
}

VkBorderColor toVkBorderColor(RenderBorderColor color) {
    switch (color) {
    case RenderBorderColor::TRANSPARENT_BLACK: return VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    case RenderBorderColor::OPAQUE_BLACK: return VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK;
    case RenderBorderColor::OPAQUE_WHITE: return VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
    default: return VK_BORDER_COLOR_MAX_ENUM;
    }
}

}  // namespace

// Looks the format up by its numeric value, so the table must follow RenderFormat entry for entry.
// A value past the end gives VK_FORMAT_UNDEFINED instead of an out-of-bounds read. Typeless
// entries repeat a concrete format: values 1 and 2 both give VK_FORMAT_R32G32B32A32_SFLOAT.
VkFormat toVkFormat(RenderFormat format) {
    const auto index = static_cast<std::uint32_t>(format);
    return index < formatTable.size() ? formatTable[index] : VK_FORMAT_UNDEFINED;
}

// Relies on RenderSwizzle using the numbers of VkComponentSwizzle, where 0 is identity, 1 and 2
// are the constants zero and one, and 3 to 6 are R, G, B and A. Larger values fall back to
// identity.
VkComponentSwizzle toVkComponentSwizzle(RenderSwizzle swizzle) {
    const auto value = static_cast<std::uint8_t>(swizzle);
    return value <= 6 ? static_cast<VkComponentSwizzle>(value) : VK_COMPONENT_SWIZZLE_IDENTITY;
}

// The source enum counts from 1 where VkCompareOp counts from 0, so 1 becomes VK_COMPARE_OP_NEVER
// and 8 becomes VK_COMPARE_OP_ALWAYS. Value 0 and those above 8 have no counterpart and give the
// MAX_ENUM constant.
VkCompareOp toVkCompareOp(RenderComparisonFunction function) {
    const auto value = static_cast<std::uint32_t>(function);
    return value >= 1 && value <= 8 ? static_cast<VkCompareOp>(value - 1) : VK_COMPARE_OP_MAX_ENUM;
}

// Values 54 to 74 are the block-compressed entries of formatTable, seven families of three from
// BC1 to BC7, which store texels in 4 x 4 blocks. The bounds have to move with any entry inserted
// before or among them.
std::uint32_t formatBlockWidth(RenderFormat format) {
    const auto value = static_cast<std::uint32_t>(format);
    return value >= 54 && value <= 74 ? 4 : 1;
}

// Unlike viewAspect, this includes stencil for the combined format. It suits commands that address
// the whole image, such as a layout barrier, which normally has to name both aspects.
VkImageAspectFlags textureAspect(const RenderTextureDesc& desc) {
    if (!isDepthTarget(desc)) {
        return VK_IMAGE_ASPECT_COLOR_BIT;
    }
    return desc.format == RenderFormat::D32_FLOAT_S8_UINT ? VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT
                                                          : VK_IMAGE_ASPECT_DEPTH_BIT;
}

// Adds up usage bits from three sources: the flags, device address support and the heap type. A
// CONSTANT buffer on the UPLOAD heap with address support gets uniform, device address and
// copy-source usage.
VkBufferUsageFlags bufferUsage(const RenderBufferDesc& desc, bool bufferDeviceAddress) {
    namespace F = RenderBufferFlag;
    const std::uint32_t flags = desc.flags;
    VkBufferUsageFlags usage = 0;
    if (flags & F::VERTEX) usage |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
    if (flags & F::INDEX) usage |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
    if (flags & F::STORAGE) usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    if (flags & F::CONSTANT) usage |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    if (flags & F::FORMATTED) {
        usage |= VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT;
        if (flags & F::STORAGE) usage |= VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT;
    }
    if (flags & F::ACCELERATION_STRUCTURE) usage |= VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_STORAGE_BIT_KHR;
    if (flags & F::ACCELERATION_STRUCTURE_INPUT) {
        usage |= VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR;
    }
    // Vulkan has no scratch usage of its own: build scratch memory is a storage buffer reached by
    // its device address, so the flag also appears in the addressed set below.
    if (flags & F::ACCELERATION_STRUCTURE_SCRATCH) usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    if (flags & F::SHADER_BINDING_TABLE) usage |= VK_BUFFER_USAGE_SHADER_BINDING_TABLE_BIT_KHR;
    // Flags that make a buffer's address available through getDeviceAddress. Plain STORAGE, VERTEX
    // and INDEX buffers are not among them. The usage bit is legal only with the device feature
    // enabled, hence the second condition below.
    constexpr std::uint32_t addressed = F::CONSTANT | F::ACCELERATION_STRUCTURE | F::ACCELERATION_STRUCTURE_INPUT |
                                        F::ACCELERATION_STRUCTURE_SCRATCH | F::SHADER_BINDING_TABLE;
    if (bufferDeviceAddress && (flags & addressed) != 0) {
        usage |= VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
    }
    // Copy direction follows the heap: UPLOAD memory is copied from, READBACK memory is copied to,
    // and the device heaps allow both. A copy against this lacks the usage bit Vulkan requires.
    switch (desc.heapType) {
    case RenderHeapType::DEFAULT:
    case RenderHeapType::GPU_UPLOAD:
        usage |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
        break;
    case RenderHeapType::UPLOAD: usage |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT; break;
    case RenderHeapType::READBACK: usage |= VK_BUFFER_USAGE_TRANSFER_DST_BIT; break;
    default: break;
    }
    return usage;
}

MemoryUsage heapMemoryUsage(RenderHeapType heapType) {
    MemoryUsage usage;
    switch (heapType) {
    case RenderHeapType::DEFAULT: usage.preferred = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT; break;
    case RenderHeapType::UPLOAD: usage.hostAccess = HostAccess::SEQUENTIAL_WRITE; break;
    case RenderHeapType::READBACK: usage.hostAccess = HostAccess::RANDOM; break;
    case RenderHeapType::GPU_UPLOAD:
        usage.hostAccess = HostAccess::SEQUENTIAL_WRITE;
        usage.required = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
        break;
    default: break;
    }
    return usage;
}

// Turns nanoseconds per tick into fixed point with 16 fraction bits, dropping anything smaller. A
// period of 2.5 gives 2.5 * 65536 = 163840.
std::uint64_t timestampFactor(float timestampPeriod) {
    return static_cast<std::uint64_t>(timestampPeriod * 65536.0f);
}

// Multiplies the ticks by the fixed-point factor and drops the 16 fraction bits. A plain 64-bit
// product could overflow for large tick counts, so it is built in two 64-bit words. For 1000 ticks
// and factor 163840 the product is 163840000, which shifted by 16 gives 2500 ns.
std::uint64_t ticksToNanoseconds(std::uint64_t ticks, std::uint64_t factor) {
    // The low 64 bits of the 128-bit product shifted right by 16, from 32-bit halves.
    const std::uint64_t aLow = ticks & 0xFFFFFFFFu, aHigh = ticks >> 32;
    const std::uint64_t bLow = factor & 0xFFFFFFFFu, bHigh = factor >> 32;
    const std::uint64_t lowLow = aLow * bLow;
    const std::uint64_t highLow = aHigh * bLow;
    const std::uint64_t lowHigh = aLow * bHigh;
    // Collects the parts that land on bits 32 to 63. Three values below 2^32 cannot overflow 64
    // bits, and the excess is carried into high. For 2^32 ticks and factor 65536, cross is 65536,
    // low is 2^48 and the result is 2^32.
    const std::uint64_t cross = (lowLow >> 32) + (highLow & 0xFFFFFFFFu) + (lowHigh & 0xFFFFFFFFu);
    const std::uint64_t low = (cross << 32) | (lowLow & 0xFFFFFFFFu);
    const std::uint64_t high = aHigh * bHigh + (highLow >> 32) + (lowHigh >> 32) + (cross >> 32);
    return (low >> 16) | (high << 48);
}

// Buffers.

VulkanBuffer::VulkanBuffer(VulkanDevice* owner, VulkanPool* fromPool, const RenderBufferDesc& description)
    : device(owner), pool(fromPool), desc(description) {
    VkBufferCreateInfo info = vkStruct<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    info.size = desc.size;
    info.usage = bufferUsage(desc, device->capabilities.bufferDeviceAddress);
    device->shareAcrossFamilies(info);
    // Creation, allocation and binding run in this order because the memory requirements come from
    // the finished handle. Each step runs only if the one before succeeded, so result holds the
    // first error for the shared failure branch below.
    VkResult result = vkCreateBuffer(device->vk, &info, nullptr, &vk);
    if (result == VK_SUCCESS) {
        MemoryRequest request;
        vkGetBufferMemoryRequirements(device->vk, vk, &request.requirements);
        // Shader groups in a binding table must start at a multiple of shaderGroupBaseAlignment,
        // which the buffer's own requirements do not cover. Both alignments are powers of two, so
        // the larger satisfies both: 16 and 64 give 64.
        const VkDeviceSize tableAlignment = device->rtPipelineProperties.shaderGroupBaseAlignment;
        if ((desc.flags & RenderBufferFlag::SHADER_BINDING_TABLE) != 0 && tableAlignment != 0) {
            request.requirements.alignment = std::max(request.requirements.alignment, tableAlignment);
        }
        request.usage = heapMemoryUsage(desc.heapType);
        request.dedicated = desc.committed;
        // A pool whose creation failed has a null vmaPool, so the request then looks the same as
        // one made without a pool.
        request.pool = pool != nullptr ? pool->vmaPool : nullptr;
        result = device->allocator->allocate(request, &allocation);
        if (result == VK_SUCCESS) {
            allocationInfo = device->allocator->info(allocation);
            result = device->allocator->bindBuffer(device->vk, vk, allocation);
        }
    }
    // Undoes whatever was reached. Setting both members to null is what lets later code recognise
    // a buffer without memory: map and unmap test allocation, while the destructor and the
    // formatted view test vk.
    if (result != VK_SUCCESS) {
        reportFailure("vmaCreateBuffer", result);
        device->raiseFault("buffer", result);
        if (vk != VK_NULL_HANDLE) {
            vkDestroyBuffer(device->vk, vk, nullptr);
            vk = VK_NULL_HANDLE;
        }
        device->allocator->free(allocation);
        allocation = nullptr;
    }
}

VulkanBuffer::~VulkanBuffer() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyBuffer(device->vk, vk, nullptr);
        device->allocator->free(allocation);
    }
}

// Returns the pointer the allocator gives; readRange does not shift it, but only names the bytes
// to refresh first. The first argument is ignored. Null comes back when the buffer has no memory
// or a step fails.
void* VulkanBuffer::map(std::uint32_t, const RenderRange* readRange) {
    if (allocation == nullptr) {
        return nullptr;
    }
    void* data = nullptr;
    VkResult result = device->allocator->map(allocation, &data);
    if (result != VK_SUCCESS) {
        reportFailure("vmaMapMemory", result);
        device->raiseFault("map", result);
        return nullptr;
    }
    // Non-coherent memory may show the CPU old data until it is invalidated. A range of 64 to 128
    // refreshes 64 bytes from offset 64; an empty or reversed one refreshes nothing.
    if (readRange != nullptr && readRange->begin < readRange->end) {
        result = device->allocator->invalidate(allocation, readRange->begin, readRange->end - readRange->begin);
        if (result != VK_SUCCESS) {
            // Takes back the mapping just made, since a caller that receives null has nothing to
            // unmap.
            device->allocator->unmap(allocation);
            return nullptr;
        }
    }
    return data;
}

void VulkanBuffer::unmap(std::uint32_t, const RenderRange* writtenRange) {
    if (allocation == nullptr) {
        return;
    }
    // Non-coherent memory only shows the device what the CPU wrote once it is flushed: no range
    // means anything may have been written, an empty one that nothing was.
    VkDeviceSize offset = 0;
    VkDeviceSize size = VK_WHOLE_SIZE;
    if (writtenRange != nullptr) {
        offset = writtenRange->begin;
        // A range of 0 to 256 flushes 256 bytes. A reversed range counts as empty, which keeps the
        // unsigned subtraction from wrapping.
        size = writtenRange->end > writtenRange->begin ? writtenRange->end - writtenRange->begin : 0;
    }
    if (size != 0) {
        const VkResult result = device->allocator->flush(allocation, offset, size);
        if (result != VK_SUCCESS) {
            reportFailure("vmaFlushAllocation", result);
        }
    }
    device->allocator->unmap(allocation);
}

std::unique_ptr<RenderBufferFormattedView> VulkanBuffer::createBufferFormattedView(RenderFormat format) {
    return std::make_unique<VulkanBufferFormattedView>(this, format);
}

std::uint64_t VulkanBuffer::getDeviceAddress() const {
    VkBufferDeviceAddressInfo info = vkStruct<VkBufferDeviceAddressInfo>(VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO);
    info.buffer = vk;
    return vkGetBufferDeviceAddress(device->vk, &info);
}

// Views the whole buffer from offset 0 as texels of the given format. The buffer needs the
// FORMATTED flag, because Vulkan allows such views only with texel buffer usage. The destructor
// reaches the device through buffer, so the view has to go first.
VulkanBufferFormattedView::VulkanBufferFormattedView(VulkanBuffer* viewed, RenderFormat format) : buffer(viewed) {
    if (buffer->vk == VK_NULL_HANDLE) {
        return;  // the buffer got no memory, and the device has said so
    }
    VkBufferViewCreateInfo info = vkStruct<VkBufferViewCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO);
    info.buffer = buffer->vk;
    info.format = toVkFormat(format);
    info.offset = 0;
    info.range = buffer->desc.size;
    const VkResult result = vkCreateBufferView(buffer->device->vk, &info, nullptr, &vk);
    if (result != VK_SUCCESS) {
        reportFailure("vkCreateBufferView", result);
        vk = VK_NULL_HANDLE;
    }
}

VulkanBufferFormattedView::~VulkanBufferFormattedView() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyBufferView(buffer->device->vk, vk, nullptr);
    }
}

// Textures.

VulkanTexture::VulkanTexture(VulkanDevice* owner, VulkanPool* fromPool, const RenderTextureDesc& description)
    : device(owner), pool(fromPool), desc(description) {
    VkImageCreateInfo info = vkStruct<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    switch (desc.dimension) {
    case RenderTextureDimension::TEXTURE_1D: info.imageType = VK_IMAGE_TYPE_1D; break;
    case RenderTextureDimension::TEXTURE_2D: info.imageType = VK_IMAGE_TYPE_2D; break;
    case RenderTextureDimension::TEXTURE_3D: info.imageType = VK_IMAGE_TYPE_3D; break;
    default: info.imageType = VK_IMAGE_TYPE_MAX_ENUM; break;
    }
    // A typeless description turns into a concrete format here. The image is created without the
    // mutable-format flag, so the format of a view must translate to this same VkFormat.
    info.format = toVkFormat(desc.format);
    info.extent = {desc.width, desc.height, desc.depth};
    info.mipLevels = desc.mipLevels;
    info.arrayLayers = desc.arraySize;
    // A plain cast works because each VkSampleCountFlagBits value equals its count: 4 samples is
    // bit 0x4. The count must therefore be a power of two.
    info.samples = static_cast<VkSampleCountFlagBits>(desc.multisampling.sampleCount);
    info.tiling = desc.textureArrangement == RenderTextureArrangement::ROW_MAJOR ? VK_IMAGE_TILING_LINEAR
                                                                                  : VK_IMAGE_TILING_OPTIMAL;
    device->shareAcrossFamilies(info);
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    if (desc.flags & RenderTextureFlag::RENDER_TARGET) info.usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    if (desc.flags & RenderTextureFlag::DEPTH_TARGET) info.usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
    if (desc.flags & RenderTextureFlag::STORAGE) info.usage |= VK_IMAGE_USAGE_STORAGE_BIT;
    if (desc.flags & RenderTextureFlag::CUBE) info.flags |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
    if (isDepthTarget(desc) && desc.multisampling.sampleLocationsEnabled) {
        info.flags |= VK_IMAGE_CREATE_SAMPLE_LOCATIONS_COMPATIBLE_DEPTH_BIT_EXT;
    }
    VkResult result = vkCreateImage(device->vk, &info, nullptr, &vk);
    if (result == VK_SUCCESS) {
        MemoryRequest request;
        vkGetImageMemoryRequirements(device->vk, vk, &request.requirements);
        request.usage.preferred = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
        request.dedicated = desc.committed;
        // Tells the allocator how the image is tiled, since Vulkan demands extra spacing
        // (bufferImageGranularity) between linear and optimal resources that share memory.
        request.optimalImage = info.tiling == VK_IMAGE_TILING_OPTIMAL;
        request.resource = MemoryResource::TEXTURE;
        request.pool = pool != nullptr ? pool->vmaPool : nullptr;
        result = device->allocator->allocate(request, &allocation);
        if (result == VK_SUCCESS) {
            allocationInfo = device->allocator->info(allocation);
            result = device->allocator->bindImage(device->vk, vk, allocation);
        }
    }
    viewFormat = info.format;
    wholeRange = {viewAspect(desc), 0, desc.mipLevels, 0, desc.arraySize};
    if (result != VK_SUCCESS) {
        reportFailure("vmaCreateImage", result);
        device->raiseFault("texture", result);
        if (vk != VK_NULL_HANDLE) {
            vkDestroyImage(device->vk, vk, nullptr);
            vk = VK_NULL_HANDLE;
        }
        device->allocator->free(allocation);
        allocation = nullptr;
        return;
    }
    // Comes last because an image must be bound to memory before a view of it can be created.
    createImageView(viewFormat);
}

// Wraps an image that belongs to someone else: ownsImage is false, so the destructor leaves the
// image and its memory alone. No default view is made here, but one made later through
// createImageView is still destroyed with the texture.
VulkanTexture::VulkanTexture(VulkanDevice* owner, const RenderTextureDesc& description, VkImage image)
    : vk(image), viewFormat(toVkFormat(description.format)), device(owner), ownsImage(false), desc(description) {
    wholeRange = {viewAspect(desc), 0, desc.mipLevels, 0, desc.arraySize};
}

VulkanTexture::~VulkanTexture() {
    if (defaultView != VK_NULL_HANDLE) {
        vkDestroyImageView(device->vk, defaultView, nullptr);
    }
    if (ownsImage && vk != VK_NULL_HANDLE) {
        vkDestroyImage(device->vk, vk, nullptr);
        device->allocator->free(allocation);
    }
}

// Creates defaultView over all levels and layers. It overwrites the member, so it expects that no
// default view exists yet. On failure the member is null, which the destructor skips. A cube
// texture with 6 layers gets a 2D array view here; cube views come from createTextureView.
void VulkanTexture::createImageView(VkFormat format) {
    if (vk == VK_NULL_HANDLE) {
        return;
    }
    VkImageViewCreateInfo info = vkStruct<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    info.image = vk;
    switch (desc.dimension) {
    case RenderTextureDimension::TEXTURE_1D:
        info.viewType = desc.arraySize > 1 ? VK_IMAGE_VIEW_TYPE_1D_ARRAY : VK_IMAGE_VIEW_TYPE_1D;
        break;
    case RenderTextureDimension::TEXTURE_2D:
        info.viewType = desc.arraySize > 1 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
        break;
    case RenderTextureDimension::TEXTURE_3D: info.viewType = VK_IMAGE_VIEW_TYPE_3D; break;
    default: info.viewType = VK_IMAGE_VIEW_TYPE_MAX_ENUM; break;
    }
    info.format = format;
    info.components = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                       VK_COMPONENT_SWIZZLE_IDENTITY};
    info.subresourceRange = wholeRange;
    const VkResult result = vkCreateImageView(device->vk, &info, nullptr, &defaultView);
    if (result != VK_SUCCESS) {
        reportFailure("vkCreateImageView", result);
        defaultView = VK_NULL_HANDLE;
    }
}

std::unique_ptr<RenderTextureView> VulkanTexture::createTextureView(const RenderTextureViewDesc& viewDesc) {
    return std::make_unique<VulkanTextureView>(this, viewDesc);
}

// Works out the type and subresource range of a view without calling Vulkan. Counts are cut to
// what the texture has left: with 3 levels and mipSlice 1, 3 - 1 = 2 remain, so a request for
// 0xFFFFFFFF gives 2 and a request for 1 stays 1. The first level and layer must lie within the
// texture, because the unsigned subtraction would otherwise wrap. Array types follow the reduced
// layer count.
TextureViewShape textureViewShape(const RenderTextureDesc& texture, const RenderTextureViewDesc& d) {
    TextureViewShape shape;
    // Unsigned: 0xFFFFFFFF asks for everything from the first level or layer on.
    const std::uint32_t levels = std::min(texture.mipLevels - d.mipSlice, d.mipLevels);
    const std::uint32_t layers = std::min(texture.arraySize - d.arrayIndex, d.arraySize);
    switch (d.dimension) {
    case RenderTextureViewDimension::TEXTURE_1D:
        shape.type = layers >= 2 ? VK_IMAGE_VIEW_TYPE_1D_ARRAY : VK_IMAGE_VIEW_TYPE_1D;
        break;
    case RenderTextureViewDimension::TEXTURE_2D:
        shape.type = layers >= 2 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
        break;
    case RenderTextureViewDimension::TEXTURE_3D: shape.type = VK_IMAGE_VIEW_TYPE_3D; break;
    case RenderTextureViewDimension::TEXTURE_CUBE:
        // One cube takes 6 layers, so 6 give a single cube and 12 an array of two.
        shape.type = layers > 6 ? VK_IMAGE_VIEW_TYPE_CUBE_ARRAY : VK_IMAGE_VIEW_TYPE_CUBE;
        break;
    default: break;
    }
    shape.range = {viewAspect(texture), d.mipSlice, levels, d.arrayIndex, layers};
    return shape;
}

// A nonzero aspects mask replaces the one from textureViewShape, which lets a caller obtain a view
// that includes stencil. The texture is kept as a plain pointer that the destructor goes through,
// so it must outlive the view.
VulkanTextureView::VulkanTextureView(VulkanTexture* viewed, const RenderTextureViewDesc& description,
                                     VkImageAspectFlags aspects)
    : texture(viewed), desc(description) {
    if (texture->vk == VK_NULL_HANDLE) {
        return;  // the texture got no memory, and the device has said so
    }
    TextureViewShape shape = textureViewShape(texture->desc, desc);
    if (aspects != 0) {
        shape.range.aspectMask = aspects;
    }
    VkImageViewCreateInfo info = vkStruct<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    info.image = texture->vk;
    info.viewType = shape.type;
    info.format = toVkFormat(desc.format);
    info.components = {toVkComponentSwizzle(desc.componentMapping.r), toVkComponentSwizzle(desc.componentMapping.g),
                       toVkComponentSwizzle(desc.componentMapping.b), toVkComponentSwizzle(desc.componentMapping.a)};
    info.subresourceRange = shape.range;
    const VkResult result = vkCreateImageView(texture->device->vk, &info, nullptr, &vk);
    if (result != VK_SUCCESS) {
        reportFailure("vkCreateImageView", result);
        vk = VK_NULL_HANDLE;
    }
}

VulkanTextureView::~VulkanTextureView() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyImageView(texture->device->vk, vk, nullptr);
    }
}

// Samplers.

VkSamplerCreateInfo samplerCreateInfo(const RenderSamplerDesc& s) {
    VkSamplerCreateInfo info = vkStruct<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
    info.minFilter = toVkFilter(s.minFilter);
    info.magFilter = toVkFilter(s.magFilter);
    info.mipmapMode = toVkMipmapMode(s.mipmapMode);
    info.addressModeU = toVkAddressMode(s.addressU);
    info.addressModeV = toVkAddressMode(s.addressV);
    info.addressModeW = toVkAddressMode(s.addressW);
    info.mipLodBias = s.mipLODBias;
    // maxAnisotropy takes effect only while this is true, and compareOp likewise only with
    // compareEnable.
    info.anisotropyEnable = s.anisotropyEnabled;
    info.maxAnisotropy = static_cast<float>(s.maxAnisotropy);
    info.compareEnable = s.comparisonEnabled;
    info.compareOp = toVkCompareOp(s.comparisonFunc);
    info.minLod = s.minLOD;
    info.maxLod = s.maxLOD;
    info.borderColor = toVkBorderColor(s.borderColor);
    info.unnormalizedCoordinates = VK_FALSE;
    return info;
}

// A failure is reported and leaves a null handle, but unlike a buffer or texture a sampler raises
// no device fault.
VulkanSampler::VulkanSampler(VulkanDevice* owner, const RenderSamplerDesc& desc) : device(owner) {
    const VkSamplerCreateInfo info = samplerCreateInfo(desc);
    const VkResult result = vkCreateSampler(device->vk, &info, nullptr, &vk);
    if (result != VK_SUCCESS) {
        reportFailure("vkCreateSampler", result);
        vk = VK_NULL_HANDLE;
    }
}

VulkanSampler::~VulkanSampler() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroySampler(device->vk, vk, nullptr);
    }
}

// Pools.

VulkanPool::VulkanPool(VulkanDevice* owner, const RenderPoolDesc& desc) : device(owner) {
    MemoryUsage usage;
    switch (desc.heapType) {
    case RenderHeapType::DEFAULT: usage.preferred = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT; break;
    case RenderHeapType::UPLOAD: usage.hostAccess = HostAccess::SEQUENTIAL_WRITE; break;
    case RenderHeapType::READBACK: usage.hostAccess = HostAccess::RANDOM; break;
    default: break;
    }
    std::uint32_t typeIndex = 0;
    VkResult result = device->allocator->findMemoryTypeIndex(0xFFFFFFFFu, usage, &typeIndex);
    if (result != VK_SUCCESS) {
        reportFailure("vmaFindMemoryTypeIndex", result);
        return;
    }
    result = device->allocator->createPool(typeIndex, desc.useLinearAlgorithm, desc.minBlockCount, desc.maxBlockCount,
                                           0, &vmaPool);
    // With vmaPool null, buffers and textures can still be made from this object; their memory
    // requests then name no pool.
    if (result != VK_SUCCESS) {
        reportFailure("vmaCreatePool", result);
        vmaPool = nullptr;
    }
}

VulkanPool::~VulkanPool() {
    if (vmaPool != nullptr) {
        // Resources made from the pool have to be gone by now, as their memory was requested from
        // it.
        device->allocator->destroyPool(vmaPool);
    }
}

std::unique_ptr<RenderBuffer> VulkanPool::createBuffer(const RenderBufferDesc& desc) {
    return std::make_unique<VulkanBuffer>(device, this, desc);
}

std::unique_ptr<RenderTexture> VulkanPool::createTexture(const RenderTextureDesc& desc) {
    return std::make_unique<VulkanTexture>(device, this, desc);
}

// Timestamp queries.

VulkanQueryPool::VulkanQueryPool(VulkanDevice* owner, std::uint32_t queryCount) : device(owner) {
    VkQueryPoolCreateInfo info = vkStruct<VkQueryPoolCreateInfo>(VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO);
    info.queryType = VK_QUERY_TYPE_TIMESTAMP;
    info.queryCount = queryCount;
    const VkResult result = vkCreateQueryPool(device->vk, &info, nullptr, &vk);
    if (result != VK_SUCCESS) {
        reportFailure("vkCreateQueryPool", result);
        vk = VK_NULL_HANDLE;
        return;
    }
    // Sized only on success, so an empty vector also marks a pool that cannot be read. The entries
    // are 0 until the first successful read.
    results.assign(queryCount, 0);
}

VulkanQueryPool::~VulkanQueryPool() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyQueryPool(device->vk, vk, nullptr);
    }
}

// Reads all timestamps in one call and converts them to nanoseconds. No wait flag is passed, so if
// a query has no value yet Vulkan answers VK_NOT_READY; that is reported like an error, and
// results keeps its earlier content.
void VulkanQueryPool::queryResults() {
    if (vk == VK_NULL_HANDLE || results.empty()) {
        return;
    }
    // Raw ticks land in a scratch vector first, so a read that does not succeed cannot overwrite
    // results. Being thread_local, the vector keeps its capacity between calls and is not shared
    // between threads.
    thread_local std::vector<std::uint64_t> read;
    read.resize(results.size());
    const VkResult result =
        vkGetQueryPoolResults(device->vk, vk, 0, static_cast<std::uint32_t>(results.size()),
                              read.size() * sizeof(std::uint64_t), read.data(), sizeof(std::uint64_t),
                              VK_QUERY_RESULT_64_BIT);
    if (result != VK_SUCCESS) {
        reportFailure("vkGetQueryPoolResults", result);
        return;
    }
    const std::uint64_t factor = timestampFactor(device->physicalDeviceProperties.limits.timestampPeriod);
    for (std::size_t i = 0; i < results.size(); ++i) {
        results[i] = ticksToNanoseconds(read[i], factor);
    }
}

// Acceleration structures.

VulkanAccelerationStructure::VulkanAccelerationStructure(VulkanDevice* owner,
                                                         const RenderAccelerationStructureDesc& desc)
    : device(owner), type(desc.type) {
    // Without ray tracing the entry point was never loaded.
    if (!device->capabilities.raytracing || vkCreateAccelerationStructureKHR == nullptr) {
        reportFailure("vkCreateAccelerationStructureKHR", VK_ERROR_FEATURE_NOT_PRESENT);
        return;
    }
    VkAccelerationStructureCreateInfoKHR info = vkStruct<VkAccelerationStructureCreateInfoKHR>(VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_CREATE_INFO_KHR);
    // The structure lives inside a buffer supplied by the caller, which must outlive it. That
    // buffer needs the ACCELERATION_STRUCTURE flag, from which bufferUsage derives the storage
    // usage, and Vulkan requires the offset to be a multiple of 256.
    const auto* buffer = static_cast<const VulkanBuffer*>(desc.buffer.ref);
    info.buffer = buffer != nullptr ? buffer->vk : VK_NULL_HANDLE;
    info.offset = desc.buffer.offset;
    info.size = desc.size;
    switch (desc.type) {
    case RenderAccelerationStructureType::TOP_LEVEL: info.type = VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR; break;
    case RenderAccelerationStructureType::BOTTOM_LEVEL:
        info.type = VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
        break;
    default: info.type = VK_ACCELERATION_STRUCTURE_TYPE_MAX_ENUM_KHR; break;
    }
    const VkResult result = vkCreateAccelerationStructureKHR(device->vk, &info, nullptr, &vk);
    if (result != VK_SUCCESS) {
        reportFailure("vkCreateAccelerationStructureKHR", result);
        vk = VK_NULL_HANDLE;
    }
}

VulkanAccelerationStructure::~VulkanAccelerationStructure() {
    // A non-null handle implies that the extension was available at creation, so no second
    // capability check is needed. Only the structure is destroyed; the buffer under it stays with
    // its owner.
    if (vk != VK_NULL_HANDLE) {
        vkDestroyAccelerationStructureKHR(device->vk, vk, nullptr);
    }
}

}  // namespace rhi
