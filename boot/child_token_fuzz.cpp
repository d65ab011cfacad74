// Feeds the child's token check arbitrary token and marker texts (split at the first NUL), and
// checks that a formatted token always reads back as the same 32 characters.
#include <cstddef>
#include <cstdint>
#include <string>

#include "boot/child_token.h"

using namespace zvk::boot;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = input.find('\0');
    const std::string token = input.substr(0, cut);
    const std::string marker = cut == std::string::npos ? std::string() : input.substr(cut + 1);
    // No handle of this process holds a token, so nothing the input says can be accepted.
    if (verify_child_token(token.c_str(), marker.c_str())) __builtin_trap();
    (void)verify_child_token(nullptr, marker.c_str());
    (void)verify_child_token(token.c_str(), nullptr);

    ChildToken bytes{};
    for (std::size_t i = 0; i < bytes.size() && i < size; ++i) bytes[i] = data[i];
    const std::string hex = format_token_hex(bytes);
    if (hex.size() != 32 || hex.find_first_not_of("0123456789abcdef") != std::string::npos) __builtin_trap();
    std::uint64_t handle = 0;
    for (std::size_t i = 0; i < 8 && i < size; ++i) handle = handle << 8 | data[i];
    const std::string text = format_marker(handle);
    if (text.empty() || text.find_first_not_of("0123456789abcdef") != std::string::npos) __builtin_trap();
    return 0;
}
