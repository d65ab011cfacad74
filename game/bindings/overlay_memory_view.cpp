/*
 * Reads a loaded overlay's text, data and bss by guest address, and turns a binding reference into
 * a checked address inside it. open_overlay_module picks the backing: guest memory alone for a
 * KSEG0 load, or the host address space for a load that the section record vouches for. The
 * module's field_address then gives addresses for the view's big-endian reads, where the wider
 * reads are built from read_u8. Opening reports a mismatch as nullopt, while the reads and
 * field_address throw GameMemoryError.
 */
#include "game/bindings/bindings.h"
#include "runtime/execution/execution.h"

namespace zvk::game {
namespace {

constexpr std::uint64_t address_space_end = 0x1'0000'0000ull;
// The guest address space's host layout ends with the TLB-mapped overlay region.
constexpr std::uint64_t overlay_region_end = 0x8A00'0000ull;
constexpr std::uint64_t overlay_copy_limit = 0x1'0000;

}  // namespace

std::uint8_t OverlayMemoryView::read_u8(std::uint32_t address) const {
    if (m_memory.contains(address, 1)) return m_memory.read_u8(address);
    // The base comparison comes before the subtraction, which would otherwise wrap for an address
    // below m_base.
    if (m_bytes == nullptr || address < m_base || address - m_base >= m_size)
        throw GameMemoryError(memory_error::dialogue_memory);
    // Host words hold their bytes in reverse of guest order, so offset 0 is host byte 3 and offset
    // 5 is host byte 6.
    return m_bytes[(address - m_base) ^ 3u];
}

std::uint16_t OverlayMemoryView::read_u16(std::uint32_t address) const {
    if (!contains(address, 2)) throw GameMemoryError(memory_error::dialogue_halfword);
    return static_cast<std::uint16_t>(read_u8(address) << 8 | read_u8(address + 1));
}

std::uint32_t OverlayMemoryView::read_u32(std::uint32_t address) const {
    if (!contains(address, 4)) throw GameMemoryError(memory_error::dialogue_word);
    return std::uint32_t{read_u16(address)} << 16 | read_u16(address + 2);
}

std::uint32_t OverlayModule::field_address(const console::GameBindingReference& reference, std::uint32_t offset,
                                           std::uint32_t width) const {
    const console::GameDescriptor& d = m_memory.memory().descriptor();
    const bool module_matches = m_segment < d.segments.size() && m_segment == reference.segment &&
                                d.segments[m_segment].kind == static_cast<std::int32_t>(console::SegmentKind::overlay);
    // Testing offset against the size first keeps the subtraction from wrapping: size 8, offset 8
    // and width 4 compares 4 with 0 and throws.
    if (!module_matches || reference.part > 1 || !console::can_resolve_data_reference(d, reference, false) ||
        offset > reference.size || width > reference.size - offset)
        throw GameMemoryError(memory_error::overlay_extent);
    const console::GameSegmentRecord& s = d.segments[m_segment];
    // Part 0 starts after the text and part 1 after the data as well: text 0x400, data 0x100,
    // reference offset 0x20 and offset 4 give base + 0x524 for part 1.
    const std::uint64_t address = std::uint64_t{m_module_base} + s.text_size + (reference.part == 1 ? s.data_size : 0) +
                                  reference.offset + offset;
    if (width == 0 || address + width > address_space_end || address % width != 0 ||
        !m_memory.contains(static_cast<std::uint32_t>(address), width))
        throw GameMemoryError(memory_error::overlay_view);
    return static_cast<std::uint32_t>(address);
}

std::optional<OverlayModule> open_overlay_module(const GameMemoryContext& memory, std::uint32_t segment,
                                                 std::uint32_t load_address, const execution::SectionRecord& record,
                                                 const std::uint8_t* address_space, std::uint64_t minimum_span) {
    const std::uint32_t kseg = load_address & 0xE000'0000u;
    if (kseg == 0x8000'0000u && memory.contains(load_address, minimum_span))
        return OverlayModule(OverlayMemoryView(memory, load_address, nullptr, 0), segment, load_address);
    const std::uint64_t span = std::uint64_t{record.text_size} + record.data_size + record.bss_size;
    if (record.kind != 1 || record.vram != load_address || load_address % 4 != 0 || span < minimum_span ||
        span > overlay_copy_limit || span % 4 != 0 || address_space == nullptr)
        return std::nullopt;
    // The subtraction wraps in 32 bits, so 0x8000'1000 maps to 0x1000 and the low mapped address
    // 0x0000'1000 to 0x8000'1000.
    const std::uint64_t h = static_cast<std::uint32_t>(load_address - 0x8000'0000u);
    if (h > overlay_region_end || h + span > overlay_region_end) return std::nullopt;
    return OverlayModule(OverlayMemoryView(memory, load_address, address_space + h, span), segment, load_address);
}

}  // namespace zvk::game
