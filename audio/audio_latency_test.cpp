/*
 * Checks the queue watch against simulated clocks and byte counts, and the history ring against
 * frames whose values tell their position. The watch tests drive update() through first_firing(),
 * then look at its fields to see when it armed or went long. The ring tests append numbered frames
 * and read the tail back, so an expected value shows both which frame was taken and how it was
 * mixed. No audio device or real time is involved.
 */
#include "audio/internal/audio_latency.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace zvk::audio {
namespace {

constexpr std::uint32_t rate = 32'000;   // 250 ms = 32,000 bytes; half a second = 64,000 bytes

/// Updates every `step` ms from `from` to `to` (inclusive), `consumed` growing by `per_step`;
/// the first time one fires, or 0.
std::uint64_t first_firing(AudioLatencyWatch& watch, std::uint64_t from, std::uint64_t to, std::uint64_t step,
                           std::uint64_t queued, std::uint64_t& consumed, std::uint64_t per_step) {
    // consumed is the caller's and has already grown by one step past the last update when nothing
    // fires, so a later call can carry on from it.
    for (std::uint64_t t = from; t <= to; t += step) {
        if (watch.update(t, queued, rate, consumed, true)) return t;
        consumed += per_step;
    }
    return 0;
}

TEST(AudioLatencyWatch, FiresOnlyForAQueueLongerThanAQuarterSecondThatStayedLongForASecond) {
    struct Case {
        const char* name;
        std::uint64_t queued;
        std::uint64_t per_step;   // bytes played every 100 ms
        std::uint64_t fires_at;   // 0: never within 5 s
    };
    // A queue is compared with the rate in bytes, so 32,000 does not count as long and 32,004
    // does. With stalled playback the last progress stays at 0, more than 250 ms back once the
    // grace ends. At 6,396 bytes a step only 63,960 are played by 2,000 ms, 40 short of half a
    // second, so the next step fires.
    const Case cases[] = {
        // Armed at 0 with a second of grace; long from 1,000; a second later with 128,000 played.
        {"long queue", 40'000, 12'800, 2'000},
        {"one frame over a quarter second", 32'004, 12'800, 2'000},
        {"exactly a quarter second", 32'000, 12'800, 0},
        {"short queue", 12'800, 12'800, 0},
        {"stalled playback", 40'000, 0, 0},
        // 6,400 bytes every 100 ms: 64,000 played since going long is reached at 2,000 ms.
        {"slow playback just enough", 40'000, 6'400, 2'000},
        {"slow playback short of half a second", 40'000, 6'396, 2'100},
    };
    for (const Case& c : cases) {
        AudioLatencyWatch watch;
        std::uint64_t consumed = 0;
        EXPECT_EQ(first_firing(watch, 0, 5'000, 100, c.queued, consumed, c.per_step), c.fires_at) << c.name;
        if (c.per_step == 0) {
            EXPECT_FALSE(watch.high) << "a stalled device is never a long queue";
        }
    }
}

TEST(AudioLatencyWatch, NineHundredNinetyNineMillisecondsLongIsNotEnough) {
    AudioLatencyWatch watch;
    std::uint64_t consumed = 0;
    // Stops one step before the watch would fire, leaving it long since 1,000 and ready for finer
    // steps.
    ASSERT_EQ(first_firing(watch, 0, 1'900, 100, 40'000, consumed, 6'400), 0u);
    ASSERT_TRUE(watch.high);
    ASSERT_EQ(watch.high_since, 1'000u);
    const std::uint64_t at_high = watch.consumed_at_high;
    // The bytes played are already sufficient here, so only the missing millisecond holds it back.
    // The next call changes nothing but the time.
    EXPECT_FALSE(watch.update(1'999, 40'000, rate, at_high + 64'000, true)) << "999 ms long";
    EXPECT_TRUE(watch.update(2'000, 40'000, rate, at_high + 64'000, true)) << "1,000 ms long, 64,000 played";
}

TEST(AudioLatencyWatch, AnomaliesReArmWithAtLeastASecondOfGrace) {
    struct Case {
        const char* name;
        std::uint64_t at;
        std::uint64_t consumed_delta;   // against the last update
        std::uint32_t rate;
        bool backwards = false;
    };
    // Long since 1,000 and updated every 100 ms up to 1,500.
    const Case cases[] = {
        {"a gap of 251 ms", 1'751, 12'800, rate},
        {"time going back", 1'400, 12'800, rate, true},
        {"consumed going back", 1'600, 1, rate, true},
        {"a rate change", 1'600, 12'800, 48'000},
    };
    for (const Case& c : cases) {
        AudioLatencyWatch watch;
        std::uint64_t consumed = 0;
        ASSERT_EQ(first_firing(watch, 0, 1'500, 100, 40'000, consumed, 12'800), 0u);
        ASSERT_TRUE(watch.high);
        // Taken from the watch because the local count is already one step ahead of the last
        // update.
        const std::uint64_t last = watch.last_consumed;
        // Both backwards cases set the flag; a time after 1,500 tells that it is the consumed
        // count that goes back, not the clock.
        const bool consumed_back = c.backwards && c.at > 1'500;
        const std::uint64_t now_consumed = consumed_back ? last - c.consumed_delta : last + c.consumed_delta;
        EXPECT_FALSE(watch.update(c.at, 40'000, c.rate, now_consumed, true)) << c.name;
        EXPECT_TRUE(watch.armed && !watch.high) << c.name;
        // The first grace ended at 1,000, so the new one, counted from the anomaly, is the later
        // and wins.
        EXPECT_EQ(watch.grace_until, c.at + 1'000) << c.name;
    }

    // After the 251 ms gap nothing fires for the next second, however much plays meanwhile.
    AudioLatencyWatch watch;
    std::uint64_t consumed = 0;
    ASSERT_EQ(first_firing(watch, 0, 1'500, 100, 40'000, consumed, 12'800), 0u);
    consumed += 12'800;
    // The gap re-arms at 1,751, the grace ends at 2,751 and the queue counts as long from there,
    // so a full second later is 3,751.
    ASSERT_EQ(first_firing(watch, 1'751, 3'751, 50, 40'000, consumed, 12'800), 3'751u);
}

TEST(AudioLatencyWatch, DisabledOrAnUnusableRateClears) {
    // The two rates lie 1 Hz outside the usable range on either side.
    for (const auto& [enabled, r] : {std::pair{false, rate}, std::pair{true, 7'999u}, std::pair{true, 96'001u}}) {
        AudioLatencyWatch watch;
        std::uint64_t consumed = 0;
        ASSERT_EQ(first_firing(watch, 0, 1'500, 100, 40'000, consumed, 12'800), 0u);
        // The watch was already long, so this also shows that clearing does not wait for the queue
        // to shrink.
        EXPECT_FALSE(watch.update(1'600, 40'000, r, consumed, enabled));
        EXPECT_FALSE(watch.armed);
        EXPECT_EQ(watch.grace_until, 0u) << "clearing drops the grace too";
    }
}

// ---- The history ring -------------------------------------------------------------------------

using Frame = std::pair<std::int16_t, std::int16_t>;

/// Frame k holds left = k, right = -k.
std::vector<std::uint8_t> counting_frames(std::uint32_t first, std::uint32_t count) {
    // Opposite signs expose swapped channels, and the count exposes a shifted frame. Counts above
    // 32,767 wrap to negative values. memcpy uses the host's byte order, which matches the ring's
    // low byte first on a little-endian host.
    std::vector<std::uint8_t> bytes(std::size_t{count} * 4);
    for (std::uint32_t k = 0; k < count; ++k) {
        const auto left = static_cast<std::int16_t>(first + k);
        const auto right = static_cast<std::int16_t>(-static_cast<std::int32_t>(first + k));
        std::memcpy(&bytes[k * 4], &left, 2);
        std::memcpy(&bytes[k * 4 + 2], &right, 2);
    }
    return bytes;
}

Frame frame(const std::vector<std::uint8_t>& bytes, std::size_t k) {
    std::int16_t left, right;
    std::memcpy(&left, &bytes[k * 4], 2);
    std::memcpy(&right, &bytes[k * 4 + 2], 2);
    return {left, right};
}

TEST(AudioHistoryRing, TheTailIsTheNewestTenthOfASecondCrossfadedFromWhatWasAboutToPlay) {
    AudioHistoryRing ring;
    ring.reset(rate);
    ASSERT_EQ(ring.capacity(), 512'000u);
    const std::vector<std::uint8_t> queued = counting_frames(0, 10'000);   // 40,000 bytes
    ring.append(queued.data(), queued.size());
    // The ring holds the whole queue, so the crossfade starts from real samples. The tail is the
    // last 3,200 of 10,000 frames and begins at frame 6,800.
    const std::vector<std::uint8_t> tail = ring.make_recovery_tail(queued.size());
    ASSERT_EQ(tail.size(), 12'800u) << "3,200 frames";
    // Frame i of 160: (new x i + old x (159 - i)) / 159 with old = frame i of the queue (i) and
    // new = frame 6,800 + i, truncated toward zero.
    EXPECT_EQ(frame(tail, 0), Frame(0, 0)) << "the sample that would play next";
    EXPECT_EQ(frame(tail, 1), Frame(43, -43));   // 6,959 / 159 = 43.77
    EXPECT_EQ(frame(tail, 2), Frame(87, -87));   // 13,918 / 159 = 87.53
    // (6,958 x 158 + 158 x 1) / 159 = 6,915.2, so the old audio still pulls the value down by 43.
    EXPECT_EQ(frame(tail, 158), Frame(6'915, -6'915));
    EXPECT_EQ(frame(tail, 159), Frame(6'959, -6'959)) << "its own audio";
    // The first frame after the crossfade is an unmixed copy of frame 6,800 + 160.
    EXPECT_EQ(frame(tail, 160), Frame(6'960, -6'960));
    EXPECT_EQ(frame(tail, 3'199), Frame(9'999, -9'999));
}

TEST(AudioHistoryRing, ARingHoldingLessThanTheQueueCrossfadesFromSilence) {
    AudioHistoryRing ring;
    ring.reset(rate);
    const std::vector<std::uint8_t> held = counting_frames(0, 5'000);   // 20,000 of 40,000 queued
    ring.append(held.data(), held.size());
    // Only 20,000 bytes are held, so the start of the 40,000-byte queue is gone and silence stands
    // in for it. The tail itself needs 12,800 and can still be built, from frame 1,800 on.
    const std::vector<std::uint8_t> tail = ring.make_recovery_tail(40'000);
    ASSERT_EQ(tail.size(), 12'800u);
    EXPECT_EQ(frame(tail, 0), Frame(0, 0));
    EXPECT_EQ(frame(tail, 1), Frame(11, -11));   // 1,801 / 159
    // At the last crossfade frame the old side has weight 0, leaving frame 1,800 + 159 as it was.
    EXPECT_EQ(frame(tail, 159), Frame(1'959, -1'959));
}

TEST(AudioHistoryRing, NoTailWhenNoneShorterThanTheQueueCanBeBuilt) {
    struct Case {
        const char* name;
        std::uint32_t rate;
        std::uint32_t held_frames;
        std::uint64_t queued;
    };
    // At 7,999 Hz the ring has no storage, so the append is ignored and nothing is held. A
    // 12,800-byte queue equals the tail, and only a strictly longer one is accepted. 3,199 frames
    // are 12,796 bytes, one frame short of a tail.
    const Case cases[] = {
        {"no ring outside 8,000..96,000 Hz", 7'999, 10'000, 40'000},
        {"a queue of part of a frame", rate, 10'000, 40'002},
        {"a queue no longer than the tail", rate, 10'000, 12'800},
        {"less than 100 ms held", rate, 3'199, 40'000},
    };
    for (const Case& c : cases) {
        AudioHistoryRing ring;
        ring.reset(c.rate);
        const std::vector<std::uint8_t> held = counting_frames(0, c.held_frames);
        ring.append(held.data(), held.size());
        EXPECT_TRUE(ring.make_recovery_tail(c.queued).empty()) << c.name;
    }
}

TEST(AudioHistoryRing, AppendWrapsAndKeepsOnlyTheNewestCapacity) {
    AudioHistoryRing ring;
    ring.reset(8'000);   // 128,000 bytes; the tail is 3,200 bytes, its first 40 frames crossfaded
    ASSERT_EQ(ring.capacity(), 128'000u);
    const std::vector<std::uint8_t> first = counting_frames(0, 20'000);
    ring.append(first.data(), first.size());
    const std::vector<std::uint8_t> odd(6, 0xFF);
    ring.append(odd.data(), odd.size());   // not whole frames: ignored
    EXPECT_EQ(ring.write_position(), 80'000u);
    const std::vector<std::uint8_t> second = counting_frames(20'000, 12'500);   // 50,000 bytes, wraps
    ring.append(second.data(), second.size());
    // 80,000 + 50,000 passes the capacity of 128,000 by 2,000.
    EXPECT_EQ(ring.write_position(), 2'000u);
    EXPECT_EQ(ring.fill(), 128'000u);
    std::vector<std::uint8_t> tail = ring.make_recovery_tail(8'000);
    ASSERT_EQ(tail.size(), 3'200u);
    // The newest 800 of 32,500 frames start at 31,700, so index 40, the first past the crossfade,
    // is 31,740.
    EXPECT_EQ(frame(tail, 40), Frame(31'740, -31'740));
    EXPECT_EQ(frame(tail, 799), Frame(32'499, -32'499));

    const std::vector<std::uint8_t> huge = counting_frames(0, 33'000);   // 132,000 bytes
    ring.forget();
    // 4,000 bytes more than fit: the oldest 1,000 frames are skipped. The position moves over them
    // to 4,000, and writing a full capacity brings it back there.
    ring.append(huge.data(), huge.size());
    EXPECT_EQ(ring.fill(), 128'000u);
    EXPECT_EQ(ring.write_position(), 4'000u);
    tail = ring.make_recovery_tail(8'000);
    ASSERT_EQ(tail.size(), 3'200u);
    // 40 crossfaded frames are 160 bytes; from there on the tail must equal the end of the input
    // byte for byte.
    EXPECT_TRUE(std::equal(tail.begin() + 160, tail.end(), huge.end() - 3'200 + 160)) << "past the crossfade";
}

}  // namespace
}  // namespace zvk::audio
