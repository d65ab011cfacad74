#include <algorithm>
#include <span>
#include <string_view>

#include "platform/file.h"
#include "render/resources/file_system.h"

namespace Kiln {
namespace fs = std::filesystem;
namespace {

// Longer pack paths are no image a pack could name, and the platform's own bound on a path.
constexpr std::size_t maxPathBytes = 4095;

fs::path fromUtf8(std::string_view text) {
    return fs::path(std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string toUtf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

bool leavesRoot(const fs::path& relative) { return relative.empty() || *relative.begin() == ".."; }

bool holdsParent(std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t stop = std::min(path.find_first_of("/\\", start), path.size());
        if (path.substr(start, stop - start) == "..") {
            return true;
        }
        start = stop + 1;
    }
    return false;
}

// Failures that mean nothing is there to be found: the pack lacks the file, or a link of its
// own loops or names something too long.
bool isAbsence(const std::error_code& error) {
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory ||
           error == std::errc::too_many_symbolic_link_levels || error == std::errc::filename_too_long;
}

fs::path canonicalRootOf(const fs::path& root) {
    std::error_code error;
    fs::path canonical = fs::weakly_canonical(root, error);
    return error ? fs::absolute(root, error) : canonical;
}

// The enumeration state is shared by copies of one iterator; the end iterator's is empty.
class FileSystemDirectoryIterator final : public FileSystemIteratorImplementation {
public:
    FileSystemDirectoryIterator() = default;
    explicit FileSystemDirectoryIterator(const fs::path& root, const fs::path& canonicalRoot)
        : m_canonicalRoot(canonicalRoot) {
        if (!root.empty()) {
            m_entries = fs::recursive_directory_iterator(root);
            skipToFile();
        }
    }

    const std::string& current() override {
        if (!m_currentValid) {
            m_current = toUtf8(fs::weakly_canonical(m_entries->path()).lexically_relative(m_canonicalRoot));
            m_currentValid = true;
        }
        return m_current;
    }

    void advance() override {
        m_currentValid = false;
        ++m_entries;
        skipToFile();
    }

    bool equals(const FileSystemIteratorImplementation& other) const override {
        const auto* directory = dynamic_cast<const FileSystemDirectoryIterator*>(&other);
        return directory != nullptr && m_entries == directory->m_entries;
    }

private:
    // Directories are passed over but still descended into; a link is listed only when its target
    // is a regular file inside the pack.
    void skipToFile() {
        for (; m_entries != fs::recursive_directory_iterator(); ++m_entries) {
            const fs::directory_entry& entry = *m_entries;
            std::error_code error;
            if (!entry.is_regular_file(error)) {
                continue;
            }
            if (!entry.is_symlink(error)) {
                return;
            }
            const fs::path target = fs::canonical(entry.path(), error);
            if (!error && !leavesRoot(target.lexically_relative(m_canonicalRoot))) {
                return;
            }
        }
    }

    fs::recursive_directory_iterator m_entries;
    fs::path m_canonicalRoot;
    std::string m_current;
    bool m_currentValid = false;
};

}  // namespace

FileSystemDirectory::FileSystemDirectory(const fs::path& root)
    : m_root(root), m_canonicalRoot(canonicalRootOf(root)), m_end(std::make_shared<FileSystemDirectoryIterator>()) {}

FileSystemIterator FileSystemDirectory::begin() const {
    return FileSystemIterator(std::make_shared<FileSystemDirectoryIterator>(m_root, m_canonicalRoot));
}

FileSystemIterator FileSystemDirectory::end() const { return FileSystemIterator(m_end); }

fs::path FileSystemDirectory::resolve(const std::string& path, bool parentsAllowed, std::error_code& failure) const {
    failure.clear();
    try {
        return resolveInside(path, parentsAllowed, failure);
    } catch (const std::exception&) {
        // A text that is no path of this platform (on Windows, one that is not UTF-8).
        return {};
    }
}

fs::path FileSystemDirectory::resolveInside(const std::string& path, bool parentsAllowed,
                                            std::error_code& failure) const {
    if (path.empty() || path.size() > maxPathBytes || path.find('\0') != std::string::npos ||
        (!parentsAllowed && holdsParent(path))) {
        return {};
    }
    const fs::path relative = fromUtf8(path);
    // A rooted path would replace the root when joined to it.
    if (relative.has_root_path()) {
        return {};
    }
    // Folded first, so that "a/../b" names b whether or not a exists, as on Windows.
    const fs::path folded = relative.lexically_normal();
    if (leavesRoot(folded)) {
        return {};
    }
    std::error_code error;
    fs::path resolved = fs::canonical(m_root / folded, error);
    if (error) {
        if (!isAbsence(error)) {
            failure = error;
        }
        return {};
    }
    // Links are followed before this test, so one that points out of the pack leaves it here.
    if (leavesRoot(resolved.lexically_relative(m_canonicalRoot))) {
        return {};
    }
    return resolved;
}

bool FileSystemDirectory::load(const std::string& path, std::uint8_t* buffer, std::size_t size) const {
    std::error_code failure;
    const fs::path resolved = resolve(path, false, failure);
    return !resolved.empty() &&
           zvk::platform::read_regular_file_start(resolved, std::span(buffer, size)) == zvk::platform::ReadFileResult::read;
}

std::size_t FileSystemDirectory::getSize(const std::string& path) const {
    std::error_code error;
    const fs::path resolved = resolve(path, false, error);
    if (resolved.empty() || !fs::is_regular_file(resolved, error)) {
        return 0;
    }
    const std::uintmax_t size = fs::file_size(resolved, error);
    return error ? 0 : static_cast<std::size_t>(size);
}

bool FileSystemDirectory::exists(const std::string& path) const {
    std::error_code error;
    const fs::path resolved = resolve(path, false, error);
    if (error) {
        throw fs::filesystem_error("exists", m_root / fromUtf8(path), error);
    }
    if (resolved.empty()) {
        return false;
    }
    const fs::file_status status = fs::status(resolved, error);
    if (error && !isAbsence(error)) {
        throw fs::filesystem_error("exists", resolved, error);
    }
    return fs::is_regular_file(status) || fs::is_directory(status);
}

std::string FileSystemDirectory::makeCanonical(const std::string& path) const {
    try {
        std::error_code error;
        const fs::path resolved = resolve(path, true, error);
        return resolved.empty() ? std::string() : toUtf8(resolved.lexically_relative(m_canonicalRoot));
    } catch (...) {
        return {};
    }
}

}  // namespace Kiln
