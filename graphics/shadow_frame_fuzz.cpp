// Runs the enhanced-shadow caster inventory over draw keys, receiver vertices, caster keys,
// producers and a workload of pairs, projections and draws all taken from the input: slot indices
// past the lists, counts that do not agree, non-finite or huge positions and triangle counts past
// the index list. Only the inventory's two errors may leave it, and every range it returns lies
// inside the index list and every receiver's vertices inside the frame's.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "graphics/frame_matcher.h"
#include "render/core/core.h"

namespace {

using namespace zvk::graphics;

// Turns one string of bytes into a call of build_enhanced_shadow_frame and checks what comes back.
// Input hands the bytes out in order, key_of and previous_of make records from them, and the entry
// point fills the parallel lists and the workload before it builds the frame. The order of the
// reads gives an input its meaning, so a read that is added, moved or dropped changes what the
// bytes after it stand for.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    // An exhausted input gives zeros instead of failing. The loop counts below come from these
    // bytes, so they become zero too and a short input still ends in a complete, repeatable call.
    std::uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    std::uint32_t word() {
        std::uint32_t w = 0;
        for (int i = 0; i < 4; ++i) w = w << 8 | byte();
        // The first byte read ends up highest: 01 02 03 04 gives 0x01020304.
        return w;
    }
    /// Mostly small whole coordinates, sometimes any bit pattern (NaN, infinities, huge).
    float coordinate() {
        const std::uint8_t kind = byte();
        // Kinds 0 to 199 give multiples of 4 from -512 to 508: a byte of 0xFF is -1 as a signed
        // value, hence -4.0. This path uses two bytes and the other one five.
        if (kind < 200) return static_cast<float>(static_cast<std::int8_t>(byte())) * 4.0f;
        return std::bit_cast<float>(word());
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

// So few values make records from different lists share an object often, which random words would
// hardly ever do.
constexpr std::uint32_t objects[] = {0, 0x8020'0000u, 0x8020'0400u};
constexpr std::uint64_t tags[] = {5, 0x53484144, 0x3FE, 2000};

DrawKeyRecord key_of(Input& in) {
    DrawKeyRecord k;
    const std::uint8_t b = in.byte();
    // Two bits choose the identity: 0, 1, 2, or 7 with the top bit set. For b = 0x57 they are 3,
    // the object index is 21 % 3 = 0, the tag index 1, keyed 1 and object_key 1.
    k.identity = (b & 3) == 3 ? (std::uint64_t{1} << 63) | 7 : b & 3;
    k.attribute = std::uint64_t{objects[(b >> 2) % 3]} << 32;
    k.tag = tags[(b >> 4) & 3];
    k.keyed = (b >> 6) & 1;
    k.object_key = (b >> 7) + 1;
    k.sixth = in.byte();
    // A braced list is evaluated from left to right, so x, y and z take their bytes in a fixed
    // order.
    k.position = {in.coordinate(), in.coordinate(), in.coordinate()};
    k.extra[0] = in.coordinate();
    return k;
}

PreviousTransform previous_of(Input& in) {
    PreviousTransform p;
    p.has_previous = in.byte() & 1;
    // Without a previous transform no further bytes are read and the other members keep their
    // defaults.
    if (p.has_previous != 0) {
        p.position = {in.coordinate(), in.coordinate(), in.coordinate()};
        p.extra = {in.coordinate(), in.coordinate() / 64.0f, in.coordinate() / 64.0f, in.byte() / 255.0f};
    }
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    // The workload outlives the call, so the reset has to come before anything is added: a result
    // must depend on this input alone.
    static Kiln::Workload workload;
    workload.reset(1);
    Kiln::DrawData& d = workload.drawData;

    const std::size_t slots = in.byte() % 48;
    // Bits 0 and 1 turn casters and receivers on; bits 2, 3 and 4 shorten one list each. With 0x0B
    // both are present and `previous` is one shorter than `keys`.
    const std::uint8_t shape = in.byte();
    std::vector<DrawKeyRecord> keys, casters;
    std::vector<PreviousTransform> previous, caster_previous;
    std::vector<ReceiverVertex> receivers;
    std::vector<ProducerRecord> producers;
    for (std::size_t i = 0; i < slots; ++i) {
        keys.push_back(key_of(in));
        previous.push_back(previous_of(in));
        if ((shape & 1) != 0) {
            casters.push_back(key_of(in));
            caster_previous.push_back(previous_of(in));
        }
        // The byte is read only when receivers are on, and 200 or more skips this one, so there
        // can be fewer receivers than slots.
        if ((shape & 2) != 0 && in.byte() < 200) {
            ReceiverVertex r;
            r.object = objects[in.byte() % 3];
            r.position = {in.coordinate(), in.coordinate(), in.coordinate()};
            r.height_offset = in.coordinate();
            r.valid = in.byte() & 1;
            r.light_control = in.byte() & 3;
            r.projection = {in.coordinate() / 64.0f, in.coordinate() / 64.0f};
            r.alpha = in.byte() / 200.0f;
            receivers.push_back(r);
        }
        d.worldIndices.push_back(in.byte() & 3);
    }
    // Counts that disagree, now and then.
    if ((shape & 4) != 0 && !casters.empty()) casters.pop_back();
    // The emptiness test is needed because pop_back on an empty vector is undefined.
    if ((shape & 8) != 0 && !previous.empty()) previous.pop_back();
    if ((shape & 16) != 0 && !d.worldIndices.empty()) d.worldIndices.pop_back();
    for (std::size_t p = in.byte() % 4; p > 0; --p) {
        ProducerRecord r;
        r.object = objects[in.byte() % 3];
        r.owner = in.byte() & 1;
        r.light_control = in.byte() & 3;
        r.pose = {in.coordinate(), in.coordinate(), in.coordinate(), in.coordinate()};
        r.previous_pose = {in.coordinate(), in.coordinate(), in.coordinate(), in.coordinate()};
        r.last_size = in.coordinate();
        r.previous_last_size = in.coordinate();
        r.position_valid = in.byte() & 1;
        producers.push_back(r);
    }
    // Indices reach 55 while at most 47 slots exist, so some point past the lists, and the count
    // need not be a multiple of three.
    for (std::size_t i = in.byte() % 64; i > 0; --i) d.faceIndices.push_back(in.byte() % 56);

    const std::uint32_t pairs = in.byte() % 3;
    workload.framebufferPairCount = pairs;
    Kiln::FramebufferPairList::resize(workload.framebufferPairs, pairs);
    for (std::uint32_t p = 0; p < pairs; ++p) {
        Kiln::FramebufferPair& pair = workload.framebufferPairs[p];
        pair.reset();
        const std::uint8_t b = in.byte();
        pair.colorWidth = (b & 1) != 0 ? 320 : 256;
        pair.colorSize = (b & 2) != 0 ? 2 : 3;
        for (std::uint32_t j = in.byte() % 3; j > 0; --j) {
            pair.addProjection(0, 1 + in.byte() % 4);
            for (std::uint32_t k = in.byte() % 4; k > 0; --k) {
                Kiln::DrawCall call;
                call.initialize();
                const std::uint8_t t = in.byte();
                // 250 to 255 give counts from 0xFFFFFF05 down to 0xFFFFFF00, whose product with
                // three no longer fits in 32 bits.
                call.triangleCount = t < 250 ? t % 6 : 0xFFFF'FFFFu - t;
                call.primColor[3] = in.coordinate() / 16.0f;
                pair.addDrawCall(call);
            }
        }
    }

    try {
        const auto frame =
            build_enhanced_shadow_frame(workload, {keys, previous, receivers, casters, caster_previous, producers});
        // A null frame is an accepted answer with no ranges to check.
        if (frame == nullptr) return 0;
        // The sums are widened to 64 bits, as a 32-bit sum could wrap round and pass the test.
        for (const auto& r : frame->unresolved_ranges)
            if (std::uint64_t{r.first_index} + r.index_count > d.faceIndices.size()) std::abort();
        for (const auto& r : frame->receivers)
            if (std::uint64_t{r.vertex_start} + r.index_count > frame->vertices.size() || r.actor >= frame->actors.size())
                std::abort();
        for (const auto& a : frame->actors)
            if (std::uint64_t{a.caster_start} + a.caster_count > frame->vertices.size() ||
                std::uint64_t{a.receiver_start} + a.receiver_count > frame->vertices.size())
                std::abort();
    } catch (const std::runtime_error& e) {
        // The text is compared because other runtime errors must abort as well. An exception not
        // derived from std::runtime_error is not caught here and leaves the function.
        if (std::strcmp(e.what(), "Enhanced shadows: malformed caster stream") != 0 &&
            std::strcmp(e.what(), "Enhanced shadows: ambiguous sprite caster") != 0)
            std::abort();
    }
    return 0;
}
