// Arbitrary guest memory as a display list and as a raw RDP stream cut into arbitrary pieces. The
// walk must stay inside the image, end, leave no return behind and never carry more than one
// command over.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "render/core/interpreter.h"
#include "render/core/rdp.h"
#include "render/core/state.h"

namespace {

using Kiln::DisplayListCursor;
using Kiln::State;

volatile std::uint32_t sink;

void endList(State& state, DisplayListCursor& cursor) { cursor = state.popDisplayListReturn(); }

void callList(State& state, DisplayListCursor& cursor) {
    const Kiln::GBIParams params(cursor);
    if (state.pushDisplayListReturn(cursor)) {
        // Targets outside the image are the interpreter's to refuse.
        cursor = state.rdram + (params.w1 & 0x1FFF8) - 8;
    }
}

void readCommand(State& state, DisplayListCursor& cursor) {
    const std::uint32_t bytes = 8u * state.rdp->commandWordCount[cursor[3] & 0x3F];
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < bytes; i++) {
        sum += cursor[i];
    }
    sink = sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t imageSize = 0x10000;
    if (size < 2) {
        return 0;
    }
    std::vector<std::uint8_t> image(imageSize, 0);
    std::memcpy(image.data(), data + 1, std::min(size - 1, imageSize));
    State state(image.data(), imageSize, nullptr, {});
    Kiln::Interpreter interpreter;
    interpreter.setState(&state);
    Kiln::GBI gbi;
    gbi.slots.fill(readCommand);
    gbi.slots[0x06] = callList;
    gbi.slots[0xB8] = endList;
    interpreter.setActiveGBI(&gbi);
    Kiln::GBI raw = interpreter.gbiManager().getRDPGBI();
    raw.slots.fill(readCommand);
    state.rdp->attachGBI(raw);

    interpreter.processDisplayLists(0, image.data());
    if (state.displayListDepth() != 0) {
        std::abort();
    }

    // The raw stream in pieces whose lengths come from the image's first bytes.
    const std::size_t streamEnd = std::min(size - 1, imageSize);
    std::size_t offset = 0;
    for (std::size_t piece = 0; offset < streamEnd; piece++) {
        const std::size_t length = std::min<std::size_t>(1 + image[piece % 64] % 200, streamEnd - offset);
        interpreter.processRDPLists(0, image.data() + offset, image.data() + offset + length);
        const Kiln::RDP::PartialCommand& partial = state.rdp->partialCommand;
        if (partial.bytesHeld + partial.bytesMissing > 176 || partial.bytesHeld >= 176) {
            std::abort();
        }
        offset += length;
    }
    return 0;
}
