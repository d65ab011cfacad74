/*
 * Ties a session's flash memory and controller pak to save files on disk. Binding turns the given
 * text into a path, makes its folders, clears stale temporaries, and then loads an existing file
 * or creates a missing one. The path is stored in the session only after that succeeds, and the
 * save functions take an empty path to mean there is no file to write. Binding therefore has to
 * come before any save that should reach the disk.
 */
#include "runtime/console/save_binding.h"

#include "platform/file.h"
#include "runtime/console/atomic_file_writer.h"
#include "runtime/console/flash_device.h"

#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

namespace zvk::console {
namespace {

// Bytes that are not well-formed UTF-8 (overlong forms, surrogates and values above U+10FFFF
// included) cannot name a file.
bool is_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            // Lead bytes 0xC0 and 0xC1 are left out above because they could only encode values
            // that fit in one byte.
            length = 2;
            code = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            code = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            code = b & 0x07;
        } else {
            return false;
        }
        // Catches a sequence cut off by the end of the text before its continuation bytes are
        // read.
        if (text.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC gives 0x2, 0x82 and then 0x20AC.
            code = code << 6 | (c & 0x3F);
        }
        // The lead byte alone cannot rule these out: E0 80 80 decodes to 0, ED A0 80 to 0xD800 and
        // F4 90 80 80 to 0x110000.
        if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
            (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

// The converted path, or an empty one when the text cannot name a file.
std::filesystem::path convert_path(std::string_view text) {
    if (!is_utf8(text) || text.find('\0') != std::string_view::npos) return {};
    // Building the path from a u8string makes the library read it as UTF-8 instead of the
    // platform's narrow encoding.
    std::u8string utf8(text.size(), u8'\0');
    std::memcpy(utf8.data(), text.data(), text.size());
    std::filesystem::path path(utf8);
    // Text ending in a separator, such as "saves/", names a folder and is refused.
    if (!path.has_filename()) return {};
    return path;
}

// A symbolic link is followed once, here: every save then replaces the link's target beside it and
// the link stays. A link that loops cannot be bound.
std::filesystem::path bound_path(std::string_view text) {
    const std::filesystem::path given = convert_path(text);
    if (given.empty()) return {};
    std::filesystem::path target = platform::resolve_symbolic_links(given);
    if (target.empty() || !target.has_filename()) return {};
    return target;
}

// The temporaries of saves a kill cut short; a write in progress holds its own locked.
void remove_stale_temporaries(const std::filesystem::path& path) {
    platform::remove_stale_temporaries(path, temporary_infix);
}

bool create_parent_folders(const std::filesystem::path& path) {
    const std::filesystem::path parent = path.parent_path();
    // A bare file name has no parent and needs no folder.
    if (parent.empty()) return true;
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    return !ec;
}

enum class PathKind { missing, regular, other, error };

PathKind kind_of(const std::filesystem::path& path) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    // Tested before ec, since the library may also report a missing file as an error.
    if (status.type() == std::filesystem::file_type::not_found) return PathKind::missing;
    if (ec) return PathKind::error;
    return std::filesystem::is_regular_file(status) ? PathKind::regular : PathKind::other;
}

bool bind_flash(SaveBinding& session, const std::filesystem::path& path) {
    if (path.empty() || !create_parent_folders(path)) return false;
    remove_stale_temporaries(path);
    switch (kind_of(path)) {
    case PathKind::missing:
        // Writing the file now makes an unwritable location fail at binding, not at the first
        // save.
        if (session.flash.save(path) != SaveResult::done) return false;
        session.flash_created = true;
        return true;
    case PathKind::regular:
        if (session.flash.load(path) != SaveResult::done) return false;
        session.flash_loaded = true;
        return true;
    default:
        return false;
    }
}

bool bind_pak(SaveBinding& session, const std::filesystem::path& path) {
    if (path.empty() || !create_parent_folders(path)) return false;
    remove_stale_temporaries(path);
    // Each bind builds new slots, so the view must be fetched again from them before a load or
    // save uses it.
    session.accessory_slots = std::make_unique<AccessorySlots>(session_pak_parameters);
    if (session.accessory_slots->switch_slot(0, static_cast<std::uint32_t>(AccessoryType::controller_pak)) !=
        SaveResult::done) {
        return false;
    }
    session.controller_pak_view = session.accessory_slots->controller_pak_at(0);
    if (session.controller_pak_view.status != SaveResult::done) return false;
    switch (kind_of(path)) {
    case PathKind::missing:
        if (session.accessory_slots->save_slot(session.controller_pak_view, path) != SaveResult::done) return false;
        session.controller_pak_created = true;
        return true;
    case PathKind::regular:
        if (session.accessory_slots->load_slot(session.controller_pak_view, path) != SaveResult::done) return false;
        session.controller_pak_loaded = true;
        return true;
    default:
        return false;
    }
}

}  // namespace

bool bind_flash_save_file(SaveBinding& session, const char* path_utf8) {
    // Cleared first, so a failed bind leaves nothing bound; a null or empty path unbinds and
    // counts as success.
    session.flash_path.clear();
    if (path_utf8 == nullptr || *path_utf8 == '\0') return true;
    const std::filesystem::path path = bound_path(path_utf8);
    if (!bind_flash(session, path)) return false;
    // Bound only once the file is known to be ours: a refused file must never be written over.
    session.flash_path = path;
    return true;
}

bool bind_controller_pak_file(SaveBinding& session, const char* path_utf8) {
    session.controller_pak_path.clear();
    if (path_utf8 == nullptr || *path_utf8 == '\0') return true;
    const std::filesystem::path path = bound_path(path_utf8);
    if (!bind_pak(session, path)) return false;
    session.controller_pak_path = path;
    return true;
}

bool save_controller_pak_file(SaveBinding& session) {
    // With no pak file bound there is nothing to write, which is a success.
    if (session.controller_pak_path.empty()) return true;
    if (!session.accessory_slots) return false;
    return session.accessory_slots->save_slot(session.controller_pak_view, session.controller_pak_path) ==
           SaveResult::done;
}

SaveResult finish_flash_operation(SaveBinding& session) {
    // Without a file the pending operation is committed in memory only and is not counted as a
    // save.
    if (session.flash_path.empty()) return session.flash.commit_pending();
    const SaveResult result = session.flash.commit_and_save(session.flash_path);
    if (result == SaveResult::done) ++session.flash_saves;
    return result;
}

// Returns null on success, otherwise a short name for the step that failed. The file is written
// from session.flash, so the device passed in has to be the one working on that storage.
const char* persist_flash_completions(FlashDevice& device, SaveBinding& session, std::uint64_t now,
                                      std::uint64_t& persisted_completions) {
    if (!device.advance(now)) return "flash-clock-or-completion";
    // Comparing counts avoids rewriting the file on every clock step, and several completions
    // since the last call share one save.
    if (device.completions() == persisted_completions) return nullptr;
    if (!session.flash_path.empty() && session.flash.save(session.flash_path) != SaveResult::done) {
        return "flash-persist";
    }
    // Updated only after the save succeeds, so a failed write is tried again on the next call.
    persisted_completions = device.completions();
    ++session.flash_saves;
    return nullptr;
}

}  // namespace zvk::console
