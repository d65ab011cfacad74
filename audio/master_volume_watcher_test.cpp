// The watcher thread against a real file; run under ThreadSanitizer with the concurrency label.
#include "audio/host_audio_output.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/environment.h"
#include "platform/process.h"

namespace zvk::audio {
namespace {

namespace fs = std::filesystem;

/// A device that takes everything and never plays it.
class SinkDevice final : public AudioDeviceCalls {
public:
    int init_subsystem(std::uint32_t) override { return 0; }
    std::uint32_t open_device(const HostAudioSpec& desired, HostAudioSpec& obtained) override {
        obtained = desired;
        return 3;
    }
    int queue(std::uint32_t, const void*, std::uint32_t) override { return 0; }
    std::uint32_t queued_size(std::uint32_t) override { return 0; }
    void clear(std::uint32_t) override {}
    void pause(std::uint32_t, int) override {}
    void close_device(std::uint32_t) override {}
    void delay(std::uint32_t) override {}
    std::int64_t now_ns() override { return clock; }
    std::int64_t clock = 0;
};

struct Watcher : ::testing::Test {
    fs::path folder = fs::temp_directory_path() /
                      ("zvk-volume-watcher-" + std::to_string(platform::current_process_id()) + "-" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::path file = folder / "audio.ini";
    void SetUp() override {
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }
    /// Written beside the file and renamed over it, as an editor or the launcher would.
    void write_volume(int volume) {
        const fs::path next = folder / "audio.ini.next";
        std::ofstream(next, std::ios::binary) << "version=1\nvolume=" << volume << "\nmuted=0\n";
        fs::rename(next, file);
    }
};

/// Waits up to 5 s of real time for the watcher thread to publish `text`.
bool published_within(MasterVolumeWatcher& watcher, const std::string& text) {
    for (int i = 0; i < 500; ++i) {
        const auto now = published_master_volume(watcher);
        if (now && *now == text) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(Watcher, TheThreadFollowsARewrittenFileAndCloseJoinsIt) {
    write_volume(50);
    SinkDevice device;
    HostAudioOutput out(device);
    out.set_master_volume_path(file.string());
    std::vector<std::uint8_t> ram(HostAudioOutput::ram_bytes);
    ASSERT_TRUE(out.queue_samples(ram.data(), 0x1000, 1024, 0, 32'000));
    EXPECT_EQ(out.volume().gain, 32'768) << "the first read is synchronous";

    // Rewritten while the thread runs; each new text applies at the next check.
    for (const int volume : {20, 70, 100}) {
        write_volume(volume);
        const std::string text = "version=1\nvolume=" + std::to_string(volume) + "\nmuted=0\n";
        ASSERT_TRUE(published_within(out.volume_watcher(), text)) << volume;
        device.clock += 100'000'000;
        ASSERT_TRUE(out.queue_samples(ram.data(), 0x1000, 1024, 0, 32'000));
        EXPECT_EQ(out.volume().target, static_cast<std::int32_t>(volume * 65'536 / 100)) << volume;
    }
    std::ofstream(file, std::ios::binary) << "version=1\nvol";   // half written in place as it stops
    out.close();
    EXPECT_FALSE(out.volume_watcher().thread.joinable()) << "stopped and joined";
    EXPECT_EQ(published_master_volume(out.volume_watcher()), nullptr);
}

TEST_F(Watcher, StoppingAThreadThatWaitsEndsItAtOnce) {
    MasterVolumeWatcher watcher;
    watcher.path = file.string();
    ASSERT_TRUE(start_master_volume_watcher(watcher));
    write_volume(30);
    ASSERT_TRUE(published_within(watcher, "version=1\nvolume=30\nmuted=0\n"));
    stop_master_volume_watcher(watcher);
    EXPECT_FALSE(watcher.thread.joinable());
}

}  // namespace
}  // namespace zvk::audio
