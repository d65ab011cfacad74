// MFC0, MTC0, DMFC0, DMTC0, the TLB instructions and CACHE, translated and run against the
// session's own hardware handler.
#include <gtest/gtest.h>

#include <cstdint>

#include "guest_programs/guest_fixtures.h"
#include "runtime/execution/execution.h"
#include "tools/translator/guest_harness.h"
#include "tools/translator/real_timing_model.h"

namespace zvk::translator_test {
namespace {

namespace program = zvk::guest_programs::guest_fixtures;
namespace sym = program::symbols;

constexpr std::uint32_t results = 0x8010'0000;

std::uint64_t sx(std::uint32_t v) { return execution::sign_extend_32(v); }

TEST(Cop0Translation, TlbWritesProbesAndReadsAndCacheOperationsReachTheHandler) {
    GuestHarness guest{program::program_sections()};
    RealTimingModel timing(guest, false);
    execution::ExecutionSession& session = timing.session();
    session.hardware_model = true;
    ASSERT_EQ(register_hardware_handler(hardware_handler, &session), 1u);
    const std::uint64_t status = guest.ctx().status;

    // Entry-lo 0x17: PFN 0, cached, dirty, valid and global, kept as written.
    guest.call(sym::cov_cop0, sx(results), 0, 0x17);
    EXPECT_EQ(guest.doubleword(results), 7u << 13) << "TLBR of entry 7, read by DMFC0 EntryHi";
    EXPECT_EQ(guest.word(results + 8), 0x17u) << "MFC0 EntryLo0";
    EXPECT_EQ(guest.word(results + 12), 5u) << "TLBP found the entry of VPN2 5";
    EXPECT_EQ(guest.word(results + 16), static_cast<std::uint32_t>(status)) << "MFC0 Status";
    EXPECT_EQ(guest.doubleword(results + 24), status) << "MTC0 wrote it back; DMFC0 Status";
    for (std::uint32_t i = 0; i < execution::tlb_entries; ++i)
        EXPECT_EQ(session.cop0.tlb[i].entry_hi, i << 13) << "entry " << i;
    EXPECT_EQ(unregister_hardware_handler(hardware_handler, &session), 1u);
}

}  // namespace
}  // namespace zvk::translator_test
