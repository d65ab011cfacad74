#pragma once
// The linked binding set: the game functions, data and instructions that native code relies on.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "runtime/console/game_descriptor.h"

namespace zvk::console {

struct SymbolBinding {
    std::string_view name;
    GameReference reference;
};

struct DataBinding {
    std::string_view name;
    GameDataReference reference;
    std::uint8_t resident;
};

struct InstructionBinding {
    std::string_view name;
    GameReference reference;
    std::uint32_t expected_word;
};

struct GameBindings {
    std::uint32_t binding_abi;
    std::string_view revision;
    std::string_view program_model_sha256;
    std::string_view generation_input_sha256;
    std::span<const SymbolBinding> symbols;
    std::span<const DataBinding> data;
    std::uint32_t overlay_limit;
    std::uint32_t layout_words[3];             // 32, 8, 16
    std::span<const InstructionBinding> instructions;
};

/// The reference of the first data row of that name (of a resident row only, when asked); names
/// are unique, so at most one row matches.
std::optional<GameDataReference> find_game_binding(const GameBindings& bindings, std::string_view name,
                                                   bool resident_only) noexcept;

/// 0 when valid, else the code of the first failing check. The descriptor must be valid.
int validate_game_bindings(const GameDescriptor& descriptor, const GameBindings& bindings) noexcept;

}  // namespace zvk::console
