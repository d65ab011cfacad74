#include "graphics/vi_present.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "runtime/diagnostics/gameplay_trace.h"
#include "tools/test_support/test_support.h"

namespace zvk::graphics {
namespace {

/// The trace's "cinematic-present-state" records without their elapsed-time column.
std::string records_of(const std::string& text) {
    std::string out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t tab = line.find('\t');
        if (tab != std::string::npos && line.compare(tab + 1, 24, "cinematic-present-state\t") == 0)
            out += line.substr(tab + 1) + "\n";
    }
    return out;
}

// Inside the cutscene diagnostic window (up to and with its last retrace) each present traces the
// VI state it was shown with, in order; outside it, or with no window, nothing, and the level is
// not read.
TEST(CinematicPresentState, TracedOnlyInsideTheWindowWithItsValuesInOrder) {
    test_support::TempFolder folder;
    const auto path = folder.path() / "gameplay.tsv";
    diagnostics::GameplayTrace trace;
    CinematicPresentState present;
    present.vi_retraces = 40;
    present.window_end = 40;
    present.framebuffer = 0x300000;
    present.color_image = 0x300000;
    present.registers = ntsc_vi_defaults();
    present.registers[1] = 0x300280;
    present.vi_black = true;
    present.skip_armed = true;
    int reads = 0;
    const auto level = [&reads] {
        reads++;
        return 341u;
    };
    // Not recording: nothing.
    record_cinematic_present_state(trace, present, level);
    ASSERT_TRUE(trace.open(path, 1 << 20, false));
    record_cinematic_present_state(trace, present, level);
    CinematicPresentState after = present;
    after.vi_retraces = 41;
    record_cinematic_present_state(trace, after, level);
    CinematicPresentState none = present;
    none.window_end = 0;
    none.vi_retraces = 0;
    record_cinematic_present_state(trace, none, level);
    CinematicPresentState earlier = present;
    earlier.vi_retraces = 12;
    earlier.vi_black = false;
    earlier.skip_armed = false;
    record_cinematic_present_state(trace, earlier, level);
    trace.close();
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(records_of(test_support::read_file(path)),
              "cinematic-present-state\t28\t155\t300000\t300000\t300280\t320e\t140\t6c02ec\t2501ff\t200\t400\t1\t1\n"
              "cinematic-present-state\tc\t155\t300000\t300000\t300280\t320e\t140\t6c02ec\t2501ff\t200\t400\t0\t0\n");
}

}  // namespace
}  // namespace zvk::graphics
