// The progress document's rings as its tests fill them, checked once for the document's own tests
// and for the session's, which fills them through the dispatcher.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tools/test_support/test_support.h"

namespace zvk::diagnostics::testing {

/// `document` after 33 dispatches 0x80000001 to 0x80000021, 65 watch changes 0 to 64 of
/// {0x800FAAF0, i, i + 1, 0xA, 0xB, 0xC, 0xD} and a receive result of -1: each ring keeps its last
/// entries (32 dispatches, 64 changes), oldest first.
inline void expect_filled_rings(const std::string& document) {
    const auto value_of = test_support::json_value;
    EXPECT_EQ(value_of(document, "last_dispatch"), "\"0x80000021\"");
    const std::string dispatches = value_of(document, "recent_dispatches");
    EXPECT_EQ(dispatches.substr(0, 10), "\"80000002,");
    EXPECT_EQ(dispatches.substr(dispatches.size() - 10), ",80000021\"");
    const std::string watch = value_of(document, "recent_matrix_watch");
    EXPECT_EQ(watch.substr(0, 20), "\"800faaf0:1:2:a:b:c:");  // change 0 fell out of the 64
    EXPECT_EQ(std::count(watch.begin(), watch.end(), ','), 63);
    EXPECT_EQ(value_of(document, "last_receive_result"), "-1");
}

}  // namespace zvk::diagnostics::testing
