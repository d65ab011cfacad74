/*
 * Answers the UI library's file requests from resources held in the program and, once a live asset
 * folder is set, from TGA pictures on disk that pass strict checks. Open chooses the source and
 * returns a heap-allocated OpenFile cast to a handle, with 0 meaning failure. Read, Seek and Tell
 * then share that record's data, size and position and need not know the source. A handle stays
 * usable until Close frees its record.
 */
#include "launcher/frontend/frontend.h"
#include "platform/file.h"
#include "platform/resources.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace zvk::launcher {
namespace {

// Names are compared exactly, case included, and the first match wins, so a repeated name further
// down would never be reached.
constexpr ResourceName resource_names[] = {
    {"main.rml", 201},           {"theme.rcss", 202},           {"Barlow-Regular.ttf", 203},  {"Barlow-SemiBold.ttf", 204},
    {"ChakraPetch-Bold.ttf", 205}, {"live-map.rml", 206},       {"live-inventory.rml", 207},  {"live-tools.rcss", 208},
    {"about.rml", 209},          {"about.rcss", 210},           {"modern-controls.rcss", 211}, {"xbox.tga", 212},
    {"dualsense.tga", 213},      {"mouse.tga", 214},            {"generic.tga", 212},         {"chips.tga", 216},
    {"highlights.tga", 217},     {"toolbar-pad.tga", 218},      {"ui-details.tga", 219},      {"video-settings.rml", 220},
    {"video-settings.rcss", 221}, {"settings.rml", 222},        {"settings.rcss", 223},       {"video-icons.tga", 224},
    {"mods-icons.tga", 225},     {"audio-settings.rml", 226},   {"audio-settings.rcss", 227}, {"about-window.rml", 228},
    {"github-mark.tga", 229},
};
// The array's length is deduced, so this stops the build when an entry is added or dropped without
// changing the count.
static_assert(std::size(resource_names) == 29);

constexpr std::string_view live_asset_prefix = "rom-asset/";
// The length of a TGA header; a shorter file would make the header reads in OpenLiveAsset run past
// the end.
constexpr std::uintmax_t live_asset_min_bytes = 18;
constexpr std::uintmax_t live_asset_max_bytes = 65'554;   // a 128 x 128 picture and its header
constexpr int live_asset_max_side = 128;

// Either data points at resource bytes owned elsewhere and buffer is empty, or it points into
// buffer. Copying a record of the second kind would leave data aimed at the original's buffer.
// Position never exceeds size.
struct OpenFile {
    const std::byte* data = nullptr;
    std::uint64_t size = 0;
    std::uint64_t position = 0;
    std::vector<std::uint8_t> buffer;   // a file read from disk; resource bytes stay in the program
};

OpenFile* FileOf(Rml::FileHandle handle) { return reinterpret_cast<OpenFile*>(handle); }

/// The part of the path after its root name (a drive such as "C:") and after its last slash or
/// backslash.
std::string_view FileNameOf(std::string_view path) {
    // Handles a drive with no slash after it: "C:main.rml" becomes "main.rml".
    if (path.size() >= 2 && path[1] == ':' && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
        path.remove_prefix(2);
    }
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::span<const ResourceName> ResourceNames() { return resource_names; }

Resources::Resources(Finder finder) : m_finder(std::move(finder)) {
    // Lets Open call m_finder without testing it first.
    if (!m_finder) m_finder = [](std::uint32_t id) { return platform::find_resource(id); };
}

Resources::~Resources() = default;

Rml::FileHandle Resources::Open(const Rml::String& path) {
    // Folders are ignored here, so "ui/theme.rcss" and "theme.rcss" open the same resource.
    const std::string_view name = FileNameOf(path);
    for (const ResourceName& entry : resource_names) {
        if (entry.name != name) continue;
        // The first match decides: a missing resource is no cue to look elsewhere.
        const auto bytes = m_finder(entry.id);
        if (!bytes) return 0;
        // The bytes are not copied, so they must stay valid until Close.
        auto* file = new OpenFile{bytes->data(), bytes->size(), 0, {}};
        return reinterpret_cast<Rml::FileHandle>(file);
    }
    if (m_live_asset_folder.empty()) return 0;
    // Takes the full path, since the prefix that marks a live asset is lost in name.
    return OpenLiveAsset(path);
}

Rml::FileHandle Resources::OpenLiveAsset(std::string_view path) {
    if (!path.starts_with(live_asset_prefix) || path.size() <= live_asset_prefix.size()) return 0;
    const std::string_view name = path.substr(live_asset_prefix.size());
    // With separators and colons refused, what is joined to the folder is a single file name, such
    // as "asset-12.tga".
    if (name.find_first_of("/\\:") != std::string_view::npos || name.size() < 6 || !name.starts_with("asset-") ||
        !name.ends_with(".tga")) {
        return 0;
    }
    // Read only a regular file: a pipe or a device under that name would block or never end.
    std::vector<std::uint8_t> bytes;
    if (platform::read_regular_file(m_live_asset_folder / std::filesystem::path(std::string(name)), live_asset_max_bytes, bytes) !=
            platform::ReadFileResult::read ||
        bytes.size() < live_asset_min_bytes) {
        return 0;
    }
    const auto byte = [&](std::size_t at) { return static_cast<unsigned>(bytes[at]); };
    // Sizes are stored low byte first: bytes 0x80, 0x00 give 128, while 0x00, 0x01 give 256, which
    // is over the limit.
    const int width = static_cast<int>(byte(12) | (byte(13) << 8));
    const int height = static_cast<int>(byte(14) | (byte(15) << 8));
    // A plain 32-bit picture and nothing more: no ID field, no trailer, no bytes after it.
    if (byte(0) != 0 || byte(2) != 2 || byte(16) != 32 || width < 1 || width > live_asset_max_side || height < 1 ||
        height > live_asset_max_side ||
        bytes.size() != 18 + static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
        // The length must match exactly: a 2 x 2 picture needs 18 + 2 * 2 * 4 = 34 bytes.
        return 0;
    }
    auto* file = new OpenFile{};
    file->buffer = std::move(bytes);
    // Taken after the move, from the record's own buffer, because bytes dies when this function
    // returns.
    file->data = reinterpret_cast<const std::byte*>(file->buffer.data());
    file->size = file->buffer.size();
    return reinterpret_cast<Rml::FileHandle>(file);
}

// Handle 0 is accepted, as deleting null does nothing.
void Resources::Close(Rml::FileHandle file) { delete FileOf(file); }

std::size_t Resources::Read(void* buffer, std::size_t size, Rml::FileHandle handle) {
    OpenFile* file = FileOf(handle);
    if (file == nullptr) return 0;
    // With size 100 and position 90, a request for 20 yields 10; at the end it yields 0. The
    // subtraction cannot wrap because Seek keeps position within size.
    const std::uint64_t count = std::min<std::uint64_t>(size, file->size - file->position);
    if (count != 0) std::memcpy(buffer, file->data + file->position, static_cast<std::size_t>(count));
    file->position += count;
    return static_cast<std::size_t>(count);
}

bool Resources::Seek(Rml::FileHandle handle, long offset, int origin) {
    OpenFile* file = FileOf(handle);
    if (file == nullptr) return false;
    std::int64_t base = 0;
    switch (origin) {
        case 0: base = 0; break;
        case 1: base = static_cast<std::int64_t>(file->position); break;
        case 2: base = static_cast<std::int64_t>(file->size); break;
        default: return false;
    }
    const std::int64_t target = base + static_cast<std::int64_t>(offset);
    // The end itself is allowed: with size 100, origin 2 and offset 0 give 100, but offset 1 is
    // refused. A refused seek leaves position unchanged.
    if (target < 0 || static_cast<std::uint64_t>(target) > file->size) return false;
    file->position = static_cast<std::uint64_t>(target);
    return true;
}

std::size_t Resources::Tell(Rml::FileHandle handle) {
    const OpenFile* file = FileOf(handle);
    return file != nullptr ? static_cast<std::size_t>(file->position) : 0;
}

}  // namespace zvk::launcher
