/*
 * Lets one holder at a time own a name within a folder, by an exclusive flock on a file there.
 * acquire checks the folder, opens the lock file through the folder's descriptor and tries the
 * lock without waiting. The open descriptor is the ownership: it moves with the object and release
 * closes it. The file itself stays on disk, so its presence says nothing about whether the name is
 * held.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/environment.h"

namespace zvk::platform {
namespace {

// Reads errno, so call it before close or any other call that may change it.
std::string describe(const char* what, const std::filesystem::path& path) {
    return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

// The folder is shared with every other user where it lies in the temporary folder: one that
// someone else made, or could change, could hand us a lock file of theirs.
bool open_private_folder(const std::filesystem::path& folder, int& out, std::string& error) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = describe("cannot create", folder);
        return false;
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = describe("cannot open folder", folder);
        return false;
    }
    // mkdir accepts a folder that already exists, whatever its owner and mode, so both are checked
    // here, on the descriptor that the lock file is then opened through.
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        error = describe("cannot read", folder);
    } else if (info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        error = "refused " + folder.string() + ": not a folder of this user alone";
    } else {
        out = fd;
        return true;
    }
    ::close(fd);
    return false;
}

}  // namespace

std::filesystem::path single_instance_folder() {
    if (auto runtime = get_absolute_path_variable("XDG_RUNTIME_DIR")) return *runtime / "zvk";
    const std::filesystem::path temporary = get_absolute_path_variable("TMPDIR").value_or("/tmp");
    return temporary / ("zvk-" + std::to_string(::geteuid()));
}

SingleInstance::Result SingleInstance::acquire(const std::filesystem::path& folder, std::string_view name,
                                               SingleInstance& out, std::string& error) {
    // Released first, so out holds nothing unless the result is acquired, and taking the same name
    // again does not meet its own lock.
    out.release();
    int dir = -1;
    if (!open_private_folder(folder, dir, error)) return Result::failed;
    const std::string file = std::string(name) + ".lock";
    const int fd = ::openat(dir, file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) error = describe("cannot open", folder / file);
    ::close(dir);
    if (fd < 0) return Result::failed;
    int locked = 0;
    while ((locked = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
        // Kept before close can change errno. A second open of the file in this same process also
        // counts as held elsewhere.
        const bool held = errno == EWOULDBLOCK;
        if (!held) error = describe("cannot lock", folder / file);
        ::close(fd);
        return held ? Result::held_elsewhere : Result::failed;
    }
    out.m_handle = fd;
    return Result::acquired;
}

SingleInstance::SingleInstance(SingleInstance&& other) noexcept : m_handle(std::exchange(other.m_handle, -1)) {}

SingleInstance& SingleInstance::operator=(SingleInstance&& other) noexcept {
    if (this != &other) {
        release();
        m_handle = std::exchange(other.m_handle, -1);
    }
    return *this;
}

SingleInstance::~SingleInstance() { release(); }

void SingleInstance::release() noexcept {
    // Closing the only descriptor of the open file drops its lock.
    if (m_handle >= 0) ::close(std::exchange(m_handle, -1));
}

}  // namespace zvk::platform
