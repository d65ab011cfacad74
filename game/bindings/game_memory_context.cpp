/*
 * Gives checked, big-endian access to a guest RAM image and turns binding names into guest
 * addresses. A context first obtains a validated descriptor and bindings pair from a
 * GameDataCheck, which indexes the rows by name once and shares the result with later contexts.
 * Named reads then go from name to reference to address, and extent, alignment and RAM bounds are
 * tested before a byte is touched. Most failures throw GameMemoryError through fail, while a few
 * queries answer null, false or 0 instead. Instruction rows serve two ends: comparing code in RAM
 * with an expected word, and reading a field offset out of that word.
 */
#include "game/bindings/bindings.h"

namespace zvk::game {
namespace {

// One past the last 32-bit address, held in 64 bits so that sums can be compared before they are
// narrowed: 0xFFFFFFFE + 4 gives 0x100000002 and is refused, where 32-bit arithmetic would wrap to
// 2.
constexpr std::uint64_t address_space_end = 0x1'0000'0000ull;

[[noreturn]] void fail(const char* message) { throw GameMemoryError(message); }

bool is_alnum(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Throws on an unknown name, unlike instruction_row, which returns null for the same lookup;
// callers can therefore use the reference unchecked.
const console::InstructionBinding& find_instruction(const GameDataPair& pair, std::string_view name) {
    const auto row = pair.instruction_rows.find(name);
    if (row == pair.instruction_rows.end()) fail(memory_error::absent_instruction);
    return *row->second;
}

// Loads and stores whose displacement can carry a record field offset.
bool is_member_access(std::uint32_t opcode) noexcept {
    // The opcode is the top six bits of a MIPS word. Partial-word loads such as lwl (0x22) and lwr
    // (0x26) fall to the default, as do immediates such as lui (0x0F).
    switch (opcode) {
    case 0x20: case 0x21: case 0x23: case 0x24: case 0x25: case 0x27:   // lb lh lw lbu lhu lwu
    case 0x28: case 0x29: case 0x2B:                                   // sb sh sw
    case 0x31: case 0x35: case 0x39: case 0x3D:                        // lwc1 ldc1 swc1 sdc1
        return true;
    default:
        return false;
    }
}

}  // namespace

// Lowercases ASCII letters, keeps digits and turns each run of other characters into one hyphen,
// so "revision, owner" becomes "revision-owner". Runs at either end are not trimmed: a message
// ending in a full stop would end in a hyphen.
std::string trap_operation(std::string_view message) {
    std::string out;
    bool in_run = false;
    for (const char c : message) {
        if (is_alnum(c)) {
            out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
            in_run = false;
        } else if (!in_run) {
            out.push_back('-');
            in_run = true;
        }
    }
    return out;
}

// Runs the validation under the lock and throws if it fails. The flag stays false in that case, so
// the next caller validates again; after a success the tables are not looked at again.
const GameDataPair* GameDataCheck::check_slow() {
    const std::lock_guard lock(m_mutex);
    // Another thread may have finished while this one waited for the lock. The mutex already
    // orders its writes, so a relaxed load is enough here.
    if (m_passed.load(std::memory_order_relaxed)) return &m_pair;
    // The null tests come first because both tables are dereferenced further down.
    if (m_data->descriptor == nullptr || m_data->bindings == nullptr || console::validate_game_data(*m_data) != 0)
        fail(memory_error::incompatible_tables);
    // The maps are filled in a local pair, so an exception while inserting leaves m_pair as it
    // was. Their values point into the linked binding tables, which must outlive the check.
    GameDataPair pair{m_data->descriptor, m_data->bindings, {}, {}};
    for (const console::DataBinding& row : pair.bindings->data) pair.data_rows.emplace(row.name, &row);
    for (const console::InstructionBinding& row : pair.bindings->instructions)
        pair.instruction_rows.emplace(row.name, &row);
    m_pair = std::move(pair);
    // Must follow the move: the release store publishes the finished pair to a thread that reads
    // the flag with acquire ordering and takes no lock.
    m_passed.store(true, std::memory_order_release);
    return &m_pair;
}

GameDataCheck& linked_game_data_check() {
    static GameDataCheck check(console::linked_game_data());
    return check;
}

// A null buffer counts as size 0. Construction throws when the tables fail validation, so the
// lookups below can use m_pair without a null test.
GameMemoryContext::GameMemoryContext(RamView ram, bool word_order, GameDataCheck& check)
    : m_ram(ram.bytes), m_size(ram.bytes != nullptr ? ram.size : 0), m_word_order(word_order), m_pair(nullptr) {
    // Word order places byte n of a word at host position n ^ 3, so a partial last word would
    // index past the buffer: with 0x3FFFFE bytes, offset 0x3FFFFC would map to 0x3FFFFF.
    if (word_order && ram.size % 4 != 0) fail(memory_error::incomplete_words);
    m_pair = check.checked();
}

std::uint8_t GameMemoryContext::read_u8(std::uint32_t address) const {
    if (!contains(address, 1)) fail(memory_error::invalid_range);
    return m_ram[host_index(address)];
}

std::uint16_t GameMemoryContext::read_u16(std::uint32_t address) const {
    if (!contains(address, 2)) fail(memory_error::invalid_range);
    // Each byte goes through host_index on its own, so odd addresses and halfwords that straddle
    // two words work in both storage orders.
    return static_cast<std::uint16_t>(m_ram[host_index(address)] << 8 | m_ram[host_index(address + 1)]);
}

std::uint32_t GameMemoryContext::read_u32(std::uint32_t address) const {
    if (!contains(address, 4)) fail(memory_error::invalid_range);
    return std::uint32_t{m_ram[host_index(address)]} << 24 | std::uint32_t{m_ram[host_index(address + 1)]} << 16 |
           std::uint32_t{m_ram[host_index(address + 2)]} << 8 | m_ram[host_index(address + 3)];
}

void GameMemoryContext::write_u8(std::uint32_t address, std::uint8_t value) const {
    if (!contains(address, 1)) fail(memory_error::invalid_range);
    m_ram[host_index(address)] = value;
}

// Const because it changes the RAM that the context refers to and not the context itself. The
// range check covers both bytes before the first store, so a refused write leaves no half-written
// value.
void GameMemoryContext::write_u16(std::uint32_t address, std::uint16_t value) const {
    if (!contains(address, 2)) fail(memory_error::invalid_range);
    m_ram[host_index(address)] = static_cast<std::uint8_t>(value >> 8);
    m_ram[host_index(address + 1)] = static_cast<std::uint8_t>(value);
}

const console::DataBinding* GameMemoryContext::data_row(std::string_view name) const noexcept {
    const auto row = m_pair->data_rows.find(name);
    return row == m_pair->data_rows.end() ? nullptr : row->second;
}

const console::InstructionBinding* GameMemoryContext::instruction_row(std::string_view name) const noexcept {
    const auto row = m_pair->instruction_rows.find(name);
    return row == m_pair->instruction_rows.end() ? nullptr : row->second;
}

// An unknown name and a known row without a resident address, such as an overlay datum, raise the
// same absent_data error.
std::pair<console::GameBindingReference, std::uint32_t> GameMemoryContext::resolve_by_name(
    std::string_view name) const {
    const auto row = m_pair->data_rows.find(name);
    if (row == m_pair->data_rows.end()) fail(memory_error::absent_data);
    const console::GameBindingReference& reference = row->second->reference;
    const std::optional<std::uint32_t> address = console::resolve_data_address(descriptor(), reference, false);
    if (!address) fail(memory_error::absent_data);
    return {reference, *address};
}

// Checks one naturally aligned element, with width doubling as the required alignment. Descriptor
// and RAM both come from the view passed in, not from this context.
std::uint32_t GameMemoryContext::element_address(const GameDataView& view,
                                                 const console::GameBindingReference& reference, std::uint32_t offset,
                                                 std::uint32_t width) const {
    const std::optional<std::uint32_t> a = console::resolve_data_address(*view.descriptor, reference, false);
    // Comparing offset first keeps the subtraction from wrapping. A plain offset + width would let
    // 0xFFFFFFFF + 1 wrap to 0 and pass.
    if (!a || offset > reference.size || width > reference.size - offset) fail(memory_error::data_reference);
    const std::uint64_t start = std::uint64_t{*a} + offset;
    // The zero test must precede the modulo, and the end-of-space test must precede the cast to 32
    // bits.
    if (width == 0 || start + width > address_space_end || start % width != 0 ||
        !view.memory->contains(static_cast<std::uint32_t>(start), width))
        fail(memory_error::data_reference);
    return static_cast<std::uint32_t>(start);
}

std::uint8_t GameMemoryContext::read_reference_u8(const GameDataView& view,
                                                  const console::GameBindingReference& reference,
                                                  std::uint32_t index) const {
    const std::optional<std::uint32_t> a = console::resolve_data_address(*view.descriptor, reference, false);
    if (!a || index >= reference.size) fail(memory_error::data_reference);
    const std::uint64_t at = std::uint64_t{*a} + index;
    if (at + 1 > address_space_end || !view.memory->contains(static_cast<std::uint32_t>(at), 1))
        fail(memory_error::data_reference);
    return view.memory->read_u8(static_cast<std::uint32_t>(at));
}

std::uint8_t read_bound_u8(const GameMemoryContext& memory, const console::GameBindingReference& reference,
                           std::uint32_t index) {
    return memory.read_u8(memory.element_address(memory.data_view(), reference, index, 1));
}

std::uint16_t read_bound_u16(const GameMemoryContext& memory, const console::GameBindingReference& reference,
                             std::uint32_t index) {
    // Bounds the index before scaling: 0x80000000 * 2 wraps to 0 and would read element 0.
    if (index > 0x7FFF'FFFFu) fail(memory_error::data_reference);
    return memory.read_u16(memory.element_address(memory.data_view(), reference, index * 2, 2));
}

std::uint32_t read_bound_u32(const GameMemoryContext& memory, const console::GameBindingReference& reference,
                             std::uint32_t index) {
    // The same guard for words: 0x40000000 * 4 wraps to 0.
    if (index > 0x3FFF'FFFFu) fail(memory_error::data_reference);
    return memory.read_u32(memory.element_address(memory.data_view(), reference, index * 4, 4));
}

// Takes a byte offset, not an element index. A bad reference or extent throws, but a word that is
// misaligned or outside RAM reads as 0, so callers cannot tell that case from a stored zero.
std::uint32_t read_reference_word(const GameMemoryContext& memory, const console::GameBindingReference& reference,
                                  std::uint32_t offset) {
    const std::optional<std::uint32_t> a =
        console::resolve_data_address(memory.descriptor(), reference, false);
    if (!a || offset > reference.size || reference.size - offset < 4) fail(memory_error::data_reference);
    const std::uint64_t at = std::uint64_t{*a} + offset;
    if (at + 4 > address_space_end || at % 4 != 0 || !memory.contains(static_cast<std::uint32_t>(at), 4)) return 0;
    return memory.read_u32(static_cast<std::uint32_t>(at));
}

std::uint32_t GameMemoryContext::read_resident_u32(std::string_view name, std::uint32_t offset) const {
    // Resolving by name first makes an absent name fail with absent_data; element_address then
    // reports extent and alignment errors as data_reference.
    const auto reference = resolve_by_name(name).first;
    return read_u32(element_address(data_view(), reference, offset, 4));
}

std::uint16_t GameMemoryContext::read_resident_u16(std::string_view name, std::uint32_t offset) const {
    const auto reference = resolve_by_name(name).first;
    return read_u16(element_address(data_view(), reference, offset, 2));
}

std::uint8_t GameMemoryContext::read_resident_u8(std::string_view name, std::uint32_t offset) const {
    const auto reference = resolve_by_name(name).first;
    return read_u8(element_address(data_view(), reference, offset, 1));
}

// Unlike element_address, takes alignment apart from width, so a 6-byte range may ask for 2-byte
// alignment.
std::uint32_t GameMemoryContext::range_address(std::string_view name, std::uint32_t offset, std::uint32_t width,
                                               std::uint32_t alignment) const {
    const auto [reference, a] = resolve_by_name(name);
    // A power of two shares no bit with its predecessor: 8 & 7 is 0, while 3 & 2 is 2. Alignment 0
    // would pass that test, so it is refused separately, before the modulo.
    if (width == 0 || alignment == 0 || (alignment & (alignment - 1)) != 0 || offset > reference.size ||
        width > reference.size - offset)
        fail(memory_error::data_range);
    const std::uint64_t start = std::uint64_t{a} + offset;
    if (start + width > address_space_end || start % alignment != 0 ||
        !contains(static_cast<std::uint32_t>(start), width))
        fail(memory_error::data_range);
    return static_cast<std::uint32_t>(start);
}

// False means that the datum does not fit in this RAM view; a name without a resident address
// throws.
bool GameMemoryContext::is_resident(std::string_view name) const {
    const auto [reference, a] = resolve_by_name(name);
    return contains(a, reference.size);
}

bool GameMemoryContext::instruction_matches(std::string_view name, std::uint32_t mask) const {
    const console::InstructionBinding& row = find_instruction(*m_pair, name);
    const std::optional<std::uint32_t> address = console::resolve_instruction_address(descriptor(), row.reference);
    // Unresolved or unloaded code is a mismatch, not an error, and this holds even for mask 0.
    if (!address || !contains(*address, 4)) return false;
    return (read_u32(*address) & mask) == (row.expected_word & mask);
}

// Does not consult RAM, so the address may lie outside the current view.
std::uint32_t GameMemoryContext::instruction_address(std::string_view name) const {
    const console::InstructionBinding& row = find_instruction(*m_pair, name);
    const std::optional<std::uint32_t> address = console::resolve_instruction_address(descriptor(), row.reference);
    if (!address) fail(memory_error::instruction_owner);
    return *address;
}

// Decodes the field offset from the table's expected word, so it works before the code is loaded.
// For example 0x8C820068 has opcode 0x23 (lw), base register 4 and displacement 0x68.
std::uint16_t GameMemoryContext::member_offset(std::string_view name) const {
    const console::InstructionBinding& row = find_instruction(*m_pair, name);
    const std::uint32_t w = row.expected_word;
    const std::uint32_t base = (w >> 21) & 31u;
    // Base 0 is the zero register and 29 the stack pointer, neither of which points to a record.
    // Bit 15 is the displacement's sign, so negative offsets are refused.
    if (!name.starts_with("layout.") || !is_member_access(w >> 26) || base == 0 || base == 29 || (w & 0x8000u) != 0)
        fail(memory_error::invalid_member);
    return static_cast<std::uint16_t>(w & 0x7FFFu);
}

}  // namespace zvk::game
