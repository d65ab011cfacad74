#pragma once
// SPIRV-Tools' assembler and validator, for the tests of the specialiser and its users.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Kiln {

/// Empty when the module is valid for Vulkan 1.1, else the validator's message.
std::string validateSpirv(const std::uint32_t* words, std::size_t wordCount);
inline std::string validateSpirv(const std::vector<std::uint32_t>& words) {
    return validateSpirv(words.data(), words.size());
}
/// The module of SPIR-V assembly for Vulkan 1.1; empty, with `error` set, when it does not assemble.
std::vector<std::uint32_t> assembleSpirv(const std::string& text, std::string& error);
/// The words of a module held as bytes, as the specialiser writes it.
std::vector<std::uint32_t> spirvWords(const std::vector<std::uint8_t>& bytes);
/// How many of the module's instructions have `opcode`.
std::size_t countSpirvOpcode(const std::vector<std::uint32_t>& words, std::uint32_t opcode);

}  // namespace Kiln
