/*
 * Gives tests temporary folders, whole-file reads and writes, child process runs, environment
 * changes undone at scope end, and small parsers for the text, image and ELF files a run leaves
 * behind. The table parsers build on one another: tab_fields splits a line, tsv_rows keeps the
 * rows of one kind, trace_records strips their leading columns. A native stack record passes
 * through read_native_stack, which looks up each of the program's own frames in its ELF symbol
 * table, and innermost_program_functions then picks the named run. Several readers answer unusable
 * input with an empty or marker value, so the test's own comparison reports it.
 */
#include "tools/test_support/test_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "tools/translator/elf_image.h"

namespace zvk::test_support {

namespace {
// A test machine has no display: the game windows of the tests and their children are SDL's
// windowless ones unless a test or its environment chooses a driver.
[[maybe_unused]] const bool windowless_default = ::setenv("SDL_VIDEODRIVER", "dummy", 0) == 0;
}  // namespace

TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zvk-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable string, which afterwards holds the
    // folder's real name.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
    m_path = pattern;
}

TempFolder::~TempFolder() {
    // The error_code overload keeps remove_all from throwing out of the destructor; what cannot be
    // deleted is left behind.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::string read_file(const std::filesystem::path& path) {
    // In pieces to the end (files a child still writes, /proc): tests read megabyte captures,
    // which a stream iterator takes a byte at a time.
    std::ifstream in(path, std::ios::binary);
    std::string text;
    // The last piece is usually short: read then fails, but gcount still holds the tail. 70000
    // bytes arrive as 65536, then 4464, then 0, which ends the loop. A file that cannot be opened
    // gives an empty string.
    char piece[65536];
    while (in.read(piece, sizeof piece) || in.gcount() > 0) text.append(piece, static_cast<std::size_t>(in.gcount()));
    return text;
}

std::filesystem::path write_file(const std::filesystem::path& path, std::string_view bytes) {
    // The unnamed stream closes at the end of this statement, so the bytes are written out before
    // the path is returned for use by a child.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

void exit_trap(void*, std::string_view category, std::string_view operation, std::uint32_t target) noexcept {
    std::fprintf(stderr, "trap %.*s/%.*s 0x%08x\n", static_cast<int>(category.size()), category.data(),
                 static_cast<int>(operation.size()), operation.data(), static_cast<unsigned>(target));
    // _Exit runs no destructors or exit handlers and need not flush streams, so the message is
    // flushed first. The parent sees status 4.
    std::fflush(stderr);
    std::_Exit(4);
}

// m_old is read through m_name before the body changes the variable. No value means unset, and an
// old state of unset is restored as unset. Nested scopes on one name must end in reverse order.
ScopedEnvironment::ScopedEnvironment(std::string name, std::optional<std::string> value)
    : m_name(std::move(name)), m_old(platform::get_environment(m_name)) {
    if (value) platform::set_environment(m_name, *value);
    else platform::unset_environment(m_name);
}

ScopedEnvironment::~ScopedEnvironment() {
    if (m_old) platform::set_environment(m_name, *m_old);
    else platform::unset_environment(m_name);
}

std::vector<std::string> with_run_test_watchdog(std::vector<std::string> args) {
    // A limit the caller already chose is kept, and a run with --play gets none.
    if (std::find(args.begin(), args.end(), "--watchdog-ms") == args.end() &&
        std::find(args.begin(), args.end(), "--play") == args.end())
        args.insert(args.end(), {"--watchdog-ms", run_test_watchdog_ms});
    return args;
}

platform::ProcessExit run_child(const std::filesystem::path& program, std::vector<std::string> args, Environment set,
                                std::vector<std::string> unset, std::chrono::milliseconds timeout) {
    return run_child({program, std::move(args), std::move(set), std::move(unset), {}}, timeout);
}

platform::ProcessExit run_child(const platform::ProcessOptions& options, std::chrono::milliseconds timeout) {
    return platform::run_process(options, timeout);
}
std::string without_surface_failure(std::string text) {
    constexpr std::string_view line = "SDL_Vulkan_CreateSurface failed with error code 0xFFFFFFFD.\n";
    // Only a line at the very start is removed; the same text further on stays.
    if (text.rfind(line, 0) == 0) text.erase(0, line.size());
    return text;
}

// Empty fields between tabs are kept, but one after a final tab is not: "a\t\tb" gives three
// fields, "a\t" gives one.
std::vector<std::string> tab_fields(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
    return fields;
}

std::vector<std::vector<std::string>> tsv_rows(const std::string& text, std::size_t column, std::string_view kind) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields = tab_fields(line);
        // The column counts from 0. The size test comes first, so shorter rows are skipped rather
        // than read out of range.
        if (fields.size() > column && fields[column] == kind) rows.push_back(std::move(fields));
    }
    return rows;
}

std::vector<std::string> json_keys(const std::string& document) {
    std::vector<std::string> keys;
    // Finds keys at every depth in document order, repeats included: {"a":{"b":1}} gives a, b. A
    // key with capitals or a space before its colon is not matched.
    const std::regex key("\"([a-z0-9_]+)\":");
    for (auto it = std::sregex_iterator(document.begin(), document.end(), key); it != std::sregex_iterator(); ++it)
        keys.push_back((*it)[1].str());
    return keys;
}

std::string json_value(const std::string& document, const std::string& key) {
    std::smatch m;
    // The first match wins. A string comes back with its quotes, a number as its text; true, null,
    // objects and arrays do not match. The key goes into the pattern unescaped.
    if (!std::regex_search(document, m, std::regex("\"" + key + "\":(\"[^\"]*\"|-?[0-9]+)"))) return "<missing>";
    return m[1].str();
}

std::uint64_t json_number(const std::string& text, const std::string& key) {
    std::smatch m;
    // Takes unsigned digits only; an absent key gives 0, the same as a recorded zero.
    if (!std::regex_search(text, m, std::regex("\"" + key + "\":([0-9]+)"))) return 0;
    return std::stoull(m[1].str());
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

PpmImage read_ppm(const std::filesystem::path& path) {
    const std::string bytes = read_file(path);
    std::smatch m;
    if (!std::regex_search(bytes, m, std::regex("^P6\n([0-9]+) ([0-9]+)\n255\n"))) return {};
    PpmImage image{static_cast<std::uint32_t>(std::stoul(m[1].str())), static_cast<std::uint32_t>(std::stoul(m[2].str())),
                   bytes.substr(static_cast<std::size_t>(m.length(0)))};
    // The pixels must fill the stated size exactly: a 2 x 2 image has an 11-byte header here and
    // 12 bytes after it.
    if (image.rgb.size() != std::size_t{image.width} * image.height * 3) return {};
    return image;
}

std::vector<std::string> folder_names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted to compare reliably.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::vector<std::string>> trace_records(const std::string& text, std::string_view event) {
    std::vector<std::vector<std::string>> records;
    // The event is the second column, and the first two are dropped: "7\tjump\t3\t4" gives 3, 4. A
    // row with nothing after its event is left out.
    for (std::vector<std::string>& row : tsv_rows(text, 1, event))
        if (row.size() > 2) records.emplace_back(row.begin() + 2, row.end());
    return records;
}

std::uint32_t elf_symbol(const std::filesystem::path& path, const char* name) {
    std::string error;
    const std::optional<translator::ElfImage> elf = translator::ElfImage::load(path.string(), error);
    // EXPECT rather than ASSERT, since the function returns a value: a failure is recorded and 0
    // returned.
    EXPECT_TRUE(elf) << error;
    const translator::ElfSymbol* symbol = elf ? elf->find_symbol(name) : nullptr;
    EXPECT_NE(symbol, nullptr) << name;
    return symbol != nullptr ? static_cast<std::uint32_t>(symbol->value) : 0;
}

namespace {

// Little-endian fields of an ELF64 file, read where they stand.
class Elf64File {
public:
    explicit Elf64File(const std::filesystem::path& path) : m_in(path, std::ios::binary) {}
    std::string bytes(std::uint64_t offset, std::uint64_t length) {
        std::string out(static_cast<std::size_t>(length), '\0');
        m_in.seekg(static_cast<std::streamoff>(offset));
        m_in.read(out.data(), static_cast<std::streamsize>(length));
        // All or nothing: a short read gives an empty string, which callers detect by its size.
        if (!m_in) out.clear();
        return out;
    }

private:
    std::ifstream m_in;
};

std::uint64_t field(const std::string& bytes, std::size_t at, std::size_t size) {
    std::uint64_t value = 0;
    // Runs from the highest byte down, so bytes 34 12 give 0x1234. at() throws if the field passes
    // the end.
    for (std::size_t k = size; k-- > 0;) value = value << 8 | static_cast<std::uint8_t>(bytes.at(at + k));
    return value;
}

}  // namespace

std::string native_function_at(const std::filesystem::path& path, std::uint64_t offset) {
    constexpr std::uint64_t pt_load = 1, sht_symtab = 2, stt_func = 2;
    Elf64File file(path);
    const std::string header = file.bytes(0, 64);
    if (header.size() != 64 || header.compare(0, 5, "\x7f" "ELF\x02") != 0) return {};
    // The image starts at its lowest loaded segment.
    const std::string segments = file.bytes(field(header, 0x20, 8), field(header, 0x36, 2) * field(header, 0x38, 2));
    // All ones means no loaded segment was found yet.
    std::uint64_t base = ~std::uint64_t{0};
    for (std::size_t at = 0; at + 56 <= segments.size(); at += 56)
        if (field(segments, at, 4) == pt_load) base = std::min(base, field(segments, at + 0x10, 8));
    if (base == ~std::uint64_t{0}) return {};
    const std::uint64_t address = base + offset;
    const std::string sections = file.bytes(field(header, 0x28, 8), field(header, 0x3A, 2) * field(header, 0x3C, 2));
    for (std::size_t at = 0; at + 64 <= sections.size(); at += 64) {
        if (field(sections, at + 4, 4) != sht_symtab) continue;
        const std::string symbols = file.bytes(field(sections, at + 0x18, 8), field(sections, at + 0x20, 8));
        // The symbol table's link field is the index of its string table's section header, and
        // each header takes 64 bytes.
        const std::size_t names_at = static_cast<std::size_t>(field(sections, at + 0x28, 4)) * 64;
        if (names_at + 64 > sections.size()) return {};
        const std::string names = file.bytes(field(sections, names_at + 0x18, 8), field(sections, names_at + 0x20, 8));
        for (std::size_t s = 0; s + 24 <= symbols.size(); s += 24) {
            const std::uint64_t value = field(symbols, s + 8, 8);
            const std::uint64_t size = field(symbols, s + 16, 8);
            // The address must be checked against the start before subtracting, as the unsigned
            // difference would wrap. With base 0x400000, offset 0x1234 is 0x401234, inside a
            // function at 0x401200 of size 0x40. Symbols of size 0 never match.
            if ((field(symbols, s + 4, 1) & 0xF) != stt_func || address < value || address - value >= size) continue;
            const std::size_t name = static_cast<std::size_t>(field(symbols, s, 4));
            return name < names.size() ? std::string(names.c_str() + name) : std::string();
        }
    }
    return {};
}

std::vector<NativeStackFrame> read_native_stack(const std::string& text, const std::filesystem::path& program) {
    std::vector<NativeStackFrame> frames;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::size_t index = 0;
        NativeStackFrame frame;
        std::string offset;
        // Indexes must count up from 0 without gaps. A bad line fails the test and ends the
        // reading, but earlier frames are still returned.
        if (!(fields >> index >> frame.file >> offset) || index != frames.size() ||
            offset.find_first_not_of("0123456789abcdef") != std::string::npos) {
            ADD_FAILURE() << "line " << frames.size() << " of the stack record: " << line;
            break;
        }
        frame.offset = std::stoull(offset, nullptr, 16);
        // Outer frames hold return addresses, which may lie just past a function that ends in a
        // call. One byte less falls inside the call: 0x1240 in frame 1 is looked up as 0x123F.
        // Frame 0 is looked up as it stands, and frames of other files keep an empty name.
        if (frame.file == program.filename().string())
            frame.function = native_function_at(program, frame.offset - (index != 0 ? 1 : 0));
        frames.push_back(std::move(frame));
    }
    return frames;
}

std::vector<std::string> innermost_program_functions(const std::vector<NativeStackFrame>& frames) {
    std::vector<std::string> functions;
    for (const NativeStackFrame& frame : frames) {
        // Unnamed frames before the first named one are skipped; the first after it ends the run.
        // Frames "", f, g, "", main give f, g.
        if (frame.function.empty() && !functions.empty()) break;
        if (!frame.function.empty()) functions.push_back(frame.function);
    }
    return functions;
}

std::uint32_t captured_word(const std::string& capture, std::uint32_t address) {
    // Dropping the top three bits maps 0x80001000 and 0xA0001000 alike to capture offset 0x1000.
    // The word is read high byte first; past the capture's end the marker 0xDEADBEEF is returned.
    const std::size_t at = address & 0x1FFF'FFFFu;
    if (capture.size() < at + 4) return 0xDEAD'BEEFu;
    std::uint32_t word = 0;
    for (std::size_t k = 0; k < 4; ++k) word = word << 8 | static_cast<std::uint8_t>(capture[at + k]);
    return word;
}

std::string controller_settings_text(int device) {
    std::string text = "version=1\ndevice=" + std::to_string(device) +
                       "\nstick=0\ndeadzone=7849\nthreshold=8689\ntrigger=3855\ninvert_x=0\ninvert_y=0\n";
    // Each of the 14 entries maps to its own number, map0=0 to map13=13.
    for (int i = 0; i < 14; ++i) text += "map" + std::to_string(i) + "=" + std::to_string(i) + "\n";
    return text;
}

}  // namespace zvk::test_support
