/*
 * Exercises the MMIO monitor end to end: tests load and store through device pages and check that
 * the values, counters, journal events and write epoch agree with what a recording fake device
 * saw. An access gets in by one of three ways: a fault that is decoded, a fault that is
 * single-stepped with the page briefly open, or a direct mmio_access call that takes no fault.
 * Set-up builds the address space, attaches and enables the devices, then installs the monitor.
 * Refused accesses end the process, so they run in a child copy of this program, picked by an
 * environment variable, and the parent judges its exit code and output.
 */
#include "runtime/console/mmio_monitor.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/crash_signal_io.h"
#include "platform/environment.h"
#include "platform/fault_handler.h"
#include "platform/process.h"
#include "platform/virtual_memory.h"
#include "runtime/console/internal/faulting_access.h"
#include "tools/test_support/test_support.h"

// These tests really fault: the device pages have no access and every volatile access below
// goes through the fault dispatcher. The dispatcher takes SIGSEGV over from AddressSanitizer
// (its allow_user_segv_handler is on by default) and hands faults that are not ours back to it.

namespace zvk::console {
namespace {

// A device with sixteen registers that records what the monitor hands it. Runs inside the
// fault handler: fixed storage only.
struct FakeDevice final : MmioDevice {
    struct Write {
        std::uint32_t offset, word;
    };
    // The refusal test comes first, so a refused offset answers refused even when a register lies
    // behind it. Sixteen words cover offsets 0 to 0x3F; from 0x40 up the answer is stored, which
    // leaves the monitor to supply the word its page keeps.
    MmioReadAnswer read_register(std::uint32_t offset) noexcept override {
        ++reads;
        if (offset == refuse_read_offset) return {MmioReadAnswer::Kind::refused, 0, nullptr};
        if (offset >= 64) return {MmioReadAnswer::Kind::stored, 0, nullptr};
        return {MmioReadAnswer::Kind::value, registers[offset / 4], nullptr};
    }
    // Recording and storing happen before the outcome is chosen, so a write that ends up refused
    // still shows in writes and registers. The word arrives whole: a narrow guest store has
    // already been merged into it.
    MmioWriteAnswer write_register(std::uint32_t offset, std::uint32_t& word) noexcept override {
        if (write_count < writes.size()) writes[write_count] = {offset, word};
        // Counts past the end of writes too, so write_count stays exact even when the fixed log
        // has no room left.
        ++write_count;
        if (offset < 64) registers[offset / 4] = word;
        if (offset == refuse_write_offset) return {false, nullptr};
        // Accepts the store but names a failure: the guest's instruction completes, and the text
        // surfaces later through failure() and check_device_failure.
        if (offset == outcome_offset) return {true, "unsupported-fake-transaction"};
        return {};
    }
    // Before the first write the index wraps to the last slot, which is still zero.
    Write last_write() const { return writes[(write_count - 1) % writes.size()]; }

    std::array<std::uint32_t, 16> registers{};
    std::array<Write, 64> writes{};
    std::size_t write_count = 0;
    std::size_t reads = 0;
    // All ones matches no register offset the tests use, so refusals and failures stay off until a
    // test sets one of these three fields.
    std::uint32_t refuse_read_offset = ~0u;
    std::uint32_t refuse_write_offset = ~0u;
    std::uint32_t outcome_offset = ~0u;
};

// Address space, monitor and one fake device on the AI page, ready for use after construction. The
// checks in the constructor are EXPECT because the fatal ASSERT macros need a function that
// returns void, which a constructor is not.
struct Monitored {
    explicit Monitored(MmioMonitorOptions options = {}) {
        EXPECT_TRUE(build_guest_address_space(space, {}));
        monitor().attach_device(mmio_page::ai, &device);
        monitor().set_devices_enabled(true);
        EXPECT_TRUE(install_mmio_monitor(space, options));
    }
    MmioMonitor& monitor() { return space.monitor(); }
    std::uint8_t* page(std::size_t index) { return space.device_page(index); }
    GuestAddressSpace space;
    FakeDevice device;
};

// Gives each test a fresh space and device. m must stay declared above ai, because members are
// initialised in declaration order and ai asks m for its page.
struct MmioMonitorTest : ::testing::Test {
    Monitored m;
    std::uint8_t* ai = m.page(mmio_page::ai);
};

TEST_F(MmioMonitorTest, LoadsOfEveryWidthSeeTheDeviceValueWhileThePageStaysClosed) {
    m.device.registers[1] = 0x1122'3344;
    // Picked so that sign extension shows: byte 0 is 0x81 and the top halfword 0x80FF, both
    // negative when signed, while byte 1 is 0x7F and stays positive.
    m.device.registers[2] = 0x80FF'7F81;
    m.device.registers[3] = 0x0000'0002;
    EXPECT_EQ(at<std::uint32_t>(ai, 4), 0x1122'3344u);
    EXPECT_EQ(at<std::uint16_t>(ai, 4), 0x3344u);
    EXPECT_EQ(at<std::uint16_t>(ai, 6), 0x1122u);
    EXPECT_EQ(at<std::uint8_t>(ai, 4), 0x44u);
    EXPECT_EQ(at<std::uint8_t>(ai, 7), 0x11u);  // guest byte 0 of the register: its top byte
    EXPECT_EQ(at<std::int8_t>(ai, 8), static_cast<std::int8_t>(0x81));
    EXPECT_EQ(at<std::int8_t>(ai, 9), 0x7F);
    EXPECT_EQ(at<std::int16_t>(ai, 10), static_cast<std::int16_t>(0x80FF));
    EXPECT_EQ(at<std::int32_t>(ai, 8), static_cast<std::int32_t>(0x80FF'7F81));
    // A doubleword load joins two registers, the lower offset in the low half: 0x80FF7F81 from
    // offset 8 and 2 from offset 12.
    EXPECT_EQ(at<std::uint64_t>(ai, 8), 0x0000'0002'80FF'7F81ull);
    EXPECT_EQ(m.monitor().counters().decoded_accesses, 10u);
    EXPECT_EQ(m.monitor().counters().stepped_accesses, 0u);
    // Those are offsets 6, 7, 9 and 10. The byte and halfword loads at 4 and the byte load at 8
    // are narrow too but start a word, so width alone does not make an access invalid.
    EXPECT_EQ(m.monitor().counters().invalid_accesses, 4u);  // the four accesses not at a word start
    // The loads were completed without leaving the page open.
    EXPECT_FALSE(platform::is_memory_readable(ai, 1));
}

// Each store narrower than a word must be merged with the rest of its register before the device
// sees it. For "high halfword", 0xBEEF at offset 10 lands in the upper half of the word at 8,
// giving 0xBEEF5555.
TEST_F(MmioMonitorTest, StoresOfEveryWidthReachTheDeviceAsWholeWords) {
    struct Case {
        const char* what;
        std::uint32_t offset;
        int width;
        std::uint64_t value;
        std::uint32_t word_offset, word;
    };
    const Case cases[] = {
        {"word", 4, 4, 0xDEAD'BEEF, 4, 0xDEAD'BEEF},
        {"low halfword", 8, 2, 0xBEEF, 8, 0x5555'BEEF},
        {"high halfword", 10, 2, 0xBEEF, 8, 0xBEEF'5555},
        {"byte 0", 12, 1, 0xAB, 12, 0x5555'55AB},
        {"byte 3", 15, 1, 0xAB, 12, 0xAB55'5555},
        {"doubleword, high word", 16, 8, 0x0123'4567'89AB'CDEF, 20, 0x0123'4567},
    };
    for (const Case& c : cases) {
        // Rounds down to the doubleword that holds the target, so offsets 10 and 15 both refill
        // from 8. This store itself reaches the device as two writes and moves the epoch, so the
        // snapshots below have to come after it.
        at<std::uint64_t>(ai, c.offset & ~7u) = 0x5555'5555'5555'5555ull;  // a known word to change
        const std::size_t before = m.device.write_count;
        const std::uint64_t epoch = m.monitor().write_epoch();
        switch (c.width) {
        case 1: at<std::uint8_t>(ai, c.offset) = static_cast<std::uint8_t>(c.value); break;
        case 2: at<std::uint16_t>(ai, c.offset) = static_cast<std::uint16_t>(c.value); break;
        case 4: at<std::uint32_t>(ai, c.offset) = static_cast<std::uint32_t>(c.value); break;
        default: at<std::uint64_t>(ai, c.offset) = c.value; break;
        }
        // A doubleword becomes two device writes, low word first. That is why its row expects the
        // last write at offset 20 with the high word 0x01234567, and why count and epoch both
        // advance by two.
        const std::size_t words = c.width == 8 ? 2 : 1;
        ASSERT_EQ(m.device.write_count, before + words) << c.what;
        EXPECT_EQ(m.device.last_write().offset, c.word_offset) << c.what;
        EXPECT_EQ(m.device.last_write().word, c.word) << c.what;
        EXPECT_EQ(m.monitor().write_epoch(), epoch + words) << c.what;
        EXPECT_EQ(m.monitor().last_write().page, mmio_page::ai) << c.what;
        EXPECT_EQ(m.monitor().last_write().value, c.word) << c.what;
    }
    // An immediate store, then a read of what the page keeps for a register the device leaves stored.
    at<std::uint32_t>(ai, 0x40) = 0x1234'5678u;
    EXPECT_EQ(m.device.last_write().word, 0x1234'5678u);
    EXPECT_EQ(at<std::uint32_t>(ai, 0x40), 0x1234'5678u);
    EXPECT_FALSE(platform::is_memory_readable(ai, 1));
}

TEST_F(MmioMonitorTest, MiInterruptBitsMaskModelAndPagesWithoutDevice) {
    std::uint8_t* mi = m.page(mmio_page::mi);
    m.monitor().set_mi_interrupt(3, true);
    m.monitor().set_mi_interrupt(5, true);
    // Bits 3 and 5 together are 0x08 + 0x20 = 0x28. The MI page has no attached device, so the
    // monitor supplies this word itself.
    EXPECT_EQ(at<std::uint32_t>(mi, 8), 0x28u);
    at<std::uint32_t>(mi, 0) = 1u << 11;  // clears the DP interrupt
    EXPECT_EQ(m.monitor().mi_interrupt_bits(), 0x08u);

    m.monitor().set_mi_mask_model(true, 0x3F);
    // Mask writes use a pair of bits per interrupt: bit 2n clears mask bit n and bit 2n+1 sets it.
    // Here 0x0001, 0x0004 and 0x0400 clear bits 0, 1 and 5, so 0x3F becomes 0x1C.
    at<std::uint32_t>(mi, 0xC) = 0x0001 | 0x0004 | 0x0400;  // clear bits 0 and 1, keep 2-4, clear 5
    EXPECT_EQ(m.monitor().mi_mask(), 0x1Cu);
    at<std::uint32_t>(mi, 0xC) = 0x0002;  // set bit 0
    EXPECT_EQ(at<std::uint32_t>(mi, 0xC), 0x1Du);

    // A byte store to SP_STATUS + 1 is counted invalid (not a word) but still completed.
    std::uint8_t* sp = m.page(mmio_page::sp);
    // A copy of the counters taken before the store. The two comparisons have to run ahead of the
    // load of 0x10 further down, which would count as one more access.
    const MmioCounters before = m.monitor().counters();
    at<std::uint8_t>(sp, 0x11) = 0x5A;
    EXPECT_EQ(m.monitor().counters().all_accesses, before.all_accesses + 1);
    EXPECT_EQ(m.monitor().counters().invalid_accesses, before.invalid_accesses + 1);
    // Byte 1 of the word took 0x5A and the other three kept their zeros.
    EXPECT_EQ(at<std::uint32_t>(sp, 0x10), 0x5A00u);

    // With the device models off the device sees nothing and the epoch stands still.
    m.monitor().set_devices_enabled(false);
    const std::uint64_t epoch = m.monitor().write_epoch();
    const std::size_t writes = m.device.write_count;
    at<std::uint32_t>(ai, 4) = 9;
    EXPECT_EQ(m.device.write_count, writes);
    EXPECT_EQ(m.monitor().write_epoch(), epoch);
    // The fake's own register still holds 0, since it was not told of the store, so the 9 comes
    // from the page.
    EXPECT_EQ(at<std::uint32_t>(ai, 4), 9u);
}

TEST_F(MmioMonitorTest, PifStatusWordIsTheOnlyPifAccess) {
    std::uint8_t* pif = m.page(mmio_page::pif);
    m.monitor().set_pif_access_allowed(true);
    // 0x7FC is the one PIF word the monitor answers once access is allowed; the child modes "pif"
    // and "pif-read" show 0x7C0 ending in the trap. Storing 8 here is what marks the boot as done.
    EXPECT_EQ(at<std::uint32_t>(pif, 0x7FC), 0u);
    EXPECT_FALSE(m.monitor().pif_boot_done());
    at<std::uint32_t>(pif, 0x7FC) = 8;
    EXPECT_TRUE(m.monitor().pif_boot_done());
}

// Forms the decoder refuses are opened and single-stepped.
std::uint32_t add_from(volatile std::uint32_t* address, std::uint32_t addend) {
    asm volatile("addl (%1), %0" : "+r"(addend) : "r"(address) : "memory");
    return addend;
}
// Reads and writes the register in one instruction, so a single step has to deliver both the
// device's old value and the new word.
void add_into(volatile std::uint32_t* address, std::uint32_t addend) {
    asm volatile("addl %1, (%0)" : : "r"(address), "r"(addend) : "memory");
}

TEST_F(MmioMonitorTest, RefusedFormsAreSteppedAndTheFirstSixteenLogged) {
    m.device.registers[1] = 5;
    ::testing::internal::CaptureStderr();
    // The step must see the device's value: 5 from register 1 plus the addend 3 gives 8.
    const std::uint32_t sum = add_from(at<std::uint32_t>(ai, 4).address(), 3);
    // A plain store that is decoded, so it adds neither a stepped access nor a log line. It seeds
    // the 10 that the next line turns into 15.
    at<std::uint32_t>(ai, 8) = 10;
    add_into(at<std::uint32_t>(ai, 8).address(), 5);
    // Brings the stepped accesses to 1 + 1 + 15 = 17, one more than the log limit, so the count
    // must go on while the log stops at sixteen lines.
    for (int i = 0; i < 15; ++i) add_from(at<std::uint32_t>(ai, 4).address(), 0);
    const std::string log = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(sum, 8u);
    EXPECT_EQ(m.device.last_write().offset, 8u);
    EXPECT_EQ(m.device.last_write().word, 15u);
    EXPECT_EQ(m.monitor().counters().stepped_accesses, 17u);
    EXPECT_FALSE(platform::is_memory_readable(ai, 1));
    EXPECT_FALSE(m.monitor().access_in_flight());

    std::vector<std::string> lines;
    for (std::size_t at_line = 0; at_line < log.size();) {
        const std::size_t end = log.find('\n', at_line);
        lines.push_back(log.substr(at_line, end - at_line));
        at_line = end + 1;
    }
    // Fatal on purpose: lines[0] and lines[1] are indexed right after.
    ASSERT_EQ(lines.size(), 16u) << log;
    // The register operand differs with the compiler's choice; the opcode and mod bits do not.
    EXPECT_EQ(lines[0].rfind("zvk-mmio-stepped page=4 offset=004 write=0 bytes=", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("bytes=03"), std::string::npos) << lines[0];
    // The 30 characters after the prefix are fifteen bytes at two hex digits each, and fifteen
    // bytes is the longest an x86 instruction can be.
    EXPECT_EQ(lines[0].size(), std::string("zvk-mmio-stepped page=4 offset=004 write=0 bytes=").size() + 30);
    EXPECT_EQ(lines[1].rfind("zvk-mmio-stepped page=4 offset=008 write=1 bytes=", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find("bytes=01"), std::string::npos) << lines[1];
}

// With step_mode on, even plain loads and stores skip the decoder, which is why decoded_accesses
// stays at 0. The device must still see the same offsets and words as on the decoded path.
TEST(MmioMonitorStepMode, EveryAccessOpensThePageForOneInstruction) {
    MmioMonitorOptions options;
    options.step_mode = true;
    Monitored m(options);
    std::uint8_t* ai = m.page(mmio_page::ai);
    EXPECT_FALSE(m.monitor().shadow_mode());
    m.device.registers[1] = 0xA5A5'0001;
    EXPECT_EQ(at<std::uint32_t>(ai, 4), 0xA5A5'0001u);
    at<std::uint16_t>(ai, 8) = 0x77;
    EXPECT_EQ(m.device.last_write().offset, 8u);
    EXPECT_EQ(m.device.last_write().word, 0x77u);
    EXPECT_EQ(m.monitor().counters().decoded_accesses, 0u);
    EXPECT_FALSE(platform::is_memory_readable(ai, 1));
    std::uint64_t cell = 0;
    EXPECT_FALSE(mmio_access(ai + 4, 4, false, &cell));  // the direct path needs the shadow copies
}

TEST_F(MmioMonitorTest, DirectAccessCompletesWithoutAFault) {
    m.device.registers[1] = 0xCAFE'BABE;
    // Starts as all ones so that stale upper bits would show: a 4-byte read has to leave
    // 0x00000000CAFEBABE in the 64-bit cell.
    std::uint64_t cell = ~0ull;
    ASSERT_TRUE(mmio_access(ai + 4, 4, false, &cell));
    EXPECT_EQ(cell, 0xCAFE'BABEull);
    cell = ~0ull;
    ASSERT_TRUE(mmio_access(ai + 6, 2, false, &cell));
    EXPECT_EQ(cell, 0xCAFEull);
    // Only the low byte of the cell belongs to a 1-byte store. The device gets 0x77, and the
    // 0x1234 above it must not leak into the word.
    cell = 0x1234'0077;
    ASSERT_TRUE(mmio_access(ai + 12, 1, true, &cell));
    EXPECT_EQ(m.device.last_write().offset, 12u);
    EXPECT_EQ(m.device.last_write().word, 0x77u);
    EXPECT_EQ(m.monitor().counters().direct_accesses, 3u);
    EXPECT_EQ(m.monitor().counters().decoded_accesses, 0u);

    // Accesses the word hooks make are only counted: 0x10 is a register, 0x12 is not a word.
    const MmioCounters counted = m.monitor().counters();
    // record_mmio_access performs no access, it just books one that was made elsewhere. The guest
    // address supplies the register offset through its low bits.
    record_mmio_access(mmio_page::sp, 0x4040'0010, false);
    record_mmio_access(mmio_page::sp, 0x4040'0012, true);
    EXPECT_EQ(m.monitor().counters().all_accesses, counted.all_accesses + 2);
    EXPECT_EQ(m.monitor().counters().invalid_accesses, counted.invalid_accesses + 1);

    const std::size_t writes = m.device.write_count;
    // 4094 + 4 passes the 4096-byte page end. Declined calls must have no side effects, so the
    // write count and direct_accesses are compared again afterwards.
    EXPECT_FALSE(mmio_access(ai + 4094, 4, false, &cell));        // runs past the page
    EXPECT_FALSE(mmio_access(m.space.base() + 16, 4, true, &cell));  // RAM, not a device page
    EXPECT_FALSE(mmio_access(ai - 4, 4, true, &cell));
    EXPECT_EQ(m.device.write_count, writes);
    EXPECT_EQ(m.monitor().counters().direct_accesses, 3u);
}

// Journal sink that tallies events by type and keeps them in arrival order. count is static and
// gets its object back through the data pointer, because the journal is installed as a plain
// function and pointer pair.
struct CountedJournal {
    std::array<std::uint64_t, 16> counts{};
    std::vector<std::array<std::uint32_t, 3>> kept;
    static void count(void* data, std::uint32_t type, std::uint32_t address, std::uint32_t width) noexcept {
        auto* j = static_cast<CountedJournal*>(data);
        // Types of 16 and above have no tally slot but are still kept below.
        if (type < j->counts.size()) ++j->counts[type];
        j->kept.push_back({type, address, width});
    }
};

// Sets up the space by hand because Monitored installs its monitor without a journal. Five
// accesses arrive by fault, direct call and bare record; type 10 marks the two reads and type 11
// the three writes.
TEST(MmioMonitorJournal, EveryCountedAccessCountsARegisterReadOrWriteEvent) {
    GuestAddressSpace space;
    ASSERT_TRUE(build_guest_address_space(space, {}));
    FakeDevice device;
    space.monitor().attach_device(mmio_page::ai, &device);
    space.monitor().set_devices_enabled(true);
    CountedJournal journal;
    ASSERT_TRUE(install_mmio_monitor(space, {}, MmioJournal{&CountedJournal::count, &journal}));
    std::uint8_t* ai = space.device_page(mmio_page::ai);
    [[maybe_unused]] const std::uint32_t value = at<std::uint32_t>(ai, 4);
    at<std::uint32_t>(ai, 8) = 1;
    at<std::uint16_t>(ai, 8) = 1;
    std::uint64_t cell = 0;
    EXPECT_TRUE(mmio_access(ai + 4, 4, false, &cell));
    record_mmio_access(mmio_page::sp, 0xA404'0010, true);
    EXPECT_EQ(journal.counts[10], 2u);
    EXPECT_EQ(journal.counts[11], 3u);
    const std::vector<std::array<std::uint32_t, 3>> expected = {
        {10, 0xA450'0004, 4}, {11, 0xA450'0008, 4}, {11, 0xA450'0008, 2}, {10, 0xA450'0004, 4}, {11, 0xA404'0010, 4}};
    EXPECT_EQ(journal.kept, expected) << "the register's KSEG1 address and the access width";
    EXPECT_EQ(space.monitor().counters().all_accesses, 5u);
}

// The unsupported-access word tracks the invalid count, so the valid store at 0x10 must leave it
// at 0 and the three that follow must raise it to 3.
TEST_F(MmioMonitorTest, UnsupportedAccessWordFollowsTheInvalidAccesses) {
    EXPECT_EQ(m.monitor().unsupported_access(), 0u);
    at<std::uint32_t>(ai, 0x10) = 1;
    EXPECT_EQ(*m.monitor().unsupported_access_word(), 0u) << "a register of the page";
    at<std::uint8_t>(ai, 0x11) = 1;      // misaligned: still completed
    // The fake device does have a word at 0x18, so this is judged by the monitor's own register
    // limits and not by the device's answer.
    at<std::uint32_t>(ai, 0x18) = 1;     // beyond AI's registers
    record_mmio_access(mmio_page::mi, 0xA430'0010, false);
    EXPECT_EQ(m.monitor().counters().invalid_accesses, 3u);
    EXPECT_EQ(*m.monitor().unsupported_access_word(), 3u);
}

// repeat_read(n) must have the same effect as making the last read n more times: same counter,
// same device reads, same journal events. repeatable_read first tells whether that is allowed and
// with which word.
TEST(MmioMonitorRepeat, TheLastStatusReadRepeatsAsItsWayInCountsIt) {
    GuestAddressSpace space;
    ASSERT_TRUE(build_guest_address_space(space, {}));
    FakeDevice pi_device, ai_device;
    MmioMonitor& monitor = space.monitor();
    monitor.attach_device(mmio_page::pi, &pi_device);
    monitor.attach_device(mmio_page::ai, &ai_device);
    monitor.set_devices_enabled(true);
    CountedJournal journal;
    ASSERT_TRUE(install_mmio_monitor(space, {}, MmioJournal{&CountedJournal::count, &journal}));
    std::uint8_t* pi = space.device_page(mmio_page::pi);
    constexpr std::uint32_t pi_status = 0xA460'0010;
    // Index 4 is offset 0x10, the register pi_status names.
    pi_device.registers[4] = 1;  // busy

    EXPECT_FALSE(monitor.repeatable_read(pi_status)) << "nothing read yet";
    EXPECT_EQ(at<std::uint32_t>(pi, 0x10), 1u);
    EXPECT_EQ(monitor.repeatable_read(pi_status), 1u);
    EXPECT_FALSE(monitor.repeatable_read(pi_status + 4)) << "another register";
    const MmioCounters before = monitor.counters();
    // Taken after the queries above, so the difference below holds the repeats alone.
    const std::size_t reads = pi_device.reads;
    const std::size_t kept = journal.kept.size();
    monitor.repeat_read(3);
    EXPECT_EQ(monitor.counters().decoded_accesses, before.decoded_accesses + 3);
    EXPECT_EQ(monitor.counters().all_accesses, before.all_accesses + 3);
    EXPECT_EQ(monitor.counters().direct_accesses, before.direct_accesses);
    EXPECT_EQ(pi_device.reads, reads + 3);
    ASSERT_EQ(journal.kept.size(), kept + 3);
    EXPECT_EQ(journal.kept.back(), (std::array<std::uint32_t, 3>{10, pi_status, 4}));
    pi_device.registers[4] = 0;
    // An answer of 0 is still an answer: the result keeps "no repeat" apart from a word that is
    // zero, which the ASSERT_TRUE in the loop below relies on.
    EXPECT_EQ(monitor.repeatable_read(pi_status), 0u) << "the word as a read gives it now";

    // Through mmio_access the repeats count as direct accesses.
    std::uint64_t cell = 0;
    ASSERT_TRUE(mmio_access(pi + 0x10, 4, false, &cell));
    monitor.repeat_read(2);
    // One direct call plus two repeats of it, measured from the earlier snapshot.
    EXPECT_EQ(monitor.counters().direct_accesses, before.direct_accesses + 3);

    // Any other access in between, a narrower read, a word that changes on its own or the
    // page profile: no repeat.
    std::uint8_t* ai = space.device_page(mmio_page::ai);
    // One way to lose the repeat per entry, run in turn by the loop below.
    const std::function<void()> breaks[] = {
        [&] { [[maybe_unused]] const std::uint32_t v = at<std::uint32_t>(ai, 4); },
        [&] { at<std::uint32_t>(pi, 0x14) = 0; },
        [&] { [[maybe_unused]] const std::uint16_t v = at<std::uint16_t>(pi, 0x10); },
        [&] { [[maybe_unused]] const std::uint32_t v = at<std::uint32_t>(pi, 0x0C); },
        [&] { monitor.set_profile(true); },
    };
    for (const auto& b : breaks) {
        // Restores the starting state, then a fresh status read arms the repeat again. Without the
        // ASSERT_TRUE, a repeat that was never armed would make the final check pass for nothing.
        monitor.set_profile(false);
        ASSERT_EQ(at<std::uint32_t>(pi, 0x10), 0u);
        ASSERT_TRUE(monitor.repeatable_read(pi_status));
        b();
        EXPECT_FALSE(monitor.repeatable_read(pi_status));
    }
    monitor.set_profile(false);
}

TEST(MmioMonitorDirect, SwitchedOffDirectModeAlwaysDeclines) {
    MmioMonitorOptions options;
    options.direct_mode = false;
    Monitored m(options);
    std::uint64_t cell = 0;
    EXPECT_FALSE(mmio_access(m.page(mmio_page::ai) + 4, 4, false, &cell));
    // Declining has to come before the device is asked, since a device read can have effects of
    // its own.
    EXPECT_EQ(m.device.reads, 0u);
}

TEST(MmioMonitorInstall, TeardownLeavesNoMonitorBehind) {
    std::uint8_t* ai = nullptr;
    {
        Monitored m;
        ai = m.page(mmio_page::ai);
        at<std::uint32_t>(ai, 4) = 3;
        uninstall_mmio_monitor(m.space);
        // The page is open again with what the guest last wrote.
        EXPECT_TRUE(platform::is_memory_readable(ai, device_page_size));
        EXPECT_EQ(at<std::uint32_t>(ai, 4), 3u);
        std::uint64_t cell = 0;
        // With the monitor gone the caller must fall back to an ordinary access, even though the
        // page itself is readable again.
        EXPECT_FALSE(mmio_access(ai + 4, 4, false, &cell));
    }
    std::uint64_t cell = 0;
    // Same question after the space has been destroyed on top of the explicit uninstall.
    EXPECT_FALSE(mmio_access(ai + 4, 4, false, &cell));
}

// ---- Paths that end the process, run in a child of this test program.

platform::FaultResult report_write_fault(platform::FaultContext& context) noexcept {
    if (context.kind() == platform::FaultKind::access && context.is_write()) {
        static const char text[] = "crash filter: write fault\n";
        platform::write_all(platform::SignalSafeFile{2}, text, sizeof text - 1);
    }
    return platform::FaultResult::continue_search;
}

// Body of the child process. The DISABLED_ prefix keeps it out of ordinary runs, and run_child
// turns it on with a filter and a flag. Each known mode should end the process before the closing
// FAIL; an unset or unknown mode matches no branch and goes straight there.
TEST(MmioChild, DISABLED_Run) {
    const std::string mode = platform::get_environment("ZVK_MMIO_TEST_MODE").value_or("");
    Monitored m;
    MmioMonitor& monitor = m.monitor();
    std::uint8_t* ai = m.page(mmio_page::ai);
    if (mode == "pif") at<std::uint32_t>(m.page(mmio_page::pif), 0x7C0) = 1;
    if (mode == "pif-read") {
        // Access is allowed here, so the trap must come from the offset: 0x7C0 is not the status
        // word.
        monitor.set_pif_access_allowed(true);
        [[maybe_unused]] const std::uint32_t value = at<std::uint32_t>(m.page(mmio_page::pif), 0x7C0);
    }
    if (mode == "mi-mask") {
        monitor.set_mi_mask_model(true, 0);
        // Sets both bits of the first pair, asking to clear and set mask bit 0 at once, which the
        // monitor refuses.
        at<std::uint32_t>(m.page(mmio_page::mi), 0xC) = 0x0003;
    }
    if (mode == "refused-read") {
        m.device.refuse_read_offset = 0x10;
        [[maybe_unused]] const std::uint32_t value = at<std::uint32_t>(ai, 0x10);
    }
    if (mode == "stepped-refused") {
        m.device.refuse_write_offset = 0x14;
        add_into(at<std::uint32_t>(ai, 0x14).address(), 1);
    }
    if (mode == "direct-refused") {
        m.device.refuse_write_offset = 0x14;
        std::uint64_t cell = 1;
        mmio_access(ai + 0x14, 4, true, &cell);
    }
    if (mode == "device-failure") {
        m.device.outcome_offset = 0x0C;
        at<std::uint32_t>(ai, 0x0C) = 1;
        // Reaching this line shows that the store finished although the device reported a failure.
        // The process ends when check_device_failure is called, and the trap then reports the
        // address passed there instead of the register's.
        EXPECT_STREQ(monitor.failure(), "unsupported-fake-transaction");
        static const char text[] = "store completed\n";
        platform::write_all(platform::SignalSafeFile{2}, text, sizeof text - 1);
        monitor.check_device_failure(0x8000'1234);
    }
    if (mode == "rom-store" || mode == "rom-store-writable-view") {
        std::vector<std::uint8_t> image(guest_rom_size, 0x11);
        ASSERT_TRUE(load_rom_into_address_space(m.space, GameImageView{image.data(), image.size()}));
        ASSERT_TRUE(platform::set_fault_handler(platform::FaultStage::crash_filter, report_write_fault));
        // Two guest views of the same cartridge image, 0xB0000000 in KSEG1 and 0x90000000 in
        // KSEG0. Both must be readable and both must fault on a store.
        const std::uint32_t guest = mode == "rom-store" ? 0xB000'0000 : 0x9000'0000;
        EXPECT_EQ(at<std::uint32_t>(m.space.host_address(guest), 0), 0x1111'1111u);  // loads work
        at<std::uint32_t>(m.space.host_address(guest), 0) = 2;
    }
    FAIL() << "the child came back in mode " << mode;
}

struct ChildRun {
    platform::ProcessExit exit;
    std::string trap_line;
};

// Starts this same executable with the mode in its environment and waits up to 60 seconds.
// trap_line keeps its newline so it can be compared exactly, and stays empty when the child
// printed no trap.
ChildRun run_child(const std::string& mode) {
    // The thread id in the name keeps parents running at the same time from sharing a log.
    const std::filesystem::path log =
        std::filesystem::temp_directory_path() / ("zvk-mmio-test-" + std::to_string(platform::current_thread_id()) + ".log");
    platform::ProcessOptions options;
    options.program = platform::current_executable_path();
    options.args = {"--gtest_filter=MmioChild.DISABLED_Run", "--gtest_also_run_disabled_tests"};
    options.environment = {{"ZVK_MMIO_TEST_MODE", mode}, {"ZVK_SUPPORT_LOG", log.string()}};
    ChildRun run{test_support::run_child(options, std::chrono::seconds(60)), {}};
    std::filesystem::remove(log);
    const std::string& out = run.exit.stdout_text;
    const std::size_t start = out.find("{\"kind\":\"zvk-phase6-native-first-trap\"");
    if (start != std::string::npos) run.trap_line = out.substr(start, out.find('\n', start) + 1 - start);
    return run;
}

// Compares the whole trap line, so a change in its fields or their order fails here. guest_target
// is the register's KSEG1 address, except in "device-failure", where it is the address given to
// check_device_failure.
TEST(MmioMonitorRefusal, RefusedAccessesEndInTheFailClosedTrap) {
    struct Case {
        const char* mode;
        const char* line;
    };
    const Case cases[] = {
        {"pif",
         "{\"kind\":\"zvk-phase6-native-first-trap\",\"category\":\"guest-device\",\"guest_target\":\"0xbfc007c0\","
         "\"operation\":\"invalid-pif-access\",\"disposition\":\"fail-closed-trap\",\"count\":1}\n"},
        {"pif-read",
         "{\"kind\":\"zvk-phase6-native-first-trap\",\"category\":\"guest-device\",\"guest_target\":\"0xbfc007c0\","
         "\"operation\":\"invalid-pif-access\",\"disposition\":\"fail-closed-trap\",\"count\":1}\n"},
        {"mi-mask",
         "{\"kind\":\"zvk-phase6-native-first-trap\",\"category\":\"guest-device\",\"guest_target\":\"0xa430000c\","
         "\"operation\":\"invalid-mi-mask-write\",\"disposition\":\"fail-closed-trap\",\"count\":1}\n"},
        {"refused-read",
         "{\"kind\":\"zvk-phase6-native-first-trap\",\"category\":\"guest-device\",\"guest_target\":\"0xa4500010\","
         "\"operation\":\"refused-register-read\",\"disposition\":\"fail-closed-trap\",\"count\":1}\n"},
        {"stepped-refused",
         "{\"kind\":\"zvk-phase6-native-first-trap\",\"category\":\"guest-device\",\"guest_target\":\"0xa4500014\","
         "\"operation\":\"refused-register-write\",\"disposition\":\"fail-closed-trap\",\"count\":1}\n"},
        {"direct-refused",
         "{\"kind\":\"zvk-phase6-native-first-trap\",\"category\":\"guest-device\",\"guest_target\":\"0xa4500014\","
         "\"operation\":\"refused-register-write\",\"disposition\":\"fail-closed-trap\",\"count\":1}\n"},
        {"device-failure",
         "{\"kind\":\"zvk-phase6-native-first-trap\",\"category\":\"guest-device\",\"guest_target\":\"0x80001234\","
         "\"operation\":\"unsupported-fake-transaction\",\"disposition\":\"fail-closed-trap\",\"count\":1}\n"},
    };
    for (const Case& c : cases) {
        const ChildRun run = run_child(c.mode);
        EXPECT_EQ(run.exit.exit_code, 4) << c.mode << "\n" << run.exit.stderr_text;
        EXPECT_EQ(run.trap_line, c.line) << c.mode;
    }
    // The message on stderr proves the order: the store completed first and the trap came
    // afterwards.
    EXPECT_NE(run_child("device-failure").exit.stderr_text.find("store completed\n"), std::string::npos);
}

TEST(MmioMonitorRefusal, StoresIntoTheCartridgeImageFault) {
    for (const char* mode : {"rom-store", "rom-store-writable-view"}) {
        const ChildRun run = run_child(mode);
        // Ended by the fault (or by the sanitizer's report of it), never by the trap.
        EXPECT_NE(run.exit.exit_code, 0) << mode;
        EXPECT_NE(run.exit.exit_code, 4) << mode;
        EXPECT_TRUE(run.trap_line.empty()) << mode;
        EXPECT_NE(run.exit.stderr_text.find("crash filter: write fault\n"), std::string::npos) << mode << run.exit.stderr_text;
        // A child that survived the store would also exit nonzero, through its FAIL, so the exit
        // code alone cannot tell the two apart. Googletest prints that failure to stdout.
        EXPECT_EQ(run.exit.stdout_text.find("the child came back"), std::string::npos) << mode;
    }
}

}  // namespace
}  // namespace zvk::console
