// Fuzzes the input-script loader with arbitrary file contents; the first byte picks the replay mode.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/input_record.h"
#include "host/input_script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zvk::host;
    if (size == 0) return 0;
    const bool by_poll = (data[0] & 1) != 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<InputScriptEntry> entries;
    if (load_input_script(text, entries, by_poll) != InputScriptResult::loaded) {
        if (!entries.empty()) __builtin_trap();  // the caller's vector stays untouched
        return 0;
    }
    if (entries.size() > input_script_max_entries) __builtin_trap();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const InputScriptEntry& entry = entries[i];
        if (entry.start >= entry.end) __builtin_trap();
        if (i > 0 && entry.start < entries[i - 1].end &&
            !(by_poll && entry.start == entries[i - 1].start && entry.end == entries[i - 1].end))
            __builtin_trap();
        // Every accepted entry is a version 9 record line that reads back the same.
        std::string line = format_input_record_line(InputRecordFormat::v9, entry.start, entry.end, entry.input);
        line.pop_back();
        InputScriptEntry again;
        if (!parse_input_script_line(line, 9, again) || !(again == entry)) __builtin_trap();
        if (!(script_input_at_time(entries, entry.start) == entries[i].input) && !by_poll) __builtin_trap();
    }
    return 0;
}
