/*
 * Checks the port against bare device models, without the timing loop or installed page faults.
 * Each test builds an address space, writes model fields by hand and reads the result back through
 * the port. Together they cover deadlines, the MI bits, the RSP launch and completion, the flash
 * refusal and the trace registers. The ports here get no save binding.
 */
#include "runtime/console/timing_device_port.h"

#include <gtest/gtest.h>

#include <cstring>

#include "runtime/console/guest_address_space.h"
#include "runtime/console/mmio_monitor.h"

namespace zvk::console {
namespace {

using execution::EventSource;

// A new address space is built for each test, so fields set in one never reach another. The space
// is declared first because the constructor body uses it.
struct TimingDevicePortTest : ::testing::Test {
    GuestAddressSpace space;
    TimingDevicePortTest() { EXPECT_TRUE(build_guest_address_space(space, {})); }
    MmioMonitor& monitor() { return space.monitor(); }
};

TEST_F(TimingDevicePortTest, TransfersCompleteIntoTheirMiBits) {
    TimingDevicePort port(monitor(), nullptr);
    DeviceModels& m = monitor().models();
    m.pi.deadline = 4'000;
    m.pi.busy = 1;
    m.si.deadline = 9'000;
    m.si.busy = 1;
    EXPECT_EQ(port.deadline(EventSource::pi).clock, 4'000u);
    EXPECT_TRUE(port.deadline(EventSource::pi).armed);
    EXPECT_TRUE(port.deadline(EventSource::vi).armed) << "the VI source is always listed";
    // SI stays busy with its own deadline of 9,000, so the PI bit found below also shows that
    // completing one source leaves the other alone.
    port.complete_transfer(EventSource::pi, 4'000);
    port.sync_mi_interrupts();
    EXPECT_FALSE(port.deadline(EventSource::pi).armed);
    EXPECT_EQ(port.mi_interrupt_bits(), execution::mi_interrupt::pi);
    // Raising adds to the bits already there; PI must still be set afterwards.
    port.raise_mi_interrupt(execution::mi_interrupt::dp);
    EXPECT_EQ(port.mi_interrupt_bits(), execution::mi_interrupt::pi | execution::mi_interrupt::dp);
}

TEST_F(TimingDevicePortTest, EarliestDeadlineIsTheLeastOfItsSourcesAfterEachChange) {
    TimingDevicePort port(monitor(), nullptr);
    DeviceModels& m = monitor().models();
    // Each row changes one model field in place; the port reads the least armed deadline.
    struct Row {
        void (*change)(DeviceModels&);
        std::uint64_t earliest;
    };
    // The rows build on each other and must keep their order. For example, the eighth row drops
    // the VI and RDP deadlines, and the least one left is the 50,000 set three rows before the RDP
    // and VI values were removed.
    const Row rows[] = {
        {[](DeviceModels& d) { d.next_vi_interrupt_time = no_vi_interrupt; }, execution::no_device_deadline},
        {[](DeviceModels& d) { d.ai.end_time = 80'000, d.ai.busy = 1; }, 80'000},
        {[](DeviceModels& d) { d.si.deadline = 70'000, d.si.busy = 1; }, 70'000},
        {[](DeviceModels& d) { d.pi.deadline = 60'000, d.pi.busy = 1; }, 60'000},
        {[](DeviceModels& d) { d.sp.task = {50'000, 1}; }, 50'000},
        {[](DeviceModels& d) { d.sp.dp = {40'000, 1}; }, 40'000},
        {[](DeviceModels& d) { d.next_vi_interrupt_time = 30'000; }, 30'000},
        {[](DeviceModels& d) { d.next_vi_interrupt_time = no_vi_interrupt, d.sp.dp = {}; }, 50'000},
        {[](DeviceModels& d) { d.sp.task = {}, d.pi.busy = 0; }, 70'000},
        {[](DeviceModels& d) { d.si.busy = 0, d.ai.busy = 0; }, execution::no_device_deadline},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        rows[i].change(m);
        EXPECT_EQ(port.earliest_deadline(), rows[i].earliest) << "row " << i;
        const execution::DevicePort& base = port;
        // The qualified name calls the base version without virtual dispatch, so the general walk
        // and the override are compared on the same model state.
        EXPECT_EQ(base.DevicePort::earliest_deadline(), rows[i].earliest) << "the walk over each source, row " << i;
    }
}

TEST_F(TimingDevicePortTest, RspLaunchCarriesTheTypeInDataMemoryAndCompletesOnce) {
    TimingDevicePort port(monitor(), nullptr);
    SpModel& sp = monitor().models().sp;
    EXPECT_FALSE(port.pending_rsp_launch());
    const std::uint32_t type = 2;
    // The same offset that the port reads, where the task header begins in data memory.
    std::memcpy(sp.memory.data() + 0xFC0, &type, 4);
    sp.launch = {9'000, 1};
    const auto launch = port.pending_rsp_launch();
    ASSERT_TRUE(launch);
    EXPECT_EQ(launch->clock, 9'000u);
    EXPECT_EQ(launch->type, 2u);
    // Reading the launch does not consume it; only this call does.
    port.clear_rsp_launch();
    EXPECT_FALSE(port.pending_rsp_launch());
    // Completion needs an armed task, so the deadline is set by hand in place of the timing model.
    port.arm_deadline(EventSource::rsp, 13'000);
    sp.status.status = 0x40;                      // running, interrupt on break
    EXPECT_TRUE(port.complete_rsp_task());
    // Completion keeps the 0x40 that was set and adds 0x203, whose lowest bit is the halted flag.
    EXPECT_EQ(sp.status.status, 0x243u);
    EXPECT_FALSE(port.deadline(EventSource::rsp).armed);
    EXPECT_FALSE(port.complete_rsp_task()) << "no task left to complete";
}

TEST_F(TimingDevicePortTest, FlashStepWithoutAFlashDeviceRefuses) {
    TimingDevicePort port(monitor(), nullptr);
    EXPECT_STREQ(port.step_flash(10), "flash-clock-or-completion");
    EXPECT_FALSE(port.flash_deadline().armed);
    // The refusal is only returned to the caller; it is not recorded as a device failure in the
    // monitor.
    EXPECT_EQ(port.device_error(), nullptr);
}

TEST_F(TimingDevicePortTest, TransferRegistersOfTheClockTraceComeFromTheSiAndPi) {
    TimingDevicePort port(monitor(), nullptr);
    EXPECT_FALSE(port.si_transfer()) << "no registers without the device models";
    EXPECT_FALSE(port.pi_transfer());
    EXPECT_FALSE(port.pif_ram());
    // The same port now answers, since the enabled flag is read on each call.
    monitor().set_devices_enabled(true);
    DeviceModels& m = monitor().models();
    m.si.transfers = 5;
    m.si.dram_addr = 0x1230;
    m.si.pif_addr_rd64b = 0x1FC0'07C0;
    m.si.pif_addr_wr64b = 0x1FC0'07C4;
    m.si.interrupt = 1;
    m.si.pif_ram[0] = 0xFF;
    m.si.pif_ram[63] = 0x01;
    m.pi.rom_transfers = 7;
    m.pi.transfer_requests = 2;
    // Listed in register order, one entry for each four bytes: DRAM address, cart address, read
    // length, write length.
    m.pi.registers = {0x40, 0x1000'0400, 0x7F, 0x3FF};
    m.pi.busy = 1;
    // With busy set, the status read returns this value, which is the 3 expected below.
    m.pi.status_while_busy = 3;

    const auto si = port.si_transfer();
    ASSERT_TRUE(si);
    EXPECT_EQ(si->transfers, 5u);
    EXPECT_EQ(si->dram_address, 0x1230u);
    EXPECT_EQ(si->pif_read_address, 0x1FC0'07C0u);
    EXPECT_EQ(si->pif_write_address, 0x1FC0'07C4u);
    // Follows from the interrupt flag alone, as nothing else in the SI model was made busy.
    EXPECT_EQ(si->status, 0x1000u);
    const auto pi = port.pi_transfer();
    ASSERT_TRUE(pi);
    EXPECT_EQ(pi->transfers, 9u) << "ROM and flash transfers";
    EXPECT_EQ(pi->dram_address, 0x40u);
    EXPECT_EQ(pi->cart_address, 0x1000'0400u);
    EXPECT_EQ(pi->read_length, 0x7Fu);
    EXPECT_EQ(pi->write_length, 0x3FFu);
    EXPECT_EQ(pi->status, 3u);
    const auto pif = port.pif_ram();
    ASSERT_TRUE(pif);
    EXPECT_EQ((*pif)[0], 0xFF);
    // The first and last bytes are checked, so a short or shifted copy would show.
    EXPECT_EQ((*pif)[63], 0x01);
}

}  // namespace
}  // namespace zvk::console
