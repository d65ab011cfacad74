#pragma once
// Small files that other programs write while the game runs, read whole on a worker thread every
// 250 ms and published as one immutable vector, so no game thread ever waits on file input.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zvk::boot::services {

struct ConfigFileRequest {
    std::filesystem::path path;
    std::uint64_t max_bytes = 0;
};

enum class ConfigFileStatus : std::uint32_t { unusable = 0, absent = 1, read = 2 };

struct ConfigFileValue {
    std::uint32_t status = 0;    // a ConfigFileStatus
    std::string content;
};

using ConfigFileReaderFunction = std::function<ConfigFileValue(const ConfigFileRequest&)>;
using ConfigFileValues = std::shared_ptr<const std::vector<ConfigFileValue>>;

inline constexpr std::uint64_t config_file_byte_limit = 32768;

/// Reads one small file whole with a single read.
ConfigFileValue read_config_file(const ConfigFileRequest& request);

class ConfigFileReader {
public:
    ConfigFileReader() = default;
    ~ConfigFileReader();
    ConfigFileReader(const ConfigFileReader&) = delete;
    ConfigFileReader& operator=(const ConfigFileReader&) = delete;

    /// Runs one pass on the calling thread, then starts the worker; throws std::logic_error
    /// "config reader already started" when it runs already.
    void start_config_reader(std::vector<ConfigFileRequest> requests, ConfigFileReaderFunction reader);
    /// The newest set, one value per request in request order; null before the first pass.
    ConfigFileValues newest() const;

private:
    void read_pass();
    void run();

    std::vector<ConfigFileRequest> m_requests;
    ConfigFileReaderFunction m_reader;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    ConfigFileValues m_newest;
    bool m_stop = false;
    std::thread m_worker;    // last: joined before the members it uses go
};

}  // namespace zvk::boot::services
