/*
 * Drives the slow path one instruction at a time over fake devices and compares, byte for byte,
 * the tab-separated lines that reach a text sink. The fixture hooks the devices, the sink and a
 * trap into one session, so a test sets device registers, calls step and reads the collected text.
 * Tests of a device error end the process, so they run as death tests: a special trap prints the
 * sink to stderr, where the matcher can see it.
 */
#include "runtime/execution/internal/guest_os_clock_trace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "runtime/execution/internal/slow_path_test_devices.h"
#include "runtime/execution/internal/timing_slow_path.h"
#include "runtime/execution/internal/timing_test_support.h"
#include "tools/test_support/test_support.h"

namespace zvk::execution {
namespace {

using test_support::TimingRig;

constexpr std::uint32_t code = 0x8000'2000;

// Each optional stays empty until a test fills it, and an empty one stands for a device with no
// such registers to report.
class TransferDevices : public testing::TestDevices {
public:
    std::optional<SiTransferRegisters> si;
    std::optional<PiTransferRegisters> pi;
    std::optional<std::array<std::uint8_t, pif_ram_size>> pif;
    std::optional<SiTransferRegisters> si_transfer() const noexcept override { return si; }
    std::optional<PiTransferRegisters> pi_transfer() const noexcept override { return pi; }
    std::optional<std::array<std::uint8_t, pif_ram_size>> pif_ram() const noexcept override { return pif; }
};

class TextSink : public LineSink {
public:
    // Lines are joined without a separator, so the expected strings must carry each newline
    // themselves.
    std::string text;
    int flushes = 0;
    void write(std::string_view line) noexcept override { text += line; }
    void flush() noexcept override { ++flushes; }
};

struct OsClockTrace : ::testing::Test {
    test_support::TimingRig f;
    TransferDevices dev;
    TextSink trace;

    OsClockTrace() {
        f.s.epoch_source = &dev.epoch;
        f.session.devices = &dev;
        f.session.device_model = true;
        f.session.trap = test_support::exit_trap_hook();
        f.session.os_clock_trace = &trace;
        f.s.clock = 12'345;
    }
    /// One pass at clock 12,345 (each pass charges its instruction).
    void step(std::uint32_t pc) {
        // The clock is set again before each pass because the pass advances it; without this the
        // second line of a test would show a later time than 12345.
        f.s.clock = 12'345;
        f.s.last_pc = pc - 4;
        step_instruction_slow(pc, 0, &f.ctx);
    }
};

TEST_F(OsClockTrace, TransferLinesWhenTheirCountsMove) {
    dev.si = SiTransferRegisters{1, 0x0010'0000, 0x1FC0'07C0, 0, 0x1000};
    // The PI count is 0 here and no pi line is expected, so merely having registers to report is
    // not enough to write one.
    dev.pi = PiTransferRegisters{0, 0, 0, 0, 0, 0};
    step(code);
    EXPECT_EQ(trace.text, "si\t12345\t1\t00100000\t1fc007c0\t00000000\t00001000\n");
    trace.text.clear();
    step(code + 4);
    EXPECT_EQ(trace.text, "") << "nothing moved";
    // Only the PI count moves, from 0 to 3, while the SI registers stay as they were, so exactly
    // one line is due.
    dev.pi = PiTransferRegisters{3, 0x0020'0000, 0x1000'1000, 0x0000'0FFF, 0, 1};
    step(code + 8);
    EXPECT_EQ(trace.text, "pi\t12345\t3\t00200000\t10001000\t00000fff\t00000000\t00000001\n");
}

TEST_F(OsClockTrace, ViSitesWriteTheirPcAndClock) {
    step(0x8009'AB80);
    step(0x8009'8B74);
    step(code);
    EXPECT_EQ(trace.text, "vi-site\t8009ab80\t12345\nvi-site\t80098b74\t12345\n");
}

/// A trap that shows what the trace holds when the run ends.
void dump_trace_trap(void* data, std::string_view, std::string_view operation, std::uint32_t) noexcept {
    // The death test runs in a child process, so the parent never sees the child's sink; printing
    // it is the only way to get its content to the matcher. The angle brackets mark where the text
    // starts and ends, which lets a substring match prove that no other line came before or after.
    const auto* sink = static_cast<const TextSink*>(data);
    std::fprintf(stderr, "<%s>flushes=%d trap=%.*s\n", sink->text.c_str(), sink->flushes,
                 static_cast<int>(operation.size()), operation.data());
    std::fflush(stderr);
    std::_Exit(4);
}

TEST_F(OsClockTrace, DeviceErrorShowsTheDeviceStateBeforeTheRunEnds) {
    f.session.trap = {dump_trace_trap, &trace};
    dev.si = SiTransferRegisters{2, 0x0000'1000, 0x1FC0'07C0, 0, 0};
    // This line is expected even though the count is 0, unlike in an ordinary pass.
    dev.pi = PiTransferRegisters{0, 0, 0, 0, 0, 0};
    std::array<std::uint8_t, pif_ram_size> pif{};
    pif[0] = 0xFF;
    pif[63] = 0x01;
    dev.pif = pif;
    f.put_word(0x8000'1000, 0x0102'0304);
    // The SI block is 64 bytes, 0x1000 to 0x103F, so this is its last word: 4 bytes, 56 zero
    // bytes, then these 4.
    f.put_word(0x8000'103C, 0xA0B0'C0D0);
    dev.error = "unsupported-si-register";
    const std::string ram_middle(2 * 56, '0');
    const std::string pif_middle(2 * 62, '0');
    EXPECT_EXIT(step(code), ::testing::ExitedWithCode(4),
                ::testing::HasSubstr("<si\t12345\t2\t00001000\t1fc007c0\t00000000\t00000000\n"
                                     "pi\t12345\t0\t00000000\t00000000\t00000000\t00000000\t00000000\n"
                                     "device-error\tunsupported-si-register\t12345\t2\t00001000\t1fc007c0\t00000000\t00000000\n"
                                     "si-error\t00001000\t01020304" +
                                     ram_middle + "a0b0c0d0\npif-error\tff" + pif_middle +
                                     "01\n>flushes=1 trap=unsupported-si-register\n"));
}

TEST_F(OsClockTrace, SiErrorOnlyForAnAddressWithItsBytesInRam) {
    f.session.trap = {dump_trace_trap, &trace};
    // A 64-byte block from here would end at 0x00400003, beyond the 4 MiB of RAM, so the si-error
    // line must be missing while the device-error line still appears.
    dev.si = SiTransferRegisters{0, 0x003F'FFC4, 0, 0, 0};
    dev.error = "unsupported-si-register";
    EXPECT_EXIT(step(code), ::testing::ExitedWithCode(4),
                ::testing::HasSubstr("<device-error\tunsupported-si-register\t12345\t0\t003fffc4\t00000000\t00000000"
                                     "\t00000000\n>flushes=1"));
}

TEST_F(OsClockTrace, ExceptionLinesStopAfterAMillionInstructions) {
    f.session.cop0.cause = 0x8000;
    dev.mi_bits = 0x08;
    trace_os_clock_exception(f.session, code);
    EXPECT_EQ(trace.text, "exception\t80002000\t00000008\t00008000\t12345\n");
    EXPECT_EQ(trace.flushes, 1);
    trace.text.clear();
    // The limit itself is already too late: a line is written only while fewer instructions than
    // this have retired.
    f.s.retired = os_clock_call_line_limit;
    trace_os_clock_exception(f.session, code);
    EXPECT_EQ(trace.text, "");
}

}  // namespace
}  // namespace zvk::execution
