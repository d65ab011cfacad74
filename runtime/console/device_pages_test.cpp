/*
 * Drives the device models through their page faces and checks registers, guest memory, MI bits
 * and recorded failures. The first group builds a guest address space and installs the monitor, so
 * a store to a device page changes a model as a side effect. Model time stands still until a test
 * sets the monitor's now, and transfers then finish when the test asks for the due events. The
 * second group calls the faces as ordinary functions, which exposes the answer kinds and refusal
 * names. The last group restarts this program as a child, because the paths it checks end the
 * process.
 */
#include "runtime/console/device_pages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/process.h"
#include "runtime/console/internal/faulting_access.h"
#include "tools/test_support/test_support.h"

// The first tests really fault: every volatile access to a device page below goes through the
// monitor's fault path and reaches the models through their page faces.

namespace zvk::console {
namespace {

// Expected times turn video clocks into count ticks with clocks * count_hz / video_hz, rounded
// down. One line of 3,094 clocks is 2,979 ticks and a fraction.
constexpr std::uint64_t count_hz = 46'875'000;
constexpr std::uint64_t video_hz = 48'681'812;

// Neighbouring bytes differ and the pattern repeats after 256 bytes, so a copy from a slightly
// wrong ROM offset shows up. The first four bytes are set by hand because the PI timing is read
// from them.
std::vector<std::uint8_t> test_image() {
    std::vector<std::uint8_t> rom(0x1'0000);
    for (std::size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<std::uint8_t>(i * 29 + 3);
    rom[0] = 0x80, rom[1] = 0x37, rom[2] = 0x12, rom[3] = 0x40;
    return rom;
}

// The set-up order matters: the address space must exist before its RAM can be viewed, the models
// are started before the pages are attached, and the monitor is installed last, once there are
// faces to answer its faults.
struct Console {
    Console() {
        EXPECT_TRUE(build_guest_address_space(space, {}));
        const RdramView ram = rdram_view(space);
        EXPECT_TRUE(start_device_models(monitor(), DeviceStartUp{ram, {rom.data(), rom.size()}, nullptr, 100}));
        sp_start_model(monitor().models().sp, ram);
        monitor().set_pif_access_allowed(true);
        pages.attach();
        EXPECT_TRUE(install_mmio_monitor(space, {}));
    }
    MmioMonitor& monitor() { return space.monitor(); }
    std::uint8_t* page(std::size_t index) { return space.device_page(index); }
    // Guest words lie in host memory with their bytes reversed, so a byte address is flipped
    // within its word: guest byte 0x200 is at host offset 0x203.
    std::uint8_t guest_byte(std::uint32_t address) { return space.base()[address ^ 3]; }
    void put_guest_byte(std::uint32_t address, std::uint8_t value) { space.base()[address ^ 3] = value; }
    // The interrupt bits as the guest reads them. The tests below use 0x02 for SI, 0x04 for AI,
    // 0x08 for VI and 0x10 for PI.
    std::uint32_t mi_bits() { return at<std::uint32_t>(page(mmio_page::mi), 8); }

    std::vector<std::uint8_t> rom = test_image();
    GuestAddressSpace space;
    // Must stay below the address space: it is built from that space's monitor, and members are
    // destroyed in reverse order, so the pages go before the monitor does.
    DevicePages pages{space.monitor()};
};

// A PI transfer has two separate effects: the bytes arrive with the store that starts it, while
// the busy status and the interrupt follow the deadline.
TEST(DevicePagesFaulting, PiRomDmaThroughGuestStores) {
    Console c;
    std::uint8_t* pi = c.page(mmio_page::pi);
    EXPECT_EQ(c.mi_bits(), 0x08u) << "VI pending from the boot";
    // The 7 is the low hex digit of the image's second byte, 0x37.
    EXPECT_EQ(at<std::uint32_t>(pi, 0x1C), 7u) << "page size from the image's first word";

    // RAM address, cartridge address and length, in that order, since the length write starts the
    // copy. Cartridge space begins at 0x10000000, so 0x10000010 is ROM offset 0x10, and the length
    // register takes the byte count less one.
    at<std::uint32_t>(pi, 0x00) = 0x200;
    at<std::uint32_t>(pi, 0x04) = 0x1000'0010;
    at<std::uint32_t>(pi, 0x0C) = 0xFF;  // 256 bytes
    EXPECT_EQ(c.monitor().failure(), nullptr);
    for (std::uint32_t k = 0; k < 256; ++k) ASSERT_EQ(c.guest_byte(0x200 + k), c.rom[0x10 + k]) << k;
    EXPECT_EQ(at<std::uint32_t>(pi, 0x10), 3u);
    EXPECT_EQ(c.monitor().models().last_pi_write.offset, 0x0Cu);

    // One tick before the deadline the status must still be busy, and exactly at the deadline it
    // must be clear, which pins the comparison as inclusive.
    const std::uint64_t deadline = c.monitor().models().pi.deadline;
    EXPECT_EQ(next_device_event_time(c.monitor()), deadline);
    c.monitor().set_now(deadline - 1);
    complete_due_device_events(c.monitor());
    EXPECT_EQ(at<std::uint32_t>(pi, 0x10), 3u);
    c.monitor().set_now(deadline);
    complete_due_device_events(c.monitor());
    EXPECT_EQ(at<std::uint32_t>(pi, 0x10), 0u);
    EXPECT_EQ(c.mi_bits(), 0x18u);
    // Writing 2 to the status acknowledges the PI interrupt: 0x18 drops to 0x08, leaving the
    // boot's VI bit alone.
    at<std::uint32_t>(pi, 0x10) = 2;
    EXPECT_EQ(c.mi_bits(), 0x08u);
    // The VI clock has not been started and the transfer is over, so the result is the same value
    // that marks a missing VI interrupt.
    EXPECT_EQ(next_device_event_time(c.monitor()), no_vi_interrupt);

    // A refused transaction still completes the store and is left for the timing code.
    const std::uint64_t epoch = c.monitor().write_epoch();
    at<std::uint32_t>(pi, 0x08) = 7;  // RAM to cartridge ROM
    EXPECT_STREQ(c.monitor().failure(), "unsupported-pi-transaction");
    EXPECT_EQ(c.monitor().write_epoch(), epoch + 1);
    // Cleared by hand so that the next check sees the name recorded by the unknown register's read
    // and not the one left by the store.
    c.monitor().set_failure(nullptr);
    EXPECT_EQ(at<std::uint32_t>(pi, 0x34), 0u);
    EXPECT_STREQ(c.monitor().failure(), "unsupported-pi-register");
}

// A controller poll takes two SI transfers: one carries the command block from RAM to the PIF, the
// other brings the answered block back.
TEST(DevicePagesFaulting, ControllerPollThroughSiDma) {
    Console c;
    std::uint8_t* si = c.page(mmio_page::si);
    c.monitor().models().si.channels[0] = ControllerChannel{0x1234, 0x7F, 0x81, 1};
    // After a padding byte come one byte to send, four to receive and command 1; the four zero
    // bytes are room for the reply, and 0xFE ends the list. The reply therefore starts at block
    // offset 4.
    const std::uint8_t block[] = {0xFF, 0x01, 0x04, 0x01, 0, 0, 0, 0, 0xFE};
    for (std::uint32_t k = 0; k < sizeof block; ++k) c.put_guest_byte(0x300 + k, block[k]);
    // The last byte of the 64-byte block is the PIF's control byte; 1 asks it to run the commands.
    c.put_guest_byte(0x300 + 63, 1);

    c.monitor().set_now(1'000);
    at<std::uint32_t>(si, 0x00) = 0x300;
    at<std::uint32_t>(si, 0x10) = 0x1FC0'07C0;
    EXPECT_EQ(c.monitor().models().si_transfer_at_last_write.deadline, 1'000u + 0x900);
    c.monitor().set_now(1'000 + 0x900);
    complete_due_device_events(c.monitor());
    EXPECT_EQ(at<std::uint32_t>(si, 0x18), 0x1000u);
    EXPECT_EQ(c.mi_bits() & 2u, 2u);
    // The value stored does not matter here: a write of 0 to the status still acknowledges the SI
    // interrupt.
    at<std::uint32_t>(si, 0x18) = 0;
    EXPECT_EQ(c.mi_bits() & 2u, 0u);

    // The block returns to 0x340, so the reply is at 0x344: two button bytes, then the two stick
    // bytes. It is checked without moving the time on, as the bytes are there once the store
    // completes.
    at<std::uint32_t>(si, 0x00) = 0x340;
    at<std::uint32_t>(si, 0x04) = 0x1FC0'07C0;
    EXPECT_EQ(c.guest_byte(0x344), 0x12);
    EXPECT_EQ(c.guest_byte(0x345), 0x34);
    EXPECT_EQ(c.guest_byte(0x346), 0x7F);
    EXPECT_EQ(c.guest_byte(0x347), 0x81);
    // The five are two address writes, two transfer starts and one acknowledgement.
    EXPECT_EQ(c.monitor().models().si_writes, 5u);
    EXPECT_EQ(c.monitor().failure(), nullptr);

    at<std::uint32_t>(si, 0x04) = 0x1FC0'07C4;
    EXPECT_STREQ(c.monitor().failure(), "unsupported-si-transaction");
    c.monitor().set_failure(nullptr);
    EXPECT_EQ(at<std::uint32_t>(si, 0x08), 0u);
    EXPECT_STREQ(c.monitor().failure(), "unsupported-si-register");
}

// The store of 8 marks the boot as done and also occupies the SI for 0x900 ticks, so the deadline
// is 52,304. The word itself reads back as 0.
TEST(DevicePagesFaulting, PifBootWordStartsATransfer) {
    Console c;
    std::uint8_t* pif = c.page(mmio_page::pif);
    c.monitor().set_now(50'000);
    at<std::uint32_t>(pif, 0x7FC) = 8;
    EXPECT_TRUE(c.monitor().pif_boot_done());
    EXPECT_EQ(at<std::uint32_t>(pif, 0x7FC), 0u);
    EXPECT_EQ(c.monitor().models().si.busy, 1);
    EXPECT_EQ(c.monitor().models().si.deadline, 50'000u + 0x900);
}

// Follows the line clock through start, first interrupt, next field, stop and restart, with times
// worked out from the register values.
TEST(DevicePagesFaulting, ViLineClockThroughRegisterWrites) {
    Console c;
    std::uint8_t* vi = c.page(mmio_page::vi);
    DeviceModels& d = c.monitor().models();
    c.monitor().set_now(1'000);
    at<std::uint32_t>(vi, 0x18) = 525;
    at<std::uint32_t>(vi, 0x1C) = 3093;
    at<std::uint32_t>(vi, 0x20) = (3094u << 16) | 3094;
    at<std::uint32_t>(vi, 0x0C) = 100;
    EXPECT_EQ(d.next_vi_interrupt_time, no_vi_interrupt) << "VI_CONTROL is still 0";
    at<std::uint32_t>(vi, 0x00) = 0x3002;
    EXPECT_EQ(d.vi.register_writes, 5u);
    EXPECT_EQ(at<std::uint32_t>(vi, 0x20), (3094u << 16) | 3094) << "other registers read what was written";

    // Line 50 is half-line 100: 50 lines of 3,094 video clocks from the start of the clock.
    const std::uint64_t first = d.next_vi_interrupt_time;
    // 154,700 video clocks make 148,958 ticks after rounding down, so the first interrupt is due
    // at 149,958.
    EXPECT_EQ(first, 1'000 + 50 * 3094 * count_hz / video_hz);
    EXPECT_EQ(c.mi_bits() & 8u, 8u);
    at<std::uint32_t>(vi, 0x10) = 0;  // acknowledge the boot's VI interrupt
    EXPECT_EQ(c.mi_bits() & 8u, 0u);
    EXPECT_EQ(d.vi_interrupts_acknowledged, 1u);

    c.monitor().set_now(first - 1);
    EXPECT_FALSE(complete_due_device_events(c.monitor()).vi_interrupt);
    EXPECT_EQ(at<std::uint32_t>(vi, 0x10), 98u);
    c.monitor().set_now(first);
    const DeviceEventResult event = complete_due_device_events(c.monitor());
    EXPECT_TRUE(event.vi_interrupt);
    EXPECT_EQ(event.failure, nullptr);
    EXPECT_EQ(c.mi_bits() & 8u, 8u);
    EXPECT_EQ(at<std::uint32_t>(vi, 0x10), 100u);
    // One field later: 263 lines of 3,094 clocks since the start, the remainder carried.
    EXPECT_EQ(d.next_vi_interrupt_time, 1'000 + (50 + 263) * 3094 * count_hz / video_hz);

    at<std::uint32_t>(vi, 0x38) = 1;
    EXPECT_STREQ(c.monitor().failure(), "invalid-vi-clock-transaction");
    EXPECT_EQ(d.vi.register_writes, 6u) << "five registers and the acknowledgement; not the refused write";
    c.monitor().set_failure(nullptr);

    at<std::uint32_t>(vi, 0x00) = 0;
    EXPECT_EQ(d.next_vi_interrupt_time, no_vi_interrupt);
    EXPECT_EQ(at<std::uint32_t>(vi, 0x10), 0u) << "a stopped clock reads line 0";
    // The restart is placed well after the old interrupt time, so a clock that resumed its former
    // schedule would miss the window below. That window allows one tick for rounding.
    c.monitor().set_now(first + 100'000);
    at<std::uint32_t>(vi, 0x00) = 0x3002;  // restarts from now
    const std::uint64_t line_ticks = 3094 * count_hz / video_hz;
    EXPECT_GE(d.vi.next_step_time, first + 100'000 + line_ticks);
    EXPECT_LE(d.vi.next_step_time, first + 100'000 + line_ticks + 1);
    EXPECT_NE(d.next_vi_interrupt_time, no_vi_interrupt);
    EXPECT_EQ(c.monitor().failure(), nullptr);
}

// ---- The page faces called directly, without a fault.

struct Faces {
    // Puts a RAM view in place and starts the SP model alone. The other models stay off until
    // start() is called, which lets a test look at the faces in both states.
    Faces() : ram(0x1'0000), rom(test_image()) {
        const RdramView view{ram.data(), ram.size()};
        sp_start_model(m.models().sp, view);
        m.models().ram = view;
    }
    bool start() {
        return start_device_models(m, DeviceStartUp{RdramView{ram.data(), ram.size()}, {rom.data(), rom.size()},
                                                    nullptr, 0});
    }
    GuestAddressSpace space;  // never built
    // Refers into the space above and is used by the faces below, so these members must keep their
    // order.
    MmioMonitor& m = space.monitor();
    std::vector<std::uint8_t> ram, rom;
    DevicePages::Face sp{m, mmio_page::sp};
    DevicePages::Face ai{m, mmio_page::ai};
    DevicePages::Face vi{m, mmio_page::vi};
    DevicePages::Face si{m, mmio_page::si};
};

// The bookkeeping is kept apart from the DMA: an address and a length still produce one ring
// record carrying 0x2000, and the length register answers from the books, while nothing is queued.
TEST(DevicePagesFaces, AiBookkeepingRunsWithTheModelsOff) {
    Faces f;
    f.m.models().ai_books.ai_length_read_back = 0x120;
    std::uint32_t word = 0x2000;
    EXPECT_EQ(f.ai.write_register(0x00, word).outcome, nullptr);
    word = 0x400;
    EXPECT_EQ(f.ai.write_register(0x04, word).outcome, nullptr);
    EXPECT_EQ(f.m.models().ai.queue_count, 0u) << "no DMA with the models off";
    EXPECT_EQ(f.m.models().ai_ring.head, 1u);
    EXPECT_EQ(f.m.models().ai_ring.records[0].ram_address, 0x2000u);
    EXPECT_EQ(f.m.models().ai_books.ai_register_writes, 2u);
    const MmioReadAnswer length = f.ai.read_register(0x04);
    EXPECT_EQ(length.kind, MmioReadAnswer::Kind::value);
    EXPECT_EQ(length.value, 0x120u);
    EXPECT_EQ(f.ai.read_register(0x0C).kind, MmioReadAnswer::Kind::stored);
}

TEST(DevicePagesFaces, AiQueueRaisesItsInterruptAndRecordsRefusals) {
    Faces f;
    ASSERT_TRUE(f.start());
    // The length comes last because it submits the buffer, using the address and rates already
    // written. A divider of 1107 gives 48,681,812 / 1,108, or about 43,937 samples a second.
    for (const auto& [offset, value] : {std::pair{0x08u, 1u}, std::pair{0x14u, 15u}, std::pair{0x10u, 1107u},
                                        std::pair{0x00u, 0x2000u}, std::pair{0x04u, 0x400u}}) {
        std::uint32_t word = value;
        EXPECT_EQ(f.ai.write_register(offset, word).outcome, nullptr) << offset;
    }
    EXPECT_EQ(f.ai.read_register(0x0C).value, 0x4000'0000u);
    // 0x404 is not a multiple of eight, unlike the 0x400 taken above. The store is still accepted
    // and the refusal travels in the outcome, so both fields are checked.
    std::uint32_t word = 0x404;
    const MmioWriteAnswer refused = f.ai.write_register(0x04, word);
    EXPECT_TRUE(refused.accepted);
    EXPECT_STREQ(refused.outcome, "unsupported-ai-transaction");
    EXPECT_EQ(f.m.models().ai_books.ai_buffer_submissions, 2u) << "refused or not, the write is counted";
    const MmioReadAnswer unknown = f.ai.read_register(0x18);
    EXPECT_EQ(unknown.value, 0u);
    EXPECT_STREQ(unknown.outcome, "unsupported-ai-register");

    // The AI buffer's end is the one deadline here, as the VI clock was not started. Reaching it
    // raises bit 4, and a write to the status register takes it down.
    f.m.set_now(f.m.models().ai.end_time);
    EXPECT_EQ(next_device_event_time(f.m), f.m.models().ai.end_time);
    complete_due_device_events(f.m);
    EXPECT_EQ(f.m.mi_interrupt_bits() & 4u, 4u);
    word = 0;
    f.ai.write_register(0x0C, word);
    EXPECT_EQ(f.m.mi_interrupt_bits() & 4u, 0u);
}

// Unlike the AI face, this one reports a refusal through the kind or the accepted flag and not
// through a named outcome.
TEST(DevicePagesFaces, SpFaceAnswersReadsAndRefusesWhatTheModelRefuses) {
    Faces f;
    EXPECT_EQ(f.sp.read_register(0x10).value, 1u);
    EXPECT_EQ(f.sp.read_register(0x0C).kind, MmioReadAnswer::Kind::refused);
    // 0x3 asks to clear and to set halt in one write and is refused. 0x4 leaves the halt bit
    // alone, so the word handed back is the status 1 instead of the value written.
    std::uint32_t word = 0x3;
    EXPECT_FALSE(f.sp.write_register(0x10, word).accepted);
    word = 0x4;
    EXPECT_TRUE(f.sp.write_register(0x10, word).accepted);
    EXPECT_EQ(word, 1u) << "the page keeps the new status";
    // The offset refused above is now answered from the stored word, so the refusal belongs to the
    // running model and not to the page.
    f.m.models().sp.model_on = 0;
    EXPECT_EQ(f.sp.read_register(0x0C).kind, MmioReadAnswer::Kind::stored);
}

// Without start() there is no video clock to count with, so both the line read and the control
// write name a failure. Offset 0x04 does not depend on the clock and stays a plain stored
// register.
TEST(DevicePagesFaces, ViReadOfAClockNeverStartedIsRecorded) {
    Faces f;
    const MmioReadAnswer read = f.vi.read_register(0x10);
    EXPECT_EQ(read.value, 0u);
    EXPECT_STREQ(read.outcome, "invalid-vi-clock-read");
    std::uint32_t word = 1;
    EXPECT_STREQ(f.vi.write_register(0x00, word).outcome, "invalid-vi-clock-transaction");
    EXPECT_EQ(f.vi.read_register(0x04).kind, MmioReadAnswer::Kind::stored);
}

TEST(DevicePagesFaces, StartUpRefusesASecondStartAndAMissingImage) {
    Faces f;
    // The refused attempt must leave the models untouched enough for the proper start on the next
    // line to succeed.
    EXPECT_FALSE(start_device_models(f.m, DeviceStartUp{}));
    ASSERT_TRUE(f.start());
    EXPECT_TRUE(f.m.devices_enabled());
    EXPECT_EQ(f.m.models().next_vi_interrupt_time, no_vi_interrupt);
    EXPECT_EQ(f.m.models().ai.dac_clock, 48'681'812u);
    EXPECT_EQ(f.m.models().vi.interrupt_line, 1);
    EXPECT_FALSE(f.start()) << "the clocks are set once";
}

// ---- Paths that end the process, run in a child of this test program.

TEST(DevicePagesChild, DISABLED_Run) {
    // The mode comes from the environment because the parent picks this test by filter. The
    // DISABLED_ prefix keeps it out of ordinary runs, where it would fail with an empty mode.
    const std::string mode = platform::get_environment("ZVK_DEVICE_TEST_MODE").value_or("");
    Console c;
    // The SI transfer is still in flight when the boot word is stored, and that store ends the
    // process.
    if (mode == "pif-busy") {
        at<std::uint32_t>(c.page(mmio_page::si), 0x00) = 0x300;
        at<std::uint32_t>(c.page(mmio_page::si), 0x10) = 0x1FC0'07C0;
        at<std::uint32_t>(c.page(mmio_page::pif), 0x7FC) = 8;
    }
    // Here the refused store returns and leaves a recorded failure; the explicit check then ends
    // the process and reports the address passed to it.
    if (mode == "pi-refused") {
        at<std::uint32_t>(c.page(mmio_page::pi), 0x04) = 0x0500'0000;
        at<std::uint32_t>(c.page(mmio_page::pi), 0x0C) = 7;
        c.monitor().check_device_failure(0x8000'0400);
    }
    FAIL() << "the child came back in mode " << mode;
}

TEST(DevicePagesRefusal, RefusalsEndInTheFailClosedTrap) {
    struct Case {
        const char* mode;
        const char* line;
    };
    const Case cases[] = {
        {"pif-busy",
         "{\"kind\":\"zvk-phase6-native-first-trap\",\"category\":\"guest-device\",\"guest_target\":\"0xbfc007fc\","
         "\"operation\":\"invalid-pif-access\",\"disposition\":\"fail-closed-trap\",\"count\":1}\n"},
        {"pi-refused",
         "{\"kind\":\"zvk-phase6-native-first-trap\",\"category\":\"guest-device\",\"guest_target\":\"0x80000400\","
         "\"operation\":\"unsupported-pi-transaction\",\"disposition\":\"fail-closed-trap\",\"count\":1}\n"},
    };
    for (const Case& c : cases) {
        // Mode and process id in the name keep test programs running side by side from sharing a
        // log.
        const std::filesystem::path log = std::filesystem::temp_directory_path() /
                                          ("zvk-device-test-" + std::string(c.mode) + "-" +
                                           std::to_string(platform::current_process_id()) + ".log");
        platform::ProcessOptions options;
        options.program = platform::current_executable_path();
        options.args = {"--gtest_filter=DevicePagesChild.DISABLED_Run", "--gtest_also_run_disabled_tests"};
        options.environment = {{"ZVK_DEVICE_TEST_MODE", c.mode}, {"ZVK_SUPPORT_LOG", log.string()}};
        const platform::ProcessExit exit = test_support::run_child(options, std::chrono::seconds(60));
        // Removed before the checks so that a failing assertion leaves no log behind.
        std::filesystem::remove(log);
        EXPECT_EQ(exit.exit_code, 4) << c.mode << "\n" << exit.stdout_text << exit.stderr_text;
        const std::size_t start = exit.stdout_text.find("{\"kind\":\"zvk-phase6-native-first-trap\"");
        // Must stop the test here, since substr with npos as its start would throw.
        ASSERT_NE(start, std::string::npos) << c.mode << "\n" << exit.stdout_text;
        // The child also prints the test framework's own text, so just the trap line is cut out,
        // up to and including its newline.
        EXPECT_EQ(exit.stdout_text.substr(start, exit.stdout_text.find('\n', start) + 1 - start), c.line) << c.mode;
    }
}

}  // namespace
}  // namespace zvk::console
