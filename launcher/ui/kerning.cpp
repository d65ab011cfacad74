// Reading GPOS pair positioning. Every offset and count is checked against the table's bytes.
#include "launcher/ui/internal/kerning.h"

#include <algorithm>
#include <bit>
#include <optional>

namespace Rml::detail {
namespace {

// Turns the pair positioning in a font's GPOS table into sorted in-memory tables and answers by
// how much a glyph pair's advance changes. Parse marks the lookups that 'kern' features name and
// copies their pair subtables into m_lookups. Adjust searches those copies, with Apply testing one
// subtable at a time, and keeps each answer in m_cache. Parsing reads bytes through a Reader,
// whose empty optionals make it skip a subtable or stop instead of running past the end. Parse
// clears the lookups and the cache first, so no answer outlives the table it came from.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}
    std::optional<std::uint16_t> U16(std::size_t offset) const {
        // The size is compared by subtraction, after the first test rules out a negative result,
        // so a huge offset cannot wrap around. With 5 bytes, offset 3 is readable and offset 4 is
        // not.
        if (offset > m_bytes.size() || m_bytes.size() - offset < 2) return std::nullopt;
        return static_cast<std::uint16_t>(m_bytes[offset] << 8 | m_bytes[offset + 1]);
    }
    std::optional<std::uint32_t> U32(std::size_t offset) const {
        const auto high = U16(offset);
        const auto low = U16(offset + 2);
        if (!high || !low) return std::nullopt;
        return static_cast<std::uint32_t>(*high) << 16 | *low;
    }
    /// The bytes from `offset` on, or nothing when it lies past the end.
    std::optional<Reader> At(std::size_t offset) const {
        // An offset equal to the size gives nothing too, so a Reader made here holds at least one
        // byte. Offsets into the result count from its own start, as GPOS offsets count from the
        // table that holds them.
        if (offset >= m_bytes.size()) return std::nullopt;
        return Reader(m_bytes.subspan(offset));
    }
    std::size_t Size() const { return m_bytes.size(); }

private:
    std::span<const std::uint8_t> m_bytes;
};

constexpr std::uint16_t value_x_advance = 0x0004;
// GPOS lookup types: 2 adjusts glyph pairs, 9 wraps a subtable of another type behind a 32-bit
// offset.
constexpr int lookup_pair = 2;
constexpr int lookup_extension = 9;

// Bytes of a value record of this format: two for each field present.
std::size_t ValueSize(std::uint16_t format) { return static_cast<std::size_t>(std::popcount(static_cast<unsigned>(format & 0xFF))) * 2; }

// The x advance in a value record at `offset`, 0 when the format has none.
std::optional<std::int16_t> XAdvance(const Reader& reader, std::size_t offset, std::uint16_t format) {
    if (!(format & value_x_advance)) return std::int16_t{0};
    // Fields are stored in bit order, so the set bits below the x advance tell how many two-byte
    // fields precede it. Format 0x0005 has one such field and its advance lies 2 bytes in; format
    // 0x0004 has it at once.
    const std::size_t before = static_cast<std::size_t>(std::popcount(static_cast<unsigned>(format & (value_x_advance - 1)))) * 2;
    const auto value = reader.U16(offset + before);
    if (!value) return std::nullopt;
    return static_cast<std::int16_t>(*value);
}

}  // namespace

// The range before the first one that starts after the glyph is the sole candidate, which needs
// ranges sorted and disjoint, as ReadGlyphMap leaves them. A glyph in no range is -1 (not covered)
// or class 0. For coverage, a range 10 to 14 with value 3 gives glyph 12 the index 3 + 2 = 5.
int PairKerning::GlyphMap::Find(std::uint16_t glyph, bool is_class) const {
    const auto it = std::upper_bound(ranges.begin(), ranges.end(), glyph, [](std::uint16_t g, const Range& r) { return g < r.first; });
    if (it == ranges.begin()) return is_class ? 0 : -1;
    const Range& range = *(it - 1);
    if (glyph > range.last) return is_class ? 0 : -1;
    return is_class ? range.value : range.value + (glyph - range.first);
}

namespace {

// Coverage (is_class false) or class definition table; false when malformed.
bool ReadGlyphMap(const Reader& table, bool is_class, std::vector<PairKerning::Range>& ranges) {
    const auto format = table.U16(0);
    // Class format 1 has its start glyph before the count, hence the different offset. A missing
    // count is dealt with in the branches that use it.
    const auto count = table.U16(is_class ? 4 : 2);
    if (!format) return false;
    if (!is_class && *format == 1 && count) {
        for (std::size_t i = 0; i < *count; ++i) {
            const auto glyph = table.U16(4 + 2 * i);
            if (!glyph) return false;
            ranges.push_back({*glyph, *glyph, static_cast<std::uint16_t>(i)});
        }
    } else if (is_class && *format == 1) {
        const auto start = table.U16(2);
        if (!start || !count) return false;
        for (std::size_t i = 0; i < *count; ++i) {
            const auto value = table.U16(6 + 2 * i);
            // A run that goes past glyph 0xFFFF rejects the table; the cast below would wrap it
            // round to glyph 0.
            if (!value || *start + i > 0xFFFF) return false;
            const auto glyph = static_cast<std::uint16_t>(*start + i);
            // Class 0 is not stored, since Find gives 0 for a glyph in no range.
            if (*value != 0) ranges.push_back({glyph, glyph, *value});
        }
    } else if (*format == 2) {
        const auto ranges_count = table.U16(2);
        if (!ranges_count) return false;
        for (std::size_t i = 0; i < *ranges_count; ++i) {
            const auto first = table.U16(4 + 6 * i);
            const auto last = table.U16(6 + 6 * i);
            const auto value = table.U16(8 + 6 * i);
            if (!first || !last || !value) return false;
            // The value is the coverage index of the first glyph, or the class of the whole range.
            // A range that ends before it starts is dropped, and the rest of the table still
            // counts.
            if (*last >= *first) ranges.push_back({*first, *last, *value});
        }
    } else {
        return false;
    }
    std::stable_sort(ranges.begin(), ranges.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Overlapping ranges would make the search ambiguous: a malformed table.
    for (std::size_t i = 1; i < ranges.size(); ++i) {
        if (ranges[i].first <= ranges[i - 1].last) return false;
    }
    return true;
}

}  // namespace

// A table that cannot be used leaves m_lookups empty, and Adjust then answers 0. Values are copied
// out, so the bytes need not outlive the call.
void PairKerning::Parse(std::span<const std::uint8_t> gpos) {
    m_lookups.clear();
    m_cache.clear();
    const Reader table(gpos);
    const auto major = table.U16(0);
    const auto feature_list_offset = table.U16(6);
    const auto lookup_list_offset = table.U16(8);
    if (!major || *major != 1 || !feature_list_offset || !lookup_list_offset) return;
    const auto features = table.At(*feature_list_offset);
    const auto lookups = table.At(*lookup_list_offset);
    if (!features || !lookups) return;

    // The lookups of every 'kern' feature, each once, in lookup order.
    const auto lookup_count = lookups->U16(0);
    const auto feature_count = features->U16(0);
    if (!lookup_count || !feature_count) return;
    // One flag per lookup: a lookup named by several features is read once, and the loop below
    // meets them in index order whatever order the features list them in.
    std::vector<bool> wanted(*lookup_count, false);
    for (std::size_t f = 0; f < *feature_count; ++f) {
        const auto tag = features->U32(2 + 6 * f);
        const auto offset = features->U16(6 + 6 * f);
        if (!tag || !offset) break;  // past the table's end, and so is every later record
        if (*tag != 0x6B65726Eu) continue;  // 'kern'
        const auto feature = features->At(*offset);
        if (!feature) continue;
        const auto index_count = feature->U16(2);
        for (std::size_t i = 0; index_count && i < *index_count; ++i) {
            const auto index = feature->U16(4 + 2 * i);
            if (!index) break;
            if (*index < wanted.size()) wanted[*index] = true;
        }
    }

    // Both totals run across all lookups, so the limits bound the memory and the time of the whole
    // parse, not of one lookup. A skipped subtable counts as well, because `continue` still runs
    // the loop's increment.
    std::size_t subtables_read = 0;
    std::size_t entries = 0;
    for (std::size_t l = 0; l < wanted.size(); ++l) {
        if (!wanted[l]) continue;
        const auto offset = lookups->U16(2 + 2 * l);
        const auto lookup = offset ? lookups->At(*offset) : std::nullopt;
        if (!lookup) continue;
        const auto type = lookup->U16(0);
        const auto count = lookup->U16(4);
        if (!type || !count || (*type != lookup_pair && *type != lookup_extension)) continue;
        Lookup parsed;
        for (std::size_t s = 0; s < *count && subtables_read < max_subtables && entries <= max_entries; ++s, ++subtables_read) {
            const auto subtable_offset = lookup->U16(6 + 2 * s);
            std::optional<Reader> subtable = subtable_offset ? lookup->At(*subtable_offset) : std::nullopt;
            // The wrapper is replaced by the subtable it points to, with the offset counted from
            // the wrapper itself. From here on both lookup types are read alike.
            if (subtable && *type == lookup_extension) {
                const auto format = subtable->U16(0);
                const auto extension_type = subtable->U16(2);
                const auto extension_offset = subtable->U32(4);
                if (!format || *format != 1 || !extension_type || *extension_type != lookup_pair || !extension_offset) continue;
                subtable = subtable->At(*extension_offset);
            }
            if (!subtable) continue;
            const auto format = subtable->U16(0);
            const auto coverage_offset = subtable->U16(2);
            const auto format1 = subtable->U16(4);
            const auto format2 = subtable->U16(6);
            if (!format || !coverage_offset || !format1 || !format2) continue;
            Subtable result;
            const auto coverage = subtable->At(*coverage_offset);
            if (!coverage || !ReadGlyphMap(*coverage, false, result.coverage.ranges)) continue;
            entries += result.coverage.ranges.size();
            const std::size_t record1 = ValueSize(*format1);
            // The step from one record to the next includes the second glyph's value, although
            // just the first glyph's x advance is read.
            const std::size_t record = record1 + ValueSize(*format2);
            bool ok = true;
            if (*format == 1) {
                const auto set_count = subtable->U16(8);
                // The offset array must fit in the table before the count is used to size
                // pair_sets.
                if (!set_count || 10 + 2 * std::size_t{*set_count} > subtable->Size()) continue;
                entries += *set_count;
                result.pair_sets.resize(*set_count);
                for (std::size_t p = 0; ok && p < *set_count; ++p) {
                    const auto set_offset = subtable->U16(10 + 2 * p);
                    const auto set = set_offset ? subtable->At(*set_offset) : std::nullopt;
                    const auto pairs = set ? set->U16(0) : std::nullopt;
                    if (!pairs) {
                        // One unreadable set rejects the whole subtable, not that set alone.
                        ok = false;
                        break;
                    }
                    auto& out = result.pair_sets[p];
                    entries += *pairs;
                    if (entries > max_entries) {
                        ok = false;
                        break;
                    }
                    for (std::size_t i = 0; i < *pairs; ++i) {
                        // Each pair is a second glyph and its value record. With a 2-byte record,
                        // pair 3 starts at 2 + 3 * 4 = 14.
                        const std::size_t at = 2 + i * (2 + record);
                        const auto second = set->U16(at);
                        const auto advance = XAdvance(*set, at + 2, *format1);
                        if (!second || !advance) {
                            ok = false;
                            break;
                        }
                        out.emplace_back(*second, *advance);
                    }
                    // Apply searches by second glyph. The stable order keeps the first of two
                    // equal pairs in front, and that is the one lower_bound finds.
                    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
                }
            } else if (*format == 2) {
                result.class_based = true;
                const auto class1_offset = subtable->U16(8);
                const auto class2_offset = subtable->U16(10);
                const auto class1_count = subtable->U16(12);
                const auto class2_count = subtable->U16(14);
                if (!class1_offset || !class2_offset || !class1_count || !class2_count) continue;
                const auto classes1 = subtable->At(*class1_offset);
                const auto classes2 = subtable->At(*class2_offset);
                if (!classes1 || !classes2 || !ReadGlyphMap(*classes1, true, result.classes1.ranges) ||
                    !ReadGlyphMap(*classes2, true, result.classes2.ranges))
                    continue;
                const std::size_t cells = static_cast<std::size_t>(*class1_count) * *class2_count;
                // The matrix must lie inside the table, which bounds its size.
                if (cells * record > subtable->Size()) continue;
                entries += cells + result.classes1.ranges.size() + result.classes2.ranges.size();
                // Leaves this lookup's loop. The total stays above the limit, so later lookups
                // read nothing, while subtables already taken are kept.
                if (entries > max_entries) break;
                result.class1_count = *class1_count;
                result.class2_count = *class2_count;
                result.matrix.resize(cells);
                for (std::size_t c = 0; ok && c < cells; ++c) {
                    // The matrix starts at byte 16, one row per first class. With 3 second
                    // classes, classes 2 and 1 meet in cell 2 * 3 + 1 = 7, at byte 30 for 2-byte
                    // records.
                    const auto advance = XAdvance(*subtable, 16 + c * record, *format1);
                    if (!advance) ok = false;
                    else result.matrix[c] = *advance;
                }
            } else {
                continue;
            }
            if (ok) parsed.subtables.push_back(std::move(result));
        }
        if (!parsed.subtables.empty()) m_lookups.push_back(std::move(parsed));
    }
}

// Returns whether the subtable settles the pair. A pair set without the right glyph does not, so
// the next subtable gets its turn. A class matrix settles each pair whose classes it holds, even
// with an adjustment of 0, and so ends the search in that lookup.
bool PairKerning::Apply(const Subtable& subtable, std::uint16_t left, std::uint16_t right, int& adjustment) {
    const int index = subtable.coverage.Find(left, false);
    if (index < 0) return false;
    if (!subtable.class_based) {
        if (static_cast<std::size_t>(index) >= subtable.pair_sets.size()) return false;
        const auto& pairs = subtable.pair_sets[static_cast<std::size_t>(index)];
        const auto it = std::lower_bound(pairs.begin(), pairs.end(), right, [](const auto& p, std::uint16_t g) { return p.first < g; });
        if (it == pairs.end() || it->first != right) return false;
        adjustment = it->second;
        return true;
    }
    const int class1 = subtable.classes1.Find(left, true);
    const int class2 = subtable.classes2.Find(right, true);
    // A class definition may name classes beyond the matrix, so both are checked before indexing.
    if (class1 >= subtable.class1_count || class2 >= subtable.class2_count) return false;
    adjustment = subtable.matrix[static_cast<std::size_t>(class1) * subtable.class2_count + static_cast<std::size_t>(class2)];
    return true;
}

int PairKerning::Adjust(std::uint16_t left, std::uint16_t right) const {
    if (m_lookups.empty()) return 0;
    const std::uint32_t key = static_cast<std::uint32_t>(left) << 16 | right;
    if (const auto cached = m_cache.find(key); cached != m_cache.end()) return cached->second;
    int total = 0;
    for (const Lookup& lookup : m_lookups) {
        // Within a lookup the first subtable that applies wins; lookups add up.
        for (const Subtable& subtable : lookup.subtables) {
            int adjustment = 0;
            if (Apply(subtable, left, right, adjustment)) {
                total += adjustment;
                break;
            }
        }
    }
    // The sum is held in an int and cut to 16 bits before it is stored. Pairs without kerning are
    // stored too, as 0.
    const auto clamped = static_cast<std::int16_t>(std::clamp(total, -32768, 32767));
    m_cache.emplace(key, clamped);
    return clamped;
}

}  // namespace Rml::detail
