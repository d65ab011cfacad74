// Arbitrary guest memory run through the real handler records: as a display list under the F3D
// record the game's hooks start from (with the extended command set reachable through the marker
// protocol), and as a raw RDP stream cut into pieces. Every command must stay inside the image,
// and a list must leave no return behind.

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

using Kiln::DisplayListCursor;
using Kiln::State;

// Branches and calls per list, as the game's hooks bound them, so a list that jumps to itself ends
// quickly instead of at the interpreter's command limit.
constexpr int branchBudget = 64;
int branchesLeft = 0;

template <void (*handler)(State&, DisplayListCursor&)>
void bounded(State& state, DisplayListCursor& cursor) {
    const DisplayListCursor before = cursor;
    if (branchesLeft == 0) {
        cursor = state.rdram + state.rdramSize;  // past the image: the interpreter ends the list
        return;
    }
    handler(state, cursor);
    if (cursor != before) {
        branchesLeft--;
    }
}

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

    Kiln::GBI record = Kiln::GBI::f3dRecord();
    record.slots[0x00] = bounded<Kiln::f3dNoop>;
    record.slots[0x06] = bounded<Kiln::f3dDisplayList>;
    state.rsp->setGBIConstants(record);
    interpreter.setActiveGBI(&record);
    // The first byte may turn the extended command set on before the list starts.
    interpreter.setExtendedOpcode(data[0] & 0x80 ? data[0] : 0);

    branchesLeft = branchBudget;
    record.resetCallback(state);
    interpreter.processDisplayLists(0, image.data());
    if (state.displayListDepth() != 0) {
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
