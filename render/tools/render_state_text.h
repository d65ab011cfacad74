#pragma once
// The debugger's texts: every line it shows of RDP state, VI registers, framebuffer pairs and
// draws, each from a pure function so that the window only lays them out. Names are the graphics
// microcode's own constant names.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "render/core/matrix.h"

namespace Kiln {

struct DrawCallRecord;
struct FramebufferOperation;
struct FramebufferPair;
struct LoadOperation;
struct TextureRecord;
struct TransformGroup;
struct TileDescriptor;
struct VI;

/// One shown line: its indentation depth below the section that holds it, and its text.
struct TextLine {
    std::uint32_t depth = 0;
    std::string text;
    friend bool operator==(const TextLine&, const TextLine&) = default;
};
using TextLines = std::vector<TextLine>;

/// printf into a std::string.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
std::string formatText(const char* format, ...);

// Combiner and blender, from the raw words: combine word 0 is the command's upper word.
std::string describeColorCombiner(std::uint32_t word0, std::uint32_t word1, std::uint32_t cycle);
std::string describeAlphaCombiner(std::uint32_t word0, std::uint32_t word1, std::uint32_t cycle);

/// 2 for two-cycle, 1 for one-cycle, 0 for copy and fill.
std::uint32_t blenderCyclesUsed(std::uint64_t otherMode);
/// The used cycles with force blend, else one fewer (not below 0).
std::uint32_t blenderCyclesComputed(std::uint64_t otherMode);

struct BlenderEmulation {
    struct Cycle {
        bool passthrough = false;
        bool numeratorCanOverflow = false;
        bool usesFramebufferColor = false;
    };
    std::array<Cycle, 2> cycles{};
    bool simpleEmulation = false;
    std::uint32_t approximation = 0;  // 0 none, 1 or 2

    static BlenderEmulation analyze(std::uint64_t otherMode);
};

/// The other-mode-low listing with the blender's cycles; `otherMode` holds low in bits 0-31.
TextLines otherModeLowLines(std::uint64_t otherMode);
TextLines otherModeHighLines(std::uint32_t otherModeHigh);
TextLines geometryModeLines(std::uint32_t geometryMode, std::uint32_t cullMask, std::uint32_t shadeSmoothMask);

// Decoded values, each shown after its label.
std::string imageFormatName(std::uint32_t format);
std::string pixelSizeName(std::uint32_t size);
std::string addressingName(std::uint32_t mode);
std::string flushReasonText(std::uint32_t reason);
/// "Perspective", "Orthographic", "Rectangle", "Triangle" or "Unknown".
std::string projectionKindName(std::uint32_t kind);

/// The "VI" section.
TextLines viLines(const VI& vi);
/// A pair header's content before its operations.
TextLines framebufferPairLines(const FramebufferPair& pair);
/// An operation node's name ("WriteChanges", ...) and its lines.
std::string framebufferOperationName(std::uint32_t kind);
TextLines framebufferOperationLines(const FramebufferOperation& operation);

/// The viewport in quarter pixels (left, top, right, bottom), edges ordered: translation minus
/// clip ratio times scale, rounded half away from zero.
std::array<std::int32_t, 4> viewportRect(const float scale[3], const float translation[3],
                                         const std::array<std::int16_t, 4>& clipRatios);
std::string transformGroupText(const TransformGroup& group);
TextLines matrixLines(const Matrix& matrix);

/// A draw call's lines of one section.
TextLines rectangleLines(const DrawCallRecord& call);
TextLines loadOperationLines(const LoadOperation& load);
TextLines textureTileLines(const TextureRecord& tile);
/// The colours, scissor and scissor mode; the fill colour read as the pair's colour image holds it.
TextLines drawColorLines(const DrawCallRecord& call, std::uint32_t colorImageSize);
/// The replacement shift a new replacement from this draw gets: None (0) for copy cycles or point
/// sampling, else Auto (2).
std::int32_t replacementShiftFor(std::uint32_t otherModeHigh);

}  // namespace Kiln
