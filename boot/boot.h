#pragma once
// Program start and supervision: what other folders and the program's entry see.

#include <span>
#include <string_view>

namespace zvk::boot {

/// The game program's entry: parses the command line, answers the one-shot queries, resolves the
/// persistent profile and hands over to the parent or child role. Returns the exit code.
int boot_main(std::span<const std::string_view> args);

}  // namespace zvk::boot
