#pragma once
// The threads of a process as /proc lists them: each one's folder, name and CPU time.

#include <dirent.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace zvk::bench {

inline std::string first_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

/// Calls `visit(task folder, thread name)` for each thread of the process `pid` ("self": this one).
template <typename Visit>
void for_each_thread(const std::string& pid, Visit visit) {
    const std::string tasks = "/proc/" + pid + "/task/";
    DIR* folder = opendir(tasks.c_str());
    if (folder == nullptr) return;
    while (const dirent* entry = readdir(folder)) {
        if (entry->d_name[0] == '.') continue;
        const std::string task = tasks + entry->d_name;
        visit(task, first_line(task + "/comm"));
    }
    closedir(folder);
}

/// A thread's CPU time so far in ns (the first field of its schedstat).
inline std::uint64_t thread_cpu_ns(const std::string& task) {
    return std::strtoull(first_line(task + "/schedstat").c_str(), nullptr, 10);
}

}  // namespace zvk::bench
