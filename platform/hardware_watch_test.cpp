/*
 * Arms write breakpoints on short-lived threads and checks which writes trap. A watched write
 * reaches `record_breakpoint` through the fault dispatcher; it leaves the slot and the value in
 * globals, which the test reads after joining the thread. Breakpoints last as long as their
 * thread, so successful arming is confined to threads that end within the test. A system that
 * refuses breakpoints is reported and does not fail the tests.
 */
#include "platform/hardware_watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <thread>

namespace zvk::platform {
namespace {

// `volatile` keeps the compiler from dropping or merging the writes that are meant to trap. The
// alignment puts each 4-byte word on the 4-byte boundary that arming requires.
alignas(8) volatile std::uint32_t g_words[4];
std::atomic<int> g_slot{-1};
std::atomic<std::uint32_t> g_seen{0};

// Runs inside signal handling on the writing thread, so it only looks up the slot and stores to
// atomics. A fault that is no armed breakpoint is passed on to the search for another handler.
FaultResult record_breakpoint(FaultContext& context) noexcept {
    const int slot = write_breakpoint_slot(context);
    if (slot < 0) return FaultResult::continue_search;
    g_slot.store(slot);
    g_seen.store(g_words[slot * 2]);  // slots 0 and 1 watch words 0 and 2; the write is done
    return FaultResult::resume;
}

TEST(HardwareWatch, AWriteTrapsAfterItWithItsSlotOnTheArmedThreadOnly) {
    // Installed before anything is armed, since an unhandled SIGTRAP ends the process by default.
    ASSERT_TRUE(set_fault_handler(FaultStage::memory_write_watch, record_breakpoint));
    HardwareWatchArming armed;
    // Breakpoints live with their thread: this one ends with the test.
    std::thread([&armed] {
        const std::uintptr_t addresses[] = {reinterpret_cast<std::uintptr_t>(&g_words[0]),
                                            reinterpret_cast<std::uintptr_t>(&g_words[2])};
        armed = arm_write_breakpoints(addresses);
        if (!armed.configured) return;
        // This word lies between the two watched ones, so a watch wider than 4 bytes at word 0
        // would be noticed.
        g_words[1] = 7;  // not watched
        EXPECT_EQ(g_slot.load(), -1);
        g_words[2] = 0x1234;
    }).join();
    set_fault_handler(FaultStage::memory_write_watch, nullptr);
    if (!armed.configured) {
        std::cout << "[ path     ] breakpoints refused here: " << std::strerror(armed.error) << "\n";
        EXPECT_NE(armed.error, 0);
        return;
    }
    std::cout << "[ path     ] breakpoints armed\n";
    // Slot 1 is the index of `&g_words[2]` in the armed addresses. The value 0x1234 seen by the
    // handler shows that the trap came after the write.
    EXPECT_EQ(g_slot.load(), 1) << "seen " << g_seen.load();
    EXPECT_EQ(g_seen.load(), 0x1234u);
    g_slot.store(-1);
    g_words[2] = 1;  // another thread: nothing armed here
    EXPECT_EQ(g_slot.load(), -1);
}

TEST(HardwareWatch, AllSlotsTakenIsToldApart) {
    std::thread([] {
        const std::uintptr_t four[] = {reinterpret_cast<std::uintptr_t>(&g_words[0]),
                                       reinterpret_cast<std::uintptr_t>(&g_words[1]),
                                       reinterpret_cast<std::uintptr_t>(&g_words[2]),
                                       reinterpret_cast<std::uintptr_t>(&g_words[3])};
        const HardwareWatchArming first = arm_write_breakpoints(four);
        if (!first.configured) GTEST_SKIP() << "breakpoints refused here: " << std::strerror(first.error);
        // One address that is already watched still needs a slot of its own, and the first call
        // used all four.
        const HardwareWatchArming second = arm_write_breakpoints(std::span(four).first(1));
        EXPECT_FALSE(second.configured);
        EXPECT_TRUE(second.slots_taken) << std::strerror(second.error);
    }).join();
}

TEST(HardwareWatch, BadRequestsArmNothing) {
    // One byte past an 8-aligned word is not 4-aligned, which is refused with EINVAL.
    const std::uintptr_t unaligned[] = {reinterpret_cast<std::uintptr_t>(&g_words[0]) + 1};
    EXPECT_FALSE(arm_write_breakpoints(unaligned).configured);
    EXPECT_EQ(arm_write_breakpoints(unaligned).error, EINVAL);
    // One address more than the four slots; the empty request below is refused as well.
    const std::uintptr_t five[5] = {};
    EXPECT_FALSE(arm_write_breakpoints(five).configured);
    EXPECT_FALSE(arm_write_breakpoints({}).configured);
}

}  // namespace
}  // namespace zvk::platform
