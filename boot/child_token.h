#pragma once
// The per-run token that proves a child was started by its supervising parent: 16 random bytes in
// an inherited shared-memory object, repeated on the child's command line.

#include <array>
#include <cstdint>
#include <string>

namespace zvk::boot {

using ChildToken = std::array<std::uint8_t, 16>;

/// 32 lower-case hexadecimal characters, the bytes in order, high nibble first.
std::string format_token_hex(const ChildToken& token);
/// The handle number in lower-case hexadecimal without prefix or leading zeros.
std::string format_marker(std::uint64_t handle);
/// The child's check: true when `token` (32 lower-case hexadecimal characters) equals the first
/// 16 bytes of the shared memory inherited under the handle that `marker` names. Null texts fail.
bool verify_child_token(const char* token, const char* marker);

}  // namespace zvk::boot
