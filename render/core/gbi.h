#pragma once
// Handler records of the graphics-microcode interfaces: which handler runs each command byte, the
// values a family gives the symbolic constants the RSP needs, and a few behaviour flags.

#include <array>
#include <cstdint>
#include <cstring>
#include <unordered_map>

#include "render/core/hashing.h"

namespace Kiln {

class State;

/// Points at the current 8-byte command in the host image of RDRAM (or in the RDP's partial
/// command buffer). Guest RAM is host-order words: w0 at the cursor, w1 four bytes after it, the
/// command byte at cursor + 3. Null ends the list.
using DisplayListCursor = const std::uint8_t*;

/// May advance the cursor over commands it consumes, move it (to a target minus 8) or set it to
/// null, which ends the list.
using GBIHandler = void (*)(State& state, DisplayListCursor& cursor);

/// The 8-byte command as handlers see it.
struct GBIParams {
    std::uint32_t w0 = 0;
    std::uint32_t w1 = 0;

    GBIParams() = default;
    explicit GBIParams(DisplayListCursor cursor) {
        std::memcpy(&w0, cursor, 4);
        std::memcpy(&w1, cursor + 4, 4);
    }
    /// Shift and width are taken modulo 32, so fields run from 0 to 31 bits.
    std::uint32_t extractW0(std::uint32_t shift, std::uint32_t bits) const { return extract(w0, shift, bits); }
    std::uint32_t extractW1(std::uint32_t shift, std::uint32_t bits) const { return extract(w1, shift, bits); }

private:
    static std::uint32_t extract(std::uint32_t word, std::uint32_t shift, std::uint32_t bits) {
        return (word >> (shift & 31)) & ((1u << (bits & 31)) - 1);
    }
};

/// Also the index of the family's record in the GBIManager.
enum class GBIFamily : std::uint32_t {
    Unsupported = 0,
    RDP = 1,
    F3D = 2,
    F3DVariantA = 3,
    F3DVariantB = 4,
    F3DVariantC = 5,
    F3DEX = 6,
    F3DEX2 = 7,
    F3DZEX2 = 8,
    S2DEX = 9,
    S2DEX2 = 10,
    L3DEX2 = 11,
};
inline constexpr std::uint32_t gbiFamilyCount = 12;

enum class GBIConstant : std::uint32_t {
    MatrixModelView = 0,
    MatrixProjection = 1,
    MatrixMultiply = 2,
    MatrixLoad = 3,
    MatrixNoPush = 4,
    MatrixPush = 5,
    TextureEnable = 6,
    ShadingSmooth = 7,
    CullFront = 8,
    CullBack = 9,
    CullBoth = 10,
};

struct GBIFlags {
    bool lxVariant = false;
    bool noNearClipping = false;
    bool rejectVariant = false;
    bool hVersion = false;
    bool pointLighting = false;
};

/// A value: copies carry their own constant map.
struct GBI {
    std::uint32_t family = 0;
    void (*resetCallback)(State& state) = nullptr;
    std::array<GBIHandler, 256> slots{};
    std::unordered_map<std::uint32_t, std::uint32_t, FnvHash> constants;
    GBIFlags flags;
    std::uint8_t perFrameHookFlag = 0;  // set by the game's hooks during a frame, cleared at its full sync

    /// A key the family did not set reads 0 and is inserted.
    std::uint32_t constant(GBIConstant key) { return constants[static_cast<std::uint32_t>(key)]; }

    /// The F3D numbering's constants, handlers (slot 0x00 and the RSP commands, 0xFD-0xFF over
    /// what setupRDP(true) put there) and reset callback. The family is the caller's to set.
    static void setupF3D(GBI& record);
    /// One handler per RDP command: at its F3D number (0xE4-0xFF) with `displayListNumbering`,
    /// else at the raw 6-bit number, where the triangle commands 0x08-0x0F join them.
    static void setupRDP(GBI& record, bool displayListNumbering);
    /// The F3D family's record with the RDP commands at their F3D numbers: what the game's own
    /// command table is built over.
    static GBI f3dRecord();
};

class GBIManager {
public:
    GBIManager();
    ~GBIManager();
    GBIManager(const GBIManager&) = delete;
    GBIManager& operator=(const GBIManager&) = delete;

    /// The raw RDP command record, family 1.
    GBI& getRDPGBI();
    /// The handler of the extended command set, dispatchExtendedCommand.
    GBIHandler extendedHandler() const;
    GBI& record(GBIFamily family) { return m_records[static_cast<std::uint32_t>(family)]; }

private:
    std::array<GBI, gbiFamilyCount> m_records;
};

}  // namespace Kiln
