/*
 * Checks the record lines as exact text, then feeds recorded output through the script loader to
 * show that the two agree. The recorder tests work on a string stream and alternate between
 * setting a pending line and writing it, since a second poll would otherwise replace the first.
 */
#include "host/input_record.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "host/input_script.h"

namespace zvk::host {
namespace {

TEST(InputRecord, LinesOfBothFormatsComeOutByteForByte) {
    // Each field has its own value, so swapped columns would show. Buttons print in hexadecimal
    // (c01f), while the flags 0x98 print in decimal as 152.
    const ExtendedPortInput in{1, 0xC01F, -128, 127, 3, -32768, 18432, 0x98, 5, 9, 15, 2};
    EXPECT_EQ(format_input_record_line(InputRecordFormat::v2, 41, 42, in), "41,42,1,c01f,-128,127\n");
    EXPECT_EQ(format_input_record_line(InputRecordFormat::v9, 41, 42, in),
              "41,42,1,c01f,-128,127,3,-32768,18432,152,5,9,15,2\n");
    const ExtendedPortInput off{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The end is the largest 64-bit value, so both times must print all 20 digits without a sign.
    EXPECT_EQ(format_input_record_line(InputRecordFormat::v9, 18446744073709551614u, 18446744073709551615u, off),
              "18446744073709551614,18446744073709551615,0,0,0,0,0,0,0,0,0,0,0,0\n");
}

TEST(InputRecord, TheHeaderSelectsTheFormat) {
    EXPECT_EQ(input_record_format("zvk-phase8-input-v9\n"), InputRecordFormat::v9);
    EXPECT_EQ(input_record_format("zvk-phase8-input-v9"), InputRecordFormat::v9);
    EXPECT_EQ(input_record_format("zvk-phase8-input-v2\n"), InputRecordFormat::v2);
}

TEST(InputRecord, RecordedFilesLoadAsScriptsByPoll) {
    // Two polls of one retrace give two lines with one range: a by-poll script only.
    for (const InputRecordFormat format : {InputRecordFormat::v2, InputRecordFormat::v9}) {
        std::ostringstream out;
        out << (format == InputRecordFormat::v9 ? "zvk-phase8-input-v9\n" : "zvk-phase8-input-v2\n");
        InputRecorder recorder;
        recorder.open(out, format);
        ExtendedPortInput first{};
        first.buttons = 0x8000;
        // A v2 line has no device class column. The parser derives 0 from pointer kind 0, so any
        // other class would not compare equal after loading.
        first.device_class = format == InputRecordFormat::v9 ? 2 : 0;
        ExtendedPortInput second{};
        second.stick_x = -3;
        recorder.set_pending(7, first);
        write_pending_record_line(recorder);
        recorder.set_pending(7, second);
        write_pending_record_line(recorder);
        std::vector<InputScriptEntry> entries;
        ASSERT_EQ(load_input_script(std::string_view(out.str()), entries, true), InputScriptResult::loaded) << out.str();
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].input, first);
        EXPECT_EQ(entries[1].input, second);
        EXPECT_EQ(entries[1].start, 7u);
        EXPECT_EQ(entries[1].end, 8u);
        // By retrace the second line starts at 7, before the first one ends at 8, and no repeat is
        // allowed.
        EXPECT_EQ(load_input_script(std::string_view(out.str()), entries, false), InputScriptResult::out_of_order);
    }
}

TEST(InputRecord, APendingLineIsWrittenOnce) {
    std::ostringstream out;
    InputRecorder recorder;
    write_pending_record_line(recorder);  // closed and nothing pending: no effect
    recorder.open(out, InputRecordFormat::v2);
    EXPECT_FALSE(recorder.pending());
    write_pending_record_line(recorder);
    EXPECT_EQ(out.str(), "");
    recorder.set_pending(3, neutral_port_input());
    EXPECT_TRUE(recorder.pending());
    write_pending_record_line(recorder);
    // The first write cleared the pending flag, so this one must add no second line.
    write_pending_record_line(recorder);
    EXPECT_FALSE(recorder.pending());
    EXPECT_EQ(out.str(), "3,4,1,0,0,0\n");
}

}  // namespace
}  // namespace zvk::host
