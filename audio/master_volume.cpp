/*
 * Brings a volume setting from a small file to whoever queues audio. A background thread reads the
 * file at intervals and swaps in what it found as a shared immutable string, which a reader takes
 * under the lock and can parse after releasing it. The read checks only the kind and size of the
 * file; the grammar is left to the parse, so malformed text of an allowed size still replaces good
 * text. The path is read without the lock, so it must be set before the thread starts, and it is
 * cleared only after the join.
 */
#include "audio/internal/master_volume.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "platform/path.h"

namespace zvk::audio {
namespace {

/// The next line up to its line feed, without a carriage return before it; false without a
/// line feed.
bool take_line(std::string_view& text, std::string_view& line) noexcept {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return false;
    line = text.substr(0, end);
    // One carriage return at most is dropped; a second stays in the line and fails the comparison.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    text.remove_prefix(end + 1);
    return true;
}

}  // namespace

MasterVolumeSetting parse_master_volume(std::string_view text) noexcept {
    if (text.empty() || text.size() > max_master_volume_bytes) return {};
    std::string_view version, volume, muted;
    // The chain runs left to right, each call consuming its line, so text must be empty after the
    // third.
    if (!take_line(text, version) || !take_line(text, volume) || !take_line(text, muted) || !text.empty()) return {};
    constexpr std::string_view volume_key = "volume=";
    if (version != "version=1" || !volume.starts_with(volume_key) || (muted != "muted=0" && muted != "muted=1"))
        return {};
    const std::string_view digits = volume.substr(volume_key.size());
    if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return {};
    std::uint32_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return {};
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Tested after each digit, so value is at most 100 before a step and 1,009 after it.
        if (value > 100) return {};   // also ends any overflow
    }
    return {value, muted == "muted=1", true};
}

std::string format_master_volume(std::uint32_t volume, bool muted) {
    return "version=1\nvolume=" + std::to_string(volume) + "\nmuted=" + (muted ? "1" : "0") + "\n";
}

// The valid flag is not consulted: the default setting of a rejected text gives 0, which is
// silence.
std::int32_t master_volume_gain(const MasterVolumeSetting& setting) noexcept {
    if (setting.muted) return 0;
    const std::uint32_t volume = setting.volume > 100 ? 100 : setting.volume;
    // Multiplying first keeps the fraction: 50 gives 32,768 and 1 gives 655. The clamp holds the
    // product to 6,553,600, well within 32 bits.
    return static_cast<std::int32_t>(volume * 65'536u / 100);
}

void read_master_volume_file(MasterVolumeWatcher& watcher) {
    // Non-blocking open: a pipe or device at the path must not hold the thread. Only a regular
    // file counts.
    const std::string native = platform::to_file_path(watcher.path).string();
    const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    struct stat info {};
    // The extra byte reveals an oversized file without reading the rest of it.
    char bytes[max_master_volume_bytes + 1];
    std::size_t got = 0;
    bool failed = ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode);
    // A read may return fewer bytes than asked, so it repeats until end of file or a full buffer.
    while (!failed && got < sizeof bytes) {
        const ssize_t n = ::read(fd, bytes + got, sizeof bytes - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = true;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (failed || got == 0 || got > max_master_volume_bytes) return;
    publish_master_volume(watcher, std::string(bytes, got));
}

void publish_master_volume(MasterVolumeWatcher& watcher, std::string text) {
    auto published = std::make_shared<const std::string>(std::move(text));
    const std::lock_guard lock(watcher.mutex);
    watcher.text = std::move(published);
}

void master_volume_watcher(MasterVolumeWatcher& watcher) {
    std::unique_lock lock(watcher.mutex);
    for (;;) {
        if (watcher.wake.wait_for(lock, std::chrono::milliseconds(100), [&watcher] { return watcher.stop; })) return;
        // Publishing locks this same non-recursive mutex, so holding it across the read would
        // deadlock.
        lock.unlock();
        read_master_volume_file(watcher);
        lock.lock();
    }
}

bool start_master_volume_watcher(MasterVolumeWatcher& watcher) {
    try {
        // The thread keeps a reference, so the watcher must stay in place until the thread is
        // joined.
        watcher.thread = std::thread([&watcher] { master_volume_watcher(watcher); });
    } catch (const std::system_error&) {
        return false;   // no thread: the first read's setting stays for the session
    }
    return true;
}

std::shared_ptr<const std::string> published_master_volume(MasterVolumeWatcher& watcher) {
    const std::lock_guard lock(watcher.mutex);
    return watcher.text;
}

void stop_master_volume_watcher(MasterVolumeWatcher& watcher) {
    if (watcher.thread.joinable()) {
        {
            // Setting the flag under the lock prevents a missed wake-up; the scope ends before the
            // join because the thread needs the mutex to leave its wait.
            const std::lock_guard lock(watcher.mutex);
            watcher.stop = true;
        }
        watcher.wake.notify_all();
        watcher.thread.join();
    }
    const std::lock_guard lock(watcher.mutex);
    watcher.text.reset();
    watcher.path.clear();
    watcher.path.shrink_to_fit();
}

}  // namespace zvk::audio
