// Arbitrary guest memory run through the real handler records: as a display list under the F3D
// record the game's frame submission runs (with the extended command set reachable through the marker
// protocol), and as a raw RDP stream cut into pieces. Every command must stay inside the image, a
// list must leave no return behind and no workload may grow past the State's bounds.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "render/core/display_list_handlers.h"
#include "render/core/interpreter.h"
#include "render/core/interpreter_session.h"
#include "render/core/rdp.h"
#include "render/core/rsp.h"
#include "render/core/state.h"

namespace {

using Kiln::State;

// Commands per list: far fewer than the product's bound (yet past the draw bound), so that a list
// that loops without recording ends quickly; loops that record end at the State's bounds.
constexpr std::uint32_t commandLimit = 262'144;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t imageSize = 0x10000;
    if (size < 2) {
        return 0;
    }
    std::vector<std::uint8_t> image(imageSize, 0);
    const std::size_t used = std::min(size - 1, imageSize);
    std::memcpy(image.data(), data + 1, used);
    Kiln::InterpreterSession session(image.data(), imageSize);
    State& state = session.state;
    Kiln::Interpreter& interpreter = session.interpreter;

    // The table the game's frame submission installs, unchanged.
    Kiln::GBI record = Kiln::GBI::f3dRecord();
    state.rsp->setGBIConstants(record);
    interpreter.setCommandLimit(commandLimit);
    interpreter.setActiveGBI(&record);
    // The first byte may turn the extended command set on before the list starts.
    interpreter.setExtendedOpcode(data[0] & 0x80 ? data[0] : 0);

    record.resetCallback(state);
    interpreter.processDisplayLists(0, image.data());
    if (state.displayListDepth() != 0) {
        std::abort();
    }
    const Kiln::Workload& workload = state.currentWorkload();
    if (workload.drawCounter > State::maxWorkloadDraws + 1 || workload.framebufferPairCount > State::maxWorkloadPairs + 1) {
        std::abort();
    }
    state.flushDrawCall();

    // The same bytes as a raw stream, in pieces whose lengths come from the image's first bytes.
    std::size_t offset = 0;
    for (std::size_t piece = 0; offset < used; piece++) {
        const std::size_t length = std::min<std::size_t>(1 + image[piece % 64] % 200, used - offset);
        interpreter.processRDPLists(0, image.data() + offset, image.data() + offset + length);
        const Kiln::RDP::PartialCommand& partial = state.rdp->partialCommand;
        if (partial.bytesHeld + partial.bytesMissing > 176) {
            std::abort();
        }
        offset += length;
    }
    state.flushDrawCall();
    return 0;
}
