/*
 * Polls a fixed list of small files on a worker thread and publishes each pass as a new vector.
 * The first pass runs on the caller of start_config_reader, later ones in run() until the
 * destructor stops it. The mutex guards only the stop flag and the published pointer, so newest()
 * never waits for file input.
 */
#include "boot/services/config_file_reader.h"

#include <chrono>
#include <stdexcept>
#include <system_error>

#include "platform/file.h"

namespace zvk::boot::services {
namespace {

// Counted from the end of a pass, so slow reads stretch the cycle.
constexpr auto pass_period = std::chrono::milliseconds(250);

}  // namespace

ConfigFileValue read_config_file(const ConfigFileRequest& request) {
    ConfigFileValue value;
    if (request.max_bytes > config_file_byte_limit) return value;
    // Never a blocking open: a FIFO or a device in the file's place is unusable, not waited on.
    std::string content;
    switch (platform::read_regular_file(request.path, request.max_bytes, content)) {
    case platform::ReadFileResult::read:
        // An empty file stays unusable, so a read status always comes with content.
        if (content.empty()) return value;
        value.status = static_cast<std::uint32_t>(ConfigFileStatus::read);
        value.content = std::move(content);
        return value;
    case platform::ReadFileResult::missing:
        value.status = static_cast<std::uint32_t>(ConfigFileStatus::absent);
        return value;
    case platform::ReadFileResult::failed: {
        // A folder in the path that is a file: as good as missing.
        std::error_code error;
        // Looks at a link itself, not its target: a dangling link counts as present here.
        if (!std::filesystem::exists(std::filesystem::symlink_status(request.path, error)))
            value.status = static_cast<std::uint32_t>(ConfigFileStatus::absent);
        return value;
    }
    default: return value;
    }
}

ConfigFileReader::~ConfigFileReader() {
    if (m_worker.joinable()) {
        {
            // Set under the lock, or the worker could miss the wake between testing the flag and
            // going to sleep.
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_worker.join();
    }
}

void ConfigFileReader::start_config_reader(std::vector<ConfigFileRequest> requests, ConfigFileReaderFunction reader) {
    if (m_worker.joinable()) throw std::logic_error("config reader already started");
    m_requests = std::move(requests);
    m_reader = std::move(reader);
    {
        std::lock_guard lock(m_mutex);
        m_stop = false;
    }
    // Makes newest() non-null once this returns. The requests and the reader are not changed after
    // the thread starts, so passes use them without the lock.
    read_pass();
    m_worker = std::thread([this] { run(); });
}

ConfigFileValues ConfigFileReader::newest() const {
    std::lock_guard lock(m_mutex);
    return m_newest;
}

void ConfigFileReader::read_pass() {
    auto values = std::make_shared<std::vector<ConfigFileValue>>();
    values->reserve(m_requests.size());
    for (const ConfigFileRequest& request : m_requests) values->push_back(m_reader(request));
    std::lock_guard lock(m_mutex);
    m_newest = std::move(values);
}

void ConfigFileReader::run() {
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        const auto deadline = std::chrono::steady_clock::now() + pass_period;
        if (m_wake.wait_until(lock, deadline, [this] { return m_stop; })) break;
        // read_pass() locks the same mutex to publish and would deadlock if it were still held.
        lock.unlock();
        read_pass();
        lock.lock();
    }
}

}  // namespace zvk::boot::services
