/*
 * Encodes and decodes the live data stream and loads its file within a size limit. The layout has
 * no field tags: ParseLiveUpdate must read in exactly the order in which WriteLiveUpdate writes,
 * so a field added or moved in one needs the same change in the other. Every read goes through
 * LiveUpdateReader::Take, which checks the bounds and advances one shared offset. Broken input
 * ends in Fail, which throws one of the live_error texts. The reader holds only a view, so the
 * loaded bytes must outlive it.
 */
#include "launcher/protocol/live_stream.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace zvk::launcher {

namespace {

[[noreturn]] void Fail(std::string_view message) { throw std::runtime_error(std::string(message)); }

// The limit is inclusive on both sides: 1e9 and -1e9 pass, while NaN and the infinities do not.
bool ValidPosition(float value) { return std::isfinite(value) && std::fabs(value) <= live_limit::position; }

// Appends fields to a growing buffer and checks no limits. An overlong text is written as it is,
// and it is the reader that refuses it.
class Writer {
public:
    void Word(std::uint32_t value) {
        // Low byte first: 0x32544C5A is stored as 5A 4C 54 32, which reads "ZLT2".
        for (int i = 0; i < 4; ++i) m_bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    void Wide(std::uint64_t value) {
        // The low half goes first, as ReadWide expects: 0x100000002 becomes the words 2 and 1.
        Word(static_cast<std::uint32_t>(value));
        Word(static_cast<std::uint32_t>(value >> 32));
    }
    void Flag(bool value) { Word(value ? 1 : 0); }
    void Float(float value) {
        std::uint32_t bits = 0;
        // Copying the bits keeps the float exact and avoids reading it through a pointer of
        // another type.
        std::memcpy(&bits, &value, sizeof bits);
        Word(bits);
    }
    void Text(std::string_view text) {
        Word(static_cast<std::uint32_t>(text.size()));
        m_bytes.insert(m_bytes.end(), text.begin(), text.end());
    }
    // Moves the buffer out, so this has to be the last call on a writer.
    std::vector<std::uint8_t> Take() { return std::move(m_bytes); }

private:
    std::vector<std::uint8_t> m_bytes;
};

}  // namespace

const std::uint8_t* LiveUpdateReader::Take(std::size_t width) {
    // Comparing with what is left cannot overflow, as adding width to the offset could. The throw
    // comes before the offset moves, so the offset never passes the end and Remaining() cannot
    // wrap.
    if (Remaining() < width) Fail(live_error::truncated);
    const std::uint8_t* at = m_bytes.data() + m_offset;
    m_offset += width;
    return at;
}

std::uint32_t LiveUpdateReader::ReadWord() {
    const std::uint8_t* b = Take(4);
    // Each byte is widened before its shift; a plain byte would become a signed int, and b[3] <<
    // 24 could reach its sign bit.
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}

std::uint64_t LiveUpdateReader::ReadWide() {
    // The low half is read in a statement of its own because C++ does not fix the order in which
    // the two operands of | are evaluated.
    const std::uint64_t low = ReadWord();
    return low | std::uint64_t{ReadWord()} << 32;
}

// Segment widths pass through here too, so they obey the same limit as coordinates.
float LiveUpdateReader::ReadFloat() {
    const std::uint32_t bits = ReadWord();
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    if (!ValidPosition(value)) Fail(live_error::invalid_position);
    return value;
}

std::int32_t LiveUpdateReader::ReadCount(std::int32_t maximum) {
    // Read as signed, so 0xFFFFFFFF becomes -1 and fails the test below. A count that passes can
    // be cast to size_t without change.
    const auto count = static_cast<std::int32_t>(ReadWord());
    if (count < 0 || count > maximum) Fail(live_error::invalid_count);
    return count;
}

std::string LiveUpdateReader::ReadText() {
    const auto length = static_cast<std::size_t>(ReadCount(live_limit::text_bytes));
    // Checked before Take so that a cut text gets its own error and not the general one. A length
    // above the limit has already failed as an invalid count.
    if (Remaining() < length) Fail(live_error::truncated_text);
    const char* at = reinterpret_cast<const char*>(Take(length));
    return std::string(at, length);
}

// Expects a reader that stands at the start of the stream, and accepts the stream only if every
// byte is used up.
void ParseLiveUpdate(LiveUpdateReader& reader, LiveSnapshot& out) {
    if (reader.Remaining() < 4) Fail(live_error::truncated);
    const std::uint32_t magic = reader.ReadWord();
    if (magic != 0x32544C5Au) Fail(live_error::unsupported);  // "ZLT2" in file order
    // The loops below append, so records left from an earlier update have to go first. The
    // trailing words also rely on this reset for their value of 0 when they are absent.
    out = LiveSnapshot{};
    out.sequence = reader.ReadWord();
    // Any non-zero word counts as true, although the writer stores just 0 or 1.
    out.connected = reader.ReadWord() != 0;
    out.paused = reader.ReadWord() != 0;
    out.room_loaded = reader.ReadWord() != 0;
    out.room_key = reader.ReadWord();
    out.room_stamp = reader.ReadWide();
    out.reserved = reader.ReadWide();
    out.navigation_available = reader.ReadWord() != 0;
    out.ai_state = reader.ReadText();
    out.status = reader.ReadText();
    out.progress = reader.ReadText();
    out.art_status = reader.ReadText();
    out.art_ready = reader.ReadWord() != 0;
    out.character = static_cast<std::int32_t>(reader.ReadWord());
    out.inventory_valid = reader.ReadWord() != 0;
    // -1 is the default value and is allowed; it travels as 0xFFFFFFFF.
    if (out.character < -1 || out.character > 2) Fail(live_error::invalid_character);
    for (int c = 0; c < 3; ++c) {
        out.weapons[c] = reader.ReadWord();
        out.keys[c] = reader.ReadWord();
    }
    out.ship_parts = reader.ReadWord();
    out.min_x = reader.ReadFloat();
    out.min_z = reader.ReadFloat();
    out.max_x = reader.ReadFloat();
    out.max_z = reader.ReadFloat();
    out.player_y = reader.ReadFloat();
    out.spare[0] = reader.ReadFloat();
    out.spare[1] = reader.ReadFloat();

    // The limit is checked before memory is reserved, so a damaged count cannot ask for more than
    // 2000000 records. A count larger than the data behind it is noticed when a read runs out.
    const std::int32_t triangles = reader.ReadCount(live_limit::triangles);
    out.triangles.reserve(static_cast<std::size_t>(triangles));
    for (std::int32_t i = 0; i < triangles; ++i) {
        // The reference is good for this pass only, since a later emplace_back may move the
        // elements.
        LiveTriangle& t = out.triangles.emplace_back();
        t.x0 = reader.ReadFloat();
        t.z0 = reader.ReadFloat();
        t.x1 = reader.ReadFloat();
        t.z1 = reader.ReadFloat();
        t.x2 = reader.ReadFloat();
        t.z2 = reader.ReadFloat();
        // Read as a plain word: a colour may have bits that would be no valid position.
        t.colour = reader.ReadWord();
    }
    const std::int32_t segments = reader.ReadCount(live_limit::segments);
    out.segments.reserve(static_cast<std::size_t>(segments));
    for (std::int32_t i = 0; i < segments; ++i) {
        LiveSegment& s = out.segments.emplace_back();
        s.x0 = reader.ReadFloat();
        s.z0 = reader.ReadFloat();
        s.x1 = reader.ReadFloat();
        s.z1 = reader.ReadFloat();
        s.width = reader.ReadFloat();
        s.colour = reader.ReadWord();
    }
    const std::int32_t entities = reader.ReadCount(live_limit::entities);
    out.entities.reserve(static_cast<std::size_t>(entities));
    for (std::int32_t i = 0; i < entities; ++i) {
        LiveEntity& e = out.entities.emplace_back();
        e.id = reader.ReadWord();
        e.x = reader.ReadFloat();
        e.y = reader.ReadFloat();
        e.z = reader.ReadFloat();
        e.marker = reader.ReadWord();
        e.colour = reader.ReadWord();
        e.name = reader.ReadText();
        e.details = reader.ReadText();
        e.category = reader.ReadText();
        e.action = reader.ReadText();
    }
    // The two trailing words came later: a stream may end before either.
    if (reader.Remaining() == 4 || reader.Remaining() == 8) {
        out.mod_flags = reader.ReadWord();
        // Of 8 bytes, 4 are left at this point; of 4, none are, and mods_error stays 0.
        if (reader.Remaining() == 4) out.mods_error = reader.ReadWord();
    }
    // Catches each other remainder, such as 3 or 12 bytes, which the block above leaves unread.
    if (reader.Remaining() != 0) Fail(live_error::unexpected_payload);
}

std::vector<std::uint8_t> WriteLiveUpdate(const LiveSnapshot& s) {
    Writer w;
    w.Word(0x32544C5Au);
    w.Word(s.sequence);
    w.Flag(s.connected);
    w.Flag(s.paused);
    w.Flag(s.room_loaded);
    w.Word(s.room_key);
    w.Wide(s.room_stamp);
    w.Wide(s.reserved);
    w.Flag(s.navigation_available);
    w.Text(s.ai_state);
    w.Text(s.status);
    w.Text(s.progress);
    w.Text(s.art_status);
    w.Flag(s.art_ready);
    w.Word(static_cast<std::uint32_t>(s.character));
    w.Flag(s.inventory_valid);
    for (int c = 0; c < 3; ++c) {
        w.Word(s.weapons[c]);
        w.Word(s.keys[c]);
    }
    w.Word(s.ship_parts);
    // The list order is the wire order and must match the seven ReadFloat calls in the parser.
    for (const float f : {s.min_x, s.min_z, s.max_x, s.max_z, s.player_y, s.spare[0], s.spare[1]}) w.Float(f);
    w.Word(static_cast<std::uint32_t>(s.triangles.size()));
    for (const LiveTriangle& t : s.triangles) {
        for (const float f : {t.x0, t.z0, t.x1, t.z1, t.x2, t.z2}) w.Float(f);
        w.Word(t.colour);
    }
    w.Word(static_cast<std::uint32_t>(s.segments.size()));
    for (const LiveSegment& g : s.segments) {
        for (const float f : {g.x0, g.z0, g.x1, g.z1, g.width}) w.Float(f);
        w.Word(g.colour);
    }
    w.Word(static_cast<std::uint32_t>(s.entities.size()));
    for (const LiveEntity& e : s.entities) {
        w.Word(e.id);
        for (const float f : {e.x, e.y, e.z}) w.Float(f);
        w.Word(e.marker);
        w.Word(e.colour);
        // Pointers are used because a braced list of strings would copy all four for each entity.
        for (const std::string* text : {&e.name, &e.details, &e.category, &e.action}) w.Text(*text);
    }
    // Both words are always written, so the shorter forms that the parser accepts do not come from
    // here.
    w.Word(s.mod_flags);
    w.Word(s.mods_error);
    return w.Take();
}

std::vector<std::uint8_t> ReadLiveUpdateFile(const std::filesystem::path& path) {
    // The writer replaces the file by a rename: an open file is the old or the new one, whole, so
    // its size is taken from the open stream, not from the name.
    std::error_code error;
    // Refuses folders as well as missing paths, and the error_code form reports a failed lookup
    // without throwing its own exception type.
    if (!std::filesystem::is_regular_file(path, error)) Fail(live_error::no_update);
    // Opening at the end makes tellg return the size, which is why the position is set back to 0
    // before reading.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) Fail(live_error::no_update);
    const std::streamoff end = in.tellg();
    // A failed tellg gives -1, so the sign is tested before the unsigned cast. A file of exactly
    // the maximum size is accepted.
    if (end < 0 || static_cast<std::uintmax_t>(end) > max_live_stream_bytes) Fail(live_error::invalid_size);
    in.seekg(0);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(end));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Fewer bytes than measured means a short read. An empty file passes here with 0 bytes, and
    // the parser then reports it as truncated.
    if (in.gcount() != end) Fail(live_error::incomplete);
    return bytes;
}

}  // namespace zvk::launcher
