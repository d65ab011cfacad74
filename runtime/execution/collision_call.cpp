// The nested call of a native collision body. Apart from the rest of the fast paths: the fallback
// names the image's body, so only a program whose native bodies call here links it.
#include <atomic>

#include "runtime/execution/fast_paths.h"

namespace zvk::execution {

namespace {
struct CollisionStepSlot {
    CollisionCallStep step;
    void* data;
};
CollisionStepSlot g_collision_step_slot{};
std::atomic<const CollisionStepSlot*> g_collision_step{nullptr};
}  // namespace

void set_collision_call_step(CollisionCallStep step, void* data) noexcept {
    g_collision_step.store(nullptr, std::memory_order_release);
    if (step == nullptr) return;
    g_collision_step_slot = CollisionStepSlot{step, data};
    g_collision_step.store(&g_collision_step_slot, std::memory_order_release);
}

}  // namespace zvk::execution

extern "C" void collision_call(std::uint8_t* rdram, zadezo_context* ctx) {
    const zvk::execution::CollisionStepSlot* slot = zvk::execution::g_collision_step.load(std::memory_order_acquire);
    if (slot != nullptr) {
        slot->step(slot->data, rdram, ctx);
        return;
    }
    // Only a native body calls here, so its program has one.
    zvk::execution::linked_collision_body()(rdram, ctx);
}
