/*
 * Reads and writes draw-call presets as JSON, reduces a draw to a fixed-size key, and finds the
 * materials that apply to that key. A draw passes through makeDrawCallKey, then
 * DrawCallPresetResolver::resolve, which hashes the key and, when that hash is new, tests it
 * against the enabled presets with matchesDrawCall. Matches become positions in a material table
 * shared by all keys. Answers are stored per hash, so the presets and materials should be in place
 * before the draws that need them are resolved.
 */
#include "render/tools/draw_call_presets.h"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>
#include <xxhash.h>

#include "render/core/draw_data.h"

namespace Kiln {

namespace {

using nlohmann::json;

constexpr std::uint32_t allBits32 = 0xFFFFFFFFu;

/// True when `hash` lies in `slots` before the first empty slot.
bool listed(std::uint64_t hash, const std::uint64_t (&slots)[8]) {
    // Equality is tested before emptiness, so a search for 0 would succeed at the first gap;
    // allListed never asks for 0. In [A, 0, B] the search for B ends at slot 1 with false.
    for (const std::uint64_t slot : slots) {
        if (slot == hash) return true;
        if (slot == 0) return false;
    }
    return false;
}

/// Every non-zero hash of `wanted` is listed in `slots`.
bool allListed(const std::uint64_t (&wanted)[8], const std::uint64_t (&slots)[8]) {
    // Gaps in `wanted` are stepped over, while a gap in `slots` ends the search. How often a hash
    // occurs is not compared: [A, A] is fully listed in [A].
    for (const std::uint64_t hash : wanted) {
        if (hash != 0 && !listed(hash, slots)) return false;
    }
    return true;
}

}  // namespace

DrawCallModRecord readDrawCallKeyJson(const json& value) {
    DrawCallModRecord key{};
    if (value.contains("textureHashes")) {
        std::fill(std::begin(key.tmemHashes), std::end(key.tmemHashes), std::numeric_limits<std::uint64_t>::max());
    } else {
        const auto hashes = value.value("tmemHashes", std::vector<std::uint64_t>{});
        // The key starts zeroed, so a short list leaves the remaining slots at 0; the minimum
        // keeps a longer list inside the array.
        std::copy_n(hashes.begin(), std::min<std::size_t>(hashes.size(), 8), key.tmemHashes);
    }
    if (value.contains("combine")) {
        // Takes precedence over the separate words: 0x0000000500000003 gives combineL 3 and
        // combineH 5.
        const auto combine = value.value("combine", std::uint64_t{0});
        key.combineL = static_cast<std::uint32_t>(combine);
        key.combineH = static_cast<std::uint32_t>(combine >> 32);
    } else {
        key.combineL = value.value("combineL", std::uint32_t{0});
        key.combineH = value.value("combineH", std::uint32_t{0});
    }
    key.otherModeL = value.value("otherModeL", std::uint32_t{0});
    key.otherModeH = value.value("otherModeH", std::uint32_t{0});
    key.geometryMode = value.value("geometryMode", std::uint32_t{0});
    return key;
}

json writeDrawCallKeyJson(const DrawCallModRecord& key) {
    json hashes = json::array();
    // Zeros are written too, so a gap keeps its place when the list is read back.
    for (const std::uint64_t hash : key.tmemHashes) hashes.push_back(hash);
    return {{"tmemHashes", std::move(hashes)}, {"combineL", key.combineL},     {"combineH", key.combineH},
            {"otherModeL", key.otherModeL},    {"otherModeH", key.otherModeH}, {"geometryMode", key.geometryMode}};
}

DrawCallMask readDrawCallMaskJson(const json& value) {
    DrawCallMask mask{};
    mask.otherModeL = value.value("otherModeL", std::uint32_t{0});
    mask.otherModeH = value.value("otherModeH", std::uint32_t{0});
    mask.geometryMode = value.value("geometryMode", std::uint32_t{0});
    mask.attribute = value.value("attribute", std::uint64_t{0});
    return mask;
}

json writeDrawCallMaskJson(const DrawCallMask& mask) {
    return {{"otherModeL", mask.otherModeL},
            {"otherModeH", mask.otherModeH},
            {"geometryMode", mask.geometryMode},
            {"attribute", mask.attribute}};
}

bool PresetDrawCall::readJson(const json& value) {
    // A failure of the base leaves key, mask and material name as they were.
    if (!PresetBase::readJson(value)) return false;
    if (const auto filter = value.find("filter"); filter != value.end()) {
        key = readDrawCallKeyJson(*filter);
        // With full masks the mode comparisons in matchesDrawCall become plain equality.
        mask.otherModeL = mask.otherModeH = mask.geometryMode = allBits32;
        // A signed 32-bit number, widened with its sign.
        mask.attribute = static_cast<std::uint64_t>(std::int64_t{filter->value("enabledAttributes", std::int32_t{0})});
    } else {
        const auto keyValue = value.find("key");
        key = keyValue != value.end() ? readDrawCallKeyJson(*keyValue) : DrawCallModRecord{};
        const auto maskValue = value.find("mask");
        mask = maskValue != value.end() ? readDrawCallMaskJson(*maskValue) : DrawCallMask{};
    }
    materialPresetName = value.value("materialPresetName", std::string{});
    return true;
}

bool PresetDrawCall::writeJson(json& value) const {
    if (!PresetBase::writeJson(value)) return false;
    // The newer form is written whichever one was read, so a preset loaded from "filter" is saved
    // with its key and mask spelled out.
    value["key"] = writeDrawCallKeyJson(key);
    value["mask"] = writeDrawCallMaskJson(mask);
    value["materialPresetName"] = materialPresetName;
    return true;
}

DrawCallModRecord makeDrawCallKey(const DrawCall& draw, const std::vector<TextureRecord>& textures) {
    DrawCallModRecord key{};
    key.combineL = static_cast<std::uint32_t>(draw.combine);
    key.combineH = static_cast<std::uint32_t>(draw.combine >> 32);
    key.otherModeL = static_cast<std::uint32_t>(draw.otherMode);
    key.otherModeH = static_cast<std::uint32_t>(draw.otherMode >> 32);
    key.geometryMode = draw.geometryMode;
    const std::uint32_t slots = std::min<std::uint32_t>(draw.tileCount, 8);
    for (std::uint32_t i = 0; i < slots; i++) {
        const std::size_t index = std::size_t{draw.firstTile} + i;
        // Later indices would lie past the end too, hence the break; the slots not reached stay 0.
        if (index >= textures.size()) break;
        const TextureRecord& texture = textures[index];
        if (texture.fromFramebuffer == 0 && texture.hash != 0) key.tmemHashes[i] = texture.hash;
    }
    return key;
}

bool matchesDrawCall(const PresetDrawCall& preset, const DrawCallModRecord& key) {
    const std::uint64_t attribute = preset.mask.attribute;
    const DrawCallModRecord& wanted = preset.key;
    // One direction alone would accept a draw that samples an extra texture; the second refuses
    // it. The order of the hashes does not matter.
    if ((attribute & draw_call_attribute::textures) != 0 &&
        (!allListed(wanted.tmemHashes, key.tmemHashes) || !allListed(key.tmemHashes, wanted.tmemHashes))) {
        return false;
    }
    // Both words: a draw that shares only one of them runs another combiner.
    if ((attribute & draw_call_attribute::combine) != 0 &&
        (wanted.combineL != key.combineL || wanted.combineH != key.combineH)) {
        return false;
    }
    const DrawCallMask& mask = preset.mask;
    // Bits outside the mask drop out: with mask 0x0F, the words 0x13 and 0x23 both leave 3 and
    // agree.
    if ((attribute & draw_call_attribute::otherMode) != 0 &&
        ((wanted.otherModeL & mask.otherModeL) != (key.otherModeL & mask.otherModeL) ||
         (wanted.otherModeH & mask.otherModeH) != (key.otherModeH & mask.otherModeH))) {
        return false;
    }
    if ((attribute & draw_call_attribute::geometryMode) != 0 &&
        (wanted.geometryMode & mask.geometryMode) != (key.geometryMode & mask.geometryMode)) {
        return false;
    }
    return true;
}

// The struct's 8-byte alignment rounds its 84 bytes up to 88. The padding has no defined value and
// must stay out of the hash, or equal keys could hash differently.
std::uint64_t hashDrawCallKey(const DrawCallModRecord& key) { return XXH3_64bits(&key, drawCallKeyBytes); }

std::span<const std::int32_t> DrawCallPresetResolver::resolve(const DrawCallModRecord& key,
                                                              const std::map<std::string, PresetMaterial>& materials) {
    // Returns before anything is stored, so a key seen while the library is empty is still
    // resolved once there are presets.
    if (library.empty()) return {};
    // Inserted empty before the search, so a key without matches is remembered as well.
    const auto [entry, added] = m_callMaterials.try_emplace(hashDrawCallKey(key));
    std::vector<std::int32_t>& positions = entry->second;
    if (!added) return positions;
    for (const auto& [name, preset] : library) {
        if (!preset.enabled || !matchesDrawCall(preset, key)) continue;
        const auto material = materials.find(preset.materialPresetName);
        if (material == materials.end()) continue;
        // The position offered is the table's current size, which is where push_back then puts the
        // copy: with two materials stored, a new name gets 2. Nothing may grow the table between
        // the two steps.
        const auto [index, first] =
            m_materialIndex.try_emplace(preset.materialPresetName, static_cast<std::int32_t>(m_materialTable.size()));
        if (first) m_materialTable.push_back(material->second);
        positions.push_back(index->second);
    }
    return positions;
}

}  // namespace Kiln
