#include "audio/host_audio_pump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

#include "tools/test_support/test_support.h"
#include "platform/environment.h"
#include "runtime/execution/execution.h"

namespace zvk::audio {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempFolder;

constexpr std::uint32_t dac_rate = 1522;   // 31,964 Hz
constexpr std::uint32_t buffer_bytes = 2048;

/// The records the pump works on, as a session holds them.
struct PumpRecords {
    explicit PumpRecords(AudioDeviceCalls& calls = sdl_audio_calls()) : host_audio(calls) {}

    execution::CpuTimingState timing{};
    execution::GuestProgress progress;
    diagnostics::GameplayTrace gameplay_trace;
    HostAudioOutput host_audio;
    HostAudioPump host_audio_pump;
    bool stage_profiling = false;
    struct {
        bool pending = false;
        bool running = false;
    } cutscene_skip;
    struct {
        console::MmioMonitor* mmio_monitor = nullptr;
    } os_state;

    HostAudioPumpSession session() {
        return {host_audio_pump, host_audio,           timing,
                progress,        os_state.mmio_monitor, gameplay_trace,
                stage_profiling, cutscene_skip.pending, cutscene_skip.running};
    }
};

/// 4 MiB of guest RAM and the AI record ring of an MMIO monitor under the pump's records.
struct PumpFixture {
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(execution::rdram_size);
    console::GuestAddressSpace space;
    console::MmioMonitor monitor{space};
    std::unique_ptr<PumpRecords> state;

    explicit PumpFixture(std::unique_ptr<PumpRecords> s = std::make_unique<PumpRecords>()) : state(std::move(s)) {
        state->timing.rdram = ram.data();
        state->timing.rdram_size = static_cast<std::uint32_t>(ram.size());
        state->os_state.mmio_monitor = &monitor;
        monitor.models().ram = {ram.data(), ram.size()};
    }
    /// The game's buffer n: every sample non-zero, so silence cannot be mistaken for it; with
    /// `both_signs` every other frame is negative.
    std::vector<std::uint8_t> write_buffer(std::uint32_t address, std::uint32_t n, bool both_signs = false) {
        std::vector<std::uint8_t> little_endian;
        for (std::uint32_t i = 0; i < buffer_bytes; i += 2) {
            auto sample = static_cast<std::uint16_t>(0x0101 + n * 0x0400 + i);
            if (both_signs && (i / 4) % 2 == 1) sample = static_cast<std::uint16_t>(-static_cast<std::int16_t>(sample));
            ram[(address + i) ^ 3] = static_cast<std::uint8_t>(sample >> 8);
            ram[(address + i + 1) ^ 3] = static_cast<std::uint8_t>(sample);
            little_endian.push_back(static_cast<std::uint8_t>(sample));
            little_endian.push_back(static_cast<std::uint8_t>(sample >> 8));
        }
        return little_endian;
    }
    void submit(std::uint32_t address, std::uint32_t length) {
        console::AiRecordRing& ring = monitor.models().ai_ring;
        ring.records[ring.head % console::ai_record_ring_size] = {address, length, dac_rate, 0, 0};
        ++ring.head;
    }
};

TEST(HostAudioPump, RecordsReachTheOutputAndTheLengthReadBackIsTheOldestChunk) {
    const char* null_audio = "ZVK_PHASE9_NULL_AUDIO";
    platform::set_environment(null_audio, "1");
    // SDL's disk driver cannot open a file in a missing folder: no device, so the null device.
    TempFolder temp;
    platform::set_environment("SDL_AUDIODRIVER", "disk");
    platform::set_environment("SDL_DISKAUDIOFILE", (temp.path() / "missing" / "disk.raw").string());
    PumpFixture f;
    f.write_buffer(0x1000, 0);
    f.submit(0x1000, buffer_bytes);
    f.submit(0x8000'1000, buffer_bytes);   // a KSEG0 address reads the same RAM
    ASSERT_TRUE(pump_host_audio(f.state->session(), true));
    const HostAudioOutput& out = f.state->host_audio;
    EXPECT_TRUE(out.null_device());
    EXPECT_EQ(out.submitted_chunks(), 2u);
    EXPECT_EQ(f.monitor.models().ai_ring.tail, 2u);
    // One field of 31,964 Hz credits 2,130 bytes of the first chunk's 2,048 and 82 of the next.
    EXPECT_EQ(f.monitor.models().ai_books.ai_length_read_back, 2 * buffer_bytes - 2'130);
    EXPECT_TRUE(out.is_open());
    EXPECT_EQ(out.rate(), 31'964u);
    EXPECT_EQ(out.submitted_chunks(), 2u);
    EXPECT_EQ(out.total_queued_bytes(), 2 * buffer_bytes);
    EXPECT_EQ(out.consumed_bytes(), 2'130u);

    // The game OS's retrace service after the VI event pumps the same field without crediting it.
    for (int i = 0; i < 3; ++i) f.submit(0x1000, buffer_bytes);
    ASSERT_TRUE(pump_vi_event(f.state->session()));
    EXPECT_EQ(out.consumed_bytes(), 2u * 2'130u + 1);
    ASSERT_TRUE(pump_vi_field(f.state->session()));
    EXPECT_EQ(out.consumed_bytes(), 2u * 2'130u + 1) << "one credit a field";
    ASSERT_TRUE(pump_vi_field(f.state->session()));
    EXPECT_GT(out.consumed_bytes(), 2u * 2'130u + 1) << "a field without a VI event credits";

    // A refused buffer stays unread; a dropped record stops the drain for good.
    f.submit(0x3F'FF00, buffer_bytes);
    EXPECT_FALSE(pump_host_audio(f.state->session(), false));
    EXPECT_EQ(f.monitor.models().ai_ring.tail, 5u);
    PumpFixture dropped;
    dropped.submit(0x1000, buffer_bytes);
    dropped.monitor.models().ai_ring.dropped = 1;
    EXPECT_FALSE(pump_host_audio(dropped.state->session(), false));
    EXPECT_EQ(dropped.state->host_audio.submitted_chunks(), 0u);
    platform::unset_environment(null_audio);
}

TEST(HostAudioPump, WithoutTheMonitorOrRamThePumpFails) {
    PumpFixture f;
    f.state->os_state.mmio_monitor = nullptr;
    EXPECT_FALSE(pump_host_audio(f.state->session(), false));
    PumpFixture g;
    g.state->timing.rdram = nullptr;
    EXPECT_FALSE(pump_host_audio(g.state->session(), false));
}

/// Pumps 24 buffers into SDL's disk driver, the first frame reaching the renderer after the 9th
/// (once the device has written silence to its file), and drains the device; the converted samples
/// in order, and what the disk file holds.
std::pair<std::vector<std::uint8_t>, std::string> play_through_disk(PumpFixture& f, const fs::path& disk,
                                                                   bool both_signs = false) {
    std::vector<std::uint8_t> expected;
    HostAudioOutput& out = f.state->host_audio;
    for (std::uint32_t n = 0; n < 24; ++n) {
        const std::uint32_t address = 0x10'0000 + n * buffer_bytes;
        const std::vector<std::uint8_t> bytes = f.write_buffer(address, n, both_signs);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
        f.submit(address, buffer_bytes);
        EXPECT_TRUE(pump_host_audio(f.state->session(), true));
        if (n == 8) {
            EXPECT_FALSE(out.started()) << "queued past the threshold, but no frame yet";
            // The device plays silence meanwhile, as its audio thread gets to it.
            for (int wait = 0; wait < 30'000 && (!fs::exists(disk) || fs::file_size(disk) == 0); ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            out.mark_video_started();   // as the graphics bridge does after a submission
            EXPECT_TRUE(out.started());
        }
    }
    EXPECT_FALSE(out.null_device());
    for (int i = 0; i < 30'000 && out.queued_bytes() != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        out.refresh_status();
    }
    EXPECT_EQ(out.queued_bytes(), 0u);
    out.close();
    return {expected, read_file(disk)};
}

/// Checks that `played` holds leading silence, then exactly `expected`, then silence.
void expect_played(const std::string& played, const std::vector<std::uint8_t>& expected) {
    const std::size_t first = played.find_first_not_of('\0');
    ASSERT_NE(first, std::string::npos);
    EXPECT_GT(first, 0u) << "silence while the device waited";
    EXPECT_EQ(first % 4, 0u);
    ASSERT_GE(played.size(), first + expected.size());
    const auto mismatch = std::mismatch(expected.begin(), expected.end(),
                                        played.begin() + static_cast<std::ptrdiff_t>(first),
                                        [](std::uint8_t e, char p) { return e == static_cast<std::uint8_t>(p); });
    EXPECT_EQ(mismatch.first, expected.end()) << "first difference at byte " << (mismatch.first - expected.begin())
                                              << " of " << expected.size();
    EXPECT_EQ(played.find_first_not_of('\0', first + expected.size()), std::string::npos) << "silence after";
}

// SDL's disk driver writes what the device plays, silence while it is paused: the queued samples
// come out whole and in order once the first frame reached the renderer.
TEST(HostAudioPump, TheDiskDriverPlaysThePumpedSamplesInOrderAfterLeadingSilence) {
    TempFolder temp;
    const fs::path disk = temp.path() / "disk.raw";
    platform::set_environment("SDL_AUDIODRIVER", "disk");
    platform::set_environment("SDL_DISKAUDIOFILE", disk.string());
    PumpFixture f;
    const auto [expected, played] = play_through_disk(f, disk);
    platform::set_environment("SDL_AUDIODRIVER", "dummy");
    expect_played(played, expected);
}

// The capture keeps the game's samples; the device plays them at the file's volume from the
// first buffer on, each sample halved toward zero.
TEST(HostAudioPump, AVolumeFileAtFiftyHalvesWhatTheDevicePlaysButNotTheCapture) {
    TempFolder temp;
    const fs::path disk = temp.path() / "disk.raw";
    const fs::path volume = temp.path() / "audio.ini";
    std::ofstream(volume, std::ios::binary) << "version=1\nvolume=50\nmuted=0\n";
    platform::set_environment("SDL_AUDIODRIVER", "disk");
    platform::set_environment("SDL_DISKAUDIOFILE", disk.string());
    PumpFixture f;
    f.state->host_audio.set_master_volume_path(volume.string());
    ASSERT_TRUE(f.state->host_audio.open_capture((temp.path() / "pcm").string()));
    const auto [expected, played] = play_through_disk(f, disk, true);
    platform::set_environment("SDL_AUDIODRIVER", "dummy");
    const std::string pcm = read_file(temp.path() / "pcm");
    ASSERT_EQ(pcm, std::string(expected.begin(), expected.end())) << "the capture is before the volume";
    std::vector<std::uint8_t> halved(expected.size());
    bool negative_odd = false;
    for (std::size_t i = 0; i < expected.size(); i += 2) {
        std::int16_t sample;
        std::memcpy(&sample, &expected[i], 2);
        const auto half = static_cast<std::int16_t>(sample / 2);
        negative_odd = negative_odd || (sample < 0 && sample % 2 != 0);
        std::memcpy(&halved[i], &half, 2);
    }
    ASSERT_TRUE(negative_odd) << "the fixture tells truncation toward zero from a shift";
    expect_played(played, halved);
}

// ---- Latency recovery at the pump ---------------------------------------------------------------

/// A device whose queue the test drains, with its own clock; it refuses a queue of one length.
class TapeDevice final : public AudioDeviceCalls {
public:
    std::uint32_t queued = 0;
    std::int64_t clock = 1'000'000'000;
    std::uint32_t refused_length = 0;
    std::vector<int> pauses;
    int init_subsystem(std::uint32_t) override { return 0; }
    std::uint32_t open_device(const zvk::audio::HostAudioSpec& desired, zvk::audio::HostAudioSpec& obtained) override {
        obtained = desired;
        return 5;
    }
    int queue(std::uint32_t, const void*, std::uint32_t length) override {
        if (length == refused_length) return -1;
        queued += length;
        return 0;
    }
    std::uint32_t queued_size(std::uint32_t) override { return queued; }
    void clear(std::uint32_t) override { queued = 0; }
    void pause(std::uint32_t, int on) override { pauses.push_back(on); }
    void close_device(std::uint32_t) override {}
    void delay(std::uint32_t ms) override { clock += std::int64_t{ms} * 1'000'000; }
    std::int64_t now_ns() override { return clock; }
};

/// A play session with native demand playback on the native clock, audio anchored.
void enable_recovery(PumpRecords& state) {
    state.host_audio_pump.recovery_mode = true;
    state.host_audio_pump.never_block = true;
    state.host_audio_pump.anchored = true;
    state.timing.budget_mode = 1;
}

TEST(HostAudioPump, LatencyRecoveryRunsOnlyInTheSessionsThatAllowIt) {
    struct Case {
        const char* name;
        void (*change)(PumpFixture&);
        bool enabled;
    };
    const Case cases[] = {
        {"all conditions hold", [](PumpFixture&) {}, true},
        {"no play, fast replay or demand playback",
         [](PumpFixture& f) { f.state->host_audio_pump.recovery_mode = false; }, false},
        {"not the native clock", [](PumpFixture& f) { f.state->timing.budget_mode = 0; }, false},
        {"not anchored", [](PumpFixture& f) { f.state->host_audio_pump.anchored = false; }, false},
        {"a cutscene skip pending", [](PumpFixture& f) { f.state->cutscene_skip.pending = true; }, false},
        {"a cutscene skip running", [](PumpFixture& f) { f.state->cutscene_skip.running = true; }, false},
        {"the first guard word set", [](PumpFixture& f) { f.ram[0x0A'06DC] = 1; }, false},
        {"the second guard word set", [](PumpFixture& f) { f.ram[0x0A'3533] = 0x80; }, false},
        {"the guard words unreadable", [](PumpFixture& f) { f.state->timing.rdram_size = 0x0A'0000; }, false},
    };
    for (const Case& c : cases) {
        PumpFixture f;
        enable_recovery(*f.state);
        c.change(f);
        EXPECT_EQ(latency_recovery_enabled(f.state->session()), c.enabled) << c.name;
    }
}

TEST(HostAudioPump, AFailedRecoveryTailFailsThePump) {
    TempFolder temp;
    const fs::path log = temp.path() / "support.log";
    platform::set_environment("ZVK_SUPPORT_LOG", log.string());
    TapeDevice device;
    device.refused_length = 12'784;   // the tail at 31,964 Hz: 3,196 frames
    PumpFixture f(std::make_unique<PumpRecords>(device));
    enable_recovery(*f.state);
    HostAudioOutput& out = f.state->host_audio;
    out.mark_video_started();
    constexpr std::uint32_t chunk = 8'000;
    for (std::uint32_t i = 0; i < 5; ++i) f.submit(0x1000 + i * chunk, chunk);   // 40,000 bytes: 312 ms
    ASSERT_TRUE(pump_host_audio(f.state->session(), true));
    ASSERT_TRUE(out.playing());
    // Every 100 ms the device plays 8,000 bytes and the game submits as much: the queue stays long.
    bool failed = false;
    int fields = 0;
    for (; fields < 40 && !failed; ++fields) {
        device.clock += 100'000'000;
        device.queued -= chunk;
        f.submit(0x1000, chunk);
        failed = !pump_host_audio(f.state->session(), true);
    }
    platform::unset_environment("ZVK_SUPPORT_LOG");
    ASSERT_TRUE(failed) << "the recovery's tail was refused";
    EXPECT_EQ(fields, 20) << "armed at the first pump, long from the 10th field after it, due at the 20th";
    EXPECT_EQ(device.queued, 0u);
    EXPECT_EQ(device.pauses.back(), 1);
    EXPECT_EQ(read_file(log), "audio=latency-recovery-queue-failed\n");
}

}  // namespace
}  // namespace zvk::audio
