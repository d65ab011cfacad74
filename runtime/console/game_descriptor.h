#pragma once
// The linked game descriptor: the segments of the game image, the function ranges inside them and
// the extra entry points, with the revision table it is checked against. All texts and tables are
// views into read-only data linked into the program.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace zvk::console {

inline constexpr std::uint32_t game_image_size = 0x2000000;

struct RevisionRow {
    std::string_view revision_id;
    std::string_view region;
    std::string_view title;
    char country_code;
    std::string_view sha1_text;               // 40 lower-case hexadecimal characters
    std::array<std::uint8_t, 20> sha1;
    std::uint32_t image_size;
};

/// Fixed names of the three known revisions, in table order; their digests are build data.
struct RevisionName {
    std::string_view revision_id;
    std::string_view region;
    std::string_view title;
    char country_code;
};
inline constexpr std::array<RevisionName, 3> revision_names{{
    {"zvk-us-r0", "us", "Korvanth (USA)", 'E'},
    {"zvk-pal-r0", "pal", "Korvanth (Europe)", 'P'},
    {"orbel-kast-jp-r0", "jpn", "Orbel Kast (Japan)", 'J'},
}};

enum class SegmentKind : std::int32_t { fixed = 0, resident = 1, overlay = 2 };

struct GameSegmentRecord {
    std::int32_t kind;                         // SegmentKind
    std::uint32_t rom_offset;
    std::uint32_t vram;
    std::uint32_t text_size;
    std::uint32_t data_size;
    std::uint32_t bss_size;
    std::uint32_t extra_size;                  // after the bss; overlays only
    std::uint32_t overlay_index;
};

struct GameOwnerRecord {                       // one function: a byte range of its segment's text
    std::uint32_t segment;
    std::uint32_t start;
    std::uint32_t size;
};

struct GameReference {
    std::string_view revision;
    std::uint32_t segment;
    std::uint32_t offset;
};
using GameEntryAlias = GameReference;          // an entry inside a function, not at its start
using GameCodeReference = GameReference;

enum class DataPart : std::uint32_t { data = 0, bss = 1, extra = 2 };

struct GameDataReference {
    std::string_view revision;
    std::uint32_t segment;
    std::uint32_t part;                        // DataPart
    std::uint32_t offset;                      // within the part
    std::uint32_t size;
    std::uint32_t alignment;
};
using GameBindingReference = GameDataReference;

struct GameDescriptor {
    std::uint32_t descriptor_abi;
    std::string_view revision_id;
    std::string_view rom_sha1;
    std::string_view program_model_sha256;
    std::string_view generation_input_sha256;
    std::span<const GameSegmentRecord> segments;
    std::span<const GameOwnerRecord> owners;
    std::span<const GameEntryAlias> aliases;
    GameReference entry;
    std::uint32_t initial_tv_mode;             // 1 NTSC, 0 PAL

    /// The one owner of the segment containing the offset; none when zero or several contain it.
    const GameOwnerRecord* find_owner(std::uint32_t segment, std::uint32_t offset) const noexcept;
    /// A function start, or an alias of this revision at exactly that place.
    bool check_instruction_reference(const GameReference& reference) const noexcept;
    bool names_owner(const GameReference& reference) const noexcept;
    /// The segment-relative address of a datum, when it lies inside its part and is aligned.
    std::optional<std::uint64_t> resolve_data_offset(const GameDataReference& reference,
                                                     bool resident) const noexcept;
};

// The resolvers of references to guest addresses. `resident` is the reference's row flag for the
// binding checks and false for every other caller. Sums are formed in 64 bits, so nothing wraps;
// overlay references never resolve to an address (an overlay has no fixed place while loaded).
std::optional<std::uint64_t> resolve_data_offset(const GameDescriptor& descriptor,
                                                 const GameDataReference& reference, bool resident) noexcept;
bool can_resolve_data_reference(const GameDescriptor& descriptor, const GameDataReference& reference,
                                bool resident) noexcept;
std::optional<std::uint32_t> resolve_data_address(const GameDescriptor& descriptor,
                                                  const GameDataReference& reference, bool resident) noexcept;
/// An instruction word inside one function of a resident segment.
std::optional<std::uint32_t> resolve_instruction_address(const GameDescriptor& descriptor,
                                                         const GameReference& reference) noexcept;
/// A function start or an entry alias of a resident segment.
std::optional<std::uint32_t> resolve_entry_address(const GameDescriptor& descriptor,
                                                   const GameReference& reference) noexcept;

/// 0 when valid, else the code of the first failing check.
int validate_game_descriptor(const GameDescriptor& descriptor, std::span<const RevisionRow> revisions) noexcept;

}  // namespace zvk::console
