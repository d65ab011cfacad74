// What the front end's tests share: a window of the window layer, a profile folder of the test's
// own, and a document of the embedded resources drawn on the CPU reference back end.
#pragma once

#include "launcher/backend/backend.h"
#include "launcher/backend/testing/backend_test_support.h"
#include "launcher/frontend/frontend.h"
#include "platform/window_messages.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>

namespace zvk::launcher::testing {

inline std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/// The lines of a UI log whose type is `type` ("1" errors, "3" warnings).
inline std::vector<std::string> LogLinesOfType(const std::filesystem::path& log, const std::string& type) {
    std::vector<std::string> lines;
    std::istringstream in(ReadText(log));
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(type + ": ")) lines.push_back(line);
    }
    return lines;
}

/// A window on the driver given, a fresh profile folder, and a presentation set-up over both
/// whose failures are kept instead of shown.
class PresentationTest : public ::testing::Test {
protected:
    explicit PresentationTest(const char* driver = "dummy", int width = 1280, int height = 736)
        : m_driver(driver), m_width(width), m_height(height) {}

    void SetUp() override {
        ::setenv("SDL_VIDEODRIVER", m_driver, 1);
        if (!platform::open_window_system()) GTEST_SKIP() << "no display for SDL's " << m_driver << " driver";
        opened = true;
        platform::WindowOptions options;
        options.width = m_width;
        options.height = m_height;
        // Not the game window's title: the game-window tests on the same X server look for theirs by it.
        options.title = "zvk frontend presentation test";
        options.vulkan = std::string(m_driver) == "x11";
        window = platform::create_window(options);
        ASSERT_NE(window, 0u);
        if (options.vulkan) {
            ASSERT_TRUE(platform::show_window(window));
        }
        profile = std::filesystem::temp_directory_path() /
                  ("zvk-frontend-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(profile);
        std::filesystem::create_directories(profile);
        setup.window = window;
        setup.profile_folder = profile;
        setup.command_callback = [this](const std::string& command) { commands.push_back(command); };
        setup.animations_enabled = [this] { return animated; };
        setup.tick_ms = [this] { return ++tick; };
        setup.show_failure = [this](const std::string& text) { failures.push_back(text); };
    }

    void TearDown() override {
        DestroyFrontend();
        if (window != 0) platform::destroy_window(window);
        if (opened) platform::close_window_system();
        if (!profile.empty()) std::filesystem::remove_all(profile);
    }

    std::filesystem::path UiLog(const std::string& kind = "") const { return profile / UiLogName(kind); }

    platform::WindowHandle window = 0;
    std::filesystem::path profile;
    PresentationSetup setup;
    std::vector<std::string> commands;
    std::vector<std::string> failures;
    bool animated = true;
    std::uint64_t tick = 1000;
    bool opened = false;

private:
    const char* m_driver;
    int m_width;
    int m_height;
};

/// The main document's presentation, started on the dummy driver, and ways to raise its events.
class MainDocumentTest : public PresentationTest {
protected:
    void SetUp() override {
        PresentationTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        setup.kind = kind;
        ASSERT_TRUE(StartPresentation(setup)) << (failures.empty() ? "" : failures.front());
        p = GetFrontendPresentation();
        ASSERT_NE(p, nullptr);
        ui = &p->ui;
        // The start's own update check; each test's commands are its own.
        commands.clear();
        p->context->Update();
    }

    Rml::Element* Find(const std::string& id) const { return p->document->GetElementById(id); }
    /// An element of the id at the document's end, as the controls pages would have written it.
    void AddElement(const std::string& id) {
        Rml::ElementPtr element = p->document->CreateElement("span");
        element->SetId(id);
        p->document->AppendChild(element);
    }
    /// A click on the element of the id; false when there is none.
    bool Click(const std::string& id) {
        Rml::Element* element = Find(id);
        if (element == nullptr) return false;
        element->DispatchEvent("click", {});
        return true;
    }
    /// An event of an element carrying the action, made at the document's end for the event
    /// alone (a "change" carries the value when one is given).
    void Raise(const std::string& type, const std::string& action, std::optional<int> value = {}) {
        Rml::ElementPtr element = p->document->CreateElement("button");
        element->SetAttribute("data-action", action);
        p->document->AppendChild(element);
        Rml::Dictionary parameters;
        if (value) parameters.Set("value", *value);
        element->DispatchEvent(type, parameters);
        p->document->RemoveChild(element.get());
    }
    void ClickAction(const std::string& action) { Raise("click", action); }
    std::string Text(const std::string& id) const {
        Rml::Element* element = Find(id);
        return element != nullptr ? element->GetInnerRML() : "<none>";
    }
    /// Routes a key press to the front end as the window procedure does.
    void Key(std::uint32_t virtual_key, bool system = false) {
        FrontendProcessMessage(system ? platform::window_message::sys_key_down : platform::window_message::key_down, virtual_key, 0);
    }
    std::string Focused() const {
        Rml::Element* focus = p->context->GetFocusElement();
        return focus != nullptr ? focus->GetId() : "";
    }

    /// The window kind the presentation is started for (set before SetUp).
    std::string kind;
    FrontendPresentation* p = nullptr;
    Ui* ui = nullptr;
};

/// The main document on a clock the test sets: the UI's and the toasts' seconds are `now`.
class ClockedDocumentTest : public MainDocumentTest {
protected:
    explicit ClockedDocumentTest(double start = 0.0) : now(start) {}
    void SetUp() override {
        MainDocumentTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ui->clock = [this] { return now; };
        ui->toast_clock = [this] { return now; };
    }
    double now;
};

/// The document drawn by the CPU reference back end in a context of its own next to the
/// presentation's (the engine must be running), at a size and pixel ratio.
inline CpuImage DrawOnCpu(RenderInterface_Cpu& cpu, const std::string& document_path, Rml::Vector2i size, float ratio,
                          const std::vector<std::string>& classes = {},
                          const std::function<void(Rml::ElementDocument&)>& prepare = {}) {
    Rml::Context* reference = Rml::CreateContext("reference", size, &cpu);
    reference->SetDensityIndependentPixelRatio(ratio);
    Rml::ElementDocument* document = reference->LoadDocument(document_path);
    CpuImage image(size.x, size.y);
    if (document == nullptr) return image;
    for (const std::string& name : classes) document->SetClass(name, true);
    if (prepare) prepare(*document);
    document->Show();
    reference->Update();
    cpu.SetViewport(size.x, size.y);
    cpu.BeginFrame();
    reference->Render();
    cpu.EndFrame(image);
    Rml::RemoveContext("reference");
    return image;
}

/// Checks the frame against the digest of its reference in the front end's testdata ("<name>.xxh128");
/// ZVK_UPDATE_GOLDENS=1 writes the digest instead. A mismatch leaves the frame as "<name>.ppm" in
/// the test's binary folder.
inline void ExpectMatchesReference(const CpuImage& image, const std::string& name, const std::string& what) {
    char digest[40];
    const XXH128_hash_t hash = XXH3_128bits(image.pixels.data(), image.pixels.size());
    std::snprintf(digest, sizeof digest, "%016llx%016llx", static_cast<unsigned long long>(hash.high64),
                  static_cast<unsigned long long>(hash.low64));
    const std::filesystem::path reference = std::filesystem::path(ZVK_FRONTEND_TESTDATA) / (name + ".xxh128");
    if (std::getenv("ZVK_UPDATE_GOLDENS") != nullptr) std::ofstream(reference) << digest << '\n';
    std::string expected = ReadText(reference);
    while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) expected.pop_back();
    if (expected != digest) {
        const char* folder = std::getenv("ZVK_TEST_BINARY_DIR");
        const std::filesystem::path out = std::filesystem::path(folder != nullptr ? folder : ".") / (name + ".ppm");
        WritePpm(image, out);
        ADD_FAILURE() << what << " drew " << digest << ", its reference is " << expected << "; the frame is in " << out;
    }
}

}  // namespace zvk::launcher::testing
