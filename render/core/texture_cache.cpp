/*
 * Turns queued texture memory bytes into GPU textures and keeps them in a slot table with
 * least-recently-used eviction and optional replacement textures. The upload thread takes a batch,
 * copies on the copy queue, decodes on the direct queue, waits for the GPU and only then publishes
 * under textureMutex. Stream workers load replacements from packs and hand them back through
 * streamResultQueue, which wakes the same upload thread. Evicted entries wait in a pending list
 * until no holder is left, so raw pointers stay usable during a hold.
 */
#include "render/core/texture_cache.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "render/core/descriptor_sets.h"
#include "render/core/presentation_history.h"
#include "render/core/render_worker.h"
#include "render/core/shader_library.h"
#include "render/core/texture_descs.h"
#include "render/core/thread_utilities.h"
#include "runtime/diagnostics/diagnostics.h"

namespace Kiln {

namespace {

// Takes ownership of an entry that has left the slot table or never entered it. The GPU must be
// done with it, as the resources go at once.
void destroyEntry(TextureEntry* entry) {
    // The TMEM bytes, then the view, then the texture it views, then the raw bytes' texture.
    entry->tmemBytes = {};
    entry->view.reset();
    entry->texture.reset();
    entry->tmemTexture.reset();
    delete entry;
}

// The granule must not be zero. With a granule of 4, the value 5 gives (5 + 3) / 4 * 4 = 8, and 8
// stays 8.
std::uint64_t roundUp(std::uint64_t value, std::uint64_t granule) { return (value + granule - 1) / granule * granule; }

// Process-wide: the names of a later cache go on counting.
std::atomic<std::uint64_t> g_tmemTextureCount = 0;
std::atomic<std::uint64_t> g_decodedTextureCount = 0;

// An empty list records nothing. That happens when a batch holds replacement checks but no
// uploads.
void recordBarriers(rhi::RenderCommandList& list, std::uint32_t stages,
                    const std::vector<rhi::RenderTextureBarrier>& barriers) {
    if (!barriers.empty()) {
        list.barriers(stages, nullptr, 0, barriers.data(), static_cast<std::uint32_t>(barriers.size()));
    }
}

}  // namespace

// Bits are packed 32 to a word: slot 37 is bit 5 of word 1. The words grow only when a bit is set,
// so clearing a slot beyond them returns without allocating.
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

// Puts an entry in a free slot, or in a new one at the end, and makes it the most recently used.
// The table owns the entry from here on. The hash must not be in the map yet, or the older slot
// would lose its way back from hash to slot.
std::uint32_t TextureSlotMap::add(std::uint64_t hash, std::uint64_t creationFrame, TextureEntry* entry) {
    std::uint32_t slot = 0;
    if (!freeSlots.empty()) {
        slot = freeSlots.back();
        freeSlots.pop_back();
    } else {
        // The per-slot vectors grow together, so one slot number indexes all of them.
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
    // The third component is the mip count, as in replacementSizes; the texture itself has one
    // level.
    textureSizes[slot] = {static_cast<float>(entry->width), static_cast<float>(entry->height), 1.0f};
    replacementTextures[slot] = nullptr;
    shiftedReplacementBits.set(slot, false);
    referencedReplacementBits.set(slot, false);
    replacementScales[slot] = {1.0f, 1.0f};
    slotHashes[slot] = hash;
    creationFrames[slot] = creationFrame;
    // The version is raised and not reset, so a reused slot differs from what a reader saw there
    // before.
    slotVersions[slot]++;
    version++;
    hashToSlot[hash] = slot;
    lruPositions[slot] = lruList.insert(lruList.begin(), LruNode{slot, creationFrame});
    return slot;
}

// Points a slot at a replacement and keeps the use count in step. Nothing happens for a slot out
// of range, an empty slot or a null replacement. The referenced flag records whether this slot
// holds a use that must be given back later; low-mip placeholders and preloads are set without
// one.
void TextureSlotMap::setReplacement(std::uint32_t slot, LoadedReplacement* replacement, bool shifted,
                                    bool referenced) {
    if (slot >= slotTextures.size() || slotTextures[slot] == nullptr || replacement == nullptr) {
        return;
    }
    // The same texture again changes only the shift. No second use is counted, so one later
    // release still balances it.
    if (replacementTextures[slot] == replacement) {
        shiftedReplacementBits.set(slot, shifted);
        return;
    }
    // The old use is given back before the bit is overwritten, because the bit describes the old
    // texture.
    if (referencedReplacementBits.test(slot) && replacementTextures[slot] != nullptr) {
        releaseReplacement(replacementTextures[slot]);
    }
    const TextureEntry& entry = *slotTextures[slot];
    replacementTextures[slot] = replacement;
    shiftedReplacementBits.set(slot, shifted);
    referencedReplacementBits.set(slot, referenced);
    // Scale from original to replacement: a 256 wide replacement for a 64 wide texture gives 4.0.
    // A side of zero gives 1.0 and avoids the division.
    replacementScales[slot] = {entry.width == 0 ? 1.0f : static_cast<float>(replacement->width) / entry.width,
                               entry.height == 0 ? 1.0f : static_cast<float>(replacement->height) / entry.height};
    replacementSizes[slot] = {static_cast<float>(replacement->width), static_cast<float>(replacement->height),
                              static_cast<float>(replacement->mipLevels)};
    slotVersions[slot]++;
    version++;
    if (referenced) {
        replacementMap.residency.addUse(replacement);
    }
}

// The slot is looked up by hash at the time of applying. If the texture was evicted since its
// check was made, the replacement is simply not applied.
void TextureSlotMap::replace(std::uint64_t hash, LoadedReplacement* replacement, bool shifted, bool referenced) {
    const auto found = hashToSlot.find(hash);
    if (found != hashToSlot.end()) {
        setReplacement(found->second, replacement, shifted, referenced);
    }
}

// Takes the replacements off the slots without giving back their uses one by one. The destructor
// follows it with a clear of the whole replacement map. Only slots that had a replacement get a
// new version, while the table's version rises in any case.
void TextureSlotMap::removeReplacements() {
    for (std::uint32_t slot = 0; slot < replacementTextures.size(); slot++) {
        if (replacementTextures[slot] == nullptr) {
            continue;
        }
        replacementTextures[slot] = nullptr;
        shiftedReplacementBits.set(slot, false);
        referencedReplacementBits.set(slot, false);
        replacementScales[slot] = {1.0f, 1.0f};
        slotVersions[slot]++;
    }
    version++;
}

// Looks up a hash, reports what to draw with and moves the slot to the front of the use list. On a
// miss the slot is 0, which is also a valid slot number, so the caller must go by the return
// value. Sizes and hasReplacement are left as they were in that case.
bool TextureSlotMap::use(std::uint64_t hash, std::uint64_t frame, UseResult& out) {
    out.scale = {1.0f, 1.0f};
    out.replacementHasMips = false;
    out.shifted = false;
    auto found = hashToSlot.find(hash);
    if (found == hashToSlot.end()) {
        out.slot = 0;
        return false;
    }
    const std::uint32_t s = found->second;
    out.slot = s;
    // With replacements switched off the slot reports its own size and a scale of 1. The
    // replacement stays attached, so switching back on needs no new load.
    if (replacementsEnabled && replacementTextures[s] != nullptr) {
        out.hasReplacement = true;
        out.scale = replacementScales[s];
        out.sizes = replacementSizes[s];
        out.replacementHasMips = replacementTextures[s]->mipLevels > 1;
        out.shifted = shiftedReplacementBits.test(s);
    } else {
        out.hasReplacement = false;
        out.sizes = textureSizes[s];
    }
    // The old node is removed before the new one goes in, which keeps one node per slot. The fresh
    // node carries the frame that evict measures age from.
    if (lruPositions[s] != lruList.end()) {
        lruList.erase(lruPositions[s]);
    }
    lruPositions[s] = lruList.insert(lruList.begin(), LruNode{s, frame});
    return true;
}

// Empties slots whose textures have gone unused for long enough and reports their hashes. The
// frame must not be below a node's last use, as the ages are unsigned differences. Entries are
// only moved to pendingDeletion here, since someone may still hold a pointer to them.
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
        // A texture that served long is kept longer. Created at frame 100 and last used at 160, it
        // has a lifetime of 60; if that lies within the two limits, it stays at frame 200 (age 40)
        // and goes at 220 (age 60).
        const std::uint64_t threshold = std::clamp(lifetime, minimumThreshold, maximumThreshold);
        if (age < threshold) {
            // Age 0 means this frame used the node, and the nodes before it were moved to the
            // front later still, so the walk can end. Other young nodes are merely skipped,
            // because thresholds differ and a newer node may have a shorter one.
            if (age == 0) {
                break;
            }
            continue;
        }
        const TextureEntry* entry = slotTextures[s];
        // Small decoded textures without a replacement may outstay their threshold, up to keepAge,
        // while they fit a shared budget. The walk starts at the oldest, so the oldest candidates
        // claim the budget first.
        if (age < keepAge && entry != nullptr && entry->decodedFromTile && replacementTextures[s] == nullptr &&
            entry->width >= 1 && entry->width <= keepMaximumSide && entry->height >= 1 &&
            entry->height <= keepMaximumSide) {
            // The cost is four bytes per texel rounded up to the granule, plus one granule more. A
            // 64 by 64 texture counts 16384 bytes before rounding. One that would exceed the
            // budget is evicted, but a smaller one later in the walk may still fit.
            const std::uint64_t sum =
                budget + roundUp(std::uint64_t{entry->width} * entry->height * 4, keepGranule) + keepGranule;
            if (sum <= keepBudget) {
                budget = sum;
                continue;
            }
        }
        // The hash is read before the slot is wiped, as both the map removal and the caller's list
        // need it.
        const std::uint64_t h = slotHashes[s];
        if (slotTextures[s] != nullptr) {
            pendingDeletion.push_back(slotTextures[s]);
        }
        slotTextures[s] = nullptr;
        slotVersions[s]++;  // the renderer rewrites the emptied slot
        replacementScales[s] = {1.0f, 1.0f};
        slotHashes[s] = 0;
        creationFrames[s] = 0;
        freeSlots.push_back(s);
        // The end position marks a slot without a node, which use tests before it erases.
        lruPositions[s] = lruList.end();
        hashToSlot.erase(h);
        evictedHashes.push_back(h);
        node = lruList.erase(node);
        // The use goes back only if this slot counted one; the bit is cleared afterwards so that
        // the next texture in the slot starts without it.
        if (referencedReplacementBits.test(s) && replacementTextures[s] != nullptr) {
            releaseReplacement(replacementTextures[s]);
        }
        replacementTextures[s] = nullptr;
        shiftedReplacementBits.set(s, false);
        referencedReplacementBits.set(s, false);
    }
    if (!evictedHashes.empty()) version++;
    return !evictedHashes.empty();
}

void TextureSlotMap::releaseReplacement(LoadedReplacement* replacement) { replacementMap.release(replacement); }

TextureCache::TextureCache() = default;

// Creates the GPU objects first and starts the threads last, as the upload thread may run at once.
// The running flag is set before that start, or the loop would end on its first test. The workers
// passed in are not owned and must outlive the cache.
TextureCache::TextureCache(RenderWorker* directWorker, RenderWorker* copyWorker, std::uint32_t streamThreadCount,
                           const ShaderLibrary* shaderLibrary)
    : m_directWorker(directWorker), m_copyWorker(copyWorker), m_shaderLibrary(shaderLibrary) {
    rhi::RenderDevice& device = *m_directWorker->device;
    m_loaderCommandList = m_copyWorker->commandQueue->createCommandList();
    m_copyFence = m_copyWorker->device->createCommandFence();
    m_copySemaphore = device.createCommandSemaphore();
    rhi::RenderPoolDesc poolDesc;
    poolDesc.heapType = rhi::RenderHeapType::UPLOAD;
    m_uploadPool = device.createPool(poolDesc);
    m_uploadThreadRunning = true;
    m_uploadThread = std::thread([this] { uploadLoop(); });
    // Every worker counts as active until its first wait: a wait issued before they run
    // returns only once all have gone idle.
    {
        std::lock_guard lock(streamMutex);
        activeStreamThreads = static_cast<std::int32_t>(streamThreadCount);
    }
    // Each stream worker gets its own command queue worker, so recording and waiting there need no
    // lock shared with the upload thread.
    for (std::uint32_t i = 0; i < streamThreadCount; i++) {
        streamWorkers.push_back(std::make_unique<StreamWorker>(this, &device));
    }
}

// Stops the producers before the consumers: stream workers first, since they push into
// streamResultQueue, then the upload thread, then the GPU objects it used. Only after both joins
// are the tables emptied without locks.
TextureCache::~TextureCache() {
    waitForReplacementStreaming(true);
    for (const std::unique_ptr<StreamWorker>& streamWorker : streamWorkers) {
        {
            // Under the lock, so no worker misses the wake-up between its test and its wait.
            std::lock_guard lock(streamMutex);
            streamWorker->running = false;
        }
        // The workers share one condition variable, so all of them wake. Those whose own flag is
        // still set find the queue empty and sleep again until their turn.
        streamChanged.notify_all();
        streamWorker->thread.join();
    }
    streamWorkers.clear();
    if (m_uploadThread.joinable()) {
        {
            // Under the queue's lock, so the worker cannot miss the wake-up between its test and its wait.
            std::lock_guard lock(uploadQueueMutex);
            m_uploadThreadRunning = false;
        }
        uploadQueueChanged.notify_all();
        m_uploadThread.join();
        {
            // Uploads not yet taken are dropped. Threads in waitForUploads are woken after this
            // and return because the thread has stopped.
            std::lock_guard lock(uploadQueueMutex);
            uploadQueue.clear();
        }
        uploadQueueFinished.notify_all();
    }
    m_descriptorSets.clear();
    m_tmemUploadBuffers.clear();
    m_uploadPool.reset();
    m_copySemaphore.reset();
    m_copyFence.reset();
    m_loaderCommandList.reset();
    for (TextureEntry* entry : slotMap.slotTextures) {
        if (entry != nullptr) {
            destroyEntry(entry);
        }
    }
    // Entries evicted earlier are no longer in slotTextures, so they need this separate pass.
    destroyPending();
    streamResultQueue.clear();
    slotMap.removeReplacements();
    slotMap.replacementMap.clear(slotMap.pendingReplacementDeletion);
    slotMap.pendingReplacementDeletion.clear();
}

// The caller must hold textureMutex, or have stopped the threads as the destructor does. Entries
// are freed by hand because the list stores raw pointers, while clearing the replacement list is
// enough to free its textures.
void TextureCache::destroyPending() {
    for (TextureEntry* entry : slotMap.pendingDeletion) {
        destroyEntry(entry);
    }
    slotMap.pendingDeletion.clear();
    slotMap.pendingReplacementDeletion.clear();
}

// Holds nest by count. As long as one is open, entries evicted meanwhile stay alive, so a pointer
// from getTexture can be used without the lock.
void TextureCache::holdTextures() {
    std::lock_guard lock(textureMutex);
    holdCount++;
}

void TextureCache::releaseTextures() {
    std::lock_guard lock(textureMutex);
    // The last release frees everything evicted so far. Each release must pair with an earlier
    // hold, since only a count of exactly 0 triggers it.
    if (--holdCount == 0) {
        destroyPending();
    }
}

// Frees no texture itself, even with no hold open; the entries wait for the next release that
// brings the count to 0, or for the destructor.
bool TextureCache::evict(std::uint64_t frame, std::vector<std::uint64_t>& evictedHashes) {
    std::lock_guard lock(textureMutex);
    return slotMap.evict(frame, evictedHashes);
}

// Null for a slot out of range or one that eviction has emptied. Without a hold the result may be
// destroyed as soon as the lock is gone.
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

// Ownership moves from the unique pointer to the slot table. This path does not look for an
// existing hash, so the caller must make sure it is new; publish makes that test for queued
// uploads.
std::uint32_t TextureCache::addTexture(std::uint64_t hash, std::uint64_t creationFrame,
                                       std::unique_ptr<TextureEntry> entry) {
    std::lock_guard lock(textureMutex);
    return slotMap.add(hash, creationFrame, entry.release());
}

// Copies the bytes into the queue, so the caller may reuse its buffer on return. Null or zero
// bytes are accepted and give an entry with no data to copy. The texture can be found by hash only
// after the upload thread has published it.
void TextureCache::queueGPUUploadTMEM(std::uint64_t hash, std::uint64_t frameId, const std::uint8_t* bytes,
                                      std::size_t byteCount, std::uint16_t width, std::uint16_t height,
                                      std::uint32_t tlut, const TileDescriptor& tile, bool decodedFromTile) {
    if (zvk::diagnostics::interpolation_trace_enabled()) {
        zvk::diagnostics::write_interpolation_trace("texture-new", zvk::hookFrameNumber.load(), width, height,
                                                    tile.fmt, tile.siz, decodedFromTile ? 1.0f : 0.0f, hash, frameId);
    }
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

// An empty queue means published, not just taken, because the upload thread removes uploads after
// their batch is in the slot table. Streams still loading are not waited for. A stopped upload
// thread also ends the wait, so shutdown cannot leave a caller blocked.
void TextureCache::waitForUploads() {
    std::unique_lock lock(uploadQueueMutex);
    uploadQueueFinished.wait(lock, [this] { return uploadQueue.empty() || !m_uploadThreadRunning; });
}

void TextureCache::toggleReplacementsEnabled() {
    bool enabled = slotMap.replacementsEnabled.load();
    // A failed exchange reloads the current value into enabled, so the next try inverts that one.
    // Two threads toggling at once thus both take effect.
    while (!slotMap.replacementsEnabled.compare_exchange_weak(enabled, !enabled)) {
    }
}

// The render worker is made before the thread, whose loop uses it without a test.
StreamWorker::StreamWorker(TextureCache* owner, rhi::RenderDevice* device) : cache(owner) {
    worker = std::make_unique<RenderWorker>(device, "Kiln Stream Worker", rhi::RenderCommandListType::COPY);
    thread = std::thread([this] { threadLoop(); });
}

// The join returns only once running has been cleared and the thread woken, which the cache's
// destructor does first. The upload buffer goes before the worker whose device made it.
StreamWorker::~StreamWorker() {
    if (thread.joinable()) {
        thread.join();
    }
    uploadBuffer.reset();
    worker.reset();
}

// Takes one request at a time, reads the file, records and runs the copy on its own queue, then
// passes the finished texture to the upload thread. A request that cannot be read or decoded
// yields no result, and the loop goes on.
void StreamWorker::threadLoop() {
    setCurrentThreadName("Kiln Stream");
    setCurrentThreadPriority(2);
    std::vector<std::uint8_t> buffer;
    while (running) {
        StreamRequest request;
        bool taken = false;
        {
            std::unique_lock lock(cache->streamMutex);
            // The worker counts as idle only while it waits. Count and queue change under the same
            // lock, so a request is seen either in the queue or with an active worker, with no gap
            // between.
            cache->activeStreamThreads--;
            cache->streamChanged.wait(lock, [this] { return !running || !cache->streamQueue.empty(); });
            cache->activeStreamThreads++;
            // Newest first: what the current frame asked for overtakes older requests.
            if (!cache->streamQueue.empty()) {
                request = std::move(cache->streamQueue.back());
                cache->streamQueue.pop_back();
                taken = true;
            }
        }
        // Reached on shutdown with an empty queue; the loop condition then ends the thread.
        if (!taken) {
            continue;
        }
        const auto start = std::chrono::steady_clock::now();
        // The packs change only once the loader has emptied the queue and waited for the
        // workers, so reading them needs no lock.
        const std::vector<ReplacementPack>& packs = cache->slotMap.replacementMap.packs;
        // A request may name a pack index past the current list. It then gets a size of zero and
        // is dropped like a missing file.
        const FileSystem* pack = request.packIndex < packs.size() ? packs[request.packIndex].fileSystem.get() : nullptr;
        const std::size_t size = pack != nullptr ? pack->getSize(request.path) : 0;
        bool read = false;
        if (size != 0) {
            buffer.resize(size);
            read = pack->load(request.path, buffer.data(), size);
        }
        {
            // Failed reads count too, so time and count describe attempts, not textures made.
            std::lock_guard lock(cache->streamStatsMutex);
            cache->streamLoadTime += static_cast<std::uint64_t>(std::max<std::int64_t>(0, microsecondsSince(start)));
            cache->streamLoadCount++;
        }
        if (!read) {
            continue;
        }
        rhi::RenderCommandList& list = *worker->commandList;
        list.begin();
        std::unique_ptr<LoadedReplacement> texture =
            TextureCache::loadTextureFromBytes(*worker->device, list, buffer.data(), size, uploadBuffer);
        list.end();
        if (texture == nullptr) {
            continue;
        }
        worker->execute();
        // The copy must be complete before the texture is handed over, and before the next request
        // may reuse uploadBuffer, which the GPU reads from until then.
        worker->wait();
        {
            // Results are guarded by the upload queue's mutex, not the stream mutex, because the
            // upload thread waits on that one for both. The change to a shader-readable layout is
            // left to that thread's direct command list.
            std::lock_guard lock(cache->uploadQueueMutex);
            cache->streamResultQueue.push_back({std::move(texture), request.packIndex, request.path, request.preload});
        }
        cache->uploadQueueChanged.notify_all();
    }
}

// Working data of one pass of the upload thread. uploads and newEntries run in parallel: entry i
// belongs to upload i, and so do staging buffer i and descriptor set i. Clearing the vectors
// between batches keeps their memory for reuse.
struct TextureCache::Batch {
    std::vector<TextureUpload> uploads;
    std::vector<ReplacementCheck> checks;
    std::vector<StreamResult> results;
    std::vector<std::unique_ptr<TextureEntry>> newEntries;
    std::vector<rhi::RenderTextureBarrier> copyBarriers;
    std::vector<rhi::RenderTextureBarrier> preDecodeBarriers;
    std::vector<rhi::RenderTextureBarrier> postDecodeBarriers;
    std::vector<ReplacementApply> applies;
    std::vector<std::uint8_t> loadBuffer;  // kept between batches
    std::uint32_t checkCount = 0;
    std::uint32_t resultCount = 0;
    std::chrono::steady_clock::time_point start;

    void clear() {
        uploads.clear();
        checks.clear();
        results.clear();
        newEntries.clear();
        copyBarriers.clear();
        preDecodeBarriers.clear();
        postDecodeBarriers.clear();
        applies.clear();
        checkCount = 0;
        resultCount = 0;
    }
};

// Each pass takes all waiting work, runs it on the GPU and publishes it. Locks are taken in the
// order packMutex, then the queue or texture mutex for short stretches, so producers can go on
// queueing while the GPU works.
void TextureCache::uploadLoop() {
    setCurrentThreadName("Kiln Texture");
    Batch batch;
    while (m_uploadThreadRunning) {
        batch.clear();
        {
            std::unique_lock lock(uploadQueueMutex);
            uploadQueueChanged.wait(lock, [this] {
                return !m_uploadThreadRunning || !uploadQueue.empty() || !replacementCheckQueue.empty() ||
                       !streamResultQueue.empty();
            });
            if (!m_uploadThreadRunning) {
                break;
            }
        }
        // The packs stay as they are until the batch is published; what a load or a clear
        // queued or dropped meanwhile is taken under the same lock.
        std::lock_guard packLock(packMutex);
        {
            std::lock_guard lock(uploadQueueMutex);
            // A copy: the uploads stay queued until they are visible in the slot table.
            batch.uploads = uploadQueue;
            batch.checks = std::move(replacementCheckQueue);
            // A moved-from vector has an unspecified content, so it is emptied explicitly.
            replacementCheckQueue.clear();
            batch.results = std::move(streamResultQueue);
            streamResultQueue.clear();
        }
        ReplacementMap& map = slotMap.replacementMap;
        batch.resultCount = static_cast<std::uint32_t>(batch.results.size());
        if (!batch.results.empty()) {
            std::vector<LoadedReplacement*> added;
            {
                std::lock_guard lock(textureMutex);
                for (StreamResult& result : batch.results) {
                    // The deletion list tells whether the map took the texture: if it has grown
                    // during add, no barrier is recorded for this result, since the incoming
                    // texture may be the one given up.
                    const std::size_t before = slotMap.pendingReplacementDeletion.size();
                    // The pack is gone since the request was made, so the texture goes straight to
                    // the deletion list.
                    if (result.packIndex >= map.packs.size()) {
                        slotMap.pendingReplacementDeletion.push_back(std::move(result.texture));
                        continue;
                    }
                    LoadedReplacement* texture = map.add(std::move(result.texture), result.packIndex, result.path,
                                                         !result.preload, slotMap.pendingReplacementDeletion);
                    if (slotMap.pendingReplacementDeletion.size() == before) {
                        added.push_back(texture);
                    }
                }
            }
            for (LoadedReplacement* texture : added) {
                batch.postDecodeBarriers.push_back({texture->texture.get(), rhi::RenderTextureLayout::SHADER_READ});
            }
            for (const StreamResult& result : batch.results) {
                if (result.packIndex >= map.packs.size()) {
                    continue;
                }
                // Checks parked under this path while the file was loading go back into the batch.
                // checkReplacements then finds the full texture in the map and puts it in place of
                // the placeholder.
                auto& waiting = map.packs[result.packIndex].waitingEntries;
                const auto [first, last] = waiting.equal_range(result.path);
                for (auto it = first; it != last; ++it) {
                    batch.checks.push_back(it->second);
                }
                waiting.erase(first, last);
            }
        }
        // Results alone can leave nothing to record, for example when their packs are gone. New
        // textures still need their barrier, so a batch with only barriers goes on.
        if (batch.uploads.empty() && batch.checks.empty() && batch.postDecodeBarriers.empty()) {
            continue;
        }
        if (zvk::diagnostics::interpolation_trace_enabled()) {
            batch.start = std::chrono::steady_clock::now();
        }
        uploadBatch(batch);
        publish(batch);
        {
            std::lock_guard lock(uploadQueueMutex);
            // Uploads queued during the batch stay for the next one.
            uploadQueue.erase(uploadQueue.begin(),
                              uploadQueue.begin() + static_cast<std::ptrdiff_t>(batch.uploads.size()));
        }
        uploadQueueFinished.notify_all();
    }
}

// Records and submits two command lists: copies on the copy queue, then decoding on the direct
// queue, tied together by m_copySemaphore. It returns only when the GPU has finished, which lets
// the next batch reuse the staging buffers and descriptor sets.
void TextureCache::uploadBatch(Batch& batch) {
    rhi::RenderDevice& device = *m_directWorker->device;
    const std::vector<TextureUpload>& uploads = batch.uploads;
    {
        std::lock_guard lock(m_uploadBufferMutex);
        // One buffer of tmemSize per upload; the pool of buffers grows to the largest batch so far
        // and does not shrink.
        while (m_tmemUploadBuffers.size() < uploads.size()) {
            rhi::RenderBufferDesc desc;
            desc.size = tmemSize;
            desc.heapType = rhi::RenderHeapType::UPLOAD;
            m_tmemUploadBuffers.push_back(m_uploadPool->createBuffer(desc));
        }
    }
    while (m_descriptorSets.size() < uploads.size()) {
        m_descriptorSets.push_back(std::make_unique<TextureStorageDescriptorSet>(&device));
    }

    using rhi::RenderTextureLayout;
    rhi::RenderCommandList& copyList = *m_copyWorker->commandList;
    copyList.begin();
    for (std::size_t i = 0; i < uploads.size(); i++) {
        const TextureUpload& upload = uploads[i];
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
        // A texture cannot be zero wide, so an upload without bytes gets one texel. The decode
        // step can then bind it like the others.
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
        batch.copyBarriers.push_back({entry->tmemTexture.get(), RenderTextureLayout::COPY_DEST});
        batch.newEntries.push_back(std::move(entry));
    }
    // The barriers come before the copies, in one call for the whole batch; this is why creating
    // and copying are two separate loops.
    recordBarriers(copyList, rhi::RenderBarrierStage::COPY, batch.copyBarriers);
    for (std::size_t i = 0; i < uploads.size(); i++) {
        const TextureUpload& upload = uploads[i];
        TextureEntry& entry = *batch.newEntries[i];
        if (!upload.bytes.empty()) {
            const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(upload.bytes.size(), tmemSize));
            rhi::RenderTextureCopyLocation destination;
            destination.texture = entry.tmemTexture.get();
            destination.type = rhi::RenderTextureCopyType::SUBRESOURCE;
            destination.subresource = {0, 0};
            rhi::RenderTextureCopyLocation source;
            source.buffer = m_tmemUploadBuffers[i].get();
            source.type = rhi::RenderTextureCopyType::PLACED_FOOTPRINT;
            // The bytes are treated as a single row of count texels, one byte each, starting at
            // offset 0 of the staging buffer.
            source.placedFootprint = {rhi::RenderFormat::R8_UINT, count, 1, 1, count, 0};
            copyList.copyTextureRegion(destination, source);
        }
        // Also needed when nothing was copied, as the decode shader reads the texture in this
        // layout.
        batch.preDecodeBarriers.push_back({entry.tmemTexture.get(), RenderTextureLayout::SHADER_READ});
        if (upload.decodeTMEM) {
            entry.format = rhi::RenderFormat::R8G8B8A8_UNORM;
            // Sides of zero are raised to 1 for the texture only; the entry keeps the size it was
            // given.
            entry.texture = device.createTexture(texture2DDesc(
                std::max<std::uint32_t>(upload.width, 1), std::max<std::uint32_t>(upload.height, 1),
                rhi::RenderFormat::R8G8B8A8_UNORM,
                rhi::RenderTextureFlag::STORAGE | rhi::RenderTextureFlag::UNORDERED_ACCESS));
            entry.texture->setName("Texture Cache RGBA32 #" + std::to_string(g_decodedTextureCount++));
            rhi::RenderDescriptorSet& set = *m_descriptorSets[i]->get();
            set.setTexture(m_descriptorSets[i]->texture, entry.tmemTexture.get(), RenderTextureLayout::SHADER_READ);
            // The compute shader writes to this texture, which needs the general layout; the
            // barrier two lines down puts it there before the dispatch.
            set.setTexture(m_descriptorSets[i]->storageTexture, entry.texture.get(), RenderTextureLayout::GENERAL);
            batch.preDecodeBarriers.push_back({entry.texture.get(), RenderTextureLayout::GENERAL});
        }
        findReplacement(upload.hash, upload.width, upload.height, upload.tlut, upload.tile, upload.bytes,
                        upload.decodeTMEM, batch.checks, 0);
    }
    // Runs while the copy list is still open, because replacements loaded directly record their
    // copies into it.
    checkReplacements(batch, copyList);
    copyList.end();
    {
        const rhi::RenderCommandList* lists[] = {&copyList};
        rhi::RenderCommandSemaphore* signal[] = {m_copySemaphore.get()};
        // No fence here: the direct list waits for this semaphore, so its fence covers the copies
        // as well.
        m_copyWorker->commandQueue->executeCommandLists(lists, 1, nullptr, 0, signal, 1, nullptr);
    }

    rhi::RenderCommandList& decodeList = *m_directWorker->commandList;
    decodeList.begin();
    const std::uint32_t stages = rhi::RenderBarrierStage::GRAPHICS | rhi::RenderBarrierStage::COMPUTE;
    recordBarriers(decodeList, stages, batch.preDecodeBarriers);
    for (std::size_t i = 0; i < uploads.size(); i++) {
        const TextureUpload& upload = uploads[i];
        if (!upload.decodeTMEM) {
            continue;
        }
        // The order must match the decode shader's push constants. The tile's tmem and line are
        // scaled by 8, so a tmem of 256 goes in as 2048.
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
        // One group per 8 by 8 block, rounded up: a width of 33 gives (33 + 7) / 8 = 5 groups. A
        // side of zero gives no groups, so nothing is written.
        decodeList.dispatch((std::uint32_t{upload.width} + 7) / 8, (std::uint32_t{upload.height} + 7) / 8, 1);
        batch.postDecodeBarriers.push_back({batch.newEntries[i]->texture.get(), RenderTextureLayout::SHADER_READ});
    }
    // Besides the decoded textures this covers streamed and directly loaded replacements and
    // first-used placeholders, all made readable before publish shows them to the renderer.
    recordBarriers(decodeList, stages, batch.postDecodeBarriers);
    decodeList.end();
    {
        const rhi::RenderCommandList* lists[] = {&decodeList};
        rhi::RenderCommandSemaphore* wait[] = {m_copySemaphore.get()};
        m_directWorker->commandQueue->executeCommandLists(lists, 1, wait, 1, nullptr, 0,
                                                          m_directWorker->commandFence.get());
    }
    if (zvk::diagnostics::interpolation_trace_enabled()) {
        // Time up to the submit and time spent waiting for the GPU are measured apart, so the
        // trace shows which of the two was slow.
        const auto batchMicros = static_cast<std::uint64_t>(microsecondsSince(batch.start));
        const auto waitStart = std::chrono::steady_clock::now();
        m_directWorker->wait();
        zvk::diagnostics::write_interpolation_trace(
            "texture-batch", zvk::hookFrameNumber.load(), static_cast<std::uint32_t>(uploads.size()),
            static_cast<std::int32_t>(batch.checkCount), batch.resultCount, 0, 0.0f, batchMicros,
            static_cast<std::uint64_t>(microsecondsSince(waitStart)));
    } else {
        m_directWorker->wait();
    }
    // The copy list reads from these buffers, so they can go only after the wait above.
    m_replacementUploadBuffers.clear();
}

void TextureCache::checkReplacements(Batch& batch, rhi::RenderCommandList& copyList) {
    ReplacementMap& map = slotMap.replacementMap;
    batch.checkCount = static_cast<std::uint32_t>(batch.checks.size());
    for (const ReplacementCheck& check : batch.checks) {
        const ReplacementEntry& entry = check.entry;
        if (entry.packIndex >= map.packs.size()) {
            continue;
        }
        ReplacementPack& pack = map.packs[entry.packIndex];
        LoadedReplacement* found = map.getFromRelativePath(entry.packIndex, entry.path);
        LoadedReplacement* placeholder = nullptr;
        if (found == nullptr && entry.resolvedOperation == ReplacementOperation::Stream) {
            const auto lowMip = map.lowMipTextures.find(entry.path);
            if (lowMip != map.lowMipTextures.end()) {
                placeholder = lowMip->second.texture.get();
                // A low-mip texture needs its layout change once; later checks for the same path
                // skip it.
                if (!lowMip->second.barrierDone) {
                    batch.postDecodeBarriers.push_back(
                        {placeholder->texture.get(), rhi::RenderTextureLayout::SHADER_READ});
                    lowMip->second.barrierDone = true;
                }
            }
            // insert reports true only for a new path, so many textures that share a file cause
            // one request.
            if (pack.requestedPaths.insert(entry.path).second) {
                {
                    std::lock_guard lock(streamMutex);
                    streamQueue.push_back({entry.packIndex, entry.path, false});
                }
                streamChanged.notify_all();
            }
            // The check is kept even if a placeholder is shown now, so that it runs again when the
            // full texture arrives.
            pack.waitingEntries.emplace(entry.path, check);
            found = placeholder;
            if (found == nullptr) {
                // With no placeholder the slot goes on showing its own texture until the stream
                // result comes in.
                continue;
            }
        } else if (found == nullptr) {
            const std::size_t size = pack.fileSystem->getSize(entry.path);
            if (size == 0) {
                continue;
            }
            batch.loadBuffer.resize(size);
            if (!pack.fileSystem->load(entry.path, batch.loadBuffer.data(), size)) {
                continue;
            }
            // Each load gets its own buffer, because the copies run only after the whole list is
            // submitted. Sharing one would overwrite data that an earlier copy has yet to read.
            m_replacementUploadBuffers.emplace_back();
            std::unique_ptr<LoadedReplacement> texture = loadTextureFromBytes(
                *m_copyWorker->device, copyList, batch.loadBuffer.data(), size, m_replacementUploadBuffers.back());
            if (texture == nullptr) {
                continue;
            }
            const LoadedReplacement* loaded = texture.get();
            {
                std::lock_guard lock(textureMutex);
                found = map.add(std::move(texture), entry.packIndex, entry.path, true,
                                slotMap.pendingReplacementDeletion);
            }
            // The map may return a different texture than the one passed in. Only the new one
            // needs the barrier, and the saved pointer is used just for this comparison.
            if (found == loaded) {
                batch.postDecodeBarriers.push_back({found->texture.get(), rhi::RenderTextureLayout::SHADER_READ});
            }
        }
        // Preloads and placeholders are applied without counting a use, so replacing them later
        // gives none back. For a directly loaded texture the placeholder is null, so it counts
        // unless it is a preload.
        batch.applies.push_back({check.slotHash, found, entry.resolvedShift == ReplacementShift::Half,
                                 entry.resolvedOperation != ReplacementOperation::Preload && found != placeholder});
    }
}

// Makes the batch visible in one step under textureMutex, after the GPU has finished with it.
// Entries go in before replacements are applied, because replace finds a slot through the hash
// that add has just stored.
void TextureCache::publish(Batch& batch) {
    std::vector<std::unique_ptr<TextureEntry>> duplicates;
    {
        std::lock_guard lock(textureMutex);
        for (std::size_t i = 0; i < batch.uploads.size(); i++) {
            // A hash queued twice keeps the texture published first: a second add would leave
            // the first slot without its hash, never to be evicted.
            if (slotMap.hashToSlot.contains(batch.uploads[i].hash)) {
                duplicates.push_back(std::move(batch.newEntries[i]));
                continue;
            }
            slotMap.add(batch.uploads[i].hash, batch.uploads[i].creationFrame, batch.newEntries[i].release());
        }
        for (const ReplacementApply& apply : batch.applies) {
            slotMap.replace(apply.slotHash, apply.texture, apply.shifted, apply.referenced);
        }
        // Runs after the applies, so the uses they added are already counted when the map looks
        // for textures to drop.
        slotMap.replacementMap.evict(slotMap.pendingReplacementDeletion);
    }
    // Duplicates were never in the table, so no other thread can hold them, and they can be
    // destroyed at once outside the lock.
    for (auto& entry : duplicates) {
        destroyEntry(entry.release());
    }
}

}  // namespace Kiln
