/*
 * Provides two function-local statics, each built on first call and guarded by its own mutex, and
 * the functions that empty them in place.
 */
#include "render/core/presentation_capture_store.h"

namespace zvk {

PresentationCaptureStore& presentation_capture_store() {
    static PresentationCaptureStore store;
    return store;
}

PresentationPayloadSlots& presentation_payload_slots() {
    static PresentationPayloadSlots slots;
    return slots;
}

void release_presentation_captures() {
    PresentationCaptureStore& store = presentation_capture_store();
    std::lock_guard lock(store.mutex);
    // Only the address marks a slot empty; the old frame number and pixels stay behind it.
    for (FrameImageSlot& slot : store.frame_images) slot.address = 0;
    for (auto& payload : store.rain) payload.reset();
    store.fade_frames.fill(0);
}

void clear_presentation_payload_slots() {
    PresentationPayloadSlots& slots = presentation_payload_slots();
    std::lock_guard lock(slots.mutex);
    for (auto& frame : slots.frames) frame.reset();
}

}  // namespace zvk
