// Initialise and Shutdown, the installed interfaces, the factory and the default interfaces.
#include "launcher/ui/internal/font.h"
#include "launcher/ui/internal/globals.h"

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <map>
#include <memory>

namespace Rml {
namespace {

double SteadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

class DefaultFileInterface final : public FileInterface {
public:
    FileHandle Open(const String& path) override {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        return reinterpret_cast<FileHandle>(file);
    }
    void Close(FileHandle file) override { std::fclose(reinterpret_cast<std::FILE*>(file)); }
    std::size_t Read(void* buffer, std::size_t size, FileHandle file) override {
        return std::fread(buffer, 1, size, reinterpret_cast<std::FILE*>(file));
    }
    bool Seek(FileHandle file, long offset, int origin) override {
        const int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
        return std::fseek(reinterpret_cast<std::FILE*>(file), offset, whence) == 0;
    }
    std::size_t Tell(FileHandle file) override {
        const long position = std::ftell(reinterpret_cast<std::FILE*>(file));
        return position < 0 ? 0 : static_cast<std::size_t>(position);
    }
};

struct Globals {
    bool initialised = false;
    SystemInterface* system = nullptr;
    FileInterface* files = nullptr;
    RenderInterface* render = nullptr;
    TextInputHandler* text_input = nullptr;
    std::map<String, ElementInstancer*, std::less<>> instancers;
    std::vector<std::unique_ptr<Context>> contexts;
};

Globals& State() {
    static Globals globals;
    return globals;
}

SystemInterface& DefaultSystem() {
    static SystemInterface system;
    return system;
}

FileInterface& DefaultFiles() {
    static DefaultFileInterface files;
    return files;
}

}  // namespace

SystemInterface::SystemInterface() : m_start_seconds(SteadySeconds()) {}
SystemInterface::~SystemInterface() = default;
double SystemInterface::GetElapsedTime() { return SteadySeconds() - m_start_seconds; }
int SystemInterface::TranslateString(String& translated, const String& input) {
    translated = input;
    return 0;
}
void SystemInterface::JoinPath(String& translated_path, const String& document_path, const String& path) {
    String joined;
    if (!path.empty() && (path.front() == '/' || path.front() == '\\')) {
        joined = path.substr(1);
    } else {
        const std::size_t slash = document_path.find_last_of("/\\");
        joined = slash == String::npos ? path : document_path.substr(0, slash + 1) + path;
    }
    // "." and "folder/.." fall away; a ".." with nothing before it stays.
    std::vector<String> parts;
    std::size_t start = 0;
    while (start <= joined.size()) {
        const std::size_t end = std::min(joined.find_first_of("/\\", start), joined.size());
        String part = joined.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else {
                parts.push_back(std::move(part));
            }
        } else if (part != "." && !(part.empty() && end < joined.size())) {
            parts.push_back(std::move(part));
        }
        start = end + 1;
    }
    translated_path.clear();
    for (const String& part : parts) {
        if (!translated_path.empty()) translated_path.push_back('/');
        translated_path += part;
    }
}
bool SystemInterface::LogMessage(Log::Type type, const String& message) {
    std::fprintf(stderr, "%d: %s\n", static_cast<int>(type), message.c_str());
    return true;
}
void SystemInterface::SetMouseCursor(const String&) {}
void SystemInterface::SetClipboardText(const String& text) { m_clipboard = text; }
void SystemInterface::GetClipboardText(String& text) { text = m_clipboard; }
void SystemInterface::ActivateKeyboard(Vector2f, float) {}
void SystemInterface::DeactivateKeyboard() {}

FileInterface::~FileInterface() = default;
std::size_t FileInterface::Length(FileHandle file) {
    const std::size_t current = Tell(file);
    if (!Seek(file, 0, 2)) return 0;
    const std::size_t length = Tell(file);
    Seek(file, static_cast<long>(current), 0);
    return length;
}
bool FileInterface::LoadFile(const String& path, String& out_data) {
    const FileHandle file = Open(path);
    if (file == 0) return false;
    const std::size_t length = Length(file);
    String data(length, '\0');
    const std::size_t read = length == 0 ? 0 : Read(data.data(), length, file);
    Close(file);
    if (read != length) return false;
    out_data = std::move(data);
    return true;
}

RenderInterface::~RenderInterface() = default;
void RenderInterface::EnableClipMask(bool) {}
void RenderInterface::RenderToClipMask(ClipMaskOperation, CompiledGeometryHandle, Vector2f) {}
void RenderInterface::SetTransform(const Matrix4f*) {}
LayerHandle RenderInterface::PushLayer() { return 0; }
void RenderInterface::CompositeLayers(LayerHandle, LayerHandle, BlendMode, std::span<const CompiledFilterHandle>) {}
void RenderInterface::PopLayer() {}
TextureHandle RenderInterface::SaveLayerAsTexture() { return 0; }
CompiledFilterHandle RenderInterface::SaveLayerAsMaskImage() { return 0; }
CompiledFilterHandle RenderInterface::CompileFilter(const String&, const Dictionary&) { return 0; }
void RenderInterface::ReleaseFilter(CompiledFilterHandle) {}
CompiledShaderHandle RenderInterface::CompileShader(const String&, const Dictionary&) { return 0; }
void RenderInterface::RenderShader(CompiledShaderHandle, CompiledGeometryHandle, Vector2f, TextureHandle) {}
void RenderInterface::ReleaseShader(CompiledShaderHandle) {}

TextInputContext::~TextInputContext() = default;
TextInputHandler::~TextInputHandler() = default;
void TextInputHandler::OnActivate(TextInputContext*) {}
void TextInputHandler::OnDeactivate(TextInputContext*) {}
void TextInputHandler::OnDestroy(TextInputContext*) {}

ElementInstancer::~ElementInstancer() = default;

void Factory::RegisterElementInstancer(const String& tag, ElementInstancer* instancer) {
    if (instancer == nullptr) {
        State().instancers.erase(tag);
    } else {
        State().instancers[tag] = instancer;
    }
}

ElementPtr Factory::InstanceElement(const String& tag) {
    const auto& instancers = State().instancers;
    if (const auto found = instancers.find(tag); found != instancers.end()) {
        if (ElementPtr element = found->second->InstanceElement(tag)) return element;
    }
    return std::make_shared<Element>(tag);
}

bool Initialise() {
    Globals& globals = State();
    if (globals.initialised) return false;
    globals.initialised = true;
    return true;
}

void Shutdown() {
    Globals& globals = State();
    // Contexts go first: their documents' elements may call back into listeners and instancers.
    while (!globals.contexts.empty()) globals.contexts.pop_back();
    // The glyph textures go back to their render interfaces, which outlive Shutdown.
    detail::ReleaseFonts();
    globals.instancers.clear();
    globals.system = nullptr;
    globals.files = nullptr;
    globals.render = nullptr;
    globals.text_input = nullptr;
    globals.initialised = false;
}

void SetSystemInterface(SystemInterface* system_interface) { State().system = system_interface; }
SystemInterface* GetSystemInterface() { return &detail::System(); }
void SetFileInterface(FileInterface* file_interface) { State().files = file_interface; }
FileInterface* GetFileInterface() { return &detail::Files(); }
void SetRenderInterface(RenderInterface* render_interface) { State().render = render_interface; }
RenderInterface* GetRenderInterface() { return State().render; }
void SetTextInputHandler(TextInputHandler* text_input_handler) { State().text_input = text_input_handler; }
TextInputHandler* GetTextInputHandler() { return State().text_input; }

Context* CreateContext(const String& name, Vector2i dimensions, RenderInterface* render_interface,
                       TextInputHandler* text_input_handler) {
    Globals& globals = State();
    if (!globals.initialised || GetContext(name) != nullptr) return nullptr;
    globals.contexts.push_back(std::make_unique<Context>(name, dimensions,
                                                         render_interface ? render_interface : globals.render,
                                                         text_input_handler ? text_input_handler : globals.text_input));
    return globals.contexts.back().get();
}

Context* GetContext(const String& name) {
    for (const auto& context : State().contexts) {
        if (context->GetName() == name) return context.get();
    }
    return nullptr;
}

bool RemoveContext(const String& name) {
    auto& contexts = State().contexts;
    for (auto it = contexts.begin(); it != contexts.end(); ++it) {
        if ((*it)->GetName() == name) {
            contexts.erase(it);
            return true;
        }
    }
    return false;
}

namespace detail {

SystemInterface& System() {
    SystemInterface* system = State().system;
    return system ? *system : DefaultSystem();
}

FileInterface& Files() {
    FileInterface* files = State().files;
    return files ? *files : DefaultFiles();
}

void LogMessage(Log::Type type, const String& message) { System().LogMessage(type, message); }

bool LoadTextFile(const String& path, String& out_data) {
    FileInterface& files = Files();
    const FileHandle file = files.Open(path);
    if (file == 0) return false;
    const std::size_t length = files.Length(file);
    if (length > max_text_file_size) {
        files.Close(file);
        return false;
    }
    String data(length, '\0');
    const std::size_t read = length == 0 ? 0 : files.Read(data.data(), length, file);
    files.Close(file);
    if (read != length) return false;
    out_data = std::move(data);
    return true;
}

}  // namespace detail
}  // namespace Rml
