// The frame line of a code address in another process. The image that holds it is a file-backed
// mapping of a 64-bit ELF file, based at the lowest mapping of that file; its stamp and size are
// the ones the process's own crash writer gives its loaded images (the first four bytes of the
// build id, the span of the loadable segments), so that both writers' lines agree.
#include <elf.h>
#include <unistd.h>

#include <cstring>

#include "capture/capture.h"
#include "platform/byte_order.h"
#include "platform/process_inspection.h"
#include "runtime/diagnostics/frame_line.h"

namespace zvk::capture {
namespace {

// The furthest the program headers may lie from the image's start (as the PE rule for e_lfanew).
constexpr std::uint64_t max_header_offset = 0x100000;
constexpr std::size_t max_program_headers = 64;

struct ImageHeaders {
    std::uint64_t size = 0;
    std::uint32_t stamp = 0;
};

std::uint32_t build_stamp(int pid, std::uint64_t bias, const Elf64_Phdr& note_header) noexcept {
    std::uint8_t notes[512];
    const std::size_t length = note_header.p_memsz < sizeof notes ? note_header.p_memsz : sizeof notes;
    if (!platform::read_process_memory(pid, bias + note_header.p_vaddr, notes, length)) return 0;
    std::size_t at = 0;
    while (at + sizeof(Elf64_Nhdr) <= length) {
        Elf64_Nhdr note;
        std::memcpy(&note, notes + at, sizeof note);
        const std::size_t desc = at + sizeof note + ((note.n_namesz + 3) & ~3u);
        if (note.n_type == NT_GNU_BUILD_ID && note.n_descsz >= 4 && desc + 4 <= length) {
            return platform::load_be32(notes + desc);
        }
        at = desc + ((note.n_descsz + 3) & ~std::size_t{3});
    }
    return 0;
}

bool read_image_headers(int pid, std::uint64_t base, ImageHeaders& out) noexcept {
    Elf64_Ehdr header;
    static_assert(sizeof header == 64);
    if (!platform::read_process_memory(pid, base, &header, sizeof header)) return false;
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return false;
    if (header.e_phoff > max_header_offset) return false;
    // 32-bit images are never described.
    if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_phentsize != sizeof(Elf64_Phdr)) return false;
    if (header.e_phnum == 0 || header.e_phnum > max_program_headers) return false;
    Elf64_Phdr headers[max_program_headers];
    if (!platform::read_process_memory(pid, base + header.e_phoff, headers, header.e_phnum * sizeof(Elf64_Phdr)))
        return false;
    std::uint64_t low = ~std::uint64_t{0};
    std::uint64_t high = 0;
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        if (headers[i].p_type != PT_LOAD) continue;
        if (headers[i].p_vaddr < low) low = headers[i].p_vaddr;
        if (headers[i].p_vaddr + headers[i].p_memsz > high) high = headers[i].p_vaddr + headers[i].p_memsz;
    }
    if (high <= low) return false;
    // The lowest mapping holds the first loadable segment's page.
    const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::uint64_t bias = base - (low & ~(page - 1));
    out.size = high - low;
    out.stamp = 0;
    for (unsigned i = 0; i < header.e_phnum && out.stamp == 0; ++i) {
        if (headers[i].p_type == PT_NOTE) out.stamp = build_stamp(pid, bias, headers[i]);
    }
    return true;
}

}  // namespace

void write_text(int output, const char* text) noexcept {
    const std::size_t length = std::strlen(text);
    (void)!::write(output, text, length);
}

bool write_frame_line(int output, int pid, std::uint32_t thread_id, std::uint32_t frame_index,
                      std::uint64_t address) noexcept {
    platform::MemoryRegion region;
    if (!platform::query_memory_region(pid, address, region) || !region.file_backed) return false;
    const std::uint64_t base = region.allocation_base;
    ImageHeaders image;
    if (!read_image_headers(pid, base, image)) return false;
    if (address < base || address - base >= image.size) return false;

    const char* name = region.path;
    for (const char* p = region.path; *p != '\0'; ++p) {
        if (*p == '/') name = p + 1;
    }
    char module[diagnostics::module_name_capacity];
    diagnostics::sanitize_module_name(name, module);
    char line[diagnostics::frame_line_capacity];
    // The size field is 32 bits wide; larger images show their low 32 bits, as the process's own.
    const std::size_t length = diagnostics::format_frame_line(line, thread_id, frame_index, module, image.stamp,
                                                              static_cast<std::uint32_t>(image.size), address - base);
    (void)!::write(output, line, length);
    return true;
}

}  // namespace zvk::capture
