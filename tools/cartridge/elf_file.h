#pragma once
// The parts of a 32-bit big-endian MIPS ELF executable that the cartridge writer needs: its
// sections and its symbol table.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zvk::cartridge {

struct ElfSection {
    std::string name;
    std::uint32_t type = 0;
    std::uint32_t address = 0;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
};

struct ElfSymbol {
    std::string name;
    std::uint32_t value = 0;
    std::uint32_t size = 0;
    std::uint8_t type = 0;          // 2 function, 1 object
    std::uint16_t section = 0;
};

struct ElfFile {
    std::vector<std::uint8_t> bytes;
    std::vector<ElfSection> sections;
    std::vector<ElfSymbol> symbols;

    const ElfSection* find_section(std::string_view name) const;
    const ElfSymbol* find_symbol(std::string_view name) const;
    /// The section's file bytes; empty for a section without any (bss).
    std::span<const std::uint8_t> contents(const ElfSection& section) const;
};

inline constexpr std::uint32_t elf_nobits = 8;
inline constexpr std::uint8_t elf_function = 2;

/// Parses the file; an error text on anything malformed.
std::optional<ElfFile> parse_elf(std::vector<std::uint8_t> bytes, std::string& error);

}  // namespace zvk::cartridge
