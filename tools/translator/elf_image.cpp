#include "tools/translator/elf_image.h"

#include <fstream>

#include "platform/byte_order.h"
#include "runtime/execution/execution.h"

namespace zvk::translator {
namespace {

using platform::load_be16;
using platform::load_be32;

bool in_file(const std::vector<std::uint8_t>& b, std::uint64_t offset, std::uint64_t size) {
    return offset <= b.size() && size <= b.size() - offset;
}

std::string c_string(const std::vector<std::uint8_t>& b, std::size_t table, std::size_t table_size,
                     std::uint32_t at) {
    std::string out;
    for (std::size_t i = table + at; i < table + table_size && i < b.size() && b[i] != 0; ++i)
        out.push_back(static_cast<char>(b[i]));
    return out;
}

}  // namespace

std::optional<ElfImage> ElfImage::load(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return std::nullopt;
    }
    ElfImage image;
    // In one read: the test tools look symbols up in these images hundreds of times a run.
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    image.m_file.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
    if (!in.read(reinterpret_cast<char*>(image.m_file.data()), static_cast<std::streamsize>(image.m_file.size()))) {
        error = "cannot read " + path;
        return std::nullopt;
    }
    const auto& b = image.m_file;
    if (b.size() < 52 || b[0] != 0x7F || b[1] != 'E' || b[2] != 'L' || b[3] != 'F') {
        error = path + " is not an ELF file";
        return std::nullopt;
    }
    if (b[4] != 1 || b[5] != 2 || load_be16(b.data() + 18) != 8) {
        error = path + " is not a big-endian 32-bit MIPS ELF file";
        return std::nullopt;
    }
    const std::uint32_t shoff = load_be32(b.data() + 32);
    const std::uint16_t shentsize = load_be16(b.data() + 46);
    const std::uint16_t shnum = load_be16(b.data() + 48);
    const std::uint16_t shstrndx = load_be16(b.data() + 50);
    if (shentsize != 40 || !in_file(b, shoff, std::uint64_t{shnum} * 40) || shstrndx >= shnum) {
        error = path + ": bad section header table";
        return std::nullopt;
    }
    for (std::uint16_t i = 0; i < shnum; ++i) {
        const std::size_t h = shoff + std::size_t{i} * 40;
        ElfSection s;
        s.type = load_be32(b.data() + h + 4);
        s.flags = load_be32(b.data() + h + 8);
        s.address = load_be32(b.data() + h + 12);
        s.offset = load_be32(b.data() + h + 16);
        s.size = load_be32(b.data() + h + 20);
        s.link = load_be32(b.data() + h + 24);
        s.info = load_be32(b.data() + h + 28);
        // Every section the program is made of is read from the file, whatever its type says.
        const bool allocated = (s.flags & elf::shf_alloc) != 0;
        if (s.type != elf::sht_nobits && (s.type != 0 || allocated) && !in_file(b, s.offset, s.size)) {
            error = path + ": section contents outside the file";
            return std::nullopt;
        }
        image.m_sections.push_back(s);
    }
    const ElfSection names = image.m_sections[shstrndx];
    for (std::size_t i = 0; i < image.m_sections.size(); ++i) {
        ElfSection& s = image.m_sections[i];
        s.name = c_string(b, names.offset, names.size, load_be32(b.data() + shoff + i * 40));
        if ((s.flags & elf::shf_alloc) == 0) continue;
        if (s.type == elf::sht_nobits && (s.flags & elf::shf_execinstr) != 0) {
            error = path + ": code section " + s.name + " has no contents in the file";
            return std::nullopt;
        }
        // No part of a guest program is larger than the RAM it is loaded into.
        if (s.size > execution::rdram_size) {
            error = path + ": section " + s.name + " is larger than guest RAM";
            return std::nullopt;
        }
    }
    std::size_t symtab_index = 0;
    for (std::size_t i = 0; i < image.m_sections.size(); ++i) {
        const ElfSection& s = image.m_sections[i];
        if (s.type != elf::sht_symtab) continue;
        symtab_index = i;
        if (s.link >= image.m_sections.size()) {
            error = path + ": bad symbol string table";
            return std::nullopt;
        }
        const ElfSection& strings = image.m_sections[s.link];
        for (std::uint32_t at = s.offset; at + 16 <= s.offset + s.size; at += 16) {
            ElfSymbol sym;
            sym.name = c_string(b, strings.offset, strings.size, load_be32(b.data() + at));
            sym.value = load_be32(b.data() + at + 4);
            sym.size = load_be32(b.data() + at + 8);
            sym.type = b[at + 12] & 15;
            sym.binding = b[at + 12] >> 4;
            sym.section = load_be16(b.data() + at + 14);
            image.m_symbols.push_back(sym);
        }
    }
    if (symtab_index == 0) {
        error = path + " has no symbol table";
        return std::nullopt;
    }
    for (const ElfSection& s : image.m_sections) {
        if (s.type == elf::sht_rela) {
            error = path + ": RELA relocations are not expected in a MIPS o32 file";
            return std::nullopt;
        }
        if (s.type != elf::sht_rel) continue;
        for (std::uint32_t at = s.offset; at + 8 <= s.offset + s.size; at += 8) {
            ElfRelocation r;
            r.address = load_be32(b.data() + at);
            const std::uint32_t info = load_be32(b.data() + at + 4);
            r.type = info & 0xFF;
            r.symbol = info >> 8;
            r.section = s.info;
            if (r.symbol >= image.m_symbols.size()) {
                error = path + ": relocation names a missing symbol";
                return std::nullopt;
            }
            image.m_relocations.push_back(r);
        }
    }
    return image;
}

std::vector<std::uint8_t> ElfImage::section_bytes(const ElfSection& section) const {
    if (section.type == elf::sht_nobits) return std::vector<std::uint8_t>(section.size, 0);
    return {m_file.begin() + section.offset, m_file.begin() + section.offset + section.size};
}

}  // namespace zvk::translator

namespace zvk::translator {

const ElfSection* ElfImage::find_section(std::string_view name) const noexcept {
    for (const ElfSection& section : m_sections)
        if (section.name == name) return &section;
    return nullptr;
}

const ElfSymbol* ElfImage::find_symbol(std::string_view name) const noexcept {
    for (const ElfSymbol& symbol : m_symbols)
        if (symbol.name == name) return &symbol;
    return nullptr;
}

}  // namespace zvk::translator
