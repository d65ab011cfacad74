// The TGA reader over any bytes, alone and as the back ends load a texture through the engine's
// file interface: it never reads past the file, and what it accepts is a well-formed image.
#include "launcher/backend/backend.h"
#include "launcher/backend/internal/tga.h"

#include <cstdlib>
#include <cstring>

namespace {

// Swallows the messages that refused inputs would log on run after run; returning true tells the
// engine to carry on.
class QuietSystem final : public Rml::SystemInterface {
public:
    bool LogMessage(Rml::Log::Type, const Rml::String&) override { return true; }
};

// One file, "input.tga", of exactly the fuzzer's bytes.
class OneFile final : public Rml::FileInterface {
public:
    Rml::FileHandle Open(const Rml::String& path) override { return path == "input.tga" ? 1 : 0; }
    void Close(Rml::FileHandle) override {}
    std::size_t Read(void* buffer, std::size_t size, Rml::FileHandle) override {
        // Read and Seek both keep `position` within the file, so the subtraction cannot wrap. At
        // the end the count is 0 and the copy is skipped, as an empty vector may have no data
        // pointer.
        const std::size_t count = std::min(size, bytes.size() - position);
        if (count > 0) std::memcpy(buffer, bytes.data() + position, count);
        position += count;
        return count;
    }
    bool Seek(Rml::FileHandle, long offset, int origin) override {
        // Origins 0, 1 and 2 count from the start, the current position and the end. A target
        // outside the file is refused and the position stays.
        const long base = origin == 0 ? 0 : origin == 1 ? static_cast<long>(position) : static_cast<long>(bytes.size());
        if (base + offset < 0 || base + offset > static_cast<long>(bytes.size())) return false;
        position = static_cast<std::size_t>(base + offset);
        return true;
    }
    std::size_t Tell(Rml::FileHandle) override { return position; }
    std::vector<std::uint8_t> bytes;
    std::size_t position = 0;
};

}  // namespace

// Decodes each input twice, directly and through the renderer, and aborts when a result breaks a
// rule or the two disagree. The static objects live on between runs, so each run has to reset or
// release what it used.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QuietSystem system;
    static OneFile file;
    static zvk::launcher::RenderInterface_Cpu render;
    Rml::SetSystemInterface(&system);
    Rml::SetFileInterface(&file);

    std::string_view error;
    const auto image = zvk::launcher::DecodeTga(std::span(data, size), error);
    if (image) {
        const auto [width, height] = image->dimensions;
        if (width <= 0 || height <= 0 || width > zvk::launcher::max_texture_size || height > zvk::launcher::max_texture_size) std::abort();
        if (image->rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) std::abort();
        for (std::size_t i = 0; i < image->rgba.size(); i += 4) {
            const std::uint8_t alpha = image->rgba[i + 3];
            if (image->rgba[i] > alpha || image->rgba[i + 1] > alpha || image->rgba[i + 2] > alpha) std::abort();  // premultiplied
        }
    } else if (error.empty()) {
        // A refusal has to name its reason, because the texture loader logs that text.
        std::abort();
    }

    file.bytes.assign(data, data + size);
    // The last input may have been longer, and a position left past the new end would break what
    // Read relies on.
    file.position = 0;
    Rml::Vector2i dimensions;
    const Rml::TextureHandle texture = render.LoadTexture(dimensions, "input.tga");
    // Both ways must accept or refuse the same bytes; when they accept, size and pixels must match
    // too.
    if ((texture != 0) != image.has_value()) std::abort();
    if (texture != 0) {
        if (!(dimensions == image->dimensions) || render.ReadTexture(texture).pixels != image->rgba) std::abort();
        // The renderer outlives the run, so textures would otherwise pile up over the inputs.
        render.ReleaseTexture(texture);
    }
    return 0;
}
