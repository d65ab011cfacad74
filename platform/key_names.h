#pragma once
// The display names of keyboard keys by Windows virtual-key code, as the system names them on a
// US layout ("Space", "Num 0", "F5"). Mouse buttons and wheel codes have none here.

#include <cstdint>
#include <string_view>

namespace zvk::platform {

/// The key's name, or empty when the code names no key of the layout.
std::string_view key_name_of_virtual_key(std::int32_t virtual_key) noexcept;

}  // namespace zvk::platform
