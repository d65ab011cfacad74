#include "runtime/console/timing_device_port.h"

#include <gtest/gtest.h>

#include <cstring>

#include "runtime/console/guest_address_space.h"
#include "runtime/console/mmio_monitor.h"

namespace zvk::console {
namespace {

using execution::EventSource;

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
    port.complete_transfer(EventSource::pi, 4'000);
    port.sync_mi_interrupts();
    EXPECT_FALSE(port.deadline(EventSource::pi).armed);
    EXPECT_EQ(port.mi_interrupt_bits(), execution::mi_interrupt::pi);
    port.raise_mi_interrupt(execution::mi_interrupt::dp);
    EXPECT_EQ(port.mi_interrupt_bits(), execution::mi_interrupt::pi | execution::mi_interrupt::dp);
}

TEST_F(TimingDevicePortTest, RspLaunchCarriesTheTypeInDataMemoryAndCompletesOnce) {
    TimingDevicePort port(monitor(), nullptr);
    SpModel& sp = monitor().models().sp;
    EXPECT_FALSE(port.pending_rsp_launch());
    const std::uint32_t type = 2;
    std::memcpy(sp.memory.data() + 0xFC0, &type, 4);
    sp.launch = {9'000, 1};
    const auto launch = port.pending_rsp_launch();
    ASSERT_TRUE(launch);
    EXPECT_EQ(launch->clock, 9'000u);
    EXPECT_EQ(launch->type, 2u);
    port.clear_rsp_launch();
    EXPECT_FALSE(port.pending_rsp_launch());
    port.arm_deadline(EventSource::rsp, 13'000);
    sp.status.status = 0x40;                      // running, interrupt on break
    EXPECT_TRUE(port.complete_rsp_task());
    EXPECT_EQ(sp.status.status, 0x243u);
    EXPECT_FALSE(port.deadline(EventSource::rsp).armed);
    EXPECT_FALSE(port.complete_rsp_task()) << "no task left to complete";
}

TEST_F(TimingDevicePortTest, FlashStepWithoutAFlashDeviceRefuses) {
    TimingDevicePort port(monitor(), nullptr);
    EXPECT_STREQ(port.step_flash(10), "flash-clock-or-completion");
    EXPECT_FALSE(port.flash_deadline().armed);
    EXPECT_EQ(port.device_error(), nullptr);
}

}  // namespace
}  // namespace zvk::console
