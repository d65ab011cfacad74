#pragma once
// What the console's RDP holds between commands — TMEM, tiles, images, combiner, other mode,
// colours, scissor, conversion and key values — plus this renderer's push/pop stacks, alignment
// records and extended flags. Setters mark the State's dirty bits; the raw command stream's
// members live here too.

#include <array>
#include <cstdint>
#include <vector>

#include "render/core/draw_data.h"
#include "render/core/gbi.h"
#include "render/core/rect.h"

namespace Kiln {

class State;
struct TmemRange;

/// Pins rectangles, scissors and viewports to an edge of a wider screen. An origin below 2,048
/// is a fraction of the colour image's width in 1/1024 (0 left, 1,024 right); 2,048 and above
/// means none. Offsets and clamps are 10.2 fixed point.
struct AlignmentRecord {
    std::uint16_t leftOrigin = 2048;
    std::uint16_t rightOrigin = 2048;
    std::int32_t leftOffset = 0;
    std::int32_t topOffset = 0;
    std::int32_t rightOffset = 0;
    std::int32_t bottomOffset = 0;
    std::int32_t minX = INT32_MIN;
    std::int32_t minY = INT32_MIN;
    std::int32_t maxX = INT32_MAX;
    std::int32_t maxY = INT32_MAX;

    friend bool operator==(const AlignmentRecord&, const AlignmentRecord&) = default;
};

class RDP {
public:
    /// The longest raw command is 22 words (176 bytes), so a carried-over command always fits.
    struct PartialCommand {
        std::uint32_t bytesHeld = 0;
        std::uint32_t bytesMissing = 0;
        std::array<std::uint8_t, 256> buffer{};
    };
    struct ColorImage {
        std::uint32_t address = 0;
        std::uint8_t format = 0;
        std::uint8_t size = 0;
        std::uint16_t width = 0;
    };
    /// Entry 0 is never used: the top is the entry at index depth (1 to 16).
    template <typename Entry>
    using Stack = std::array<Entry, 17>;
    static constexpr std::int32_t stackCapacity = 16;
    static constexpr std::uint16_t noOrigin = 2048;

    explicit RDP(State& owner);
    void reset();
    /// Stores the raw-command record, the manager's family-1 record.
    void attachGBI(const GBI& record);

    void setColorImage(std::uint8_t format, std::uint8_t size, std::uint16_t width, std::uint32_t address);
    void setDepthImage(std::uint32_t address);
    void setTextureImage(std::uint8_t format, std::uint8_t size, std::uint16_t width, std::uint32_t address);
    void setTile(std::uint8_t tile, std::uint8_t fmt, std::uint8_t siz, std::uint16_t line, std::uint16_t tmemAddress,
                 std::uint8_t palette, std::uint8_t cmt, std::uint8_t cms, std::uint8_t maskt, std::uint8_t masks,
                 std::uint8_t shiftt, std::uint8_t shifts);
    void setTileSize(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t lrt);
    void setTileHash(std::uint8_t tile, std::uint64_t hash);
    /// The first command word in the low half.
    void setCombine(std::uint64_t value);
    void setOtherMode(std::uint32_t high, std::uint32_t low);
    void setFillColor(std::uint32_t word);
    void setFogColor(std::uint32_t rgba);
    void setBlendColor(std::uint32_t rgba);
    void setEnvColor(std::uint32_t rgba);
    void setPrimColor(std::uint8_t lodFraction, std::uint8_t minLevel, std::uint32_t rgba);
    void setPrimDepth(std::uint16_t z, std::uint16_t deltaZ);
    void setConvert(const std::array<std::int32_t, 6>& k);
    void setKeyR(std::uint32_t center, std::uint32_t scale, std::uint32_t width);
    void setKeyGB(std::uint32_t centerG, std::uint32_t scaleG, std::uint32_t widthG, std::uint32_t centerB,
                  std::uint32_t scaleB);
    void setScissor(std::uint8_t mode, std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom);
    void setScissorFrom(std::uint8_t mode, std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
                        const AlignmentRecord& record);
    void setRectAlign(const AlignmentRecord& record) { rectAlign = record; }
    void setScissorAlign(const AlignmentRecord& record) { scissorAlign = record; }
    /// Replaces the bits of `mask` (bit 0, bits 1-2 or bit 3) with those of `bits`.
    void setExtendedFlags(std::uint32_t mask, std::uint32_t bits);
    void setRectFlag(std::uint8_t value) { rectFlag = value; }
    /// The per-draw values of the game's hooks; marked only when they change.
    void setHookValues(float value, std::uint32_t index);
    /// At every full sync: alignment, extended flags and the rectangle flag last one frame.
    void resetExtended();

    // Pushes copy the top up (ignored at depth 16); pops go down (ignored at depth 1) and mark
    // the dirty bit. Both give the new depth.
    std::int32_t pushCombine();
    std::int32_t popCombine();
    std::int32_t pushEnvColor();
    std::int32_t popEnvColor();
    std::int32_t pushPrimColor();
    std::int32_t popPrimColor();
    std::int32_t pushBlendColor();
    std::int32_t popBlendColor();
    std::int32_t pushFogColor();
    std::int32_t popFogColor();
    std::int32_t pushFillColor();
    std::int32_t popFillColor();
    std::int32_t pushScissor();
    std::int32_t popScissor();

    /// x (10.2) moved by the origin's fraction of the colour image's width; an origin of 2,048 or
    /// more leaves it.
    std::int32_t applyOrigin(std::int32_t x, std::uint16_t origin) const;
    /// Before every triangle or rectangle: a changed image ends the pair and starts the next.
    void flushImageChanges();
    /// A texture load reading RDRAM [start, end) that the current pair drew ends the pair.
    void checkLoadOverlap(std::uint32_t start, std::uint32_t end);
    /// Fill rectangles in 10.2 screen coordinates; right < left or bottom < top draws nothing.
    void fillRect(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom);
    void fillRectFrom(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
                      const AlignmentRecord& record);
    /// Texture rectangles: S, T in 10.5, DsDx, DtDy in 5.10; `flip` swaps the axes S and T step over.
    void texRect(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom, std::uint8_t tile,
                 std::int16_t s, std::int16_t t, std::int16_t dsdx, std::int16_t dtdy, bool flip);
    void drawTexRect(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom, std::uint8_t tile,
                     std::int16_t s, std::int16_t t, std::int16_t dsdx, std::int16_t dtdy, bool flip,
                     const AlignmentRecord& record);
    /// One draw of two screen-space triangles over the unit quad, placed by the draw's rect.
    void drawRect(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom, std::int16_t s,
                  std::int16_t t, std::int16_t dsdx, std::int16_t dtdy, bool flip, const AlignmentRecord& record);
    /// `count` screen-space triangles: 12 position, 6 texture-coordinate and 12 colour floats each.
    void drawTriangles(std::uint32_t count, const float* positions, const float* texcoords, const float* colors,
                       std::uint8_t tile, std::uint8_t level);
    /// Widens the texel bounds of the current draw's textures to cover (s, t).
    void extendTexcoordBounds(float s, float t);
    const IntRect& scissor() const { return scissorStack[static_cast<std::size_t>(scissorDepth)]; }
    /// The game's framebuffer-copy setup, treated as a framebuffer copy even without copy-with-GPU.
    bool isCopyPattern() const;

    // The load commands store the coordinates, record a LoadOperation in the current Workload and
    // do the framebuffer bookkeeping; TMEM is filled later, when the frame replays the loads.
    void loadTile(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t lrt);
    void loadBlock(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t dxt);
    void loadTLUT(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t lrt);
    /// checkOnly: the framebuffer bookkeeping of the load; otherwise the copy into TMEM, which
    /// reads only bytes inside the RDRAM image (the rest are skipped, TMEM keeping its bytes).
    void loadTileOperation(const TileDescriptor& tile, const TextureImage& image, bool checkOnly);
    void loadBlockOperation(const TileDescriptor& tile, const TextureImage& image, bool checkOnly);
    void loadTLUTOperation(const TileDescriptor& tile, const TextureImage& image, bool checkOnly);
    /// Tells the framebuffer manager which TMEM words a load of RDRAM [start, end) filled from a
    /// framebuffer, queueing the tile copy of the region when makeCopy asks for one.
    void checkFramebufferLoad(std::uint32_t tmemStart, std::uint32_t tmemWords, std::uint32_t tmemMask,
                              std::uint32_t start, std::uint32_t end, std::uint32_t lineWidth, std::uint32_t rows,
                              bool rgba32, bool makeCopy);
    /// A word naming where the texels at the tile's TMEM address came from: a hash of the workload's
    /// latest load into that address (its kind, image and extent), folded; 0 when none was loaded.
    std::uint32_t tileSourceWord(std::uint8_t tile) const;
    /// Steps 2 to 5 of a load command that passed its coordinate test.
    void recordLoad(std::uint32_t kind, std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs,
                    std::uint16_t fourth);

    std::uint64_t combine() const { return combineStack[static_cast<std::size_t>(combineDepth)]; }

    std::array<std::uint8_t, 4096> tmem{};  // console byte order
    TextureImage textureImage;
    std::array<TileDescriptor, 8> tiles{};
    std::array<std::uint64_t, 8> tileHashes{};
    ColorImage colorImage;
    std::uint8_t colorImageChanged = 0;
    std::uint32_t depthImageAddress = 0;
    std::uint8_t depthImageChanged = 0;
    AlignmentRecord rectAlign;
    AlignmentRecord scissorAlign;
    std::uint8_t rectFlag = 0;
    Stack<std::uint16_t> scissorLeftOrigins{};
    Stack<std::uint16_t> scissorRightOrigins{};
    std::uint32_t extendedFlags = 0;
    std::array<LoadOperation, 512> loadRecords{};
    GBI rdpGBI;
    /// 8-byte words of each raw command, indexed by command byte AND 0x3F.
    std::array<std::uint8_t, 256> commandWordCount{};
    PartialCommand partialCommand;
    State& state;
    std::uint32_t otherModeLow = 0;
    std::uint32_t otherModeHigh = 0;
    Stack<std::uint64_t> combineStack{};
    std::int32_t combineDepth = 1;
    Stack<Vector4> envColorStack{};
    std::int32_t envColorDepth = 1;
    Stack<Vector4> primColorStack{};
    Stack<std::array<float, 2>> primLODStack{};
    std::int32_t primColorDepth = 1;
    Stack<Vector4> blendColorStack{};
    std::int32_t blendColorDepth = 1;
    Stack<Vector4> fogColorStack{};
    std::int32_t fogColorDepth = 1;
    Stack<std::array<float, 2>> primDepthStack{};
    std::int32_t primDepthDepth = 1;
    Stack<std::uint32_t> fillColorStack{};
    std::int32_t fillColorDepth = 1;
    Stack<IntRect> scissorStack{};
    Stack<std::uint8_t> scissorModes{};
    std::int32_t scissorDepth = 1;
    std::array<std::int32_t, 6> convert{};
    Vector4 keyCenter{};
    Vector4 keyScale{};
    std::vector<TmemRange*> insertedTMEMRanges;
    float hookValue = 0.0f;
    std::uint32_t hookIndex = 0;
};

/// Texture rectangles take 2 words; triangles 4 for the edges, plus 8 for shade, 8 for texture
/// and 2 for depth coefficients as bits 2, 1 and 0 of the command ask; every other command 1.
std::uint8_t rawCommandWordCount(std::uint32_t command);

}  // namespace Kiln
