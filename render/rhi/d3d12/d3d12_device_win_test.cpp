// The device, its descriptor heaps, descriptor sets, pipeline layouts and resources on a real
// Direct3D 12 runtime. In CI that is Wine's over lavapipe, which offers only the first device
// interface: these tests show the back end working there and refusing what needs more.

#include <algorithm>
#include <set>

#include "render/rhi/d3d12/d3d12_pipeline_win.h"
#include "render/rhi/d3d12/d3d12_win_test_support.h"

namespace rhi::d3d12 {
namespace {

using testing::descriptorBytes;
using testing::descriptorWritten;
using testing::DeviceTest;
using testing::differences;
using testing::pipelineLayoutDesc;
using testing::standardErrorOf;
using testing::texture2D;
using testing::textureView2D;

// Adds nothing to DeviceTest but a suite name. `native` is the D3D12Device behind `device`, which
// lets the tests read its public fields. GoogleTest builds a new fixture for each test, and the
// exact heap offsets expected below hold only if no earlier test has left slots taken.
class D3D12RuntimeDevice : public DeviceTest {};

// Repeats the probe independently of the device and compares the outcome, so the test holds on an
// old runtime as well as on a new one.
TEST_F(D3D12RuntimeDevice, TakesTheNewestDeviceInterfaceTheRuntimeOffers) {
    // Entry n - 1 is the identifier of ID3D12Device<n>, so the list must stay in version order
    // without gaps.
    const IID* const later[] = {&__uuidof(ID3D12Device1), &__uuidof(ID3D12Device2), &__uuidof(ID3D12Device3),
                                &__uuidof(ID3D12Device4), &__uuidof(ID3D12Device5), &__uuidof(ID3D12Device6),
                                &__uuidof(ID3D12Device7), &__uuidof(ID3D12Device8)};
    std::uint32_t newest = 0;
    // The loop does not stop at a refusal, so `newest` ends as the highest version answered even
    // if a lower one was refused. It stays 0 when only the first interface is there.
    for (std::uint32_t version = 1; version <= 8; version++) {
        // Declared inside the loop so that each interface obtained is released before the next
        // query.
        ComRef<IUnknown> offered;
        if (SUCCEEDED(native->d3d->QueryInterface(*later[version - 1], offered.put()))) {
            newest = version;
        }
    }
    EXPECT_EQ(native->deviceInterface, newest);
    // A newer interface implies the older ones, so the pointer must be set for version 5 and every
    // one above it. With a newest version of 6, d3d5 is set and d3d7 is null.
    EXPECT_EQ(static_cast<bool>(native->d3d5), newest >= 5);
    EXPECT_EQ(static_cast<bool>(native->d3d7), newest >= 7);
    if (!native->d3d5) {
        // Ray tracing runs through the later interfaces: without them there is none.
        EXPECT_FALSE(native->getCapabilities().raytracing);
        EXPECT_FALSE(native->getCapabilities().raytracingStateUpdate);
        EXPECT_EQ(native->rtDummyGlobalPipelineLayout, nullptr);
        EXPECT_EQ(native->rtDummyLocalPipelineLayout, nullptr);
    }
}

// Asks the adapter, device and queue directly and compares their answers with what the device
// recorded when it was created.
TEST_F(D3D12RuntimeDevice, DescribesTheAdapterAndTheLevelsTheDeviceAnswers) {
    ASSERT_FALSE(renderInterface->getDeviceNames().empty());
    const RenderDeviceDescription& description = device->getDescription();
    // The expected name is the first one listed, so the fixture's device has to be the one on the
    // first adapter.
    EXPECT_EQ(description.name, renderInterface->getDeviceNames().front());
    DXGI_ADAPTER_DESC1 adapter = {};
    ASSERT_TRUE(SUCCEEDED(native->adapter->GetDesc1(&adapter)));
    EXPECT_EQ(description.vendor, adapter.VendorId);
    EXPECT_EQ(description.dedicatedVideoMemory, adapter.DedicatedVideoMemory);
    // The back end does not sort adapters into kinds, so UNKNOWN is expected whatever the
    // hardware.
    EXPECT_EQ(description.type, RenderDeviceType::UNKNOWN);

    // This query is both input and output: the structure goes in with the highest model the caller
    // knows and comes back lowered to what the device supports. Starting from another model could
    // change the answer.
    D3D12_FEATURE_DATA_SHADER_MODEL model = {D3D_SHADER_MODEL_6_0};
    native->d3d->CheckFeatureSupport(D3D12_FEATURE_SHADER_MODEL, &model, sizeof(model));
    EXPECT_EQ(native->shaderModel, static_cast<std::uint32_t>(model.HighestShaderModel));
    EXPECT_GE(native->shaderModel, static_cast<std::uint32_t>(D3D_SHADER_MODEL_5_1));
    EXPECT_GE(native->featureLevel, static_cast<std::uint32_t>(D3D_FEATURE_LEVEL_11_0));

    // Direct3D 12 reports the timestamp frequency per queue, not per device, so a direct queue has
    // to be made just to ask.
    std::unique_ptr<RenderCommandQueue> queue = device->createCommandQueue(RenderCommandListType::DIRECT);
    UINT64 frequency = 0;
    ASSERT_TRUE(SUCCEEDED(static_cast<D3D12CommandQueue&>(*queue).d3d->GetTimestampFrequency(&frequency)));
    EXPECT_EQ(native->timestampFrequency, frequency);
    // The field starts at 1, so a value above 1 shows that a real answer was stored.
    EXPECT_GT(native->timestampFrequency, 1u);
}

// Where an answer depends on the adapter, the test asks Direct3D itself and expects the same. The
// remaining capabilities are fixed by the back end and are compared with constants.
TEST_F(D3D12RuntimeDevice, CapabilitiesFollowTheDevicesAnswers) {
    const RenderDeviceCapabilities& capabilities = device->getCapabilities();
    D3D12_FEATURE_DATA_ARCHITECTURE1 architecture = {};
    ASSERT_TRUE(SUCCEEDED(
        native->d3d->CheckFeatureSupport(D3D12_FEATURE_ARCHITECTURE1, &architecture, sizeof(architecture))));
    EXPECT_EQ(capabilities.uma, architecture.UMA != FALSE);
    // On unified memory the CPU and GPU share the same memory, so a custom pool can stand in for a
    // GPU upload heap. The capability, the fallback flag and the pool therefore go together: all
    // present with UMA, all absent without it.
    EXPECT_EQ(capabilities.gpuUploadHeap, capabilities.uma);
    EXPECT_EQ(native->gpuUploadHeapFallback, capabilities.uma);
    EXPECT_EQ(native->customUploadPool != nullptr, capabilities.uma);
    D3D12_FEATURE_DATA_D3D12_OPTIONS2 options2 = {};
    // A runtime may not know this feature query. The sample position checks then do not run, since
    // there is nothing to compare with.
    if (SUCCEEDED(native->d3d->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS2, &options2, sizeof(options2)))) {
        EXPECT_TRUE(capabilities.samplePositionsQuery);
        // Tier 0 means not supported, so any tier from 1 up counts as support.
        EXPECT_EQ(capabilities.programmableSamplePositions, options2.ProgrammableSamplePositionsTier >= 1);
    }
    EXPECT_TRUE(capabilities.geometryShader);
    EXPECT_TRUE(capabilities.descriptorIndexing);
    EXPECT_FALSE(capabilities.triangleFan);
    EXPECT_FALSE(capabilities.displayTiming);
    // 16384 is the largest 2D texture side that Direct3D guarantees at feature level 11_0, the
    // lowest level accepted above.
    EXPECT_EQ(capabilities.maxTextureSize, 16384u);
    // The comparison is strict: an adapter with exactly 512 MiB of dedicated memory does not
    // prefer HDR, and neither does one that reports none.
    EXPECT_EQ(capabilities.preferHDR, device->getDescription().dedicatedVideoMemory > 512ull * 1024 * 1024);

    // Sample counts: the bit of every count the device gives a quality level for.
    std::uint32_t expected = 0;
    // Doubling visits 1, 2, 4, 8, 16, 32 and 64, the possible sample count flags.
    for (std::uint32_t count = 1; count <= 64; count *= 2) {
        D3D12_FEATURE_DATA_MULTISAMPLE_QUALITY_LEVELS levels = {};
        levels.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
        levels.SampleCount = count;
        // Success of the call is not enough: an unsupported count can succeed and report zero
        // quality levels, so both are checked.
        if (SUCCEEDED(native->d3d->CheckFeatureSupport(D3D12_FEATURE_MULTISAMPLE_QUALITY_LEVELS, &levels,
                                                       sizeof(levels))) &&
            levels.NumQualityLevels > 0) {
            // A count is a power of two and so serves as its own bit. If 1, 2 and 4 are supported,
            // the mask becomes 7.
            expected |= count;
        }
    }
    EXPECT_EQ(device->getSampleCountsSupported(RenderFormat::R8G8B8A8_UNORM), expected);
    EXPECT_NE(expected & RenderSampleCount::COUNT_1, 0u);
}

// Checks each heap's native description and also the address arithmetic of the allocator on top of
// it.
TEST_F(D3D12RuntimeDevice, MakesItsFourDescriptorHeaps) {
    struct Case {
        const D3D12DescriptorHeapAllocator* heap;
        D3D12_DESCRIPTOR_HEAP_TYPE type;
        std::uint32_t count;
        bool shaderVisible;
    };
    // Only the view and sampler heaps are shader visible. Target descriptors are read by the CPU
    // while commands are recorded, so those heaps need no GPU address. The sampler count stays
    // within the 2048 that Direct3D 12 allows in a shader-visible heap.
    const Case cases[] = {
        {native->viewHeapAllocator.get(), D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 65536, true},
        {native->samplerHeapAllocator.get(), D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER, 1024, true},
        {native->colorTargetHeapAllocator.get(), D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 16384, false},
        {native->depthTargetHeapAllocator.get(), D3D12_DESCRIPTOR_HEAP_TYPE_DSV, 16384, false},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.heap, nullptr);
        ASSERT_TRUE(c.heap->heap);
        D3D12_DESCRIPTOR_HEAP_DESC desc = {};
        c.heap->heap->GetDesc(&desc);
        EXPECT_EQ(desc.Type, c.type);
        EXPECT_EQ(desc.NumDescriptors, c.count);
        EXPECT_EQ((desc.Flags & D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE) != 0, c.shaderVisible) << c.type;
        // Everything is still free, which also shows that creating the device carved no slot for
        // itself.
        EXPECT_EQ(c.heap->ranges.freeCount(), c.count);
        // The descriptor size differs between devices and heap types, so it has to be asked for
        // and never assumed.
        const UINT increment = native->d3d->GetDescriptorHandleIncrementSize(c.type);
        EXPECT_EQ(c.heap->descriptorHandleIncrement, increment);
        D3D12_CPU_DESCRIPTOR_HANDLE cpuStart = {};
        c.heap->heap->GetCPUDescriptorHandleForHeapStart(&cpuStart);
        EXPECT_EQ(c.heap->getCPUHandleAt(0).ptr, cpuStart.ptr);
        // The last slot is where an error in the increment shows most. With an increment of 32,
        // the view heap's slot 65535 lies 2097120 bytes past the start. The index is widened
        // first, so the product is computed at pointer width.
        EXPECT_EQ(c.heap->getCPUHandleAt(c.count - 1).ptr, cpuStart.ptr + SIZE_T{c.count - 1} * increment);
        // Direct3D 12 defines no GPU start address for a heap that is not shader visible, so it
        // must not be asked for one.
        if (c.shaderVisible) {
            D3D12_GPU_DESCRIPTOR_HANDLE gpuStart = {};
            c.heap->heap->GetGPUDescriptorHandleForHeapStart(&gpuStart);
            EXPECT_EQ(c.heap->getGPUHandleAt(7).ptr, gpuStart.ptr + UINT64{7} * increment);
        }
    }
}

// Builds one range of a set description. The binding matters for the root signature only: slots
// within a set follow the order of the ranges, so several ranges can keep binding 0. The immutable
// sampler array is stored by pointer and must outlive the description.
RenderDescriptorRange range(RenderDescriptorRangeType type, std::uint32_t count, std::uint32_t binding = 0,
                            const RenderSampler* const* immutable = nullptr) {
    RenderDescriptorRange r;
    r.type = type;
    r.count = count;
    r.binding = binding;
    r.immutableSampler = immutable;
    return r;
}

// The description only points at the caller's ranges, which is enough because it is used up within
// this call. boundlessSize is the number of slots for the last range and takes the place of that
// range's own count when `boundless` is set.
std::unique_ptr<RenderDescriptorSet> createSet(RenderDevice& device, std::span<const RenderDescriptorRange> ranges,
                                               bool boundless = false, std::uint32_t boundlessSize = 0) {
    RenderDescriptorSetDesc desc;
    desc.descriptorRanges = ranges.data();
    desc.descriptorRangesCount = static_cast<std::uint32_t>(ranges.size());
    desc.lastRangeIsBoundless = boundless;
    desc.boundlessRangeSize = boundlessSize;
    return device.createDescriptorSet(desc);
}

// The static cast relies on the set coming from a Direct3D 12 device, which makes no other kind.
// The reference points into the set, so it must not be used after the set is reset.
const DescriptorSetAllocation& allocationOf(const RenderDescriptorSet& set) {
    return static_cast<const D3D12DescriptorSet&>(set).allocation;
}

struct Range {
    std::uint32_t offset;
    std::uint32_t count;
    // Lets EXPECT_EQ compare offset and count in one step, so a failure shows the whole range.
    bool operator==(const Range&) const = default;
};
Range view(const RenderDescriptorSet& set) { return {allocationOf(set).view.offset, allocationOf(set).view.count}; }
Range sampler(const RenderDescriptorSet& set) {
    return {allocationOf(set).sampler.offset, allocationOf(set).sampler.count};
}
// GoogleTest finds this through argument-dependent lookup, so it must stay in the same namespace
// as Range. Without it, a failure would print raw bytes.
void PrintTo(const Range& r, std::ostream* out) { *out << "{" << r.offset << ", " << r.count << "}"; }

// The expected offsets depend on the exact order in which the sets are made and released. Adding,
// removing or moving a set changes the numbers after it.
TEST_F(D3D12RuntimeDevice, DescriptorSetsCarveTheDeviceHeapsBestFitFirst) {
    using T = RenderDescriptorRangeType;
    // Five view descriptors (2 constant buffers and 3 textures) and two samplers, so one set
    // carves both heaps.
    const RenderDescriptorRange mixed[] = {range(T::CONSTANT_BUFFER, 2), range(T::TEXTURE, 3), range(T::SAMPLER, 2)};
    const RenderDescriptorRange textures4[] = {range(T::TEXTURE, 4), range(T::SAMPLER, 1)};
    const RenderDescriptorRange textures3[] = {range(T::TEXTURE, 3)};
    const RenderDescriptorRange readWrite2[] = {range(T::READ_WRITE_TEXTURE, 2)};
    std::unique_ptr<RenderSampler> immutableSampler = device->createSampler({});
    const RenderSampler* immutable[] = {immutableSampler.get(), immutableSampler.get()};
    // Two sampler descriptors that are both immutable, followed by one texture. Immutable samplers
    // are built into the root signature, so they need no heap slot.
    const RenderDescriptorRange withImmutable[] = {range(T::SAMPLER, 2, 0, immutable), range(T::TEXTURE, 1)};
    // The last range declares a count of 1, but the call that uses it makes the range boundless
    // with 100 slots.
    const RenderDescriptorRange unbounded[] = {range(T::TEXTURE, 1), range(T::TEXTURE, 1, 1)};

    auto a = createSet(*device, mixed);
    auto b = createSet(*device, textures4);
    EXPECT_EQ(view(*a), (Range{0, 5}));
    EXPECT_EQ(sampler(*a), (Range{0, 2}));
    EXPECT_EQ(view(*b), (Range{5, 4}));
    EXPECT_EQ(sampler(*b), (Range{2, 1}));
    // Destroying the set returns view slots 0 to 4 and sampler slots 0 and 1. The second set still
    // holds view slots 5 to 8, so the hole cannot merge with the free tail.
    a.reset();
    // The hole of five at the start fits best; what is left of it takes the next small set.
    auto c = createSet(*device, textures3);
    // Two descriptors fit exactly into slots 3 and 4, all that was left of the hole.
    auto d = createSet(*device, readWrite2);
    EXPECT_EQ(view(*c), (Range{0, 3}));
    EXPECT_EQ(view(*d), (Range{3, 2}));
    // An absent range reads as offset 0 and count 0. The count is what tells it apart from a range
    // that starts at slot 0.
    EXPECT_EQ(sampler(*c), (Range{0, 0}));
    // Immutable samplers take no slot: only the texture is carved.
    auto e = createSet(*device, withImmutable);
    // Slots 0 to 8 are taken by now (3, 2 and 4), so the next free view slot is 9.
    EXPECT_EQ(view(*e), (Range{9, 1}));
    EXPECT_EQ(sampler(*e), (Range{0, 0}));
    // A boundless last range of 100 follows the one texture before it.
    auto f = createSet(*device, unbounded, true, 100);
    // One texture and 100 boundless slots make 101, filling slots 10 to 110.
    EXPECT_EQ(view(*f), (Range{10, 101}));
    const auto& slots = static_cast<const D3D12DescriptorSet&>(*f).slots;
    // The highest index as declared, with the boundless range counted once: index 0 is the single
    // texture and index 1 the start of the boundless range. Higher indexes are still valid as long
    // as they stay within its 100 slots.
    EXPECT_EQ(slots.descriptorTypeMaxIndex, 1u);
    // Tries the first, second and last element of the boundless range. Index 1 + k lands in slot
    // 10 + 1 + k, so k = 99 gives slot 110, the end of the set's range.
    for (const std::uint32_t k : {0u, 1u, 99u}) {
        const std::optional<DescriptorSlot> slot = descriptorSlot(slots, allocationOf(*f), 1 + k);
        ASSERT_TRUE(slot);
        EXPECT_EQ(slot->slot, 11 + k);
        EXPECT_EQ(native->viewHeapAllocator->getCPUHandleAt(slot->slot).ptr,
                  native->viewHeapAllocator->cpuDescriptorHandle.ptr +
                      SIZE_T{11 + k} * native->viewHeapAllocator->descriptorHandleIncrement);
    }
    // The valid indexes run from 0 to 100, so 101 is the first one past the end and has to yield
    // no slot.
    EXPECT_FALSE(descriptorSlot(slots, allocationOf(*f), 101));
    // An empty set takes nothing.
    auto empty = createSet(*device, std::span<const RenderDescriptorRange>{});
    EXPECT_EQ(view(*empty), (Range{0, 0}));
    // Subtracts the five sets still alive that hold views: 4, 3, 2, 1 and 101, leaving 65425. The
    // first set is not counted because its slots went back.
    EXPECT_EQ(native->viewHeapAllocator->ranges.freeCount(), 65536u - 4 - 3 - 2 - 1 - 101);
    // Only the second set still holds a sampler slot. The first set's two were returned, and the
    // immutable ones never took any.
    EXPECT_EQ(native->samplerHeapAllocator->ranges.freeCount(), 1024u - 1);
}

// Framebuffers take a slot per attachment when they are made and return them when destroyed. The
// test follows the slot numbers through both target heaps.
TEST_F(D3D12RuntimeDevice, FramebuffersCarveTheTargetHeaps) {
    // Color and depth textures differ in size on purpose of the checks below: the framebuffer's
    // width and height then reveal which attachment supplied them.
    const RenderTextureDesc color = texture2D(32, 16, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET);
    const RenderTextureDesc depth = texture2D(8, 4, RenderFormat::D32_FLOAT, RenderTextureFlag::DEPTH_TARGET);
    auto first = device->createTexture(color);
    auto second = device->createTexture(color);
    auto depthTexture = device->createTexture(depth);

    const RenderTexture* both[] = {first.get(), second.get()};
    RenderFramebufferDesc twoColors;
    twoColors.colorAttachments = both;
    twoColors.colorAttachmentsCount = 2;
    twoColors.depthAttachment = depthTexture.get();
    auto a = device->createFramebuffer(twoColors);
    const auto& nativeA = static_cast<const D3D12Framebuffer&>(*a);
    EXPECT_EQ(nativeA.colorHandleIndices, (std::vector<std::uint32_t>{0, 1}));
    // Color and depth slots come from different heaps, so both count from 0.
    EXPECT_EQ(nativeA.depthHandleIndex, 0u);
    EXPECT_EQ(nativeA.colorHandles[1].ptr, native->colorTargetHeapAllocator->getCPUHandleAt(1).ptr);
    // With color attachments present, their size wins over the 8x4 of the depth texture.
    EXPECT_EQ(a->getWidth(), 32u);
    EXPECT_EQ(a->getHeight(), 16u);

    RenderFramebufferDesc depthOnly;
    depthOnly.depthAttachment = depthTexture.get();
    depthOnly.depthAttachmentReadOnly = true;
    auto b = device->createFramebuffer(depthOnly);
    // The same depth texture gets a second slot, because descriptors belong to the framebuffer and
    // not to the texture. This one also differs from the first by being read-only.
    EXPECT_EQ(static_cast<const D3D12Framebuffer&>(*b).depthHandleIndex, 1u);
    EXPECT_EQ(b->getWidth(), 8u);
    EXPECT_EQ(b->getHeight(), 4u);

    const RenderTexture* one[] = {second.get()};
    RenderFramebufferDesc oneColor;
    oneColor.colorAttachments = one;
    oneColor.colorAttachmentsCount = 1;
    auto c = device->createFramebuffer(oneColor);
    // The second texture already has a descriptor in slot 1, yet this framebuffer takes a new one,
    // slot 2.
    EXPECT_EQ(static_cast<const D3D12Framebuffer&>(*c).colorHandleIndices, (std::vector<std::uint32_t>{2}));
    // Gives back color slots 0 and 1 together with depth slot 0.
    a.reset();
    auto d = device->createFramebuffer(oneColor);
    // The freed pair at the start is a tighter fit than the long free tail, so the single color
    // lands in slot 0.
    EXPECT_EQ(static_cast<const D3D12Framebuffer&>(*d).colorHandleIndices, (std::vector<std::uint32_t>{0}));
    // Two framebuffers with one color each are left, and in the depth heap only the depth-only
    // one.
    EXPECT_EQ(native->colorTargetHeapAllocator->ranges.freeCount(), 16384u - 2);
    EXPECT_EQ(native->depthTargetHeapAllocator->ranges.freeCount(), 16384u - 1);
}

// A set that finds no room is still returned as an object, so the test also has to show that
// writing to it cannot reach a slot that belongs to someone else.
TEST_F(D3D12RuntimeDevice, AFullHeapRefusesTheSetAndItsWritesLandNowhere) {
    using T = RenderDescriptorRangeType;
    // 1024 samplers are the whole capacity of the sampler heap, so a single further sampler cannot
    // be placed.
    const RenderDescriptorRange all[] = {range(T::SAMPLER, 1024)};
    const RenderDescriptorRange one[] = {range(T::SAMPLER, 1)};
    auto full = createSet(*device, all);
    ASSERT_EQ(sampler(*full), (Range{0, 1024}));
    RenderSamplerDesc linear;
    // The two samplers of this test differ in their filters, so their descriptors differ and an
    // overwrite would be visible in the bytes.
    linear.minFilter = linear.magFilter = RenderFilter::LINEAR;
    auto samplerObject = device->createSampler(linear);
    full->setSampler(0, samplerObject.get());
    const std::vector<std::uint8_t> before = descriptorBytes(*native->samplerHeapAllocator, 0);
    // Makes sure the saved bytes are those of a real descriptor. Comparing an untouched slot with
    // itself would prove nothing.
    ASSERT_TRUE(descriptorWritten(*native->samplerHeapAllocator, 0));

    std::unique_ptr<RenderDescriptorSet> refused;
    const std::string printed = standardErrorOf([&] { refused = createSet(*device, one); });
    // Compared character by character. This message ends without a line break, unlike the other
    // messages expected in these tests.
    EXPECT_EQ(printed, "Allocator was unable to find free space for the set.");
    EXPECT_EQ(sampler(*refused), (Range{0, 0}));
    RenderSamplerDesc point;
    point.minFilter = point.magFilter = RenderFilter::NEAREST;
    auto other = device->createSampler(point);
    // The refused set has offset 0, so without a check of its count this write would land in slot
    // 0, which belongs to the full set.
    refused->setSampler(0, other.get());
    EXPECT_EQ(descriptorBytes(*native->samplerHeapAllocator, 0), before);
}

// Writes one descriptor after another and checks after each that exactly the expected slots have
// changed. This covers the step from descriptor index to heap slot for each range type listed
// below.
TEST_F(D3D12RuntimeDevice, DescriptorWritesOfEveryKindLandInTheirOwnSlots) {
    using T = RenderDescriptorRangeType;
    const RenderDescriptorRange ranges[] = {
        range(T::CONSTANT_BUFFER, 1),              // 0
        range(T::FORMATTED_BUFFER, 1),             // 1
        range(T::READ_WRITE_FORMATTED_BUFFER, 1),  // 2
        range(T::STRUCTURED_BUFFER, 1),            // 3
        range(T::READ_WRITE_STRUCTURED_BUFFER, 1), // 4
        range(T::BYTE_ADDRESS_BUFFER, 1),          // 5
        range(T::READ_WRITE_BYTE_ADDRESS_BUFFER, 1),  // 6
        range(T::TEXTURE, 3),                      // 7 to 9
        range(T::READ_WRITE_TEXTURE, 2),           // 10, 11
        range(T::SAMPLER, 1),                      // 12
        range(T::TEXTURE, 1),                      // 13 on: boundless, 16 slots
    };
    // A set before it, so that the slots start past 0.
    const RenderDescriptorRange padding[] = {range(T::TEXTURE, 3), range(T::SAMPLER, 2)};
    // Takes view slots 0 to 2 and sampler slots 0 and 1 and is never written. A write that forgot
    // to add the set's offset would show up in these slots.
    auto before = createSet(*device, padding);
    auto set = createSet(*device, ranges, true, 16);
    // Twelve view descriptors come before the boundless 16. The sampler at index 12 lies between
    // them in the numbering but takes no view slot; it gets sampler slot 2.
    ASSERT_EQ(view(*set), (Range{3, 12 + 16}));
    ASSERT_EQ(sampler(*set), (Range{2, 1}));

    // The buffer is in a default heap because Direct3D 12 does not allow unordered access to
    // buffers in an upload heap.
    const std::uint32_t bufferFlags = RenderBufferFlag::UNORDERED_ACCESS | RenderBufferFlag::CONSTANT;
    auto buffer = createBuffer(4096, RenderHeapType::DEFAULT, bufferFlags);
    auto formatted = buffer->createBufferFormattedView(RenderFormat::R32_UINT);
    const RenderBufferStructuredView structured = {16, 2};
    RenderTextureDesc textureDesc =
        texture2D(16, 16, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::UNORDERED_ACCESS);
    textureDesc.mipLevels = 4;
    auto texture = device->createTexture(textureDesc);
    auto textureView = texture->createTextureView(textureView2D(RenderFormat::R8G8B8A8_UNORM, 1, 10));
    // Ten levels were asked for from level 1 of four, so three remain.
    EXPECT_EQ(static_cast<const D3D12TextureView&>(*textureView).mipLevels, 3u);
    RenderSamplerDesc anisotropic;
    anisotropic.anisotropyEnabled = true;
    anisotropic.maxAnisotropy = 8;
    anisotropic.addressU = anisotropic.addressV = anisotropic.addressW = RenderTextureAddressMode::BORDER;
    anisotropic.borderColor = RenderBorderColor::OPAQUE_WHITE;
    anisotropic.maxLOD = 1000.0f;
    auto samplerObject = device->createSampler(anisotropic);

    struct Write {
        std::uint32_t index;
        bool samplerHeap;
        std::uint32_t slot;  // in the whole heap
    };
    // Chooses the arguments that suit the range type at each index. The default case covers the
    // constant buffer and the two byte address buffers, which need neither a structured nor a
    // formatted view.
    const auto writeOne = [&](std::uint32_t index) {
        switch (index) {
        case 1:
        // Formatted buffers cannot be described without a format, so the view goes along. The size
        // is passed as 0.
        case 2: set->setBuffer(index, buffer.get(), 0, nullptr, formatted.get()); break;
        case 3:
        case 4: set->setBuffer(index, buffer.get(), 1024, &structured); break;
        // Without a texture a null descriptor is written, and that still counts as written in the
        // checks below.
        case 7: set->setTexture(index, nullptr, RenderTextureLayout::SHADER_READ); break;  // a null view
        case 8:
        // No view is given here, so the descriptor has to be derived from the texture itself. The
        // case after this one passes an explicit view.
        case 10: set->setTexture(index, texture.get(), RenderTextureLayout::GENERAL); break;
        case 9:
        case 11:
        case 18: set->setTexture(index, texture.get(), RenderTextureLayout::GENERAL, textureView.get()); break;
        case 12: set->setSampler(index, samplerObject.get()); break;
        default: set->setBuffer(index, buffer.get()); break;
        }
    };
    // Indexes 0 to 11 map to view slot 3 + index. Index 12 is the sampler, in slot 2 of its own
    // heap. The boundless range starts at index 13 and view slot 15, so index 18 is its element 5
    // and lands in slot 20.
    const Write writes[] = {{0, false, 3},  {1, false, 4},  {2, false, 5},   {3, false, 6},  {4, false, 7},
                            {5, false, 8},  {6, false, 9},  {7, false, 10},  {8, false, 11}, {9, false, 12},
                            {10, false, 13}, {11, false, 14}, {12, true, 2}, {18, false, 15 + 5}};
    // Grows with each write and holds heap and slot together, because slot 2 of the sampler heap
    // and slot 2 of the view heap are different places.
    std::set<std::pair<bool, std::uint32_t>> written;
    for (const Write& w : writes) {
        writeOne(w.index);
        written.insert({w.samplerHeap, w.slot});
        // Each write fills its own slot and nothing beside it, in either heap.
        for (std::uint32_t slot = 0; slot < 3 + 12 + 16 + 2; slot++) {
            // The loop runs over the three padding slots, the 28 of this set and two beyond it, so
            // a write that strays past either end is caught as well.
            EXPECT_EQ(descriptorWritten(*native->viewHeapAllocator, slot), written.contains({false, slot}))
                << "view slot " << slot << " after descriptor " << w.index;
        }
        // Four slots cover the two of the padding set, the one written here and one beyond it.
        for (std::uint32_t slot = 0; slot < 4; slot++) {
            EXPECT_EQ(descriptorWritten(*native->samplerHeapAllocator, slot), written.contains({true, slot}))
                << "sampler slot " << slot << " after descriptor " << w.index;
        }
    }
    // A read-write texture without one and a sampler written to a view write nothing.
    const std::vector<std::uint8_t> kept = descriptorBytes(*native->viewHeapAllocator, 13);
    // Index 10 is in slot 13, which already holds a valid read-write view. Unlike the null texture
    // at index 7, this call must leave the old descriptor in place.
    set->setTexture(10, nullptr, RenderTextureLayout::GENERAL);
    set->setSampler(10, samplerObject.get());
    EXPECT_EQ(descriptorBytes(*native->viewHeapAllocator, 13), kept);
    // Past the boundless range: nowhere.
    set->setTexture(13 + 16, texture.get(), RenderTextureLayout::GENERAL);
    // The set's views end at slot 30. Index 29 would be slot 31, the first one outside, which may
    // belong to another set.
    EXPECT_FALSE(descriptorWritten(*native->viewHeapAllocator, 3 + 12 + 16));
}

// Root parameter numbers are what command recording uses to bind data, so the test pins down the
// number that each part of the layout receives.
TEST_F(D3D12RuntimeDevice, PipelineLayoutsBecomeVersionOneRootSignaturesInThePartsOrder) {
    using T = RenderDescriptorRangeType;
    auto staticSampler = device->createSampler({});
    const RenderSampler* immutable[] = {staticSampler.get()};
    // This set has samplers only, so it yields one table instead of two. It shows how the indexes
    // run on when a set lacks a view table.
    const RenderDescriptorRange samplersOnly[] = {range(T::SAMPLER, 2)};
    // The constant buffer and the textures share one view table. The immutable sampler becomes a
    // static sampler of the root signature, and the last sampler needs a sampler table.
    const RenderDescriptorRange mixed[] = {range(T::CONSTANT_BUFFER, 1), range(T::TEXTURE, 2, 1),
                                           range(T::SAMPLER, 1, 0, immutable), range(T::SAMPLER, 1, 1)};
    const RenderDescriptorSetDesc sets[] = {{samplersOnly, 1, false, 0}, {mixed, 4, false, 0}};
    const RenderPushConstantRange pushes[] = {{0, 0, 0, 16, RenderShaderStageFlag::VERTEX},
                                              {1, 0, 16, 6, RenderShaderStageFlag::PIXEL}};
    const RenderRootDescriptorDesc roots[] = {{2, 0, RenderRootDescriptorType::CONSTANT_BUFFER},
                                              {3, 0, RenderRootDescriptorType::SHADER_RESOURCE},
                                              {0, 1, RenderRootDescriptorType::UNORDERED_ACCESS}};
    RenderPipelineLayoutDesc desc = pipelineLayoutDesc(pushes, sets, roots);
    desc.allowInputLayout = true;

    auto empty = device->createPipelineLayout({});
    // Even a layout without parameters must have a root signature, because pipelines are created
    // against one.
    EXPECT_TRUE(static_cast<const D3D12PipelineLayout&>(*empty).rootSignature);
    EXPECT_EQ(static_cast<const D3D12PipelineLayout&>(*empty).rootCount, 0u);
    std::unique_ptr<RenderPipelineLayout> layout;
    // Standard error is captured to show that the root signature was built without a complaint
    // from the runtime.
    const std::string printed = standardErrorOf([&] { layout = device->createPipelineLayout(desc); });
    EXPECT_EQ(printed, "");
    const auto& nativeLayout = static_cast<const D3D12PipelineLayout&>(*layout);
    ASSERT_TRUE(nativeLayout.rootSignature);
    // Push constants 0 and 1; set 0 has only a sampler table (2); set 1 a view table (3) and a
    // sampler table (4); then the root descriptors.
    EXPECT_EQ(nativeLayout.setViewRootIndices, (std::vector<std::uint32_t>{2, 3}));
    // Set 0 has no view table, yet its view entry is 2, the same number as its sampler table. Set
    // 1 takes 3 for its views and 4 for its samplers.
    EXPECT_EQ(nativeLayout.setSamplerRootIndices, (std::vector<std::uint32_t>{2, 4}));
    ASSERT_EQ(nativeLayout.rootDescriptorRootIndicesAndTypes.size(), 3u);
    // Root descriptors come last and keep the order of their declaration: 5, 6 and 7.
    EXPECT_EQ(nativeLayout.rootDescriptorRootIndicesAndTypes[0].rootParameterIndex, 5u);
    EXPECT_EQ(nativeLayout.rootDescriptorRootIndicesAndTypes[2].rootParameterIndex, 7u);
    // Two push constant ranges, three tables and three root descriptors make 8. The immutable
    // sampler adds none.
    EXPECT_EQ(nativeLayout.rootCount, 8u);
    EXPECT_EQ(nativeLayout.setCount, 2u);
}

// Placement is read from `allocation`: it is set for a buffer that shares a heap and empty for one
// that has its own.
TEST_F(D3D12RuntimeDevice, BuffersArePlacedInSharedHeapsOrCommittedAsAsked) {
    auto placedA = createBuffer(1000, RenderHeapType::DEFAULT);
    auto placedB = createBuffer(1000, RenderHeapType::DEFAULT);
    auto committed = createBuffer(1000, RenderHeapType::DEFAULT, RenderBufferFlag::NONE, true);
    // 40 MiB is too large to share a heap, so this buffer is committed although the caller did not
    // ask for it.
    auto large = createBuffer(40ull << 20, RenderHeapType::DEFAULT);
    const auto& a = static_cast<const D3D12Buffer&>(*placedA);
    const auto& b = static_cast<const D3D12Buffer&>(*placedB);
    ASSERT_TRUE(a.d3d && b.d3d);
    ASSERT_TRUE(a.allocation && b.allocation);
    // Two small buffers of the same heap type share a heap, so they must differ in offset. Each
    // offset is a multiple of the placement alignment, without which Direct3D 12 refuses a placed
    // resource.
    EXPECT_EQ(a.allocation->heap, b.allocation->heap);
    EXPECT_NE(a.allocation->offset, b.allocation->offset);
    EXPECT_EQ(a.allocation->offset % placementAlignment, 0u);
    EXPECT_NE(a.getDeviceAddress(), b.getDeviceAddress());
    EXPECT_TRUE(static_cast<const D3D12Buffer&>(*committed).d3d);
    EXPECT_FALSE(static_cast<const D3D12Buffer&>(*committed).allocation);
    EXPECT_FALSE(static_cast<const D3D12Buffer&>(*large).allocation);

    // A constant buffer is 256 wide; its description keeps what was asked.
    auto constant = createBuffer(100, RenderHeapType::UPLOAD, RenderBufferFlag::CONSTANT);
    const auto& c = static_cast<const D3D12Buffer&>(*constant);
    D3D12_RESOURCE_DESC resource = {};
    c.d3d->GetDesc(&resource);
    // Constant buffer views must be a multiple of 256 bytes in size, so 100 is rounded up to 256.
    EXPECT_EQ(resource.Width, 256u);
    EXPECT_EQ(c.desc.size, 100u);
    // Direct3D 12 requires resources in an upload heap to be in this state from creation on; the
    // readback check below rests on the same kind of rule.
    EXPECT_EQ(c.resourceState, static_cast<std::uint32_t>(D3D12_RESOURCE_STATE_GENERIC_READ));
    auto writable = createBuffer(256, RenderHeapType::DEFAULT, RenderBufferFlag::UNORDERED_ACCESS);
    static_cast<const D3D12Buffer&>(*writable).d3d->GetDesc(&resource);
    EXPECT_EQ(resource.Flags, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS);
    auto readback = createBuffer(256, RenderHeapType::READBACK);
    EXPECT_EQ(static_cast<const D3D12Buffer&>(*readback).resourceState,
              static_cast<std::uint32_t>(D3D12_RESOURCE_STATE_COPY_DEST));

    // GPU-upload buffers go into the custom upload pool on unified memory, and map.
    auto gpuUpload = createBuffer(512, RenderHeapType::GPU_UPLOAD);
    const auto& g = static_cast<const D3D12Buffer&>(*gpuUpload);
    ASSERT_TRUE(g.d3d);
    // On memory that is not unified the custom pool is null, and the buffer's pool is then
    // expected to be null too.
    EXPECT_EQ(g.pool, native->customUploadPool.get());
    if (native->gpuUploadHeapFallback) {
        const std::vector<std::uint8_t> bytes = testing::pattern(512, 3);
        write(*gpuUpload, bytes);
        // The bytes make a round trip through the buffer. An empty string means that no difference
        // was found.
        EXPECT_EQ(differences(read(*gpuUpload, 512), bytes), "");
    }
}

// With a pool of its own, a buffer's memory comes from that pool's heaps and not from the heaps
// the device shares out.
TEST_F(D3D12RuntimeDevice, PoolsHoldBuffersInTheirOwnHeaps) {
    RenderPoolDesc poolDesc;
    poolDesc.heapType = RenderHeapType::UPLOAD;
    poolDesc.useLinearAlgorithm = true;
    poolDesc.allowOnlyBuffers = true;
    // Exactly one block is allowed, so both buffers have to land in the same heap, which the
    // checks below rely on.
    poolDesc.minBlockCount = 1;
    poolDesc.maxBlockCount = 1;
    // Declared before the buffers so that it is destroyed after them; their placements refer to
    // it.
    std::unique_ptr<RenderPool> pool;
    EXPECT_EQ(standardErrorOf([&] { pool = device->createPool(poolDesc); }), "");
    auto first = pool->createBuffer({4096, RenderHeapType::UPLOAD, RenderBufferFlag::NONE, false});
    auto second = pool->createBuffer({4096, RenderHeapType::UPLOAD, RenderBufferFlag::NONE, false});
    const auto& a = static_cast<const D3D12Buffer&>(*first);
    const auto& b = static_cast<const D3D12Buffer&>(*second);
    ASSERT_TRUE(a.d3d && b.d3d && a.allocation && b.allocation);
    EXPECT_EQ(a.allocation->pool, static_cast<D3D12Pool&>(*pool).d3d.get());
    EXPECT_EQ(a.allocation->heap, b.allocation->heap);
    // Linear: one after the other.
    EXPECT_LT(a.allocation->offset, b.allocation->offset);
    // The second buffer starts at a nonzero offset, so reading its bytes back shows that mapping
    // reaches its own part of the heap.
    const std::vector<std::uint8_t> bytes = testing::pattern(4096, 9);
    write(*second, bytes);
    EXPECT_EQ(differences(read(*second, 4096), bytes), "");

    std::unique_ptr<RenderTexture> texture;
    // Capturing the output confirms that a refused texture is reported as well as returned as
    // null.
    EXPECT_EQ(standardErrorOf([&] { texture = pool->createTexture({}); }),
              "Pools hold buffers only in the Direct3D 12 back end.\n");
    EXPECT_EQ(texture, nullptr);
}

// Looks at the native description of each resource, since one portable format can map to different
// native formats for the resource and for its view.
TEST_F(D3D12RuntimeDevice, TexturesAndTheirViewsTakeTheTranslatedFormats) {
    RenderTextureDesc desc = texture2D(64, 32, RenderFormat::B8G8R8A8_UNORM);
    desc.mipLevels = 4;
    desc.arraySize = 2;
    auto sampled = device->createTexture(desc);
    const auto& s = static_cast<const D3D12Texture&>(*sampled);
    ASSERT_TRUE(s.d3d);
    EXPECT_TRUE(s.allocation);  // small and no target: placed
    D3D12_RESOURCE_DESC resource = {};
    s.d3d->GetDesc(&resource);
    EXPECT_EQ(resource.Dimension, D3D12_RESOURCE_DIMENSION_TEXTURE2D);
    EXPECT_EQ(resource.Format, DXGI_FORMAT_B8G8R8A8_UNORM);
    // For a 2D texture this field holds the number of array layers, hence 2; only 3D textures use
    // it for depth.
    EXPECT_EQ(resource.DepthOrArraySize, 2u);
    EXPECT_EQ(resource.MipLevels, 4u);
    // No layout has been set yet, so the first transition starts from UNKNOWN.
    EXPECT_EQ(s.layout, RenderTextureLayout::UNKNOWN);

    // Starts as a copy of the color description, so the fields that do not suit a depth target are
    // set anew.
    RenderTextureDesc depthDesc = desc;
    depthDesc.mipLevels = 1;
    depthDesc.arraySize = 1;
    depthDesc.format = RenderFormat::D32_FLOAT_S8_UINT;
    depthDesc.flags = RenderTextureFlag::DEPTH_TARGET;
    RenderClearValue clear;
    clear.format = RenderFormat::D32_FLOAT_S8_UINT;
    clear.depthStencil = {1.0f, 0};
    // The description keeps a pointer to the clear value, so `clear` must stay alive until the
    // texture has been created. Direct3D 12 accepts such a value only for render and depth
    // targets.
    depthDesc.optimizedClearValue = &clear;
    auto depth = device->createTexture(depthDesc);
    const auto& d = static_cast<const D3D12Texture&>(*depth);
    ASSERT_TRUE(d.d3d);
    EXPECT_FALSE(d.allocation);  // targets are committed
    d.d3d->GetDesc(&resource);
    // The resource is typeless so that it can be viewed both as depth-stencil and, through another
    // format, by shaders.
    EXPECT_EQ(resource.Format, DXGI_FORMAT_R32G8X24_TYPELESS);
    EXPECT_EQ(resource.Flags, D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL);

    // Ten levels from level 2 of four cover two; a depth format is read as a float.
    auto mips = sampled->createTextureView(textureView2D(RenderFormat::D32_FLOAT, 2, 10));
    EXPECT_EQ(static_cast<const D3D12TextureView&>(*mips).mipLevels, 2u);
    // Only the view's recorded fields are checked here. The texture itself is a BGRA one, so this
    // is not a view that a descriptor could be made from.
    EXPECT_EQ(static_cast<const D3D12TextureView&>(*mips).format, DXGI_FORMAT_R32_FLOAT);
    EXPECT_EQ(static_cast<const D3D12TextureView&>(*mips).componentMapping,
              static_cast<std::uint32_t>(D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING));
}

// Each refused operation must print its error, leave its outputs in a defined state and not crash.
// The error code 0x80004002 is E_NOINTERFACE.
TEST_F(D3D12RuntimeDevice, RayTracingNeedsTheLaterInterfacesAndIsRefusedWithoutThem) {
    // Where the interface is offered, the calls below would really run, and the refusals expected
    // here would not occur.
    if (native->d3d5) {
        GTEST_SKIP() << "the runtime offers the fifth device interface";
    }
    RenderRaytracingPipelineDesc desc;
    std::unique_ptr<RenderPipeline> pipeline;
    EXPECT_EQ(standardErrorOf([&] { pipeline = device->createRaytracingPipeline(desc); }),
              "CreateStateObject failed with error code 0x80004002.\n");
    // The caller gets an object even after a failure, so a null test does not reveal it; the empty
    // stateObject does.
    ASSERT_NE(pipeline, nullptr);
    EXPECT_FALSE(static_cast<const D3D12RaytracingPipeline&>(*pipeline).stateObject);
    desc.stateUpdateEnabled = true;
    // Passing a previous pipeline takes the path that extends a state object, which needs the
    // seventh device interface, so the message names another call. It is printed although an
    // earlier failure has already been reported.
    EXPECT_EQ(standardErrorOf([&] { device->createRaytracingPipeline(desc, pipeline.get()); }),
              "AddToStateObject failed with error code 0x80004002.\n");

    // One triangle is enough here: the request is refused before any geometry is read.
    RenderBLASBuildInfo blas;
    RenderBLASMesh mesh;
    mesh.vertexFormat = RenderFormat::R32G32B32_FLOAT;
    mesh.vertexCount = 3;
    mesh.vertexStride = 12;
    EXPECT_EQ(standardErrorOf([&] { device->setBLASBuildInfo(blas, &mesh, 1, false, true); }),
              "GetRaytracingAccelerationStructurePrebuildInfo failed with error code 0x80004002.\n");
    // Sizes of 0 tell the caller that there is nothing to allocate.
    EXPECT_EQ(blas.scratchSize, 0u);
    EXPECT_EQ(blas.accelerationStructureSize, 0u);
    // The mesh count is filled in even though the sizes could not be asked for.
    EXPECT_EQ(blas.meshCount, 1u);
    RenderTLASBuildInfo tlas;
    // A null instance array is fine together with a count of 0. The refusal is the same as for the
    // bottom level, since both ask for their sizes through the same call.
    EXPECT_EQ(standardErrorOf([&] { device->setTLASBuildInfo(tlas, nullptr, 0, true, false); }),
              "GetRaytracingAccelerationStructurePrebuildInfo failed with error code 0x80004002.\n");
    EXPECT_EQ(tlas.accelerationStructureSize, 0u);
}

}  // namespace
}  // namespace rhi::d3d12
