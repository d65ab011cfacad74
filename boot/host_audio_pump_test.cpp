#include "boot/host_audio_pump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "boot/play_session_end.h"
#include "tools/test_support/test_support.h"
#include "platform/environment.h"
#include "runtime/execution/memory_map.h"

namespace zvk::boot::native::detail {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempFolder;

constexpr std::uint32_t dac_rate = 1522;   // 31,964 Hz
constexpr std::uint32_t buffer_bytes = 2048;

/// A session with 4 MiB of guest RAM and the AI record ring of its MMIO monitor.
struct PumpFixture {
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(execution::rdram_size);
    console::GuestAddressSpace space;
    console::MmioMonitor monitor{space};
    std::unique_ptr<State> state;

    explicit PumpFixture(std::unique_ptr<State> s = std::make_unique<State>()) : state(std::move(s)) {
        state->timing.rdram = ram.data();
        state->timing.rdram_size = static_cast<std::uint32_t>(ram.size());
        state->os_state.mmio_monitor = &monitor;
        monitor.models().ram = {ram.data(), ram.size()};
    }
    /// The game's buffer n: every sample non-zero, so silence cannot be mistaken for it.
    std::vector<std::uint8_t> write_buffer(std::uint32_t address, std::uint32_t n) {
        std::vector<std::uint8_t> little_endian;
        for (std::uint32_t i = 0; i < buffer_bytes; i += 2) {
            const auto sample = static_cast<std::uint16_t>(0x0101 + n * 0x0400 + i);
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
    ASSERT_TRUE(pump_host_audio(*f.state, true));
    const HostAudioOutput& out = f.state->host_audio;
    EXPECT_TRUE(out.null_device());
    EXPECT_EQ(out.submitted_chunks(), 2u);
    EXPECT_EQ(f.monitor.models().ai_ring.tail, 2u);
    // One field of 31,964 Hz credits 2,130 bytes of the first chunk's 2,048 and 82 of the next.
    EXPECT_EQ(f.monitor.models().ai_books.ai_length_read_back, 2 * buffer_bytes - 2'130);
    const AudioDeviceCounters counters = audio_device_counters(*f.state);
    EXPECT_TRUE(counters.initialized);
    EXPECT_EQ(counters.frequency, 31'964u);
    EXPECT_EQ(counters.buffers, 2u);
    EXPECT_EQ(counters.queued_bytes, 2 * buffer_bytes);
    EXPECT_EQ(counters.consumed_bytes, 2'130u);

    // The game OS's retrace service after the VI event pumps the same field without crediting it.
    for (int i = 0; i < 3; ++i) f.submit(0x1000, buffer_bytes);
    ASSERT_TRUE(pump_vi_event(*f.state));
    EXPECT_EQ(out.consumed_bytes(), 2u * 2'130u + 1);
    ASSERT_TRUE(pump_vi_field(*f.state));
    EXPECT_EQ(out.consumed_bytes(), 2u * 2'130u + 1) << "one credit a field";
    ASSERT_TRUE(pump_vi_field(*f.state));
    EXPECT_GT(out.consumed_bytes(), 2u * 2'130u + 1) << "a field without a VI event credits";

    // A refused buffer stays unread; a dropped record stops the drain for good.
    f.submit(0x3F'FF00, buffer_bytes);
    EXPECT_FALSE(pump_host_audio(*f.state, false));
    EXPECT_EQ(f.monitor.models().ai_ring.tail, 5u);
    PumpFixture dropped;
    dropped.submit(0x1000, buffer_bytes);
    dropped.monitor.models().ai_ring.dropped = 1;
    EXPECT_FALSE(pump_host_audio(*dropped.state, false));
    EXPECT_EQ(dropped.state->host_audio.submitted_chunks(), 0u);
    platform::unset_environment(null_audio);
}

TEST(HostAudioPump, WithoutTheMonitorOrRamThePumpFails) {
    PumpFixture f;
    f.state->os_state.mmio_monitor = nullptr;
    EXPECT_FALSE(pump_host_audio(*f.state, false));
    PumpFixture g;
    g.state->timing.rdram = nullptr;
    EXPECT_FALSE(pump_host_audio(*g.state, false));
}

// SDL's disk driver writes what the device plays, silence while it is paused: the queued samples
// come out whole and in order once the first frame reached the renderer.
TEST(HostAudioPump, TheDiskDriverPlaysThePumpedSamplesInOrderAfterLeadingSilence) {
    TempFolder temp;
    const fs::path disk = temp.path() / "disk.raw";
    platform::set_environment("SDL_AUDIODRIVER", "disk");
    platform::set_environment("SDL_DISKAUDIOFILE", disk.string());
    std::vector<std::uint8_t> expected;
    {
        PumpFixture f;
        HostAudioOutput& out = f.state->host_audio;
        for (std::uint32_t n = 0; n < 24; ++n) {
            const std::uint32_t address = 0x10'0000 + n * buffer_bytes;
            const std::vector<std::uint8_t> bytes = f.write_buffer(address, n);
            expected.insert(expected.end(), bytes.begin(), bytes.end());
            f.submit(address, buffer_bytes);
            ASSERT_TRUE(pump_host_audio(*f.state, true));
            if (n == 8) {
                EXPECT_FALSE(out.started()) << "queued past the threshold, but no frame yet";
                std::this_thread::sleep_for(std::chrono::milliseconds(50));   // the device plays silence meanwhile
                out.mark_video_started();   // as the graphics bridge does after a submission
                EXPECT_TRUE(out.started());
            }
        }
        ASSERT_FALSE(out.null_device());
        for (int i = 0; i < 5'000 && out.queued_bytes() != 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            out.refresh_status();
        }
        ASSERT_EQ(out.queued_bytes(), 0u);
        out.close();
    }
    platform::set_environment("SDL_AUDIODRIVER", "dummy");
    const std::string played = read_file(disk);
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

}  // namespace
}  // namespace zvk::boot::native::detail
