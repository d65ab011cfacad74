#pragma once
// A linked big-endian MIPS ELF32 file: its sections, symbols and relocation records.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zvk::translator {

struct ElfSection {
    std::string name;
    std::uint32_t type = 0;
    std::uint32_t flags = 0;
    std::uint32_t address = 0;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    std::uint32_t link = 0;
    std::uint32_t info = 0;
};

struct ElfSymbol {
    std::string name;
    std::uint32_t value = 0;
    std::uint32_t size = 0;
    std::uint8_t type = 0;           // STT_*
    std::uint8_t binding = 0;        // STB_*
    std::uint16_t section = 0;       // index of the defining section; 0 undefined, 0xFFF1 absolute
};

struct ElfRelocation {
    std::uint32_t address = 0;       // of the patched word, link-time
    std::uint32_t type = 0;          // R_MIPS_*
    std::uint32_t symbol = 0;        // index into the symbol table
    std::uint32_t section = 0;       // the section the record patches
};

namespace elf {
inline constexpr std::uint32_t sht_progbits = 1, sht_symtab = 2, sht_nobits = 8, sht_rel = 9, sht_rela = 4;
inline constexpr std::uint32_t shf_alloc = 2, shf_execinstr = 4;
inline constexpr std::uint8_t stt_object = 1, stt_func = 2, stt_section = 3;
inline constexpr std::uint32_t r_mips_32 = 2, r_mips_26 = 4, r_mips_hi16 = 5, r_mips_lo16 = 6;
inline constexpr std::uint16_t shn_abs = 0xFFF1;
}  // namespace elf

class ElfImage {
public:
    /// Reads and checks the file; on failure returns nothing and sets `error`.
    static std::optional<ElfImage> load(const std::string& path, std::string& error);

    const std::vector<ElfSection>& sections() const noexcept { return m_sections; }
    const std::vector<ElfSymbol>& symbols() const noexcept { return m_symbols; }
    const std::vector<ElfRelocation>& relocations() const noexcept { return m_relocations; }

    /// The big-endian bytes of a section with file contents (empty for NOBITS).
    std::vector<std::uint8_t> section_bytes(const ElfSection& section) const;
    const std::vector<std::uint8_t>& file_bytes() const noexcept { return m_file; }
    const ElfSection* find_section(std::string_view name) const noexcept;
    const ElfSymbol* find_symbol(std::string_view name) const noexcept;

private:
    std::vector<std::uint8_t> m_file;
    std::vector<ElfSection> m_sections;
    std::vector<ElfSymbol> m_symbols;
    std::vector<ElfRelocation> m_relocations;
};

}  // namespace zvk::translator
