// End to end: the three probe traces of a focused window of game updates in a probe run of the
// test cartridge on its own OS. The focus is updates 3 and 4, so the device-event and ERET-transfer
// files cover invocations 2 to 5 and are ended by the first event of update 6; the instruction
// effects are those of update 3, where the cartridge's main thread waits for its retrace and is
// resumed by an ERET. On the native OS the point probes the traces need are refused.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tools/cartridge/test_cartridge.h"
#include "tools/test_support/test_support.h"

namespace zvk::boot::native {
namespace {

namespace fs = std::filesystem;
using test_support::lines_of;
using test_support::read_file;
using test_support::tab_fields;

// Must stay equal to the address given in ZVK_PHASE9_POINT_PCS by probe_run, since the instruction
// rows are compared with it.
constexpr std::uint32_t main_update = 0x8004'4FAC;  // the point the device events are probed at
constexpr std::uint32_t eret_word = 0x4200'0018;
// The window reaches one update beyond the focus "3:4" on either side, so these bounds, the "2\t5"
// in the file headers and the focus variable in probe_run must change together.
constexpr std::uint32_t first_invocation = 2, last_invocation = 5, focused_update = 3;

// Base 16 makes stoul accept the 0x prefix. Text with no hex digits makes it throw, which fails
// the test instead of yielding a zero.
std::uint32_t hex(const std::string& text) { return static_cast<std::uint32_t>(std::stoul(text, nullptr, 16)); }

// Both tests use this same setup and differ in the timing value alone, so a different outcome can
// be put down to that switch. The tests look for the trace files in the folder that also holds
// retrace.jsonl.
platform::ProcessExit probe_run(const test_support::TempFolder& folder, const char* original_timing) {
    return test_support::run_child(
        ZVK_NATIVE_BOOT_PATH,
        test_support::with_run_test_watchdog({"--rom", cartridge::test_cartridge_path, "--probe-retraces", "8"}),
        {{"ZVK_ORIGINAL_TIMING", original_timing},
         {"ZVK_PHASE9_RETRACE_HASH", (folder / "retrace.jsonl").string()},
         {"ZVK_PHASE9_UPDATE_HASHES", "1"},
         {"ZVK_PHASE9_FOCUS_UPDATES", "3:4"},
         {"ZVK_PHASE9_POINT_PCS", "0x80044fac"},
         {"ZVK_PHASE9_DEVICE_EVENTS", "1"},
         {"ZVK_PHASE9_ERET_TRANSFERS", "1"},
         {"ZVK_PHASE9_INSTRUCTION_EFFECT_UPDATE", "3"},
         {"ZVK_SUPPORT_LOG", (folder / "support.log").string()},
         {"XDG_CONFIG_HOME", (folder / "config").string()},
         {"SDL_AUDIODRIVER", "dummy"}},
        {"ZVK_SUPPORT_WER", "ZVK_PHASE9_GUEST_OS_PROBE", "ZVK_PHASE9_GUEST_LEAF_PROBE", "ZVK_CONTROLLER_CONFIG"});
}

/// One ERET transfer as both the ERET file and the instruction effects show it.
struct Transfer {
    // Filled by position from two differently laid out files, so the order matters: pc of the
    // ERET, pc returned to, thread returned to, count. The defaulted comparison lets whole vectors
    // be compared below.
    std::uint32_t pc, target, destination, count;
    bool operator==(const Transfer&) const = default;
};

// One decoded record of the effects file. On disk it is a kind byte, eleven words, the mask and
// then values for the registers whose mask bit is set; in memory registers holds the full set,
// with unchanged values carried over from the record before. The test reads words 1 to 3 as pc,
// opcode and thread, 4 as the running thread, 5 as count, 6 as status, 8 as target and 9 as
// destination.
struct EffectRecord {
    std::uint8_t kind;
    std::uint32_t words[11];
    std::uint32_t mask;
    std::uint64_t registers[32];
};

// Builds the value byte by byte, lowest first, so the result doesn't depend on the host's byte
// order: 03 00 00 00 gives 3. It moves the offset past the value, and at() throws on a truncated
// file instead of reading beyond the end.
template <typename T>
T little(const std::string& bytes, std::size_t& at) {
    T value{};
    for (std::size_t k = 0; k < sizeof(T); ++k) value |= static_cast<T>(static_cast<std::uint8_t>(bytes.at(at + k))) << (8 * k);
    at += sizeof(T);
    return value;
}

TEST(ProbeTracesRun, AFocusedWindowWritesTheDeviceEventsEretTransfersAndInstructionEffects) {
    test_support::TempFolder folder;
    const auto exit = probe_run(folder, "1");
    ASSERT_EQ(exit.exit_code, 0) << exit.stdout_text << exit.stderr_text;
    const std::regex word("0x[0-9a-f]{8}"), wide("0x[0-9a-f]{16}");

    // Device events: header, columns, one line per event of the window, the result line.
    const std::vector<std::string> events = lines_of(read_file(folder / "device-events.tsv"));
    // Header, columns, at least one event and the result line.
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[0], "zvk-phase9-device-events-v1\tnative-pre-instruction-count\t2\t5");
    std::string columns = "sequence\tphase\tsource\tinvocation\tpc\topcode\tprevious_pc\tprevious_opcode\tclock_raw\t"
                          "clock_anchor_pc\tdeadline_valid\tdeadline\tstatus\tcause\tmi_pending\tmi_mask\tthread";
    // A 64-bit register takes two 32-bit columns here, low half first; the ERET file uses one wide
    // column per register.
    for (int i = 0; i < 32; ++i) columns += "\tr" + std::to_string(i) + "_lo\tr" + std::to_string(i) + "_hi";
    EXPECT_EQ(events[1], columns);
    const std::size_t event_count = events.size() - 3;
    EXPECT_EQ(events.back(), "result\ttrue\t" + std::to_string(event_count));
    const std::set<std::string> phases = {"instruction", "successor", "thread-word-change", "dispatch", "state", "accept"};
    const std::set<std::string> sources = {"none", "vi", "pi", "si", "compare", "sp", "dp", "ai", "check", "other"};
    std::vector<std::vector<std::string>> rows;
    std::set<std::string> phases_seen;
    // The invocation starts at the lower bound, so the first row is checked against the window
    // too. The thread is overwritten by each row and ends as that of the last event, which the
    // ERET checks below rely on.
    std::uint32_t invocation = first_invocation, thread = 0;
    for (std::size_t i = 0; i < event_count; ++i) {
        const std::vector<std::string> f = tab_fields(events[2 + i]);
        ASSERT_EQ(f.size(), 17u + 64u) << events[2 + i];
        EXPECT_EQ(f[0], std::to_string(i + 1));
        EXPECT_TRUE(phases.contains(f[1])) << f[1];
        EXPECT_TRUE(sources.contains(f[2])) << f[2];
        EXPECT_GE(std::stoul(f[3]), invocation) << "invocations never go back";
        invocation = static_cast<std::uint32_t>(std::stoul(f[3]));
        EXPECT_LE(invocation, last_invocation);
        // Columns 0 to 3 are counts or names and column 10 is a 0 or 1 flag; the rest are
        // eight-digit hex words.
        for (std::size_t k = 4; k < f.size(); ++k)
            if (k != 10) {
                EXPECT_TRUE(std::regex_match(f[k], word)) << k << ' ' << f[k];
            }
        EXPECT_EQ(f[9], f[4]) << "the clock's anchor is the event's pc";
        // Without a valid deadline the deadline column must be zero, so a stale value can't pass
        // for a real one.
        EXPECT_TRUE(f[10] == "1" || (f[10] == "0" && f[11] == "0x00000000")) << events[2 + i];
        // Cause bit 0x400 is the interrupt line fed by the MI. With pending 0x08 and mask 0x08 it
        // must be set; with pending 0x08 and mask 0 it must be clear.
        EXPECT_EQ((hex(f[13]) & 0x400u) != 0, (hex(f[14]) & hex(f[15])) != 0) << "MI pending and unmasked";
        EXPECT_EQ(f[17], "0x00000000");
        EXPECT_EQ(f[18], "0x00000000") << "r0";
        thread = hex(f[16]);
        phases_seen.insert(f[1]);
        rows.push_back(f);
    }
    EXPECT_EQ(phases_seen, phases) << "every kind of step shows up in four updates of the cartridge";
    std::set<std::uint32_t> probed;
    // A second pass, because these rules tie a row to the one after it. The ASSERT_LT checks stop
    // the test before rows[i + 1] could run past the end.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& f = rows[i];
        if (f[1] == "instruction") {
            EXPECT_EQ(hex(f[4]), main_update);
            probed.insert(static_cast<std::uint32_t>(std::stoul(f[3])));
            ASSERT_LT(i + 1, rows.size());
            EXPECT_EQ(rows[i + 1][1], "successor");
            EXPECT_EQ(hex(rows[i + 1][6]), main_update) << "the successor follows the probed instruction";
        }
        if (f[1] == "dispatch") {
            ASSERT_LT(i + 1, rows.size());
            EXPECT_EQ(rows[i + 1][1], "state");
            EXPECT_EQ(rows[i + 1][2], f[2]) << "the device's state after its dispatch";
        }
        if (f[1] == "accept") {
            EXPECT_EQ(f[2], "check");
            EXPECT_NE(hex(f[13]), 0u) << "an interrupt is pending where it is accepted";
        }
    }
    EXPECT_EQ(probed, (std::set<std::uint32_t>{2, 3, 4, 5})) << "the main update once in each update of the window";

    // ERET transfers: header and columns, one line per transfer of the window, the result line.
    const std::vector<std::string> erets = lines_of(read_file(folder / "eret-transfers.tsv"));
    // Three lines allow for no transfers at all; the check on focused_transfers below is what
    // demands one.
    ASSERT_GE(erets.size(), 3u);
    EXPECT_EQ(erets[0], "zvk-native-eret-transfers-v1\t2\t5");
    columns = "sequence\tinvocation\tpc\topcode\tfrom_thread\tto_thread\ttarget_pc\tstatus\tcount";
    for (int i = 0; i < 32; ++i) columns += "\tr" + std::to_string(i);
    EXPECT_EQ(erets[1], columns);
    const std::size_t eret_count = erets.size() - 3;
    EXPECT_EQ(erets.back(), "result\ttrue\t" + std::to_string(eret_count));
    std::vector<Transfer> focused_transfers;
    for (std::size_t i = 0; i < eret_count; ++i) {
        const std::vector<std::string> f = tab_fields(erets[2 + i]);
        ASSERT_EQ(f.size(), 9u + 32u) << erets[2 + i];
        EXPECT_EQ(f[0], std::to_string(i + 1));
        const auto at = std::stoul(f[1]);
        EXPECT_GE(at, first_invocation);
        EXPECT_LE(at, last_invocation);
        for (std::size_t k = 2; k < 9; ++k) EXPECT_TRUE(std::regex_match(f[k], word)) << k << ' ' << f[k];
        for (std::size_t k = 9; k < f.size(); ++k) EXPECT_TRUE(std::regex_match(f[k], wide)) << k << ' ' << f[k];
        EXPECT_EQ(hex(f[3]), eret_word);
        EXPECT_EQ(hex(f[5]), thread) << "the thread the device events saw running";
        // ERET leaves the exception level by clearing one of these bits, 2 for EXL and 4 for ERL,
        // so the recorded status must be the one after the return.
        EXPECT_EQ(hex(f[7]) & 6u, 0u) << "EXL and ERL clear";
        EXPECT_EQ(f[9], "0x0000000000000000") << "r0";
        if (at == focused_update) focused_transfers.push_back({hex(f[2]), hex(f[6]), hex(f[5]), hex(f[8])});
    }
    // Without this, two empty lists would compare equal at the end and the test would prove
    // nothing.
    ASSERT_FALSE(focused_transfers.empty()) << "the focused update waits for its retrace";

    // Instruction effects of update 3: magic, update, one kind-0/kind-2 pair per ERET, the end.
    const std::string effects = read_file(folder / "instruction-effects.bin");
    // Twelve bytes of magic and update number, then five for the end marker and record count;
    // anything more is record data.
    ASSERT_GT(effects.size(), 12u + 5u);
    // The explicit length keeps the closing NUL, which belongs to the eight-byte magic.
    EXPECT_EQ(effects.substr(0, 8), std::string("ZVKEFX1\0", 8));
    std::size_t at = 8;
    EXPECT_EQ(little<std::uint32_t>(effects, at), focused_update);
    std::vector<EffectRecord> records;
    EffectRecord previous{};
    // 0xFF stands where the next kind byte would be. If it is missing, the size test ends the loop
    // and the five-byte check below fails.
    while (at < effects.size() && static_cast<std::uint8_t>(effects[at]) != 0xFF) {
        EffectRecord r{};
        r.kind = little<std::uint8_t>(effects, at);
        for (std::uint32_t& w : r.words) w = little<std::uint32_t>(effects, at);
        r.mask = little<std::uint32_t>(effects, at);
        std::memcpy(r.registers, previous.registers, sizeof r.registers);
        for (int i = 0; i < 32; ++i) {
            // Values follow in rising register order for the set bits alone: mask 0x20000004 is
            // followed by r2 and then r29.
            if ((r.mask >> i & 1u) == 0) continue;
            r.registers[i] = little<std::uint64_t>(effects, at);
            // The first record is exempt because previous is still all zero, and a register that
            // really holds zero would look unchanged.
            if (!records.empty()) {
                EXPECT_NE(r.registers[i], previous.registers[i]) << "only changed registers";
            }
        }
        if (records.empty()) {
            EXPECT_EQ(r.mask, 0xFFFF'FFFFu) << "the first record carries every register";
        }
        EXPECT_EQ(r.registers[0], 0u);
        records.push_back(r);
        previous = r;
    }
    ASSERT_EQ(effects.size() - at, 5u) << "the end marker closes the file";
    ++at;
    EXPECT_EQ(little<std::uint32_t>(effects, at), records.size());
    // An even count also keeps records[i + 1] in range in the loop over pairs.
    ASSERT_EQ(records.size() % 2, 0u);
    std::vector<Transfer> effect_transfers;
    for (std::size_t i = 0; i < records.size(); i += 2) {
        const EffectRecord& open = records[i];
        const EffectRecord& close = records[i + 1];
        EXPECT_EQ(open.kind, 0u);
        EXPECT_EQ(close.kind, 2u) << "closed by the ERET that opened it";
        for (int w : {0, 1, 2, 3}) EXPECT_EQ(close.words[w], open.words[w]) << "pair word, pc, opcode, thread " << w;
        EXPECT_EQ(open.words[2], eret_word);
        EXPECT_EQ(open.words[8], 0u);
        EXPECT_EQ(open.words[9], 0u);
        EXPECT_EQ(close.words[9], close.words[4]) << "the destination is the running thread";
        EXPECT_EQ(close.words[6] & 6u, 0u);
        effect_transfers.push_back({close.words[1], close.words[8], close.words[9], close.words[5]});
    }
    // Vector equality also covers the number and the order of the transfers.
    EXPECT_EQ(effect_transfers, focused_transfers) << "the same ERETs as the transfer file's in update 3";
}

TEST(ProbeTracesRun, TheNativeOsRefusesThePointProbesTheTracesNeed) {
    test_support::TempFolder folder;
    const auto exit = probe_run(folder, "0");
    EXPECT_EQ(exit.exit_code, 3);
    EXPECT_NE(exit.stderr_text.find("native boot setup failed: point probe requires original OS and focused updates\n"),
              std::string::npos)
        << exit.stdout_text << exit.stderr_text;
    // The refusal must come before any trace file is created.
    for (const char* name : {"device-events.tsv", "eret-transfers.tsv", "instruction-effects.bin"})
        EXPECT_FALSE(fs::exists(folder / name)) << name;
}

}  // namespace
}  // namespace zvk::boot::native
