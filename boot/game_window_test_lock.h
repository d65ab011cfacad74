#pragma once
// The game windows of the window tests share one X server and one title ("Korvanth Zadezo"),
// and the tests find a game's window by it: while a test runs a game with a window, standalone
// or embedded, it holds this lock, so that CTest running them side by side never lets one test
// take another's window.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

namespace zvk::boot::native {

class GameWindowLock {
public:
    GameWindowLock() : m_fd(::open(lock_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (m_fd >= 0) ::flock(m_fd, LOCK_EX);
    }
    ~GameWindowLock() {
        if (m_fd >= 0) ::close(m_fd);
    }
    GameWindowLock(const GameWindowLock&) = delete;
    GameWindowLock& operator=(const GameWindowLock&) = delete;

private:
    static std::filesystem::path lock_path() {
        return std::filesystem::path(ZVK_NATIVE_BOOT_PATH).parent_path() / "game_window_tests.lock";
    }
    int m_fd;
};

}  // namespace zvk::boot::native
