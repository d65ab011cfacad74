// 8,192 state commands (other modes, colours, combine, no-ops) through the display-list
// interpreter, beside a plain walk that reads each command byte and calls an empty handler
// through a 256-slot table. Target: at most 8 ns per state command.
// The same commands through the renderer's own F3D table and through the game's command table
// with its hook context: the game's at most 1.2 times the renderer's. The hooks' context lookup
// with the thread's current context: at most 2 ns. The recognition of the game's 4,968-byte
// frame-blend list: at most twice a memcmp of its bytes against a copy.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <cstring>
#include <vector>

#include "graphics/frame_blend_fixture.h"
#include "graphics/game_hooks.h"
#include "render/core/core.h"
#include "render/core/interpreter_session.h"
#include "runtime/execution/execution.h"

namespace {

using Kiln::DisplayListCursor;
using Kiln::GBIParams;
using Kiln::State;

// At eight bytes a command the list takes 8192 * 8 = 0x10000 bytes, so with listOffset it runs
// from 0x10000 to 0x1FFFF and its end command sits at 0x20000. Raising the count moves that end,
// and each image must still be large enough to hold it.
constexpr std::uint32_t commandCount = 8192;
constexpr std::uint32_t listOffset = 0x10000;

// Stand-ins of the state setters' shape: decode the words, store, mark dirty.
void setOtherMode(State& state, DisplayListCursor& cursor) {
    const GBIParams params(cursor);
    // The low 24 bits of the first word go above the whole second word. With i = 5 from makeImage,
    // w0 = 0xB9000005 and w1 = 0x6D3A06D0 give 0x000000056D3A06D0.
    state.drawCall.otherMode = (static_cast<std::uint64_t>(params.w0 & 0x00FFFFFF) << 32) | params.w1;
    state.markDirty(Kiln::DirtyBit::OtherMode);
}
void setPrimColor(State& state, DisplayListCursor& cursor) {
    state.drawCall.primColor = Kiln::decodeColor32(GBIParams(cursor).w1);
    state.markDirty(Kiln::DirtyBit::PrimColor);
}
void setEnvColor(State& state, DisplayListCursor& cursor) {
    state.drawCall.envColor = Kiln::decodeColor32(GBIParams(cursor).w1);
    state.markDirty(Kiln::DirtyBit::EnvColor);
}
void setCombine(State& state, DisplayListCursor& cursor) {
    const GBIParams params(cursor);
    // The halves are the other way round from setOtherMode: the second word is the high one. With
    // i = 3, w0 = 0xFC000003 and w1 = 0x48D159E0 give 0x48D159E000000003.
    state.drawCall.combine = (static_cast<std::uint64_t>(params.w1) << 32) | (params.w0 & 0x00FFFFFF);
    state.markDirty(Kiln::DirtyBit::Combine);
}
void noop(State&, DisplayListCursor&) {}
// The cursor is a reference, so replacing it with the popped return position is what takes the
// interpreter out of the list.
void endList(State& state, DisplayListCursor& cursor) { cursor = state.popDisplayListReturn(); }

// The commands cycle through these bytes. Each needs a slot in interpreterStateCommands, as does
// the 0xB8 that makeImage appends.
constexpr std::uint8_t commandBytes[] = {0xB9, 0xFA, 0xFB, 0xFC, 0x00};

std::vector<std::uint32_t> makeImage() {
    std::vector<std::uint32_t> ram(zvk::execution::rdram_size / 4, 0);
    for (std::uint32_t i = 0; i < commandCount; i++) {
        const std::uint32_t command = commandBytes[i % std::size(commandBytes)];
        // The command byte fills the top eight bits and the index the low sixteen, which hold
        // every i up to 8191. For i = 6, 6 % 5 = 1 picks 0xFA, so 0xFA000006 is stored at byte
        // 0x10030, element 0x400C.
        ram[(listOffset + 8 * i) / 4] = (command << 24) | (i & 0xFFFF);
        // The unsigned product wraps modulo 2^32, which is well defined. It gives neighbouring
        // commands different operands, so the setters do not keep storing one value.
        ram[(listOffset + 8 * i) / 4 + 1] = 0x12345678u * (i + 1);
    }
    ram[(listOffset + 8 * commandCount) / 4] = 0xB8u << 24;
    return ram;
}

void interpreterStateCommands(benchmark::State& bench) {
    std::vector<std::uint32_t> ram = makeImage();
    auto* rdram = reinterpret_cast<std::uint8_t*>(ram.data());
    // The state works on the vector's own storage, so ram is declared first, outlives it and must
    // not be resized.
    State state(rdram, zvk::execution::rdram_size, nullptr, {});
    Kiln::Interpreter interpreter;
    interpreter.setState(&state);
    Kiln::GBI gbi;
    gbi.slots[0xB9] = setOtherMode;
    gbi.slots[0xFA] = setPrimColor;
    gbi.slots[0xFB] = setEnvColor;
    gbi.slots[0xFC] = setCombine;
    gbi.slots[0x00] = noop;
    gbi.slots[0xB8] = endList;
    interpreter.setActiveGBI(&gbi);
    for (auto _ : bench) {
        // The start is given twice, as an offset into the image and as a host pointer, and the two
        // must name the same command. Every iteration walks the list again from its beginning.
        interpreter.processDisplayLists(listOffset, rdram + listOffset);
        benchmark::DoNotOptimize(state.drawCall);
    }
    // The end command is left out of the item count. At the target of 8 ns a command, one
    // iteration may take 8192 * 8 = 65,536 ns.
    bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations()) * commandCount);
}

using PlainHandler = void (*)(std::uint32_t w0, std::uint32_t w1);
void emptyHandler(std::uint32_t, std::uint32_t) {}

void plainWalk(benchmark::State& bench) {
    const std::vector<std::uint32_t> ram = makeImage();
    const auto* rdram = reinterpret_cast<const std::uint8_t*>(ram.data());
    std::array<PlainHandler, 256> table{};
    table.fill(emptyHandler);
    // Letting the table escape keeps the compiler from proving that every slot is emptyHandler,
    // which would let it inline the calls and drop the walk being measured.
    benchmark::DoNotOptimize(table);
    for (auto _ : bench) {
        const std::uint8_t* cursor = rdram + listOffset;
        for (std::uint32_t i = 0; i < commandCount; i++, cursor += 8) {
            std::uint32_t w0;
            std::uint32_t w1;
            std::memcpy(&w0, cursor, 4);
            std::memcpy(&w1, cursor + 4, 4);
            // The image holds native 32-bit words, so on a little-endian host the top byte, the
            // command, is at offset 3: 0xB9000000 lies in memory as 00 00 00 B9. The walk stops by
            // count and never reads the end command.
            table[cursor[3]](w0, w1);
        }
        benchmark::ClobberMemory();
    }
    bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations()) * commandCount);
}

/// An 8 MiB image whose list at listOffset holds the state commands in the renderer's encoding.
std::vector<std::uint32_t> makeF3DImage() {
    std::vector<std::uint32_t> ram(0x800000 / 4, 0);
    // The operands are fixed for each kind of command, unlike those of makeImage, so both table
    // benchmarks replay the same five pairs throughout the list.
    const std::uint32_t words[][2] = {{0xB9000002, 0x00000000}, {0xFA000000, 0x11223344}, {0xFB000000, 0x55667788},
                                      {0xFC127E24, 0xFFFFF9FC}, {0x00000000, 0x00000000}};
    for (std::uint32_t i = 0; i < commandCount; i++) {
        ram[(listOffset + 8 * i) / 4] = words[i % std::size(words)][0];
        ram[(listOffset + 8 * i) / 4 + 1] = words[i % std::size(words)][1];
    }
    ram[(listOffset + 8 * commandCount) / 4] = 0xB8u << 24;
    return ram;
}

void rendererTableStateCommands(benchmark::State& bench) {
    std::vector<std::uint32_t> ram = makeF3DImage();
    auto* rdram = reinterpret_cast<std::uint8_t*>(ram.data());
    Kiln::InterpreterSession session(rdram, ram.size() * 4);
    // The record is a local copy. It is given to the RSP constants and then to the interpreter by
    // address, so it has to stay alive through the loop.
    Kiln::GBI record = Kiln::GBI::f3dRecord();
    session.state.rsp->setGBIConstants(record);
    session.interpreter.setActiveGBI(&record);
    for (auto _ : bench) {
        // The reset is inside the timed loop, as hook_begin_display_list is in
        // gameTableStateCommands, so both figures include one start-of-list step spread over 8192
        // commands.
        record.resetCallback(session.state);
        session.interpreter.processDisplayLists(listOffset, rdram + listOffset);
        benchmark::DoNotOptimize(session.state.drawCall);
    }
    bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations()) * commandCount);
}

// Runs the list that rendererTableStateCommands runs, but through the hook context. The context is
// created for the session's state, given a submitted frame and installed before the first list is
// processed.
void gameTableStateCommands(benchmark::State& bench) {
    std::vector<std::uint32_t> ram = makeF3DImage();
    auto* rdram = reinterpret_cast<std::uint8_t*>(ram.data());
    Kiln::InterpreterSession session(rdram, ram.size() * 4);
    zvk::graphics::GameHookSettings settings;
    settings.hooks_enabled = true;
    std::unique_ptr<zvk::graphics::HookContextCell> cell =
        zvk::graphics::create_game_hook_context(session.state, false, settings);
    zvk::graphics::process_submitted_frame(*cell, {rdram, ram.size() * 4}, 1, {});
    zvk::graphics::install_game_hooks(*cell);
    for (auto _ : bench) {
        zvk::graphics::hook_begin_display_list(session.state);
        zvk::graphics::process_display_list_task(*cell, listOffset);
        benchmark::DoNotOptimize(session.state.drawCall);
    }
    // Checked once after the loop, so that a rejected list is reported as an error and not as a
    // fast time. It has to come before the context is destroyed.
    if (!zvk::graphics::hook_context_ready(cell.get())) bench.SkipWithError("the game's table rejected the list");
    zvk::graphics::destroy_game_hook_context(*cell);
    bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations()) * commandCount);
}

void hookContextLookup(benchmark::State& bench) {
    // No list is read here, so 64 KiB of memory is enough for the session.
    std::vector<std::uint32_t> ram(0x10000 / 4, 0);
    Kiln::InterpreterSession session(reinterpret_cast<std::uint8_t*>(ram.data()), ram.size() * 4);
    std::unique_ptr<zvk::graphics::HookContextCell> cell =
        zvk::graphics::create_game_hook_context(session.state, false, {});
    {
        // The inner block ends this scope, and with it the thread's current context, before the
        // context itself is destroyed below.
        const zvk::graphics::CurrentHookContextScope current(cell->context.get());
        const Kiln::State* state = &session.state;
        for (auto _ : bench) {
            // Makes the pointer opaque on each pass, so the lookup cannot be moved out of the loop
            // or worked out once.
            benchmark::DoNotOptimize(state);
            benchmark::DoNotOptimize(zvk::graphics::hook_context_for_state(state));
        }
    }
    zvk::graphics::destroy_game_hook_context(*cell);
}

// The list is 4968 / 8 = 621 commands long. Its copy starts 0x2000 (8192) bytes further on, at
// 0x12000, so the two do not overlap.
constexpr std::uint32_t blendList = 0x10000, blendBytes = 4968;

/// An 8 MiB image holding the plain frame-blend list, its copy right after it.
std::vector<std::uint32_t> makeBlendImage(zvk::graphics::GameHookSettings& settings) {
    std::vector<std::uint32_t> ram(0x800000 / 4, 0);
    settings.hooks_enabled = true;
    // These two addresses are also passed to the list writer below. Change them in both places, or
    // the settings and the list will disagree.
    settings.bindings.renderer_sp_setup_display_list = 0x80012000;
    settings.bindings.renderer_setup_display_list = 0x80012100;
    zvk::graphics::testing::write_frame_blend_list(reinterpret_cast<std::uint8_t*>(ram.data()), blendList,
                                                   {0x100000, 0x200000, 0x80, 0x80012000, 0x80012100, 0, false});
    // The pointers count words, so byte offsets are divided by four: the copy begins at element
    // 0x12000 / 4 = 0x4800.
    std::memcpy(ram.data() + (blendList + 0x2000) / 4, ram.data() + blendList / 4, blendBytes);
    return ram;
}

void frameBlendRecognition(benchmark::State& bench) {
    zvk::graphics::GameHookSettings settings;
    std::vector<std::uint32_t> ram = makeBlendImage(settings);
    const zvk::graphics::RamView view{reinterpret_cast<std::uint8_t*>(ram.data()), ram.size() * 4};
    for (auto _ : bench) {
        std::uint32_t address = blendList;
        benchmark::DoNotOptimize(address);
        const zvk::graphics::FrameBlendMatch match = zvk::graphics::recognise_frame_blend_list(settings, view, address);
        // A failed match turns the run into an error, so its time cannot pass for the cost of a
        // full recognition.
        if (!match.recognised) bench.SkipWithError("the blend list was not recognised");
        benchmark::DoNotOptimize(match);
    }
    bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations()) * blendBytes);
}

// The baseline for frameBlendRecognition. The copy is identical, so memcmp finds no early
// difference and has to compare all 4,968 bytes. The settings are here only because makeBlendImage
// fills them.
void frameBlendMemcmp(benchmark::State& bench) {
    zvk::graphics::GameHookSettings settings;
    std::vector<std::uint32_t> ram = makeBlendImage(settings);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(ram.data());
    for (auto _ : bench) {
        const std::uint8_t* list = bytes + blendList;
        benchmark::DoNotOptimize(list);
        benchmark::DoNotOptimize(std::memcmp(list, bytes + blendList + 0x2000, blendBytes));
    }
    bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations()) * blendBytes);
}

// Benchmarks run in the order they are registered, which prints each baseline just before the
// benchmark it is compared with, except for the blend pair, where the memcmp comes second.
BENCHMARK(plainWalk);
BENCHMARK(interpreterStateCommands);
BENCHMARK(rendererTableStateCommands);
BENCHMARK(gameTableStateCommands);
BENCHMARK(hookContextLookup);
BENCHMARK(frameBlendRecognition);
BENCHMARK(frameBlendMemcmp);

}  // namespace
