/*
 * Tests the binary trace over an in-memory stream, by its bytes and by its refusals, then the ERET
 * probe over a small execution session in which a trap ends the process with code 4. The sample
 * helpers build an opening and its matching ERET close, so the trace tests vary order, update
 * number and limits. The fixture places the session inside the focused update with a transfer that
 * passes, and the trap test then spoils it.
 */
#include "runtime/diagnostics/instruction_effect_trace.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "runtime/diagnostics/device_event_trace.h"
#include "runtime/diagnostics/eret_transfer_trace.h"
#include "tools/test_support/test_support.h"

namespace zvk::diagnostics {
namespace {

using namespace std::string_literals;

EffectSample opening(std::uint32_t index) {
    EffectSample s;
    s.kind = 0;
    s.pair = 1;
    s.pc = 0x8007'5070;
    s.opcode = 0x4200'0018;
    s.thread_record = 0x8020'0000;
    s.running_thread = 0x8020'1000;
    s.index = index;
    s.registers[2] = 5;
    return s;
}
// Starts from the opening so that pair, pc, opcode and thread record match, as a close requires.
// The destination equals the running thread, and 0x8001 leaves status bits 1 and 2 clear.
EffectSample closing_eret(std::uint32_t index) {
    EffectSample s = opening(index);
    s.kind = 2;
    s.target = 0x8000'0440;
    s.destination = 0x8020'1000;
    s.status = 0x8001;
    return s;
}

TEST(InstructionEffectTrace, MagicRecordsAndEndMarker) {
    std::ostringstream out;
    InstructionEffectTrace trace;
    ASSERT_TRUE(trace.open(out, 7, effect_record_limit, effect_byte_budget));
    // The s suffix keeps the zero bytes, the first of which would end a plain C string.
    EXPECT_EQ(out.str(), "ZVKEFX1\0\x07\0\0\0"s);
    EXPECT_TRUE(trace.append(6, opening(0))) << "before the focused update: nothing written";
    EXPECT_EQ(trace.bytes_written(), 12u);
    ASSERT_TRUE(trace.append(7, opening(0)));
    EXPECT_EQ(trace.bytes_written(), 12u + 49 + 32 * 8) << "the first record carries every register";
    ASSERT_TRUE(trace.append(7, closing_eret(0)));
    EXPECT_EQ(trace.bytes_written(), 12u + 49 + 256 + 49) << "nothing changed: 49 bytes";
    EXPECT_TRUE(trace.begin_update(7));
    EXPECT_FALSE(trace.end_written());
    EXPECT_TRUE(trace.begin_update(8));
    EXPECT_TRUE(trace.end_written());
    const std::string bytes = out.str();
    ASSERT_EQ(bytes.size(), 12u + 49 + 256 + 49 + 5);
    EXPECT_EQ(bytes.substr(bytes.size() - 5), "\xFF\x02\0\0\0"s);
    const std::string second = bytes.substr(12 + 49 + 256, 49);
    EXPECT_EQ(second.substr(0, 5), "\x02\x01\0\0\0"s) << "kind, then the pair word";
    // The mask is the last fixed field, after the kind byte and eleven words: 1 + 44 = 45.
    EXPECT_EQ(second.substr(45, 4), "\0\0\0\0"s) << "empty mask";
}

// A refusal fails a trace for good, so each rule gets its own. They can share one stream because
// its contents are not compared.
TEST(InstructionEffectTrace, PairingRules) {
    std::ostringstream out;
    InstructionEffectTrace lone;
    ASSERT_TRUE(lone.open(out, 1, 16, 4096));
    EXPECT_FALSE(lone.append(1, closing_eret(0))) << "a kind-2 sample needs its opening";

    InstructionEffectTrace pending;
    ASSERT_TRUE(pending.open(out, 1, 16, 4096));
    ASSERT_TRUE(pending.append(1, opening(0)));
    EXPECT_FALSE(pending.begin_update(2)) << "no end while a pair is open";

    InstructionEffectTrace empty;
    ASSERT_TRUE(empty.open(out, 1, 16, 4096));
    EXPECT_FALSE(empty.begin_update(2)) << "no end without a record";

    InstructionEffectTrace bounds;
    EXPECT_FALSE(bounds.open(out, 0, 16, 4096));
    InstructionEffectTrace budget;
    // One byte short of the head and end marker, 12 + 5.
    EXPECT_FALSE(budget.open(out, 1, 16, 16));
}

// The session and the probe hold pointers to members of this object, so it must stay where it was
// built.
struct ProbeFixture {
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(execution::rdram_size);
    execution::CpuTimingState timing{};
    execution::ExecutionSession session{};
    std::FILE* null_file = std::fopen("/dev/null", "wb");
    DeviceEventTrace device_events;
    EretTransferTrace erets;
    InstructionEffectTrace effects;
    std::ostringstream eret_out;
    std::ostringstream effect_out;
    EffectProbeSession probe;
    zadezo_context ctx{};

    ProbeFixture() {
        timing.rdram = ram.data();
        timing.rdram_size = execution::rdram_size;
        timing.last_pc = 0x8007'5070;
        timing.last_word = 0x4200'0018;
        session.trap = test_support::exit_trap_hook();
        // One completed update makes the current one 2, the update the effect trace is opened for
        // below.
        session.progress.completed_updates = 1;
        session.cop0.epc = 0x8000'0440;
        execution::attach_execution_session(timing, session);
        // The probe reads this word as the running thread, which a kind-2 sample must name as its
        // destination.
        execution::store_u32(ram.data(), execution::running_thread_word, 0x8020'1000);
        device_events.open(null_file, 1, 3, 0);
        erets.open(eret_out, 1, 3);
        effects.open(effect_out, 2, effect_record_limit, effect_byte_budget);
        probe = {&session, &effects, &device_events, &erets, true, 0x8020'0000, true, 0, 0, 0};
        ctx.status = 0x8001;
    }
    ~ProbeFixture() { std::fclose(null_file); }
};

TEST(EretTransferProbe, OpensThePairOfTheEretItCloses) {
    ProbeFixture f;
    probe_eret_transfer(f.probe, f.ctx, 0x8020'0000, 0x8020'1000, 0x8000'0440);
    EXPECT_EQ(f.effects.record_count(), 2u) << "kind 0 and kind 2 of the same ERET";
    EXPECT_FALSE(f.effects.pair_pending());
    EXPECT_EQ(f.erets.record_count(), 1u);
    // The second transfer opens pair 2 within the same update; its index equals the last one,
    // which is allowed.
    probe_eret_transfer(f.probe, f.ctx, 0x8020'0000, 0x8020'1000, 0x8000'0440);
    EXPECT_EQ(f.effects.record_count(), 4u);
    EXPECT_EQ(f.probe.pair_word, 2u);
}

TEST(EretTransferProbe, UnexpectedOrRetargetedTransferTraps) {
    ProbeFixture f;
    f.probe.expect_eret = false;
    EXPECT_EXIT(probe_eret_transfer(f.probe, f.ctx, 0x8020'0000, 0x8020'1000, 0x8000'0440),
                ::testing::ExitedWithCode(4), "trap eret-transfer-probe/uncommitted-return 0x80075070");
    ProbeFixture g;
    EXPECT_EXIT(probe_eret_transfer(g.probe, g.ctx, 0x8020'0000, 0x8020'1000, 0x8000'0444),
                ::testing::ExitedWithCode(4), "trap eret-transfer-probe/uncommitted-return 0x80075070");
    ProbeFixture h;
    h.ctx.status = 0x8003;
    // 0x8003 has status bit 1 set. With effects on, the kind-2 sample would trap first under
    // another name, so they are off to reach the refusal of the transfer trace.
    h.probe.effects = nullptr;
    EXPECT_EXIT(probe_eret_transfer(h.probe, h.ctx, 0x8020'0000, 0x8020'1000, 0x8000'0440),
                ::testing::ExitedWithCode(4), "trap eret-transfer-probe/output-or-boundary 0x80075070");
}

}  // namespace
}  // namespace zvk::diagnostics
