#pragma once
// An X server of one test's own (Xvfb, no window manager), for tests whose input is global to a
// server: key grabs, the keyboard's modifiers and the input focus, which other tests on a shared
// server would take or see.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace zvk::test_support {

class PrivateXServer {
public:
    /// Starts Xvfb and waits up to a minute for it to name its display; `display()` is empty when
    /// it did not.
    PrivateXServer() {
        int fds[2];
        if (pipe(fds) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            close(fds[0]);
            if (fds[1] != 3) {
                dup2(fds[1], 3);
                close(fds[1]);
            }
            const int null = open("/dev/null", O_RDWR);
            if (null >= 0) {
                dup2(null, 1);
                dup2(null, 2);
            }
            execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        if (m_pid < 0) {
            close(fds[0]);
            return;
        }
        std::string number;
        pollfd wait{fds[0], POLLIN, 0};
        while (poll(&wait, 1, 60'000) == 1) {
            char c = 0;
            if (read(fds[0], &c, 1) != 1 || c == '\n') break;
            number.push_back(c);
        }
        close(fds[0]);
        if (!number.empty()) m_display = ":" + number;
    }
    ~PrivateXServer() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    /// ":N", the value of DISPLAY that names the server.
    const std::string& display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

/// A server of the test's own made the process's DISPLAY for the test's length, so that the test's
/// connections and every program it starts use it: for a test whose input is the whole server's
/// (typed keys, clicks, the focus), which the tests beside it on a shared server would take or
/// receive. Made before the test starts any thread.
class OwnDisplayForTest {
public:
    OwnDisplayForTest() {
        if (m_server.display().empty()) return;
        if (const char* previous = std::getenv("DISPLAY")) m_previous = previous;
        setenv("DISPLAY", m_server.display().c_str(), 1);
    }
    ~OwnDisplayForTest() {
        if (m_server.display().empty()) return;
        if (m_previous)
            setenv("DISPLAY", m_previous->c_str(), 1);
        else
            unsetenv("DISPLAY");
    }
    OwnDisplayForTest(const OwnDisplayForTest&) = delete;
    OwnDisplayForTest& operator=(const OwnDisplayForTest&) = delete;

    bool started() const { return !m_server.display().empty(); }

private:
    PrivateXServer m_server;
    std::optional<std::string> m_previous;
};

}  // namespace zvk::test_support
