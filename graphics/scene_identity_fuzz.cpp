// Builds scene identities over an 8 MiB image and a capture record the input writes: words
// anywhere (mostly inside one window, so that objects, headers, models and lists point at each
// other), an object list, and capture entries of every map with random stamps. No read may fault,
// every list stays within its bound and the record's maps never grow past their caps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "graphics/materialize.h"
#include "graphics/scene_identity_fixture.h"

namespace {

using namespace zvk::graphics;
namespace limits = scene_identity_limits;

// put masks its offsets to this size, so a change here needs a new mask there too.
constexpr std::uint32_t image_size = 0x80'0000;

/// Addresses within a 16 KiB window or 8 MiB of RAM.
struct Input : testing::FuzzInput {
    std::uint32_t address() { return FuzzInput::address(0x4000, 0x80'0000); }
};

// The mask drops the segment bits and the low two bits, so 0x8010'0003 writes at 0x10'0000 and the
// highest offset, 0x7F'FFFC, still has room for its four bytes.
void put(std::vector<std::uint8_t>& image, std::uint32_t address, std::uint32_t value) {
    const std::uint32_t o = address & 0x7F'FFFCu;
    std::memcpy(image.data() + o, &value, 4);
}

void check(const PresentationSceneIdentity& id, const SceneCaptureRecord& r) {
    // The one on top is for the extra object, which may bring 127 parts where a listed object
    // brings at most 16; parts are therefore bounded by 256 * 16 + 127 = 4223.
    const std::size_t objects = limits::objects + 1;
    if (r.object_identities.size() > objects || id.parts.size() > limits::objects * limits::parts + limits::extra_object_parts ||
        id.matrix_ranges.size() > id.parts.size() * limits::matrix_slots || id.limbs.size() > objects ||
        id.beams.size() > objects || id.shockwaves.size() > objects || id.glass.size() > objects ||
        id.thresholds.size() > objects)
        std::abort();
    for (const LimbRecord& limb : id.limbs)
        if (limb.ranges.empty() || limb.ranges.size() > limits::limb_ranges) std::abort();
    // The input inserts into these maps directly, past any cap, so the sizes hold here only
    // because the build has just pruned the record.
    if (r.sprites.size() > scene_capacity::sprites || r.model_instances.size() > scene_capacity::model_instances ||
        r.projections.size() > scene_capacity::projections)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::vector<std::uint8_t> image(image_size);
    // The buffer outlives the call, so it is cleared to make a run depend on its own input alone.
    std::memset(image.data(), 0, image.size());
    const zvk::game::PresentationBindings bindings = testing::identity_bindings();
    SceneCaptureRecord record(bindings);
    Input in{{data, size}};
    const SceneMemoryView view{image.data(), image_size};
    const GraphicsOverlayPlacement placements[] = {{1, 0x7F00'0000, 0x1000, 0x40'0000}};
    PresentationSceneIdentity identity;
    // Starting at 10 keeps vi - 8 below from wrapping under zero.
    std::uint64_t vi = 10;
    for (std::uint32_t step = 0; in.more() && step < 2'048; ++step) {
        const std::uint8_t op = in.byte();
        const std::uint32_t a = in.address(), b = in.address(), w = in.word();
        // Stamps run from vi - 8 to vi + 7, on both sides of the six-retrace age limit and into
        // the future; with vi at 10 that is 2 to 17.
        const std::uint64_t stamp = vi - 8 + (w & 15u);
        switch (op % 12u) {
        case 0: case 1: case 2: case 3: put(image, a, b); break;
        case 4:
            put(image, bindings.globals_object_list, a);
            // Counts reach 299, so some lists exceed the 256 objects the builder accepts.
            put(image, bindings.globals_object_count, w % 300u);
            break;
        case 5: {
            ModelInstanceEntry e;
            e.object = a;
            e.header = b;
            e.vi_retrace = stamp;
            record.model_instances[a & 0xFF'FFFFu] = e;
            break;
        }
        case 6: {
            SpriteCaptureEntry e;
            e.object = a;
            e.control = w & 1u ? b : 0;
            e.vertex_copied = static_cast<std::uint8_t>(w >> 31);
            e.vi_retrace = stamp;
            record.sprites[b & 0xFF'FFFFu] = e;
            break;
        }
        case 7: {
            ProjectionEntry e;
            e.vi_retrace = stamp;
            e.complete = static_cast<std::uint8_t>(w & 1u);
            record.projections[a & 0xFF'FFFFu] = e;
            break;
        }
        case 8: {
            ShadowReceiverEntry e;
            e.receiver.object = a;
            e.vi_retrace = stamp;
            e.vertices.assign(w % 64u, static_cast<std::uint8_t>(w));
            record.shadow_receivers[b & 0xFF'FFFFu] = e;
            break;
        }
        case 9: {
            // The particle's key is a in all three statements, so the sprite entry refers to a
            // particle that has both a value and an owner.
            record.particles[a & 0xFF'FFFFu] = w;
            record.particle_sprites[b & 0xFF'FFFFu] = {a & 0xFF'FFFFu, b, w, stamp};
            record.particle_owners[a & 0xFF'FFFFu] = {b, w};
            break;
        }
        case 10: put(image, bindings.renderer_sky_actor, a); break;
        default:
            // Building in mid-input leaves sequences and surviving entries for the next round, and
            // a step of 1 to 8 retraces can age them out.
            build_scene_identity(record, identity, view, vi, placements);
            check(identity, record);
            vi += 1 + (w & 7u);
            break;
        }
    }
    // An input that never drew the build operation is still built and checked once.
    build_scene_identity(record, identity, view, vi, placements);
    check(identity, record);
    return 0;
}
