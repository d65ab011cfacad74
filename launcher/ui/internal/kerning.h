// Pair kerning from a face's OpenType GPOS table: the x-advance adjustments of the pair
// positioning lookups (and their extension form) that the 'kern' feature names. Faces made for
// the web keep their kerning only there, and FreeType reads only the old 'kern' table.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

namespace Rml::detail {

class PairKerning {
public:
    /// Reads the table; a malformed part is skipped, so any bytes give a usable (maybe empty) table.
    void Parse(std::span<const std::uint8_t> gpos);
    /// The advance adjustment of `left` before `right`, in font units.
    int Adjust(std::uint16_t left, std::uint16_t right) const;
    bool Empty() const { return m_lookups.empty(); }

    /// Subtables read at most, across all lookups: a hostile table cannot make parsing slow.
    static constexpr std::size_t max_subtables = 512;
    /// Pairs, ranges and class cells kept at most: subtables may share bytes, so the table's size
    /// alone does not bound them.
    static constexpr std::size_t max_entries = std::size_t{1} << 20;

    struct Range {
        std::uint16_t first, last, value;  // value: the coverage index or class of `first`
    };
    /// A coverage or class table: sorted ranges (a list of single glyphs is ranges of one).
    struct GlyphMap {
        std::vector<Range> ranges;
        /// For a coverage table the index of the glyph, for a class table its class; -1 when absent.
        int Find(std::uint16_t glyph, bool is_class) const;
    };

private:
    struct Subtable {
        GlyphMap coverage;
        bool class_based = false;
        // Pairs: per coverage index, the second glyphs with their adjustments, sorted.
        std::vector<std::vector<std::pair<std::uint16_t, std::int16_t>>> pair_sets;
        // Classes: the first and second class tables and the class1 x class2 matrix.
        GlyphMap classes1, classes2;
        std::uint16_t class1_count = 0, class2_count = 0;
        std::vector<std::int16_t> matrix;
    };
    struct Lookup {
        std::vector<Subtable> subtables;
    };
    /// Whether the subtable applies to the pair, and then its adjustment.
    static bool Apply(const Subtable& subtable, std::uint16_t left, std::uint16_t right, int& adjustment);

    std::vector<Lookup> m_lookups;
    mutable std::unordered_map<std::uint32_t, std::int16_t> m_cache;
};

}  // namespace Rml::detail
