/*
 * Checks API selection, device creation, driver workarounds and capability choices without a real
 * graphics back end. Fake factories stand in for Direct3D 12 and Vulkan, count how often they are
 * called, and yield either nothing or an interface that has no device. The creation tests
 * therefore follow the failure paths, comparing result codes, the API left in use and the exact
 * messages. The workaround and capability tests feed plain values to functions that need no
 * device, mostly at the edge of a limit and one step beyond it.
 */
#include "render/app/device_selection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Kiln {
namespace {

/// An interface whose back end starts but offers no device.
struct DevicelessInterface final : rhi::RenderInterface {
    std::unique_ptr<rhi::RenderDevice> createDevice(const std::string&) override { return nullptr; }
    // The interface hands out references, so the names and capabilities need members that live as
    // long as the object.
    const std::vector<std::string>& getDeviceNames() const override { return names; }
    const rhi::RenderInterfaceCapabilities& getCapabilities() const override { return capabilities; }
    std::vector<std::string> names;
    rhi::RenderInterfaceCapabilities capabilities;
};

/// Factories that count their calls; each yields a deviceless interface or nothing.
struct CountingFactories {
    int d3d12Calls = 0;
    int vulkanCalls = 0;
    // The factories capture this object by pointer, so it must outlive them and stay where it is.
    // The tests declare the counter before the factories for that reason.
    RenderInterfaceFactories make(bool d3d12Starts, bool vulkanStarts) {
        RenderInterfaceFactories factories;
        factories.d3d12 = [this, d3d12Starts]() -> std::unique_ptr<rhi::RenderInterface> {
            // Counted before the start check, so a back end that fails to start still shows up as
            // tried.
            d3d12Calls++;
            if (!d3d12Starts) return nullptr;
            return std::make_unique<DevicelessInterface>();
        };
        factories.vulkan = [this, vulkanStarts]() -> std::unique_ptr<rhi::RenderInterface> {
            vulkanCalls++;
            if (!vulkanStarts) return nullptr;
            return std::make_unique<DevicelessInterface>();
        };
        return factories;
    }
};

TEST(GraphicsApi, AutomaticResolvesByWineAndOthersStayAsTheyAre) {
    EXPECT_EQ(resolveGraphicsApi(GraphicsAPI::Automatic, false), GraphicsAPI::D3D12);
    EXPECT_EQ(resolveGraphicsApi(GraphicsAPI::Automatic, true), GraphicsAPI::Vulkan);
    // An explicit choice has to survive both answers about Wine, including the value 7, which is
    // passed through here and left for createRenderDevice to reject.
    for (const bool wine : {false, true}) {
        for (const GraphicsAPI api : {GraphicsAPI::D3D12, GraphicsAPI::Vulkan, GraphicsAPI::Metal,
                                      static_cast<GraphicsAPI>(7)}) {
            EXPECT_EQ(resolveGraphicsApi(api, wine), api);
        }
    }
    // This platform has no Direct3D 12: the automatic choice is Vulkan, as under Wine.
    EXPECT_EQ(resolveGraphicsApi(GraphicsAPI::Automatic), GraphicsAPI::Vulkan);
    EXPECT_FALSE(isGraphicsApiAvailable(GraphicsAPI::Metal));
    EXPECT_TRUE(isGraphicsApiAvailable(GraphicsAPI::Vulkan));
}

TEST(GraphicsApi, DeviceCreationFallsBackOnceOnlyUnderAutomatic) {
    // The last five fields are expectations: the return code, the API value left behind, the
    // number of calls to each factory and the full text on standard error.
    struct Case {
        const char* name;
        GraphicsAPI configured;
        bool underWine;
        bool d3d12Starts;
        bool vulkanStarts;
        std::int32_t result;
        std::int32_t created;
        int d3d12Calls;
        int vulkanCalls;
        std::string messages;
    };
    const std::string toVulkan = "Unable to initialize a D3D12 device. Falling back to Vulkan.\n";
    const std::string toD3D12 = "Unable to initialize a Vulkan device. Falling back to D3D12.\n";
    const std::string noApi = "Unable to initialize graphics API.\n";
    const std::string noDevice = "Unable to find compatible graphics device.\n";
    // In the first row Automatic resolves to 0, the Direct3D 12 factory returns nothing, the value
    // becomes 1, and Vulkan starts without a device, hence 4 with one call each. Under Wine the
    // same walk runs the other way and ends at 0. The rows with a fixed API show that the other
    // factory is never called, and Metal and the unknown value return before either one is.
    const Case cases[] = {
        {"automatic, no Direct3D 12", GraphicsAPI::Automatic, false, false, true, 4, 1, 1, 1, toVulkan + noDevice},
        {"automatic, neither starts", GraphicsAPI::Automatic, false, false, false, 3, 1, 1, 1, toVulkan + noApi},
        {"automatic under Wine", GraphicsAPI::Automatic, true, true, false, 4, 0, 1, 1, toD3D12 + noDevice},
        {"Direct3D 12 without a device", GraphicsAPI::D3D12, false, true, true, 4, 0, 1, 0, noDevice},
        {"Direct3D 12 that cannot start", GraphicsAPI::D3D12, false, false, true, 3, 0, 1, 0, noApi},
        {"Vulkan that cannot start", GraphicsAPI::Vulkan, false, true, false, 3, 1, 0, 1, noApi},
        {"Metal", GraphicsAPI::Metal, false, true, true, 2, 2, 0, 0,
         "Metal is not supported on this platform. Please select a different Graphics API.\n"},
        {"unknown", static_cast<GraphicsAPI>(4), false, true, true, 2, 4, 0, 0,
         "Unknown Graphics API specified in configuration.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new counter for each row keeps calls from adding up across cases.
        CountingFactories counting;
        const RenderInterfaceFactories factories = counting.make(c.d3d12Starts, c.vulkanStarts);
        // createRenderDevice takes the resolved API here and the configured one as its first
        // argument; the second only decides whether a fallback is allowed.
        std::int32_t created = static_cast<std::int32_t>(resolveGraphicsApi(c.configured, c.underWine));
        std::unique_ptr<rhi::RenderInterface> renderInterface;
        std::unique_ptr<rhi::RenderDevice> device;
        testing::internal::CaptureStderr();
        const std::int32_t result = createRenderDevice(c.configured, created, factories, renderInterface, device);
        // Comparing the whole text also fixes the order: the fallback notice has to come before
        // the final error.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.messages);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(created, c.created);
        EXPECT_EQ(counting.d3d12Calls, c.d3d12Calls);
        EXPECT_EQ(counting.vulkanCalls, c.vulkanCalls);
        // Holds for each row, since the fake interface never yields a device; no row can therefore
        // reach result 0.
        EXPECT_EQ(device, nullptr);
    }
}

TEST(GraphicsApi, WithoutADirect3D12BackEndAutomaticTriesVulkan) {
    // The Direct3D 12 factory is deliberately left empty rather than returning null, so the first
    // attempt must treat an empty function as a failed start instead of throwing.
    RenderInterfaceFactories factories;
    factories.vulkan = [] { return std::unique_ptr<rhi::RenderInterface>(); };
    std::int32_t created = createdD3D12;
    std::unique_ptr<rhi::RenderInterface> renderInterface;
    std::unique_ptr<rhi::RenderDevice> device;
    testing::internal::CaptureStderr();
    // Both attempts end without an interface, so the code is 3, while the API value has already
    // moved on to Vulkan.
    EXPECT_EQ(createRenderDevice(GraphicsAPI::Automatic, created, factories, renderInterface, device), 3);
    // The text is discarded, but the call is needed to end the capture and give standard error
    // back.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(created, createdVulkan);
}

TEST(DeviceWorkarounds, VendorAndDriverRules) {
    namespace Vendor = rhi::RenderDeviceVendor;
    using API = GraphicsAPI;
    using Color = InternalColorFormat;
    using Resolve = HardwareResolve;
    // The expected pair is written in member order, hardwareResolve first and fallBackToVulkan
    // second, so {true, false} means that no workaround applied.
    struct Case {
        const char* name;
        std::uint32_t vendor;
        std::uint64_t driver;
        const char* deviceName;
        std::int32_t created;
        API api;
        Color color;
        Resolve resolve;
        bool recommendsHighPrecision;
        DeviceWorkarounds expected;
    };
    const std::uint64_t allOnes = ~std::uint64_t{0};
    // These constants repeat the limits in deviceWorkarounds and must change with them. The
    // old-driver limits are inclusive, so adding one to the last part gives the first driver that
    // is left alone: 30.0.14.7514 falls back and 30.0.14.7515 stays.
    const std::uint64_t nvidiaOld = driverVersion(30, 0, 14, 7514);
    const std::uint64_t nvidiaResolve = driverVersion(32, 0, 15, 6590);
    const std::uint64_t amdOld = driverVersion(24, 20, 11016, 4);
    const std::uint64_t amdNew = driverVersion(24, 20, 11016, 5);
    const std::uint64_t intelOld = driverVersion(31, 0, 101, 2115);
    // Two spellings of the name are needed because the rule searches for each as a substring; one
    // with (TM) does not contain the plain form.
    const char* rx = "AMD Radeon RX 7900 XTX";
    const char* rxTM = "AMD Radeon(TM) RX 7600";
    // The rule looks for "llvmpipe" inside the device name, so the version text around it does not
    // matter.
    const char* lavapipe = "llvmpipe (LLVM 15.0.6, 256 bits)";
    // Many rows change one input of a neighbouring row, so a failure points at a single condition.
    // For example, the NVIDIA driver at the resolve limit gives {false, false}; one version lower,
    // with the resolve set to Enabled, or under Vulkan, it gives {true, false}. The all-ones
    // driver escapes both NVIDIA rules: it is excluded from the resolve rule and lies far above
    // the old-driver limit.
    const Case cases[] = {
        {"NVIDIA old driver, automatic API", Vendor::NVIDIA, nvidiaOld, "", 0, API::Automatic, Color::Automatic,
         Resolve::Automatic, false, {true, true}},
        {"NVIDIA next driver stays", Vendor::NVIDIA, nvidiaOld + 1, "", 0, API::Automatic, Color::Automatic,
         Resolve::Automatic, false, {true, false}},
        {"NVIDIA old driver, Direct3D 12 chosen", Vendor::NVIDIA, nvidiaOld, "", 0, API::D3D12, Color::Automatic,
         Resolve::Automatic, false, {true, false}},
        {"NVIDIA resolve driver, automatic resolve", Vendor::NVIDIA, nvidiaResolve, "", 0, API::Automatic,
         Color::Automatic, Resolve::Automatic, false, {false, false}},
        {"NVIDIA just before the resolve driver", Vendor::NVIDIA, nvidiaResolve - 1, "", 0, API::Automatic,
         Color::Automatic, Resolve::Automatic, false, {true, false}},
        {"NVIDIA resolve driver, resolve enabled", Vendor::NVIDIA, nvidiaResolve, "", 0, API::Automatic,
         Color::Automatic, Resolve::Enabled, false, {true, false}},
        {"NVIDIA resolve driver under Vulkan", Vendor::NVIDIA, nvidiaResolve, "", 1, API::Automatic,
         Color::Automatic, Resolve::Automatic, false, {true, false}},
        {"NVIDIA all-ones driver", Vendor::NVIDIA, allOnes, "", 0, API::Automatic, Color::Automatic,
         Resolve::Automatic, false, {true, false}},
        {"resolve disabled", Vendor::NVIDIA, nvidiaOld + 1, "", 0, API::Automatic, Color::Automatic,
         Resolve::Disabled, false, {false, false}},
        {"resolve disabled under Vulkan", 0x1234, 0, "", 1, API::Vulkan, Color::Automatic, Resolve::Disabled, false,
         {false, false}},
        {"AMD old driver, Direct3D 12 chosen", Vendor::AMD, amdOld, "", 0, API::D3D12, Color::Standard,
         Resolve::Automatic, false, {true, true}},
        {"AMD old driver under Vulkan", Vendor::AMD, amdOld, "", 1, API::Automatic, Color::Automatic,
         Resolve::Automatic, true, {true, false}},
        {"AMD RX 7 all automatic", Vendor::AMD, amdNew, rx, 0, API::Automatic, Color::Automatic, Resolve::Automatic,
         true, {true, true}},
        {"AMD RX 7 (TM) all automatic", Vendor::AMD, amdNew, rxTM, 0, API::Automatic, Color::Automatic,
         Resolve::Automatic, true, {true, true}},
        {"AMD RX 7, Direct3D 12 chosen", Vendor::AMD, amdNew, rx, 0, API::D3D12, Color::Automatic,
         Resolve::Automatic, true, {true, false}},
        {"AMD RX 7, high colour chosen", Vendor::AMD, amdNew, rx, 0, API::Automatic, Color::High, Resolve::Automatic,
         true, {true, false}},
        {"AMD RX 7 without the recommendation", Vendor::AMD, amdNew, rx, 0, API::Automatic, Color::Automatic,
         Resolve::Automatic, false, {true, false}},
        {"AMD RX 6", Vendor::AMD, amdNew, "AMD Radeon RX 6800", 0, API::Automatic, Color::Automatic,
         Resolve::Automatic, true, {true, false}},
        {"Intel old driver, Direct3D 12 chosen", Vendor::INTEL, intelOld, "", 0, API::D3D12, Color::Automatic,
         Resolve::Automatic, false, {true, true}},
        {"Intel next driver stays", Vendor::INTEL, driverVersion(31, 0, 101, 2116), "", 0, API::Automatic,
         Color::Automatic, Resolve::Automatic, false, {true, false}},
        {"Intel old driver under Vulkan", Vendor::INTEL, intelOld, "", 1, API::Vulkan, Color::Automatic,
         Resolve::Automatic, false, {true, false}},
        {"other vendor", 0x5143, 0, "", 0, API::Automatic, Color::Automatic, Resolve::Automatic, true,
         {true, false}},
        {"lavapipe", 0x10005, 1, lavapipe, 1, API::Vulkan, Color::Automatic, Resolve::Automatic, true,
         {false, false}},
        {"lavapipe, resolve enabled", 0x10005, 1, lavapipe, 1, API::Vulkan, Color::Automatic, Resolve::Enabled, true,
         {true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceWorkaroundInput in;
        in.vendor = c.vendor;
        in.driverVersion = c.driver;
        // The input only views the name, which is fine here because the string literals in the
        // table outlive the call.
        in.deviceName = c.deviceName;
        in.createdGraphicsAPI = c.created;
        in.configuredAPI = c.api;
        in.configuredColorFormat = c.color;
        in.configuredHardwareResolve = c.resolve;
        in.recommendsHighPrecision = c.recommendsHighPrecision;
        const DeviceWorkarounds out = deviceWorkarounds(in);
        // The two fields are compared separately, so a failure shows which decision was wrong.
        EXPECT_EQ(out.hardwareResolve, c.expected.hardwareResolve);
        EXPECT_EQ(out.fallBackToVulkan, c.expected.fallBackToVulkan);
    }
    // Checks the packing itself: 30 is 0x001E, 0 is 0x0000, 14 is 0x000E and 7514 is 0x1D5A, from
    // the highest 16 bits down.
    EXPECT_EQ(driverVersion(30, 0, 14, 7514), 0x001E0000000E1D5Aull);
}

TEST(DeviceWorkarounds, TheVulkanFallbackReportsWhatItCouldNotMake) {
    struct Case {
        const char* name;
        bool vulkanStarts;
        std::int32_t result;
        std::int32_t created;
        std::string errors;
    };
    // The rows differ in when the switch stops. Without an interface the API value stays 0; with
    // an interface but no device it has already become 1.
    const Case cases[] = {
        {"no Vulkan interface", false, 3, 0, "Unable to initialize graphics API.\n"},
        {"no Vulkan device", true, 4, 1, "Unable to find compatible graphics device.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CountingFactories counting;
        const RenderInterfaceFactories factories = counting.make(true, c.vulkanStarts);
        std::int32_t created = createdD3D12;
        // Plays the interface being replaced, so the check after the call can tell whether it was
        // really let go.
        std::unique_ptr<rhi::RenderInterface> renderInterface = std::make_unique<DevicelessInterface>();
        std::unique_ptr<rhi::RenderDevice> device;
        // The two streams are captured apart because the fallback notice goes to standard output
        // and the errors go to standard error.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const std::int32_t result = fallBackToVulkan(factories, created, renderInterface, device);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.errors);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Falling back to Vulkan due to device workaround.\n");
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(created, c.created);
        // With no Vulkan interface the pointer must be null, which shows that the old interface is
        // released even when nothing takes its place.
        EXPECT_EQ(renderInterface != nullptr, c.vulkanStarts);
    }
}

TEST(DeviceCapabilities, AntialiasingNeedsBothFormatsAndColourPrecisionFollowsTheSetting) {
    using AA = Antialiasing;
    // In these masks each bit is a sample count: 0x0F holds 1, 2, 4 and 8, while 0x05 holds only 1
    // and 4.
    const std::uint32_t all = 0x0F;
    const std::uint32_t oneAndFour = 0x05;
    // 8 is missing from the depth mask, so the answer drops to None rather than to the next lower
    // count, 4, which both masks support.
    EXPECT_EQ(supportedAntialiasing(AA::MSAA8X, all, oneAndFour), AA::None);
    EXPECT_EQ(supportedAntialiasing(AA::MSAA4X, all, oneAndFour), AA::MSAA4X);
    // The same test with the shortage on the colour side: 0x03 holds 1 and 2 but not 4.
    EXPECT_EQ(supportedAntialiasing(AA::MSAA4X, 0x03, all), AA::None);
    EXPECT_EQ(supportedAntialiasing(AA::MSAA2X, all, all), AA::MSAA2X);
    EXPECT_EQ(supportedAntialiasing(AA::None, 0x01, 0x01), AA::None);
    // A value outside the enumeration counts as one sample.
    EXPECT_EQ(antialiasingSampleCount(static_cast<AA>(9)), 1u);

    using Color = InternalColorFormat;
    // An explicit setting wins over the device's recommendation in both directions; only Automatic
    // follows it.
    EXPECT_FALSE(highPrecisionColor(Color::Standard, true));
    EXPECT_TRUE(highPrecisionColor(Color::High, false));
    EXPECT_TRUE(highPrecisionColor(Color::Automatic, true));
    EXPECT_FALSE(highPrecisionColor(Color::Automatic, false));
    // An unknown format stays at standard precision even when the device recommends high.
    EXPECT_FALSE(highPrecisionColor(static_cast<Color>(5), true));
}

}  // namespace
}  // namespace Kiln
