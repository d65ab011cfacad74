/*
 * Checks that fibers of one thread keep their stacks, storage, exception state and rounding mode
 * apart. Each test converts its own thread, creates a fiber and passes it a shared struct holding
 * the owner's fiber, which the body needs to switch back. Control then alternates between the two
 * strictly by explicit switches, so the struct needs no locking, and findings are compared on the
 * owner's side. A body ends by leaving to the owner or stays suspended; only then does the owner
 * delete it, before the thread is converted back.
 */
#include <gtest/gtest.h>

#include <cfenv>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/fiber.h"
#include "platform/virtual_memory.h"

namespace zvk::platform {
namespace {

// Converts the test's thread for the test's lifetime.
struct ThreadFiber {
    Fiber self = nullptr;
    explicit ThreadFiber(void* data = nullptr) {
        int error = 0;
        self = convert_thread_to_fiber(data, error);
        EXPECT_NE(self, nullptr) << error;
    }
    // Conversion back succeeds only while the converted fiber itself is running, so the scope must
    // end on the owner's side.
    ~ThreadFiber() { EXPECT_TRUE(convert_fiber_to_thread()); }
};

struct Shared {
    Fiber main = nullptr;
    std::vector<std::string> log;
    int rounds = 0;
};

void ping(void* parameter) {
    auto* shared = static_cast<Shared*>(parameter);
    for (int i = 0; i < shared->rounds; ++i) {
        shared->log.push_back("fiber " + std::to_string(i) + (fiber_data() == parameter ? " own data" : " wrong data"));
        switch_to_fiber(shared->main);
    }
    // A body must not return, so the last switch goes through the call that never comes back.
    leave_to_fiber(shared->main);
}

TEST(Fiber, ConvertSwitchAndStorage) {
    EXPECT_FALSE(is_thread_a_fiber());
    EXPECT_EQ(current_fiber(), nullptr);
    EXPECT_FALSE(convert_fiber_to_thread());
    int marker = 0;
    {
        ThreadFiber thread(&marker);
        EXPECT_TRUE(is_thread_a_fiber());
        EXPECT_EQ(current_fiber(), thread.self);
        EXPECT_EQ(fiber_data(), &marker);
        int error = 0;
        EXPECT_EQ(convert_thread_to_fiber(nullptr, error), nullptr) << "a fiber thread converts once";
        EXPECT_NE(error, 0);

        Shared shared{thread.self, {}, 3};
        Fiber fiber = create_fiber(0, &ping, &shared, error);
        ASSERT_NE(fiber, nullptr) << error;
        // One switch more than there are rounds: with 3 rounds, switches 0 to 2 each log a line
        // and come back, and the fourth lets the body leave its loop and depart for good. That is
        // why "main 3" has no fiber line before it.
        for (int i = 0; i <= shared.rounds; ++i) {
            switch_to_fiber(fiber);
            EXPECT_EQ(current_fiber(), thread.self);
            EXPECT_EQ(fiber_data(), &marker);
            shared.log.push_back("main " + std::to_string(i));
        }
        delete_fiber(fiber);
        EXPECT_EQ(shared.log, (std::vector<std::string>{"fiber 0 own data", "main 0", "fiber 1 own data", "main 1",
                                                        "fiber 2 own data", "main 2", "main 3"}));
    }
    EXPECT_FALSE(is_thread_a_fiber());
}

struct ExceptionShared {
    Fiber main = nullptr;
    std::string rethrown;
    // Starts at -1 so that a body that never got this far cannot pass for the expected 0.
    int uncaught_inside_catch = -1;
};

void catch_and_switch(void* parameter) {
    auto* shared = static_cast<ExceptionShared*>(parameter);
    try {
        try {
            throw std::runtime_error("fiber's own");
        } catch (const std::exception&) {
            switch_to_fiber(shared->main);   // the owner throws and catches while this catch is open
            // An exception stops counting as uncaught once its handler is entered, so 0 is
            // expected although both sides have a catch open.
            shared->uncaught_inside_catch = std::uncaught_exceptions();
            // The bare rethrow takes whatever exception the runtime holds as current; with state
            // shared between fibers it would pick up the owner's logic_error.
            throw;
        }
    } catch (const std::exception& e) {
        shared->rethrown = e.what();
    }
    leave_to_fiber(shared->main);
}

TEST(Fiber, ExceptionStateStaysWithItsFiber) {
    ThreadFiber thread;
    ExceptionShared shared{thread.self, {}, -1};
    int error = 0;
    Fiber fiber = create_fiber(64 * 1024, &catch_and_switch, &shared, error);
    ASSERT_NE(fiber, nullptr) << error;
    switch_to_fiber(fiber);
    EXPECT_EQ(std::current_exception(), nullptr) << "the fiber's open catch is not the owner's";
    try {
        throw std::logic_error("owner's");
    } catch (const std::exception& e) {
        // Resumes the fiber inside its catch while this one is open too. The fiber rethrows,
        // finishes and leaves, after which the bare throw below must still find the owner's
        // exception.
        switch_to_fiber(fiber);
        EXPECT_STREQ(e.what(), "owner's");
        try {
            throw;
        } catch (const std::logic_error& again) {
            EXPECT_STREQ(again.what(), "owner's");
        }
    }
    delete_fiber(fiber);
    EXPECT_EQ(shared.rethrown, "fiber's own");
    EXPECT_EQ(shared.uncaught_inside_catch, 0);
}

struct RoundingShared {
    Fiber main = nullptr;
    int seen_after_switch = -1;
};

void round_down(void* parameter) {
    auto* shared = static_cast<RoundingShared*>(parameter);
    std::fesetround(FE_DOWNWARD);
    switch_to_fiber(shared->main);
    shared->seen_after_switch = std::fegetround();
    // Leaves a mode different from the owner's FE_UPWARD, so a leak through the last switch would
    // show.
    std::fesetround(FE_TONEAREST);
    leave_to_fiber(shared->main);
}

TEST(Fiber, FloatingPointControlIsPerFiber) {
    ThreadFiber thread;
    std::fesetround(FE_TOWARDZERO);
    RoundingShared shared{thread.self, -1};
    int error = 0;
    Fiber fiber = create_fiber(64 * 1024, &round_down, &shared, error);
    ASSERT_NE(fiber, nullptr) << error;
    switch_to_fiber(fiber);
    EXPECT_EQ(std::fegetround(), FE_TOWARDZERO);
    // A third mode, distinct from both earlier ones, tells the fiber's restored FE_DOWNWARD from
    // anything carried over from the owner.
    std::fesetround(FE_UPWARD);
    switch_to_fiber(fiber);
    EXPECT_EQ(std::fegetround(), FE_UPWARD);
    EXPECT_EQ(shared.seen_after_switch, FE_DOWNWARD);
    delete_fiber(fiber);
    // The mode belongs to the thread and would otherwise carry over into later tests.
    std::fesetround(FE_TONEAREST);
}

struct ChurnShared {
    Fiber main = nullptr;
    int value = 0;
};

// Adds 1 per level: deep(0) gives 0, so deep(100) gives 100. Its 101 frames of at least 512 bytes
// touch some 50 KiB of the 256 KiB stack.
int deep(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    return depth == 0 ? frame[0] : deep(depth - 1) + 1 + frame[0] * 0;
}

void churn(void* parameter) {
    auto* shared = static_cast<ChurnShared*>(parameter);
    shared->value = deep(100);
    switch_to_fiber(shared->main);   // deleted while suspended on this frame
    leave_to_fiber(shared->main);
}

TEST(Fiber, FibersDeletedWhileSuspendedLeaveNoStaleStack) {
    ThreadFiber thread;
    for (int round = 0; round < 64; ++round) {
        ChurnShared shared{thread.self, 0};
        int error = 0;
        Fiber fiber = create_fiber(256 * 1024, &churn, &shared, error);
        ASSERT_NE(fiber, nullptr) << error;
        // The only switch into this fiber, so it is still suspended inside churn when it is
        // deleted.
        switch_to_fiber(fiber);
        EXPECT_EQ(shared.value, 100);
        delete_fiber(fiber);
    }
}

struct GuardShared {
    Fiber main = nullptr;
    std::uintptr_t local = 0;
};

void note_stack(void* parameter) {
    auto* shared = static_cast<GuardShared*>(parameter);
    // Taking the address of a volatile local yields a real place on the fiber's stack.
    volatile char local = 0;
    shared->local = reinterpret_cast<std::uintptr_t>(&local);
    leave_to_fiber(shared->main);
}

TEST(Fiber, StackSitsAboveAPageWithoutAccess) {
    ThreadFiber thread;
    constexpr std::size_t stack_size = 64 * 1024;
    GuardShared shared{thread.self, 0};
    int error = 0;
    Fiber fiber = create_fiber(stack_size, &note_stack, &shared, error);
    ASSERT_NE(fiber, nullptr) << error;
    switch_to_fiber(fiber);
    // The first frames lie in the stack's top page.
    const std::size_t page = page_size();
    // Rounds up to the next page boundary: with 4096-byte pages, a local at 0x7000ff00 gives a top
    // of 0x70010000. Subtracting 64 KiB puts the bottom at 0x70000000, and the page without access
    // starts at 0x6ffff000.
    const std::uintptr_t top = (shared.local + page - 1) / page * page;
    const std::uintptr_t bottom = top - stack_size;
    EXPECT_TRUE(is_memory_readable(reinterpret_cast<const void*>(bottom), page));
    EXPECT_FALSE(is_memory_readable(reinterpret_cast<const void*>(bottom - page), page));
    delete_fiber(fiber);
    EXPECT_FALSE(is_memory_readable(reinterpret_cast<const void*>(bottom), page)) << "the stack is unmapped";
}

}  // namespace
}  // namespace zvk::platform
