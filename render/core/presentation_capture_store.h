#pragma once
// The process-wide stores through which the game's CPU-drawn presentation captures (the clean frame
// images, the rain and reticle payloads) reach the renderer's presentation. Only what the release of
// the render device clears is here; the capture publishers fill the rest.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

namespace zvk {

namespace rain {
struct ProjectedRain;
}
namespace reticle {
struct Frame;
}

/// One clean 320 x 240 16-bit frame image, filled round-robin at frame submission.
struct FrameImageSlot {
    std::uint32_t address = 0;  // image physical address; 0: empty
    std::uint64_t frame = 0;
    std::array<std::uint16_t, 320 * 240> image{};
};

struct PresentationCaptureStore {
    std::mutex mutex;  // guards every member below
    std::array<FrameImageSlot, 3> frame_images{};
    std::array<std::shared_ptr<const rain::ProjectedRain>, 6> rain{};
    /// The tail: VI retrace counts of rain draws skipped during a rain fade (0: none), then the
    /// three counts.
    std::array<std::uint64_t, 6> fade_frames{};
    std::uint32_t frame_image_count = 0;
    std::uint32_t rain_count = 0;
    std::uint32_t fade_count = 0;
};
/// The process's store, made on first use.
PresentationCaptureStore& presentation_capture_store();

struct PresentationPayloadSlots {
    std::mutex mutex;
    std::array<std::shared_ptr<const reticle::Frame>, 8> frames{};
    std::uint32_t publish_count = 0;  // slot = count & 7
};
PresentationPayloadSlots& presentation_payload_slots();

/// What the release of the render device clears: the frame-image slots marked empty, the rain
/// payloads released and the fade frames zeroed (the counts stay), each under the store's mutex.
void release_presentation_captures();
/// Empties the eight reticle slots under their mutex.
void clear_presentation_payload_slots();

}  // namespace zvk
