#include "runtime/presentation_capture/presentation_capture.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

namespace zvk {

namespace {

struct MergedPixel {
    std::uint16_t before = 0;
    std::uint16_t after = 0;
};

/// The lines' plotted pixels as one map from pixel index to the first before and the last after;
/// false when a pixel lies outside the image or a line's before is not what an earlier line left.
bool merge_lines(const reticle::Frame& frame, std::map<std::uint32_t, MergedPixel>& merged) {
    for (const reticle::ReticleLine& line : frame.lines) {
        for (const reticle::ReticleLinePixel& pixel : line.pixels) {
            if (pixel.index < 0 || static_cast<std::uint32_t>(pixel.index) >= capture_image_pixels) return false;
            const auto [at, inserted] =
                merged.try_emplace(static_cast<std::uint32_t>(pixel.index), MergedPixel{pixel.before, pixel.after});
            if (inserted) continue;
            if (at->second.after != pixel.before) return false;
            at->second.after = pixel.after;
        }
    }
    return true;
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
        if (slot.address == 0 || slot.address != image) continue;
        if (slot.frame > frame || frame - slot.frame > clean_image_reach) continue;
        if (found == nullptr || slot.frame > found->frame) found = &slot;
    }
    return found;
}

void store_frame_image(std::uint32_t address, std::uint64_t frame, const std::uint16_t* pixels) {
    if (address == 0 || pixels == nullptr) return;
    PresentationCaptureStore& store = presentation_capture_store();
    std::lock_guard lock(store.mutex);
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
    for (std::uint32_t i = 0; i < capture_image_pixels; ++i) {
        if (now[i] == before[i]) continue;
        payload->changes.push_back({i ^ 1u, before[i], now[i], static_cast<std::uint8_t>(before[i] == clean->image[i])});
    }
    std::shared_ptr<const rain::ProjectedRain> released =
        std::exchange(store.rain[store.rain_count % store.rain.size()], std::move(payload));
    store.rain_count += 1;
    lock.unlock();
    return true;
}

ReticlePublication publish_reticle_history(std::shared_ptr<reticle::Frame> frame, const std::uint16_t* now) {
    if (frame == nullptr) return {};
    std::map<std::uint32_t, MergedPixel> merged;
    bool consistent = merge_lines(*frame, merged);
    frame->changes.clear();
    if (consistent && !merged.empty()) {
        PresentationCaptureStore& store = presentation_capture_store();
        std::lock_guard lock(store.mutex);
        const FrameImageSlot* clean = find_clean_image(store, frame->image, frame->frame);
        consistent = clean != nullptr && now != nullptr;
        for (auto it = merged.begin(); consistent && it != merged.end(); ++it) {
            const std::uint32_t host = it->first ^ 1u;
            if (it->second.after != now[host]) {
                consistent = false;  // the game drew over the pixel since
                break;
            }
            if (it->second.before == it->second.after) continue;
            frame->changes.push_back({it->first, it->second.before, it->second.after,
                                      static_cast<std::uint8_t>(it->second.before == clean->image[host])});
        }
    }
    if (!consistent) {
        frame->changes.clear();
        frame->changes.shrink_to_fit();
        frame->lines.clear();
        frame->lines.shrink_to_fit();
    }
    // Read before the frame is shared: from then on it is the readers' too.
    ReticlePublication published{static_cast<std::uint32_t>(frame->lines.size()),
                                 static_cast<std::uint32_t>(frame->changes.size()), 0};
    for (const PixelChange& change : frame->changes) published.clean_changes += change.matches_clean;
    PresentationPayloadSlots& slots = presentation_payload_slots();
    std::shared_ptr<const reticle::Frame> released;
    {
        std::lock_guard lock(slots.mutex);
        released = std::exchange(slots.frames[slots.publish_count & 7u], std::move(frame));
        slots.publish_count += 1;
    }
    return published;
}

void release_presentation_captures() {
    PresentationCaptureStore& store = presentation_capture_store();
    std::array<std::shared_ptr<const rain::ProjectedRain>, 6> released;
    std::lock_guard lock(store.mutex);
    for (FrameImageSlot& slot : store.frame_images) slot.address = 0;
    released.swap(store.rain);
    store.fade_frames.fill(0);
}

void clear_presentation_payload_slots() {
    PresentationPayloadSlots& slots = presentation_payload_slots();
    std::array<std::shared_ptr<const reticle::Frame>, 8> released;
    std::lock_guard lock(slots.mutex);
    released.swap(slots.frames);
}

}  // namespace zvk
