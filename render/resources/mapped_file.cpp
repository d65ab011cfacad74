/*
 * Maps a whole file read-only in three steps: open it, ask its size, map that many bytes. A step
 * that fails writes one message with the system's error number and leaves the object closed. The
 * messages carry Windows call names although the work goes through zvk::platform, and the tests
 * compare their exact text.
 */
#include "render/resources/mapped_file.h"

#include "platform/mapped_file.h"

namespace Kiln {

bool MappedFile::open(const std::filesystem::path& path, std::FILE* errors) {
    // Lets an object be opened again without leaking its earlier handle and mapping.
    close();
    unsigned long error = 0;
    fileHandle = zvk::platform::open_read_only(path, error);
    if (fileHandle < 0) {
        // Named so that the bytes outlive the c_str() pointer passed on; the cast is needed
        // because u8string yields char8_t.
        const std::u8string name = path.u8string();
        std::fprintf(errors, "CreateFileW for %s failed with error %lu.\n", reinterpret_cast<const char*>(name.c_str()),
                     error);
        return false;
    }
    if (!zvk::platform::file_size(fileHandle, fileSize, error)) {
        std::fprintf(errors, "GetFileSizeEx failed with error %lu.\n", error);
        close();
        return false;
    }
    view = zvk::platform::map_read_only(fileHandle, fileSize, error);
    if (view == nullptr) {
        // Mapping and view are one step here, so a failure of either is the mapping's.
        std::fprintf(errors, "CreateFileMappingW failed with error %lu.\n", error);
        close();
        return false;
    }
    // Set last, so close after an earlier failure releases the handle without unmapping.
    mapped = true;
    return true;
}

// Can be called repeatedly, as the fields return to their initial values. Unmapping comes first
// because it still needs the view and its size.
void MappedFile::close() {
    if (mapped) {
        zvk::platform::unmap_read_only(view, fileSize);
    }
    mapped = false;
    view = nullptr;
    zvk::platform::close_file(fileHandle);
    fileHandle = -1;
    fileSize = 0;
}

}  // namespace Kiln
