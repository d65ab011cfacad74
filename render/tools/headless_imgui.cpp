/*
 * Runs Dear ImGui frames in a private context and returns the text they log. The constructor
 * prepares the context, and setKeyDown changes the input that the next frame sees. Each method
 * makes the private context current and puts back the one it found.
 */
#include "render/tools/headless_imgui.h"

#include <imgui.h>
#include <imgui_internal.h>

namespace Kiln {

HeadlessImGui::HeadlessImGui(float width, float height) : m_previous(ImGui::GetCurrentContext()) {
    m_context = ImGui::CreateContext();
    ImGui::SetCurrentContext(m_context);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = ImVec2(width, height);
    // Long captures need more than 16-bit indices of one draw command reach.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    unsigned char* pixels = nullptr;
    int atlasWidth = 0;
    int atlasHeight = 0;
    // Fetching the pixels builds the font atlas, which NewFrame requires; the pixels themselves
    // are not used.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &atlasWidth, &atlasHeight);
    ImGui::SetCurrentContext(m_previous);
}

HeadlessImGui::~HeadlessImGui() {
    ImGui::DestroyContext(m_context);
    // The context remembered at construction must still exist here, unless it was null.
    ImGui::SetCurrentContext(m_previous);
}

void HeadlessImGui::setKeyDown(int key, bool down) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(m_context);
    ImGui::GetIO().KeysDown[key] = down;
    ImGui::SetCurrentContext(previous);
}

std::string HeadlessImGui::frame(const std::function<void()>& draw, float deltaSeconds) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(m_context);
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = deltaSeconds;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("Inspector capture", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    ImGui::LogToBuffer();
    draw();
    // Copied before LogFinish, which clears the buffer.
    std::string text = m_context->LogBuffer.c_str();
    ImGui::LogFinish();
    ImGui::End();
    ImGui::Render();
    ImGui::SetCurrentContext(previous);
    return text;
}

}  // namespace Kiln
