#include "render/core/texture_cache.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "render/core/descriptor_sets.h"
#include "render/core/render_worker.h"
#include "render/core/shader_library.h"
#include "render/core/texture_descs.h"
#include "render/core/thread_utilities.h"

namespace Kiln {

namespace {

void destroyEntry(TextureEntry* entry) {
    // The TMEM bytes, then the view, then the texture it views, then the raw bytes' texture.
    entry->tmemBytes = {};
    entry->view.reset();
    entry->texture.reset();
    entry->tmemTexture.reset();
    delete entry;
}

std::uint64_t roundUp(std::uint64_t value, std::uint64_t granule) { return (value + granule - 1) / granule * granule; }

// Process-wide: the names of a later cache go on counting.
std::atomic<std::uint64_t> g_tmemTextureCount = 0;
std::atomic<std::uint64_t> g_decodedTextureCount = 0;

void recordBarriers(rhi::RenderCommandList& list, std::uint32_t stages,
                    const std::vector<rhi::RenderTextureBarrier>& barriers) {
    if (!barriers.empty()) {
        list.barriers(stages, nullptr, 0, barriers.data(), static_cast<std::uint32_t>(barriers.size()));
    }
}

}  // namespace

void ReplacementResidency::addUse(LoadedReplacement* replacement) {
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

void ReplacementResidency::releaseUse(LoadedReplacement* replacement) {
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

void TextureSlotMap::setReplacement(std::uint32_t slot, LoadedReplacement* replacement, bool preload) {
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

void TextureSlotMap::releaseReplacement(LoadedReplacement* replacement) { replacementResidency.releaseUse(replacement); }

TextureCache::TextureCache() = default;

TextureCache::TextureCache(RenderWorker* directWorker, RenderWorker* copyWorker, std::uint32_t streamThreadCount,
                           const ShaderLibrary* shaderLibrary)
    : m_directWorker(directWorker), m_copyWorker(copyWorker), m_shaderLibrary(shaderLibrary) {
    static_cast<void>(streamThreadCount);  // no texture packs: nothing to stream
    rhi::RenderDevice& device = *m_directWorker->device;
    m_copySemaphore = device.createCommandSemaphore();
    rhi::RenderPoolDesc poolDesc;
    poolDesc.heapType = rhi::RenderHeapType::UPLOAD;
    m_uploadPool = device.createPool(poolDesc);
    m_uploadThreadRunning = true;
    m_uploadThread = std::thread([this] { uploadLoop(); });
}

TextureCache::~TextureCache() {
    if (m_uploadThread.joinable()) {
        {
            // Under the queue's lock, so the worker cannot miss the wake-up between its test and its wait.
            std::lock_guard lock(uploadQueueMutex);
            m_uploadThreadRunning = false;
        }
        uploadQueueChanged.notify_all();
        m_uploadThread.join();
        {
            std::lock_guard lock(uploadQueueMutex);
            uploadQueue.clear();
        }
        uploadQueueFinished.notify_all();
    }
    m_descriptorSets.clear();
    m_tmemUploadBuffers.clear();
    m_uploadPool.reset();
    m_copySemaphore.reset();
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

void TextureCache::waitForUploads() {
    std::unique_lock lock(uploadQueueMutex);
    uploadQueueFinished.wait(lock, [this] { return uploadQueue.empty() || !m_uploadThreadRunning; });
}

void TextureCache::uploadLoop() {
    setCurrentThreadName("Kiln Texture");
    std::vector<TextureUpload> batch;
    std::vector<std::unique_ptr<TextureEntry>> newEntries;
    while (m_uploadThreadRunning) {
        batch.clear();
        newEntries.clear();
        {
            std::unique_lock lock(uploadQueueMutex);
            uploadQueueChanged.wait(lock, [this] { return !m_uploadThreadRunning || !uploadQueue.empty(); });
            if (!m_uploadThreadRunning) {
                break;
            }
            // A copy: the uploads stay queued until they are visible in the slot table.
            batch = uploadQueue;
        }
        uploadBatch(batch, newEntries);
        publish(batch, newEntries);
        {
            std::lock_guard lock(uploadQueueMutex);
            // Uploads queued during the batch stay for the next one.
            uploadQueue.erase(uploadQueue.begin(), uploadQueue.begin() + static_cast<std::ptrdiff_t>(batch.size()));
        }
        uploadQueueFinished.notify_all();
    }
}

void TextureCache::uploadBatch(const std::vector<TextureUpload>& batch,
                               std::vector<std::unique_ptr<TextureEntry>>& newEntries) {
    rhi::RenderDevice& device = *m_directWorker->device;
    {
        std::lock_guard lock(m_uploadBufferMutex);
        while (m_tmemUploadBuffers.size() < batch.size()) {
            rhi::RenderBufferDesc desc;
            desc.size = tmemSize;
            desc.heapType = rhi::RenderHeapType::UPLOAD;
            m_tmemUploadBuffers.push_back(m_uploadPool->createBuffer(desc));
        }
    }
    while (m_descriptorSets.size() < batch.size()) {
        m_descriptorSets.push_back(std::make_unique<TextureStorageDescriptorSet>(&device));
    }

    using rhi::RenderTextureLayout;
    std::vector<rhi::RenderTextureBarrier> copyBarriers;
    std::vector<rhi::RenderTextureBarrier> preDecodeBarriers;
    std::vector<rhi::RenderTextureBarrier> postDecodeBarriers;
    rhi::RenderCommandList& copyList = *m_copyWorker->commandList;
    copyList.begin();
    for (std::size_t i = 0; i < batch.size(); i++) {
        const TextureUpload& upload = batch[i];
        auto entry = std::make_unique<TextureEntry>();
        entry->creationFrame = upload.creationFrame;
        entry->width = upload.width;
        entry->height = upload.height;
        entry->tlut = upload.tlut;
        entry->tile = upload.tile;
        entry->decodedFromTile = upload.decodeTMEM;
        entry->tmemBytes = upload.bytes;
        entry->format = rhi::RenderFormat::R8_UINT;
        // The queue never holds more than TMEM; a longer upload is cut to it.
        const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(upload.bytes.size(), tmemSize));
        entry->tmemTexture = device.createTexture(byteTexture1DDesc(count == 0 ? 1 : count));
        entry->tmemTexture->setName("Texture Cache TMEM #" + std::to_string(g_tmemTextureCount++));
        if (!upload.bytes.empty()) {
            // A buffer without memory maps to nothing: its device has stopped, and what this
            // batch makes is never drawn.
            rhi::RenderBuffer& buffer = *m_tmemUploadBuffers[i];
            if (void* mapped = buffer.map(); mapped != nullptr) {
                std::memcpy(mapped, upload.bytes.data(), count);
                buffer.unmap();
            }
        }
        copyBarriers.push_back({entry->tmemTexture.get(), RenderTextureLayout::COPY_DEST});
        newEntries.push_back(std::move(entry));
    }
    recordBarriers(copyList, rhi::RenderBarrierStage::COPY, copyBarriers);
    for (std::size_t i = 0; i < batch.size(); i++) {
        const TextureUpload& upload = batch[i];
        TextureEntry& entry = *newEntries[i];
        if (!upload.bytes.empty()) {
            const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(upload.bytes.size(), tmemSize));
            rhi::RenderTextureCopyLocation destination;
            destination.texture = entry.tmemTexture.get();
            destination.type = rhi::RenderTextureCopyType::SUBRESOURCE;
            destination.subresource = {0, 0};
            rhi::RenderTextureCopyLocation source;
            source.buffer = m_tmemUploadBuffers[i].get();
            source.type = rhi::RenderTextureCopyType::PLACED_FOOTPRINT;
            source.placedFootprint = {rhi::RenderFormat::R8_UINT, count, 1, 1, count, 0};
            copyList.copyTextureRegion(destination, source);
        }
        preDecodeBarriers.push_back({entry.tmemTexture.get(), RenderTextureLayout::SHADER_READ});
        if (upload.decodeTMEM) {
            entry.format = rhi::RenderFormat::R8G8B8A8_UNORM;
            entry.texture = device.createTexture(texture2DDesc(
                std::max<std::uint32_t>(upload.width, 1), std::max<std::uint32_t>(upload.height, 1),
                rhi::RenderFormat::R8G8B8A8_UNORM,
                rhi::RenderTextureFlag::STORAGE | rhi::RenderTextureFlag::UNORDERED_ACCESS));
            entry.texture->setName("Texture Cache RGBA32 #" + std::to_string(g_decodedTextureCount++));
            rhi::RenderDescriptorSet& set = *m_descriptorSets[i]->get();
            set.setTexture(m_descriptorSets[i]->texture, entry.tmemTexture.get(), RenderTextureLayout::SHADER_READ);
            set.setTexture(m_descriptorSets[i]->storageTexture, entry.texture.get(), RenderTextureLayout::GENERAL);
            preDecodeBarriers.push_back({entry.texture.get(), RenderTextureLayout::GENERAL});
        }
    }
    copyList.end();
    {
        const rhi::RenderCommandList* lists[] = {&copyList};
        rhi::RenderCommandSemaphore* signal[] = {m_copySemaphore.get()};
        m_copyWorker->commandQueue->executeCommandLists(lists, 1, nullptr, 0, signal, 1, nullptr);
    }

    rhi::RenderCommandList& decodeList = *m_directWorker->commandList;
    decodeList.begin();
    const std::uint32_t stages = rhi::RenderBarrierStage::GRAPHICS | rhi::RenderBarrierStage::COMPUTE;
    recordBarriers(decodeList, stages, preDecodeBarriers);
    for (std::size_t i = 0; i < batch.size(); i++) {
        const TextureUpload& upload = batch[i];
        if (!upload.decodeTMEM) {
            continue;
        }
        const std::uint32_t constants[8] = {upload.width,
                                            upload.height,
                                            upload.tile.fmt,
                                            upload.tile.siz,
                                            std::uint32_t{upload.tile.tmem} * 8,
                                            std::uint32_t{upload.tile.line} * 8,
                                            upload.tlut,
                                            upload.tile.palette};
        decodeList.setPipeline(m_shaderLibrary->textureDecode.pipeline.get());
        decodeList.setComputePipelineLayout(m_shaderLibrary->textureDecode.layout.get());
        decodeList.setComputePushConstants(0, constants, 0, sizeof constants);
        decodeList.setComputeDescriptorSet(m_descriptorSets[i]->get(), 0);
        decodeList.dispatch((std::uint32_t{upload.width} + 7) / 8, (std::uint32_t{upload.height} + 7) / 8, 1);
        postDecodeBarriers.push_back({newEntries[i]->texture.get(), RenderTextureLayout::SHADER_READ});
    }
    recordBarriers(decodeList, stages, postDecodeBarriers);
    decodeList.end();
    {
        const rhi::RenderCommandList* lists[] = {&decodeList};
        rhi::RenderCommandSemaphore* wait[] = {m_copySemaphore.get()};
        m_directWorker->commandQueue->executeCommandLists(lists, 1, wait, 1, nullptr, 0,
                                                          m_directWorker->commandFence.get());
    }
    m_directWorker->wait();
}

void TextureCache::publish(const std::vector<TextureUpload>& batch,
                           std::vector<std::unique_ptr<TextureEntry>>& newEntries) {
    std::vector<std::unique_ptr<TextureEntry>> duplicates;
    {
        std::lock_guard lock(textureMutex);
        for (std::size_t i = 0; i < batch.size(); i++) {
            // A hash queued twice keeps the texture published first: a second add would leave
            // the first slot without its hash, never to be evicted.
            if (slotMap.hashToSlot.contains(batch[i].hash)) {
                duplicates.push_back(std::move(newEntries[i]));
                continue;
            }
            slotMap.add(batch[i].hash, batch[i].creationFrame, newEntries[i].release());
        }
    }
    for (auto& entry : duplicates) {
        destroyEntry(entry.release());
    }
}

}  // namespace Kiln
