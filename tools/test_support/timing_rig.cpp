/*
 * Fills a timing record with pointers to the rig's own RAM, tags and counters, then publishes it
 * in the global `session_timing_pointer`. Only the latest rig built or activated is published;
 * `activate` puts an earlier one back, and the destructor clears the pointer whichever rig it
 * names. The word helpers take KSEG0 addresses and check no range.
 */
#include "tools/test_support/test_support.h"

#include <cstring>

#include "runtime/execution/execution.h"

// Apart from the rest, so that tests without a timing record do not link the timing model.
namespace zvk::test_support {

TimingRig::TimingRig(std::uint8_t* rdram, bool unbounded) {
    if (rdram == nullptr) {
        ram.resize(execution::rdram_size);
        rdram = ram.data();
    }
    execution::init_timing_memory_map(s);
    s.rdram = rdram;
    s.icache_tags = icache;
    s.dcache_tags = dcache;
    s.statistics = &stats;
    s.epoch_source = &device_epoch;
    s.count_mirror = &count_copy;
    s.cycle_model = 1;
    s.unbounded = unbounded ? 1 : 0;
    s.deadline = ~0ull;
    execution::attach_execution_session(s, session);
    activate();
}

TimingRig::~TimingRig() { ::session_timing_pointer = nullptr; }

void TimingRig::activate() noexcept { ::session_timing_pointer = &s; }

void TimingRig::put_word(std::uint32_t guest, std::uint32_t value) noexcept {
    std::memcpy(s.rdram + (guest - 0x8000'0000u), &value, 4);
}

std::uint32_t TimingRig::word_at(std::uint32_t guest) const noexcept {
    std::uint32_t v;
    std::memcpy(&v, s.rdram + (guest - 0x8000'0000u), 4);
    return v;
}

// The table pointer is written even when the row is not: a row outside the first 4 MiB of KSEG0 is
// skipped.
void TimingRig::map_module(std::uint32_t segment, std::uint32_t ram_address, std::uint32_t table) noexcept {
    put_word(0x8000'0000u + execution::module_table_pointer_offset, table);
    const std::uint32_t row = table + segment * execution::module_table_stride;
    if (row >= 0x8000'0000u && row <= 0x803F'FFFCu) put_word(row, ram_address);
}

void TimingRig::fill_icache(std::uint32_t address) noexcept {
    // Lines are 32 bytes, so 0x80002040 goes to index 0x102.
    icache[(address >> 5) & 0x1FF] = {address & execution::cache_tag_mask, 1, 0};
}

void TimingRig::fill_dcache(std::uint32_t address, bool dirty) noexcept {
    dcache[(address >> 4) & 0x1FF] = {address & execution::cache_tag_mask, 1, dirty ? 1u : 0u};
}

}  // namespace zvk::test_support
