#pragma once
// The live data stream "snapshot.bin": what the setup helper's live data service writes into a
// tool's live folder and the live map and inventory windows read. Little-endian words; a text is
// a 32-bit length and its UTF-8 bytes; positions are finite floats of magnitude at most 1e9. The
// reader and the writer live together so that the layout has one owner.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zvk::launcher {

inline constexpr std::string_view live_stream_magic = "ZLT2";
inline constexpr std::string_view live_stream_name = "snapshot.bin";
/// The largest stream file a tool reads.
inline constexpr std::uintmax_t max_live_stream_bytes = 0x4000000;

namespace live_limit {
inline constexpr std::int32_t text_bytes = 1048576;
inline constexpr std::int32_t triangles = 2000000;
inline constexpr std::int32_t segments = 100000;
inline constexpr std::int32_t entities = 10000;
inline constexpr float position = 1e9f;
}  // namespace live_limit

/// The bits of `LiveSnapshot::mod_flags` the tools act on.
namespace live_mod_flag {
inline constexpr std::uint32_t kept = 1u << 0;       // the writer's; kept by "Restore defaults"
inline constexpr std::uint32_t warp = 1u << 1;
inline constexpr std::uint32_t health = 1u << 2;
inline constexpr std::uint32_t kill = 1u << 3;
inline constexpr std::uint32_t unavailable = 1u << 4;
inline constexpr std::uint32_t weapons_grant = 1u << 5;
inline constexpr std::uint32_t companion_unlock = 1u << 6;
}  // namespace live_mod_flag

namespace live_error {
inline constexpr std::string_view unsupported = "Unsupported live protocol";
inline constexpr std::string_view truncated = "Truncated live update";
inline constexpr std::string_view truncated_text = "Truncated live text";
inline constexpr std::string_view invalid_count = "Invalid live count";
inline constexpr std::string_view invalid_position = "Invalid live position";
inline constexpr std::string_view invalid_character = "Invalid character";
inline constexpr std::string_view unexpected_payload = "Unexpected live payload";
inline constexpr std::string_view no_update = "No complete live update";
inline constexpr std::string_view invalid_size = "Invalid live update size";
inline constexpr std::string_view incomplete = "Incomplete live update";
}  // namespace live_error

namespace live_text {
inline constexpr std::string_view ai_stopped = "AI stopped";
inline constexpr std::string_view connecting = "Connecting to live tools...";
inline constexpr std::string_view not_loaded = "Not loaded yet";
inline constexpr std::string_view reading_art = "Reading images from your ROM...";
}  // namespace live_text

/// Colours are 0xRRGGBBAA and never checked.
struct LiveTriangle {
    float x0 = 0, z0 = 0, x1 = 0, z1 = 0, x2 = 0, z2 = 0;
    std::uint32_t colour = 0;
};
struct LiveSegment {
    float x0 = 0, z0 = 0, x1 = 0, z1 = 0;
    float width = 0;  // dp on screen
    std::uint32_t colour = 0;
};
struct LiveEntity {
    std::uint32_t id = 0;  // 0: never selectable
    float x = 0, y = 0, z = 0;
    std::uint32_t marker = 0;  // 1 square, 2 diamond, 3 player, 4 cross, else a ring
    std::uint32_t colour = 0;
    std::string name, details, category, action;
};

/// One complete live update; a default one is what a tool shows before the first.
struct LiveSnapshot {
    std::uint32_t sequence = 0;
    bool connected = false;
    bool paused = false;
    bool room_loaded = false;
    std::uint32_t room_key = 0;
    std::uint64_t room_stamp = 0;
    std::uint64_t reserved = 0;
    bool navigation_available = false;
    std::string ai_state{live_text::ai_stopped};
    std::string status{live_text::connecting};
    std::string progress{live_text::not_loaded};
    std::string art_status{live_text::reading_art};
    bool art_ready = false;
    std::int32_t character = -1;
    bool inventory_valid = false;
    std::uint32_t weapons[3]{};
    std::uint32_t keys[3]{};
    std::uint32_t ship_parts = 0;
    float min_x = 0, min_z = 0, max_x = 1, max_z = 1;
    float player_y = 0;
    float spare[2]{0, 1};
    std::vector<LiveTriangle> triangles;
    std::vector<LiveSegment> segments;
    std::vector<LiveEntity> entities;
    std::uint32_t mod_flags = 0;
    std::uint32_t mods_error = 0;
};

/// A cursor over a stream's bytes. Every read checks that it stays inside them.
class LiveUpdateReader {
public:
    explicit LiveUpdateReader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}
    std::size_t Remaining() const { return m_bytes.size() - m_offset; }
    std::uint32_t ReadWord();
    std::uint64_t ReadWide();
    /// A position float; "Invalid live position" when it is not finite or beyond 1e9.
    float ReadFloat();
    /// A signed count from 0 to `maximum`; "Invalid live count" otherwise.
    std::int32_t ReadCount(std::int32_t maximum);
    std::string ReadText();

private:
    const std::uint8_t* Take(std::size_t width);
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_offset = 0;
};

/// Parses the whole stream into `out` (reset first) or throws std::runtime_error with one of
/// `live_error`'s texts; after a throw `out` holds no meaningful snapshot.
void ParseLiveUpdate(LiveUpdateReader& reader, LiveSnapshot& out);
/// The stream of `snapshot`, with both optional words.
std::vector<std::uint8_t> WriteLiveUpdate(const LiveSnapshot& snapshot);

/// All bytes of the stream file, or std::runtime_error "No complete live update" (cannot be
/// opened), "Invalid live update size" (larger than 64 MiB) or "Incomplete live update".
std::vector<std::uint8_t> ReadLiveUpdateFile(const std::filesystem::path& path);

}  // namespace zvk::launcher
