/*
 * Keeps the latest clean images, rain draws and reticle frames in fixed rings, and reduces a draw
 * to the pixels it changed, each marked by whether it covered a clean pixel. A clean image has to
 * be stored before the draw that depends on it is published, because publishing looks it up by
 * address and frame. Rain changes come from comparing two whole images; reticle changes come from
 * merging the lines' own pixel records and checking them against guest RAM. A payload pushed out
 * of its ring is released after the mutex, so its destruction does not hold up readers.
 */
#include "runtime/presentation_capture/presentation_capture.h"

#include <algorithm>
#include <cstring>
#include <bit>
#include <vector>
#include <utility>

namespace zvk {

namespace {

struct MergedPixel {
    std::uint32_t index = 0;
    std::uint16_t before = 0;
    std::uint16_t after = 0;
};

/// The lines' plotted pixels merged by pixel index: the first before and the last after of each.
/// Kept per thread and emptied after each use, so that a frame costs no allocation and its pixels
/// are walked in ascending index through the bitmap.
class PixelMerge {
public:
    // The 76,800 pixels fill exactly 1,200 bitmap words.
    PixelMerge() : m_slot(capture_image_pixels, -1), m_bits(capture_image_pixels / 64) {}
    PixelMerge(const PixelMerge&) = delete;
    PixelMerge& operator=(const PixelMerge&) = delete;

    /// False when a pixel lies outside the image or a line's before is not what an earlier line
    /// left there.
    bool merge(const reticle::Frame& frame) {
        for (const reticle::ReticleLine& line : frame.lines) {
            for (const reticle::ReticleLinePixel& pixel : line.pixels) {
                // The sign is tested before the cast, which would turn a negative index into a
                // large positive one. A false return leaves earlier pixels in place, so clear must
                // still run.
                if (pixel.index < 0 || static_cast<std::uint32_t>(pixel.index) >= capture_image_pixels) return false;
                const auto index = static_cast<std::uint32_t>(pixel.index);
                std::int32_t& slot = m_slot[index];
                if (slot < 0) {
                    // Taken before the push, when the size equals the position the new pixel will
                    // get.
                    slot = static_cast<std::int32_t>(m_pixels.size());
                    m_pixels.push_back({index, pixel.before, pixel.after});
                    // Pixel 130 sets bit 2 of word 2.
                    m_bits[index / 64] |= std::uint64_t{1} << (index % 64);
                    continue;
                }
                MergedPixel& merged = m_pixels[static_cast<std::size_t>(slot)];
                // If one line took a pixel from 0x1111 to 0x2222, the next must start from 0x2222;
                // ending at 0x3333, the merged entry reads 0x1111 to 0x3333.
                if (merged.after != pixel.before) return false;
                merged.after = pixel.after;
            }
        }
        return true;
    }
    bool empty() const noexcept { return m_pixels.empty(); }
    /// Calls `visit` with each merged pixel in ascending index until it answers false.
    template <typename Visit>
    bool each_ascending(Visit visit) const {
        // Clearing the lowest set bit each round yields ascending indices without sorting the
        // pixels.
        for (std::size_t word = 0; word < m_bits.size(); ++word)
            for (std::uint64_t bits = m_bits[word]; bits != 0; bits &= bits - 1) {
                const auto index = static_cast<std::uint32_t>(word * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
                if (!visit(m_pixels[static_cast<std::size_t>(m_slot[index])])) return false;
            }
        return true;
    }
    // Resets just the entries in use. Zeroing a whole bitmap word is enough, since each bit set in
    // it belongs to a listed pixel that is being dropped as well.
    void clear() noexcept {
        for (const MergedPixel& pixel : m_pixels) {
            m_slot[pixel.index] = -1;
            m_bits[pixel.index / 64] = 0;
        }
        m_pixels.clear();
    }

private:
    std::vector<std::int32_t> m_slot;  // position in m_pixels, -1: not plotted
    std::vector<std::uint64_t> m_bits;
    std::vector<MergedPixel> m_pixels;
};

PixelMerge& thread_pixel_merge() {
    thread_local PixelMerge merge;
    return merge;
}

}  // namespace

PresentationCaptureStore& presentation_capture_store() {
    static PresentationCaptureStore store;
    return store;
}

PresentationPayloadSlots& presentation_payload_slots() {
    static PresentationPayloadSlots slots;
    return slots;
}

const FrameImageSlot* find_clean_image(const PresentationCaptureStore& store, std::uint32_t image,
                                       std::uint64_t frame) noexcept {
    const FrameImageSlot* found = nullptr;
    for (const FrameImageSlot& slot : store.frame_images) {
        // Address 0 marks an empty slot, so a capture with image 0 finds nothing.
        if (slot.address == 0 || slot.address != image) continue;
        // The first test keeps the unsigned subtraction from wrapping. For a capture at frame 20,
        // images from 11, 14 and 18 leave 14 and 18, and 18 is chosen.
        if (slot.frame > frame || frame - slot.frame > clean_image_reach) continue;
        if (found == nullptr || slot.frame > found->frame) found = &slot;
    }
    return found;
}

void store_frame_image(std::uint32_t address, std::uint64_t frame, const std::uint16_t* pixels) {
    if (address == 0 || pixels == nullptr) return;
    PresentationCaptureStore& store = presentation_capture_store();
    std::lock_guard lock(store.mutex);
    // The fourth image overwrites the first, so a pointer from find_clean_image holds only while
    // the mutex does.
    FrameImageSlot& slot = store.frame_images[store.frame_image_count % store.frame_images.size()];
    slot.address = address;
    slot.frame = frame;
    std::memcpy(slot.image.data(), pixels, capture_image_bytes);
    store.frame_image_count += 1;
}

void record_rain_fade(std::uint64_t frame) {
    PresentationCaptureStore& store = presentation_capture_store();
    std::lock_guard lock(store.mutex);
    store.fade_frames[store.fade_count % store.fade_frames.size()] = frame;
    store.fade_count += 1;
}

// The payload must not be shared yet, as its changes are filled in here. On failure the ring and
// its count stay as they were.
bool publish_rain_history(std::shared_ptr<rain::ProjectedRain> payload, const std::uint16_t* before,
                          const std::uint16_t* now) {
    if (payload == nullptr || before == nullptr || now == nullptr) return false;
    PresentationCaptureStore& store = presentation_capture_store();
    std::unique_lock lock(store.mutex);
    const FrameImageSlot* clean = find_clean_image(store, payload->image, payload->frame);
    if (clean == nullptr) {
        lock.unlock();
        payload.reset();  // dropped outside the mutex
        return false;
    }
    // Four halfwords at a time where nothing changed, which is most of the image.
    for (std::uint32_t block = 0; block < capture_image_pixels; block += 4) {
        std::uint64_t a = 0, b = 0;
        std::memcpy(&a, now + block, 8);
        std::memcpy(&b, before + block, 8);
        if (a == b) continue;
        for (std::uint32_t i = block; i < block + 4; ++i) {
            if (now[i] == before[i]) continue;
            // Both images and the clean one are compared at host index i, but the change records
            // the guest index: host 0 becomes pixel 1 and host 1 becomes pixel 0.
            payload->changes.push_back(
                {i ^ 1u, before[i], now[i], static_cast<std::uint8_t>(before[i] == clean->image[i])});
        }
    }
    // Holds the payload from six draws ago until after the unlock.
    std::shared_ptr<const rain::ProjectedRain> released =
        std::exchange(store.rain[store.rain_count % store.rain.size()], std::move(payload));
    store.rain_count += 1;
    lock.unlock();
    return true;
}

ReticlePublication publish_reticle_history(std::shared_ptr<reticle::Frame> frame, const std::uint16_t* now) {
    if (frame == nullptr) return {};
    PixelMerge& merged = thread_pixel_merge();
    // Empties the thread's merge on each way out, exceptions included; leftovers would be merged
    // into the next frame on this thread.
    struct Emptied {
        PixelMerge& merge;
        ~Emptied() { merge.clear(); }
    } emptied{merged};
    bool consistent = merged.merge(*frame);
    frame->changes.clear();
    // A frame that plotted no pixels needs no clean image and keeps its lines.
    if (consistent && !merged.empty()) {
        PresentationCaptureStore& store = presentation_capture_store();
        std::lock_guard lock(store.mutex);
        const FrameImageSlot* clean = find_clean_image(store, frame->image, frame->frame);
        // Both pointers are tested before the walk, whose visitor reads through them.
        consistent = clean != nullptr && now != nullptr &&
                     merged.each_ascending([&](const MergedPixel& pixel) {
                         const std::uint32_t host = pixel.index ^ 1u;
                         if (pixel.after != now[host]) return false;  // the game drew over the pixel since
                         // A pixel that later lines put back to its first value has no net change
                         // and is left out.
                         if (pixel.before != pixel.after)
                             frame->changes.push_back({pixel.index, pixel.before, pixel.after,
                                                       static_cast<std::uint8_t>(pixel.before == clean->image[host])});
                         return true;
                     });
    }
    // Also drops changes gathered before the walk stopped. The frame still takes a slot, so its
    // spare memory is given up too.
    if (!consistent) {
        frame->changes.clear();
        frame->changes.shrink_to_fit();
        frame->lines.clear();
        frame->lines.shrink_to_fit();
    }
    // Read before the frame is shared: from then on it is the readers' too.
    ReticlePublication published{static_cast<std::uint32_t>(frame->lines.size()),
                                 static_cast<std::uint32_t>(frame->changes.size()), 0};
    // The flag is 0 or 1, so the sum is a count.
    for (const PixelChange& change : frame->changes) published.clean_changes += change.matches_clean;
    PresentationPayloadSlots& slots = presentation_payload_slots();
    std::shared_ptr<const reticle::Frame> released;
    {
        std::lock_guard lock(slots.mutex);
        // The image store's mutex has been released by now. The ninth frame replaces the first.
        released = std::exchange(slots.frames[slots.publish_count & 7u], std::move(frame));
        slots.publish_count += 1;
    }
    return published;
}

void release_presentation_captures() {
    {
        PresentationCaptureStore& store = presentation_capture_store();
        std::array<std::shared_ptr<const rain::ProjectedRain>, 6> released;
        std::lock_guard lock(store.mutex);
        // Clearing the address is enough to hide an image from lookups; its pixels stay until
        // overwritten.
        for (FrameImageSlot& slot : store.frame_images) slot.address = 0;
        released.swap(store.rain);
        store.fade_frames.fill(0);
    }
    // One store's mutex at a time.
    clear_presentation_payload_slots();
}

void clear_presentation_payload_slots() {
    PresentationPayloadSlots& slots = presentation_payload_slots();
    // Declared before the lock, so it is destroyed after the mutex is released.
    std::array<std::shared_ptr<const reticle::Frame>, 8> released;
    std::lock_guard lock(slots.mutex);
    released.swap(slots.frames);
}

}  // namespace zvk
