#pragma once
// Draw-call presets: a selection of the game's draw calls by what they draw (the textures they
// sample, the combiner, the other mode, the geometry mode) and the material preset laid over them;
// and the resolver the frame submission asks for every draw.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "render/core/presets.h"

namespace Kiln {

struct DrawCall;
struct TextureRecord;

/// What describes a draw call, as a key: the first 84 bytes are hashed, in this order.
struct DrawCallModRecord {
    std::uint64_t tmemHashes[8];  // in tile order; 0 marks an empty slot
    std::uint32_t combineL;       // the combiner's low word
    std::uint32_t combineH;
    std::uint32_t otherModeL;
    std::uint32_t otherModeH;
    std::uint32_t geometryMode;
};
inline constexpr std::size_t drawCallKeyBytes = 84;
static_assert(offsetof(DrawCallModRecord, geometryMode) + sizeof(std::uint32_t) == drawCallKeyBytes);

/// Draw attributes a mask compares (the draw's dirty bits of the same parts).
namespace draw_call_attribute {
inline constexpr std::uint64_t combine = 0x80;
inline constexpr std::uint64_t textures = 0x100;
inline constexpr std::uint64_t otherMode = 0x200;
inline constexpr std::uint64_t geometryMode = 0x800;
}  // namespace draw_call_attribute

struct DrawCallMask {
    std::uint32_t otherModeL;  // the bits that must match
    std::uint32_t otherModeH;
    std::uint32_t geometryMode;
    std::uint64_t attribute;  // which parts of the key count; other bits are ignored
};

struct PresetDrawCall : PresetBase {
    DrawCallModRecord key{};
    DrawCallMask mask{};
    std::string materialPresetName;

    PresetDrawCall() { enabled = true; }
    /// Reads the older form ("filter", whose mask compares every mode bit) whenever "filter" is
    /// present, else "key" and "mask" (all zero when missing).
    bool readJson(const nlohmann::json& value) override;
    bool writeJson(nlohmann::json& value) const override;
};

/// Older forms: "textureHashes" sets every bit of all eight slots (it is not read); "combine"
/// gives the low word to combineL and the high word to combineH. "tmemHashes" is cut or padded
/// with zeros to eight.
DrawCallModRecord readDrawCallKeyJson(const nlohmann::json& value);
nlohmann::json writeDrawCallKeyJson(const DrawCallModRecord& key);
DrawCallMask readDrawCallMaskJson(const nlohmann::json& value);
nlohmann::json writeDrawCallMaskJson(const DrawCallMask& mask);

/// A draw's key: its combiner, other-mode and geometry-mode words and the hashes of its first
/// eight texture records, leaving 0 in the slots of records sampled from a framebuffer or
/// without a hash.
DrawCallModRecord makeDrawCallKey(const DrawCall& draw, const std::vector<TextureRecord>& textures);

/// The preset's tests in order: textures, combine, other mode, geometry mode, each only where the
/// mask's attribute selects it. A preset that selects none matches every draw.
bool matchesDrawCall(const PresetDrawCall& preset, const DrawCallModRecord& key);

/// XXH3-64 (seed 0) of the key's first 84 bytes.
std::uint64_t hashDrawCallKey(const DrawCallModRecord& key);

/// The draw-call library and what it resolved. A key is resolved once: its material presets are
/// copied into the material table when the key is first seen, and later changes to either
/// library do not reach it.
class DrawCallPresetResolver {
public:
    std::map<std::string, PresetDrawCall> library;

    /// The material-table positions of the presets that apply to a draw with this key, in the
    /// library's name order; valid until the next call.
    std::span<const std::int32_t> resolve(const DrawCallModRecord& key,
                                          const std::map<std::string, PresetMaterial>& materialLibrary);
    const std::vector<PresetMaterial>& materialTable() const { return m_materialTable; }

private:
    std::vector<PresetMaterial> m_materialTable;  // in first-use order
    std::unordered_map<std::string, std::int32_t> m_materialIndex;
    /// Per key hash, once resolved: the positions of the matching presets (empty for none), so a
    /// key seen before costs one lookup.
    std::unordered_map<std::uint64_t, std::vector<std::int32_t>> m_callMaterials;
};

}  // namespace Kiln
