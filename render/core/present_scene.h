#pragma once
// What the display-list thread hands to the present ring: the screen update for one VI
// snapshot, and the present-ready scene the frame submission offers in skip-buffering mode.

#include <cstdint>
#include <optional>
#include <vector>

#include "render/core/presentation_log.h"
#include "render/core/vi_history.h"

namespace Kiln {

class State;
struct Framebuffer;
struct TemporaryTexture;
struct Workload;

/// The graphics bridge's side of retaining the CPU-written images of a frame submission.
class CpuOverlayRetention {
public:
    virtual ~CpuOverlayRetention() = default;
    /// The frame id of the submission on this thread that has not retained yet; none otherwise.
    virtual std::optional<std::uint64_t> pendingSubmission() = 0;
    /// Copies `texture`, the CPU's image of `framebuffer`, into a retained overlay of the submission.
    virtual void retain(State& state, const TemporaryTexture& texture, const Framebuffer& framebuffer,
                        std::uint64_t frameId) = 0;
    /// The submission retains nothing more.
    virtual void markHandled() = 0;
    /// Copies `texture` into a retained overlay of the graphics bridge's current frame, held in
    /// `deferred` until `publish`.
    virtual void retainDeferred(State& state, const TemporaryTexture& texture, const Framebuffer& framebuffer,
                                zvk::RetainedOverlaySlots& deferred) = 0;
    /// Publishes and empties the deferred overlays, each traced as `traceName`.
    virtual void publish(State& state, zvk::RetainedOverlaySlots& deferred, const char* traceName) = 0;
};

/// One 320 x 240 16-bit image.
inline constexpr std::uint32_t sceneImageBytes = 153'600;

/// The enhancement configuration's presentation mode (its default without one).
std::int32_t presentationMode(const State& state);

/// `count` console-order bytes of the RDRAM image from `address`; bytes past the image read 0.
std::vector<std::uint8_t> copyConsoleBytes(const State& state, std::uint32_t address, std::uint32_t count);

struct SceneSnapshot {
    VI vi;
    bool valid = false;
};

/// The presented VI record that shows `framebuffer` as `vi` does, within 12 frames of `counter`:
/// the logged VI image of a CPU-written framebuffer.
SceneSnapshot buildSceneSnapshot(const Framebuffer& framebuffer, const VI& vi, std::uint64_t counter);

/// The one 320 x 240 16-bit colour image the workload drew that the presenter is showing.
SceneSnapshot findPresentReadyScene(State& state, const Workload& workload);

/// Fills the present ring's write slot with the scene's image and hands it on.
void offerPresentReadyScene(State& state, const VI& scene);

/// Presentation mode 2: the last pair drawn as a blended rectangle that a VI snapshot shows is
/// handed to the screen update at once.
void retainBlendedOverlay(State& state, const Workload& workload);

}  // namespace Kiln
