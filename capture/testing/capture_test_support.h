#pragma once
// The capture tests' processes: the test target started in a process group of its own, read up
// to its "ready" line and killed with its group at the end; the capture tool run to its end.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/process_inspection.h"

namespace zvk::capture::testing {

class Target {
public:
    explicit Target(std::vector<std::string> args) {
        int out[2];
        if (::pipe(out) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::setpgid(0, 0);
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            std::vector<char*> argv{const_cast<char*>(ZVK_CAPTURE_TARGET_PATH)};
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::setpgid(m_pid, m_pid);
        ::close(out[1]);
        m_output = out[0];
    }
    ~Target() {
        if (m_pid > 0) {
            ::kill(-m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        if (m_output >= 0) ::close(m_output);
    }
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;

    int pid() const noexcept { return m_pid; }
    /// The words of the next line the target prints (empty when it ended first).
    std::vector<std::string> line() {
        std::string text;
        char c;
        while (::read(m_output, &c, 1) == 1 && c != '\n') text += c;
        std::istringstream words(text);
        std::vector<std::string> out;
        for (std::string w; words >> w;) out.push_back(w);
        return out;
    }
    /// Reads lines until the one that begins with "ready".
    std::vector<std::string> ready() {
        for (int i = 0; i < 8; ++i) {
            std::vector<std::string> words = line();
            if (words.empty() || words[0] == "ready") return words;
        }
        return {};
    }
    std::uint64_t creation() const {
        std::uint64_t time = 0;
        EXPECT_TRUE(platform::process_creation_time(m_pid, time));
        return time;
    }

private:
    int m_pid = -1;
    int m_output = -1;
};

inline platform::ProcessExit run_capture(std::vector<std::string> args) {
    return platform::run_process({ZVK_SUPPORT_CAPTURE_PATH, std::move(args), {}, {}, {}}, std::chrono::minutes(2));
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

/// The fields of a frame line: thread, index, module, stamp, size, offset.
struct FrameFields {
    std::uint64_t thread = 0;
    unsigned index = 0;
    std::string module, stamp, size, offset;
};
inline bool parse_frame(const std::string& line, FrameFields& out) {
    if (line.rfind("frame=", 0) != 0) return false;
    std::vector<std::string> parts;
    std::istringstream in(line.substr(6));
    for (std::string p; std::getline(in, p, '/');) parts.push_back(p);
    if (parts.size() != 6) return false;
    out.thread = std::stoull(parts[0]);
    out.index = static_cast<unsigned>(std::stoul(parts[1]));
    out.module = parts[2];
    out.stamp = parts[3];
    out.size = parts[4];
    out.offset = parts[5];
    return true;
}

}  // namespace zvk::capture::testing
