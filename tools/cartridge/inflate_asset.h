#pragma once
// The text of the cartridge's compressed level asset, which its level changes inflate into
// `inflate_level_output`; the build's asset writer and the tests make it alike.

#include <string>

namespace zvk::cartridge {

inline std::string inflate_level_asset_text() {
    std::string text;
    for (int k = 0; text.size() < 1'536; ++k)
        text += "korvanth level asset line " + std::to_string(k) + ": the quorl keep their watch; ";
    text.resize(1'536);
    return text;
}

}  // namespace zvk::cartridge
