// Feeds the game program's command-line parser argument vectors built from the input: each
// argument is a NUL-separated piece whose first byte picks an option form (or keeps the text).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "boot/command_line.h"

namespace {

constexpr std::string_view options[] = {
    "--describe", "--frontend-version", "--config", "--rom", "--save", "--controller-pak", "--watchdog-ms",
    "--probe-retraces", "--probe-polls", "--play", "--_zvk-phase6-child", "--_zvk-phase6-token",
    "--_zvk-phase6-marker"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> pieces{"zvk-native-boot"};
    std::string piece;
    for (std::size_t i = 0; i <= size; ++i) {
        if (i < size && data[i] != 0) {
            piece.push_back(static_cast<char>(data[i]));
            continue;
        }
        // A leading byte below 13 stands for that option, so every form is reached quickly.
        if (!piece.empty() && static_cast<unsigned char>(piece[0]) < std::size(options))
            piece = std::string(options[static_cast<unsigned char>(piece[0])]) + piece.substr(1);
        pieces.push_back(piece);
        piece.clear();
    }
    std::vector<std::string_view> args(pieces.begin(), pieces.end());
    const std::optional<zvk::boot::CommandLine> line = zvk::boot::parse_command_line(args);
    if (!line) return 0;
    if (line->query != zvk::boot::CommandLine::Query::none) {
        if (args.size() != 2) __builtin_trap();
        return 0;
    }
    // What a successful parse promises its callers.
    if (line->watchdog_ms < 1 || line->watchdog_ms > 3'600'000) __builtin_trap();
    if (line->play && (line->probe_polls != 0)) __builtin_trap();
    if (line->probe_polls > 1'000'000 || (line->probe_retraces < 3 && line->probe_polls == 0) ||
        line->probe_retraces > 1'000'000)
        __builtin_trap();
    for (const std::string* text : {&line->config, &line->rom, &line->save, &line->controller_pak})
        if (text->size() > 32767) __builtin_trap();
    (void)zvk::boot::default_watchdog_ms(*line);
    return 0;
}
