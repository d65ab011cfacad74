#include "platform/stack_unwind.h"

#include <gtest/gtest.h>

#include <ucontext.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/crash_signal.h"

namespace zvk::platform {
namespace {

// The return addresses the functions below take themselves, and the walk from inside them.
std::vector<std::uint64_t> g_own_returns;
std::vector<std::uint64_t> g_walk;

std::uint64_t own_return(void* address) { return reinterpret_cast<std::uint64_t>(address); }

[[gnu::noinline]] void walk_from_here() {
    g_own_returns.push_back(own_return(__builtin_return_address(0)));
    ucontext_t context;
    ASSERT_EQ(getcontext(&context), 0);
    const greg_t* gregs = context.uc_mcontext.gregs;
    StackFrame frame{static_cast<std::uint64_t>(gregs[REG_RIP]), static_cast<std::uint64_t>(gregs[REG_RSP]),
                     static_cast<std::uint64_t>(gregs[REG_RBP])};
    bool outermost = false;
    for (bool innermost = true; g_walk.size() < 64 && unwind_frame(frame, innermost, outermost); innermost = false)
        g_walk.push_back(frame.ip);
    asm volatile("" ::: "memory");   // no tail call: the frame stays
}

// Called back by the C library's sort, whose frames keep no frame pointer in its optimised build.
int compare(const void* a, const void* b) {
    static bool walked = false;
    if (!walked) {
        walked = true;
        g_own_returns.push_back(own_return(__builtin_return_address(0)));
        walk_from_here();
    }
    asm volatile("" ::: "memory");
    return *static_cast<const int*>(a) - *static_cast<const int*>(b);
}

[[gnu::noinline]] void sort_from_here() {
    g_own_returns.push_back(own_return(__builtin_return_address(0)));
    int values[] = {2, 1};
    std::qsort(values, 2, sizeof values[0], compare);
    asm volatile("" ::: "memory");
}

TEST(StackUnwind, TheWalkMeetsEveryCallersReturnAddressInOrderAlsoThroughTheCLibrary) {
    refresh_loaded_images();
    g_own_returns.clear();
    g_walk.clear();
    sort_from_here();
    // Taken outermost first: the sort's caller, the comparison's, then the walk's own.
    ASSERT_EQ(g_own_returns.size(), 3u);
    auto at = g_walk.begin();
    for (auto own = g_own_returns.rbegin(); own != g_own_returns.rend(); ++own) {
        at = std::find(at, g_walk.end(), *own);
        ASSERT_NE(at, g_walk.end()) << "return address " << std::hex << *own;
    }
    // Between the comparison and the sort's caller the C library's frames were stepped over.
    const auto comparison = std::find(g_walk.begin(), g_walk.end(), g_own_returns[1]);
    const auto caller = std::find(g_walk.begin(), g_walk.end(), g_own_returns[0]);
    EXPECT_GE(caller - comparison, 2);
}

TEST(StackUnwind, AnAddressOutsideEveryImageIsNotStepped) {
    refresh_loaded_images();
    StackFrame frame{0x10, 0x1000, 0x2000};
    bool outermost = true;
    EXPECT_FALSE(unwind_frame(frame, true, outermost));
    EXPECT_FALSE(outermost);
    EXPECT_EQ(frame.ip, 0x10u);
}

TEST(LoadedImages, TheCodeSpanHoldsFunctionsAndNotConstantData) {
    refresh_loaded_images();
    static const char text[] = "constant data";
    LoadedImage image;
    const auto function = reinterpret_cast<std::uint64_t>(&walk_from_here);
    ASSERT_TRUE(find_loaded_image(function, image));
    EXPECT_GE(function, image.code_base);
    EXPECT_LT(function - image.code_base, image.code_size);
    EXPECT_NE(image.unwind_table, 0u);
    const auto data = reinterpret_cast<std::uint64_t>(text);
    ASSERT_TRUE(find_loaded_image(data, image));
    EXPECT_TRUE(data < image.code_base || data - image.code_base >= image.code_size);
}

}  // namespace
}  // namespace zvk::platform
