/*
 * Keeps loaded replacement images findable and decides which may go when the budget is exceeded.
 * add files an image under a key hashed from pack and path and enters it in the residency as
 * unused or pinned; addUse and releaseUse then take it off and put it back on the unused list.
 * evict works from the front of that list and undoes what add recorded. The two maps, key to
 * record and image to key, must change together, because eviction starts from an image pointer.
 */
#include "render/core/replacement_map.h"

#include <algorithm>
#include <cstring>

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

namespace Kiln {

// Bytes move only on the step from no use to the first: a 4096-byte image shown by three slots
// adds 4096 once. A pinned image was counted when pinned, so it only gains a use.
void ReplacementResidency::addUse(LoadedReplacement* replacement) {
    Record& record = records[replacement];
    if (record.useCount == 0 && !record.pinned) {
        if (record.listedUnused) {
            unused.erase(record.unusedPosition);
            record.listedUnused = false;
        }
        bytesInUse += replacement->byteSize;
    }
    record.useCount++;
}

void ReplacementResidency::releaseUse(LoadedReplacement* replacement) {
    auto found = records.find(replacement);
    // An unknown image or a surplus release is ignored, which keeps the unsigned count from
    // wrapping below zero.
    if (found == records.end() || found->second.useCount == 0) {
        return;
    }
    Record& record = found->second;
    if (--record.useCount == 0 && !record.pinned) {
        // The stored iterator lets addUse, addPinned and forget unlink this image without a
        // search; list iterators stay valid while other elements come and go.
        record.unusedPosition = unused.insert(unused.end(), replacement);
        record.listedUnused = true;
        bytesInUse -= std::min(bytesInUse, replacement->byteSize);
    }
}

void ReplacementResidency::addUnused(LoadedReplacement* replacement) {
    Record& record = records[replacement];
    if (record.listedUnused || record.useCount != 0 || record.pinned) {
        return;
    }
    record.unusedPosition = unused.insert(unused.end(), replacement);
    record.listedUnused = true;
}

void ReplacementResidency::addPinned(LoadedReplacement* replacement) {
    Record& record = records[replacement];
    if (record.pinned) {
        return;
    }
    if (record.listedUnused) {
        unused.erase(record.unusedPosition);
        record.listedUnused = false;
    }
    // With a use count above zero, addUse has already counted these bytes.
    if (record.useCount == 0) {
        bytesInUse += replacement->byteSize;
    }
    record.pinned = true;
}

// Leaves bytesInUse alone: evict passes images from the unused list, whose bytes are not in that
// sum.
void ReplacementResidency::forget(LoadedReplacement* replacement) {
    auto found = records.find(replacement);
    if (found == records.end()) {
        return;
    }
    if (found->second.listedUnused) {
        unused.erase(found->second.unusedPosition);
    }
    records.erase(found);
}

std::uint64_t ReplacementMap::keyOf(std::uint32_t packIndex, std::string_view path) {
    XXH3_state_t state;
    XXH3_64bits_reset(&state);
    // Shifting the bytes out fixes their order on every host: index 0x0102 hashes as 02 01 00 00.
    const std::uint8_t index[4] = {static_cast<std::uint8_t>(packIndex), static_cast<std::uint8_t>(packIndex >> 8),
                                   static_cast<std::uint8_t>(packIndex >> 16),
                                   static_cast<std::uint8_t>(packIndex >> 24)};
    XXH3_64bits_update(&state, index, sizeof index);
    XXH3_64bits_update(&state, path.data(), path.size());
    return XXH3_64bits_digest(&state);
}

LoadedReplacement* ReplacementMap::add(std::unique_ptr<LoadedReplacement> texture, std::uint32_t packIndex,
                                       const std::string& path, bool idle,
                                       std::vector<std::unique_ptr<LoadedReplacement>>& discarded) {
    const std::uint64_t key = keyOf(packIndex, path);
    const auto found = loadedByKey.find(key);
    if (found != loadedByKey.end()) {
        discarded.push_back(std::move(texture));
        return found->second.texture.get();
    }
    // The raw pointer is taken before the move below empties the unique_ptr.
    LoadedReplacement* added = texture.get();
    loadedByKey.emplace(key, LoadedRecord{packIndex, path, std::move(texture)});
    loadedByTexture.emplace(added, key);
    cachedMemory += added->byteSize;
    if (idle) {
        residency.addUnused(added);
    } else {
        residency.addPinned(added);
    }
    return added;
}

LoadedReplacement* ReplacementMap::getFromRelativePath(std::uint32_t packIndex, const std::string& path) const {
    const auto found = loadedByKey.find(keyOf(packIndex, path));
    return found == loadedByKey.end() ? nullptr : found->second.texture.get();
}

void ReplacementMap::evict(std::vector<std::unique_ptr<LoadedReplacement>>& output) {
    while (cachedMemoryLimit < cachedMemory && !residency.unused.empty()) {
        LoadedReplacement* oldest = residency.unused.front();
        // Unlinks the front element, so the loop advances even where it continues early.
        residency.forget(oldest);
        const auto byTexture = loadedByTexture.find(oldest);
        if (byTexture == loadedByTexture.end()) {
            continue;  // not a pack's image: nothing cached to give back
        }
        const auto record = loadedByKey.find(byTexture->second);
        loadedByTexture.erase(byTexture);
        if (record == loadedByKey.end()) {
            continue;
        }
        if (record->second.packIndex < packs.size()) {
            packs[record->second.packIndex].requestedPaths.erase(record->second.path);
        }
        // The image is still alive here and after the move, since output takes over its ownership.
        cachedMemory -= std::min(cachedMemory, oldest->byteSize);
        output.push_back(std::move(record->second.texture));
        loadedByKey.erase(record);
    }
}

void ReplacementMap::clear(std::vector<std::unique_ptr<LoadedReplacement>>& output) {
    for (auto& [key, record] : loadedByKey) {
        output.push_back(std::move(record.texture));
    }
    for (auto& [path, lowMip] : lowMipTextures) {
        output.push_back(std::move(lowMip.texture));
    }
    loadedByKey.clear();
    loadedByTexture.clear();
    // The residency is keyed by image pointers, which may dangle once the owner of output frees
    // the images.
    residency = {};
    lowMipTextures.clear();
    directories.clear();
    hashVersions.clear();
    // The packs go too: searched with no hash version left, every lookup would use hash 0, and a
    // stream match would reach into their emptied requests.
    packs.clear();
    cachedMemory = 0;
    directoryEditable = false;
}

}  // namespace Kiln
