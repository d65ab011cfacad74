// zvk-cartridge: writes the synthetic test cartridge from its assembled program, and the game data
// file that describes it (revision digests, descriptor, bindings, asset directory record, sections).
//
//   zvk-cartridge <program.elf> <bindings.txt> <image out> <game data out>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

#include "platform/byte_order.h"
#include "runtime/console/console.h"
#include "runtime/diagnostics/diagnostics.h"
#include "tools/cartridge/npc_asset_builder.h"
#include "tools/translator/elf_image.h"
#include "tools/translator/image_layout.h"

namespace zvk::cartridge {
namespace {

using translator::ElfImage;
using translator::ElfSection;
using translator::ElfSymbol;
using translator::overlay_rom;
using translator::resident_rom;
namespace elf = translator::elf;

constexpr std::uint32_t resident_vram = 0x80000400;
constexpr std::uint32_t overlay_extra = 0x40;
constexpr std::uint32_t asset_directory = 0xB1750;
// Section offsets count from here, not from the directory's start. The directory needs 4 + 28 * 4
// = 116 of the 304 bytes before this address.
constexpr std::uint32_t asset_directory_end = 0xB1880;
constexpr std::uint32_t asset_sections = 27;
// The byte of the cartridge header that differs between the revisions; describe() changes it alone
// before taking each digest.
constexpr std::size_t country_code_at = 0x3E;

// The helpers throw this to stop the build; main() prints the text and returns 1.
struct Failure {
    std::string text;
};

// The cutscene review's level tables, from the asset base: the level offsets (91 levels, of which
// 87 and 88 have headers), their two 240-byte headers (cutscene kind 1, scene assets 0 and 1), the
// scene index of the two assets and their group lists, each holding group 0 only.
constexpr std::uint32_t review_tables = 0x100000;
// One more than the highest entry written, 68. build_image() uses it to check that the whole table
// lies in the resident data, so raise it along with any higher entry.
constexpr std::uint32_t review_table_words = 69;
constexpr std::uint32_t review_levels = 91;
constexpr std::uint32_t review_header_bytes = 240;
// Offsets from review_tables. The 91 level words end at 0x16C, the two headers at 0x5E0 and the
// group lists at 0x920, so the blocks do not touch; check this when a size or count grows.
constexpr std::uint32_t review_headers = 0x400, review_index = 0x800, review_groups = 0x900;
constexpr std::uint32_t review_group_list_bytes = 16;

// Pairs of table entry and offset from the asset base. Entries 33 and 68 mark the ends of the
// blocks that start at entries 32 and 67: the headers run from 0x100400 to 0x1005E0.
std::array<std::pair<std::uint32_t, std::uint32_t>, 6> review_table_entries() {
    return {{{31, review_tables},
             {32, review_tables + review_headers},
             {33, review_tables + review_headers + 2 * review_header_bytes},
             {66, review_tables + review_index},
             {67, review_tables + review_groups},
             {68, review_tables + review_groups + 2 * review_group_list_bytes}}};
}

// Writes 0x920 bytes at the given place. The clearing comes first because the image is already
// filled with pseudo-random words, and bytes not set below must read as zero.
void write_review_tables(std::uint8_t* at) {
    std::fill_n(at, review_groups + 2 * review_group_list_bytes, 0);
    // A level's header lies between its own offset and the next one. Level 87 covers 0 to 240 and
    // level 88 covers 240 to 480; all other neighbours share an offset and are therefore empty.
    for (std::uint32_t level = 0; level < review_levels; ++level)
        platform::store_be32(at + 4 * level, level <= 87 ? 0 : level == 88 ? review_header_bytes : 2 * review_header_bytes);
    for (std::uint32_t k = 0; k < 2; ++k) {
        std::uint8_t* header = at + review_headers + k * review_header_bytes;
        header[108] = 1;
        header[232] = 0;
        header[233] = static_cast<std::uint8_t>(k);
        platform::store_be32(at + review_index + 4 * k, k * review_group_list_bytes);
        std::uint8_t* list = at + review_groups + k * review_group_list_bytes;
        platform::store_be32(list, 8);            // group 0 at 8
        platform::store_be32(list + 4, 0xFF00'0000u);
        // The data starts at 8 and is 8 bytes long, which fills the 16 bytes of
        // review_group_list_bytes exactly.
        platform::store_be32(list + 8, 8);        // its data: the head and four bytes
    }
    // A third offset, 32, closes the index, so the end of the second asset's list can be read the
    // same way as that of the first.
    platform::store_be32(at + review_index + 8, 2 * review_group_list_bytes);
}

#include "tools/cartridge/npc_assets.inc"
#include "tools/cartridge/weapon_icon_assets.inc"

std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure{"cannot read " + path};
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream in a failed state, so this check reports a file that
    // could not be created.
    if (!out) throw Failure{"cannot write " + path};
}

std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t b : bytes) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 15]);
    }
    return text;
}

// Works for any non-zero a, not just powers of two: 0x1231 with 16 gives 0x1240, while 0 and exact
// multiples stay unchanged. v + a - 1 must fit 32 bits.
std::uint32_t align_up(std::uint32_t v, std::uint32_t a) { return (v + a - 1) / a * a; }

struct Overlay {
    // Points into the ElfImage, as Layout::resident does, so the image must outlive the layout.
    const ElfSection* section;
    std::uint32_t index;       // N of .segN
    std::uint32_t rom;
    std::uint32_t text_size;
};

// The sections as the translator's image places them (image_layout.h): the resident text and data
// (the bss takes no cartridge bytes), then every relocatable section in address
// order, each start rounded up to 16 bytes.
struct Layout {
    const ElfSection* resident;
    std::uint32_t text_size, data_size, bss_size;
    std::uint32_t bss_start;
    std::vector<Overlay> overlays;
};

std::uint32_t symbol_value(const ElfImage& elf, const std::string& name) {
    const ElfSymbol* s = elf.find_symbol(name);
    if (s == nullptr) throw Failure{"program lacks the symbol " + name};
    return s->value;
}

// Turns the program's sections and marker symbols into sizes and cartridge offsets. The later
// steps subtract and index with these numbers without checking them again, so a program that
// breaks the expected order has to be refused here.
Layout lay_out(const ElfImage& elf) {
    Layout l{};
    l.resident = elf.find_section(".resident");
    if (l.resident == nullptr || l.resident->address != resident_vram)
        throw Failure{"program needs its resident section at 0x80000400"};
    const std::uint32_t text_end = symbol_value(elf, "__zvk_text_end_resident");
    l.bss_start = symbol_value(elf, "bss_start");
    const std::uint32_t bss_end = symbol_value(elf, "bss_end");
    // The order is proved before the subtractions below; with unsigned values a misplaced symbol
    // would give a huge size instead of a negative one.
    if (text_end < resident_vram || l.bss_start < text_end || bss_end < l.bss_start ||
        bss_end > resident_vram + l.resident->size)
        throw Failure{"the resident section must be text, data and then the bss"};
    l.text_size = text_end - resident_vram;
    l.data_size = l.bss_start - text_end;
    // The entry clears up to bss_end; the rest of the section is bss the image leaves zero.
    l.bss_size = resident_vram + l.resident->size - l.bss_start;
    if (l.text_size % 4 || l.data_size % 4 || l.bss_size % 8 || l.bss_size == 0)
        throw Failure{"section parts must be word multiples and the bss a non-empty multiple of 8"};

    // The asset directory is written at a fixed offset after the program, so a longer resident
    // part would be overwritten by it.
    if (resident_rom + l.text_size + l.data_size > asset_directory)
        throw Failure{"the resident text and data reach the asset directory"};
    std::uint32_t rom = overlay_rom;
    std::vector<const ElfSection*> relocatable;
    for (const ElfSection& section : elf.sections())
        if (section.name.starts_with(".seg") && section.size != 0) relocatable.push_back(&section);
    // Addresses are multiples of the section number, so this is numeric order: .seg2 comes before
    // .seg10, which sorting by name would reverse. The order also fixes the segment numbers that
    // place_of() hands out.
    std::sort(relocatable.begin(), relocatable.end(), [](auto a, auto b) { return a->address < b->address; });
    for (const ElfSection* section : relocatable) {
        const std::uint32_t index = static_cast<std::uint32_t>(std::stoul(section->name.substr(4)));
        const std::uint32_t end = symbol_value(elf, "__zvk_text_end_seg" + std::to_string(index));
        // Section N must start at N * 0x100000, so .seg3 is at 0x300000, and its text must end
        // inside the section. Everything after that end counts as data.
        if (section->address != index * 0x100000 || end < section->address || end > section->address + section->size ||
            section->size % 4 != 0)
            throw Failure{"bad relocatable section " + section->name};
        l.overlays.push_back({section, index, rom, end - section->address});
        // The next section starts on a 16-byte boundary: a size of 0x1234 moves the offset by
        // 0x1240. The offset only grows, so one check after the loop covers all sections.
        rom += align_up(section->size, 16);
    }
    if (rom > console::game_image_size) throw Failure{"program too large"};
    return l;
}

// Builds the image in layers: first the filling over everything, then header, program and tables
// on top. Later writes win, so a step that patches the program has to come after the program is
// placed.
std::vector<std::uint8_t> build_image(const ElfImage& elf, const Layout& l) {
    std::vector<std::uint8_t> image(console::game_image_size);
    // A fixed pseudo-random filling, so that every byte of the image takes part in its identity.
    std::uint32_t state = 0x2545F491;
    // A xorshift generator: from a non-zero state it never reaches zero, and with the fixed start
    // each build gives the same bytes.
    for (std::size_t i = 0; i < image.size(); i += 4) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        platform::store_be32(image.data() + i, state);
    }
    platform::store_be32(image.data() + 0x00, 0x80371240);
    platform::store_be32(image.data() + 0x04, 0x0000000F);     // clock rate
    platform::store_be32(image.data() + 0x08, resident_vram);  // entry point
    platform::store_be32(image.data() + 0x0C, 0x0000144C);     // release
    // Clears the rest of the header before the name and codes are set, so that unused bytes such
    // as 0x3F are zero and not filling.
    std::fill(image.begin() + 0x18, image.begin() + 0x40, 0);
    const std::string_view name = "ZVK TEST CARTRIDGE  ";
    std::copy(name.begin(), name.end(), image.begin() + 0x20);
    image[0x3B] = 'N';
    image[0x3C] = 'Z';
    image[0x3D] = 'V';
    image[country_code_at] = 'E';

    // Clears the size rounded up to 16 and then copies, so the gap after a section is zero and not
    // filling: a size of 0x1234 leaves 12 zero bytes. The copy takes no more than size, which
    // keeps the resident bss out of the image.
    auto place = [&](const ElfSection& section, std::uint32_t rom, std::uint32_t size) {
        const std::vector<std::uint8_t> bytes = elf.section_bytes(section);
        std::fill_n(image.begin() + rom, align_up(size, 16), 0);
        std::copy_n(bytes.begin(), std::min<std::size_t>(size, bytes.size()), image.begin() + rom);
    };
    const std::uint32_t resident_loaded = l.text_size + l.data_size;
    place(*l.resident, resident_rom, resident_loaded);
    for (const Overlay& overlay : l.overlays) place(*overlay.section, overlay.rom, overlay.section->size);

    // The game's segment directory, as a game's link gives it its segments' cartridge places: a
    // count, then {VRAM, ROM offset, text size, data size} per overlay section in address order.
    if (const ElfSymbol* directory = elf.find_symbol("segment_directory")) {
        // The 64-bit type carries into the comparisons below, so the sum of offset and length
        // cannot wrap. Three overlays need 4 + 48 = 52 bytes.
        const std::uint64_t bytes = 4 + 16 * std::uint64_t{l.overlays.size()};
        // The directory must lie in the loaded text and data; a symbol in the bss has no bytes in
        // the image to write to.
        if (directory->value < resident_vram || directory->value - resident_vram + bytes > resident_loaded)
            throw Failure{"segment_directory does not fit the resident section"};
        // Past its own size the directory would overwrite whatever the program keeps after it.
        if (bytes > directory->size)
            throw Failure{"segment_directory holds fewer than the program's " + std::to_string(l.overlays.size()) +
                          " overlay sections"};
        std::uint8_t* at = image.data() + resident_rom + (directory->value - resident_vram);
        platform::store_be32(at, static_cast<std::uint32_t>(l.overlays.size()));
        for (const Overlay& o : l.overlays) {
            // The pointer moves before the writes and ends on the last word of the row. The first
            // row therefore fills offsets 4, 8, 12 and 16, right after the count.
            at += 16;
            platform::store_be32(at - 12, o.section->address);
            platform::store_be32(at - 8, o.rom);
            platform::store_be32(at - 4, o.text_size);
            platform::store_be32(at, o.section->size - o.text_size);
        }
    }

    // The game's asset table, in the resident data: the review's level tables lie past the asset
    // sections at `review_tables` from the asset base.
    if (const ElfSymbol* table = elf.find_symbol("cutscene_asset_table")) {
        if (table->value < resident_vram || table->value - resident_vram + review_table_words * 4 > resident_loaded)
            throw Failure{"cutscene_asset_table does not fit the resident data"};
        std::uint8_t* at = image.data() + resident_rom + (table->value - resident_vram);
        // Only these six entries are set; the others keep what the program itself placed in the
        // table.
        for (const auto& [entry, offset] : review_table_entries()) platform::store_be32(at + 4 * entry, offset);
    }

    // Checksum words over the first megabyte of code, as the header carries them.
    std::uint32_t sum = 0, mix = 0;
    // Taken after the segment directory and the asset table are patched, since both lie in this
    // range and their final words have to count. The sum wraps at 32 bits.
    for (std::uint32_t at = resident_rom; at < resident_rom + 0x100000; at += 4) {
        sum += platform::load_be32(image.data() + at);
        mix ^= platform::load_be32(image.data() + at);
    }
    platform::store_be32(image.data() + 0x10, sum);
    platform::store_be32(image.data() + 0x14, mix);

    // Asset directory: sections 8, 9 and 10 hold the NPC logic, sections 0 to 3, 21, 22 and 26
    // the weapon icons; every other section i holds 8 * i bytes of the value i.
    const auto npc = npc_asset_sections(elf);
    const auto icons = weapon_icon_sections(asset_sections);
    platform::store_be32(image.data() + asset_directory, asset_sections);
    std::uint32_t offset = 0;
    // Runs one step past the last section to write a closing offset. There are 28 offsets for 27
    // sections, and the size of section i is offset i + 1 minus offset i.
    for (std::uint32_t i = 0; i <= asset_sections; ++i) {
        platform::store_be32(image.data() + asset_directory + 4 + 4 * i, offset);
        if (i == asset_sections) break;
        std::uint8_t* at = image.data() + asset_directory_end + offset;
        // An empty icon entry means that the section holds no icons, so it gets the plain filling
        // instead. Section 4, for example, becomes 32 bytes of the value 4.
        if ((i >= 8 && i <= 10) || !icons[i].empty()) {
            const std::vector<std::uint8_t>& bytes = i >= 8 && i <= 10 ? npc[i - 8] : icons[i];
            std::copy(bytes.begin(), bytes.end(), at);
            offset += static_cast<std::uint32_t>(bytes.size());
        } else {
            std::fill_n(at, 8 * i, static_cast<std::uint8_t>(i));
            offset += 8 * i;
        }
    }
    // The review tables start at a fixed distance from the asset base and are written next, so
    // longer sections would lose their ends. Ending exactly at that distance is still allowed.
    if (offset > review_tables) throw Failure{"the asset sections reach the review tables"};
    write_review_tables(image.data() + asset_directory_end + review_tables);
    return image;
}

struct Place {
    // 0 is the resident section; i + 1 is the overlay at position i of Layout::overlays, which
    // need not equal the N of its .segN.
    std::uint32_t segment;
    std::uint32_t offset;   // from the segment start
};

// The resident range includes the bss, so symbols there get a place too. Each test compares the
// lower bound first, which keeps the subtraction from wrapping. The last parameter is only used to
// name the culprit in the error.
Place place_of(const Layout& l, std::uint32_t address, const std::string& what) {
    if (address >= resident_vram && address - resident_vram < l.resident->size) return {0, address - resident_vram};
    for (std::uint32_t i = 0; i < l.overlays.size(); ++i) {
        const ElfSection& s = *l.overlays[i].section;
        if (address >= s.address && address - s.address < s.size) return {i + 1, address - s.address};
    }
    throw Failure{what + " lies outside the program"};
}

const ElfSymbol& symbol(const ElfImage& elf, const std::string& name) {
    const ElfSymbol* s = elf.find_symbol(name);
    if (s == nullptr) throw Failure{"unknown symbol " + name};
    return *s;
}

// Writes the description as text lines with decimal numbers. Every address goes through
// place_of(), so a symbol outside the program stops the build instead of producing a wrong line.
std::string describe(const ElfImage& elf, const Layout& l, std::span<const std::uint8_t> image,
                     std::span<const std::uint8_t> bindings_text) {
    constexpr std::string_view revision = "zvk-us-r0";
    // The digests of the program file and of the bindings text are repeated in the descriptor and
    // bindings lines, which ties both to the same pair of inputs.
    const std::string model = diagnostics::Sha256::hex(
        [&] { diagnostics::Sha256 h; h.update(elf.file_bytes()); return h.finish(); }());
    const std::string inputs = diagnostics::Sha256::hex(
        [&] { diagnostics::Sha256 h; h.update(bindings_text); return h.finish(); }());

    std::vector<std::uint8_t> variant(image.begin(), image.end());
    std::ostringstream out;
    out << "zvk-game-data 1\n";
    std::string us_sha1;
    for (const console::RevisionName& name : console::revision_names) {
        // Only this byte changes between the rounds, yet each digest covers the whole image, so
        // every revision gets its own.
        variant[country_code_at] = static_cast<std::uint8_t>(name.country_code);
        const std::string digest = hex(console::sha1_digest(variant));
        if (name.revision_id == revision) us_sha1 = digest;
        out << "revision " << name.revision_id << ' ' << digest << '\n';
    }
    out << "descriptor 1 " << revision << ' ' << us_sha1 << ' ' << model << ' ' << inputs << " 1\n";
    out << "entry " << revision << " 0 0\n";
    out << "segment 1 " << resident_rom << ' ' << resident_vram << ' ' << l.text_size << ' ' << l.data_size << ' '
        << l.bss_size << " 0 0\n";
    for (const Overlay& o : l.overlays)
        out << "segment 2 " << o.rom << ' ' << o.section->address << ' ' << o.text_size << ' '
            << o.section->size - o.text_size << " 0 " << overlay_extra << ' ' << o.index << '\n';

    // One row of segment, offset and size per function with a known size. Sizes are rounded up to
    // whole instructions, 0x2A to 0x2C, and the sort orders the rows by segment and then by
    // offset.
    std::vector<std::array<std::uint32_t, 3>> owners;
    for (const ElfSymbol& s : elf.symbols())
        if (s.type == elf::stt_func && s.size != 0) {
            const Place p = place_of(l, s.value, s.name);
            owners.push_back({p.segment, p.offset, align_up(s.size, 4)});
        }
    std::sort(owners.begin(), owners.end());
    for (const auto& o : owners) out << "owner " << o[0] << ' ' << o[1] << ' ' << o[2] << '\n';

    // Each kind of line is collected apart, so the output order does not depend on the order in
    // the bindings file. Aliases go out before the bindings line and the other kinds after it.
    std::ostringstream symbols, data, instructions, aliases, hooks;
    std::istringstream lines(std::string(bindings_text.begin(), bindings_text.end()));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string kind, name, sym;
        words >> kind;
        if (kind.empty() || kind[0] == '#') continue;
        // An alias has one operand, the symbol; the other kinds have a binding name first, so the
        // alias must be handled before two words are read.
        if (kind == "alias") {
            words >> sym;
            const Place p = place_of(l, symbol(elf, sym).value, sym);
            aliases << "alias " << revision << ' ' << p.segment << ' ' << p.offset << '\n';
            continue;
        }
        words >> name >> sym;
        if (kind == "hook") {
            // A variant without the routine leaves its natives off.
            if (const ElfSymbol* routine = elf.find_symbol(sym)) {
                place_of(l, routine->value, sym);   // inside the program, or the build stops
                // A hook records the absolute address, while the other kinds record segment and
                // offset.
                hooks << "hook " << name << ' ' << routine->value << '\n';
            }
            continue;
        }
        if (kind == "optional-symbol") {
            // A variant without the routine leaves the binding off: its natives find no address.
            if (const ElfSymbol* routine = elf.find_symbol(sym)) {
                const Place p = place_of(l, routine->value, sym);
                symbols << "symbol " << name << ' ' << revision << ' ' << p.segment << ' ' << p.offset << '\n';
            }
            continue;
        }
        // From here on the symbol is required: a name the program lacks ends the build, unlike in
        // the two optional kinds above.
        const ElfSymbol& s = symbol(elf, sym);
        const Place p = place_of(l, s.value, sym);
        if (kind == "symbol") {
            symbols << "symbol " << name << ' ' << revision << ' ' << p.segment << ' ' << p.offset << '\n';
        } else if (kind == "data") {
            // The numbers start at zero, so one left out at the end of the line is written as 0.
            std::uint32_t size = 0, alignment = 0, resident = 0;
            words >> size >> alignment >> resident;
            std::uint32_t part = 0, part_offset = 0;
            if (p.segment == 0) {
                const std::uint32_t data_start = resident_vram + l.text_size;
                if (s.value < data_start) throw Failure{"data binding outside the data: " + sym};
                // Part 0 is the data, counted from the end of the text, and part 1 the bss,
                // counted from its own start. With 0x100 bytes of text and 0x40 of data, a symbol
                // at offset 0x120 gives part 0, offset 0x20, and one at 0x148 gives part 1, offset
                // 8.
                part = s.value >= l.bss_start ? 1 : 0;
                part_offset = part == 1 ? s.value - l.bss_start : s.value - data_start;
            } else {
                // An overlay's bytes after its text are all data: the cartridge gives overlays no bss.
                const std::uint32_t text_size = l.overlays[p.segment - 1].text_size;
                if (p.offset < text_size) throw Failure{"data binding outside the data: " + sym};
                part_offset = p.offset - text_size;
            }
            data << "data " << name << ' ' << revision << ' ' << p.segment << ' ' << part << ' ' << part_offset << ' '
                 << size << ' ' << alignment << ' ' << resident << '\n';
        } else if (kind == "instruction") {
            const std::size_t rom = p.segment == 0 ? resident_rom : l.overlays[p.segment - 1].rom;
            // The word is read from the finished image, so the line records exactly what the
            // cartridge holds at that place.
            const std::uint32_t word = platform::load_be32(image.data() + rom + p.offset);
            instructions << "instruction " << name << ' ' << revision << ' ' << p.segment << ' ' << p.offset << ' '
                         << word << '\n';
        } else {
            throw Failure{"unknown binding kind " + kind};
        }
    }
    out << aliases.str();
    // One more than the highest section number, not the number of overlays: .seg1 and .seg4 give
    // 5. Without overlays it stays 1.
    std::uint32_t overlay_limit = 1;
    for (const Overlay& o : l.overlays) overlay_limit = std::max(overlay_limit, o.index + 1);
    out << "bindings 3 " << revision << ' ' << model << ' ' << inputs << ' ' << overlay_limit << " 32 8 16\n";
    out << symbols.str() << data.str() << instructions.str() << hooks.str();
    out << "asset " << revision << ' ' << asset_directory << ' ' << asset_directory_end << '\n';
    // The translated image's section records, row for row: the resident text and data are copied
    // into the boot image and its bss zeroed, relocatable sections get their own memory.
    out << "section " << resident_rom << ' ' << resident_vram << " 80 " << l.text_size << ' ' << l.data_size << ' '
        << l.resident->size - l.text_size - l.data_size << " 0\n";
    for (const Overlay& o : l.overlays)
        out << "section " << o.rom << ' ' << o.section->address << " 0 " << o.text_size << ' '
            << o.section->size - o.text_size << " 0 1\n";
    return out.str();
}

// Both outputs are complete in memory before either file is opened for writing, so a bad program
// or binding leaves earlier outputs untouched. The layout points into elf, which therefore has to
// live until the description is done.
int run(int argc, char** argv) {
    if (argc != 5) {
        std::fputs("usage: zvk-cartridge <program.elf> <bindings> <image out> <game data out>\n", stderr);
        return 64;
    }
    std::string error;
    std::optional<ElfImage> elf = ElfImage::load(argv[1], error);
    if (!elf) throw Failure{std::string(argv[1]) + ": " + error};
    const Layout layout = lay_out(*elf);
    const std::vector<std::uint8_t> image = build_image(*elf, layout);
    const std::vector<std::uint8_t> bindings = read_file(argv[2]);
    const std::string description = describe(*elf, layout, image, bindings);
    write_file(argv[3], image);
    write_file(argv[4], std::span(reinterpret_cast<const std::uint8_t*>(description.data()), description.size()));
    return 0;
}

}  // namespace
}  // namespace zvk::cartridge

// Returns 0 on success, 1 when the build stops with a Failure and 64 for a wrong number of
// arguments, so a build script can tell them apart.
int main(int argc, char** argv) {
    try {
        return zvk::cartridge::run(argc, argv);
    } catch (const zvk::cartridge::Failure& failure) {
        std::fprintf(stderr, "zvk-cartridge: %s\n", failure.text.c_str());
        return 1;
    }
}
