// The RDP's commands in both numberings: 0xE4-0xFF inside F3D display lists, the 6-bit number in
// raw RDP streams. Raw triangles have their edge, shade, texture and depth coefficients turned
// back into three vertices.

#include <array>
#include <cmath>
#include <cstring>

#include "render/core/display_list_handlers.h"
#include "render/core/rdp.h"
#include "render/core/state.h"

namespace Kiln {

namespace {

// Decodes RDP command words into calls on state.rdp, which keeps the state and records loads and
// draws. setupRDP fills a GBI's slots with these handlers, and whoever runs the commands then
// calls a slot with the cursor at its command. Most handlers only slice bit fields and pass them
// on unscaled. Texture rectangles differ by stream, since display lists carry their last two words
// in following commands. Raw triangles need the most work: edges, then shade, texture and depth
// blocks are turned into vertices, and the perspective bit comes from the other mode set earlier.
void noop(State&, DisplayListCursor&) {}

// Picks the word with `second` (false for w0, true for w1). The cast loses nothing as long as
// `bits` is 16 or less.
std::uint16_t field16(const GBIParams& p, bool second, std::uint32_t shift, std::uint32_t bits) {
    return static_cast<std::uint16_t>(second ? p.extractW1(shift, bits) : p.extractW0(shift, bits));
}

// right w0[12-23], bottom w0[0-11], tile w1[24-26], left w1[12-23], top w1[0-11]; S, T, DsDx and
// DtDy are the high and low halves of the two words given.
void texRect(State& state, const GBIParams& p, std::uint32_t st, std::uint32_t steps, bool flip) {
    state.rdp->texRect(static_cast<std::int32_t>(p.extractW1(12, 12)), static_cast<std::int32_t>(p.extractW1(0, 12)),
                       static_cast<std::int32_t>(p.extractW0(12, 12)), static_cast<std::int32_t>(p.extractW0(0, 12)),
                       static_cast<std::uint8_t>(p.extractW1(24, 3)), static_cast<std::int16_t>(st >> 16),
                       static_cast<std::int16_t>(st & 0xFFFF), static_cast<std::int16_t>(steps >> 16),
                       static_cast<std::int16_t>(steps & 0xFFFF), flip);
}

// In a display list the coordinates follow as the w1 of two half commands, which the handler
// consumes.
void texRectF3D(State& state, DisplayListCursor& cursor, bool flip) {
    // Taken before the cursor moves, because the corners and tile are in this first command.
    const GBIParams p(cursor);
    GBIParams halves[2];
    // If the two halves cannot be read, nothing is drawn and this function does not advance the
    // cursor.
    if (!readFollowingCommands(state, cursor, 2, halves)) {
        return;
    }
    texRect(state, p, halves[0].w1, halves[1].w1, flip);
    // Two half commands of 8 bytes each. Without this step they would be run as commands of their
    // own.
    cursor += 16;
}

// In a raw stream the command is 16 bytes long; its length moves the stream.
void texRectRaw(State& state, DisplayListCursor cursor, bool flip) {
    // S, T and the steps are the third and fourth 32-bit words, directly after the pair GBIParams
    // reads. The cursor is a by-value copy, so nothing here moves the caller's.
    std::uint32_t words[2];
    std::memcpy(words, cursor + 8, 8);
    texRect(state, GBIParams(cursor), words[0], words[1], flip);
}

// The layout shared by the three loads and set-tile-size. `fourth` is w1[0-11]: the lower T for
// tile, TLUT and tile size, but dxt for a block load.
struct TileFields {
    std::uint8_t tile;
    std::uint16_t uls, ult, lrs, fourth;
};
TileFields tileFields(DisplayListCursor cursor) {
    const GBIParams p(cursor);
    return {static_cast<std::uint8_t>(p.extractW1(24, 3)), field16(p, false, 12, 12), field16(p, false, 0, 12),
            field16(p, true, 12, 12), field16(p, true, 0, 12)};
}

/// The 32-bit words of a raw triangle command, in the RDP's layout.
class TriangleWords {
public:
    explicit TriangleWords(DisplayListCursor cursor) : m_cursor(cursor) {}
    // Copies the bytes with memcpy, so the command needs no particular alignment. The bytes are
    // read at each call and must stay in place while the object is used.
    std::uint32_t word(std::uint32_t index) const {
        std::uint32_t value;
        std::memcpy(&value, m_cursor + 4 * index, 4);
        return value;
    }
    /// Channel `channel` of a block whose integer halves start at word `integer` and fraction
    /// halves at word `fraction`, two channels a word, the first in the high half; s15.16.
    double coefficient(std::uint32_t integer, std::uint32_t fraction, std::uint32_t channel) const {
        // Even channels sit in the high half and odd ones in the low half. With integer 8 and
        // fraction 12, channel 3 comes from the low halves of words 9 and 13.
        const std::uint32_t shift = channel % 2 == 0 ? 16 : 0;
        const std::uint32_t high = (word(integer + channel / 2) >> shift) & 0xFFFF;
        const std::uint32_t low = (word(fraction + channel / 2) >> shift) & 0xFFFF;
        // The halves are joined before the sign is taken: 0x0001 and 0x8000 give 1.5, while 0xFFFF
        // and 0x8000 give -0.5.
        return fixed(high << 16 | low);
    }
    static double fixed(std::uint32_t value) { return static_cast<std::int32_t>(value) / 65536.0; }

private:
    DisplayListCursor m_cursor;
};

// Start value, step along x and step along the major edge of one shade or texture channel,
// evaluated at the three vertices.
std::array<double, 3> interpolate(const TriangleWords& words, std::uint32_t block, std::uint32_t channel,
                                  const std::array<double, 3>& e, double d) {
    // Within a 16-word block, integers and fractions lie four words apart: the start at 0 and 4,
    // the x step at 2 and 6, the edge step at 8 and 12. The remaining words are not needed, as two
    // steps reach all three vertices.
    const double value = words.coefficient(block + 0, block + 4, channel);
    const double dx = words.coefficient(block + 2, block + 6, channel);
    const double de = words.coefficient(block + 8, block + 12, channel);
    // The first two vertices lie on the major edge, so only the edge step applies. The third is
    // `d` pixels to the side of that edge at its height, hence the extra x step. The order must
    // match `e`: top, bottom, middle.
    return {value + e[0] * de, value + e[1] * de, value + e[2] * de + d * dx};
}

}  // namespace

void GBI::setupRDP(GBI& record, bool displayListNumbering) {
    auto& slots = record.slots;
    slots[0x00] = noop;
    // Takes the display-list number in both cases; a raw stream's slot is 0xC0 lower, so 0xE4
    // lands in 0x24 and 0xFF in 0x3F. Numbers below 0xC0 would wrap around.
    const auto put = [&](std::uint32_t f3dNumber, GBIHandler handler) {
        slots[displayListNumbering ? f3dNumber : f3dNumber - 0xC0] = handler;
    };
    put(0xE4, displayListNumbering ? rdpTexRect : rdpTexRectRaw);
    put(0xE5, displayListNumbering ? rdpTexRectFlip : rdpTexRectFlipRaw);
    put(0xE6, noop);  // load sync
    put(0xE7, noop);  // pipe sync
    put(0xE8, noop);  // tile sync
    put(0xE9, rdpFullSync);
    put(0xEA, rdpSetKeyGB);
    put(0xEB, rdpSetKeyR);
    put(0xEC, rdpSetConvert);
    put(0xED, rdpSetScissor);
    put(0xEE, rdpSetPrimDepth);
    put(0xEF, rdpSetOtherMode);
    put(0xF0, rdpLoadTLUT);
    put(0xF2, rdpSetTileSize);
    put(0xF3, rdpLoadBlock);
    put(0xF4, rdpLoadTile);
    put(0xF5, rdpSetTile);
    put(0xF6, rdpFillRect);
    put(0xF7, rdpSetFillColor);
    put(0xF8, rdpSetFogColor);
    put(0xF9, rdpSetBlendColor);
    put(0xFA, rdpSetPrimColor);
    put(0xFB, rdpSetEnvColor);
    put(0xFC, rdpSetCombine);
    put(0xFD, rdpSetTextureImage);
    put(0xFE, rdpSetDepthImage);
    put(0xFF, rdpSetColorImage);
    // Only raw streams get triangle handlers. With display-list numbering, slots 0x08 to 0x0F keep
    // what the record already held.
    if (!displayListNumbering) {
        for (std::uint32_t command = 0x08; command <= 0x0F; command++) {
            slots[command] = rdpTriangle;
        }
    }
}

void rdpTexRect(State& state, DisplayListCursor& cursor) { texRectF3D(state, cursor, false); }
void rdpTexRectFlip(State& state, DisplayListCursor& cursor) { texRectF3D(state, cursor, true); }
void rdpTexRectRaw(State& state, DisplayListCursor& cursor) { texRectRaw(state, cursor, false); }
void rdpTexRectFlipRaw(State& state, DisplayListCursor& cursor) { texRectRaw(state, cursor, true); }

void rdpFullSync(State& state, DisplayListCursor&) {
    // A refused frame still ends for the game.
    try {
        // The interrupt is raised whether the sync succeeds or throws, and a failure still reaches
        // the caller. The normal raise stands outside the try, so an exception from it does not
        // trigger a second one.
        state.fullSync();
    } catch (...) {
        state.raiseDPInterrupt();
        throw;
    }
    state.raiseDPInterrupt();
}

void rdpSetKeyGB(State& state, DisplayListCursor& cursor) {
    const GBIParams p(cursor);
    // The B width w0[0-11] has no place in the key state.
    state.rdp->setKeyGB(p.extractW1(24, 8), p.extractW1(16, 8), p.extractW0(12, 12), p.extractW1(8, 8),
                        p.extractW1(0, 8));
}

void rdpSetKeyR(State& state, DisplayListCursor& cursor) {
    const GBIParams p(cursor);
    // Centre and scale are the two low bytes of w1, with the 12-bit width above them.
    state.rdp->setKeyR(p.extractW1(8, 8), p.extractW1(0, 8), p.extractW1(16, 12));
}

void rdpSetConvert(State& state, DisplayListCursor& cursor) {
    const GBIParams p(cursor);
    const auto k = [](std::uint32_t value) { return static_cast<std::int32_t>(value); };
    // The third coefficient straddles the words: its upper four bits end w0 and its lower five
    // begin w1. For example, 10 and 3 give 10 * 32 + 3 = 323. The values are passed as bit
    // patterns from 0 to 511, with no sign extension here.
    state.rdp->setConvert({k(p.extractW0(13, 9)), k(p.extractW0(4, 9)), k(p.extractW0(0, 4) << 5 | p.extractW1(27, 5)),
                           k(p.extractW1(18, 9)), k(p.extractW1(9, 9)), k(p.extractW1(0, 9))});
}

void rdpSetScissor(State& state, DisplayListCursor& cursor) {
    const GBIParams p(cursor);
    // Left and top are in w0 and right and bottom in w1, the reverse of the rectangle commands.
    state.rdp->setScissor(static_cast<std::uint8_t>(p.extractW1(24, 2)), static_cast<std::int32_t>(p.extractW0(12, 12)),
                          static_cast<std::int32_t>(p.extractW0(0, 12)), static_cast<std::int32_t>(p.extractW1(12, 12)),
                          static_cast<std::int32_t>(p.extractW1(0, 12)));
}

void rdpSetPrimDepth(State& state, DisplayListCursor& cursor) {
    const GBIParams p(cursor);
    // Z is the high half of w1 and delta Z the low half.
    state.rdp->setPrimDepth(field16(p, true, 16, 16), field16(p, true, 0, 16));
}

void rdpSetOtherMode(State& state, DisplayListCursor& cursor) {
    const GBIParams p(cursor);
    // Keeps only 24 bits of w0, so the command byte does not enter the high mode word. Bit
    // positions stay the same, which rdpTriangle relies on when it tests bit 19.
    state.rdp->setOtherMode(p.extractW0(0, 24), p.w1);
}

void rdpLoadTLUT(State& state, DisplayListCursor& cursor) {
    const TileFields f = tileFields(cursor);
    state.rdp->loadTLUT(f.tile, f.uls, f.ult, f.lrs, f.fourth);
}

void rdpSetTileSize(State& state, DisplayListCursor& cursor) {
    const TileFields f = tileFields(cursor);
    state.rdp->setTileSize(f.tile, f.uls, f.ult, f.lrs, f.fourth);
}

void rdpLoadBlock(State& state, DisplayListCursor& cursor) {
    const TileFields f = tileFields(cursor);
    // Here the last field is dxt, not a coordinate.
    state.rdp->loadBlock(f.tile, f.uls, f.ult, f.lrs, f.fourth);
}

void rdpLoadTile(State& state, DisplayListCursor& cursor) {
    const TileFields f = tileFields(cursor);
    state.rdp->loadTile(f.tile, f.uls, f.ult, f.lrs, f.fourth);
}

void rdpSetTile(State& state, DisplayListCursor& cursor) {
    const GBIParams p(cursor);
    const auto u8 = [](std::uint32_t value) { return static_cast<std::uint8_t>(value); };
    // The T settings come before the S settings, both in setTile's parameters and from high to low
    // in w1. Swapping a pair would compile without complaint, since the types are the same.
    state.rdp->setTile(u8(p.extractW1(24, 3)), u8(p.extractW0(21, 3)), u8(p.extractW0(19, 2)), field16(p, false, 9, 9),
                       field16(p, false, 0, 9), u8(p.extractW1(20, 4)), u8(p.extractW1(18, 2)), u8(p.extractW1(8, 2)),
                       u8(p.extractW1(14, 4)), u8(p.extractW1(4, 4)), u8(p.extractW1(10, 4)), u8(p.extractW1(0, 4)));
}

void rdpFillRect(State& state, DisplayListCursor& cursor) {
    const GBIParams p(cursor);
    // Left and top come from w1, right and bottom from w0.
    state.rdp->fillRect(static_cast<std::int32_t>(p.extractW1(12, 12)), static_cast<std::int32_t>(p.extractW1(0, 12)),
                        static_cast<std::int32_t>(p.extractW0(12, 12)), static_cast<std::int32_t>(p.extractW0(0, 12)));
}

void rdpSetFillColor(State& state, DisplayListCursor& cursor) { state.rdp->setFillColor(GBIParams(cursor).w1); }
void rdpSetFogColor(State& state, DisplayListCursor& cursor) { state.rdp->setFogColor(GBIParams(cursor).w1); }
void rdpSetBlendColor(State& state, DisplayListCursor& cursor) { state.rdp->setBlendColor(GBIParams(cursor).w1); }
void rdpSetEnvColor(State& state, DisplayListCursor& cursor) { state.rdp->setEnvColor(GBIParams(cursor).w1); }

void rdpSetPrimColor(State& state, DisplayListCursor& cursor) {
    const GBIParams p(cursor);
    // The colour is the whole of w1; w0 carries the LOD fraction in its low byte and the minimum
    // level in the five bits above.
    state.rdp->setPrimColor(static_cast<std::uint8_t>(p.extractW0(0, 8)), static_cast<std::uint8_t>(p.extractW0(8, 5)),
                            p.w1);
}

void rdpSetCombine(State& state, DisplayListCursor& cursor) {
    // The two host-order words as they lie in memory: the first in the low half.
    const GBIParams p(cursor);
    state.rdp->setCombine(static_cast<std::uint64_t>(p.w1) << 32 | p.w0);
}

void rdpSetTextureImage(State& state, DisplayListCursor& cursor) {
    const GBIParams p(cursor);
    // The command stores the width less one: 319 means 320 texels. The largest field, 4,095, gives
    // 4,096 and still fits 16 bits.
    state.rdp->setTextureImage(static_cast<std::uint8_t>(p.extractW0(21, 3)), static_cast<std::uint8_t>(p.extractW0(19, 2)),
                               static_cast<std::uint16_t>(p.extractW0(0, 12) + 1), p.w1);
}

void rdpSetDepthImage(State& state, DisplayListCursor& cursor) { state.rdp->setDepthImage(GBIParams(cursor).w1); }

void rdpSetColorImage(State& state, DisplayListCursor& cursor) {
    const GBIParams p(cursor);
    state.rdp->setColorImage(static_cast<std::uint8_t>(p.extractW0(21, 3)), static_cast<std::uint8_t>(p.extractW0(19, 2)),
                             static_cast<std::uint16_t>(p.extractW0(0, 12) + 1), p.w1);
}

void rdpTriangle(State& state, DisplayListCursor& cursor) {
    const TriangleWords words(cursor);
    // Words are in host order, so the command byte, the top of the first word, is at byte 3. The
    // mask drops its two upper bits, making 0xC8 and 0x08 the same command.
    const std::uint32_t command = cursor[3] & 0x3F;
    const bool shade = (command & 4) != 0;
    const bool texture = (command & 2) != 0;
    const bool depth = (command & 1) != 0;
    const std::uint32_t word0 = words.word(0);
    const std::uint32_t word1 = words.word(1);
    const auto tile = static_cast<std::uint8_t>((word0 >> 16) & 7);
    const auto level = static_cast<std::uint8_t>((word0 >> 19) & 7);
    // Y values are signed with two fraction bits: 41 becomes 10.25.
    const double yl = static_cast<std::int16_t>(word0 & 0xFFFF) / 4.0;
    const double ym = static_cast<std::int16_t>(word1 >> 16) / 4.0;
    const double yh = static_cast<std::int16_t>(word1 & 0xFFFF) / 4.0;
    // XL is where the lower minor edge starts, at YM, so it serves directly as the third vertex's
    // x. Words 3, 6 and 7 hold the other edge values and are not needed for three vertices.
    const double xl = TriangleWords::fixed(words.word(2));
    const double xh = TriangleWords::fixed(words.word(4));
    const double dxhdy = TriangleWords::fixed(words.word(5));

    // The major edge runs from the top; C lies on the minor edge at YM.
    const double base = std::floor(yh);
    const auto major = [&](double y) { return xh + (y - base) * dxhdy; };
    // Distances down the major edge from `base`, in the vertex order top, bottom, middle that `x`
    // and `y` also use.
    const std::array<double, 3> e = {yh - base, yl - base, ym - base};
    // Signed width at YM: negative when the third vertex lies left of the major edge. If the edge
    // is at 120.5 and XL is 90.5, d is -30.
    const double d = xl - major(ym);
    const std::array<double, 3> x = {major(yh), major(yl), xl};
    const std::array<double, 3> y = {yh, yl, ym};

    // Coefficients follow the eight edge words, and each block present moves the next one. Command
    // 0x0F has shade at 8, texture at 24 and depth at 40, ending at word 44, which is the 176-byte
    // maximum.
    std::uint32_t block = 8;
    std::array<std::array<double, 3>, 4> color{};
    if (shade) {
        for (std::uint32_t channel = 0; channel < 4; channel++) {
            color[channel] = interpolate(words, block, channel, e, d);
        }
        block += 16;
    }
    std::array<double, 3> w = {1.0, 1.0, 1.0};
    std::array<std::array<double, 2>, 3> st{};
    if (texture) {
        const auto s = interpolate(words, block, 0, e, d);
        const auto t = interpolate(words, block, 1, e, d);
        const auto bigW = interpolate(words, block, 2, e, d);
        const bool perspective = (state.rdp->otherModeHigh & (1u << 19)) != 0;
        for (std::size_t v = 0; v < 3; v++) {
            // A zero W has no perspective divide; the coordinates are taken as they stand.
            if (perspective && bigW[v] != 0.0) {
                w[v] = 65536000.0 / bigW[v];
                // S and T are divided by W here, while `w` gets a value inversely proportional to
                // it. Both branches agree on coordinates at W = 16,384: an S of 320 gives 20
                // either way.
                st[v] = {s[v] / bigW[v] * 1024.0, t[v] / bigW[v] * 1024.0};
            } else {
                st[v] = {s[v] * 1024.0 / 16384.0, t[v] * 1024.0 / 16384.0};
            }
        }
        block += 16;
    }
    // Stays zero when the command has no depth block.
    std::array<double, 3> z{};
    if (depth) {
        const auto whole = [&](std::uint32_t index) {
            // Depth coefficients are whole 32-bit words, not split halves, so `coefficient` does
            // not fit. Dividing by 2^31 maps 0x40000000 to 0.5.
            return static_cast<std::int32_t>(words.word(block + index)) / 2147483648.0;
        };
        const double z0 = whole(0);
        const double dzdx = whole(1);
        const double dzde = whole(2);
        z = {z0 + e[0] * dzde, z0 + e[1] * dzde, z0 + e[2] * dzde + d * dzdx};
    }

    std::array<float, 12> positions{};
    std::array<float, 6> texcoords{};
    std::array<float, 12> colors{};
    // Gathers the values per vertex, as drawTriangles expects; `color` is held by channel first,
    // so its indices swap here.
    for (std::size_t v = 0; v < 3; v++) {
        positions[4 * v + 0] = static_cast<float>(x[v]);
        positions[4 * v + 1] = static_cast<float>(y[v]);
        positions[4 * v + 2] = static_cast<float>(z[v]);
        positions[4 * v + 3] = static_cast<float>(w[v]);
        texcoords[2 * v + 0] = static_cast<float>(st[v][0]);
        texcoords[2 * v + 1] = static_cast<float>(st[v][1]);
        for (std::size_t channel = 0; channel < 4; channel++) {
            // Scales 0-255 to 0-1 without clamping, so extrapolated values may fall outside.
            // Without a shade block the colour, alpha included, is zero.
            colors[4 * v + channel] = static_cast<float>(color[channel][v] / 255.0);
        }
    }
    state.rdp->drawTriangles(1, positions.data(), texcoords.data(), colors.data(), tile, level);
}

}  // namespace Kiln
