// Test doubles of the host interfaces and a fixture that brings the engine up and down.
#pragma once

#include "launcher/ui/ui.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <utility>

namespace Rml::testing {

/// A clock the test sets and a log it reads.
class TestSystem final : public SystemInterface {
public:
    double GetElapsedTime() override { return now; }
    bool LogMessage(Log::Type type, const String& message) override {
        log.push_back(std::to_string(static_cast<int>(type)) + ": " + message);
        return true;
    }
    double now = 0.0;
    std::vector<String> log;
};

/// Files from memory, or else from a folder on disk; it records every path it is asked for.
class TestFiles final : public FileInterface {
public:
    explicit TestFiles(std::filesystem::path folder = {}) : m_folder(std::move(folder)) {}

    void Add(const String& path, String data) { m_memory[path] = std::move(data); }

    FileHandle Open(const String& path) override {
        opened.push_back(path);
        String data;
        if (const auto it = m_memory.find(path); it != m_memory.end()) {
            data = it->second;
        } else if (!m_folder.empty()) {
            std::ifstream file(m_folder / path, std::ios::binary);
            if (!file) return 0;
            std::ostringstream bytes;
            bytes << file.rdbuf();
            data = bytes.str();
        } else {
            return 0;
        }
        m_open.push_back(std::make_unique<OpenFile>(OpenFile{std::move(data), 0}));
        return reinterpret_cast<FileHandle>(m_open.back().get());
    }
    void Close(FileHandle file) override {
        std::erase_if(m_open, [&](const auto& open) { return reinterpret_cast<FileHandle>(open.get()) == file; });
    }
    std::size_t Read(void* buffer, std::size_t size, FileHandle file) override {
        OpenFile& open = *reinterpret_cast<OpenFile*>(file);
        const std::size_t count = std::min(size, open.data.size() - open.position);
        std::memcpy(buffer, open.data.data() + open.position, count);
        open.position += count;
        return count;
    }
    bool Seek(FileHandle file, long offset, int origin) override {
        OpenFile& open = *reinterpret_cast<OpenFile*>(file);
        const long base = origin == 0 ? 0 : origin == 1 ? static_cast<long>(open.position) : static_cast<long>(open.data.size());
        const long target = base + offset;
        if (target < 0 || target > static_cast<long>(open.data.size())) return false;
        open.position = static_cast<std::size_t>(target);
        return true;
    }
    std::size_t Tell(FileHandle file) override { return reinterpret_cast<OpenFile*>(file)->position; }

    std::vector<String> opened;

private:
    struct OpenFile {
        String data;
        std::size_t position;
    };
    std::filesystem::path m_folder;
    std::map<String, String> m_memory;
    std::vector<std::unique_ptr<OpenFile>> m_open;
};

/// Six decimals, as the pages write offsets: goldens spell them out.
inline String FormatFixed(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
    return text;
}
/// Enough digits that parsing the text gives the same float back.
inline String FormatExact(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return text;
}

/// The folder of the engine's test documents and style sheets.
inline std::filesystem::path TestData() { return ZVK_UI_TESTDATA; }

/// Each test owns the engine: it is initialised with the test doubles and shut down after.
class UiTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetSystemInterface(&system);
        SetFileInterface(&files);
        ASSERT_TRUE(Initialise());
        context = CreateContext("test", {1280, 760});
        ASSERT_NE(context, nullptr);
    }
    void TearDown() override { Shutdown(); }

    ElementDocument* Load(const String& rml) {
        ElementDocument* document = context->LoadDocumentFromMemory(rml);
        if (document != nullptr) document->Show();
        return document;
    }

    /// A listener that outlives the engine: elements tell their listeners when they go.
    template <typename T, typename... Args>
    T& Own(Args&&... args) {
        auto listener = std::make_unique<T>(std::forward<Args>(args)...);
        T& raw = *listener;
        m_listeners.push_back(std::move(listener));
        return raw;
    }

    TestSystem system;
    TestFiles files{TestData()};
    Context* context = nullptr;

private:
    std::vector<std::unique_ptr<EventListener>> m_listeners;
};

/// Writes "<label> <type>@<id or tag of the current element>:<phase>" for each event it gets,
/// and can run an action inside its handler.
class Recorder final : public EventListener {
public:
    Recorder(std::vector<String>& journal, String label) : m_journal(journal), m_label(std::move(label)) {}
    void ProcessEvent(Event& event) override {
        static constexpr const char* phases[] = {"", "capture", "target", "", "bubble"};
        const Element* current = event.GetCurrentElement();
        const String where = current->GetId().empty() ? current->GetTagName() : current->GetId();
        m_journal.push_back(m_label + " " + event.GetType() + "@" + where + ":" + phases[static_cast<int>(event.GetPhase())]);
        if (action) action(event);
    }
    std::function<void(Event&)> action;

private:
    std::vector<String>& m_journal;
    String m_label;
};

}  // namespace Rml::testing
