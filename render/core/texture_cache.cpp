#include "render/core/texture_cache.h"

#include <algorithm>

namespace Kiln {

namespace {

void destroyEntry(TextureEntry* entry) {
    // The TMEM bytes, then the view, then the texture it views, then the entry.
    entry->tmemBytes = {};
    entry->view.reset();
    entry->texture.reset();
    delete entry;
}

std::uint64_t roundUp(std::uint64_t value, std::uint64_t granule) { return (value + granule - 1) / granule * granule; }

}  // namespace

void ReplacementResidency::addUse(ReplacementTexture* replacement) {
    Record& record = records[replacement];
    if (record.useCount == 0) {
        if (record.listedUnused) {
            unused.erase(record.unusedPosition);
            record.listedUnused = false;
        }
        bytesInUse += replacement->byteSize;
    }
    record.useCount++;
}

void ReplacementResidency::releaseUse(ReplacementTexture* replacement) {
    auto found = records.find(replacement);
    if (found == records.end() || found->second.useCount == 0) {
        return;
    }
    Record& record = found->second;
    if (--record.useCount == 0) {
        record.unusedPosition = unused.insert(unused.end(), replacement);
        record.listedUnused = true;
        bytesInUse -= std::min(bytesInUse, replacement->byteSize);
    }
}

void SlotBits::set(std::uint32_t slot, bool value) {
    if (slot / 32 >= m_words.size()) {
        if (!value) {
            return;
        }
        m_words.resize(slot / 32 + 1, 0);
    }
    const std::uint32_t bit = 1u << (slot % 32);
    m_words[slot / 32] = value ? (m_words[slot / 32] | bit) : (m_words[slot / 32] & ~bit);
}

std::uint32_t TextureSlotMap::add(std::uint64_t hash, std::uint64_t creationFrame, TextureEntry* entry) {
    std::uint32_t slot = 0;
    if (!freeSlots.empty()) {
        slot = freeSlots.back();
        freeSlots.pop_back();
    } else {
        slot = static_cast<std::uint32_t>(slotTextures.size());
        slotTextures.push_back(nullptr);
        textureSizes.push_back({});
        replacementTextures.push_back(nullptr);
        replacementSizes.push_back({});
        replacementScales.push_back({1.0f, 1.0f});
        slotHashes.push_back(0);
        slotVersions.push_back(0);
        creationFrames.push_back(0);
        lruPositions.push_back(lruList.end());
    }
    slotTextures[slot] = entry;
    textureSizes[slot] = {static_cast<float>(entry->width), static_cast<float>(entry->height), 1.0f};
    replacementTextures[slot] = nullptr;
    preloadedReplacementBits.set(slot, false);
    usedReplacementBits.set(slot, false);
    replacementScales[slot] = {1.0f, 1.0f};
    slotHashes[slot] = hash;
    creationFrames[slot] = creationFrame;
    slotVersions[slot]++;
    version++;
    hashToSlot[hash] = slot;
    lruPositions[slot] = lruList.insert(lruList.begin(), LruNode{slot, creationFrame});
    return slot;
}

void TextureSlotMap::setReplacement(std::uint32_t slot, ReplacementTexture* replacement, bool preload) {
    if (slot >= slotTextures.size() || slotTextures[slot] == nullptr || replacement == nullptr) {
        return;
    }
    if (replacementTextures[slot] == replacement) {
        preloadedReplacementBits.set(slot, preload);
        return;
    }
    if (usedReplacementBits.test(slot) && replacementTextures[slot] != nullptr) {
        releaseReplacement(replacementTextures[slot]);
    }
    const TextureEntry& entry = *slotTextures[slot];
    replacementTextures[slot] = replacement;
    preloadedReplacementBits.set(slot, preload);
    usedReplacementBits.set(slot, true);
    replacementScales[slot] = {entry.width == 0 ? 1.0f : static_cast<float>(replacement->width) / entry.width,
                               entry.height == 0 ? 1.0f : static_cast<float>(replacement->height) / entry.height};
    replacementSizes[slot] = {static_cast<float>(replacement->width), static_cast<float>(replacement->height),
                              static_cast<float>(replacement->mipLevels)};
    slotVersions[slot]++;
    version++;
    replacementResidency.addUse(replacement);
}

bool TextureSlotMap::use(std::uint64_t hash, std::uint64_t frame, UseResult& out) {
    out.scale = {1.0f, 1.0f};
    out.replacementHasMips = false;
    out.preloaded = false;
    auto found = hashToSlot.find(hash);
    if (found == hashToSlot.end()) {
        out.slot = 0;
        return false;
    }
    const std::uint32_t s = found->second;
    out.slot = s;
    if (replacementsEnabled && replacementTextures[s] != nullptr) {
        out.hasReplacement = true;
        out.scale = replacementScales[s];
        out.sizes = replacementSizes[s];
        out.replacementHasMips = replacementTextures[s]->mipLevels > 1;
        out.preloaded = preloadedReplacementBits.test(s);
    } else {
        out.hasReplacement = false;
        out.sizes = textureSizes[s];
    }
    if (lruPositions[s] != lruList.end()) {
        lruList.erase(lruPositions[s]);
    }
    lruPositions[s] = lruList.insert(lruList.begin(), LruNode{s, frame});
    return true;
}

bool TextureSlotMap::evict(std::uint64_t frame, std::vector<std::uint64_t>& evictedHashes) {
    evictedHashes.clear();
    std::uint64_t budget = 0;
    // From the least recently used end; erasing a node leaves the walk on the next newer one.
    auto node = lruList.end();
    while (node != lruList.begin()) {
        --node;
        const std::uint32_t s = node->slot;
        const std::uint64_t age = frame - node->lastUseFrame;
        const std::uint64_t lifetime = node->lastUseFrame - creationFrames[s];
        const std::uint64_t threshold = std::clamp(lifetime, minimumThreshold, maximumThreshold);
        if (age < threshold) {
            if (age == 0) {
                break;
            }
            continue;
        }
        const TextureEntry* entry = slotTextures[s];
        if (age < keepAge && entry != nullptr && entry->decodedFromTile && replacementTextures[s] == nullptr &&
            entry->width >= 1 && entry->width <= keepMaximumSide && entry->height >= 1 &&
            entry->height <= keepMaximumSide) {
            const std::uint64_t sum =
                budget + roundUp(std::uint64_t{entry->width} * entry->height * 4, keepGranule) + keepGranule;
            if (sum <= keepBudget) {
                budget = sum;
                continue;
            }
        }
        const std::uint64_t h = slotHashes[s];
        if (slotTextures[s] != nullptr) {
            pendingDeletion.push_back(slotTextures[s]);
        }
        slotTextures[s] = nullptr;
        replacementScales[s] = {1.0f, 1.0f};
        slotHashes[s] = 0;
        creationFrames[s] = 0;
        freeSlots.push_back(s);
        lruPositions[s] = lruList.end();
        hashToSlot.erase(h);
        evictedHashes.push_back(h);
        node = lruList.erase(node);
        if (usedReplacementBits.test(s) && replacementTextures[s] != nullptr) {
            releaseReplacement(replacementTextures[s]);
        }
        replacementTextures[s] = nullptr;
        preloadedReplacementBits.set(s, false);
        usedReplacementBits.set(s, false);
    }
    return !evictedHashes.empty();
}

void TextureSlotMap::releaseReplacement(ReplacementTexture* replacement) { replacementResidency.releaseUse(replacement); }

TextureCache::~TextureCache() {
    for (TextureEntry* entry : slotMap.slotTextures) {
        if (entry != nullptr) {
            destroyEntry(entry);
        }
    }
    destroyPending();
}

void TextureCache::destroyPending() {
    for (TextureEntry* entry : slotMap.pendingDeletion) {
        destroyEntry(entry);
    }
    slotMap.pendingDeletion.clear();
}

void TextureCache::holdTextures() {
    std::lock_guard lock(textureMutex);
    holdCount++;
}

void TextureCache::releaseTextures() {
    std::lock_guard lock(textureMutex);
    if (--holdCount == 0) {
        destroyPending();
    }
}

bool TextureCache::evict(std::uint64_t frame, std::vector<std::uint64_t>& evictedHashes) {
    std::lock_guard lock(textureMutex);
    return slotMap.evict(frame, evictedHashes);
}

TextureEntry* TextureCache::getTexture(std::uint32_t slot) {
    std::lock_guard lock(textureMutex);
    return slot < slotMap.slotTextures.size() ? slotMap.slotTextures[slot] : nullptr;
}

bool TextureCache::useTexture(std::uint64_t hash, std::uint64_t frame, std::uint32_t& slot) {
    TextureSlotMap::UseResult result;
    const bool found = useTextureDetailed(hash, frame, result);
    slot = result.slot;
    return found;
}

bool TextureCache::useTextureDetailed(std::uint64_t hash, std::uint64_t frame, TextureSlotMap::UseResult& out) {
    std::lock_guard lock(textureMutex);
    return slotMap.use(hash, frame, out);
}

std::uint32_t TextureCache::addTexture(std::uint64_t hash, std::uint64_t creationFrame,
                                       std::unique_ptr<TextureEntry> entry) {
    std::lock_guard lock(textureMutex);
    return slotMap.add(hash, creationFrame, entry.release());
}

void TextureCache::queueGPUUploadTMEM(std::uint64_t hash, std::uint64_t frameId, const std::uint8_t* bytes,
                                      std::size_t byteCount, std::uint16_t width, std::uint16_t height,
                                      std::uint32_t tlut, const TileDescriptor& tile, bool decodedFromTile) {
    TextureUpload upload;
    upload.hash = hash;
    upload.creationFrame = frameId;
    if (bytes != nullptr && byteCount != 0) {
        upload.bytes.assign(bytes, bytes + byteCount);
    }
    upload.width = width;
    upload.height = height;
    upload.tlut = tlut;
    upload.tile = tile;
    upload.decodeTMEM = decodedFromTile;
    {
        std::lock_guard lock(uploadQueueMutex);
        uploadQueue.push_back(std::move(upload));
    }
    uploadQueueChanged.notify_all();
}

}  // namespace Kiln
