// The native inflate against the cartridge's translated inflate (the game's shape, its entry at the
// game's address): the cartridge's program in a real guest window, raw DEFLATE assets made here
// with zlib, and each asset inflated once by the ordinary translation through `dispatch` and once
// by `native_inflate_asset` from the same RAM and registers; what each leaves is compared.
#include "game/native/native.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "game/bindings/bindings.h"
#include "game/native/testing/cartridge_window.h"
#include "guest_programs/test_cartridge_program.h"
#include "runtime/console/console.h"
#include "runtime/execution/execution.h"
#include "runtime/execution/inflate_transaction.h"
#include "runtime/guest_os/guest_os.h"
#include "runtime/guest_os/translated_call_path.h"
#include "tools/cartridge/test_cartridge.h"
#include "tools/test_support/test_support.h"

namespace zvk::game {
namespace {

namespace sym = guest_programs::test_cartridge_program::symbols;

// The gaps keep the three areas apart: 512 KiB from source to destination holds the largest asset
// made here, and the 64 KiB outputs end at 0x80290000, far below the stack.
constexpr std::uint32_t source_address = 0x8020'0000, destination_address = 0x8028'0000, stack_top = 0x8038'0000;

// One DEFLATE block kind per chunk of input, or zlib's own choice.
enum class Blocks { stored, fixed, dynamic, mixed };

// Input goes through one z_stream, in a single Z_FINISH call or, for `mixed`, in three parts whose
// level and strategy change between them. Level 0 forces stored blocks and Z_FIXED rules out
// dynamic codes; `dynamic` leaves the block type to zlib at level 9.
std::vector<std::uint8_t> raw_deflate(const std::vector<std::uint8_t>& input, Blocks blocks) {
    z_stream z{};
    const int level = blocks == Blocks::stored ? 0 : 9;
    const int strategy = blocks == Blocks::fixed ? Z_FIXED : Z_DEFAULT_STRATEGY;
    // Negative window bits ask zlib for raw DEFLATE with a 32 KiB window, without the zlib header
    // and checksum, since the asset format puts its own five bytes in front.
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 9, strategy), Z_OK);
    // deflateBound answers for one pass with the parameters set above. The extra 4,096 bytes leave
    // room for the flushes and parameter changes of `mixed`.
    std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(input.size())) + 4096);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    z.next_in = const_cast<Bytef*>(input.data());
    if (blocks != Blocks::mixed) {
        z.avail_in = static_cast<uInt>(input.size());
        EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    } else {
        // A third of the input in each kind: stored, fixed, then dynamic blocks.
        const std::size_t third = input.size() / 3;
        const int levels[3][2] = {{0, Z_DEFAULT_STRATEGY}, {9, Z_FIXED}, {9, Z_DEFAULT_STRATEGY}};
        for (int k = 0; k < 3; ++k) {
            // The parameters change only while no input is waiting: before the first part, or
            // after a full flush. Each part is therefore compressed wholly under its own settings.
            EXPECT_EQ(deflateParams(&z, levels[k][0], levels[k][1]), Z_OK);
            // `next_in` is not set again because zlib has already moved it past the previous part.
            // The last part also takes the remainder of the division, so no input byte is lost.
            z.avail_in = static_cast<uInt>(k < 2 ? third : input.size() - 2 * third);
            // A full flush ends the block on a byte boundary and forgets the history, so no match
            // reaches back into an earlier part. Only Z_FINISH marks a block as final.
            EXPECT_EQ(deflate(&z, k < 2 ? Z_FULL_FLUSH : Z_FINISH), k < 2 ? Z_OK : Z_STREAM_END);
        }
    }
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Puts the declared size, little-endian, and one more byte before the stream. `declared` is not
// checked against the stream, which lets tests state a wrong size: 4,001 becomes A1 0F 00 00
// whatever the stream yields.
std::vector<std::uint8_t> asset(std::uint32_t declared, const std::vector<std::uint8_t>& stream) {
    std::vector<std::uint8_t> a;
    a.reserve(5 + stream.size());
    for (int k = 0; k < 4; ++k) a.push_back(static_cast<std::uint8_t>(declared >> (8 * k)));
    a.push_back(0x5A);   // the byte the game ignores
    for (std::uint8_t b : stream) a.push_back(b);
    return a;
}

// Text with repeats near and far (up to the window's 32 KiB), so the codes carry long distances.
std::vector<std::uint8_t> sample_input(std::size_t size, std::uint32_t seed) {
    // A fixed seed and plain remainders, rather than library distributions, give the same bytes on
    // every run and with every standard library.
    std::mt19937 random(seed);
    std::vector<std::uint8_t> out;
    const std::string words[] = {"korvanth ", "skip ", "cutscene ", "asset ", "level ", "quorl "};
    while (out.size() < size) {
        const std::uint32_t pick = random() % 16;
        if (pick < 8) {
            // Picks 6 and 7 wrap round to the first two words, which therefore come up twice as
            // often as the others.
            for (char c : words[pick % 6]) out.push_back(static_cast<std::uint8_t>(c));
        } else if (pick < 12 || out.size() < 40'000) {
            // Also taken for every pick from 12 up until 40,000 bytes exist, so the copy below
            // never reaches before the start. Inputs smaller than that hold no far copies; here
            // only the 64 KiB ones do.
            out.push_back(static_cast<std::uint8_t>(random()));
        } else {
            // Distances run from 30,000 to 32,699, just inside the 32,768-byte window, and lengths
            // from 3 to 257, within DEFLATE's match range of 3 to 258.
            const std::size_t back = 30'000 + random() % 2'700, length = 3 + random() % 255;
            for (std::size_t k = 0; k < length; ++k) out.push_back(out[out.size() - back]);
        }
    }
    // The last word or copy may overshoot the wanted size; this cuts it off.
    out.resize(size);
    return out;
}

// A cartridge window with the native routines attached to its session and call path, and
// `dispatch` registered for it. `fixes` must stay declared before `natives`, which is given its
// address and so has to be built after it and destroyed before it.
struct Guest : testing::CartridgeWindow {
    std::atomic<std::uint8_t> fixes{0};
    NativeRoutines natives{session, console::linked_render_hook_addresses(), &fixes};

    Guest() {
        natives.attach();
        natives.attach(path);
        session.translated_calls = &path;
        EXPECT_TRUE(guest_os::register_dispatch(session));
    }
    // Runs before the members and the base are destroyed, so the session is still whole when it is
    // unregistered.
    ~Guest() { guest_os::unregister_dispatch(session); }
    // RAM holds 32-bit words in host order, so a guest byte sits at its offset with the low two
    // bits flipped: 0x80200000 is stored at 0x200003. The mask makes addresses wrap at 4 MiB
    // instead of leaving RAM.
    void poke(std::uint32_t address, std::uint8_t value) { ram()[(address & 0x3F'FFFFu) ^ 3u] = value; }
    std::uint8_t peek(std::uint32_t address) const { return ram()[(address & 0x3F'FFFFu) ^ 3u]; }
    void place(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
        for (std::size_t k = 0; k < bytes.size(); ++k) poke(address + static_cast<std::uint32_t>(k), bytes[k]);
    }
    testing::GuestRegisters start(std::uint32_t source = source_address,
                                  std::uint32_t destination = destination_address) const {
        return testing::guest_call_registers(source, destination, stack_top);
    }
    // Enters by `dispatch`, so the native inflate may answer instead when a skip has it switched
    // on; the last test depends on that. A failed assertion leaves only this helper, not the
    // calling test.
    void translated(zadezo_context& ctx) {
        ASSERT_EQ(guest_os::dispatch(&session, static_cast<std::int32_t>(inflate_routine_address), ram(), &ctx), 1);
    }
};

using testing::expect_same_registers;

// The first RAM byte where two snapshots differ, or -1.
std::int64_t first_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    // Only `a` bounds the search, so `b` must be at least as long.
    const auto m = std::mismatch(a.begin(), a.end(), b.begin());
    return m.first == a.end() ? -1 : m.first - a.begin();
}

// The other tests dispatch to `inflate_routine_address`; they exercise the cartridge's inflate
// only while its entry lies there.
TEST(NativeInflate, TheCartridgesInflateIsWhereTheGameHasIt) {
    EXPECT_EQ(sym::game_rzip_uncompress, inflate_routine_address);
}

TEST(NativeInflate, CommitsWhatTheTranslatedInflateLeavesForEveryKindOfStream) {
    auto guest = std::make_unique<Guest>();
    struct Case {
        const char* name;
        Blocks blocks;
        std::size_t size;
    };
    // The stored 64 KiB case needs more than one block, as a stored block holds at most 65,535
    // bytes.
    const Case cases[] = {{"stored", Blocks::stored, 3'000},     {"fixed", Blocks::fixed, 5'000},
                          {"dynamic", Blocks::dynamic, 9'000},   {"multi-block", Blocks::mixed, 12'000},
                          {"dynamic 64 KiB", Blocks::dynamic, 65'536}, {"stored 64 KiB", Blocks::stored, 65'536}};
    const std::vector<std::uint8_t> pristine = guest->snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> input = sample_input(c.size, static_cast<std::uint32_t>(c.size));
        guest->restore(pristine);
        guest->place(source_address, asset(static_cast<std::uint32_t>(input.size()), raw_deflate(input, c.blocks)));
        // Taken after the asset is placed, so both runs start from identical RAM, source included.
        const std::vector<std::uint8_t> before = guest->snapshot();

        testing::GuestRegisters translated = guest->start();
        guest->translated(translated);
        const std::vector<std::uint8_t> after_translated = guest->snapshot();
        // Checks the translation against the plain input first. Otherwise the comparison below
        // could pass with both inflates wrong in the same way.
        for (std::size_t k = 0; k < input.size(); ++k)
            ASSERT_EQ(guest->peek(destination_address + static_cast<std::uint32_t>(k)), input[k]) << "translated byte " << k;

        // Also removes the translated run's output, so the native inflate cannot pass on bytes
        // already lying at the destination.
        guest->restore(before);
        testing::GuestRegisters native = guest->start();
        const InflateOutcome outcome = native_inflate_asset(guest->ram(), &native);
        ASSERT_EQ(outcome.outcome, nullptr) << outcome.outcome;
        EXPECT_EQ(outcome.declared, input.size());
        EXPECT_EQ(outcome.produced, input.size());
        // Compares the whole of RAM, not just the output, so whatever the routine leaves in its
        // stack and work areas must match too.
        EXPECT_EQ(first_difference(guest->snapshot(), after_translated), -1);
        expect_same_registers(native, translated, c.name);
        EXPECT_EQ(static_cast<std::uint32_t>(native.gpr[2]), destination_address);
    }
}

// Each rejection leaves RAM and registers as they were; the translated inflate then gives what it
// gives from a RAM the native never touched.
TEST(NativeInflate, ARejectionChangesNothingAndTheTranslatedInflateThenRunsAsAlone) {
    auto guest = std::make_unique<Guest>();
    const std::vector<std::uint8_t> input = sample_input(4'000, 3);
    const std::vector<std::uint8_t> stream = raw_deflate(input, Blocks::dynamic);
    // Read from the low bit up, 0x03 gives final = 1 and type = 1; the next seven zero bits,
    // running into the second byte, are the end-of-block code.
    std::vector<std::uint8_t> empty_final_block = {0x03, 0x00};   // a fixed block holding only its end
    std::vector<std::uint8_t> unknown_type = {0x07, 0x00, 0x00};  // final, block type 3
    // A dynamic block with four code-length code lengths, all 0: no code can be found.
    std::vector<std::uint8_t> invalid_lengths(64, 0x00);
    // 0x05 is binary 101: the low bit marks the block final and the next two bits give type 2,
    // dynamic. The zero bits after it select the smallest table counts.
    invalid_lengths[0] = 0x05;
    const std::vector<std::uint8_t> one_literal = raw_deflate({0x41}, Blocks::fixed);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> asset;
        std::uint32_t source, destination, sp;
        const char* outcome;
        std::uint32_t produced;
        bool translated_terminates;
    };
    // The size cases share one 4,000-byte stream and vary only the declared size: 3,999 fails at
    // the write of the last byte, while 4,001 decodes to the end and fails the final length check.
    // At 0x803FFF00 only 0x100 bytes remain, one fewer than the declared 0x101. Offset 0x3FFFFB is
    // one past the last accepted source, which leaves room for the five leading bytes and one
    // stream byte.
    const Case cases[] = {
        {"one byte short", asset(4'001, stream), source_address, destination_address, stack_top, "output-length-mismatch", 4'000, true},
        {"a byte into declared 0", asset(0, one_literal), source_address, destination_address, stack_top, "unexpected-output-write", 0, true},
        {"a byte more than declared", asset(3'999, stream), source_address, destination_address, stack_top, "unexpected-output-write", 3'999, true},
        {"room plus one", asset(0x101, stream), source_address, 0x803F'FF00, stack_top, "declared-size-out-of-range", 0, false},
        {"source at the end of RAM", asset(4'000, stream), 0x803F'FFFB, destination_address, stack_top, "invalid-asset-address", 0, false},
        {"an unaligned stack word", asset(4'000, stream), source_address, destination_address, stack_top + 2, "invalid-guest-address", 0, false},
        {"block type 3", asset(1, unknown_type), source_address, destination_address, stack_top, "unknown-block-type", 0, true},
        {"invalid dynamic code lengths", asset(16, invalid_lengths), source_address, destination_address, stack_top, "decode-work-limit", 0, false},
    };
    const std::vector<std::uint8_t> pristine = guest->snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        guest->restore(pristine);
        // `place` would wrap an asset running past the end of RAM round to address 0. The case at
        // the end of RAM is rejected by its address alone, so its asset is not needed.
        if (c.source + c.asset.size() <= 0x8040'0000u) guest->place(c.source, c.asset);
        const std::vector<std::uint8_t> before = guest->snapshot();
        testing::GuestRegisters start = guest->start(c.source, c.destination);
        // Registers are 64 bits wide and hold 32-bit addresses sign-extended: 0x80380002 becomes
        // 0xFFFFFFFF80380002.
        start.gpr[29] = execution::sign_extend_32(c.sp);

        testing::GuestRegisters native = start;
        const InflateOutcome outcome = native_inflate_asset(guest->ram(), &native);
        ASSERT_NE(outcome.outcome, nullptr);
        EXPECT_STREQ(outcome.outcome, c.outcome);
        EXPECT_EQ(outcome.produced, c.produced);
        EXPECT_EQ(first_difference(guest->snapshot(), before), -1);
        testing::expect_same_context(native, start, c.name);
        // For cases marked false the translated routine is not run at all; the check ends with
        // unchanged RAM and registers.
        if (!c.translated_terminates) continue;

        // Continues from the rejected call's own registers and RAM, not from fresh copies, so
        // anything the rejection had disturbed would show up against the run made alone.
        testing::GuestRegisters after_rejection = native;
        guest->translated(after_rejection);
        const std::vector<std::uint8_t> ram_after_rejection = guest->snapshot();
        guest->restore(before);
        testing::GuestRegisters alone = start;
        guest->translated(alone);
        EXPECT_EQ(first_difference(guest->snapshot(), ram_after_rejection), -1);
        expect_same_registers(after_rejection, alone, c.name);
    }

    // Declared 0 with an empty stream: success, and not a byte of output written.
    guest->restore(pristine);
    guest->place(source_address, asset(0, empty_final_block));
    // A marker byte that would reveal a stray write of output.
    guest->poke(destination_address, 0xC3);
    testing::GuestRegisters ctx = guest->start();
    const InflateOutcome outcome = native_inflate_asset(guest->ram(), &ctx);
    EXPECT_EQ(outcome.outcome, nullptr);
    EXPECT_EQ(outcome.produced, 0u);
    EXPECT_EQ(guest->peek(destination_address), 0xC3);
}

TEST(NativeInflate, TwoInflatesInARowCommitOnlyTheirOwnBytes) {
    auto guest = std::make_unique<Guest>();
    const std::vector<std::uint8_t> first = sample_input(6'000, 11), second = sample_input(2'000, 12);
    // The second output starts 16 KiB after the first, which is 6,000 bytes long, so neither
    // overlaps the other.
    const std::uint32_t second_source = source_address + 0x10000, second_destination = destination_address + 0x4000;
    guest->place(source_address, asset(6'000, raw_deflate(first, Blocks::dynamic)));
    guest->place(second_source, asset(2'000, raw_deflate(second, Blocks::fixed)));

    testing::GuestRegisters ctx = guest->start();
    ASSERT_EQ(native_inflate_asset(guest->ram(), &ctx).outcome, nullptr);
    const execution::ShadowPagePool* pool = inflate_thread_pool();
    ASSERT_NE(pool, nullptr);
    // Copies the slot pointers, because the second inflate works on the same pool and may fill
    // slots still empty here. Those are skipped in the comparison at the end.
    std::vector<const execution::ShadowPage*> pages(std::begin(pool->slots), std::end(pool->slots));
    // The game overwrites the first output; the second inflate must not bring back its old bytes.
    for (std::uint32_t k = 0; k < 6'000; ++k) guest->poke(destination_address + k, 0xEE);

    ctx = guest->start(second_source, second_destination);
    ASSERT_EQ(native_inflate_asset(guest->ram(), &ctx).outcome, nullptr);
    for (std::uint32_t k = 0; k < 6'000; ++k) ASSERT_EQ(guest->peek(destination_address + k), 0xEE) << k;
    for (std::uint32_t k = 0; k < 2'000; ++k) ASSERT_EQ(guest->peek(second_destination + k), second[k]) << k;
    // The pages of the first are reused: none was allocated anew where one existed.
    for (std::size_t k = 0; k < pages.size(); ++k) {
        if (pages[k] != nullptr) { EXPECT_EQ(pool->slots[k], pages[k]) << "slot " << k; }
    }
}

// The switch set by the test (no setting sets it in a session): during a skip, on the chain's
// thread, `dispatch` runs the native inflate at game.rzipUncompress; a rejection lets the game's
// routine run; off the chain's thread, with the fallback switch or without a skip nothing changes.
TEST(NativeInflate, DuringASkipDispatchInflatesNativelyOnTheChainsThread) {
    test_support::TempFolder folder;
    const std::string log = (folder.path() / "support.log").string();
    // Declared before the guest, so the guest is destroyed while the log setting and its folder
    // still exist.
    const test_support::ScopedEnvironment support("ZVK_SUPPORT_LOG", log);
    auto guest = std::make_unique<Guest>();
    const std::vector<std::uint8_t> input = sample_input(5'000, 21);
    const std::vector<std::uint8_t> stream = raw_deflate(input, Blocks::dynamic);
    constexpr std::uint32_t chain_thread = 0x800B'1234;
    // Guest words are big-endian, so the high byte goes first: 80 0B 12 34. The asset's declared
    // size has the opposite order.
    for (std::uint32_t k = 0; k < 4; ++k) guest->poke(os_current_thread_address + k, static_cast<std::uint8_t>(chain_thread >> (24 - 8 * k)));
    const GameMemoryContext memory({guest->ram(), execution::rdram_size}, true);
    const auto set_global = [&](const char* name, std::uint32_t value) {
        const std::uint32_t address = memory.range_address(name, 0, 4, 4);
        memory.write_u16(address, static_cast<std::uint16_t>(value >> 16));
        memory.write_u16(address + 2, static_cast<std::uint16_t>(value));
    };
    set_global("globals.currentLevel", 88);
    set_global("globals.cutsceneGroup", 2);
    CutsceneSkipSession& s = guest->natives.cutscene;
    guest->natives.cutscene_skip().running = true;
    s.chain_thread = chain_thread;
    s.native_decoding = 1;
    // Clears the destination first, so output from an earlier call cannot satisfy the check. The
    // bytes must come out right whichever inflate ran; only the counters tell which it was.
    const auto inflate = [&](std::uint32_t declared) {
        for (std::uint32_t k = 0; k < input.size() + 16; ++k) guest->poke(destination_address + k, 0);
        guest->place(source_address, asset(declared, stream));
        testing::GuestRegisters ctx = guest->start();
        guest->translated(ctx);
        for (std::size_t k = 0; k < input.size(); ++k)
            ASSERT_EQ(guest->peek(destination_address + static_cast<std::uint32_t>(k)), input[k]) << k;
        EXPECT_EQ(static_cast<std::uint32_t>(ctx.gpr[2]), destination_address);
    };

    inflate(5'000);
    EXPECT_EQ(s.decodes, 1u);
    EXPECT_EQ(s.fallbacks, 0u);
    inflate(5'001);   // one byte short: the game's routine inflates it
    EXPECT_EQ(s.decodes, 1u);
    EXPECT_EQ(s.fallbacks, 1u);
    // An earlier rejection does not switch the native inflate off: the next good asset is decoded
    // natively again.
    inflate(5'000);
    EXPECT_EQ(s.decodes, 2u);

    // Each of the three calls below breaks one condition and restores it before the next, so each
    // condition is shown to be enough by itself. Such calls count neither as decodes nor as
    // fallbacks.
    s.chain_thread = chain_thread + 0x100;
    inflate(5'000);
    s.chain_thread = chain_thread;
    s.native_decode_fallback = 1;
    inflate(5'000);
    s.native_decode_fallback = 0;
    guest->natives.cutscene_skip().running = false;
    inflate(5'000);
    EXPECT_EQ(s.decodes, 2u);
    EXPECT_EQ(s.fallbacks, 1u);

    // 32-bit FNV-1a, wrapping modulo 2^32, over the rejected asset's first 32 bytes: its five
    // leading bytes and 27 of the stream.
    std::uint32_t prefix = 0x811C'9DC5u;
    const std::vector<std::uint8_t> short_asset = asset(5'001, stream);
    for (std::size_t k = 0; k < 32; ++k) prefix = (prefix ^ short_asset[k]) * 0x0100'0193u;
    char rejected[200];
    std::snprintf(rejected, sizeof rejected,
                  "assets=cutscene-decode-rejected_output-length-mismatch_level_88_group_2_src_80200000_dst_80280000_"
                  "prefix_%08x_declared_5001_produced_5000",
                  prefix);
    // Matches the entire log: the activation line appears once despite two native decodes, the
    // rejection once, and the calls that bypassed the native inflate add nothing.
    EXPECT_EQ(test_support::read_file(log), "assets=cutscene-native-inflate-active\n" + std::string(rejected) + "\n");
}

}  // namespace
}  // namespace zvk::game
