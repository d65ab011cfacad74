/*
 * Turns a file image into section and symbol lists, then answers lookups by name. parse_elf takes
 * over the bytes, checks the header, reads the section headers, names the sections and last
 * collects the symbols, each step relying on the one before. Sections keep offsets into the owned
 * bytes, which contents() later slices.
 */
#include "tools/cartridge/elf_file.h"

namespace zvk::cartridge {
namespace {

std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           b[at + 3];
}

std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

// Subtracting only after offset <= size keeps the sum from wrapping: with size 100, offset 90 and
// length 20, 20 <= 10 fails.
bool in_file(std::size_t size, std::uint64_t offset, std::uint64_t length) {
    return offset <= size && length <= size - offset;
}

// Stops at a zero byte or the table's end, so an index past the table gives an empty string.
std::string string_at(std::span<const std::uint8_t> b, const ElfSection& table, std::uint32_t index) {
    std::string text;
    for (std::uint64_t at = std::uint64_t{table.offset} + index; at < std::uint64_t{table.offset} + table.size && b[at] != 0; ++at)
        text.push_back(static_cast<char>(b[at]));
    return text;
}

}  // namespace

const ElfSection* ElfFile::find_section(std::string_view name) const {
    for (const ElfSection& s : sections)
        if (s.name == name) return &s;
    return nullptr;
}

// The first match in table order wins when names repeat; the pointer refers into this object's own
// vector.
const ElfSymbol* ElfFile::find_symbol(std::string_view name) const {
    for (const ElfSymbol& s : symbols)
        if (s.name == name) return &s;
    return nullptr;
}

std::span<const std::uint8_t> ElfFile::contents(const ElfSection& section) const {
    // parse_elf does not check a nobits section's range against the file, so it must not reach
    // subspan.
    if (section.type == elf_nobits) return {};
    return std::span<const std::uint8_t>(bytes).subspan(section.offset, section.size);
}

std::optional<ElfFile> parse_elf(std::vector<std::uint8_t> bytes, std::string& error) {
    ElfFile elf;
    elf.bytes = std::move(bytes);
    const std::span<const std::uint8_t> b = elf.bytes;
    // The 52-byte minimum covers the whole header, including the last field read below, at bytes
    // 50 and 51.
    if (b.size() < 52 || b[0] != 0x7F || b[1] != 'E' || b[2] != 'L' || b[3] != 'F' || b[4] != 1 || b[5] != 2) {
        error = "not a 32-bit big-endian ELF file";
        return std::nullopt;
    }
    const std::uint32_t shoff = be32(b, 32);
    const std::uint16_t shentsize = be16(b, 46);
    const std::uint16_t shnum = be16(b, 48);
    const std::uint16_t shstrndx = be16(b, 50);
    // The index test also rejects a file with no sections, as shstrndx >= 0 then holds.
    if (shentsize != 40 || !in_file(b.size(), shoff, std::uint64_t{shnum} * 40) || shstrndx >= shnum) {
        error = "bad section header table";
        return std::nullopt;
    }
    std::vector<std::uint32_t> name_offsets;
    std::vector<std::uint32_t> links;
    for (std::uint16_t i = 0; i < shnum; ++i) {
        const std::size_t h = shoff + std::size_t{i} * 40;
        ElfSection s;
        name_offsets.push_back(be32(b, h));
        s.type = be32(b, h + 4);
        s.address = be32(b, h + 12);
        s.offset = be32(b, h + 16);
        s.size = be32(b, h + 20);
        links.push_back(be32(b, h + 24));
        if (s.type != elf_nobits && !in_file(b.size(), s.offset, s.size)) {
            error = "section outside the file";
            return std::nullopt;
        }
        elf.sections.push_back(s);
    }
    // Naming needs a second pass because the name table's own header may come after others.
    for (std::uint16_t i = 0; i < shnum; ++i) elf.sections[i].name = string_at(b, elf.sections[shstrndx], name_offsets[i]);

    for (std::uint16_t i = 0; i < shnum; ++i) {
        const ElfSection& table = elf.sections[i];
        if (table.type != 2) continue;   // SHT_SYMTAB
        if (links[i] >= shnum) {
            error = "bad symbol string table";
            return std::nullopt;
        }
        const ElfSection& strings = elf.sections[links[i]];
        // A trailing partial entry is ignored: a 40-byte table yields two symbols.
        for (std::uint32_t at = table.offset; at + 16 <= table.offset + table.size; at += 16) {
            ElfSymbol sym;
            sym.name = string_at(b, strings, be32(b, at));
            sym.value = be32(b, at + 4);
            sym.size = be32(b, at + 8);
            // The low four bits hold the type, the high four the binding: 0x12 gives 2, a
            // function.
            sym.type = b[at + 12] & 0x0F;
            sym.section = be16(b, at + 14);
            // Dropping unnamed entries means positions in symbols can differ from the file's
            // symbol indices.
            if (!sym.name.empty()) elf.symbols.push_back(sym);
        }
    }
    return elf;
}

}  // namespace zvk::cartridge
