// Fuzzes the four controls-file readers with one text: none may crash, a refusal leaves its
// record as it was, and an accepted profile prints back to one that reads the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/host.h"

namespace {

// A trap stops the process, which the fuzzer reports as a crash, and unlike assert it stays in
// place when NDEBUG is defined.
void check(bool holds) {
    if (!holds) __builtin_trap();
}

// Compares all nine fields, so a refusal that changed just one of them is caught.
bool same_config(const zvk::host::ControllerConfig& a, const zvk::host::ControllerConfig& b) {
    return a.device == b.device && a.device_key == b.device_key && a.stick == b.stick && a.deadzone == b.deadzone &&
           a.threshold == b.threshold && a.trigger == b.trigger && a.invert_x == b.invert_x &&
           a.invert_y == b.invert_y && a.map == b.map;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zvk::host;
    // The input is bytes with a length and need not end in a zero, so the view takes its size
    // explicitly.
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    ControllerConfig sentinel;
    // 1 differs from the default 7849, so a refusal that reset the record to its defaults would be
    // noticed too.
    sentinel.deadzone = 1;
    ControllerConfig config = sentinel;
    if (parse_controller_config(text, config)) {
        // An accepted record either names its device by a well-formed key or has an index from -3
        // to 3 and no key.
        check(config.device == device_by_key ? is_sdl_device_key(config.device_key)
                                             : config.device >= -3 && config.device <= 3 && config.device_key.empty());
        check(config.deadzone >= 0 && config.deadzone <= 30000 && config.threshold >= 1000 && config.trigger <= 32000);
        for (const std::int32_t source : config.map) check(source >= pad_source_none && source <= pad_source_last);
    } else {
        check(same_config(config, sentinel));
    }

    // "kept" is no device key, so a file cannot bring it in: it must vanish on success and be
    // alone on refusal.
    std::set<std::string> excluded{"kept"};
    if (parse_controller_auto_config(text, excluded)) {
        check(excluded.size() <= excluded_device_key_limit && !excluded.contains("kept"));
    } else {
        check(excluded.size() == 1 && excluded.contains("kept"));
    }

    PcInputSettings pc;
    pc.aim_curve = 9;
    if (parse_pc_input(text, pc)) {
        const std::string printed = format_pc_input(pc);
        PcInputSettings again;
        // Checks the values and the text: the second record equals the first, and printing it
        // gives the same bytes.
        check(parse_pc_input(printed, again) && again == pc && format_pc_input(again) == printed);
    } else {
        check(pc.aim_curve == 9);
    }

    PlayerInputSettings profile;
    profile.glyph_style = 9;
    if (parse_modern_controls(text, profile)) {
        const std::string printed = format_modern_controls(profile);
        PlayerInputSettings again;
        // Here the two records are compared through their printed form only.
        check(parse_modern_controls(printed, again) && format_modern_controls(again) == printed);
    } else {
        check(profile.glyph_style == 9);
    }
    return 0;
}
