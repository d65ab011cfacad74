/*
 * Turns the session's capture fields into files: raw guest RAM dumps and binary PPM images. Both
 * RAM writers go through one chunked helper that swaps host-order words back to guest byte order,
 * so they differ only in source, path and checks. The frame writer first drains the queue of
 * transition images, then fetches the final frame from the renderer host, importing a VI image if
 * needed, and converts it row by row. An empty path means the capture was not asked for and counts
 * as success.
 */
#include "runtime/diagnostics/captures.h"

#include <array>
#include <fstream>
#include <limits>

#include "runtime/execution/execution.h"

namespace zvk::diagnostics {
namespace {

// Guest RAM is stored as host-order words: guest byte i is host byte (i XOR 3).
template <class Stream>
void write_guest_order(Stream& out, const std::uint8_t* words, std::size_t length) {
    // The length must be a multiple of 4. With 6 bytes, guest byte 4 would be read from host byte
    // 4 XOR 3 = 7, past the end.
    std::array<char, capture_chunk> buffer;
    for (std::size_t start = 0; start < length; start += capture_chunk) {
        const std::size_t n = std::min(capture_chunk, length - start);
        for (std::size_t i = 0; i < n; ++i) {
            buffer[i] = static_cast<char>(words[execution::byte_lane(static_cast<std::uint32_t>(start + i))]);
        }
        out.write(buffer.data(), static_cast<std::streamsize>(n));
    }
}

// Puts the image beside the RDRAM capture. Both slash styles count as separators and the separator
// itself is kept, so "out/rdram.bin" with id 7 gives "out/transition-7.ppm"; a bare file name
// gives just the image name.
std::string transition_path(std::string_view rdram_capture_path, std::uint64_t id) {
    const std::string name = "transition-" + std::to_string(id) + ".ppm";
    const std::size_t separator = rdram_capture_path.find_last_of("\\/");
    if (separator == std::string_view::npos) return name;
    return std::string(rdram_capture_path.substr(0, separator + 1)) + name;
}

// Calling an empty std::function throws, so sessions without a listener are skipped here.
void record(const CaptureSession& session, std::string_view event, std::span<const std::uint64_t> values) {
    if (session.record_event) session.record_event(event, values);
}

}  // namespace

bool is_valid_frame(const CapturedFrame& frame) noexcept {
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // The width limit keeps 4 * width from wrapping: a width of 2^62 would give 0 and pass the
    // pitch check below.
    if (frame.width == 0 || frame.height == 0 || frame.width > (std::uint64_t{1} << 62) - 1) return false;
    if (frame.row_pitch < 4 * frame.width) return false;
    // Dividing instead of multiplying proves that row_pitch * height fits in 64 bits before the
    // last line computes it. The zero-height check above must stay ahead of this division.
    if (frame.row_pitch > max / frame.height) return false;
    return frame.pixels != nullptr && frame.byte_size == frame.row_pitch * frame.height;
}

std::string ppm_header(std::uint64_t width, std::uint64_t height) {
    return "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
}

bool write_rdram_image(const CaptureSession& session, const std::filesystem::path& path) {
    if (session.rdram == nullptr) return false;  // no guest RAM to write
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) return false;
    write_guest_order(out, session.rdram, execution::rdram_size);
    return out.good();
}

// Building the path can throw, and an exception leaving a noexcept function would end the process,
// so it becomes false here.
bool write_rdram_capture(const CaptureSession& session) noexcept {
    if (session.rdram_capture_path.empty()) return true;
    try {
        return write_rdram_image(session, std::filesystem::path(session.rdram_capture_path));
    } catch (...) {
        return false;
    }
}

bool write_kiln_rdram_capture(const CaptureSession& session, std::span<const std::uint8_t> rdram_copy) {
    if (session.rdram_capture_path.empty()) return true;
    std::ofstream out(std::filesystem::path(session.rdram_capture_path + ".kiln"), std::ios::binary | std::ios::trunc);
    if (!out.is_open()) return false;
    // Only whole words can be reordered, and an empty copy counts as a failure, not as an empty
    // capture.
    if (rdram_copy.empty() || rdram_copy.size() % 4 != 0) return false;
    write_guest_order(out, rdram_copy.data(), rdram_copy.size());
    return out.good();
}

bool write_frame_captures(CaptureSession& session, const FrameCaptureCounters& counters) {
    // Transition images need the RDRAM path to know their folder. Without one the queue is left as
    // it is.
    if (!session.transition_images.empty() && !session.rdram_capture_path.empty()) {
        for (const TransitionImage& image : session.transition_images) {
            std::ofstream out(std::filesystem::path(transition_path(session.rdram_capture_path, image.id)),
                              std::ios::binary | std::ios::trunc);
            if (out.is_open()) {
                const std::string header = ppm_header(image.width, image.height);
                out.write(header.data(), static_cast<std::streamsize>(header.size()));
                out.write(reinterpret_cast<const char*>(image.pixels.data()),
                          static_cast<std::streamsize>(image.pixels.size()));
            }
            // The first failure is reported with its image id and ends the loop, but it doesn't
            // change the result returned for the final frame.
            if (!out.is_open() || !out.good()) {
                const std::uint64_t id = image.id;
                record(session, "cinematic-image-write-failed", std::span(&id, 1));
                break;
            }
        }
        // The queue is emptied even after a failure, so the images that were not written are
        // dropped and not retried by a later call.
        session.transition_images.clear();
    }

    // This comes before the null check on the host, so a session that wants no frame needs no
    // renderer.
    if (session.frame_capture_path.empty()) return true;
    if (session.renderer_host == nullptr) return false;
    CapturedFrame frame = session.renderer_host->last_captured_frame();
    // An import is tried only when there is no usable frame yet, the session is bounded and
    // something was presented.
    if (!is_valid_frame(frame) && !session.unbounded && counters.presented_frames > 0) {
        // The status is stored before it is tested, so the caller can still read the error code
        // after a false return.
        session.final_capture_status = session.renderer_host->import_vi_image_capture();
        if (session.final_capture_status != 0) return false;
        frame = session.renderer_host->last_captured_frame();
        const std::uint64_t values[] = {counters.vi_retraces, counters.controller_polls, counters.presented_frames};
        record(session, "final-frame-capture", values);
    }
    // Checked again because a successful import doesn't by itself prove that the new frame is
    // usable. The copy loop below relies on these bounds.
    if (!is_valid_frame(frame)) return false;

    std::ofstream out(std::filesystem::path(session.frame_capture_path), std::ios::binary | std::ios::trunc);
    if (!out.is_open()) return false;
    const std::string header = ppm_header(frame.width, frame.height);
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    std::vector<char> row(static_cast<std::size_t>(frame.width) * 3);
    for (std::uint64_t y = 0; y < frame.height; ++y) {
        // Rows are row_pitch bytes apart, which may exceed 4 * width; the padding is never copied.
        const std::uint8_t* source = frame.pixels + y * frame.row_pitch;
        for (std::uint64_t x = 0; x < frame.width; ++x) {
            // Swaps blue and red and drops alpha: source bytes 0, 1, 2, 3 become 2, 1, 0.
            row[3 * x + 0] = static_cast<char>(source[4 * x + 2]);
            row[3 * x + 1] = static_cast<char>(source[4 * x + 1]);
            row[3 * x + 2] = static_cast<char>(source[4 * x + 0]);
        }
        out.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
    const bool result = out.good();
    // Reached only once the frame file has been opened; every earlier return leaves the caller's
    // flag as it was.
    if (session.final_frame != nullptr) *session.final_frame = result;
    return result;
}

}  // namespace zvk::diagnostics
