#include "boot/session_state.h"

#include <gtest/gtest.h>

namespace zvk::boot::native::detail {
namespace {

TEST(SessionState, TimingRecordLeadsAndKnowsItsSession) {
    State state;
    EXPECT_EQ(static_cast<void*>(&state), static_cast<void*>(&state.timing));
    EXPECT_EQ(state.timing.session, &state.execution);
    EXPECT_EQ(state.execution.timing, &state.timing);
    EXPECT_EQ(state.timing.deadline, ~0ull);
    EXPECT_EQ(state.timing.clock, 0u);
}

}  // namespace
}  // namespace zvk::boot::native::detail
