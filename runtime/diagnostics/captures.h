#pragma once
// Frame and RDRAM captures: the whole guest RAM in the console's byte order, the renderer's RDRAM
// copy, the final presented frame and the frames around cinematic transitions. Every file is
// written whole and synchronously by the caller; failures come back as false.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zvk::diagnostics {

inline constexpr std::size_t capture_chunk = 4096;
inline constexpr std::size_t transition_queue_limit = 64;

struct TransitionImage {
    std::uint64_t id = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // RGB, width x height x 3
};

/// The renderer host's last captured frame: 32-bit pixels, bytes blue, green, red, alpha.
struct CapturedFrame {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t row_pitch = 0;
    const std::uint8_t* pixels = nullptr;
    std::uint64_t byte_size = 0;
};

bool is_valid_frame(const CapturedFrame& frame) noexcept;

/// What the captures read of the renderer host.
class CaptureRenderer {
public:
    virtual ~CaptureRenderer() = default;
    virtual CapturedFrame last_captured_frame() = 0;
    /// Captures the current VI image; 0 on success.
    virtual int import_vi_image_capture() = 0;
};

/// The capture fields of a session.
struct CaptureSession {
    const std::uint8_t* rdram = nullptr;  // 4 MiB of 32-bit words in host byte order, or null
    std::string rdram_capture_path;
    std::string frame_capture_path;
    std::vector<TransitionImage> transition_images;
    CaptureRenderer* renderer_host = nullptr;
    /// Gameplay trace events ("cinematic-image-write-failed", "final-frame-capture").
    std::function<void(std::string_view event, std::span<const std::uint64_t> values)> record_event;
    bool unbounded = false;  // a play session, not a probe run
    int final_capture_status = 0;
    bool* final_frame = nullptr;
};

/// The session counters the final frame capture reads.
struct FrameCaptureCounters {
    std::uint64_t vi_retraces = 0;
    std::uint64_t controller_polls = 0;
    std::uint64_t presented_frames = 0;
};

/// Writes the 4 MiB RDRAM image (file byte i = guest byte at physical address i).
bool write_rdram_image(const CaptureSession& session, const std::filesystem::path& path);
/// True at once without an RDRAM capture path; otherwise the image at that path.
bool write_rdram_capture(const CaptureSession& session) noexcept;
/// The renderer's RDRAM copy (host-order words) at the capture path + ".kiln".
bool write_kiln_rdram_capture(const CaptureSession& session, std::span<const std::uint8_t> rdram_copy);
/// The queued transition images, then the final frame; the result is the final frame's.
bool write_frame_captures(CaptureSession& session, const FrameCaptureCounters& counters);

/// "P6\n<width> <height>\n255\n".
std::string ppm_header(std::uint64_t width, std::uint64_t height);

}  // namespace zvk::diagnostics
