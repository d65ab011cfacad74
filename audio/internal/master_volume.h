#pragma once
// The launcher's master volume: a three-line settings file that a watcher thread re-reads every
// 100 ms and publishes as text; the guest thread parses the newest text while it queues audio.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace zvk::audio {

inline constexpr std::size_t max_master_volume_bytes = 128;

struct MasterVolumeSetting {
    std::uint32_t volume = 0;   // 0..100
    bool muted = false;
    bool valid = false;
};

/// "version=1", "volume=<0..100>" and "muted=0" or "muted=1", each line ended by a line feed
/// (a carriage return before it is allowed), nothing after; at most 128 bytes.
MasterVolumeSetting parse_master_volume(std::string_view text) noexcept;

/// The file's text of a setting, as every writer writes it.
std::string format_master_volume(std::uint32_t volume, bool muted);

/// The 32-bit gain of a setting: 65,536 is unity.
std::int32_t master_volume_gain(const MasterVolumeSetting& setting) noexcept;

/// Shared between the watcher thread and the guest thread through `mutex` alone.
struct MasterVolumeWatcher {
    std::string path;
    std::mutex mutex;
    std::condition_variable wake;
    std::shared_ptr<const std::string> text;   // null until a read succeeded
    bool stop = false;
    std::thread thread;
};

/// One read of at most 129 bytes; an unreadable, empty or oversized file publishes nothing.
void read_master_volume_file(MasterVolumeWatcher& watcher);
/// The watcher thread's body: a read every 100 ms until stopped.
void master_volume_watcher(MasterVolumeWatcher& watcher);
/// False when the system refused the thread.
bool start_master_volume_watcher(MasterVolumeWatcher& watcher);
/// Replaces the published text; a reader keeps the string it already took.
void publish_master_volume(MasterVolumeWatcher& watcher, std::string text);
/// The newest published text, which stays valid however the watcher replaces it meanwhile.
std::shared_ptr<const std::string> published_master_volume(MasterVolumeWatcher& watcher);
/// Stops and joins the thread when it runs, then releases the text and the path.
void stop_master_volume_watcher(MasterVolumeWatcher& watcher);

}  // namespace zvk::audio
