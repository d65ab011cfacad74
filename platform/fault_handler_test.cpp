/*
 * Drives the fault dispatcher with real faults on a page mapped without access, and checks which
 * stages saw them and how the thread went on. Handlers are plain function pointers with no user
 * argument, so they find the page and leave their findings through globals, which the test body
 * reads once the faulting access has completed. The fixture installs one handler per stage before
 * each test and clears them afterwards; some tests replace the monitor's handler in between. Cases
 * that end the process run in a death test's child, where stderr text and the exit status stand in
 * for the counters.
 */
#include "platform/fault_handler.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace zvk::platform {
namespace {

// One no-access page; the handlers below open it on the first fault.
struct ProtectedPage {
    ProtectedPage() {
        memory = static_cast<std::uint8_t*>(mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    }
    ~ProtectedPage() { munmap(memory, 4096); }
    std::uint8_t* memory;
};

std::uint8_t* g_page = nullptr;
// Indexed by stage value: 0 is the write watch, 1 the monitor, 2 the crash filter.
std::atomic<int> g_calls[fault_stage_count];
std::atomic<std::uintptr_t> g_address{0};
std::atomic<bool> g_write{false};
std::atomic<int> g_steps{0};
std::atomic<std::uint32_t> g_thread{0};

bool in_page(std::uintptr_t address) {
    const auto base = reinterpret_cast<std::uintptr_t>(g_page);
    return g_page != nullptr && address >= base && address < base + 4096;
}

FaultResult watch_declines(FaultContext& context) noexcept {
    if (context.kind() == FaultKind::access && in_page(context.fault_address())) ++g_calls[0];
    return FaultResult::continue_search;
}

// Opens the page, lets one instruction run with the trap flag and closes it again.
FaultResult monitor_opens(FaultContext& context) noexcept {
    if (context.kind() == FaultKind::access && in_page(context.fault_address())) {
        ++g_calls[1];
        g_address = context.fault_address();
        g_write = context.is_write();
        g_thread = current_thread_id();
        // The access is not emulated: on resume the same instruction runs again, now on an open
        // page. The trap flag stops the thread right after it, which leads to the branch below.
        mprotect(g_page, 4096, PROT_READ | PROT_WRITE);
        context.set_trap_flag(true);
        return FaultResult::resume;
    }
    if (context.kind() == FaultKind::single_step && context.trap_flag() && g_page != nullptr) {
        ++g_steps;
        // Closing the page makes the next access fault again; without clearing the flag the thread
        // would trap after each further instruction.
        mprotect(g_page, 4096, PROT_NONE);
        context.set_trap_flag(false);
        return FaultResult::resume;
    }
    return FaultResult::continue_search;
}

FaultResult filter_counts(FaultContext& context) noexcept {
    if (in_page(context.fault_address())) {
        ++g_calls[2];
        static const char text[] = "crash filter saw the fault\n";
        // write is async-signal-safe, which stdio is not; the length leaves out the terminating
        // zero.
        [[maybe_unused]] const auto written = write(2, text, sizeof text - 1);
    }
    return FaultResult::continue_search;
}

struct FaultHandlerTest : ::testing::Test {
    void SetUp() override {
        for (auto& calls : g_calls) calls = 0;
        g_steps = 0;
        g_page = page.memory;
        ASSERT_TRUE(set_fault_handler(FaultStage::memory_write_watch, watch_declines));
        ASSERT_TRUE(set_fault_handler(FaultStage::mmio_monitor, monitor_opens));
        ASSERT_TRUE(set_fault_handler(FaultStage::crash_filter, filter_counts));
    }
    void TearDown() override {
        // The handlers are cleared before g_page, and the page itself is unmapped only when the
        // fixture is destroyed, after TearDown.
        set_fault_handler(FaultStage::memory_write_watch, nullptr);
        set_fault_handler(FaultStage::mmio_monitor, nullptr);
        set_fault_handler(FaultStage::crash_filter, nullptr);
        g_page = nullptr;
    }
    ProtectedPage page;
};

TEST_F(FaultHandlerTest, StoreAndLoadFaultsReachTheStagesInOrderAndResume) {
    volatile std::uint32_t* word = reinterpret_cast<volatile std::uint32_t*>(page.memory + 0x40);
    *word = 0x1234'5678u;
    EXPECT_EQ(g_calls[0], 1);
    EXPECT_EQ(g_calls[1], 1);
    EXPECT_EQ(g_calls[2], 0);  // the monitor took it: the crash filter never sees it
    EXPECT_TRUE(g_write);
    EXPECT_EQ(g_address, reinterpret_cast<std::uintptr_t>(page.memory + 0x40));
    EXPECT_EQ(g_steps, 1);
    EXPECT_EQ(g_thread, current_thread_id());

    // The single step closed the page after the store, so this load faults afresh: the monitor's
    // count and the step count both go from 1 to 2, and g_write turns false.
    EXPECT_EQ(*word, 0x1234'5678u);
    EXPECT_FALSE(g_write);
    EXPECT_EQ(g_calls[1], 2);
    EXPECT_EQ(g_steps, 2);
}

TEST_F(FaultHandlerTest, FaultsOnAnotherThreadUseThatThreadsStack) {
    std::uint32_t other_thread = 0;
    std::thread worker([&] {
        ASSERT_TRUE(ensure_fault_stack_for_this_thread());
        *reinterpret_cast<volatile std::uint8_t*>(page.memory + 7) = 9;
        other_thread = current_thread_id();
    });
    worker.join();
    EXPECT_EQ(g_calls[1], 1);
    // The handler recorded this id itself, so equality shows that it ran on the thread that
    // faulted.
    EXPECT_EQ(g_thread, other_thread);
    EXPECT_NE(other_thread, current_thread_id());
}

TEST_F(FaultHandlerTest, RegistersAndInstructionPointerCanBeRewritten) {
    // A handler that skips the faulting `mov eax, [rdx]` (2 bytes) and puts 77 into rax.
    set_fault_handler(FaultStage::mmio_monitor, [](FaultContext& context) noexcept {
        if (context.kind() != FaultKind::access || !in_page(context.fault_address())) return FaultResult::continue_search;
        EXPECT_EQ(context.general_register(2), context.fault_address());
        context.set_general_register(0, 77);
        // The page stays closed here, so resuming at the unchanged address would fault again
        // without end.
        context.set_instruction_pointer(context.instruction_pointer() + 2);
        return FaultResult::resume;
    });
    std::uint64_t result = 0;
    // The constraints tie the operands to the registers the handler uses: the address goes into
    // rdx (number 2), the result comes from rax (number 0).
    asm volatile("mov (%%rdx), %%eax" : "=a"(result) : "d"(page.memory + 16) : "memory");
    EXPECT_EQ(result, 77u);
}

// Entered instead of the faulting instruction's next one, on the thread's own stack.
void landing_outside_the_handler() {
    // With a null first argument sigaltstack only reports the current state; SS_ONSTACK is set
    // while the caller runs on the alternate stack. Exit status 7 therefore means the signal stack
    // was left, 8 that it was not.
    stack_t stack{};
    sigaltstack(nullptr, &stack);
    static const char text[] = "resumed outside the handler\n";
    [[maybe_unused]] const auto written = write(2, text, sizeof text - 1);
    _exit((stack.ss_flags & SS_ONSTACK) != 0 ? 8 : 7);
}

using FaultHandlerDeathTest = FaultHandlerTest;

// The handler is replaced inside the statement, which runs in the child, so the parent's stages
// stay as SetUp left them.
TEST_F(FaultHandlerDeathTest, AHandlerCanResumeIntoAFunctionOutsideSignalContext) {
    EXPECT_EXIT(
        {
            set_fault_handler(FaultStage::mmio_monitor, [](FaultContext& context) noexcept {
                if (!in_page(context.fault_address())) return FaultResult::continue_search;
                context.resume_into(landing_outside_the_handler);
                return FaultResult::resume;
            });
            *reinterpret_cast<volatile std::uint32_t*>(page.memory + 8) = 1;
        },
        ::testing::ExitedWithCode(7), "resumed outside the handler");
}

// With the monitor cleared, the watch and the filter both decline. The filter's text on stderr
// proves that it was asked before the process died.
TEST_F(FaultHandlerDeathTest, AFaultThatEveryStageDeclinesEndsTheProcess) {
    // The crash filter is asked last; then the disposition from before (a sanitizer's report,
    // or the default action) ends the process.
    EXPECT_DEATH(
        {
            set_fault_handler(FaultStage::mmio_monitor, nullptr);
            *reinterpret_cast<volatile std::uint32_t*>(page.memory) = 1;
        },
        "crash filter saw the fault");
}

}  // namespace
}  // namespace zvk::platform
