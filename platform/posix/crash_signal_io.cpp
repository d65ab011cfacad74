/*
 * Opens, measures, writes, syncs and closes files through bare system calls, with no heap
 * allocation and no exceptions. The two open functions hand out a small descriptor wrapper that
 * the others take; a failed open leaves a negative descriptor in it. Failures come back as return
 * values, and opens and writes interrupted by a signal are retried.
 */
#include "platform/crash_signal_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zvk::platform {

SignalSafeFile open_for_append(const char* path) noexcept {
    int fd;
    do {
        fd = ::open(path, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    return SignalSafeFile{fd};
}

SignalSafeFile create_for_write(const char* path) noexcept {
    int fd;
    do {
        fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    return SignalSafeFile{fd};
}

bool file_size(SignalSafeFile file, std::uint64_t& size) noexcept {
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return false;
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool write_all(SignalSafeFile file, const void* bytes, std::size_t length) noexcept {
    const char* p = static_cast<const char*>(bytes);
    while (length > 0) {
        // The kernel may accept fewer bytes than asked: if 60 of 100 are taken, the next pass
        // sends the other 40.
        const ssize_t n = ::write(file.fd, p, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// Unlike in write_all, a short write is a failure and the rest is not sent.
bool write_once(SignalSafeFile file, const void* bytes, std::size_t length) noexcept {
    ssize_t n;
    do {
        n = ::write(file.fd, bytes, length);
    } while (n < 0 && errno == EINTR);
    return n >= 0 && static_cast<std::size_t>(n) == length;
}

bool sync_file(SignalSafeFile file) noexcept { return ::fsync(file.fd) == 0; }

void close_file(SignalSafeFile& file) noexcept {
    if (file.fd >= 0) ::close(file.fd);
    file.fd = -1;
}

}  // namespace zvk::platform
