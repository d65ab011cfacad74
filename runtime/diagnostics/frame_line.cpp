/*
 * Turns a code address into one text line, using only fixed stack buffers and no formatted
 * printing. The address is looked up among the loaded images, the image's file name is reduced to
 * a plain lowercase field, and the finished line is handed over in a single write. The calls share
 * no state.
 */
#include "runtime/diagnostics/frame_line.h"

#include "platform/crash_signal.h"

namespace zvk::diagnostics {
namespace {

// snprintf is not async-signal-safe; these append with its truncating semantics.
struct LineWriter {
    char* out;
    std::size_t capacity;  // including the terminator
    std::size_t length = 0;

    // One place stays free for the terminator, so length never passes capacity - 1 and surplus
    // characters are dropped.
    void put(char c) noexcept {
        if (length + 1 < capacity) out[length++] = c;
    }
    void text(const char* s) noexcept {
        while (*s != '\0') put(*s++);
    }
    void decimal(std::uint64_t value) noexcept {
        // The largest 64-bit value, 18446744073709551615, has exactly 20 digits. They are produced
        // lowest first and put in reverse.
        char digits[20];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (n > 0) put(digits[--n]);
    }
    // min_digits pads but never cuts: with 8, 0x1a2b gives 00001a2b, while 0x123456789 keeps its
    // nine digits. It must not exceed 16, the size of the digit buffer.
    void hex(std::uint64_t value, int min_digits) noexcept {
        static constexpr char k[] = "0123456789abcdef";
        char digits[16];
        int n = 0;
        do {
            digits[n++] = k[value & 15];
            value >>= 4;
        } while (value != 0);
        while (n < min_digits) digits[n++] = '0';
        while (n > 0) put(digits[--n]);
    }
};

}  // namespace

void sanitize_module_name(std::string_view file_name, char (&out)[module_name_capacity]) noexcept {
    // With the whole field zeroed first, the name is terminated wherever the loop stops.
    for (char& c : out) c = '\0';
    std::size_t written = 0;
    std::size_t i = 0;
    // Each UTF-16 unit of the name counts once: a UTF-8 sequence of 2 or 3 bytes is one unit, a
    // sequence of 4 bytes is a surrogate pair of two; a stray byte counts as one.
    while (i < file_name.size() && written < module_name_capacity - 1) {
        const auto byte = static_cast<unsigned char>(file_name[i]);
        if (byte == '\0') break;
        if (byte < 0x80) {
            char c = static_cast<char>(byte);
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            const bool kept = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
            out[written++] = kept ? c : '_';
            ++i;
            continue;
        }
        std::size_t length = 1;
        std::size_t units = 1;
        if ((byte & 0xE0) == 0xC0) length = 2;
        else if ((byte & 0xF0) == 0xE0) length = 3;
        else if ((byte & 0xF8) == 0xF0) length = 4, units = 2;
        for (std::size_t k = 1; k < length; ++k) {
            // A sequence cut short or broken by a wrong byte gives up only its lead byte, and the
            // bytes after it are examined again: C3 41 becomes "_a".
            if (i + k >= file_name.size() || (static_cast<unsigned char>(file_name[i + k]) & 0xC0) != 0x80) {
                length = 1;
                units = 1;
                break;
            }
        }
        // The outer loop made sure of room for one unit only, so a pair that meets the last free
        // place writes a single '_'.
        for (std::size_t u = 0; u < units && written < module_name_capacity - 1; ++u) out[written++] = '_';
        i += length;
    }
    if (written == 0) {
        const char unknown[] = "unknown";
        for (std::size_t k = 0; k < sizeof unknown; ++k) out[k] = unknown[k];
    }
}

// With a module of at most 96 bytes the longest line is 160 bytes (10 digits for each decimal, 16
// for the offset), so the closing newline is never cut off at 256.
std::size_t format_frame_line(char (&out)[frame_line_capacity], std::uint32_t thread_id, std::uint32_t frame_index,
                              const char* module, std::uint32_t stamp, std::uint32_t image_size,
                              std::uint64_t offset) noexcept {
    LineWriter line{out, frame_line_capacity};
    line.text("frame=");
    line.decimal(thread_id);
    line.put('/');
    line.decimal(frame_index);
    line.put('/');
    line.text(module);
    line.put('/');
    line.hex(stamp, 8);
    line.put('/');
    line.hex(image_size, 8);
    line.put('/');
    line.hex(offset, 8);
    line.put('\n');
    out[line.length] = '\0';
    return line.length;
}

bool write_frame_line(platform::SignalSafeFile file, std::uint32_t thread_id, std::uint32_t frame_index,
                      std::uint64_t address) noexcept {
    platform::LoadedImage image;
    // The lookup comes first because the module, stamp, size and offset all depend on the image
    // found.
    if (!platform::find_loaded_image(address, image)) return false;
    char module[module_name_capacity];
    sanitize_module_name(image.file_name, module);
    char line[frame_line_capacity];
    // The image size field is 32 bits wide; larger images show their low 32 bits.
    const std::size_t length = format_frame_line(line, thread_id, frame_index, module, image.build_stamp,
                                                 static_cast<std::uint32_t>(image.size), address - image.base);
    platform::write_once(file, line, length);
    return true;
}

}  // namespace zvk::diagnostics
