#pragma once
// The process-wide stores through which the game thread's CPU-drawn presentation captures reach
// the renderer: the clean image of each submitted frame, the rain draws and the reticle frames.
// The game thread publishes, the frame submission stores clean images, the presentation threads
// read. Each store has one mutex guarding all its members, counts included; payloads are
// immutable once published and shared by reference count, so a reader keeps what it took alive
// after its slot was overwritten. No other lock is taken while a store mutex is held.
//
// Images are 320 x 240 16-bit colour images kept as raw host-order copies of guest RAM: guest
// RAM keeps 32-bit words in host order, so the halfword of guest pixel index i (y * 320 + x)
// lies at host halfword index i ^ 1.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace zvk {

inline constexpr std::uint32_t capture_image_width = 320;
inline constexpr std::uint32_t capture_image_height = 240;
inline constexpr std::uint32_t capture_image_pixels = capture_image_width * capture_image_height;
inline constexpr std::uint32_t capture_image_bytes = capture_image_pixels * 2;

/// A capture's reach from the clean image of its frame: an image stored for frame f serves
/// payloads of frames f to f + 8.
inline constexpr std::uint64_t clean_image_reach = 8;

/// One pixel a capture saw change, shared by both payloads.
struct PixelChange {
    std::uint32_t index = 0;  // guest pixel index y * 320 + x
    std::uint16_t before = 0;
    std::uint16_t after = 0;
    std::uint8_t matches_clean = 0;  // before equals the same pixel of the frame's clean image
};

namespace rain {

/// One line the game drew for a drop.
struct RainStroke {
    std::uint32_t drop = 0;  // the drop's index in the drop table
    std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::uint32_t colour = 0;
    std::array<std::uint32_t, 3> record{};  // the drop's three words in the drop table
};

/// One rain draw.
struct ProjectedRain {
    std::uint64_t frame = 0;        // VI retrace count when the draw began
    std::uint32_t image = 0;        // physical address of the colour image drawn into
    std::uint32_t drop_table = 0;   // guest address of the drop table, 12 bytes a drop
    std::uint32_t drop_count = 0;   // 1..4,096
    std::uint32_t level = 0;
    std::vector<RainStroke> strokes;  // in call order
    std::vector<PixelChange> changes;  // in ascending host halfword order
};

}  // namespace rain

namespace reticle {

struct ReticleLinePixel {
    std::int32_t index = 0;
    std::int32_t colour = 0;  // red << 16 | green << 8 | blue, 5-bit components
    std::uint16_t before = 0;
    std::uint16_t after = 0;
};

struct ReticleLine {
    std::uint32_t target = 0;  // target record address
    std::uint32_t target_draw = 0;
    std::uint32_t caller_s2 = 0;
    std::uint32_t sequence = 0;  // within its target draw
    std::uint32_t colour = 0;
    std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::vector<ReticleLinePixel> pixels;
    std::int32_t successor_x = 0, successor_y = 0;
    std::uint8_t has_successor = 0;
};

/// One output of the game's line queue.
struct Frame {
    std::uint64_t frame = 0;  // VI retrace count when the lines were output
    std::uint32_t image = 0;  // physical address of the colour image
    std::uint32_t level = 0;
    std::vector<ReticleLine> lines;   // in queue order
    std::vector<PixelChange> changes;  // net changes of all lines, in ascending pixel index
};

}  // namespace reticle

/// A clean frame image, filled round-robin at frame submission.
struct FrameImageSlot {
    std::uint32_t address = 0;  // image physical address; 0: empty
    std::uint64_t frame = 0;
    std::array<std::uint16_t, capture_image_pixels> image{};
};

struct PresentationCaptureStore {
    std::mutex mutex;  // guards every member below
    std::array<FrameImageSlot, 3> frame_images{};
    std::array<std::shared_ptr<const rain::ProjectedRain>, 6> rain{};
    /// VI retrace counts of rain draws skipped during a rain fade (0: none): rain is not paired
    /// across them.
    std::array<std::uint64_t, 6> fade_frames{};
    std::uint32_t frame_image_count = 0;  // slot = count % 3
    std::uint32_t rain_count = 0;         // slot = count % 6
    std::uint32_t fade_count = 0;         // slot = count % 6
};
/// The process's store, made on first use.
PresentationCaptureStore& presentation_capture_store();

struct PresentationPayloadSlots {
    std::mutex mutex;  // guards the frames and the count
    std::array<std::shared_ptr<const reticle::Frame>, 8> frames{};
    std::uint32_t publish_count = 0;  // slot = count & 7
};
PresentationPayloadSlots& presentation_payload_slots();

/// With the store's mutex held: the clean image of a capture of `image` made at `frame`, the
/// stored image of that address with the greatest frame f where f <= frame <= f + 8; null when
/// none.
const FrameImageSlot* find_clean_image(const PresentationCaptureStore& store, std::uint32_t image,
                                       std::uint64_t frame) noexcept;

/// The frame submission's clean copy of a 320 x 240 16-bit colour image at physical `address`
/// (153,600 host-order bytes).
void store_frame_image(std::uint32_t address, std::uint64_t frame, const std::uint16_t* pixels);

/// A rain draw skipped during a rain fade at VI retrace count `frame`.
void record_rain_fade(std::uint64_t frame);

/// Diffs the image now in guest RAM (`now`) against the copy taken before the draw (`before`),
/// both host-order, into the payload's changes and publishes it. False, with the payload dropped,
/// when the draw's frame has no clean image.
bool publish_rain_history(std::shared_ptr<rain::ProjectedRain> payload, const std::uint16_t* before,
                          const std::uint16_t* now);

/// What a reticle frame was published with.
struct ReticlePublication {
    std::uint32_t lines = 0;
    std::uint32_t changes = 0;
    std::uint32_t clean_changes = 0;  // changes whose before is the clean image's pixel
};

/// Merges the lines' pixels into the frame's net changes against the image now in guest RAM
/// (host-order) and publishes the frame. A frame whose lines disagree with each other, with guest
/// RAM or with the image bounds, or without a clean image, is published without lines and changes.
ReticlePublication publish_reticle_history(std::shared_ptr<reticle::Frame> frame, const std::uint16_t* now);

/// What the release of the render device and the renderer host's teardown clear: the frame images
/// marked empty, the rain payloads released and the fade frames zeroed, then the eight reticle
/// slots emptied (the counts keep running).
void release_presentation_captures();
/// Empties the eight reticle slots (the count keeps running).
void clear_presentation_payload_slots();

}  // namespace zvk
