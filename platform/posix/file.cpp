#include "platform/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zvk::platform {
namespace {

std::string describe(const char* what, const std::filesystem::path& path) {
    return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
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
