// The test microcode: known PCM out of fixed command lists against an integer reference, the
// overlay swaps and resume points, and its two diagnostics.
#include "tools/cartridge/audio_probe_microcode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "tools/cartridge/audio_probe_fixture.h"

namespace {

namespace probe = zvk::cartridge::audio_probe;
using zvk::audio::MicrocodeContext;

// ---- integer reference of the commands

std::int16_t sat16(std::int64_t x) { return static_cast<std::int16_t>(std::clamp<std::int64_t>(x, -32768, 32767)); }
// C++ division truncates toward zero, so the quotient is lowered by one when there is a remainder
// and the signs differ: floor_div(-3, 2) is -1 - 1 = -2. b must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
// x * gain / 32768, rounded half up; -32768 * -32768 gives 32767.
std::int16_t fraction_product(std::int16_t x, std::int16_t gain) {
    // This pair alone leaves the 16-bit range: (2 * 2^30 + 0x8000) / 65536 is 32768, which the
    // cast below would turn into -32768.
    if (x == -32768 && gain == -32768) return 32767;
    // Doubling the product lets one division by 65536 do the scaling and the rounding. With gain
    // 0x4000, 3 gives (98304 + 32768) / 65536 = 2 and -3 gives (-98304 + 32768) / 65536 = -1, so
    // halves go upward on both sides of zero.
    return static_cast<std::int16_t>(floor_div(2 * std::int64_t{x} * gain + 0x8000, 65536));
}

// The first ten samples are the edge values whatever the seed, so inputs with different seeds can
// differ only from the eleventh on. std::mt19937 gives the same sequence on every platform, which
// keeps a failure repeatable.
std::vector<std::int16_t> test_samples(std::uint32_t seed, std::size_t count) {
    std::mt19937 rng(seed);
    const std::int16_t edges[] = {0, 1, -1, 32767, -32768, 16384, -16384, 20000, -20001, 3};
    std::vector<std::int16_t> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = i < std::size(edges) ? edges[i] : static_cast<std::int16_t>(rng());
    return samples;
}

// The two inputs lie 0x1000 bytes apart, room for 2048 samples each. The tests also save at output
// + 0x1000 and output + 0x2000, so a longer sample block must still fit those gaps.
constexpr std::uint32_t left_input = 0x8030'0000;
constexpr std::uint32_t right_input = 0x8030'1000;
constexpr std::uint32_t output = 0x8031'0000;

// The commands work in place on the left samples at 0x400 and the right ones at 0x600, with
// lengths in bytes. The right channel is mixed into the left after its first gain but before it is
// amplified, so reordering the list changes the expected PCM.
TEST(AudioProbeMicrocode, KnownPcmOfAStereoMix) {
    constexpr std::size_t n = 128;
    const std::vector<std::int16_t> left = test_samples(1, n);
    const std::vector<std::int16_t> right = test_samples(2, n);
    probe::AudioProbeTask task({
        probe::load(0x400, 2 * n, left_input), probe::load(0x600, 2 * n, right_input), probe::set_count(2 * n),
        probe::scale(0x400, 0x6000), probe::gain(0x600, 0x0001'8000), probe::mix(0x400, 0x600, 0x5000),
        probe::clamp(0x400, -20000, 20000), probe::amplify(0x600, 3), probe::gain(0x600, -0x0000'C000),
        probe::interleave(0x800, 0x400, 0x600), probe::save(0x800, 4 * n, output),
    });
    task.ram.put_samples(left_input, left);
    task.ram.put_samples(right_input, right);
    const zvk::audio::AudioRunResult result = task.run();
    ASSERT_TRUE(result.completed);
    // The list loads no overlay and the run reports 1; the overlay test below ends with variant 0
    // loaded and expects 2.
    EXPECT_EQ(result.overlay_variant, 1u);

    std::vector<std::int16_t> expected;
    // The reference repeats the list command by command, saturating after each step. For sample 5,
    // 16384 on both sides: the left scales to 12288, the right gains to 24576 and adds 15360,
    // giving 27648, which is clamped to 20000. The right then triples to 73728, saturates at 32767
    // and ends at floor(-24575.25) = -24576.
    for (std::size_t i = 0; i < n; ++i) {
        const std::int16_t scaled = fraction_product(left[i], 0x6000);
        std::int16_t r = sat16(floor_div(std::int64_t{right[i]} * 0x0001'8000, 65536));
        const std::int16_t mixed = sat16(std::int64_t{scaled} + fraction_product(r, 0x5000));
        const std::int16_t l = std::clamp<std::int16_t>(mixed, -20000, 20000);
        r = sat16(std::int64_t{r} * 3);
        r = sat16(floor_div(std::int64_t{r} * -0xC000, 65536));
        expected.push_back(l);
        expected.push_back(r);
    }
    EXPECT_EQ(task.ram.samples(output, 2 * n), expected);
}

// Each operation works on the block left by the one before, and each result is saved to its own
// address before the next overlay changes it. The last three swaps run no operation in between, so
// the final halving shows that variant 0 is really back in place.
TEST(AudioProbeMicrocode, KnownPcmThroughBothOverlays) {
    constexpr std::size_t n = 64;
    const std::vector<std::int16_t> left = test_samples(3, n);
    probe::AudioProbeTask task({
        probe::load(0x400, 2 * n, left_input), probe::set_count(2 * n),
        probe::overlay(0x1238, 0x1B8), probe::overlay_operation(0x400),                 // variant 0: halve
        probe::save(0x400, 2 * n, output),
        probe::overlay_in_delay_slot(0x1238, 0xF80), probe::overlay_operation(0x400),   // variant 1: double
        probe::save(0x400, 2 * n, output + 0x1000),
        // The overlays' own later load sites, back and forth.
        probe::overlay(0x1238, 0x1B8, 1), probe::overlay(0x1238, 0xF80, 2), probe::overlay(0x1238, 0x1B8, 3),
        probe::overlay_operation(0x400), probe::save(0x400, 2 * n, output + 0x2000),
    });
    task.ram.put_samples(left_input, left);
    const zvk::audio::AudioRunResult result = task.run();
    ASSERT_TRUE(result.completed);
    EXPECT_EQ(result.overlay_variant, 2u);
    std::vector<std::int16_t> halved, doubled, halved_again;
    // The chain keeps the rounding and saturation of each step: 32767 halves to 16384, doubles to
    // 32768, which saturates at 32767, and halves to 16384 again. A sample of 3 goes through 2, 4
    // and 2.
    for (const std::int16_t x : left) {
        halved.push_back(fraction_product(x, 0x4000));
        doubled.push_back(sat16(2 * std::int64_t{halved.back()}));
        halved_again.push_back(fraction_product(doubled.back(), 0x4000));
    }
    EXPECT_EQ(task.ram.samples(output, n), halved);
    EXPECT_EQ(task.ram.samples(output + 0x1000, n), doubled);
    EXPECT_EQ(task.ram.samples(output + 0x2000, n), halved_again);
}

TEST(AudioProbeMicrocode, LongListsArriveInChunks) {
    std::vector<probe::Command> commands(37, probe::Command{});  // no-ops
    commands.push_back(probe::save(0x000, 32, output));          // the command table itself
    probe::AudioProbeTask task(commands);
    const zvk::audio::AudioRunResult result = task.run();
    ASSERT_TRUE(result.completed);
    // The no-ops count as commands, so the total is 37 + 1. The save stands last in the list and
    // is reached only if the third chunk arrives intact.
    EXPECT_EQ(result.commands, 38u);
    EXPECT_EQ(result.reads, 3u + 1);  // 16 + 16 + 6 commands
    // The RAM array is indexed from zero, so the address keeps only its low 23 bits: 0x80310000
    // becomes 0x310000.
    EXPECT_EQ(std::vector<std::uint8_t>(task.ram.bytes.begin() + (output & 0x7F'FFFF),
                                        task.ram.bytes.begin() + (output & 0x7F'FFFF) + 32),
              probe::microcode_data());
}

// ---- the translations called directly, over DMEM staged the way the audio program stages it

struct DirectRun {
    // DMEM is reached through free functions and so is shared by all runs; the constructor clears
    // it and stages the task at 0xFC0 and the data at 0. Finish with one DirectRun before
    // constructing the next. The dma member points into this object's own task, so a copy would
    // still transfer through the first object's RAM.
    probe::AudioProbeTask task;
    zvk::audio::AudioDmaContext dma{&task.ram, 0, 4};
    MicrocodeContext context{};

    explicit DirectRun(const std::vector<probe::Command>& commands = {}) : task(commands) {
        task.place();
        zvk::audio::clear_rsp_dmem();
        for (std::uint32_t i = 0; i < 64; ++i) zvk::audio::rsp_set_dmem_byte(0xFC0 + i, task.task[i]);
        for (std::uint32_t i = 0; i < task.data.size(); ++i) zvk::audio::rsp_set_dmem_byte(i, task.data[i]);
    }
    std::uint32_t run(zvk::audio::AudioTranslation translation) {
        zvk::audio::AudioDmaScope scope(dma);
        return translation(nullptr, &context);
    }
    // A state with no command left, as the command loop leaves it.
    void at_list_end() {
        // context.r starts at r1, so r[n - 1] holds register n. The command loop reads at r4 and
        // stops when it reaches r5; equal values mean that nothing is left.
        context.r[3] = 0x100;  // r4
        context.r[4] = 0x100;  // r5
    }
};

TEST(AudioProbeMicrocode, ImemDmaStopsForASwapWithTheStateSaved) {
    struct Case {
        probe::Command command;
        std::uint32_t resume;
        bool in_delay_slot;
    };
    for (const Case c : {Case{probe::overlay_in_delay_slot(0x1238, 0xF80), 0x1194, true},
                         Case{probe::overlay(0x1238, 0x1B8), 0x14C0, false}}) {
        // The count and the gain are set before the overlay command so that the saved context has
        // known values to show. A stop that lost registers would pass the address checks and fail
        // the later ones.
        DirectRun direct({probe::set_count(0x40), probe::scale(0x400, 0x1234), c.command});
        EXPECT_EQ(direct.run(probe::resident), zvk::audio::microcode_exit::overlay_swap);
        const MicrocodeContext& saved = direct.context;
        EXPECT_EQ(saved.dma_memory_address, 0x1238u);
        EXPECT_EQ(saved.dma_dram_address, direct.task.text_address + c.command.w1);
        EXPECT_EQ(saved.resume_address, c.resume);
        EXPECT_EQ(saved.resume_in_delay_slot, c.in_delay_slot);
        // Only a stop inside a delay slot has a jump still pending, so the target is checked for
        // that case alone.
        if (c.in_delay_slot) {
            EXPECT_EQ(saved.jump_target, 0x11B0u);  // the return into the command loop
        }
        EXPECT_EQ(saved.r[19], direct.task.text_address);              // r20
        EXPECT_EQ(saved.r[20], 0x40u);                                 // r21, the count
        EXPECT_EQ(saved.r[5], c.command.w0);                           // r6
        // The vector lanes are stored in reverse, which puts element 0 at lane[7].
        EXPECT_EQ(saved.vector_unit.vr[30].lane[7], 0x1234);           // the scale's gain, element 0
        // The stop comes before the transfer: the overlay's own read is left to the caller and
        // must not be counted here.
        EXPECT_EQ(direct.dma.reads, 1u);                               // the command list only
    }
}

TEST(AudioProbeMicrocode, DmemDmaAtTheSameSiteIsAnOrdinaryTransfer) {
    // These are the two load sites of the test above, but the addresses lack bit 0x1000, so they
    // name DMEM instead of IMEM. Both loads then run at once, giving three reads with the command
    // list.
    DirectRun direct({probe::overlay_in_delay_slot(0x0238, 0x100), probe::overlay(0x0438, 0x200)});
    EXPECT_EQ(direct.run(probe::resident), zvk::audio::microcode_exit::finished);
    EXPECT_EQ(direct.dma.reads, 3u);
    for (std::uint32_t i = 0; i < 256; ++i) {
        ASSERT_EQ(zvk::audio::rsp_dmem_byte(0x238 + i), direct.task.text[0x100 + i]) << i;
        ASSERT_EQ(zvk::audio::rsp_dmem_byte(0x438 + i), direct.task.text[0x200 + i]) << i;
    }
}

TEST(AudioProbeMicrocode, OverlaysResumeAtTheirPointsOrReportTheTarget) {
    for (const zvk::audio::AudioTranslation variant : {probe::variant_0, probe::variant_1}) {
        // In the delay slot: the saved jump is taken, whatever the target's upper bits.
        DirectRun saved_jump;
        saved_jump.at_list_end();
        saved_jump.context.resume_address = 0x1194;
        saved_jump.context.resume_in_delay_slot = true;
        saved_jump.context.jump_target = 0xABCD'10A0;  // SAVE
        // The jump goes straight to the handler, past the loop that would fetch a command, so r6
        // and r7 must already hold the two command words. One write shows that SAVE ran.
        saved_jump.context.r[5] = probe::save(0xFC0, 0x10, 0x8031'0000).w0;
        saved_jump.context.r[6] = 0x8031'0000;
        EXPECT_EQ(saved_jump.run(variant), zvk::audio::microcode_exit::finished);
        EXPECT_EQ(saved_jump.dma.writes, 1u);
        EXPECT_EQ(saved_jump.task.ram.bytes[0x31'0000 + 0x13], saved_jump.task.task[0x13]);

        // These are the accepted points outside a delay slot. With the list at its end, a resumed
        // overlay falls into the command loop and finishes at once.
        for (const std::uint32_t resume : {0x1194u, 0x14C0u, 0x1760u, 0x19F0u, 0x1B50u}) {
            DirectRun direct;
            direct.at_list_end();
            direct.context.resume_address = resume;
            EXPECT_EQ(direct.run(variant), zvk::audio::microcode_exit::finished) << std::hex << resume;
        }

        struct Refused {
            std::uint32_t resume;
            bool in_delay_slot;
            const char* message;
        };
        // A resume point is the address together with the delay slot flag: 0x14C0 is accepted
        // above without the flag and refused here with it.
        for (const Refused r : {Refused{0x14C0, true, "Unhandled resume target 0x14C0 (delay slot: 1) in microcode "
                                                      "zvk_audio_probe\n"},
                                Refused{0x1198, false, "Unhandled resume target 0x1198 (delay slot: 0) in microcode "
                                                       "zvk_audio_probe\n"},
                                Refused{0x1238, false, "Unhandled resume target 0x1238 (delay slot: 0) in microcode "
                                                       "zvk_audio_probe\n"}}) {
            DirectRun direct;
            direct.context.resume_address = r.resume;
            direct.context.resume_in_delay_slot = r.in_delay_slot;
            testing::internal::CaptureStdout();
            const std::uint32_t code = direct.run(variant);
            EXPECT_EQ(testing::internal::GetCapturedStdout(), r.message);
            EXPECT_EQ(code, zvk::audio::microcode_exit::unhandled_resume);
        }
    }
}

// The array is indexed by the register's own number, unlike context.r. Four rows of eight are
// printed, the later ones indented by the 15 characters of the label, and the name is padded so
// that r0 and r10 line up.
std::string expected_dump(const std::uint32_t (&r)[32]) {
    std::string text;
    char field[32];
    for (unsigned row = 0; row < 4; ++row) {
        text += row == 0 ? "Register dump: " : "               ";
        for (unsigned column = 0; column < 8; ++column) {
            const unsigned i = row * 8 + column;
            std::snprintf(field, sizeof field, "%s%-3s = %08X", column == 0 ? "" : " ",
                          ("r" + std::to_string(i)).c_str(), r[i]);
            text += field;
        }
        text += "\n";
    }
    return text;
}

TEST(AudioProbeMicrocode, UnknownJumpTargetsReportTheWholeValueAndTheRegisters) {
    struct Case {
        std::uint16_t table_entry;     // for opcode 0xD
        zvk::audio::AudioTranslation translation;
        std::uint32_t code;
        const char* target_text;       // empty: dispatched
    };
    const Case cases[] = {
        {0x0000, probe::resident, 3, "0x0000"},
        {0xF123, probe::resident, 3, "0xFFFFF123"},
        {0x1240, probe::resident, 3, "0x1240"},   // the overlay's command, not loaded
        {0x1240, probe::variant_0, 1, ""},
        {0x90B0, probe::resident, 1, ""},          // SETCOUNT: the upper bits are ignored
        {0x00B0, probe::resident, 1, ""},
    };
    for (const Case& c : cases) {
        const probe::Command command{0x0D00'0000 | 0x400, 0x1122'3344};
        DirectRun direct({command});
        // The table holds two bytes per opcode, so opcode 0xD is at 0x1A. The constructor has just
        // copied the original table into DMEM, so this patch must come after it.
        rsp_dmem_write_u16(0, 0xD * 2, c.table_entry);
        // The resident program starts from the top and reads the list itself. An overlay can only
        // be entered at a resume point, so the command is staged at 0x100 by hand, with r4 at its
        // start and r5 at 0x108.
        if (c.translation != probe::resident) {
            direct.context.resume_address = 0x14C0;
            direct.context.r[19] = direct.task.text_address;  // r20
            // Resume into the command loop with the one command still to read.
            rsp_dmem_write_u32(0x100, 0, command.w0);
            rsp_dmem_write_u32(0x100, 4, command.w1);
            direct.context.r[3] = 0x100;
            direct.context.r[4] = 0x108;
        }
        testing::internal::CaptureStdout();
        const std::uint32_t code = direct.run(c.translation);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(code, c.code) << std::hex << c.table_entry;
        if (*c.target_text == 0) {
            EXPECT_EQ(printed, "");
            continue;
        }
        // One command of 8 bytes has been consumed when the jump fails, so the list pointer in r1
        // has moved on by 8 and r4 has caught up with r5 at 0x108.
        const std::uint32_t list_end = direct.task.list_address + 8;
        std::uint32_t r[32] = {};
        r[1] = list_end;
        r[3] = 8;
        r[4] = 0x108;
        r[5] = 0x108;
        r[6] = command.w0;
        r[7] = command.w1;
        // The table entry is loaded with its sign: 0xF123 appears as 0xFFFFF123 and 0x1240 stays
        // as it is.
        r[8] = static_cast<std::uint32_t>(static_cast<std::int16_t>(c.table_entry));
        r[20] = direct.task.text_address;
        // The directory and the line number of the source file are left open, so edits to the
        // microcode file do not break the test.
        const std::regex first_line(std::string("Unhandled jump target ") + c.target_text +
                                    " in microcode zvk_audio_probe, coming from \\[[^\\]]*audio_probe_microcode\\.cpp:"
                                    "[0-9]+\\]\n");
        // If nothing was printed, find gives npos and adding 1 wraps to 0; the first line is then
        // empty and the match fails cleanly.
        const std::size_t end_of_first = printed.find('\n') + 1;
        EXPECT_TRUE(std::regex_match(printed.substr(0, end_of_first), first_line)) << printed;
        EXPECT_EQ(printed.substr(end_of_first), expected_dump(r));
    }
}

}  // namespace
