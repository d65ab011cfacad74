/*
 * Implements the Direct3D 12 side of the render interface on Windows: finding an adapter, creating
 * the device, and building the descriptors, root signatures, buffers, textures and framebuffers
 * that hang off it. Portable helpers in the d3d12 namespace plan each object in plain numbers, and
 * the code here casts those plans to SDK structures and makes the COM calls. Constructors report
 * failure by leaving their native pointer empty, so callers test that pointer. Descriptor sets and
 * framebuffers draw slots from heaps shared by the whole device, while buffers and textures may
 * sit on memory from its placed allocator. These objects keep raw device pointers, so the device
 * must outlive them.
 */
#include "render/rhi/d3d12/d3d12_device_win.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "render/rhi/d3d12/adapter_choice.h"
#include "render/rhi/d3d12/d3d12_backend.h"
#include "render/rhi/d3d12/d3d12_formats.h"
#include "render/rhi/d3d12/device_interfaces.h"
#include "render/rhi/d3d12/root_signature_plan.h"

namespace rhi {

// The portable tables carry the SDK's numbers; these pin them to its names.
static_assert(d3d12::toDxgiFormat(RenderFormat::R8G8B8A8_TYPELESS) == DXGI_FORMAT_R8G8B8A8_TYPELESS);
static_assert(d3d12::toDxgiFormat(RenderFormat::B8G8R8A8_UNORM) == DXGI_FORMAT_B8G8R8A8_UNORM);
// A depth-stencil format maps to its typeless storage form, because the same resource may need
// both a depth view and a shader view. The views pick their own typed format later, so this result
// must not be handed to a view unchanged.
static_assert(d3d12::toDxgiFormat(RenderFormat::D32_FLOAT_S8_UINT) == DXGI_FORMAT_R32G8X24_TYPELESS);
static_assert(d3d12::toDxgiFormat(RenderFormat::R16_SINT) == DXGI_FORMAT_R16_SINT);
static_assert(d3d12::toDxgiFormat(RenderFormat::R8_SINT) == DXGI_FORMAT_R8_SINT);
static_assert(d3d12::toDxgiFormat(RenderFormat::BC5_SNORM) == DXGI_FORMAT_BC5_SNORM);
static_assert(d3d12::toDxgiFormat(RenderFormat::BC7_UNORM_SRGB) == DXGI_FORMAT_BC7_UNORM_SRGB);
static_assert(d3d12::dxgiD32FloatS8X24Uint == DXGI_FORMAT_D32_FLOAT_S8X24_UINT);
static_assert(d3d12::dxgiR32FloatX8X24Typeless == DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS);
static_assert(d3d12::identityComponentMapping == D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING);
static_assert(d3d12::filterComparisonAnisotropic == D3D12_FILTER_COMPARISON_ANISOTROPIC);
static_assert(d3d12::filterAnisotropic == D3D12_FILTER_ANISOTROPIC);
// The filter is assembled from separate bits, so the three linear bits together must equal the
// SDK's all-linear filter: 0x01 for mip, 0x04 for mag and 0x10 for min give 0x15.
static_assert((d3d12::filterMipLinear | d3d12::filterMagLinear | d3d12::filterMinLinear) ==
              D3D12_FILTER_MIN_MAG_MIP_LINEAR);
// This is the state D3D12 demands for resources on upload heaps, so a wrong number here would make
// their creation fail.
static_assert(d3d12::stateGenericRead == D3D12_RESOURCE_STATE_GENERIC_READ);
static_assert(d3d12::stateAccelerationStructure == D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE);
static_assert(d3d12::heapFlagsAllowOnlyBuffers == D3D12_HEAP_FLAG_ALLOW_ONLY_BUFFERS);
static_assert(d3d12::heapCustom == D3D12_HEAP_TYPE_CUSTOM);
static_assert(d3d12::rangeSampler == D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER);
static_assert(d3d12::rangeConstantBuffer == D3D12_DESCRIPTOR_RANGE_TYPE_CBV);
static_assert(d3d12::parameterUnorderedAccess == D3D12_ROOT_PARAMETER_TYPE_UAV);
static_assert(d3d12::parameterConstants == D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS);
static_assert(d3d12::rootFlagLocal == D3D12_ROOT_SIGNATURE_FLAG_LOCAL_ROOT_SIGNATURE);
static_assert(d3d12::visibilityPixel == D3D12_SHADER_VISIBILITY_PIXEL);
static_assert(d3d12::staticBorderOpaqueWhite == D3D12_STATIC_BORDER_COLOR_OPAQUE_WHITE);
static_assert(d3d12::adapterFlagSoftware == DXGI_ADAPTER_FLAG_SOFTWARE);
static_assert(d3d12::srvTexture2DMSArray == D3D12_SRV_DIMENSION_TEXTURE2DMSARRAY);
static_assert(d3d12::srvTextureCubeArray == D3D12_SRV_DIMENSION_TEXTURECUBEARRAY);
static_assert(d3d12::uavTexture3D == D3D12_UAV_DIMENSION_TEXTURE3D);
static_assert(d3d12::dimensionTexture3D == D3D12_RESOURCE_DIMENSION_TEXTURE3D);
static_assert(d3d12::rtvTexture2DMSArray == D3D12_RTV_DIMENSION_TEXTURE2DMSARRAY);
static_assert(d3d12::dsvTexture2DMSArray == D3D12_DSV_DIMENSION_TEXTURE2DMSARRAY);
static_assert(d3d12::dsvReadOnlyDepth == D3D12_DSV_FLAG_READ_ONLY_DEPTH);

namespace {

std::string adapterName(const DXGI_ADAPTER_DESC1& desc) {
    std::u16string name;
    for (const WCHAR* c = desc.Description; *c != 0 && c < desc.Description + 128; c++) {
        // WCHAR is 16 bits on Windows, so the cast keeps each UTF-16 unit intact, surrogate halves
        // included, and the pairs are joined in the UTF-8 conversion below.
        name += static_cast<char16_t>(*c);
    }
    return d3d12::utf8FromUtf16(name);
}

// Reduces an adapter to the name, flags and memory size that the portable choice code works on.
// Both the name listing and the device constructor go through it, so they see the same name for
// the same adapter.
d3d12::AdapterRecord adapterRecord(IDXGIAdapter1* adapter) {
    DXGI_ADAPTER_DESC1 desc = {};
    if (FAILED(adapter->GetDesc1(&desc))) {
        // An adapter that cannot describe itself is treated as unusable.
        return {{}, d3d12::adapterFlagRemote, 0};
    }
    return {adapterName(desc), desc.Flags, desc.DedicatedVideoMemory};
}

/// The device was made at 11_0; this is the highest level it offers. A runtime that does not
/// know the newest level refuses the whole query, so it is asked again without it.
std::uint32_t highestFeatureLevel(ID3D12Device* device) {
    // Ordered from oldest to newest, because the loop below shortens the list from its end. A
    // newer level must be appended last, or the retry would drop the wrong one.
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_12_0,
                                        D3D_FEATURE_LEVEL_12_1, D3D_FEATURE_LEVEL_12_2};
    // Tries 5, 4, 3 and then 2 levels, dropping 12_2 first, then 12_1, then 12_0. A list with 11_0
    // alone is not worth asking about, since the device was created at that level and it is the
    // fallback below.
    for (std::size_t count = std::size(levels); count > 1; count--) {
        D3D12_FEATURE_DATA_FEATURE_LEVELS query = {};
        query.NumFeatureLevels = static_cast<UINT>(count);
        query.pFeatureLevelsRequested = levels;
        if (SUCCEEDED(device->CheckFeatureSupport(D3D12_FEATURE_FEATURE_LEVELS, &query, sizeof(query)))) {
            return static_cast<std::uint32_t>(query.MaxSupportedFeatureLevel);
        }
    }
    return D3D_FEATURE_LEVEL_11_0;
}

}  // namespace

// Works out the newest ID3D12Device version that d3d offers and keeps typed pointers to the two
// versions ray tracing needs. It must run after d3d is set and before the ray tracing capabilities
// are filled in, since they test d3d5 and d3d7.
void D3D12Device::takeLaterInterfaces() {
    // Entry i holds interface version i + 1, so version 5 is found at later[4]. The array length
    // is tied to newestDeviceInterface, and a newer version needs both the constant and an entry
    // here.
    const IID* const later[d3d12::newestDeviceInterface] = {
        &__uuidof(ID3D12Device1), &__uuidof(ID3D12Device2), &__uuidof(ID3D12Device3), &__uuidof(ID3D12Device4),
        &__uuidof(ID3D12Device5), &__uuidof(ID3D12Device6), &__uuidof(ID3D12Device7), &__uuidof(ID3D12Device8)};
    deviceInterface = d3d12::newestOfferedDeviceInterface([&](std::uint32_t version) {
        // The reference is dropped again as soon as the probe returns, as only the answer is
        // wanted at this point.
        d3d12::ComRef<IUnknown> offered;
        return SUCCEEDED(d3d->QueryInterface(*later[version - 1], offered.put()));
    });
    // The constructor may call this once for each better adapter it meets. Without the resets, a
    // pointer from the earlier device could survive next to a new d3d that does not offer that
    // interface.
    d3d5.reset();
    d3d7.reset();
    if (deviceInterface >= d3d12::stateObjectDeviceInterface) {
        d3d->QueryInterface(__uuidof(ID3D12Device5), d3d5.put());
    }
    if (deviceInterface >= d3d12::stateObjectAdditionsDeviceInterface) {
        d3d->QueryInterface(__uuidof(ID3D12Device7), d3d7.put());
    }
}

// Creates the DXGI factory, asks about tearing and records the adapter names. A constructor cannot
// return an error, so a failed factory is left empty and CreateD3D12Interface turns that into a
// null result.
D3D12Interface::D3D12Interface() {
    const HRESULT result = CreateDXGIFactory2(0, __uuidof(IDXGIFactory4), dxgiFactory.put());
    if (FAILED(result)) {
        std::fprintf(stderr, "CreateDXGIFactory2 failed with error code 0x%lX.\n", d3d12::resultCode(result));
        dxgiFactory.reset();
        return;
    }
    // The fifth factory interface is optional and serves only the tearing query. On a system
    // without it, tearingSupported is not assigned here and the rest of the setup carries on.
    d3d12::ComRef<IDXGIFactory5> factory5;
    if (SUCCEEDED(dxgiFactory->QueryInterface(__uuidof(IDXGIFactory5), factory5.put()))) {
        // DXGI checks the size passed for this feature, so the variable has to be a four-byte BOOL
        // and not a C++ bool. Both a successful call and a nonzero answer are needed before
        // tearing counts as supported.
        BOOL allowTearing = FALSE;
        tearingSupported = SUCCEEDED(factory5->CheckFeatureSupport(DXGI_FEATURE_PRESENT_ALLOW_TEARING, &allowTearing,
                                                                   sizeof(allowTearing))) &&
                           allowTearing != FALSE;
    }
    capabilities.shaderFormat = RenderShaderFormat::DXIL;
    std::vector<d3d12::AdapterRecord> adapters;
    for (UINT index = 0;; index++) {
        d3d12::ComRef<IDXGIAdapter1> adapter;
        if (dxgiFactory->EnumAdapters1(index, adapter.putTyped()) == DXGI_ERROR_NOT_FOUND) {
            break;
        }
        // Every adapter goes into the list here, usable or not, since adapterUsable is not applied
        // at this point. The names to offer are worked out from the whole list afterwards.
        adapters.push_back(adapterRecord(adapter.get()));
    }
    deviceNames = d3d12::listedAdapterNames(adapters);
}

// An empty d3d is the only sign that the constructor found no usable adapter, so it is checked
// here and the half-built object is discarded. The device keeps a raw pointer to this interface.
std::unique_ptr<RenderDevice> D3D12Interface::createDevice(const std::string& preferredDeviceName) {
    auto device = std::make_unique<D3D12Device>(this, preferredDeviceName);
    if (!device->d3d) {
        return nullptr;
    }
    return device;
}

std::unique_ptr<RenderInterface> CreateD3D12Interface() {
    auto renderInterface = std::make_unique<D3D12Interface>();
    if (!renderInterface->dxgiFactory) {
        return nullptr;
    }
    return renderInterface;
}

// Walks the adapters, makes a trial device on each usable one and lets AdapterChoice decide
// whether it replaces the best so far. Only after the walk are the allocators, dummy layouts and
// heaps built, since they belong to the device that finally won.
D3D12Device::D3D12Device(D3D12Interface* owner, const std::string& preferredDeviceName) : renderInterface(owner) {
    d3d12::AdapterChoice choice(preferredDeviceName);
    for (UINT index = 0;; index++) {
        d3d12::ComRef<IDXGIAdapter1> candidate;
        if (owner->dxgiFactory->EnumAdapters1(index, candidate.putTyped()) == DXGI_ERROR_NOT_FOUND) {
            break;
        }
        const d3d12::AdapterRecord record = adapterRecord(candidate.get());
        if (!d3d12::adapterUsable(record)) {
            continue;
        }
        d3d12::ComRef<ID3D12Device> device;
        // The device is asked for at level 11_0, so hardware that goes no further can still be
        // taken. What it can really do is read later by highestFeatureLevel.
        if (FAILED(D3D12CreateDevice(candidate.get(), D3D_FEATURE_LEVEL_11_0, __uuidof(ID3D12Device), device.put()))) {
            continue;
        }
        // The field goes in as the highest model asked about and comes back as the highest
        // supported up to that one. E_INVALIDARG means the runtime does not know the value asked
        // for, and that alone does not rule the adapter out; any other failure does.
        D3D12_FEATURE_DATA_SHADER_MODEL model = {D3D_SHADER_MODEL_6_0};
        const HRESULT modelResult = device->CheckFeatureSupport(D3D12_FEATURE_SHADER_MODEL, &model, sizeof(model));
        if (FAILED(modelResult) && modelResult != E_INVALIDARG) {
            continue;
        }
        D3D12_FEATURE_DATA_D3D12_OPTIONS2 options2 = {};
        // A runtime that does not know this query fails it. The adapter then stays in the running
        // and merely loses the features the answer would have shown; the two queries below follow
        // the same rule.
        const bool options2Known =
            SUCCEEDED(device->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS2, &options2, sizeof(options2)));
        D3D12_FEATURE_DATA_D3D12_OPTIONS5 options5 = {};
        const bool options5Known =
            SUCCEEDED(device->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS5, &options5, sizeof(options5)));
        D3D12_FEATURE_DATA_ARCHITECTURE1 architecture = {};
        const bool architectureKnown =
            SUCCEEDED(device->CheckFeatureSupport(D3D12_FEATURE_ARCHITECTURE1, &architecture, sizeof(architecture)));

        // The choice is consulted only once the device exists and its queries have been made.
        // Asking earlier could let an adapter that then fails to create a device win over one that
        // works.
        const d3d12::AdapterChoice::Verdict verdict = choice.consider(record);
        if (!verdict.replace) {
            continue;
        }
        // Moving over d3d and adapter releases those of an earlier, lesser candidate. Everything
        // set from here to the end of the loop body describes one adapter, so each field must be
        // assigned on every pass, or a value from the previous winner would remain.
        d3d = std::move(device);
        adapter = std::move(candidate);
        takeLaterInterfaces();
        // Taken from the structure the query filled in. When the query ended in E_INVALIDARG, this
        // is whatever the structure still holds.
        shaderModel = static_cast<std::uint32_t>(model.HighestShaderModel);
        const bool programmable =
            options2Known && options2.ProgrammableSamplePositionsTier >= D3D12_PROGRAMMABLE_SAMPLE_POSITIONS_TIER_1;
        const bool uma = architectureKnown && architecture.UMA != FALSE;
        capabilities.geometryShader = true;
        // Ray tracing runs through the fifth device interface and additions through the seventh.
        capabilities.raytracing = options5Known && options5.RaytracingTier >= D3D12_RAYTRACING_TIER_1_0 && d3d5;
        // Tier 1.1 alone is not enough, because the calls that extend a state object are on the
        // seventh device interface. An adapter with the tier but an older runtime gets ray tracing
        // without state updates.
        capabilities.raytracingStateUpdate =
            options5Known && options5.RaytracingTier >= D3D12_RAYTRACING_TIER_1_1 && d3d5 && d3d7;
        capabilities.sampleLocations = programmable;
        capabilities.samplePositionsQuery = options2Known;
        capabilities.programmableSamplePositions = programmable;
        capabilities.triangleFan = false;
        capabilities.dynamicDepthBias = false;
        capabilities.uma = uma;
        // The GPU-upload heap is emulated with a custom upload pool on unified memory.
        capabilities.gpuUploadHeap = uma;
        // createBuffer and createPool read this flag later to send GPU_UPLOAD requests to the
        // custom heap, so it has to agree with the capability reported above.
        gpuUploadHeapFallback = uma;
        DXGI_ADAPTER_DESC1 desc = {};
        adapter->GetDesc1(&desc);
        description.name = record.name;
        description.vendor = desc.VendorId;
        description.dedicatedVideoMemory = desc.DedicatedVideoMemory;
        description.type = RenderDeviceType::UNKNOWN;
        // Asking an adapter about IDXGIDevice is the DXGI way to read the user-mode driver
        // version, which arrives as four 16-bit parts packed into 64 bits, most significant first.
        // Zero stands for an unknown version.
        LARGE_INTEGER driverVersion = {};
        description.driverVersion = SUCCEEDED(adapter->CheckInterfaceSupport(__uuidof(IDXGIDevice), &driverVersion))
                                        ? static_cast<std::uint64_t>(driverVersion.QuadPart)
                                        : 0;
        // The verdict can end the search early. Otherwise later adapters are still tried and may
        // replace this one.
        if (verdict.stop) {
            break;
        }
    }
    // Leaves the allocators and pools unbuilt, as there is no device to build them on. The
    // destructor copes with this because resetting an empty pointer does nothing.
    if (!d3d) {
        std::fprintf(stderr, "Unable to create a D3D12 device with the required features.\n");
        return;
    }
    featureLevel = highestFeatureLevel(d3d.get());
    // Takes its heaps from heapBackend, which calls back into this device's d3d. It must therefore
    // come after the device is settled and before the first buffer or texture is created.
    allocator = std::make_unique<d3d12::PlacedMemory>(heapBackend);
    // One empty global layout and one empty local layout are kept for the life of the device. They
    // are built from descriptions without parameters, and only where ray tracing can be used.
    if (capabilities.raytracing) {
        rtDummyGlobalPipelineLayout = std::make_unique<D3D12PipelineLayout>(this, RenderPipelineLayoutDesc{});
        RenderPipelineLayoutDesc local;
        local.isLocal = true;
        rtDummyLocalPipelineLayout = std::make_unique<D3D12PipelineLayout>(this, local);
    }
    capabilities.descriptorIndexing = true;
    capabilities.scalarBlockLayout = true;
    capabilities.bufferDeviceAddress = true;
    capabilities.samplerMirrorClampToEdge = true;
    capabilities.presentWait = true;
    capabilities.alwaysSupported = true;
    capabilities.displayTiming = false;
    capabilities.maxTextureSize = 16384;
    capabilities.maxInterstageComponents = 128;  // 32 registers of four between the stages
    // The comparison is strict, so a card with exactly 512 MiB (536870912 bytes) does not prefer
    // HDR. Adapters that report little or no dedicated memory, as integrated ones often do, end up
    // on the same side.
    capabilities.preferHDR = description.dedicatedVideoMemory > 512ull * 1024 * 1024;

    // D3D12 lets a command list have one shader-visible heap of each type bound at a time, so all
    // descriptor sets share this view heap and the sampler heap below. The counts are fixed, and a
    // set or framebuffer that finds no room reports it and goes without.
    viewHeapAllocator =
        std::make_unique<D3D12DescriptorHeapAllocator>(this, 65536, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    samplerHeapAllocator =
        std::make_unique<D3D12DescriptorHeapAllocator>(this, 1024, D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
    colorTargetHeapAllocator =
        std::make_unique<D3D12DescriptorHeapAllocator>(this, 16384, D3D12_DESCRIPTOR_HEAP_TYPE_RTV);
    depthTargetHeapAllocator =
        std::make_unique<D3D12DescriptorHeapAllocator>(this, 16384, D3D12_DESCRIPTOR_HEAP_TYPE_DSV);

    // This pool stands in for the GPU-upload heap, and createBuffer places GPU_UPLOAD buffers in
    // it. It is built here because its heaps need the finished device and its backend.
    if (gpuUploadHeapFallback) {
        RenderPoolDesc uploadPool;
        uploadPool.heapType = RenderHeapType::GPU_UPLOAD;
        customUploadPool = std::make_unique<D3D12Pool>(this, uploadPool, true);
    }

    // The queue exists only to read the timestamp frequency and is released when the constructor
    // ends. The frequency belongs to a queue type, so the value holds for direct queues.
    D3D12_COMMAND_QUEUE_DESC queueDesc = {};
    queueDesc.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
    d3d12::ComRef<ID3D12CommandQueue> queue;
    HRESULT result = d3d->CreateCommandQueue(&queueDesc, __uuidof(ID3D12CommandQueue), queue.put());
    UINT64 frequency = 0;
    if (SUCCEEDED(result)) {
        result = queue->GetTimestampFrequency(&frequency);
    }
    // A call that succeeds with a frequency of zero is treated like a failure, because ticks
    // cannot be turned into time with it. timestampFrequency then keeps the value it already had.
    if (SUCCEEDED(result) && frequency != 0) {
        timestampFrequency = frequency;
    } else {
        std::fprintf(stderr, "GetTimestampFrequency failed with error code 0x%lX. Timestamps will be inaccurate.\n",
                     d3d12::resultCode(result));
    }
}

// Lets go of the dependants before d3d itself: dummy layouts, the custom pool and the allocator
// with its heaps. Descriptor sets, framebuffers, buffers and textures return their slots and
// memory through this device in their own destructors, so they must all be gone before it runs.
D3D12Device::~D3D12Device() {
    viewHeapAllocator.reset();
    samplerHeapAllocator.reset();
    rtDummyGlobalPipelineLayout.reset();
    rtDummyLocalPipelineLayout.reset();
    customUploadPool.reset();
    allocator.reset();
    d3d7.reset();
    d3d5.reset();
    d3d.reset();
    adapter.reset();
    colorTargetHeapAllocator.reset();
    depthTargetHeapAllocator.reset();
}

// Hands the portable helper a probe that answers with the number of quality levels for one sample
// count. Zero means the count cannot be used with this format, and a failed query is reported as
// zero too.
std::uint32_t D3D12Device::getSampleCountsSupported(RenderFormat format) const {
    return d3d12::sampleCountsSupported([&](std::uint32_t count) -> std::uint32_t {
        D3D12_FEATURE_DATA_MULTISAMPLE_QUALITY_LEVELS levels = {};
        // Uses a format made for queries, since the storage format can be typeless, as it is for
        // D32_FLOAT_S8_UINT, and support is asked about concrete formats.
        levels.Format = static_cast<DXGI_FORMAT>(d3d12::toDxgiQueryFormat(format));
        levels.SampleCount = count;
        levels.Flags = D3D12_MULTISAMPLE_QUALITY_LEVELS_FLAG_NONE;
        if (FAILED(d3d->CheckFeatureSupport(D3D12_FEATURE_MULTISAMPLE_QUALITY_LEVELS, &levels, sizeof(levels)))) {
            return 0;
        }
        return levels.NumQualityLevels;
    });
}

namespace {

// D3D12 accepts the shader-visible flag on these two heap types only. Render target and depth
// heaps are read by the CPU while commands are recorded, and creating one with the flag would
// fail.
bool shaderVisibleHeap(D3D12_DESCRIPTOR_HEAP_TYPE heapType) {
    return heapType == D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV || heapType == D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER;
}

d3d12::ComRef<ID3D12DescriptorHeap> createDescriptorHeap(ID3D12Device* device, std::uint32_t descriptorCount,
                                                        D3D12_DESCRIPTOR_HEAP_TYPE heapType) {
    D3D12_DESCRIPTOR_HEAP_DESC desc = {};
    desc.Type = heapType;
    desc.NumDescriptors = descriptorCount;
    desc.Flags = shaderVisibleHeap(heapType) ? D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE
                                             : D3D12_DESCRIPTOR_HEAP_FLAG_NONE;
    d3d12::ComRef<ID3D12DescriptorHeap> heap;
    const HRESULT result = device->CreateDescriptorHeap(&desc, __uuidof(ID3D12DescriptorHeap), heap.put());
    if (FAILED(result)) {
        // The allocator then has no space, and every set reports that with its own message.
        std::fprintf(stderr, "CreateDescriptorHeap failed with error code 0x%lX.\n", d3d12::resultCode(result));
        heap.reset();
    }
    return heap;
}

}  // namespace

// Owns one descriptor heap and the bookkeeping of which slots in it are taken. The class must
// declare heap before ranges, because members are initialised in declaration order and the
// capacity of ranges depends on whether the heap was created.
D3D12DescriptorHeapAllocator::D3D12DescriptorHeapAllocator(D3D12Device* owner, std::uint32_t descriptorCount,
                                                           D3D12_DESCRIPTOR_HEAP_TYPE heapType)
    : heap(createDescriptorHeap(owner->d3d.get(), descriptorCount, heapType)),
      device(owner),
      ranges(heap ? descriptorCount : 0) {
    if (!heap) {
        return;
    }
    // mingw's ABI for struct-returning COM methods: the handle comes back through a pointer.
    heap->GetCPUDescriptorHandleForHeapStart(&cpuDescriptorHandle);
    // A heap that shaders cannot see has no GPU addresses, so the start handle is asked for only
    // where it means something. getGPUHandleAt is useful for view and sampler heaps alone.
    if (shaderVisibleHeap(heapType)) {
        heap->GetGPUDescriptorHandleForHeapStart(&gpuDescriptorHandle);
    }
    // The distance between two descriptors depends on the device and the heap type, so it must be
    // asked for and never assumed. Handles made with another type's increment would point between
    // slots.
    descriptorHandleIncrement = owner->d3d->GetDescriptorHandleIncrementSize(heapType);
}

D3D12_CPU_DESCRIPTOR_HANDLE D3D12DescriptorHeapAllocator::getCPUHandleAt(std::uint32_t index) const {
    // With an increment of 32, slot 3 lies 96 bytes after the start. The index is widened before
    // the multiplication so that the product is not cut to the width of the index. There is no
    // range check here.
    return {cpuDescriptorHandle.ptr + SIZE_T{index} * descriptorHandleIncrement};
}

D3D12_GPU_DESCRIPTOR_HANDLE D3D12DescriptorHeapAllocator::getGPUHandleAt(std::uint32_t index) const {
    return {gpuDescriptorHandle.ptr + UINT64{index} * descriptorHandleIncrement};
}

// Creates no native object: D3D12 samplers are plain descriptions. setSampler later writes this
// one into a heap slot, or a pipeline layout copies its fields into a static sampler.
D3D12Sampler::D3D12Sampler(const RenderSamplerDesc& desc)
    : borderColor(desc.borderColor), shaderVisibility(desc.shaderVisibility) {
    const d3d12::SamplerPlan plan = d3d12::samplerPlan(desc);
    samplerDesc.Filter = static_cast<D3D12_FILTER>(plan.filter);
    samplerDesc.AddressU = static_cast<D3D12_TEXTURE_ADDRESS_MODE>(plan.addressU);
    samplerDesc.AddressV = static_cast<D3D12_TEXTURE_ADDRESS_MODE>(plan.addressV);
    samplerDesc.AddressW = static_cast<D3D12_TEXTURE_ADDRESS_MODE>(plan.addressW);
    samplerDesc.MipLODBias = plan.mipLODBias;
    samplerDesc.MaxAnisotropy = plan.maxAnisotropy;
    samplerDesc.ComparisonFunc = static_cast<D3D12_COMPARISON_FUNC>(plan.comparisonFunc);
    for (int i = 0; i < 4; i++) {
        samplerDesc.BorderColor[i] = plan.borderColor[i];
    }
    samplerDesc.MinLOD = plan.minLOD;
    samplerDesc.MaxLOD = plan.maxLOD;
}

// Lays out the slots from the description, then reserves space for them in the device's view heap
// and sampler heap. The descriptors themselves are not written yet; the set methods below do that
// one at a time.
D3D12DescriptorSet::D3D12DescriptorSet(D3D12Device* owner, const RenderDescriptorSetDesc& desc)
    : device(owner), slots(d3d12::buildDescriptorSetSlots(desc)) {
    allocation = d3d12::allocateDescriptorSet(slots, device->viewHeapAllocator->ranges,
                                              device->samplerHeapAllocator->ranges);
}

// The slots can be handed to a new set at once. The GPU reads shader-visible heaps while it
// executes, so a set may only be destroyed after the work that uses it has finished.
D3D12DescriptorSet::~D3D12DescriptorSet() {
    d3d12::freeDescriptorSet(allocation, device->viewHeapAllocator->ranges, device->samplerHeapAllocator->ranges);
}

// Writes one buffer descriptor straight into the shader-visible heap. When the buffer, slot or
// view does not fit, it returns without writing, so the slot keeps what it held before. The
// descriptor type comes from the set's layout and not from the buffer.
void D3D12DescriptorSet::setBuffer(std::uint32_t descriptorIndex, const RenderBuffer* buffer, std::uint64_t bufferSize,
                                   const RenderBufferStructuredView* structuredView,
                                   const RenderBufferFormattedView* formattedView) {
    // Turns the set-relative index into a position in the shared heap and says which heap it is
    // in. Sampler slots are refused because the same number would hit an unrelated descriptor in
    // the view heap.
    const auto slot = d3d12::descriptorSlot(slots, allocation, descriptorIndex);
    if (buffer == nullptr || !slot || slot->samplerHeap) {
        return;
    }
    const auto* native = static_cast<const D3D12Buffer*>(buffer);
    if (!native->d3d) {
        return;
    }
    ID3D12Resource* resource = native->d3d.get();
    // A size of zero stands for the whole buffer.
    const std::uint64_t size = bufferSize != 0 ? bufferSize : native->desc.size;
    const D3D12_CPU_DESCRIPTOR_HANDLE handle = device->viewHeapAllocator->getCPUHandleAt(slot->slot);
    D3D12_SHADER_RESOURCE_VIEW_DESC srv = {};
    srv.ViewDimension = D3D12_SRV_DIMENSION_BUFFER;
    srv.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
    D3D12_UNORDERED_ACCESS_VIEW_DESC uav = {};
    uav.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;
    const auto* formatted = static_cast<const D3D12BufferFormattedView*>(formattedView);
    switch (slot->type) {
    case RenderDescriptorRangeType::CONSTANT_BUFFER: {
        D3D12_CONSTANT_BUFFER_VIEW_DESC cbv = {};
        cbv.BufferLocation = resource->GetGPUVirtualAddress();
        // D3D12 wants constant buffer views sized in multiples of 256 bytes, so the size is
        // rounded up. With that alignment, 100 becomes 355 / 256 * 256 = 256, 256 stays 256, and
        // 257 becomes 512. The view can therefore reach past the size that was asked for.
        cbv.SizeInBytes = static_cast<UINT>((size + d3d12::constantBufferAlignment - 1) /
                                            d3d12::constantBufferAlignment * d3d12::constantBufferAlignment);
        device->d3d->CreateConstantBufferView(&cbv, handle);
        return;
    }
    case RenderDescriptorRangeType::FORMATTED_BUFFER:
    case RenderDescriptorRangeType::READ_WRITE_FORMATTED_BUFFER: {
        if (formatted == nullptr) {
            return;
        }
        const auto format = static_cast<DXGI_FORMAT>(d3d12::toDxgiFormat(formatted->format));
        // The division rounds down, so a partial element at the end is left out of the view: 100
        // bytes of a 16-byte format give 6 elements. These views start at the first element of the
        // buffer.
        const auto elements = static_cast<UINT>(size / renderFormatSize(formatted->format));
        if (slot->type == RenderDescriptorRangeType::FORMATTED_BUFFER) {
            srv.Format = format;
            srv.Buffer.NumElements = elements;
            device->d3d->CreateShaderResourceView(resource, &srv, handle);
        } else {
            uav.Format = format;
            uav.Buffer.NumElements = elements;
            device->d3d->CreateUnorderedAccessView(resource, nullptr, &uav, handle);
        }
        return;
    }
    case RenderDescriptorRangeType::STRUCTURED_BUFFER:
    case RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER: {
        // A structured view cannot be described without a stride, and a stride of zero would
        // divide by zero just below.
        if (structuredView == nullptr || structuredView->structureByteStride == 0) {
            return;
        }
        const auto elements = static_cast<UINT>(size / structuredView->structureByteStride);
        if (slot->type == RenderDescriptorRangeType::STRUCTURED_BUFFER) {
            // The format stays unknown, its zero value, as D3D12 requires for a structured view;
            // the stride takes its place. The offset is counted in elements and not in bytes.
            srv.Buffer.FirstElement = structuredView->firstElement;
            srv.Buffer.NumElements = elements;
            srv.Buffer.StructureByteStride = structuredView->structureByteStride;
            device->d3d->CreateShaderResourceView(resource, &srv, handle);
        } else {
            uav.Buffer.FirstElement = structuredView->firstElement;
            uav.Buffer.NumElements = elements;
            uav.Buffer.StructureByteStride = structuredView->structureByteStride;
            device->d3d->CreateUnorderedAccessView(resource, nullptr, &uav, handle);
        }
        return;
    }
    case RenderDescriptorRangeType::BYTE_ADDRESS_BUFFER:
        // A raw view must use this typeless 32-bit format together with the RAW flag, and it
        // counts in four-byte words: a 256-byte buffer has 64 elements. One without the other is
        // rejected.
        srv.Format = DXGI_FORMAT_R32_TYPELESS;
        srv.Buffer.NumElements = static_cast<UINT>(size / 4);
        srv.Buffer.Flags = D3D12_BUFFER_SRV_FLAG_RAW;
        device->d3d->CreateShaderResourceView(resource, &srv, handle);
        return;
    case RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER:
        uav.Format = DXGI_FORMAT_R32_TYPELESS;
        uav.Buffer.NumElements = static_cast<UINT>(size / 4);
        uav.Buffer.Flags = D3D12_BUFFER_UAV_FLAG_RAW;
        device->d3d->CreateUnorderedAccessView(resource, nullptr, &uav, handle);
        return;
    default:
        return;
    }
}

// Writes a texture descriptor, read-only or read-write depending on the slot's type. The layout
// argument is unnamed and ignored, as D3D12 descriptors carry no resource state.
void D3D12DescriptorSet::setTexture(std::uint32_t descriptorIndex, const RenderTexture* texture, RenderTextureLayout,
                                    const RenderTextureView* textureView) {
    const auto slot = d3d12::descriptorSlot(slots, allocation, descriptorIndex);
    if (!slot || slot->samplerHeap) {
        return;
    }
    const D3D12_CPU_DESCRIPTOR_HANDLE handle = device->viewHeapAllocator->getCPUHandleAt(slot->slot);
    const auto* native = static_cast<const D3D12Texture*>(texture);
    const auto* view = static_cast<const D3D12TextureView*>(textureView);
    if (slot->type == RenderDescriptorRangeType::TEXTURE) {
        // A missing texture gets a null descriptor, which reads as zero, so a shader may still
        // touch the slot. With no resource to take them from, the format and dimension must be
        // spelled out. The read-write branch below does not do this and leaves the slot alone.
        if (native == nullptr || !native->d3d) {
            D3D12_SHADER_RESOURCE_VIEW_DESC nullView = {};
            nullView.Format = DXGI_FORMAT_R32_FLOAT;
            nullView.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
            nullView.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
            device->d3d->CreateShaderResourceView(nullptr, &nullView, handle);
            return;
        }
        // A null description lets D3D12 derive the view from the resource: its own format, all
        // mips and all slices. This works only for resources created with a typed format.
        if (view == nullptr) {
            device->d3d->CreateShaderResourceView(native->d3d.get(), nullptr, handle);
            return;
        }
        D3D12_SHADER_RESOURCE_VIEW_DESC srv = {};
        srv.Format = view->format;
        srv.Shader4ComponentMapping = view->componentMapping;
        srv.ViewDimension = static_cast<D3D12_SRV_DIMENSION>(
            d3d12::srvDimension(view->dimension, view->arraySize, native->desc.multisampling.sampleCount));
        switch (srv.ViewDimension) {
        case D3D12_SRV_DIMENSION_TEXTURE1D: srv.Texture1D = {view->mipSlice, view->mipLevels, 0.0f}; break;
        case D3D12_SRV_DIMENSION_TEXTURE1DARRAY:
            srv.Texture1DArray = {view->mipSlice, view->mipLevels, view->arrayIndex, view->arraySize, 0.0f};
            break;
        case D3D12_SRV_DIMENSION_TEXTURE2D: srv.Texture2D = {view->mipSlice, view->mipLevels, 0, 0.0f}; break;
        case D3D12_SRV_DIMENSION_TEXTURE2DARRAY:
            srv.Texture2DArray = {view->mipSlice, view->mipLevels, view->arrayIndex, view->arraySize, 0, 0.0f};
            break;
        // Multisampled textures have a single mip level and this view has no slices, so there is
        // nothing to fill in.
        case D3D12_SRV_DIMENSION_TEXTURE2DMS: break;
        case D3D12_SRV_DIMENSION_TEXTURE2DMSARRAY: srv.Texture2DMSArray = {view->arrayIndex, view->arraySize}; break;
        case D3D12_SRV_DIMENSION_TEXTURE3D: srv.Texture3D = {view->mipSlice, view->mipLevels, 0.0f}; break;
        case D3D12_SRV_DIMENSION_TEXTURECUBE: srv.TextureCube = {view->mipSlice, view->mipLevels, 0.0f}; break;
        case D3D12_SRV_DIMENSION_TEXTURECUBEARRAY:
            // D3D12 counts whole cubes here but gives the start as a face index. An arraySize of
            // 12 is therefore 2 cubes, while arrayIndex is passed through unchanged.
            srv.TextureCubeArray = {view->mipSlice, view->mipLevels, view->arrayIndex, view->arraySize / 6, 0.0f};
            break;
        default: return;
        }
        device->d3d->CreateShaderResourceView(native->d3d.get(), &srv, handle);
        return;
    }
    if (slot->type != RenderDescriptorRangeType::READ_WRITE_TEXTURE || native == nullptr || !native->d3d) {
        return;
    }
    if (view == nullptr) {
        device->d3d->CreateUnorderedAccessView(native->d3d.get(), nullptr, nullptr, handle);
        return;
    }
    D3D12_UNORDERED_ACCESS_VIEW_DESC uav = {};
    uav.Format = view->format;
    // The sample count is not passed as it is for shader views, and the cases below cover
    // single-sample textures only. A read-write view also selects one mip and has no mip count.
    uav.ViewDimension = static_cast<D3D12_UAV_DIMENSION>(d3d12::uavDimension(view->dimension, view->arraySize));
    switch (uav.ViewDimension) {
    case D3D12_UAV_DIMENSION_TEXTURE1D: uav.Texture1D = {view->mipSlice}; break;
    case D3D12_UAV_DIMENSION_TEXTURE1DARRAY:
        uav.Texture1DArray = {view->mipSlice, view->arrayIndex, view->arraySize};
        break;
    case D3D12_UAV_DIMENSION_TEXTURE2D: uav.Texture2D = {view->mipSlice, 0}; break;
    case D3D12_UAV_DIMENSION_TEXTURE2DARRAY:
        uav.Texture2DArray = {view->mipSlice, view->arrayIndex, view->arraySize, 0};
        break;
    case D3D12_UAV_DIMENSION_TEXTURE3D:
        // Every depth slice of the mip: a count of 0 would cover none.
        uav.Texture3D = {view->mipSlice, 0, static_cast<UINT>(-1)};
        break;
    default: return;  // no read-write view of a cube
    }
    device->d3d->CreateUnorderedAccessView(native->d3d.get(), nullptr, &uav, handle);
}

// The mirror of the other setters: only slots in the sampler heap are accepted. The description is
// copied into the heap by CreateSampler, so the sampler object is not needed by this descriptor
// afterwards.
void D3D12DescriptorSet::setSampler(std::uint32_t descriptorIndex, const RenderSampler* sampler) {
    const auto slot = d3d12::descriptorSlot(slots, allocation, descriptorIndex);
    if (sampler == nullptr || !slot || !slot->samplerHeap) {
        return;
    }
    const auto* native = static_cast<const D3D12Sampler*>(sampler);
    device->d3d->CreateSampler(&native->samplerDesc, device->samplerHeapAllocator->getCPUHandleAt(slot->slot));
}

// Binds an acceleration structure as a shader resource. The structure lives at an offset inside an
// ordinary buffer, so the view is made from that buffer's GPU address plus the offset.
void D3D12DescriptorSet::setAccelerationStructure(std::uint32_t descriptorIndex,
                                                  const RenderAccelerationStructure* structure) {
    const auto slot = d3d12::descriptorSlot(slots, allocation, descriptorIndex);
    if (structure == nullptr || !slot || slot->samplerHeap) {
        return;
    }
    const auto* native = static_cast<const D3D12AccelerationStructure*>(structure);
    if (native->buffer == nullptr) {
        return;
    }
    D3D12_SHADER_RESOURCE_VIEW_DESC srv = {};
    srv.ViewDimension = D3D12_SRV_DIMENSION_RAYTRACING_ACCELERATION_STRUCTURE;
    srv.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
    srv.RaytracingAccelerationStructure.Location = native->buffer->getDeviceAddress() + native->offset;
    // The resource argument has to be null for this kind of view, because the location in the
    // description already names the memory. Passing the buffer as well is an error in D3D12.
    device->d3d->CreateShaderResourceView(nullptr, &srv, device->viewHeapAllocator->getCPUHandleAt(slot->slot));
}

// Turns the portable layout into a native root signature. The planner settles the order of
// parameters, tables and static samplers; this code translates the plan, keeps the indices needed
// for binding, then serialises and creates the signature. If either of those last two steps fails,
// rootSignature stays without a usable object.
D3D12PipelineLayout::D3D12PipelineLayout(D3D12Device* owner, const RenderPipelineLayoutDesc& desc) : device(owner) {
    // These are scratch buffers, reused by later layouts on the same thread to save allocations.
    // Nothing may keep a pointer into them after the constructor, and whatever the object needs
    // later is copied into members.
    thread_local d3d12::RootSignaturePlan plan;
    thread_local std::vector<D3D12_ROOT_PARAMETER> parameters;
    thread_local std::vector<D3D12_DESCRIPTOR_RANGE> viewRanges;
    thread_local std::vector<D3D12_DESCRIPTOR_RANGE> samplerRanges;
    thread_local std::vector<D3D12_STATIC_SAMPLER_DESC> staticSamplers;
    d3d12::planRootSignature(desc, plan);
    // The two lists filled with push_back must be emptied first, or parameters of the previous
    // layout would leak into this one. The range lists need no clearing, since they are resized
    // and each entry is overwritten.
    parameters.clear();
    staticSamplers.clear();
    const auto toNative = [](const d3d12::RootTableRange& range) {
        D3D12_DESCRIPTOR_RANGE native = {};
        native.RangeType = static_cast<D3D12_DESCRIPTOR_RANGE_TYPE>(range.kind);
        native.NumDescriptors = range.count;
        native.BaseShaderRegister = range.baseRegister;
        native.RegisterSpace = range.space;
        native.OffsetInDescriptorsFromTableStart = range.offsetInTable;
        return native;
    };
    // Sized before any table points into them.
    viewRanges.resize(plan.viewRanges.size());
    samplerRanges.resize(plan.samplerRanges.size());
    for (std::size_t i = 0; i < plan.viewRanges.size(); i++) {
        viewRanges[i] = toNative(plan.viewRanges[i]);
    }
    for (std::size_t i = 0; i < plan.samplerRanges.size(); i++) {
        samplerRanges[i] = toNative(plan.samplerRanges[i]);
    }
    for (const d3d12::RootParameterPlan& planned : plan.parameters) {
        D3D12_ROOT_PARAMETER parameter = {};
        parameter.ParameterType = static_cast<D3D12_ROOT_PARAMETER_TYPE>(planned.type);
        parameter.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
        if (planned.type == d3d12::parameterTable) {
            // Samplers and views cannot share a descriptor table in D3D12, so their ranges sit in
            // separate arrays. A table with firstRange 3 and rangeCount 2 covers entries 3 and 4
            // of its own array.
            auto& ranges = planned.samplerTable ? samplerRanges : viewRanges;
            parameter.DescriptorTable.NumDescriptorRanges = planned.rangeCount;
            // This is a raw pointer into the vector, so neither range list may grow or shrink
            // between here and the serialisation below.
            parameter.DescriptorTable.pDescriptorRanges = ranges.data() + planned.firstRange;
        } else if (planned.type == d3d12::parameterConstants) {
            parameter.Constants.ShaderRegister = planned.shaderRegister;
            parameter.Constants.RegisterSpace = planned.space;
            // Counted in 32-bit values and not in bytes, so 16 bytes of constants are 4.
            parameter.Constants.Num32BitValues = planned.valueCount;
        } else {
            parameter.Descriptor.ShaderRegister = planned.shaderRegister;
            parameter.Descriptor.RegisterSpace = planned.space;
        }
        parameters.push_back(parameter);
    }
    for (const d3d12::StaticSamplerSlot& slot : plan.staticSamplers) {
        D3D12_STATIC_SAMPLER_DESC native = {};
        if (slot.sampler != nullptr) {
            const auto* sampler = static_cast<const D3D12Sampler*>(slot.sampler);
            native.Filter = sampler->samplerDesc.Filter;
            native.AddressU = sampler->samplerDesc.AddressU;
            native.AddressV = sampler->samplerDesc.AddressV;
            native.AddressW = sampler->samplerDesc.AddressW;
            native.MipLODBias = sampler->samplerDesc.MipLODBias;
            native.MaxAnisotropy = sampler->samplerDesc.MaxAnisotropy;
            native.ComparisonFunc = sampler->samplerDesc.ComparisonFunc;
            native.MinLOD = sampler->samplerDesc.MinLOD;
            native.MaxLOD = sampler->samplerDesc.MaxLOD;
            // A static sampler can only name one of the predefined border colours, so the stored
            // enum is translated instead of copying the four numbers in samplerDesc.
            native.BorderColor =
                static_cast<D3D12_STATIC_BORDER_COLOR>(d3d12::toStaticBorderColor(sampler->borderColor));
            native.ShaderVisibility =
                static_cast<D3D12_SHADER_VISIBILITY>(d3d12::toShaderVisibility(sampler->shaderVisibility));
        }
        native.ShaderRegister = slot.shaderRegister;
        native.RegisterSpace = slot.space;
        staticSamplers.push_back(native);
    }
    // A null pointer counts as no ranges whatever the count says. The assign below then gets two
    // equal pointers and leaves the list empty.
    const std::uint32_t pushCount = desc.pushConstantRanges != nullptr ? desc.pushConstantRangesCount : 0;
    pushConstantRanges.assign(desc.pushConstantRanges, desc.pushConstantRanges + pushCount);
    // Copied and not referenced, because the plan is overwritten by the next layout built on this
    // thread. These members give the root parameter index for each set and root descriptor.
    setViewRootIndices = plan.setViewRootIndices;
    setSamplerRootIndices = plan.setSamplerRootIndices;
    rootDescriptorRootIndicesAndTypes = plan.rootDescriptors;
    setCount = plan.setCount;
    rootCount = plan.rootCount;

    D3D12_ROOT_SIGNATURE_DESC rootDesc = {};
    rootDesc.NumParameters = static_cast<UINT>(parameters.size());
    rootDesc.pParameters = parameters.empty() ? nullptr : parameters.data();
    rootDesc.NumStaticSamplers = static_cast<UINT>(staticSamplers.size());
    rootDesc.pStaticSamplers = staticSamplers.empty() ? nullptr : staticSamplers.data();
    rootDesc.Flags = static_cast<D3D12_ROOT_SIGNATURE_FLAGS>(plan.flags);
    d3d12::ComRef<ID3DBlob> blob;
    d3d12::ComRef<ID3DBlob> error;
    // Serialising is where the description is validated, and the error blob carries readable text.
    // After this call the blob stands alone, so the scratch arrays are no longer needed.
    if (FAILED(D3D12SerializeRootSignature(&rootDesc, D3D_ROOT_SIGNATURE_VERSION_1, blob.putTyped(),
                                           error.putTyped()))) {
        if (error) {
            // The length is passed explicitly, so the output does not depend on the blob ending in
            // a terminator.
            std::fprintf(stderr, "%.*s\n", static_cast<int>(error->GetBufferSize()),
                         static_cast<const char*>(error->GetBufferPointer()));
        }
        return;
    }
    const HRESULT result = device->d3d->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(),
                                                            __uuidof(ID3D12RootSignature), rootSignature.put());
    if (FAILED(result)) {
        std::fprintf(stderr, "CreateRootSignature failed with error code 0x%lX.\n", d3d12::resultCode(result));
    }
}

namespace {

// Produces the heap properties for both committed resources and the heaps made by
// D3D12HeapBackend. A custom heap must state its CPU page property and memory pool, which the
// device is asked for; for the other types D3D12 wants those fields left at zero.
D3D12_HEAP_PROPERTIES heapProperties(D3D12Device* device, std::uint32_t heapType) {
    D3D12_HEAP_PROPERTIES properties = {};
    if (heapType == d3d12::heapCustom) {
        // The emulated GPU-upload heap: what the device offers for upload memory on node 0.
        device->d3d->GetCustomHeapProperties(&properties, 0, D3D12_HEAP_TYPE_UPLOAD);
    } else {
        properties.Type = static_cast<D3D12_HEAP_TYPE>(heapType);
    }
    return properties;
}

// Copies a portable plan into the SDK structure for buffers and textures alike. Alignment and
// sample quality stay zero, which lets D3D12 pick the default alignment and selects the basic
// quality level.
D3D12_RESOURCE_DESC resourceDesc(const d3d12::ResourcePlan& plan) {
    D3D12_RESOURCE_DESC desc = {};
    desc.Dimension = static_cast<D3D12_RESOURCE_DIMENSION>(plan.dimension);
    desc.Width = plan.width;
    desc.Height = plan.height;
    desc.DepthOrArraySize = plan.depthOrArraySize;
    desc.MipLevels = plan.mipLevels;
    desc.Format = static_cast<DXGI_FORMAT>(plan.format);
    desc.SampleDesc.Count = plan.sampleCount;
    desc.Layout = static_cast<D3D12_TEXTURE_LAYOUT>(plan.layout);
    desc.Flags = static_cast<D3D12_RESOURCE_FLAGS>(plan.flags);
    return desc;
}

}  // namespace

// Converts UTF-8 to UTF-16 in two calls: the first measures, the second writes. The length is
// given explicitly, so no terminator is counted; a two-byte "é" yields one unit. An empty name or
// a failed conversion gives an empty string.
std::wstring wideName(const std::string& name) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0) {
        MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), wide.data(), length);
    }
    return wide;
}

// Creates a heap for the placed allocator and hands it over as an integer, which keeps COM types
// out of the portable code. The caller owns the one reference and must pass the value to
// destroyHeap exactly once. The result argument is written only on failure.
std::optional<std::uint64_t> D3D12HeapBackend::createHeap(std::uint64_t size, std::uint32_t heapType,
                                                          std::uint32_t heapFlags, std::uint32_t& result) {
    D3D12_HEAP_DESC desc = {};
    desc.SizeInBytes = size;
    desc.Properties = heapProperties(m_device, heapType);
    desc.Flags = static_cast<D3D12_HEAP_FLAGS>(heapFlags);
    ID3D12Heap* heap = nullptr;
    const HRESULT created = m_device->d3d->CreateHeap(&desc, __uuidof(ID3D12Heap), reinterpret_cast<void**>(&heap));
    if (FAILED(created)) {
        result = static_cast<std::uint32_t>(created);
        return std::nullopt;
    }
    return reinterpret_cast<std::uintptr_t>(heap);
}

void D3D12HeapBackend::destroyHeap(std::uint64_t heap) {
    // Drops the reference taken in createHeap. No resource should still be placed in the heap that
    // the allocator considers gone, so owners release the resource before they free its range.
    reinterpret_cast<ID3D12Heap*>(static_cast<std::uintptr_t>(heap))->Release();
}

// Creates the buffer either as a committed resource with its own memory or placed at an offset in
// a shared heap. If anything fails, the object still exists but d3d is empty, and the other
// methods check for that.
D3D12Buffer::D3D12Buffer(D3D12Device* owner, D3D12Pool* bufferPool, const RenderBufferDesc& bufferDesc)
    : device(owner), pool(bufferPool), desc(bufferDesc) {
    const d3d12::ResourcePlan plan = d3d12::bufferPlan(desc);
    const D3D12_RESOURCE_DESC native = resourceDesc(plan);
    resourceState = plan.initialState;
    const auto state = static_cast<D3D12_RESOURCE_STATES>(plan.initialState);
    HRESULT result = S_OK;
    std::uint32_t placeResult = 0;
    // Only a buffer without a pool can be committed. One that was asked for in a pool is always
    // placed there, even if the plan would prefer its own memory.
    if (pool == nullptr && d3d12::PlacedMemory::wantsCommitted(plan.committed, plan.width, false)) {
        const D3D12_HEAP_PROPERTIES properties = heapProperties(device, plan.heapType);
        result = device->d3d->CreateCommittedResource(&properties, D3D12_HEAP_FLAG_NONE, &native, state, nullptr,
                                                      __uuidof(ID3D12Resource), d3d.put());
    } else {
        // The pool hands out the range when there is one; otherwise the device's allocator picks a
        // heap of the right type. Both report why they failed through placeResult, which then
        // stands in for the creation result.
        allocation = pool != nullptr ? pool->d3d->allocate(plan.width, d3d12::placementAlignment, placeResult)
                                     : device->allocator->allocate(plan.heapType, true, plan.width, placeResult);
        if (!allocation) {
            result = static_cast<HRESULT>(placeResult);
        } else {
            auto* heap = reinterpret_cast<ID3D12Heap*>(static_cast<std::uintptr_t>(allocation->heap));
            result = device->d3d->CreatePlacedResource(heap, allocation->offset, &native, state, nullptr,
                                                       __uuidof(ID3D12Resource), d3d.put());
        }
    }
    if (FAILED(result)) {
        std::fprintf(stderr, "CreateResource failed with error code 0x%lX.\n", d3d12::resultCode(result));
        device->raiseFault("buffer", result);
        d3d.reset();
        if (allocation) {
            // The range was reserved before the resource failed, so it has to go back here.
            // Clearing allocation afterwards keeps the destructor from returning it a second time.
            allocation->pool->free(*allocation);
            allocation.reset();
        }
        return;
    }
    // Upload buffers can stay mapped for their whole life, which D3D12 allows, so map and unmap
    // cost nothing for them. GPU_UPLOAD buffers are not included and are mapped on demand.
    if (desc.heapType == RenderHeapType::UPLOAD && d3d12::persistentUploadMapSwitch()) {
        // An empty read range tells D3D12 that the CPU will only write through this pointer. If
        // the mapping fails, the pointer stays null and map makes an ordinary call instead.
        const D3D12_RANGE nothingRead = {0, 0};
        if (FAILED(d3d->Map(0, &nothingRead, &mappedMemory))) {
            mappedMemory = nullptr;
        }
    }
}

// Unmaps, releases the resource, then returns the range. The order matters: once the range is
// free, another resource may be placed there. D3D12 does not keep the buffer alive for pending
// commands, so the GPU must be done with it.
D3D12Buffer::~D3D12Buffer() {
    if (mappedMemory != nullptr) {
        d3d->Unmap(0, nullptr);
    }
    d3d.reset();
    if (allocation) {
        allocation->pool->free(*allocation);
    }
}

void* D3D12Buffer::map(std::uint32_t subresource, const RenderRange* readRange) {
    // The pointer kept since construction is returned as it is, and the read range is ignored.
    // unmap has the matching test, so the lasting mapping is not ended by a caller's unmap.
    if (subresource == 0 && mappedMemory != nullptr) {
        return mappedMemory;
    }
    if (!d3d) {
        return nullptr;
    }
    D3D12_RANGE range = {};
    if (readRange != nullptr) {
        range = {static_cast<SIZE_T>(readRange->begin), static_cast<SIZE_T>(readRange->end)};
    }
    void* address = nullptr;
    // No range at all means the CPU may read the entire subresource, whereas a range whose begin
    // equals its end means it will read nothing. The two must not be confused, hence the separate
    // null.
    if (const HRESULT result = d3d->Map(subresource, readRange != nullptr ? &range : nullptr, &address);
        FAILED(result)) {
        device->raiseFault("map", result);
        return nullptr;
    }
    return address;
}

void D3D12Buffer::unmap(std::uint32_t subresource, const RenderRange* writtenRange) {
    if ((subresource == 0 && mappedMemory != nullptr) || !d3d) {
        return;
    }
    D3D12_RANGE range = {};
    if (writtenRange != nullptr) {
        range = {static_cast<SIZE_T>(writtenRange->begin), static_cast<SIZE_T>(writtenRange->end)};
    }
    // As in map, a null range is the broad case: the whole subresource may have been written. An
    // empty range says that nothing was written.
    d3d->Unmap(subresource, writtenRange != nullptr ? &range : nullptr);
}

std::unique_ptr<RenderBufferFormattedView> D3D12Buffer::createBufferFormattedView(RenderFormat format) {
    return std::make_unique<D3D12BufferFormattedView>(this, format);
}

void D3D12Buffer::setName(const std::string& name) {
    if (d3d) {
        d3d->SetName(wideName(name).c_str());
    }
}

// Records a failed call in the device's fault state, sorted into a kind by its code. The HRESULT
// is carried as unsigned, so a failure such as E_OUTOFMEMORY keeps its familiar form, 0x8007000E.
void D3D12Device::raiseFault(const char* operation, HRESULT result, bool writeLine) {
    const auto code = static_cast<std::uint32_t>(result);
    fault.raise(d3d12::faultKindOf(code), RendererResultApi::D3D12, operation, code, writeLine);
}

// Returns zero when the buffer could not be created.
std::uint64_t D3D12Buffer::getDeviceAddress() const { return d3d ? d3d->GetGPUVirtualAddress() : 0; }

// Creates a texture in default memory, committed or placed much as a buffer is. The size must be
// asked of the device first, because padding and tiling make it impossible to work out from the
// dimensions.
D3D12Texture::D3D12Texture(D3D12Device* owner, const RenderTextureDesc& textureDesc)
    : device(owner), desc(textureDesc) {
    const d3d12::ResourcePlan plan = d3d12::texturePlan(desc);
    const D3D12_RESOURCE_DESC native = resourceDesc(plan);
    resourceState = plan.initialState;
    const auto state = static_cast<D3D12_RESOURCE_STATES>(plan.initialState);
    D3D12_CLEAR_VALUE clear = {};
    const D3D12_CLEAR_VALUE* clearValue = nullptr;
    // The clear value is optional, and D3D12 accepts one only for render targets and depth-stencil
    // textures. Its format is converted separately because a typeless storage format is not
    // allowed there.
    if (desc.optimizedClearValue != nullptr) {
        clear.Format = static_cast<DXGI_FORMAT>(d3d12::toDxgiClearFormat(desc.optimizedClearValue->format));
        static_assert(sizeof(clear.Color) == sizeof(RenderColor));
        std::memcpy(clear.Color, &desc.optimizedClearValue->color, sizeof(clear.Color));
        clearValue = &clear;
    }
    D3D12_RESOURCE_ALLOCATION_INFO info = {};
    // Asks about one resource on a single node. The result comes back through the first argument,
    // the same calling form as for the descriptor heap handles.
    device->d3d->GetResourceAllocationInfo(&info, 0, 1, &native);
    const bool targeted = (plan.flags & (d3d12::resourceAllowRenderTarget | d3d12::resourceAllowDepthStencil)) != 0;
    HRESULT result = S_OK;
    std::uint32_t placeResult = 0;
    if (d3d12::PlacedMemory::wantsCommitted(plan.committed, info.SizeInBytes, targeted) ||
        info.Alignment > d3d12::placementAlignment) {
        const D3D12_HEAP_PROPERTIES properties = heapProperties(device, d3d12::heapDefault);
        result = device->d3d->CreateCommittedResource(&properties, D3D12_HEAP_FLAG_NONE, &native, state, clearValue,
                                                      __uuidof(ID3D12Resource), d3d.put());
    } else {
        allocation = device->allocator->allocate(d3d12::heapDefault, false, info.SizeInBytes, placeResult);
        if (!allocation) {
            result = static_cast<HRESULT>(placeResult);
        } else {
            auto* heap = reinterpret_cast<ID3D12Heap*>(static_cast<std::uintptr_t>(allocation->heap));
            result = device->d3d->CreatePlacedResource(heap, allocation->offset, &native, state, clearValue,
                                                       __uuidof(ID3D12Resource), d3d.put());
        }
    }
    if (FAILED(result)) {
        std::fprintf(stderr, "CreateResource failed with error code 0x%lX.\n", d3d12::resultCode(result));
        device->raiseFault("texture", result);
        d3d.reset();
        if (allocation) {
            allocation->pool->free(*allocation);
            allocation.reset();
        }
    }
}

// Describes a swap chain buffer, whose resource comes from elsewhere, so nothing is created here.
// With no allocation set, the destructor merely drops its reference. Such a texture starts in the
// PRESENT layout.
D3D12Texture::D3D12Texture(D3D12Device* owner, const RenderTextureDesc& textureDesc, SwapChainBuffer)
    : layout(RenderTextureLayout::PRESENT), device(owner), desc(textureDesc) {}

D3D12Texture::~D3D12Texture() {
    // Released before its range is returned, so that no new resource is placed over one that still
    // exists.
    d3d.reset();
    if (allocation) {
        allocation->pool->free(*allocation);
    }
}

std::unique_ptr<RenderTextureView> D3D12Texture::createTextureView(const RenderTextureViewDesc& viewDesc) {
    return std::make_unique<D3D12TextureView>(this, viewDesc);
}

void D3D12Texture::setName(const std::string& name) {
    if (d3d) {
        d3d->SetName(wideName(name).c_str());
    }
}

D3D12TextureView::D3D12TextureView(D3D12Texture* viewed, const RenderTextureViewDesc& viewDesc)
    : format(static_cast<DXGI_FORMAT>(d3d12::toDxgiViewFormat(d3d12::toDxgiFormat(viewDesc.format)))),
      texture(viewed),
      desc(viewDesc),
      dimension(viewDesc.dimension),
      componentMapping(d3d12::toComponentMapping(viewDesc.componentMapping)) {
    // Fits the requested mips and slices to what the texture has. setTexture builds its
    // descriptors from these clamped fields, so they and not the request decide what a shader can
    // reach.
    const d3d12::ViewRange range = d3d12::clampViewRange(viewDesc, viewed->desc.mipLevels, viewed->desc.arraySize);
    mipLevels = range.mipLevels;
    arraySize = range.arraySize;
    mipSlice = range.mipSlice;
    arrayIndex = range.arrayIndex;
}

namespace {

/// The part of a texture a framebuffer attachment views: the view's, else the whole texture.
struct ViewSlices {
    RenderFormat format;
    RenderTextureViewDimension dimension;
    std::uint32_t mipSlice;
    std::uint32_t firstSlice;
    std::uint32_t sliceCount;
};

ViewSlices viewSlices(const D3D12TextureView* view, const D3D12Texture& texture) {
    if (view != nullptr)
        return {view->desc.format, view->desc.dimension, view->desc.mipSlice, view->desc.arrayIndex, view->desc.arraySize};
    return {texture.desc.format, static_cast<RenderTextureViewDimension>(texture.desc.dimension), 0, 0,
            texture.desc.arraySize};
}

}  // namespace

// Creates one render target descriptor for each colour attachment and at most one depth
// descriptor, in heaps the CPU reads. An attachment that is missing or finds no free slot is
// skipped, and the rest are still set up.
D3D12Framebuffer::D3D12Framebuffer(D3D12Device* owner, const RenderFramebufferDesc& desc) : device(owner) {
    const std::uint32_t colorCount = desc.colorAttachments != nullptr || desc.colorAttachmentViews != nullptr
                                         ? desc.colorAttachmentsCount
                                         : 0;
    for (std::uint32_t i = 0; i < colorCount; i++) {
        // A view takes precedence over a plain texture at the same position. When the view entry
        // is null, the texture array is tried, so the two arrays may complement each other.
        const auto* view = desc.colorAttachmentViews != nullptr
                               ? static_cast<const D3D12TextureView*>(desc.colorAttachmentViews[i])
                               : nullptr;
        const auto* texture = view != nullptr ? view->texture
                                              : desc.colorAttachments != nullptr
                                                    ? static_cast<const D3D12Texture*>(desc.colorAttachments[i])
                                                    : nullptr;
        if (texture == nullptr) {
            continue;
        }
        const std::uint32_t index = device->colorTargetHeapAllocator->allocate(1);
        if (index == d3d12::DescriptorRangeAllocator::noRange) {
            std::fputs("Allocator was unable to find free space for the set.", stderr);
            continue;
        }
        const auto [format, dimension, mipSlice, firstSlice, sliceCount] = viewSlices(view, *texture);
        D3D12_RENDER_TARGET_VIEW_DESC rtv = {};
        rtv.Format = static_cast<DXGI_FORMAT>(d3d12::toDxgiFormat(format));
        rtv.ViewDimension = static_cast<D3D12_RTV_DIMENSION>(d3d12::rtvDimension(
            dimension, texture->desc.arraySize, texture->desc.multisampling.sampleCount));
        switch (rtv.ViewDimension) {
        case D3D12_RTV_DIMENSION_TEXTURE1D: rtv.Texture1D = {mipSlice}; break;
        case D3D12_RTV_DIMENSION_TEXTURE1DARRAY: rtv.Texture1DArray = {mipSlice, firstSlice, sliceCount}; break;
        case D3D12_RTV_DIMENSION_TEXTURE2D: rtv.Texture2D = {mipSlice, 0}; break;
        case D3D12_RTV_DIMENSION_TEXTURE2DARRAY: rtv.Texture2DArray = {mipSlice, firstSlice, sliceCount, 0}; break;
        case D3D12_RTV_DIMENSION_TEXTURE2DMSARRAY: rtv.Texture2DMSArray = {firstSlice, sliceCount}; break;
        // Only the first depth slice of the mip is a target, unlike the read-write view of a 3D
        // texture, which covers them all.
        case D3D12_RTV_DIMENSION_TEXTURE3D: rtv.Texture3D = {mipSlice, 0, 1}; break;
        default: break;
        }
        const D3D12_CPU_DESCRIPTOR_HANDLE handle = device->colorTargetHeapAllocator->getCPUHandleAt(index);
        // Without a known dimension the resource's own default view serves.
        device->d3d->CreateRenderTargetView(texture->d3d.get(), rtv.ViewDimension != 0 ? &rtv : nullptr, handle);
        // The three lists grow together, so one position refers to the same target in each. A
        // skipped attachment adds to none of them, and the destructor frees exactly the slots
        // listed.
        colorTargets.push_back(texture);
        colorHandles.push_back(handle);
        colorHandleIndices.push_back(index);
    }
    // The first colour target gives the framebuffer its size. The depth target supplies it at the
    // end only when there is no colour target.
    if (!colorTargets.empty()) {
        width = colorTargets.front()->desc.width;
        height = colorTargets.front()->desc.height;
    }
    const auto* depthView = static_cast<const D3D12TextureView*>(desc.depthAttachmentView);
    const auto* depth =
        depthView != nullptr ? depthView->texture : static_cast<const D3D12Texture*>(desc.depthAttachment);
    if (depth == nullptr) {
        return;
    }
    const std::uint32_t index = device->depthTargetHeapAllocator->allocate(1);
    if (index == d3d12::DescriptorRangeAllocator::noRange) {
        std::fputs("Allocator was unable to find free space for the set.", stderr);
        return;
    }
    const auto [format, dimension, mipSlice, firstSlice, sliceCount] = viewSlices(depthView, *depth);
    D3D12_DEPTH_STENCIL_VIEW_DESC dsv = {};
    // A depth view needs a real depth format, and the storage format may be typeless, so a second
    // conversion follows the first. Colour targets above need only one.
    dsv.Format = static_cast<DXGI_FORMAT>(d3d12::toDxgiDepthStencilFormat(d3d12::toDxgiFormat(format)));
    // A read-only depth view lets shaders sample the same depth while it is bound for testing. The
    // flag covers depth alone, so stencil writes are not ruled out by it.
    dsv.Flags = desc.depthAttachmentReadOnly ? D3D12_DSV_FLAG_READ_ONLY_DEPTH : D3D12_DSV_FLAG_NONE;
    dsv.ViewDimension = static_cast<D3D12_DSV_DIMENSION>(
        d3d12::dsvDimension(dimension, depth->desc.arraySize, depth->desc.multisampling.sampleCount));
    switch (dsv.ViewDimension) {
    case D3D12_DSV_DIMENSION_TEXTURE1D: dsv.Texture1D = {mipSlice}; break;
    case D3D12_DSV_DIMENSION_TEXTURE1DARRAY: dsv.Texture1DArray = {mipSlice, firstSlice, sliceCount}; break;
    case D3D12_DSV_DIMENSION_TEXTURE2D: dsv.Texture2D = {mipSlice}; break;
    case D3D12_DSV_DIMENSION_TEXTURE2DARRAY: dsv.Texture2DArray = {mipSlice, firstSlice, sliceCount}; break;
    case D3D12_DSV_DIMENSION_TEXTURE2DMSARRAY: dsv.Texture2DMSArray = {firstSlice, sliceCount}; break;
    default: break;
    }
    depthHandle = device->depthTargetHeapAllocator->getCPUHandleAt(index);
    // Set only once a slot has been reserved. The destructor takes 0xFFFFFFFF to mean that there
    // is none, so an early return above leaves nothing to free.
    depthHandleIndex = index;
    depthTarget = depth;
    device->d3d->CreateDepthStencilView(depth->d3d.get(), dsv.ViewDimension != 0 ? &dsv : nullptr, depthHandle);
    if (colorTargets.empty()) {
        width = depth->desc.width;
        height = depth->desc.height;
    }
}

D3D12Framebuffer::~D3D12Framebuffer() {
    for (const std::uint32_t index : colorHandleIndices) {
        device->colorTargetHeapAllocator->free(index, 1);
    }
    if (depthHandleIndex != 0xFFFFFFFF) {
        device->depthTargetHeapAllocator->free(depthHandleIndex, 1);
    }
}

// Wraps a portable HeapPool, so d3d here is not a COM object as it is in the other classes. Its
// heaps come from the device's backend, and buffers created through the pool return their ranges
// to it, so the pool must outlive them.
D3D12Pool::D3D12Pool(D3D12Device* owner, const RenderPoolDesc& poolDesc, bool gpuUploadHeapFallback)
    : device(owner), desc(poolDesc) {
    const d3d12::PoolPlan plan = d3d12::poolPlan(desc, gpuUploadHeapFallback);
    d3d12::PoolSettings settings;
    settings.heapType = plan.heapType;
    // Pools hold buffers only, so their heaps are buffer heaps whatever was asked.
    settings.heapFlags = d3d12::heapFlagsAllowOnlyBuffers;
    settings.linear = plan.linear;
    settings.minBlockCount = plan.minBlockCount;
    settings.maxBlockCount = plan.maxBlockCount;
    d3d = std::make_unique<d3d12::HeapPool>(device->heapBackend, settings);
    // A failure is printed, but the object is still constructed. Buffers that later get no range
    // from it report their own error.
    if (d3d->creationResult() != 0) {
        std::fprintf(stderr, "CreatePool failed with error code 0x%lX.\n",
                     static_cast<unsigned long>(d3d->creationResult()));
    }
}

std::unique_ptr<RenderBuffer> D3D12Pool::createBuffer(const RenderBufferDesc& bufferDesc) {
    return std::make_unique<D3D12Buffer>(device, this, bufferDesc);
}

// Always refuses, because the heaps are created with the buffers-only flag and D3D12 would not
// place a texture in them.
std::unique_ptr<RenderTexture> D3D12Pool::createTexture(const RenderTextureDesc&) {
    std::fprintf(stderr, "Pools hold buffers only in the Direct3D 12 back end.\n");
    return nullptr;
}

std::unique_ptr<RenderDescriptorSet> D3D12Device::createDescriptorSet(const RenderDescriptorSetDesc& desc) {
    return std::make_unique<D3D12DescriptorSet>(this, desc);
}

std::unique_ptr<RenderSampler> D3D12Device::createSampler(const RenderSamplerDesc& desc) {
    return std::make_unique<D3D12Sampler>(desc);
}

std::unique_ptr<RenderPipelineLayout> D3D12Device::createPipelineLayout(const RenderPipelineLayoutDesc& desc) {
    return std::make_unique<D3D12PipelineLayout>(this, desc);
}

// Sends GPU_UPLOAD buffers to the custom pool when that heap is emulated; all others get no pool
// and are placed or committed by the buffer itself. The returned pointer is not null even when
// creation failed, so that shows only as a raised fault and an empty native resource.
std::unique_ptr<RenderBuffer> D3D12Device::createBuffer(const RenderBufferDesc& desc) {
    D3D12Pool* pool = desc.heapType == RenderHeapType::GPU_UPLOAD && gpuUploadHeapFallback ? customUploadPool.get()
                                                                                           : nullptr;
    return std::make_unique<D3D12Buffer>(this, pool, desc);
}
std::unique_ptr<RenderTexture> D3D12Device::createTexture(const RenderTextureDesc& desc) {
    return std::make_unique<D3D12Texture>(this, desc);
}
std::unique_ptr<RenderAccelerationStructure> D3D12Device::createAccelerationStructure(
    const RenderAccelerationStructureDesc& desc) {
    return std::make_unique<D3D12AccelerationStructure>(this, desc);
}
std::unique_ptr<RenderPool> D3D12Device::createPool(const RenderPoolDesc& desc) {
    // The flag is passed on so that a GPU_UPLOAD pool made by a caller is planned the same way as
    // the device's own custom pool.
    return std::make_unique<D3D12Pool>(this, desc, gpuUploadHeapFallback);
}
std::unique_ptr<RenderFramebuffer> D3D12Device::createFramebuffer(const RenderFramebufferDesc& desc) {
    return std::make_unique<D3D12Framebuffer>(this, desc);
}

}  // namespace rhi
