// Editing the one directory pack that is loaded: its defaults, one texture's operation or shift,
// a texture replaced by another image of the pack, dropping entries that found no image, and
// saving the database back. Every edit changes the database and the pack's hash index together
// and has the affected textures looked up again, so it shows at once.

#include <cstdio>
#include <exception>
#include <functional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/file.h"
#include "render/core/render_worker.h"
#include "render/core/texture_cache.h"

namespace Kiln {

namespace fs = std::filesystem;

// Edits the loaded directory pack's database and its hash index, then queues new checks so that
// the affected textures are looked up again. The edits take packMutex before textureMutex, and
// uploadQueueMutex after both; the methods with Locked in their name expect the first two to be
// held already. Changes go to editableDatabase and to the index of pack 0, and they are ignored
// unless the map is editable. Nothing reaches the disk until the database is saved, which writes a
// new file beside the old one and then swaps it in.
void ReplacementMap::removeUnusedEntries() {
    std::vector<ReplacementTexture>& textures = editableDatabase.textures;
    const ReplacementPackIndex* index = packs.empty() ? nullptr : &packs[0].index;
    // An entry that names a path is kept. One without a path is kept only if the index found a
    // file for its hash.
    std::erase_if(textures, [index](const ReplacementTexture& texture) {
        if (!texture.path.empty()) {
            return false;
        }
        if (index == nullptr) {
            return true;
        }
        const auto found = index->find(parseReplacementHash(texture.hashes.kiln));
        return found == index->end() || found->second.path.empty();
    });
    // Erasing shifts the entries behind the gap, so the lookup by hash is built again.
    editableDatabase.buildHashIndex();
}

// The whole JSON text is made before the first byte goes out, so an exception while building it
// leaves the stream untouched and is returned as false.
bool ReplacementMap::writeDatabase(std::ostream& out) const {
    try {
        out << editableDatabase.write().dump(4) << '\n';
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "JSON writing error: %s\n", failure.what());
        return false;
    }
    return !out.bad();
}

// Saves in the order new file, backup, move. A failure before the call to replace returns false
// with the current database still under its own name. The move itself is passed in by the caller.
bool saveReplacementDatabaseFiles(const ReplacementMap& map, const fs::path& directory, const ReplaceFile& replace) {
    const fs::path target = directory / replacementDatabaseFile;
    const fs::path temporary = directory / (std::string(replacementDatabaseFile) + ".new");
    const fs::path backup = directory / (std::string(replacementDatabaseFile) + ".old");
    // The text is collected in memory first, so a database that cannot be written as JSON creates
    // no file.
    std::ostringstream text;
    if (!map.writeDatabase(text)) {
        return false;
    }
    std::string error;
    if (!zvk::platform::write_file_synced(temporary, text.str(), error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    std::error_code failure;
    const bool exists = fs::exists(fs::symlink_status(target, failure));
    if (failure) {
        std::fprintf(stderr, "%s\n", failure.message().c_str());
        return false;
    }
    if (exists) {
        // The previous database stays in place under its own name until the one move below.
        fs::remove(backup, failure);
        // A hard link cannot be made over an existing name, so the old backup has to go first; a
        // backup that was not there is no error. If the removal or the link fails, for instance on
        // a file system without hard links, the copy below overwrites the backup instead.
        if (!failure) {
            fs::create_hard_link(target, backup, failure);
        }
        if (failure) {
            failure.clear();
            fs::copy_file(target, backup, fs::copy_options::overwrite_existing, failure);
        }
        if (failure) {
            std::fprintf(stderr, "%s\n", failure.message().c_str());
            return false;
        }
    }
    if (!replace(temporary, target, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    return true;
}

// Runs `edit` with both locks held, so the database and the index change as one step for other
// threads. Without an editable pack `edit` is not called.
void TextureCache::editReplacementDefaults(
    const std::function<void(ReplacementDatabase&, ReplacementPackIndex&)>& edit) {
    std::lock_guard packLock(packMutex);
    std::lock_guard mapLock(textureMutex);
    ReplacementMap& map = slotMap.replacementMap;
    if (!map.directoryEditable || map.packs.empty()) {
        return;
    }
    edit(map.editableDatabase, map.packs[0].index);
    // Checks already queued stay, and hash 0 means that all slots are looked up again, since a
    // default can affect many entries.
    rematchLocked(false, 0);
}

void TextureCache::setReplacementDefaultOperation(ReplacementOperation operation) {
    editReplacementDefaults([operation](ReplacementDatabase& database, ReplacementPackIndex& index) {
        // The default is stored first, so that resolving the index works from the new value.
        database.configuration.defaultOperation = operation;
        database.updateResolvedOperations(index);
    });
}

void TextureCache::setReplacementDefaultShift(ReplacementShift shift) {
    editReplacementDefaults([shift](ReplacementDatabase& database, ReplacementPackIndex& index) {
        database.configuration.defaultShift = shift;
        database.updateResolvedShifts(index);
    });
}

// Works on a copy of the entry and puts it back through updateReplacementLocked. Both locks are
// held from the read to the write, so no other edit can slip in between and be lost.
void TextureCache::editReplacementEntry(std::uint64_t hash, const std::function<void(ReplacementTexture&)>& edit) {
    std::lock_guard packLock(packMutex);
    std::lock_guard mapLock(textureMutex);
    ReplacementTexture entry = slotMap.replacementMap.editableDatabase.getReplacement(hash);
    if (entry.hashes.kiln.empty()) {
        return;  // the hash has no entry
    }
    edit(entry);
    updateReplacementLocked(hash, entry);
}

void TextureCache::setReplacementOperation(std::uint64_t hash, ReplacementOperation operation) {
    editReplacementEntry(hash, [operation](ReplacementTexture& entry) { entry.operation = operation; });
}

void TextureCache::setReplacementShift(std::uint64_t hash, ReplacementShift shift) {
    editReplacementEntry(hash, [shift](ReplacementTexture& entry) { entry.shift = shift; });
}

void TextureCache::updateReplacement(std::uint64_t hash, const ReplacementTexture& entry) {
    std::lock_guard packLock(packMutex);
    std::lock_guard mapLock(textureMutex);
    updateReplacementLocked(hash, entry);
}

// The caller holds packMutex and textureMutex. The database takes the whole entry, while the index
// takes only its operation and shift and keeps the path it already has.
void TextureCache::updateReplacementLocked(std::uint64_t hash, const ReplacementTexture& entry) {
    ReplacementMap& map = slotMap.replacementMap;
    if (!map.directoryEditable || map.packs.empty()) {
        return;
    }
    ReplacementDatabase& database = map.editableDatabase;
    database.addReplacement(entry);
    const auto indexed = map.packs[0].index.find(hash);
    // A hash the index does not know has no file to show, so the database keeps the change and no
    // lookup is needed.
    if (indexed == map.packs[0].index.end()) {
        return;
    }
    ReplacementEntry& index = indexed->second;
    index.operation = entry.operation;
    index.shift = entry.shift;
    index.resolvedOperation = database.resolveOperation(index.path, entry.operation);
    index.resolvedShift = database.resolveShift(index.path, entry.shift);
    // Only textures whose hash, in the pack's own version, equals this one are looked up again.
    rematchLocked(false, hash);
}

// Makes another image of the pack the replacement for `hash`. Reading and decoding come first and
// the database is changed only after both have worked, so a false result leaves the database and
// the index as they were.
bool TextureCache::addReplacement(std::uint64_t hash, const std::string& relativePath, ReplacementShift shift) {
    // Both before the locks, so that the stream and upload workers can finish.
    waitForReplacementStreaming(false);
    waitForUploads();
    std::lock_guard packLock(packMutex);
    std::lock_guard mapLock(textureMutex);
    ReplacementMap& map = slotMap.replacementMap;
    if (!map.directoryEditable || map.packs.empty() || m_copyWorker == nullptr) {
        return false;
    }
    ReplacementPack& pack = map.packs[0];
    const std::string resolved = toForwardSlashes(relativePath);
    const std::size_t size = pack.fileSystem->getSize(resolved);
    std::vector<std::uint8_t> bytes(size);
    // Size 0 stands for a file that is missing or empty, and neither can be decoded.
    if (size == 0 || !pack.fileSystem->load(resolved, bytes.data(), size)) {
        return false;
    }
    // An image already loaded for another texture is shared, not uploaded again.
    std::unique_ptr<LoadedReplacement> made;
    if (map.getFromRelativePath(0, resolved) == nullptr) {
        std::unique_ptr<rhi::RenderBuffer> uploadBuffer;
        m_loaderCommandList->begin();
        made = loadTextureFromBytes(*m_copyWorker->device, *m_loaderCommandList, bytes.data(), size, uploadBuffer);
        // The list is closed before the result is checked, so that a failed decode does not leave
        // it recording.
        m_loaderCommandList->end();
        if (made == nullptr) {
            return false;
        }
        const rhi::RenderCommandList* lists[] = {m_loaderCommandList.get()};
        m_copyWorker->commandQueue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, m_copyFence.get());
        // The copy reads from uploadBuffer, which is destroyed at the end of this block, so the
        // GPU has to finish first.
        m_copyWorker->commandQueue->waitForCommandFence(m_copyFence.get());
    }

    ReplacementDatabase& database = map.editableDatabase;
    ReplacementTexture texture;
    // The database stores the path without its extension, while the index entry below keeps the
    // full path of the file.
    texture.path = ReplacementDatabase::removeKnownExtension(resolved);
    texture.hashes.kiln = ReplacementDatabase::hashToString(hash);
    texture.operation = ReplacementOperation::Auto;
    texture.shift = shift;
    database.addReplacement(texture);
    // The filters see the path without its extension here.
    ReplacementEntry entry;
    entry.packIndex = 0;
    entry.hash = hash;
    entry.path = resolved;
    entry.operation = ReplacementOperation::Auto;
    entry.resolvedOperation = database.resolveOperation(texture.path, ReplacementOperation::Auto);
    entry.shift = shift;
    entry.resolvedShift = database.resolveShift(texture.path, shift);
    // Assignment, not insertion: an earlier replacement for the same hash is overwritten.
    pack.index[hash] = entry;
    {
        std::lock_guard lock(uploadQueueMutex);
        // A new image is handed over as a stream result, and its check is parked in waitingEntries
        // under the same path. For an image that is already loaded the check can be queued at
        // once. Image and parked check are added under one lock, so no one holding it sees the
        // first without the second.
        if (made != nullptr) {
            streamResultQueue.push_back({std::move(made), 0, resolved, false});
            pack.waitingEntries.emplace(resolved, ReplacementCheck{hash, entry});
        } else {
            replacementCheckQueue.push_back({hash, entry});
        }
    }
    uploadQueueChanged.notify_all();
    return true;
}

// Changes the database in memory only; the pack's index and the file on disk stay as they are.
void TextureCache::removeUnusedReplacements() {
    std::lock_guard packLock(packMutex);
    std::lock_guard mapLock(textureMutex);
    if (slotMap.replacementMap.directoryEditable) {
        slotMap.replacementMap.removeUnusedEntries();
    }
}

// The locks are held while the files are written, so no edit can change the database halfway
// through.
bool TextureCache::saveReplacementDatabase() {
    std::lock_guard packLock(packMutex);
    std::lock_guard mapLock(textureMutex);
    const ReplacementMap& map = slotMap.replacementMap;
    if (!map.directoryEditable || map.directories.empty()) {
        return false;
    }
    return saveReplacementDatabaseFiles(map, map.directories[0].dirOrZipPath, zvk::platform::replace_file);
}

}  // namespace Kiln
