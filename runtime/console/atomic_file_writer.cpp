/*
 * Replaces a save file as a whole: the arguments and the target are checked, a sibling name is
 * built from a fresh number, and the platform call creates that file and moves it over the target.
 * A name already taken leads to another number, while any other failure ends the write with the
 * form's own code. The numbers need not be unique, because exclusive creation settles a clash.
 */
#include "runtime/console/atomic_file_writer.h"

#include "platform/file.h"

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <system_error>

namespace zvk::console {
namespace {

constexpr int max_attempts = 64;

std::atomic<std::uint64_t> flash_sequence{0};
std::atomic<std::uint64_t> controller_pak_sequence{0};

// Stands in for the process id in temporary numbers: it only has to differ between processes
// writing the same folder, and the exclusive creation catches any collision that remains.
std::uint64_t process_salt() {
    // A function-local static is initialised once even when threads race here. random_device may
    // throw, in which case the salt is 0 and the clock and sequence still vary the number.
    static const std::uint64_t salt = [] {
        try {
            std::random_device device;
            return (static_cast<std::uint64_t>(device()) << 32) ^ device();
        } catch (...) {
            return std::uint64_t{0};
        }
    }();
    return salt;
}

std::uint64_t next_temporary_number(AtomicWriteForm form) {
    std::atomic<std::uint64_t>& sequence = form == AtomicWriteForm::flash ? flash_sequence : controller_pak_sequence;
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    const auto nanoseconds = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    // The shift puts the salt in the upper 32 bits. Relaxed order is enough, since fetch_add hands
    // each caller its own count and no other data depends on it.
    return nanoseconds ^ (process_salt() << 32) ^ sequence.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

std::filesystem::path temporary_sibling_path(const std::filesystem::path& target, std::uint64_t number) {
    std::filesystem::path::string_type name = target.filename().native();
    const std::string suffix = std::string(temporary_infix) + std::to_string(number);
    // Appended character by character, because the native path string may use wide characters; the
    // suffix is plain ASCII.
    name.append(suffix.begin(), suffix.end());
    std::filesystem::path::string_type folder = target.parent_path().native();
    // Trailing separators are trimmed, but not into the root: the folder of "/flash.bin" stays
    // "/".
    const std::size_t root_length = target.root_path().native().size();
    while (folder.size() > root_length && folder.back() == std::filesystem::path::preferred_separator) folder.pop_back();
    if (folder.empty()) return std::filesystem::path(name);
    return std::filesystem::path(folder) / name;
}

SaveResult write_file_atomically(AtomicWriteForm form, const std::filesystem::path& target,
                                 std::span<const std::uint8_t> bytes) {
    return write_file_atomically(form, target, bytes, [form] { return next_temporary_number(form); });
}

SaveResult write_file_atomically(AtomicWriteForm form, const std::filesystem::path& target,
                                 std::span<const std::uint8_t> bytes,
                                 const std::function<std::uint64_t()>& next_number) {
    // Bad arguments are turned away before the disk is touched.
    if (target.empty() || !target.has_filename()) return SaveResult::bad_argument;
    if (form == AtomicWriteForm::flash && bytes.size() != flash_image_size) return SaveResult::bad_argument;
    const SaveResult failure =
        form == AtomicWriteForm::flash ? SaveResult::flash_file_failure : SaveResult::pak_file_failure;

    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(target, ec);
    // Refuses something like a folder at the target. A missing target passes, and if the status
    // query itself fails, the write below decides.
    if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) return failure;

    for (int attempt = 0; attempt < max_attempts; ++attempt) {
        const std::filesystem::path temporary = temporary_sibling_path(target, next_number());
        // Created new only, so two writers never share a temporary.
        std::string error;
        const platform::WriteNewResult written = platform::write_new_file_and_replace(temporary, target, bytes, error);
        // Only a taken name is worth another attempt; a missing folder, for instance, would fail
        // the same way each time.
        if (written == platform::WriteNewResult::exists) continue;
        if (written == platform::WriteNewResult::failed) return failure;
        return SaveResult::done;
    }
    return failure;
}

}  // namespace zvk::console
