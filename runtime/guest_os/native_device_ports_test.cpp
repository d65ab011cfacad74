#include "runtime/guest_os/native_device_ports.h"

#include <gtest/gtest.h>

#include <vector>

namespace zvk::guest_os {
namespace {

// The SP model through the port, as the native RSP completion drives it: a released task with
// interrupt on break ends halted with the interrupt-pending flag and the SP line clear.
TEST(MonitorConsolePort, TheCompletionEndsTheReleasedTask) {
    console::GuestAddressSpace space;   // never built: the SP model needs only the monitor
    console::MmioMonitor& monitor = space.monitor();
    std::vector<std::uint8_t> ram(0x1'0000);
    const std::vector<std::uint8_t> rom(64, 0x5A);
    console::sp_start_model(monitor.models().sp, console::RdramView{ram.data(), ram.size()});
    monitor.set_devices_enabled(true);
    MonitorConsolePort port(monitor, rom);
    EXPECT_EQ(port.rom_image().size(), 64u);

    std::uint32_t word = 0x100;   // set interrupt on break
    ASSERT_TRUE(console::sp_register_write(monitor, console::mmio_page::sp, console::sp_reg::status, word));
    word = 0x1;                   // release the halt: the task starts
    ASSERT_TRUE(console::sp_register_write(monitor, console::mmio_page::sp, console::sp_reg::status, word));
    monitor.models().sp.status.interrupt = 1;
    const SpModelView running = port.sp_model();
    EXPECT_TRUE(running.present);
    EXPECT_TRUE(running.task_started);
    EXPECT_EQ(running.status, 0x040u);

    port.finish_sp_task(running.status | 0x203);
    const SpModelView done = port.sp_model();
    EXPECT_EQ(done.status, 0x243u);
    EXPECT_FALSE(done.task_started);
    EXPECT_EQ(monitor.models().sp.status.interrupt, 0);
    EXPECT_FALSE(port.mi_interrupt_mask().has_value()) << "no MI mask model";

    // The next release starts a task of its own instead of overlapping the finished one.
    word = 0x5;
    ASSERT_TRUE(console::sp_register_write(monitor, console::mmio_page::sp, console::sp_reg::status, word));
    EXPECT_EQ(monitor.failure(), nullptr);
    EXPECT_TRUE(port.sp_model().task_started);
}

}  // namespace
}  // namespace zvk::guest_os
