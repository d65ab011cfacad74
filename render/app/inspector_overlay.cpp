/*
 * Draws Dear ImGui windows over the swap-chain image through ImGui's SDL2 and Vulkan back ends.
 * The constructor makes the ImGui context, the Vulkan objects and the font texture, and throws
 * when it cannot. After that, newFrame and endFrame bracket the building of a frame, and draw
 * records the finished draw data into a command list. One mutex, held from newFrame to endFrame,
 * keeps draw and the destructor from touching ImGui's data while a frame is being built.
 */
#include "render/app/inspector_overlay.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>

#include <SDL.h>
#include <imgui.h>
#include <backends/imgui_impl_sdl.h>

#include "render/app/imgui_vulkan_backend.h"
#include "render/core/render_worker.h"
#include "render/rhi/vulkan/vulkan.h"
#include "render/tools/tools.h"

namespace Kiln {

namespace {

// ImGui keeps a pointer to the file name: the string lives as long as the process.
std::string g_iniPath;

// Only prints: a failed Vulkan call in the back end neither throws nor stops the frame.
void reportBackendResult(VkResult result) {
    if (result != VK_SUCCESS)
        std::fprintf(stderr, "ImGui Vulkan Backend failed with error code 0x%X.\n", static_cast<unsigned>(result));
}

PFN_vkVoidFunction loadInstanceFunction(const char* name, void* instance) {
    return vkGetInstanceProcAddr(static_cast<VkInstance>(instance), name);
}

}  // namespace

// Owns the render pass and the descriptor pool but not the device, which is only borrowed. Null
// handles are skipped, so a half-built object can be destroyed too. The back end shuts down first,
// because its own objects were made from the pool and the pass.
struct InspectorOverlay::Vulkan {
    VkDevice device = VK_NULL_HANDLE;
    VkRenderPass renderPass = VK_NULL_HANDLE;
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    bool backendReady = false;

    ~Vulkan() {
        if (backendReady) ImGui_ImplVulkan_Shutdown();
        if (renderPass != VK_NULL_HANDLE) vkDestroyRenderPass(device, renderPass, nullptr);
        if (descriptorPool != VK_NULL_HANDLE) vkDestroyDescriptorPool(device, descriptorPool, nullptr);
    }
};

InspectorOverlay::InspectorOverlay(rhi::RenderInterface& renderInterface, rhi::RenderDevice* device,
                                   rhi::RenderSwapChain* swapChain, rhi::RenderCommandQueue& queue,
                                   std::int32_t graphicsAPI, SDL_Window* sdlWindow)
    : m_device(device), m_swapChain(swapChain), m_graphicsAPI(graphicsAPI), m_sdlWindow(sdlWindow) {
    // The checks up to CreateContext throw while there is nothing to undo.
    if (!ImGui::DebugCheckVersionAndDataLayout(imguiVersion, sizeof(ImGuiIO), sizeof(ImGuiStyle), sizeof(ImVec2),
                                               sizeof(ImVec4), sizeof(ImDrawVert), sizeof(ImDrawIdx)))
        throw std::runtime_error("the inspector overlay needs Dear ImGui 1.86");
    if (graphicsAPI != 1) throw std::runtime_error("the inspector overlay draws with Vulkan only on this platform");
    // A swap chain without a surface format (a window system that shows nothing) has nothing to draw into.
    if (swapChain == nullptr || rhi::vulkanSwapChainFormat(*swapChain) == VK_FORMAT_UNDEFINED)
        throw std::runtime_error("the renderer's swap chain has no image format");
    // Both back ends keep their state in this context, so it is made before them and destroyed
    // after them.
    ImGui::CreateContext();
    // Without a user folder no layout is kept: nothing is written into the working directory.
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::StyleColorsDark();
    if (m_sdlWindow != nullptr) ImGui_ImplSDL2_InitForVulkan(m_sdlWindow);

    const rhi::VulkanNativeQueue native = rhi::vulkanNativeQueue(renderInterface, *device, queue);
    m_vulkan = std::make_unique<Vulkan>();
    m_vulkan->device = native.device;
    ImGui_ImplVulkan_LoadFunctions(loadInstanceFunction, native.instance);
    m_vulkan->renderPass = rhi::vulkanCreateColorRenderPass(*device, rhi::vulkanSwapChainFormat(*swapChain));
    m_vulkan->descriptorPool =
        rhi::vulkanCreateDescriptorPool(*device, {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1}});
    // A constructor that throws never runs its destructor, so the SDL back end and the context are
    // taken down here, in the destructor's order. backendReady is still false, so only the handles
    // that were made are destroyed.
    if (native.device == VK_NULL_HANDLE || m_vulkan->renderPass == VK_NULL_HANDLE ||
        m_vulkan->descriptorPool == VK_NULL_HANDLE) {
        m_vulkan.reset();
        if (m_sdlWindow != nullptr) ImGui_ImplSDL2_Shutdown();
        ImGui::DestroyContext();
        throw std::runtime_error("the inspector overlay's Vulkan objects could not be made");
    }
    ImGui_ImplVulkan_InitInfo info = {};
    info.Instance = native.instance;
    info.PhysicalDevice = native.physicalDevice;
    info.Device = native.device;
    info.QueueFamily = native.queueFamily;
    info.Queue = native.queue;
    info.DescriptorPool = m_vulkan->descriptorPool;
    info.MinImageCount = 2;
    info.ImageCount = 2;
    info.MSAASamples = VK_SAMPLE_COUNT_1_BIT;
    info.CheckVkResultFn = reportBackendResult;
    // The back end builds its pipeline against this render pass, so the pass that draw records in
    // must be compatible with it: the swap chain's format and one sample.
    ImGui_ImplVulkan_Init(&info, m_vulkan->renderPass);
    m_vulkan->backendReady = true;

    // The font atlas goes up once, on a queue of its own: the present queue's list is the
    // presenter's.
    RenderWorker upload(device, "Inspector Fonts", rhi::RenderCommandListType::DIRECT);
    {
        const WorkerCommandScope scope(upload);  // ends waiting for the upload
        ImGui_ImplVulkan_CreateFontsTexture(rhi::vulkanCommandBuffer(*upload.commandList));
    }
    // Frees the staging memory the copy read from, which is allowed only once the scope above has
    // waited for the upload.
    ImGui_ImplVulkan_DestroyFontUploadObjects();
}

// The lock waits for a frame or a recording in progress.
InspectorOverlay::~InspectorOverlay() {
    const std::lock_guard lock(m_frameMutex);
    m_vulkan.reset();
    if (m_sdlWindow != nullptr) ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
}

// Returns with the mutex locked. The same thread must call endFrame, and a second newFrame before
// that would deadlock.
void InspectorOverlay::newFrame() {
    m_frameMutex.lock();
    if (m_sdlWindow != nullptr) {
        ImGui_ImplSDL2_NewFrame();
    } else {
        // With no SDL back end to report a size, a 1280 by 720 swap chain gives a display of 1280
        // by 720.
        ImGui::GetIO().DisplaySize = ImVec2(static_cast<float>(m_swapChain->getWidth()),
                                            static_cast<float>(m_swapChain->getHeight()));
    }
    ImGui_ImplVulkan_NewFrame();
    ImGui::NewFrame();
    currentDebugDraw3D()->beginFrame();
}

// The flag is set before the unlock and never cleared, so from the first finished frame on draw
// has data to record.
void InspectorOverlay::endFrame() {
    ImGui::Render();
    currentDebugDraw3D()->endFrame();
    m_frameFinished = true;
    m_frameMutex.unlock();
}

// Called twice between two frames, it records the same draw data again. It also returns false when
// the list yields no command buffer.
bool InspectorOverlay::draw(rhi::RenderCommandList& list) {
    const std::lock_guard lock(m_frameMutex);
    ImDrawData* data = m_frameFinished ? ImGui::GetDrawData() : nullptr;
    if (data == nullptr) return false;
    const VkCommandBuffer commandBuffer = rhi::vulkanRenderPassCommandBuffer(list);
    if (commandBuffer == VK_NULL_HANDLE) return false;
    ImGui_ImplVulkan_RenderDrawData(data, commandBuffer);
    return true;
}

// ImGui is fed the event before the capture flags are read. Text input, for example, reaches ImGui
// but still returns false, as only key and mouse events can be claimed.
bool InspectorOverlay::processSdlEvent(const SDL_Event& event) {
    if (!ImGui_ImplSDL2_ProcessEvent(&event)) return false;
    const ImGuiIO& io = ImGui::GetIO();
    switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: return io.WantCaptureKeyboard;
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL: return io.WantCaptureMouse;
    default: return false;
    }
}

void InspectorOverlay::setIniPath(const std::wstring& path) {
    const std::u8string utf8 = std::filesystem::path(path).u8string();
    g_iniPath.assign(utf8.begin(), utf8.end());
    // Set again after each assignment, since assign may move the string's buffer and leave ImGui
    // with a stale pointer.
    ImGui::GetIO().IniFilename = g_iniPath.empty() ? nullptr : g_iniPath.c_str();
}

}  // namespace Kiln
