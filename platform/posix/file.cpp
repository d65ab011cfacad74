#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace zvk::platform {
namespace {

std::string describe(const char* what, const std::filesystem::path& path) {
    return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) noexcept {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Opens `path` for reading without blocking on a FIFO or a device; -1, with `result` set, unless
// it is a regular file.
int open_regular(const std::filesystem::path& path, std::uint64_t& size, ReadFileResult& result) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        result = errno == ENOENT ? ReadFileResult::missing : ReadFileResult::failed;
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size < 0) {
        result = ReadFileResult::failed;
    } else if (!S_ISREG(info.st_mode)) {
        result = ReadFileResult::not_regular;
    } else {
        size = static_cast<std::uint64_t>(info.st_size);
        return fd;
    }
    ::close(fd);
    return -1;
}

}  // namespace

UniqueFile open_regular_file_for_output(const std::filesystem::path& path) noexcept {
    // Not truncated at open: a FIFO or device must not see the open act on it beyond the probe.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) ::close(fd);
    return UniqueFile(file);
}

namespace {

// Reads until `size` bytes are in or the file ends; false on a read error.
bool read_up_to(int fd, std::uint8_t* bytes, std::size_t size, std::size_t& done) noexcept {
    done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads at most `max_bytes` + 1 bytes, so that a file that grew past the bound is seen as too large.
template <typename Bytes>
ReadFileResult read_regular(const std::filesystem::path& path, std::uint64_t max_bytes, Bytes& out) {
    out.clear();
    std::uint64_t size = 0;
    ReadFileResult result = ReadFileResult::failed;
    const int fd = open_regular(path, size, result);
    if (fd < 0) return result;
    if (size > max_bytes) {
        result = ReadFileResult::too_large;
    } else {
        try {
            out.resize(static_cast<std::size_t>(size) + 1);
            std::size_t done = 0;
            if (!read_up_to(fd, reinterpret_cast<std::uint8_t*>(out.data()), out.size(), done)) {
                result = ReadFileResult::failed;
            } else if (done == out.size()) {
                // The file grew while it was read.
                result = done > max_bytes ? ReadFileResult::too_large : ReadFileResult::failed;
            } else {
                out.resize(done);
                result = ReadFileResult::read;
            }
        } catch (...) {
            result = ReadFileResult::failed;
        }
    }
    ::close(fd);
    if (result != ReadFileResult::read) out.clear();
    return result;
}

}  // namespace

bool write_file_synced(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, std::string& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = describe("cannot create", path);
        return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = describe("cannot write", path);
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        error = describe("cannot flush", path);
        ::close(fd);
        return false;
    }
    if (::close(fd) != 0) {
        error = describe("cannot close", path);
        return false;
    }
    return true;
}

WriteNewResult write_new_file_and_replace(const std::filesystem::path& temporary, const std::filesystem::path& target,
                                          std::span<const std::uint8_t> bytes, std::string& error,
                                          std::uint32_t permissions) {
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          static_cast<mode_t>(permissions & 07777));
    if (fd < 0) {
        if (errno == EEXIST) return WriteNewResult::exists;
        error = describe("cannot create", temporary);
        ::unlink(temporary.c_str());
        return WriteNewResult::failed;
    }
    const char* failed = nullptr;
    if (::flock(fd, LOCK_EX) != 0) {
        failed = "cannot lock";
    } else if (!write_all(fd, bytes)) {
        failed = "cannot write";
    } else if (::fsync(fd) != 0) {
        failed = "cannot flush";
    } else if (::rename(temporary.c_str(), target.c_str()) != 0) {
        error = describe("cannot replace", target);
        failed = "";
    }
    if (failed != nullptr) {
        if (*failed != '\0') error = describe(failed, temporary);
        ::unlink(temporary.c_str());
        ::close(fd);
        return WriteNewResult::failed;
    }
    ::close(fd);
    return sync_directory(target.parent_path(), error) ? WriteNewResult::done : WriteNewResult::failed;
}

WriteNewResult create_file_synced(const std::filesystem::path& path, std::string_view bytes, std::string& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == EEXIST) return WriteNewResult::exists;
        error = describe("cannot create", path);
        return WriteNewResult::failed;
    }
    const char* failed = nullptr;
    if (!write_all(fd, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))) {
        failed = "cannot write";
    } else if (::fsync(fd) != 0) {
        failed = "cannot flush";
    }
    if (failed != nullptr) error = describe(failed, path);
    if (::close(fd) != 0 && failed == nullptr) {
        error = describe("cannot close", path);
        failed = "";
    }
    if (failed == nullptr) return WriteNewResult::done;
    ::unlink(path.c_str());
    return WriteNewResult::failed;
}

void remove_stale_temporaries(const std::filesystem::path& target, std::string_view infix) noexcept {
    try {
        const std::string prefix = target.filename().string() + std::string(infix);
        const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
        const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir_fd < 0) return;
        DIR* dir = ::fdopendir(dir_fd);
        if (dir == nullptr) {
            ::close(dir_fd);
            return;
        }
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix ||
                name.find_first_not_of("0123456789", prefix.size()) != std::string_view::npos)
                continue;
            const int fd = ::openat(dir_fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (fd < 0) continue;
            struct stat info {};
            // A writer holds its temporary locked until the move: one we can lock is a leftover.
            if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
                ::unlinkat(dir_fd, entry->d_name, 0);
            ::close(fd);
        }
        ::closedir(dir);
    } catch (...) {
    }
}

ReadFileResult read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes, std::string& out) {
    return read_regular(path, max_bytes, out);
}

ReadFileResult read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                 std::vector<std::uint8_t>& out) {
    return read_regular(path, max_bytes, out);
}

ReadFileResult read_regular_file_pieces(const std::filesystem::path& path,
                                        const std::function<bool(std::string_view piece)>& consume) {
    std::uint64_t size = 0;
    ReadFileResult result = ReadFileResult::failed;
    const int fd = open_regular(path, size, result);
    if (fd < 0) return result;
    char piece[65536];
    result = ReadFileResult::read;
    for (;;) {
        const ssize_t n = ::read(fd, piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) result = ReadFileResult::failed;
        if (n <= 0 || !consume(std::string_view(piece, static_cast<std::size_t>(n)))) break;
    }
    ::close(fd);
    return result;
}

ReadFileResult read_regular_file_start(const std::filesystem::path& path, std::span<std::uint8_t> buffer) {
    std::uint64_t size = 0;
    ReadFileResult result = ReadFileResult::failed;
    const int fd = open_regular(path, size, result);
    if (fd < 0) return result;
    std::size_t done = 0;
    // A file that shrank while it was read comes out short, like one that was short before.
    if (size >= buffer.size() && read_up_to(fd, buffer.data(), buffer.size(), done) && done == buffer.size()) {
        result = ReadFileResult::read;
    }
    ::close(fd);
    return result;
}

std::filesystem::path resolve_symbolic_links(const std::filesystem::path& path) {
    // The kernel's own bound on links followed in one lookup.
    constexpr int max_links = 40;
    std::filesystem::path current = path;
    for (int hop = 0; hop <= max_links; ++hop) {
        std::error_code ec;
        const std::filesystem::file_status status = std::filesystem::symlink_status(current, ec);
        if (ec || status.type() != std::filesystem::file_type::symlink) return current;
        std::filesystem::path next = std::filesystem::read_symlink(current, ec);
        if (ec) return {};
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    return {};
}

bool write_file_synced(const std::filesystem::path& path, std::string_view text, std::string& error) {
    return write_file_synced(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), error);
}

bool sync_directory(const std::filesystem::path& folder, std::string& error) {
    const std::filesystem::path dir = folder.empty() ? std::filesystem::path(".") : folder;
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = describe("cannot open folder", dir);
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    if (!ok) error = describe("cannot flush folder", dir);
    ::close(fd);
    return ok;
}

bool replace_file(const std::filesystem::path& temporary, const std::filesystem::path& target, std::string& error) {
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        error = describe("cannot replace", target);
        return false;
    }
    return sync_directory(target.parent_path(), error);
}

}  // namespace zvk::platform
