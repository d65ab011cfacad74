/*
 * Checks the host audio output against a fake device whose queue, clock and failures are set by
 * hand, so pacing can be measured without sound hardware. Samples go from GuestRam through
 * queue_samples, which opens the device on first use and converts the bytes, into ScriptedDevice,
 * where the queued data and the pause calls can be read back. The fixtures build on each other:
 * Output joins device, RAM and output, Capture adds a temporary folder, and Recovery and Volume
 * extend that. Simulated time moves through the device clock or the time handed to
 * recover_latency, and many expected numbers follow from 32,000 Hz stereo at 128,000 bytes a
 * second.
 */
#include "audio/host_audio_output.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/environment.h"
#include "runtime/diagnostics/diagnostics.h"
#include "tools/test_support/test_support.h"

namespace zvk::audio {
namespace {

namespace fs = std::filesystem;

// Must not be 0, because open_device returns 0 to report failure.
constexpr std::uint32_t device_id = 7;
constexpr std::int64_t ms = 1'000'000;

/// A device the test drives: its queue grows by what is queued and falls by `consume`, or by
/// `drain_per_ms` at each delay; the delay moves the clock.
class ScriptedDevice final : public AudioDeviceCalls {
public:
    int init_result = 0;
    bool open_fails = false;
    // Left empty, the device grants exactly what was asked for; a value here stands for hardware
    // that answers with another format.
    std::optional<HostAudioSpec> obtained_override;
    int queue_result = 0;
    std::uint32_t queued = 0;
    std::uint32_t drain_per_ms = 0;
    // Starts at one second and not at zero, so a time measured from a start point differs from the
    // raw clock.
    std::int64_t clock = 1'000 * ms;
    // The argument of every pause call in order: 1 holds the device, 0 lets it run. Comparing the
    // whole list also catches superfluous calls.
    std::vector<int> pauses;
    std::vector<std::uint8_t> last_queued;
    int closes = 0;

    int init_subsystem(std::uint32_t flags) override {
        EXPECT_EQ(flags, 0x10u);
        return init_result;
    }
    std::uint32_t open_device(const HostAudioSpec& desired, HostAudioSpec& obtained) override {
        EXPECT_EQ(desired.format, 0x8010);
        EXPECT_EQ(desired.channels, 2);
        EXPECT_EQ(desired.samples, 256);
        requested = desired;
        if (open_fails) return 0;
        obtained = obtained_override.value_or(desired);
        return device_id;
    }
    int queue(std::uint32_t device, const void* data, std::uint32_t length) override {
        EXPECT_EQ(device, device_id);
        // A refused buffer leaves both last_queued and queued untouched, so a test can tell that
        // nothing arrived.
        if (queue_result != 0) return queue_result;
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        last_queued.assign(bytes, bytes + length);
        queued += length;
        return 0;
    }
    std::uint32_t queued_size(std::uint32_t) override { return queued; }
    void clear(std::uint32_t) override { queued = 0; }
    void pause(std::uint32_t, int on) override { pauses.push_back(on); }
    void close_device(std::uint32_t) override { ++closes; }
    void delay(std::uint32_t n) override {
        clock += n * ms;
        // The minimum keeps the unsigned count from wrapping below zero when the drain exceeds
        // what is left.
        queued -= std::min(queued, drain_per_ms * n);
    }
    std::int64_t now_ns() override { return clock; }

    void consume(std::uint32_t n) { queued -= std::min(queued, n); }
    HostAudioSpec requested;
};

/// 4 MiB of guest RAM in host-order words: guest byte a at host offset a XOR 3.
struct GuestRam {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(HostAudioOutput::ram_bytes);
    // Stores the high byte at the lower guest address. With 0x1234 at 0x100, 0x12 lands at host
    // offset 0x103 and 0x34 at 0x102.
    void put_sample(std::uint32_t address, std::uint16_t sample) {
        bytes[address ^ 3] = static_cast<std::uint8_t>(sample >> 8);
        bytes[(address + 1) ^ 3] = static_cast<std::uint8_t>(sample);
    }
    const std::uint8_t* data() const { return bytes.data(); }
};

/// The DAC rate register for `rate` Hz out of the video clock, when it divides evenly enough.
constexpr std::uint32_t dacrate_1522 = 1522;

// Holds the variable for one scope, so it can't leak into later tests. One test sets it after its
// output was constructed, so the output has to read it later than its constructor.
class NullAudio {
public:
    NullAudio() { platform::set_environment("ZVK_PHASE9_NULL_AUDIO", "1"); }
    ~NullAudio() { platform::unset_environment("ZVK_PHASE9_NULL_AUDIO"); }
};

// The device is declared before the output that uses it, so it is built first and destroyed last.
struct Output : ::testing::Test {
    ScriptedDevice device;
    GuestRam ram;
    HostAudioOutput out{device};

    bool queue(std::uint32_t length, std::uint32_t address = 0x1000, std::uint32_t dacrate = dacrate_1522) {
        return out.queue_samples(ram.data(), address, length, dacrate, guest_video_clock_hz);
    }
    /// At exactly 32,000 Hz: the clock argument is the rate itself over a DAC rate of 0.
    bool queue_32k(std::uint32_t length) { return out.queue_samples(ram.data(), 0x1000, length, 0, 32'000); }
};

TEST(HostAudioConversion, GuestBigEndianSamplesBecomeLittleEndianAtAnyAlignment) {
    GuestRam ram;
    ram.put_sample(0x100, 0x1234);
    ram.put_sample(0x102, 0xABCD);
    ram.put_sample(0x104, 0x8001);
    // 0x100 starts on a 32-bit word and 0x102 in the middle of one, so the second conversion has
    // to take its four bytes from two host words.
    for (const std::uint32_t address : {0x100u, 0x102u}) {
        std::vector<std::uint8_t> out(4);
        convert_ai_buffer(ram.data(), address, 4, out.data());
        const std::vector<std::uint8_t> expected =
            address == 0x100 ? std::vector<std::uint8_t>{0x34, 0x12, 0xCD, 0xAB}
                             : std::vector<std::uint8_t>{0xCD, 0xAB, 0x01, 0x80};
        EXPECT_EQ(out, expected) << address;
    }
}

TEST(HostAudioConversion, AVolumeChangeRampsOverFiveMillisecondsOfFrames) {
    // 32,000 Hz: 160 steps from unity to one half; the first frame already uses 65,332.
    VolumeRamp ramp{65'536, 32'768, 160};
    std::vector<std::uint8_t> frames(4 * 200);
    for (std::size_t i = 0; i < frames.size(); i += 2) frames[i + 1] = 0x40;   // 0x4000 = 16,384
    apply_volume_ramp(ramp, frames.data(), frames.size());
    const auto sample = [&](std::size_t frame) {
        return static_cast<std::int16_t>(frames[4 * frame] | (frames[4 * frame + 1] << 8));
    };
    // 16,384 is a quarter of 65,536, so the expected value is 65,332 / 4 = 16,333.
    EXPECT_EQ(sample(0), 16'384 * 65'332 / 65'536);
    EXPECT_EQ(sample(159), 8'192) << "the target exactly at the last step";
    EXPECT_EQ(sample(199), 8'192);
    EXPECT_EQ(ramp.gain, 32'768);
    EXPECT_EQ(ramp.steps, 0);
}

TEST(HostAudioConversion, ASteadyGainTruncatesTowardZeroForEverySample) {
    const std::int16_t samples[] = {-32768, -32767, -12345, -2, -1, 0, 1, 2, 12345, 32767};
    // Covers silence, unity and one percent, and also gains above unity and below zero, which the
    // function has to multiply like the others.
    for (const std::int32_t gain : {0, 1, 655, 32'768, 65'535, 65'536, 70'000, -5}) {
        // 13 frames: whole groups of eight samples and a tail.
        std::vector<std::uint8_t> bytes;
        std::vector<std::int16_t> expected;
        for (int i = 0; i < 26; ++i) {
            const std::int16_t sample = samples[i % std::size(samples)];
            bytes.push_back(static_cast<std::uint8_t>(sample));
            bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(sample) >> 8));
            // The product needs 64 bits: 32,767 * 70,000 is 2,293,690,000, beyond a 32-bit int.
            // Divided it gives 34,998, which the cast wraps to -30,538, so no clamping is
            // expected. Division also differs from a shift: -1 at gain 32,768 gives 0, where an
            // arithmetic shift would give -1.
            expected.push_back(static_cast<std::int16_t>(std::int64_t{sample} * gain / 65'536));
        }
        VolumeRamp ramp{gain, gain, 0};
        apply_volume_ramp(ramp, bytes.data(), bytes.size());
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)), expected[i])
                << "gain " << gain << ", sample " << i;
    }
}

// ---- Buffers, rates and the device --------------------------------------------------------------

TEST_F(Output, BuffersTheRegistersAndTheRamAllowOrRefuse) {
    struct Case {
        const char* name;
        std::uint32_t dacrate;
        std::uint32_t address;
        std::uint32_t length;
        std::uint32_t rate;   // 0: refused
    };
    // The rows sit on both sides of each limit. A buffer at 0x3F'FE00 of 0x200 bytes ends exactly
    // at 0x40'0000 and passes, while one starting at 0x3F'FF00 ends 0x100 bytes too far. Six bytes
    // are one and a half stereo frames.
    const Case cases[] = {
        {"1,522 gives 31,964 Hz", 1522, 0x1000, 2048, 31'964},
        {"6,084 gives 8,000 Hz", 6084, 0x1000, 2048, 8'000},
        {"6,085 gives 7,998 Hz", 6085, 0x1000, 2048, 0},
        {"506 gives 96,019 Hz", 506, 0x1000, 2048, 0},
        {"all ones", 0xFFFF'FFFF, 0x1000, 2048, 0},
        {"a 6-byte buffer", 1522, 0x1000, 6, 0},
        {"an empty buffer", 1522, 0x1000, 0, 0},
        {"an end past 4 MiB", 1522, 0x3F'FF00, 0x200, 0},
        {"an end at 4 MiB", 1522, 0x3F'FE00, 0x200, 31'964},
        {"address bits above 24 ignored", 1522, 0xAB00'1000, 2048, 31'964},
    };
    for (const Case& c : cases) {
        // Each case needs an output of its own, since the first accepted buffer would fix the rate
        // for the rows after it.
        ScriptedDevice fresh;
        HostAudioOutput output(fresh);
        const bool ok = output.queue_samples(ram.data(), c.address, c.length, c.dacrate, guest_video_clock_hz);
        EXPECT_EQ(ok, c.rate != 0) << c.name;
        // A refused buffer must leave the rate at 0, or it would bind later buffers to a rate that
        // never played.
        EXPECT_EQ(output.rate(), c.rate) << c.name;
        EXPECT_EQ(output.submitted_chunks(), c.rate != 0 ? 1u : 0u) << c.name;
        EXPECT_EQ(fresh.queued, c.rate != 0 ? c.length : 0u) << c.name;
    }
    EXPECT_FALSE(out.queue_samples(nullptr, 0x1000, 2048, 1522, guest_video_clock_hz));
    EXPECT_FALSE(out.queue_samples(ram.data(), 0x1000, 2048, 1522, 0));
}

TEST_F(Output, TheHighAddressBitsReadTheSameSamples) {
    ram.put_sample(0x1000, 0x1234);
    // Only the low 24 bits count, so 0xFF00'1000 reads from 0x1000. The four bytes are the stored
    // sample and the zero sample after it.
    ASSERT_TRUE(queue(4, 0xFF00'1000));
    EXPECT_EQ(device.last_queued, (std::vector<std::uint8_t>{0x34, 0x12, 0, 0}));
}

TEST_F(Output, TheFirstBufferFixesTheRate) {
    ASSERT_TRUE(queue(2048));
    EXPECT_EQ(device.requested.frequency, 31'964);
    EXPECT_FALSE(queue(2048, 0x1000, 6084)) << "8,000 Hz after 31,964 Hz";
    EXPECT_EQ(out.rate(), 31'964u);
    EXPECT_EQ(out.submitted_chunks(), 1u);
    // The refusal in between must not harm the output: a buffer at the first rate still goes
    // through.
    EXPECT_TRUE(queue(2048));
}

TEST_F(Output, ThresholdsFollowTheRate) {
    // One 4-byte frame is enough to fix the rate. At 128,000 bytes a second the three thresholds
    // are 100 ms, 200 ms and two seconds of sound.
    ASSERT_TRUE(queue_32k(4));
    EXPECT_EQ(out.start_threshold(), 12'800u);
    EXPECT_EQ(out.pacing_threshold(), 25'600u);
    EXPECT_EQ(out.overfill_threshold(), 256'000u);
}

TEST_F(Output, AFailedQueueChangesNothing) {
    device.queue_result = -1;
    EXPECT_FALSE(queue(2048));
    EXPECT_EQ(out.submitted_chunks(), 0u);
    EXPECT_EQ(out.total_queued_bytes(), 0u);
    EXPECT_EQ(out.front_chunk_bytes(), 0u);
}

TEST(HostAudioDevice, ADeviceThatCannotBeOpenedExactlyIsClosedAndOnlyTheNullDeviceGoesOn) {
    GuestRam ram;
    {
        ScriptedDevice device;
        // Only the frequency differs from the request, 48,000 against 31,964 Hz. That is enough
        // for the output to close the device, as nothing resamples.
        device.obtained_override = HostAudioSpec{48'000, 0x8010, 2, 256};
        HostAudioOutput out(device);
        EXPECT_FALSE(out.queue_samples(ram.data(), 0, 2048, 1522, guest_video_clock_hz));
        EXPECT_EQ(device.closes, 1);
        EXPECT_FALSE(out.is_open());
    }
    {
        const NullAudio null_audio;
        ScriptedDevice device;
        // The same mismatch by channel count, now with the null device allowed: the buffer is
        // accepted though the device is closed.
        device.obtained_override = HostAudioSpec{31'964, 0x8010, 1, 256};
        HostAudioOutput out(device);
        EXPECT_TRUE(out.queue_samples(ram.data(), 0, 2048, 1522, guest_video_clock_hz));
        EXPECT_TRUE(out.null_device());
        EXPECT_EQ(device.queued, 0u) << "nothing reaches the closed device";
    }
    {
        const NullAudio null_audio;
        ScriptedDevice device;
        // The null device stands in for a device that can't be opened, not for a subsystem that
        // failed to start.
        device.init_result = -1;
        HostAudioOutput out(device);
        EXPECT_FALSE(out.queue_samples(ram.data(), 0, 2048, 1522, guest_video_clock_hz)) << "no null device then";
        EXPECT_FALSE(out.is_open());
    }
}

// ---- Pacing and playback ------------------------------------------------------------------------

TEST_F(Output, ANullDeviceStartsAtTheThresholdAndPlaysOnlyByTheFieldCredit) {
    const NullAudio null_audio;
    device.open_fails = true;
    // One frame short of the 12,800-byte start threshold. mark_video_started is not called here: a
    // null device starts on the threshold alone.
    ASSERT_TRUE(queue_32k(12'796));
    EXPECT_TRUE(out.null_device());
    EXPECT_FALSE(out.started());
    ASSERT_TRUE(queue_32k(4));
    EXPECT_TRUE(out.started()) << "12,800 bytes queued";
    EXPECT_EQ(out.consumed_bytes(), 0u);
    out.refresh_status();
    EXPECT_EQ(out.consumed_bytes(), 0u) << "no time passes for a null device";
    // 128,000 bytes a second over 60 fields: 2,133 bytes, 20 carried, so three fields 6,400.
    ASSERT_TRUE(out.pace_frame(60, false));
    EXPECT_EQ(out.consumed_bytes(), 2'133u);
    // Only what is left of the first buffer counts; the 4-byte buffer behind it is not included.
    EXPECT_EQ(out.front_chunk_bytes(), 12'796u - 2'133u);
    ASSERT_TRUE(out.pace_frame(60, false));
    ASSERT_TRUE(out.pace_frame(60, false));
    EXPECT_EQ(out.consumed_bytes(), 6'400u);
    ASSERT_TRUE(out.pace_frame(0, false));
    ASSERT_TRUE(out.pace_frame(59, false));
    EXPECT_EQ(out.consumed_bytes(), 6'400u) << "only 50 and 60 fields a second credit";
    // 6,400 bytes at 128,000 a second are 50 ms, which is three fields of a sixtieth.
    EXPECT_EQ(out.played_ms(), 6'400u * 1000 / 128'000);
}

TEST_F(Output, NoSoundStartsBeforeTheFirstFrameReachedTheRenderer) {
    // 204,800 bytes, sixteen times the start threshold, so only the missing video can be what
    // holds playback back.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(queue_32k(2048));
    EXPECT_FALSE(out.started());
    EXPECT_TRUE(device.pauses.empty()) << "the device was never unpaused";
    // The queue is already long enough, so this call itself has to start playback; no further
    // buffer arrives to trigger it.
    out.mark_video_started();
    EXPECT_TRUE(out.started());
    EXPECT_TRUE(out.playing());
    EXPECT_EQ(device.pauses, std::vector<int>{0});
}

TEST_F(Output, AnEmptyQueueWhilePlayingIsOneUnderrunAndPlaybackResumesAtTheThreshold) {
    out.mark_video_started();
    // Seven buffers make 14,336 bytes; six would be 12,288 and stay below the start threshold.
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(queue_32k(2048));
    ASSERT_TRUE(out.playing());
    device.consume(device.queued);
    // The queue stays empty for all five fields, yet they count as one underrun: leaving the
    // playing state ends the counting until playback resumes.
    for (int field = 0; field < 5; ++field) ASSERT_TRUE(out.pace_frame(60, false));
    EXPECT_EQ(out.underruns(), 1u);
    EXPECT_FALSE(out.playing());
    // The output pauses the device itself after the underrun, so the refill collects silently up
    // to the threshold.
    EXPECT_EQ(device.pauses, (std::vector<int>{0, 1}));
    ASSERT_TRUE(queue_32k(12'796));
    EXPECT_FALSE(out.playing()) << "below the resume threshold";
    ASSERT_TRUE(queue_32k(4));
    EXPECT_TRUE(out.playing());
    device.consume(device.queued);
    ASSERT_TRUE(out.pace_frame(60, false));
    EXPECT_EQ(out.underruns(), 2u) << "a second dry spell";
}

TEST_F(Output, AQueueAboveTwoSecondsIsOneOverfill) {
    for (int i = 0; i < 130; ++i) ASSERT_TRUE(queue_32k(2048));   // 266,240 bytes
    out.refresh_status();
    // 125 buffers are exactly 256,000 bytes, so the last five all leave the queue above the limit
    // and still count once.
    EXPECT_EQ(out.overfills(), 1u);
    device.consume(20'000);
    // The queue is down to 246,240 bytes here. Seeing it below the limit is what lets the next
    // rise count as a second overfill.
    out.refresh_status();
    ASSERT_TRUE(queue_32k(20'000));
    EXPECT_EQ(out.overfills(), 2u);
}

TEST_F(Output, APacedFieldWaitsForTheQueueAndAStalledDeviceEndsTheWaitAfterTwoSeconds) {
    out.mark_video_started();
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(queue_32k(2048));   // 40,960 bytes, 25,600 the limit
    // A slow device keeps the wait going past two seconds as long as its queue falls.
    device.drain_per_ms = 4;
    const std::int64_t before = device.clock;
    EXPECT_TRUE(out.pace_frame(60, true));
    EXPECT_LE(device.queued, 25'600u);
    EXPECT_GT(device.clock - before, 3'000 * ms);
    EXPECT_FALSE(out.stalled());

    for (int i = 0; i < 10; ++i) ASSERT_TRUE(queue_32k(2048));
    // With the queue above the limit again and nothing draining, the blocking wait can end only by
    // the stall limit.
    device.drain_per_ms = 0;
    const std::int64_t stall = device.clock;
    EXPECT_FALSE(out.pace_frame(60, true));
    EXPECT_TRUE(out.stalled());
    EXPECT_GE(device.clock - stall, HostAudioOutput::stall_limit_ns);
    // The two extra milliseconds leave room for the delay steps in which the wait polls the clock.
    EXPECT_LE(device.clock - stall, HostAudioOutput::stall_limit_ns + 2 * ms);
    EXPECT_FALSE(out.drain_to_anchor()) << "a stalled output waits no more";
    EXPECT_TRUE(out.pace_frame(60, false)) << "nothing to wait for without blocking";
}

TEST_F(Output, TheDrainToTheAnchorStopsAtTheStartThreshold) {
    out.mark_video_started();
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(queue_32k(2048));
    // 20,480 bytes fall to 12,800 in 120 ms at this speed. The bounds below allow for one step of
    // 64 bytes, so a drain that runs on past the threshold fails.
    device.drain_per_ms = 64;
    EXPECT_TRUE(out.drain_to_anchor());
    EXPECT_LE(device.queued, 12'800u);
    EXPECT_GT(device.queued, 12'800u - 64);
    device.drain_per_ms = 0;
    // Without this refill the queue would already be at the threshold and the drain would succeed
    // at once.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(queue_32k(2048));
    EXPECT_FALSE(out.drain_to_anchor());
}

TEST_F(Output, HostPauseHoldsTheDeviceWithoutChangingPlayback) {
    out.mark_video_started();
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(queue_32k(2048));
    out.set_paused(true);
    EXPECT_TRUE(out.playing());
    // An empty queue would be an underrun in a running output; here the pause must keep it from
    // being counted as the end of playback.
    device.consume(device.queued);
    ASSERT_TRUE(out.pace_frame(60, false));
    EXPECT_TRUE(out.playing()) << "a paused output keeps its state";
    out.set_paused(false);
    // The last 0 comes from lifting the pause and is sent because the output was still playing.
    EXPECT_EQ(device.pauses, (std::vector<int>{0, 1, 0}));
}

TEST_F(Output, CloseStopsTheDeviceOnce) {
    ASSERT_TRUE(queue(2048));
    out.close();
    out.close();
    EXPECT_EQ(device.closes, 1);
    EXPECT_FALSE(out.is_open());
    // Playback never started in this test, so the 1 can only come from closing.
    EXPECT_EQ(device.pauses.back(), 1);
}

// ---- Events and capture -------------------------------------------------------------------------

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Capture : Output {
    // A folder of the test's own, whatever else runs: removed after the output closed its files.
    test_support::TempFolder temp;
    fs::path folder = temp.path();
    // The folder belongs to this derived fixture and is destroyed before the output in the base.
    // Waiting for the output's destructor would therefore delete the folder under files that are
    // still open.
    void TearDown() override { out.finish(); }
};

TEST_F(Capture, TheEventsFileStartsWithItsHeaderAndTheFirstQueue) {
    const std::uint64_t vi = 7;
    out.attach(nullptr, &vi);
    ASSERT_TRUE(out.open_capture((folder / "pcm").string()));
    // The event's wall_us counts from the opening of the capture, giving 4,000, while steady_us is
    // the raw clock, 1,004,000.
    device.clock += 4 * ms;
    ram.put_sample(0x1000, 0x1234);
    ASSERT_TRUE(queue(2048));
    // Has to come before the files are read, so that the events and samples are written out.
    out.finish();
    const std::string events = read_file(folder / "pcm.events.csv");
    EXPECT_EQ(events,
              "wall_us,event,queued_bytes,total_queued_bytes,consumed_bytes,vi,steady_us,delivered_frames,"
              "missing_frames,stretched_frames\n"
              "4000,queue,2048,2048,0,7," + std::to_string(device.clock / 1000) + ",0,0,0\n");
    const std::string pcm = read_file(folder / "pcm");
    ASSERT_EQ(pcm.size(), 2048u);
    // The length is given because the expected bytes contain zeros, at which a plain literal would
    // end.
    EXPECT_EQ(pcm.substr(0, 4), std::string("\x34\x12\x00\x00", 4));
}

TEST_F(Capture, WithoutACaptureNoFileExistsAndTheGameplayTraceStillGetsTheEvents) {
    diagnostics::GameplayTrace trace;
    ASSERT_TRUE(trace.open(folder / "gameplay.tsv", 1 << 20, true));
    out.attach(&trace, nullptr);
    out.mark_video_started();
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(queue_32k(2048));
    trace.close();
    const std::string text = read_file(folder / "gameplay.tsv");
    // The trace writes hexadecimal: 800 is one buffer of 2,048 bytes and 7d00 is 32,000 Hz. The
    // start line shows 3800, the 14,336 bytes of all seven buffers.
    EXPECT_NE(text.find("\taudio-queue\t800\t800\t0\t7d00\t0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\taudio-start\t3800\t3800\t0\t7d00\t1\n"), std::string::npos) << text;
    // The trace file is the only entry in the folder, so no capture file was created.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}), 1);
}

TEST_F(Capture, AFailedPcmWriteFailsTheBufferAndQueuesNothing) {
    // Linux opens /dev/full normally but fails writes to it for lack of space, so the capture
    // opens and breaks only later.
    fs::create_symlink("/dev/full", folder / "pcm");
    ASSERT_TRUE(out.open_capture((folder / "pcm").string()));
    bool failed = false;
    std::uint64_t before = 0;
    // The failure need not show on the first buffer, so the loop retries with real pauses, up to
    // 2,000 times, until a buffer is refused.
    for (int i = 0; i < 2'000 && !failed; ++i) {
        before = out.submitted_chunks();
        failed = !queue(2048);
        if (!failed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(failed) << "the full device refused a write";
    EXPECT_EQ(out.submitted_chunks(), before);
    // Playback has not started and nothing drains the fake device, so it holds exactly the buffers
    // accepted before the failure.
    EXPECT_EQ(device.queued, 2048 * before);
}

TEST_F(Capture, AnUnwritableBaseIsRefused) {
    EXPECT_FALSE(out.open_capture((folder / "missing" / "pcm").string()));
    EXPECT_FALSE(out.capture_open());
}

// ---- Latency recovery -------------------------------------------------------------------------

/// At 32,000 Hz: 100 ms is 12,800 bytes, the queue starts long at 40,000 bytes (312 ms).
struct Recovery : Capture {
    fs::path support_log;
    // The time passed to recover_latency. It is kept apart from the device clock, which these
    // steps don't move.
    std::int64_t t_ms = 0;

    void SetUp() override {
        Capture::SetUp();
        support_log = folder / "support.log";
        platform::set_environment("ZVK_SUPPORT_LOG", support_log.string());
        ASSERT_TRUE(out.open_capture((folder / "pcm").string()));
        // Each left sample carries its frame number. The 10,000 frames fill exactly the 40,000
        // bytes queued below.
        for (std::uint32_t i = 0; i < 10'000; ++i) ram.put_sample(0x1000 + 4 * i, static_cast<std::uint16_t>(i));
        out.mark_video_started();
        ASSERT_TRUE(queue_32k(40'000));
        ASSERT_TRUE(out.playing());
    }
    void TearDown() override {
        platform::unset_environment("ZVK_SUPPORT_LOG");
        Capture::TearDown();
    }
    /// 100 ms: the device plays 12,800 bytes and the game queues as much; then the pump's check.
    bool step() {
        t_ms += 100;
        device.consume(12'800);
        EXPECT_TRUE(queue_32k(12'800));
        return out.recover_latency(true, t_ms * ms);
    }
    /// Steps until a recovery, at most `limit` ms; the time it happened, or -1.
    std::int64_t step_until_recovery(std::int64_t limit) {
        const std::uint64_t before = out.recoveries();
        for (const std::int64_t end = t_ms + limit; t_ms < end;) {
            // A failed recovery gives -2, so it can't be mistaken for reaching the time limit.
            if (!step()) return -2;
            if (out.recoveries() != before) return t_ms;
        }
        return -1;
    }
    std::string support_text() { return read_file(support_log); }
};

TEST_F(Recovery, ALongQueueIsReplacedByTheNewestTenthOfASecond) {
    // The first check arms the watch at 100 ms with a second of grace; long from 1,100; a second later.
    EXPECT_EQ(step_until_recovery(5'000), 2'100);
    EXPECT_EQ(device.queued, 12'800u) << "the tail alone is queued";
    EXPECT_EQ(device.last_queued.size(), 12'800u);
    // 40,000 bytes less the 12,800 kept. The log line's 312 ms is 40,000 / 128 cut to whole
    // milliseconds.
    EXPECT_EQ(out.discarded_bytes(), 27'200u);
    EXPECT_EQ(out.recoveries(), 1u);
    EXPECT_EQ(out.history().fill(), 12'800u) << "the ring holds the tail alone";
    ASSERT_GE(device.pauses.size(), 2u);
    // The device is paused while its queue is replaced and released afterwards; the order matters,
    // so both calls are compared.
    EXPECT_EQ((std::vector<int>(device.pauses.end() - 2, device.pauses.end())), (std::vector<int>{1, 0}));
    EXPECT_TRUE(out.playing());
    EXPECT_EQ(support_text(), "audio=latency-recovery/before_ms=312/after_ms=100/discarded_bytes=27200/recoveries=1\n");
    // Consumed bytes go on from what was played, not from what was thrown away.
    EXPECT_EQ(out.consumed_bytes(), out.total_queued_bytes() - 27'200u - 12'800u);
    out.finish();
    const std::string events = read_file(folder / "pcm.events.csv");
    const std::size_t begin = events.find(",latency-recovery-begin,40000,");
    const std::size_t end = events.find(",latency-recovery-end,12800,");
    EXPECT_NE(begin, std::string::npos) << events;
    EXPECT_NE(end, std::string::npos) << events;
    EXPECT_LT(begin, end);
}

TEST_F(Recovery, NoRecoveryFollowsWithinFiveSeconds) {
    ASSERT_EQ(step_until_recovery(5'000), 2'100);
    // Brings the 12,800 bytes left by the recovery back to 40,000, so only the grace period can
    // delay the next one.
    ASSERT_TRUE(queue_32k(27'200));   // long again at once
    EXPECT_EQ(step_until_recovery(4'900), -1) << "the grace runs to 7,100 ms";
    EXPECT_EQ(step_until_recovery(1'100), 8'100) << "long from 7,100, a second later";
    EXPECT_NE(support_text().find("/discarded_bytes=54400/recoveries=2\n"), std::string::npos) << support_text();
}

TEST_F(Recovery, WithoutADeviceOrWhilePausedTheWatchIsClearedEveryCall) {
    out.set_paused(true);
    // Fifty steps are five seconds, more than twice what an armed watch needed to recover from
    // this queue length.
    for (int i = 0; i < 50; ++i) {
        EXPECT_TRUE(step());
        EXPECT_FALSE(out.latency_watch().armed);
    }
    EXPECT_EQ(out.recoveries(), 0u);

    NullAudio null_audio;
    ScriptedDevice none;
    none.open_fails = true;
    HostAudioOutput null_out(none);
    ASSERT_TRUE(null_out.queue_samples(ram.data(), 0x1000, 40'000, 0, 32'000));
    ASSERT_TRUE(null_out.null_device());
    for (std::int64_t t = 0; t < 5'000; t += 100) {
        ASSERT_TRUE(null_out.queue_samples(ram.data(), 0x1000, 12'800, 0, 32'000));
        // Each field plays 2,133 bytes while 12,800 arrive, so the queue grows throughout and
        // length alone would call for a recovery.
        null_out.pace_frame(60, false);
        EXPECT_TRUE(null_out.recover_latency(true, t * ms));
        EXPECT_FALSE(null_out.latency_watch().armed);
    }
    EXPECT_EQ(null_out.recoveries(), 0u);
}

TEST_F(Recovery, AFailedTailQueueEmptiesTheQueueAndLeavesTheDevicePaused) {
    // Stops at 2,000 ms, one step before the recovery is due. The next step is written out by hand
    // so that the device can be made to fail between the game's buffer and the recovery.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(step());
    t_ms += 100;
    device.consume(12'800);
    ASSERT_TRUE(queue_32k(12'800));
    device.queue_result = -1;
    EXPECT_FALSE(out.recover_latency(true, t_ms * ms));
    EXPECT_EQ(device.queued, 0u);
    EXPECT_EQ(device.pauses.back(), 1);
    EXPECT_FALSE(out.playing());
    // The tail was lost too, so all 40,000 bytes count as discarded and no recovery is counted.
    EXPECT_EQ(out.discarded_bytes(), 40'000u);
    EXPECT_EQ(out.recoveries(), 0u);
    EXPECT_EQ(out.history().fill(), 0u);
    EXPECT_EQ(support_text(), "audio=latency-recovery-queue-failed\n");
}

// ---- Master volume ----------------------------------------------------------------------------

/// The volume file is missing, so the watcher thread never publishes: the test publishes every
/// text itself and decides what each check sees.
struct Volume : Capture {
    std::string text(int volume, int muted = 0) {
        return "version=1\nvolume=" + std::to_string(volume) + "\nmuted=" + std::to_string(muted) + "\n";
    }
    // The text must be published before the first buffer, because that buffer applies the volume
    // at once, without a ramp. It also sets the time from which later checks are counted.
    void start_with(const std::string& first) {
        out.set_master_volume_path((folder / "missing.ini").string());
        publish(first);
        ASSERT_TRUE(queue_32k(4));
    }
    void publish(const std::string& t) { publish_master_volume(out.volume_watcher(), t); }
    /// Queues `frames` frames of left = right = `sample`; the samples the device got.
    std::vector<std::int16_t> queue_constant(std::uint32_t frames, std::int16_t sample) {
        for (std::uint32_t i = 0; i < frames * 2; ++i)
            ram.put_sample(0x1000 + 2 * i, static_cast<std::uint16_t>(sample));
        EXPECT_TRUE(queue_32k(frames * 4));
        std::vector<std::int16_t> got(frames * 2);
        std::memcpy(got.data(), device.last_queued.data(), frames * 4);
        return got;
    }
};

TEST_F(Volume, TheFirstValidTextAppliesAtOnce) {
    struct Case {
        const char* name;
        std::string text;
        std::int32_t gain;
    };
    // Line ends may be LF or CR LF, but anything else that departs from the three exact lines
    // leaves the gain at unity. One percent is 65,536 / 100 cut to 655, and muting wins over any
    // volume.
    const Case cases[] = {
        {"half", text(50), 32'768},
        {"carriage returns", "version=1\r\nvolume=50\r\nmuted=0\r\n", 32'768},
        {"full", text(100), 65'536},
        {"one percent", text(1), 655},
        {"muted", text(100, 1), 0},
        {"no final line feed", "version=1\nvolume=50\nmuted=0", 65'536},
        {"a fourth line", text(50) + "x\n", 65'536},
        {"050", "version=1\nvolume=050\nmuted=0\n", 65'536},
        {"101", text(101), 65'536},
        {"+5", "version=1\nvolume=+5\nmuted=0\n", 65'536},
        {"no value", "version=1\nvolume=\nmuted=0\n", 65'536},
        {"129 bytes", std::string(129, '\n'), 65'536},
        {"an empty file", "", 65'536},
    };
    for (const Case& c : cases) {
        ScriptedDevice d;
        HostAudioOutput o(d);
        const fs::path file = folder / "audio.ini";
        // The temporary stream closes at the end of this statement, so the text is complete on
        // disk before the output is given the path.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text;
        o.set_master_volume_path(file.string());
        ASSERT_TRUE(o.queue_samples(ram.data(), 0x1000, 4, 0, 32'000)) << c.name;
        EXPECT_EQ(o.volume().gain, c.gain) << c.name;
        EXPECT_EQ(o.volume().steps, 0) << c.name;
        o.close();
    }
}

TEST_F(Volume, WithoutAPathTheGainStaysAtUnityAndNoThreadRuns) {
    ASSERT_TRUE(queue_32k(4));
    EXPECT_EQ(out.volume().gain, 65'536);
    EXPECT_FALSE(out.volume_watcher().thread.joinable());
}

TEST_F(Volume, ALaterChangeRampsOverFiveMillisecondsToTheTargetExactly) {
    start_with(text(100));
    ASSERT_EQ(out.volume().gain, 65'536);
    publish(text(50));
    // Reaches the next volume check; without it the new text would not be looked at yet.
    device.clock += 100 * ms;
    const std::vector<std::int16_t> got = queue_constant(200, 10'000);
    // 10,000 * 65,332 / 65,536 is 9,968.9, cut to 9,968.
    EXPECT_EQ(got[0], 9'968) << "gain 65,332 on the first frame";
    EXPECT_EQ(got[1], 9'968) << "both samples of a frame";
    EXPECT_EQ(got[2 * 159], 5'000) << "the target on the 160th frame";
    EXPECT_EQ(got[2 * 199], 5'000);
    EXPECT_EQ(out.volume().gain, 32'768);
    EXPECT_EQ(out.volume().steps, 0);
    const std::vector<std::int16_t> negative = queue_constant(1, -3);
    EXPECT_EQ(negative[0], -1) << "truncated toward zero";
}

TEST_F(Volume, OnlyTheTextCurrentAtEachCheckApplies) {
    start_with(text(100));
    const std::int64_t first_check = device.clock;
    device.clock = first_check + 30 * ms;
    publish(text(20));
    ASSERT_TRUE(queue_32k(4));
    device.clock = first_check + 60 * ms;
    publish(text(40));
    ASSERT_TRUE(queue_32k(4));
    // The target is compared and not the gain, since a 4-byte buffer moves the ramp by one frame
    // only.
    EXPECT_EQ(out.volume().target, 65'536) << "no check before 100 ms";
    device.clock = first_check + 100 * ms;
    ASSERT_TRUE(queue_32k(4));
    // 40 percent of 65,536 is 26,214.4, cut to a whole number.
    EXPECT_EQ(out.volume().target, 26'214) << "40 was current at the check; 20 never applied";
    publish(text(40, 1));
    device.clock = first_check + 199 * ms;
    ASSERT_TRUE(queue_32k(4));
    EXPECT_EQ(out.volume().target, 26'214);
    // Replaces the muted text before any check saw it, so the check at 200 ms finds only the
    // invalid one.
    publish("version=1\nvolume=x\nmuted=0\n");
    device.clock = first_check + 200 * ms;
    ASSERT_TRUE(queue_32k(4));
    EXPECT_EQ(out.volume().target, 26'214) << "an invalid text keeps the gain";
    // The muted text must be published again, as the invalid one overwrote it, and it has to wait
    // for the check at 300 ms.
    publish(text(40, 1));
    device.clock = first_check + 300 * ms;
    ASSERT_TRUE(queue_32k(4));
    EXPECT_EQ(out.volume().target, 0);
}

}  // namespace
}  // namespace zvk::audio
