#pragma once
// A fresh folder for one test, removed with its contents afterwards.

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/environment.h"
#include "platform/process.h"

namespace zvk::diagnostics::testing {

class TestFolder {
public:
    TestFolder() {
        static std::atomic<int> counter{0};
        // Test cases run as parallel processes: the process id keeps their folders apart.
        m_path = std::filesystem::temp_directory_path() /
                 ("zvk-diag-" + std::to_string(platform::current_process_id()) + "-" + std::to_string(counter++));
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~TestFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// Sets an environment variable for the scope and restores it afterwards.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::string& value) : m_name(std::move(name)) {
        m_old = platform::get_environment(m_name);
        platform::set_environment(m_name, value);
    }
    ~ScopedEnvironment() {
        if (m_old) platform::set_environment(m_name, *m_old);
        else platform::unset_environment(m_name);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

}  // namespace zvk::diagnostics::testing
