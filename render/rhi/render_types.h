/*
 * Defines the plain data that callers hand to the render interface: numbered enumerations, bit
 * sets and description structs. A caller fills a description, points it at arrays and objects it
 * keeps alive, and passes it on; an array is usually a pointer with its count beside it. Most
 * enumerations reserve 0 for UNKNOWN, so an untouched field can be told from a chosen value.
 * Resource classes are only forward declared, so the records refer to them by pointer and own none
 * of them. The static assertions at the end stop the build when a pinned size or last number
 * changes.
 */
#pragma once
// Enumerations, bit sets and description records of the render interface. The numbers are stored
// and passed as plain values by renderer code outside the interface, so every enumerator carries
// its number explicitly.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/render_window.h"

namespace rhi {

using RenderWindow = zvk::platform::RenderWindow;

class RenderAccelerationStructure;
class RenderBuffer;
class RenderBufferFormattedView;
class RenderDescriptorSet;
class RenderPipeline;
class RenderPipelineLayout;
class RenderSampler;
class RenderShader;
class RenderTexture;
class RenderTextureView;

// Numbers agree with DXGI_FORMAT up to R32G32_SINT, 18 in both, and then part: R8G8B8A8_UNORM is
// 20 here and 28 there. A cast is therefore no conversion. renderFormatSize tests ranges of these
// numbers, so a new or moved format must be reflected there.
enum class RenderFormat : std::uint32_t {
    // renderFormatSize gives 1 for this value as well, so a size of 1 does not show that a format
    // is valid.
    UNKNOWN = 0,
    R32G32B32A32_TYPELESS = 1,
    R32G32B32A32_FLOAT = 2,
    R32G32B32A32_UINT = 3,
    R32G32B32A32_SINT = 4,
    R32G32B32_TYPELESS = 5,
    R32G32B32_FLOAT = 6,
    R32G32B32_UINT = 7,
    R32G32B32_SINT = 8,
    R16G16B16A16_TYPELESS = 9,
    R16G16B16A16_FLOAT = 10,
    R16G16B16A16_UNORM = 11,
    R16G16B16A16_UINT = 12,
    R16G16B16A16_SNORM = 13,
    R16G16B16A16_SINT = 14,
    R32G32_TYPELESS = 15,
    R32G32_FLOAT = 16,
    R32G32_UINT = 17,
    R32G32_SINT = 18,
    R8G8B8A8_TYPELESS = 19,
    R8G8B8A8_UNORM = 20,
    R8G8B8A8_UINT = 21,
    R8G8B8A8_SNORM = 22,
    R8G8B8A8_SINT = 23,
    B8G8R8A8_UNORM = 24,
    R16G16_TYPELESS = 25,
    R16G16_FLOAT = 26,
    R16G16_UNORM = 27,
    R16G16_UINT = 28,
    R16G16_SNORM = 29,
    R16G16_SINT = 30,
    R32_TYPELESS = 31,
    D32_FLOAT = 32,
    D32_FLOAT_S8_UINT = 33,  // 32-bit float depth with an 8-bit stencil
    R32_FLOAT = 34,
    R32_UINT = 35,
    R32_SINT = 36,
    R8G8_TYPELESS = 37,
    R8G8_UNORM = 38,
    R8G8_UINT = 39,
    R8G8_SNORM = 40,
    R8G8_SINT = 41,
    R16_TYPELESS = 42,
    R16_FLOAT = 43,
    D16_UNORM = 44,
    R16_UNORM = 45,
    R16_UINT = 46,
    R16_SNORM = 47,
    R16_SINT = 48,
    R8_TYPELESS = 49,
    R8_UNORM = 50,
    R8_UINT = 51,
    R8_SNORM = 52,
    R8_SINT = 53,
    // BC1 and BC4 blocks take 8 bytes, the other block formats 16. A 256 by 256 texture has 64 x
    // 64 blocks, which is 32768 bytes in BC1 and 65536 in BC3.
    BC1_TYPELESS = 54,  // 54 to 74: 4 by 4 texel blocks
    BC1_UNORM = 55,
    BC1_UNORM_SRGB = 56,
    BC2_TYPELESS = 57,
    BC2_UNORM = 58,
    BC2_UNORM_SRGB = 59,
    BC3_TYPELESS = 60,
    BC3_UNORM = 61,
    BC3_UNORM_SRGB = 62,
    BC4_TYPELESS = 63,
    BC4_UNORM = 64,
    BC4_SNORM = 65,
    BC5_TYPELESS = 66,
    BC5_UNORM = 67,
    BC5_SNORM = 68,
    BC6H_TYPELESS = 69,
    BC6H_UF16 = 70,
    BC6H_SF16 = 71,
    BC7_TYPELESS = 72,
    BC7_UNORM = 73,
    BC7_UNORM_SRGB = 74,
};
// One past the last number, so a table indexed by format needs this many entries. An assertion
// below ties it to BC7_UNORM_SRGB.
inline constexpr std::uint32_t renderFormatCount = 75;

/// Bytes of one element: a texel, or a 4 by 4 block of a block-compressed format.
std::uint32_t renderFormatSize(RenderFormat format) noexcept;

enum class RenderTextureDimension : std::uint32_t { UNKNOWN = 0, TEXTURE_1D = 1, TEXTURE_2D = 2, TEXTURE_3D = 3 };

// A cube exists only as a way to view a texture: RenderTextureDimension has no cube value, and the
// texture itself is marked with RenderTextureFlag::CUBE.
enum class RenderTextureViewDimension : std::uint32_t {
    UNKNOWN = 0, TEXTURE_1D = 1, TEXTURE_2D = 2, TEXTURE_3D = 3, TEXTURE_CUBE = 4,
};

enum class RenderTextureArrangement : std::uint32_t { UNKNOWN = 0, ROW_MAJOR = 1 };

enum class RenderTextureLayout : std::uint32_t {
    UNKNOWN = 0, GENERAL = 1, SHADER_READ = 2, COLOR_WRITE = 3, DEPTH_WRITE = 4, DEPTH_READ = 5,
    COPY_SOURCE = 6, COPY_DEST = 7, RESOLVE_SOURCE = 8, RESOLVE_DEST = 9, PRESENT = 10,
};

enum class RenderHeapType : std::uint32_t { UNKNOWN = 0, DEFAULT = 1, UPLOAD = 2, READBACK = 3, GPU_UPLOAD = 4 };

enum class RenderCommandListType : std::uint32_t { UNKNOWN = 0, DIRECT = 1, COMPUTE = 2, COPY = 3 };

// Read-only and writable uses of a resource are separate values, so the range type must match how
// the shader declares it, not just what the resource is.
enum class RenderDescriptorRangeType : std::uint32_t {
    UNKNOWN = 0, CONSTANT_BUFFER = 1, FORMATTED_BUFFER = 2, READ_WRITE_FORMATTED_BUFFER = 3, TEXTURE = 4,
    READ_WRITE_TEXTURE = 5, SAMPLER = 6, STRUCTURED_BUFFER = 7, READ_WRITE_STRUCTURED_BUFFER = 8,
    BYTE_ADDRESS_BUFFER = 9, READ_WRITE_BYTE_ADDRESS_BUFFER = 10, ACCELERATION_STRUCTURE = 11,
};

// The three kinds of Direct3D 12 root descriptor, which bind a buffer by its GPU address without
// going through a descriptor heap.
enum class RenderRootDescriptorType : std::uint32_t {
    UNKNOWN = 0, CONSTANT_BUFFER = 1, SHADER_RESOURCE = 2, UNORDERED_ACCESS = 3,
};

// One choice, not a mask. Sets of stages use RenderShaderStageFlag, whose numbers differ: PIXEL is
// 4 in both, but VERTEX is 2 here and 1 there.
enum class RenderShaderVisibility : std::uint32_t { UNKNOWN = 0, ALL = 1, VERTEX = 2, GEOMETRY = 3, PIXEL = 4 };

enum class RenderFilter : std::uint32_t { UNKNOWN = 0, NEAREST = 1, LINEAR = 2 };

enum class RenderMipmapMode : std::uint32_t { UNKNOWN = 0, NEAREST = 1, LINEAR = 2 };

// MIRROR_ONCE mirrors around zero and then clamps: coordinate -0.25 samples at 0.25, while -3 ends
// at 1. BORDER returns the sampler's borderColor outside the 0 to 1 range.
enum class RenderTextureAddressMode : std::uint32_t {
    UNKNOWN = 0, WRAP = 1, MIRROR = 2, CLAMP = 3, BORDER = 4, MIRROR_ONCE = 5,
};

enum class RenderBorderColor : std::uint32_t { UNKNOWN = 0, TRANSPARENT_BLACK = 1, OPAQUE_BLACK = 2, OPAQUE_WHITE = 3 };

// The incoming value is on the left: LESS passes when the new depth is smaller than the stored
// one. The numbers equal Direct3D 12's and are one above Vulkan's, where NEVER is 0.
enum class RenderComparisonFunction : std::uint32_t {
    UNKNOWN = 0, NEVER = 1, LESS = 2, EQUAL = 3, LESS_EQUAL = 4, GREATER = 5, NOT_EQUAL = 6,
    GREATER_EQUAL = 7, ALWAYS = 8,
};

// The clamp and wrap forms differ only at the ends of the range: incrementing an 8-bit 255 leaves
// 255 or gives 0, and decrementing 0 leaves 0 or gives 255.
enum class RenderStencilOp : std::uint32_t {
    UNKNOWN = 0, KEEP = 1, ZERO = 2, REPLACE = 3, INCREMENT_AND_CLAMP = 4, DECREMENT_AND_CLAMP = 5,
    INVERT = 6, INCREMENT_AND_WRAP = 7, DECREMENT_AND_WRAP = 8,
};

// Numbers match D3D12_BLEND up to SRC_ALPHA_SAT, 11, and then part: BLEND_FACTOR is 12 here and 14
// there, so this cannot be cast. The SRC1 factors read the pixel shader's second colour output,
// for dual-source blending.
enum class RenderBlend : std::uint32_t {
    UNKNOWN = 0, ZERO = 1, ONE = 2, SRC_COLOR = 3, INV_SRC_COLOR = 4, SRC_ALPHA = 5, INV_SRC_ALPHA = 6,
    DEST_ALPHA = 7, INV_DEST_ALPHA = 8, DEST_COLOR = 9, INV_DEST_COLOR = 10, SRC_ALPHA_SAT = 11,
    BLEND_FACTOR = 12, INV_BLEND_FACTOR = 13, SRC1_COLOR = 14, INV_SRC1_COLOR = 15, SRC1_ALPHA = 16,
    INV_SRC1_ALPHA = 17,
};

// SUBTRACT is source minus destination and REV_SUBTRACT destination minus source. MIN and MAX
// compare the unscaled colours, so the blend factors have no effect on them.
enum class RenderBlendOperation : std::uint32_t { UNKNOWN = 0, ADD = 1, SUBTRACT = 2, REV_SUBTRACT = 3, MIN = 4, MAX = 5 };

// With s the source and d the destination, AND_REVERSE is s & ~d and AND_INVERTED is ~s & d; the
// OR pair follows the same pattern. NOOP keeps d.
enum class RenderLogicOperation : std::uint32_t {
    UNKNOWN = 0, CLEAR = 1, SET = 2, COPY = 3, COPY_INVERTED = 4, NOOP = 5, INVERT = 6, AND = 7, NAND = 8,
    OR = 9, NOR = 10, XOR = 11, EQUIV = 12, AND_REVERSE = 13, AND_INVERTED = 14, OR_REVERSE = 15,
    OR_INVERTED = 16,
};

// NONE is 1, not 0: a zeroed field reads as UNKNOWN rather than as a request to draw both sides.
enum class RenderCullMode : std::uint32_t { UNKNOWN = 0, NONE = 1, FRONT = 2, BACK = 3 };

enum class RenderFrontFace : std::uint32_t { UNKNOWN = 0, CLOCKWISE = 1, COUNTER_CLOCKWISE = 2 };

enum class RenderPrimitiveTopology : std::uint32_t {
    UNKNOWN = 0, POINT_LIST = 1, LINE_LIST = 2, LINE_STRIP = 3, TRIANGLE_LIST = 4, TRIANGLE_STRIP = 5,
    TRIANGLE_FAN = 6,
};

enum class RenderInputSlotClassification : std::uint32_t { UNKNOWN = 0, PER_VERTEX_DATA = 1, PER_INSTANCE_DATA = 2 };

// IDENTITY is 0, so a zeroed mapping passes the channels through unchanged. ZERO and ONE put a
// constant in the channel instead of reading the texture.
enum class RenderSwizzle : std::uint8_t { IDENTITY = 0, ZERO = 1, ONE = 2, R = 3, G = 4, B = 5, A = 6 };

enum class RenderResolveMode : std::uint32_t { MIN = 0, MAX = 1, AVERAGE = 2 };

enum class RenderTextureCopyType : std::uint32_t { UNKNOWN = 0, SUBRESOURCE = 1, PLACED_FOOTPRINT = 2 };

enum class RenderShaderFormat : std::uint32_t { UNKNOWN = 0, DXIL = 1, SPIRV = 2 };

enum class RenderAccelerationStructureType : std::uint32_t { UNKNOWN = 0, TOP_LEVEL = 1, BOTTOM_LEVEL = 2 };

enum class RenderRaytracingShaderType : std::uint32_t {
    UNKNOWN = 0, RAY_GENERATION = 1, MISS = 2, CLOSEST_HIT = 3, ANY_HIT = 4, INTERSECTION = 5, CALLABLE = 6,
};

enum class RenderDeviceType : std::uint32_t { UNKNOWN = 0, INTEGRATED = 1, DISCRETE = 2, VIRTUAL = 3, CPU = 4 };

// Bit sets combine with bitwise or and travel as plain 32-bit words.

namespace RenderTextureFlag {
// An unscoped enumeration inside a namespace keeps the qualified names yet converts to an integer
// by itself, so flags combine without casts: RENDER_TARGET | STORAGE is 0x5 and fits a
// std::uint32_t field directly.
enum Bits : std::uint32_t {
    NONE = 0x0, RENDER_TARGET = 0x1, DEPTH_TARGET = 0x2, STORAGE = 0x4, UNORDERED_ACCESS = 0x8, CUBE = 0x10,
};
}  // namespace RenderTextureFlag

// STORAGE is what the Vulkan back end turns into storage usage and UNORDERED_ACCESS what the
// Direct3D 12 back end turns into unordered access: a writable resource sets both.
namespace RenderBufferFlag {
// A vertex buffer that shaders also write on either back end is VERTEX | STORAGE |
// UNORDERED_ACCESS, 0x1 + 0x4 + 0x200 = 0x205.
enum Bits : std::uint32_t {
    NONE = 0x0, VERTEX = 0x1, INDEX = 0x2, STORAGE = 0x4, CONSTANT = 0x8, FORMATTED = 0x10,
    ACCELERATION_STRUCTURE = 0x20, ACCELERATION_STRUCTURE_INPUT = 0x40, ACCELERATION_STRUCTURE_SCRATCH = 0x80,
    SHADER_BINDING_TABLE = 0x100, UNORDERED_ACCESS = 0x200,
};
}  // namespace RenderBufferFlag

namespace RenderBarrierStage {
enum Bits : std::uint32_t { NONE = 0x0, GRAPHICS = 0x1, COMPUTE = 0x2, COPY = 0x4 };
}  // namespace RenderBarrierStage

namespace RenderBufferAccess {
enum Bits : std::uint32_t { NONE = 0x0, READ = 0x1, WRITE = 0x2 };
}  // namespace RenderBufferAccess

namespace RenderShaderStageFlag {
// Not Vulkan's stage bits: PIXEL is 0x4 here, while Vulkan's fragment stage is 0x10. Passing the
// word through untranslated would select the wrong stages.
enum Bits : std::uint32_t {
    NONE = 0x0, VERTEX = 0x1, GEOMETRY = 0x2, PIXEL = 0x4, COMPUTE = 0x8, RAYGEN = 0x10, ANY_HIT = 0x20,
    CLOSEST_HIT = 0x40, MISS = 0x80, INTERSECTION = 0x100, CALLABLE = 0x200,
};
}  // namespace RenderShaderStageFlag

namespace RenderColorWriteEnable {
enum Bits : std::uint32_t { NONE = 0x0, RED = 0x1, GREEN = 0x2, BLUE = 0x4, ALPHA = 0x8, ALL = 0xF };
}  // namespace RenderColorWriteEnable

// The bit whose value is the sample count.
namespace RenderSampleCount {
// Because bit and count are equal, a mask of supported counts can be tested with the count itself:
// 0xD means 1, 4 and 8 samples, and 0xD & 2 is 0, so 2 is not offered.
enum Bits : std::uint32_t {
    COUNT_1 = 0x1, COUNT_2 = 0x2, COUNT_4 = 0x4, COUNT_8 = 0x8, COUNT_16 = 0x10, COUNT_32 = 0x20, COUNT_64 = 0x40,
};
}  // namespace RenderSampleCount

// A device's vendor is its PCI vendor identifier.
namespace RenderDeviceVendor {
inline constexpr std::uint32_t NVIDIA = 0x10DE;
inline constexpr std::uint32_t AMD = 0x1002;
inline constexpr std::uint32_t INTEL = 0x8086;
}  // namespace RenderDeviceVendor

// Description records. They borrow what they point to for the duration of the call that takes them.

struct RenderBufferReference {
    const RenderBuffer* ref = nullptr;
    std::uint64_t offset = 0;
};

struct RenderRange {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

struct RenderColor {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 0.0f;
};

struct RenderDepthStencilValue {
    float depth = 0.0f;
    std::uint32_t stencil = 0;  // low 8 bits significant
};

// No member says which half of the union is in use; only the format can tell a reader, a depth
// format meaning depthStencil. Set the format together with the value.
struct RenderClearValue {
    RenderFormat format = RenderFormat::UNKNOWN;
    union {
        RenderColor color;
        RenderDepthStencilValue depthStencil;
    };
    // The member initialisers of both structs make their constructors non-trivial, which would
    // delete the implicit constructor of this one. Starting color, the larger member, zeroes all
    // 16 bytes.
    RenderClearValue() : color() {}
};

/// A sample position in sixteenths of a pixel from the pixel centre, -8 to 7.
struct RenderMultisamplingLocation {
    // A value of 4 is a quarter of a pixel and -8 is half a pixel towards the lower coordinate.
    // The positive half is not reachable, since 7 is the upper end.
    std::int8_t x = 0;
    std::int8_t y = 0;
};

// The default of 1 means no multisampling. There is room for 16 positions, fewer than the 32 and
// 64 samples RenderSampleCount can name. Filling the array does not set sampleLocationsEnabled.
struct RenderMultisampling {
    std::uint32_t sampleCount = 1;
    RenderMultisamplingLocation sampleLocations[16] = {};
    bool sampleLocationsEnabled = false;
};

struct RenderComponentMapping {
    RenderSwizzle r = RenderSwizzle::IDENTITY;
    RenderSwizzle g = RenderSwizzle::IDENTITY;
    RenderSwizzle b = RenderSwizzle::IDENTITY;
    RenderSwizzle a = RenderSwizzle::IDENTITY;
};

struct RenderViewport {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    float minDepth = 0.0f;
    float maxDepth = 1.0f;
};

// Holds edges, not a position and a size: left 10 with right 110 is 100 wide. The default has
// equal edges and covers nothing.
struct RenderRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

// A flat region still needs depth to contain anything: front 0 and back 1. With the default back
// of 0 the box is empty whatever its other edges are.
struct RenderBox {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t front = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    std::int32_t back = 0;
};

// Carries no stride; that belongs to RenderInputSlot, so a view and the slot it feeds have to
// agree on the vertex layout.
struct RenderVertexBufferView {
    RenderBufferReference buffer;
    std::uint32_t size = 0;
};

struct RenderIndexBufferView {
    RenderBufferReference buffer;
    std::uint32_t size = 0;
    RenderFormat format = RenderFormat::UNKNOWN;  // R16_UINT or R32_UINT
};

struct RenderInputSlot {
    std::uint32_t index = 0;
    std::uint32_t stride = 0;
    RenderInputSlotClassification classification = RenderInputSlotClassification::UNKNOWN;
};

// Direct3D 12 matches an element to the shader by semantic name and index, Vulkan by location, so
// a layout meant for both back ends fills in both.
struct RenderInputElement {
    const char* semanticName = nullptr;
    std::uint32_t semanticIndex = 0;
    std::uint32_t location = 0;  // the shader input location the Vulkan back end binds
    RenderFormat format = RenderFormat::UNKNOWN;
    std::uint32_t slotIndex = 0;
    // With a R32G32B32_FLOAT position at 0, which takes 12 bytes, a following R32G32_FLOAT starts
    // at 12 and the slot's stride is 12 + 8 = 20.
    std::uint32_t alignedByteOffset = 0;
};

// The value is a raw 32-bit word, so a float constant is passed by its bit pattern: 1.0f as
// 0x3F800000, not as 1.
struct RenderSpecConstant {
    std::uint32_t index = 0;
    std::uint32_t value = 0;
};

struct RenderBufferBarrier {
    RenderBuffer* buffer = nullptr;
    std::uint32_t accessBits = RenderBufferAccess::NONE;
};

// Names no previous layout, so whoever records the barrier must learn that from somewhere other
// than this record.
struct RenderTextureBarrier {
    RenderTexture* texture = nullptr;
    RenderTextureLayout layout = RenderTextureLayout::UNKNOWN;  // the layout the texture moves to
};

struct RenderBufferStructuredView {
    std::uint32_t structureByteStride = 0;
    std::uint32_t firstElement = 0;
};

struct RenderPipelineProgram {
    std::uint32_t programIndex = 0;
};

struct RenderSwapChainDesc {
    RenderWindow renderWindow = {};
    RenderFormat format = RenderFormat::UNKNOWN;
    std::uint32_t textureCount = 0;
    bool presentWait = false;  // the caller paces presents itself and waits through wait()
    std::uint32_t maxFrameLatency = 0;
};

struct RenderBufferDesc {
    std::uint64_t size = 0;
    RenderHeapType heapType = RenderHeapType::UNKNOWN;
    std::uint32_t flags = RenderBufferFlag::NONE;
    bool committed = false;  // a dedicated allocation instead of a place in a shared block
};

// Sizes and counts start at 0, unlike the sample count, which starts at 1. A caller that wants a
// single mip level or layer writes the 1 itself.
struct RenderTextureDesc {
    RenderTextureDimension dimension = RenderTextureDimension::UNKNOWN;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t depth = 0;
    std::uint32_t mipLevels = 0;
    std::uint32_t arraySize = 0;
    RenderMultisampling multisampling;
    RenderFormat format = RenderFormat::UNKNOWN;
    RenderTextureArrangement textureArrangement = RenderTextureArrangement::UNKNOWN;
    // Borrowed, so the value must live until the creating call returns. Direct3D 12 uses it as a
    // hint: clears to this same value can be faster than others.
    const RenderClearValue* optimizedClearValue = nullptr;
    std::uint32_t flags = RenderTextureFlag::NONE;
    bool committed = false;
};

/// The mip and layer counts are clamped to what the texture has from mipSlice and arrayIndex on.
struct RenderTextureViewDesc {
    RenderFormat format = RenderFormat::UNKNOWN;
    RenderTextureViewDimension dimension = RenderTextureViewDimension::UNKNOWN;
    // For a texture with 10 mip levels, mipSlice 3 leaves 7, so asking for 20 here yields 7.
    std::uint32_t mipLevels = 0;
    std::uint32_t mipSlice = 0;
    std::uint32_t arraySize = 0;
    std::uint32_t arrayIndex = 0;
    RenderComponentMapping componentMapping;
};

// Switches and values are separate: setting maxAnisotropy or comparisonFunc leaves
// anisotropyEnabled and comparisonEnabled false.
struct RenderSamplerDesc {
    RenderFilter minFilter = RenderFilter::UNKNOWN;
    RenderFilter magFilter = RenderFilter::UNKNOWN;
    RenderMipmapMode mipmapMode = RenderMipmapMode::UNKNOWN;
    RenderTextureAddressMode addressU = RenderTextureAddressMode::UNKNOWN;
    RenderTextureAddressMode addressV = RenderTextureAddressMode::UNKNOWN;
    RenderTextureAddressMode addressW = RenderTextureAddressMode::UNKNOWN;
    float mipLODBias = 0.0f;
    std::uint32_t maxAnisotropy = 0;
    bool anisotropyEnabled = false;
    RenderComparisonFunction comparisonFunc = RenderComparisonFunction::UNKNOWN;
    bool comparisonEnabled = false;
    RenderBorderColor borderColor = RenderBorderColor::UNKNOWN;
    float minLOD = 0.0f;
    // The default of 0 together with minLOD 0 pins sampling to the most detailed mip: a computed
    // level of 2.3 is clamped to 0. A sampler meant to use mipmaps has to raise it.
    float maxLOD = 0.0f;
    RenderShaderVisibility shaderVisibility = RenderShaderVisibility::UNKNOWN;  // immutable samplers only
};

struct RenderDescriptorRange {
    RenderDescriptorRangeType type = RenderDescriptorRangeType::UNKNOWN;
    std::uint32_t count = 0;
    std::uint32_t binding = 0;
    const RenderSampler* const* immutableSampler = nullptr;  // `count` samplers, or null
};

struct RenderDescriptorSetDesc {
    const RenderDescriptorRange* descriptorRanges = nullptr;
    std::uint32_t descriptorRangesCount = 0;
    // Only the last range can be boundless. Vulkan likewise allows a variable descriptor count
    // only on the set's highest binding, so that range should carry the highest number.
    bool lastRangeIsBoundless = false;
    std::uint32_t boundlessRangeSize = 0;
};

// Vulkan addresses push constants by offset, size and stages alone and has no binding or set for
// them. It requires offset and size to be multiples of 4.
struct RenderPushConstantRange {
    std::uint32_t binding = 0;
    std::uint32_t set = 0;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    std::uint32_t stageFlags = RenderShaderStageFlag::NONE;
};

// Follows HLSL's register notation: register(b3, space1) is shaderRegister 3 and registerSpace 1,
// with the letter b given by type CONSTANT_BUFFER.
struct RenderRootDescriptorDesc {
    std::uint32_t shaderRegister = 0;
    std::uint32_t registerSpace = 0;
    RenderRootDescriptorType type = RenderRootDescriptorType::UNKNOWN;
};

struct RenderPipelineLayoutDesc {
    const RenderPushConstantRange* pushConstantRanges = nullptr;
    std::uint32_t pushConstantRangesCount = 0;
    const RenderDescriptorSetDesc* descriptorSetDescs = nullptr;
    std::uint32_t descriptorSetDescsCount = 0;
    const RenderRootDescriptorDesc* rootDescriptorDescs = nullptr;
    std::uint32_t rootDescriptorDescsCount = 0;
    bool isLocal = false;           // a layout of ray tracing shader records
    bool allowInputLayout = false;  // graphics pipelines with vertex input
};

// failOp applies when the stencil test fails, depthFailOp when it passes but the depth test fails,
// and passOp when both pass. The defaults accept every pixel and keep the stored value.
struct RenderStencilFaceDesc {
    RenderStencilOp passOp = RenderStencilOp::KEEP;
    RenderStencilOp failOp = RenderStencilOp::KEEP;
    RenderStencilOp depthFailOp = RenderStencilOp::KEEP;
    RenderComparisonFunction compareFunction = RenderComparisonFunction::ALWAYS;
};

// The factors and operations start as UNKNOWN, so turning blending on means setting all six. With
// SRC_ALPHA, INV_SRC_ALPHA and ADD, a source of 1.0 at alpha 0.25 over 0.2 gives 0.25 + 0.15 =
// 0.40.
struct RenderBlendDesc {
    bool blendEnabled = false;
    RenderBlend srcBlend = RenderBlend::UNKNOWN;
    RenderBlend dstBlend = RenderBlend::UNKNOWN;
    RenderBlendOperation blendOp = RenderBlendOperation::UNKNOWN;
    RenderBlend srcBlendAlpha = RenderBlend::UNKNOWN;
    RenderBlend dstBlendAlpha = RenderBlend::UNKNOWN;
    RenderBlendOperation blendOpAlpha = RenderBlendOperation::UNKNOWN;
    // Applies without blending too; clearing a channel's bit keeps what the target already holds
    // there.
    std::uint8_t renderTargetWriteMask = RenderColorWriteEnable::ALL;
};

struct RenderGraphicsPipelineDesc {
    static constexpr std::uint32_t maxRenderTargets = 8;

    const RenderPipelineLayout* pipelineLayout = nullptr;
    const RenderShader* vertexShader = nullptr;
    const RenderShader* geometryShader = nullptr;
    const RenderShader* pixelShader = nullptr;
    // NEVER rejects every pixel, so setting depthEnabled without also choosing a function draws
    // nothing.
    RenderComparisonFunction depthFunction = RenderComparisonFunction::NEVER;
    bool depthClipEnabled = false;
    std::int32_t depthBias = 0;
    float depthBiasClamp = 0.0f;
    float slopeScaledDepthBias = 0.0f;
    bool dynamicDepthBiasEnabled = false;  // the bias comes from setDepthBias per command list
    bool depthEnabled = false;
    bool depthWriteEnabled = false;
    bool stencilEnabled = false;
    std::uint32_t stencilReadMask = 0xFFFFFFFF;
    std::uint32_t stencilWriteMask = 0xFFFFFFFF;
    std::uint32_t stencilReference = 0;
    RenderStencilFaceDesc stencilFrontFace;
    RenderStencilFaceDesc stencilBackFace;
    RenderMultisampling multisampling;
    bool alphaToCoverageEnabled = false;
    RenderPrimitiveTopology primitiveTopology = RenderPrimitiveTopology::TRIANGLE_LIST;
    RenderCullMode cullMode = RenderCullMode::NONE;
    RenderFrontFace frontFace = RenderFrontFace::CLOCKWISE;
    // Entries past renderTargetCount stay UNKNOWN; the count, not the first UNKNOWN entry, states
    // how many targets there are.
    RenderFormat renderTargetFormat[maxRenderTargets] = {};
    RenderBlendDesc renderTargetBlend[maxRenderTargets] = {};
    std::uint32_t renderTargetCount = 0;
    bool logicOpEnabled = false;
    // Enabling logic operations without changing this leaves the target's colours as they were.
    RenderLogicOperation logicOp = RenderLogicOperation::NOOP;
    RenderFormat depthTargetFormat = RenderFormat::UNKNOWN;
    const RenderInputSlot* inputSlots = nullptr;
    std::uint32_t inputSlotsCount = 0;
    const RenderInputElement* inputElements = nullptr;
    std::uint32_t inputElementsCount = 0;
    const RenderSpecConstant* specConstants = nullptr;
    std::uint32_t specConstantsCount = 0;
};

struct RenderComputePipelineDesc {
    const RenderPipelineLayout* pipelineLayout = nullptr;
    const RenderShader* computeShader = nullptr;
    const RenderSpecConstant* specConstants = nullptr;
    std::uint32_t specConstantsCount = 0;
};

struct RenderFramebufferDesc {
    const RenderTexture* const* colorAttachments = nullptr;
    const RenderTextureView* const* colorAttachmentViews = nullptr;  // null entries: the whole texture
    std::uint32_t colorAttachmentsCount = 0;
    const RenderTexture* depthAttachment = nullptr;
    const RenderTextureView* depthAttachmentView = nullptr;
    bool depthAttachmentReadOnly = false;
};

struct RenderPoolDesc {
    RenderHeapType heapType = RenderHeapType::UNKNOWN;
    std::uint32_t minBlockCount = 0;
    std::uint32_t maxBlockCount = 0;
    bool useLinearAlgorithm = false;
    bool allowOnlyBuffers = false;
};

// Without member initialisers this and RenderPlacedFootprint stay trivial, so either can be
// assigned into the union below. A local variable declared without braces holds indeterminate
// values.
struct RenderTextureSubresource {
    std::uint32_t mipLevel;
    std::uint32_t arrayIndex;
};

/// What a swap chain's display statistics say of its presents.
struct RenderPresentStatistics {
    // Compare with presentCount to see how many presents are still waiting: 120 submitted and 118
    // shown leaves 2. Look at status first, as the counts mean nothing after a failed call.
    std::uint32_t submitted = 0;  // the last present's count; 0 when it could not be read
    std::uint32_t status = 0;     // the statistics call's result code
    std::uint32_t presentCount = 0;
    std::uint32_t presentRefreshCount = 0;
    std::uint32_t syncRefreshCount = 0;
    std::int64_t syncCounter = 0;  // performance-counter time of the last vertical blank
};

struct RenderPlacedFootprint {
    RenderFormat format;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t depth;
    // Direct3D 12 wants row pitches in multiples of 256 bytes, so this can exceed width: 100
    // texels of R8G8B8A8_UNORM are 400 bytes, padded to 512, which makes rowWidth 512 / 4 = 128.
    std::uint32_t rowWidth;  // texels per row of the buffer image
    std::uint64_t offset;
};

/// SUBRESOURCE names texture subresource mipLevel + arrayIndex x (the texture's mipLevels);
/// PLACED_FOOTPRINT describes an image laid out in a buffer.
struct RenderTextureCopyLocation {
    const RenderTexture* texture = nullptr;
    const RenderBuffer* buffer = nullptr;
    // Tells which union member is valid, so set it together with that member. With 5 mip levels,
    // mip 2 of layer 3 is subresource 2 + 3 x 5 = 17.
    RenderTextureCopyType type = RenderTextureCopyType::UNKNOWN;
    union {
        RenderTextureSubresource subresource;
        RenderPlacedFootprint placedFootprint;
    };
    // The empty parentheses zero the footprint, the larger of the two members; without them its
    // fields would start with indeterminate values.
    RenderTextureCopyLocation() : placedFootprint() {}
};

struct RenderAccelerationStructureDesc {
    RenderAccelerationStructureType type = RenderAccelerationStructureType::UNKNOWN;
    RenderBufferReference buffer;
    std::uint64_t size = 0;
};

// The triangle count comes from indexCount when there are indices and from vertexCount otherwise:
// 36 of either make 12 triangles.
struct RenderBLASMesh {
    RenderBufferReference indexBuffer;  // a null buffer means non-indexed
    RenderBufferReference vertexBuffer;
    RenderFormat indexFormat = RenderFormat::UNKNOWN;
    RenderFormat vertexFormat = RenderFormat::UNKNOWN;
    std::uint32_t indexCount = 0;
    std::uint32_t vertexCount = 0;
    std::uint32_t vertexStride = 0;
    bool isOpaque = false;
};

// Set at most one of the two preferences, as both native APIs forbid combining fast build with
// fast trace. The sizes tell how large the scratch buffer and the structure's own buffer must be.
struct RenderBLASBuildInfo {
    std::uint32_t meshCount = 0;
    std::uint32_t primitiveCount = 0;  // filled and used by the Vulkan back end only
    bool preferFastBuild = false;
    bool preferFastTrace = false;
    std::uint64_t scratchSize = 0;
    std::uint64_t accelerationStructureSize = 0;
    std::vector<std::uint8_t> buildData;  // the back end's per-mesh build records
};

struct RenderTLASInstance {
    RenderBufferReference blas;
    std::uint32_t instanceID = 0;                           // 24 bits used
    // A ray skips an instance when its own mask and this one share no bit, so the default of 0
    // hides the instance from every ray. 0xFF makes it visible to any ray with a non-zero 8-bit
    // mask.
    std::uint32_t instanceMask = 0;                         // 8 bits used
    std::uint32_t instanceContributionToHitGroupIndex = 0;  // 24 bits used
    bool cullDisable = false;
    // The default is all zeros, not the identity, and would collapse the geometry to a point. An
    // unmoved instance needs 1 at [0][0], [1][1] and [2][2]; translation goes in column 3.
    float transform[3][4] = {};  // affine, row-major
};

struct RenderTLASBuildInfo {
    std::vector<std::uint8_t> instancesBufferData;  // uploaded into the instances buffer
    std::uint32_t instanceCount = 0;
    bool preferFastBuild = false;
    bool preferFastTrace = false;
    std::uint64_t scratchSize = 0;
    std::uint64_t accelerationStructureSize = 0;
};

struct RenderRaytracingPipelineLibrarySymbol {
    const char* importName = nullptr;
    RenderRaytracingShaderType type = RenderRaytracingShaderType::UNKNOWN;
    // Renaming keeps names unique within a pipeline when two libraries export the same one or one
    // shader is used with different constants.
    const char* exportName = nullptr;  // null keeps importName
    const RenderSpecConstant* specConstants = nullptr;
    std::uint32_t specConstantsCount = 0;
};

struct RenderRaytracingPipelineLibrary {
    const RenderShader* shader = nullptr;
    const RenderRaytracingPipelineLibrarySymbol* symbols = nullptr;
    std::uint32_t symbolsCount = 0;
};

// Triangle geometry uses the built-in intersection test; an intersection shader is needed only for
// procedural geometry.
struct RenderRaytracingPipelineHitGroup {
    const char* name = nullptr;
    const char* closestHitName = nullptr;
    const char* anyHitName = nullptr;
    const char* intersectionName = nullptr;
};

struct RenderRaytracingPipelineDesc {
    const RenderRaytracingPipelineLibrary* libraries = nullptr;
    std::uint32_t librariesCount = 0;
    const RenderRaytracingPipelineHitGroup* hitGroups = nullptr;
    std::uint32_t hitGroupsCount = 0;
    const RenderPipelineLayout* pipelineLayout = nullptr;  // the layout of the shader records
    std::uint32_t maxPayloadSize = 0;
    // In bytes. The built-in triangle test reports two barycentric floats, so hit groups for
    // triangles need 8.
    std::uint32_t maxAttributeSize = 0;
    // 1 lets the ray generation shader trace but not the shaders its rays reach; the default of 0
    // allows no tracing at all.
    std::uint32_t maxRecursionDepth = 0;
    bool stateUpdateEnabled = false;
};

struct RenderShaderBindingGroup {
    const RenderPipelineProgram* pipelinePrograms = nullptr;
    std::uint32_t pipelineProgramsCount = 0;
};

struct RenderShaderBindingGroups {
    RenderShaderBindingGroup rayGen;
    RenderShaderBindingGroup miss;
    RenderShaderBindingGroup hitGroup;
    RenderShaderBindingGroup callable;
};

// Record i of a group lies at offset + i x stride from the start of the table: with offset 128 and
// stride 64, record 2 is at 256.
struct RenderShaderBindingGroupInfo {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint32_t stride = 0;
    std::uint32_t startIndex = 0;
};

struct RenderShaderBindingGroupsInfo {
    RenderShaderBindingGroupInfo rayGen;
    RenderShaderBindingGroupInfo miss;
    RenderShaderBindingGroupInfo hitGroup;
    RenderShaderBindingGroupInfo callable;
};

// The groups locate records inside these bytes, so bytes and groups belong together and must come
// from the same build.
struct RenderShaderBindingTableInfo {
    std::vector<std::uint8_t> tableBufferData;  // the finished table, to be uploaded
    RenderShaderBindingGroupsInfo groups;
};

struct RenderInterfaceCapabilities {
    RenderShaderFormat shaderFormat = RenderShaderFormat::UNKNOWN;  // picks the embedded shader blobs
};

struct RenderDeviceDescription {
    std::string name = "Unknown";
    RenderDeviceType type = RenderDeviceType::UNKNOWN;
    std::uint32_t vendor = 0;  // PCI vendor identifier
    std::uint64_t driverVersion = 0;
    std::uint64_t dedicatedVideoMemory = 0;
};

// Features start as unsupported and limits as 0, so a field nobody fills in reads as absent.
// alwaysSupported is the exception and starts true.
struct RenderDeviceCapabilities {
    bool geometryShader = false;
    bool raytracing = false;
    bool raytracingStateUpdate = false;
    bool sampleLocations = false;
    bool samplePositionsQuery = false;
    bool programmableSamplePositions = false;
    bool descriptorIndexing = false;
    bool scalarBlockLayout = false;
    bool bufferDeviceAddress = false;
    bool samplerMirrorClampToEdge = false;
    bool presentWait = false;
    bool displayTiming = false;
    std::uint64_t maxTextureSize = 0;
    bool preferHDR = false;
    bool triangleFan = false;
    bool dynamicDepthBias = false;
    bool uma = false;
    bool gpuUploadHeap = false;
    bool alwaysSupported = true;
    // Without descriptor indexing there are no unbounded ranges: callers size their descriptor
    // arrays within these limits.
    std::uint32_t maxPerStageSampledImages = 0;
    // A sampled image array has to fit all three limits, so the smallest decides: 128 per stage,
    // 96 per set and 200 resources allow 96.
    std::uint32_t maxSetSampledImages = 0;
    std::uint32_t maxPerStageResources = 0;
    // Interpolant components from the vertex to the pixel stage: the smaller of the vertex
    // outputs and the pixel inputs.
    std::uint32_t maxInterstageComponents = 0;
};

// Enumerations travel as 32-bit words (swizzles as bytes) and these small records are handed to
// the native APIs field for field: their sizes are part of the contract.
static_assert(sizeof(RenderFormat) == 4 && sizeof(RenderTextureLayout) == 4 && sizeof(RenderBlend) == 4);
static_assert(sizeof(RenderComparisonFunction) == 4 && sizeof(RenderStencilOp) == 4);
static_assert(sizeof(RenderDescriptorRangeType) == 4 && sizeof(RenderResolveMode) == 4);
// Four one-byte swizzles pack into one 32-bit word; widening the enumeration would break both
// checks.
static_assert(sizeof(RenderSwizzle) == 1 && sizeof(RenderComponentMapping) == 4);
static_assert(sizeof(RenderTextureFlag::Bits) == 4 && sizeof(RenderBufferFlag::Bits) == 4);
static_assert(sizeof(RenderMultisamplingLocation) == 2);
// The clear value is a 4-byte format followed by the 16-byte union, 20 in all, with no padding.
static_assert(sizeof(RenderColor) == 16 && sizeof(RenderDepthStencilValue) == 8 && sizeof(RenderClearValue) == 20);
static_assert(sizeof(RenderViewport) == 24 && sizeof(RenderRect) == 16 && sizeof(RenderBox) == 24);
static_assert(sizeof(RenderSpecConstant) == 8 && sizeof(RenderPipelineProgram) == 4);
static_assert(static_cast<std::uint32_t>(RenderFormat::BC7_UNORM_SRGB) + 1 == renderFormatCount);
// These checks pin only the last number of each enumeration. Since the numbers are explicit,
// changing one in the middle still compiles and would go unnoticed here.
static_assert(static_cast<std::uint32_t>(RenderTextureLayout::PRESENT) == 10);
static_assert(static_cast<std::uint32_t>(RenderBlend::INV_SRC1_ALPHA) == 17);
static_assert(static_cast<std::uint32_t>(RenderLogicOperation::OR_INVERTED) == 16);
static_assert(static_cast<std::uint32_t>(RenderDescriptorRangeType::ACCELERATION_STRUCTURE) == 11);

}  // namespace rhi
