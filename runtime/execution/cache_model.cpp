/*
 * Charges the cycles of a CACHE instruction and routes an instruction's memory class to its cost
 * rule. Each operation is applied to the modelled tag lines shared with the fetch and data paths,
 * so an invalidate here turns a later access into a miss. No guest data moves: only tags, valid
 * and dirty bits and counters change. A write-back is counted while the line still holds its old
 * tag, then the line is updated.
 */
#include "runtime/execution/cache_model.h"

namespace zvk::execution {
namespace {

// The line must still carry the victim's tag, because the segment is found from the tag joined
// with `index`. The total rises even when no segment counter applies.
void count_writeback(CpuTimingState& s, const CacheLine& line, std::uint32_t index) noexcept {
    ++s.statistics->dirty_writebacks;
    if (SegmentStatistics* seg = segment_of(s, dcache_line_address(line, index))) ++seg->dirty_writebacks;
}

}  // namespace

std::uint32_t cache_operation_cost(CpuTimingState& s, const zadezo_context& ctx, std::uint32_t word) noexcept {
    const std::uint32_t a = translate_address(s, effective_address(ctx, word)).address;
    TimingStatistics& st = *s.statistics;
    ++st.cache_operations;
    const std::uint32_t tag = cache_tag(a);
    CacheLine& iline = s.icache_tags[icache_index(a)];
    const std::uint32_t dindex = dcache_index(a);
    CacheLine& dline = s.dcache_tags[dindex];
    const bool ihit = iline.valid != 0 && iline.tag == tag;
    const bool dhit = dline.valid != 0 && dline.tag == tag;
    switch (mips::rt(word)) {            // the operation
    case 0:                              // I: index invalidate
        // Index operations skip the tag comparison, so whatever address occupies the line is
        // dropped.
        iline.valid = 0;
        return 0;
    case 16:                             // I: hit invalidate
        if (ihit) iline.valid = 0;
        return 0;
    case 20:                             // I: fill
        iline.tag = tag;
        iline.valid = 1;
        if (SegmentStatistics* seg = segment_of(s, a)) ++seg->icache_misses;
        return icache_miss_cycles;
    case 24:                             // I: hit write back, nothing to write
        return ihit ? icache_miss_cycles : 0;
    case 1:                              // D: index write back invalidate
        if (dline.valid != 0 && dline.dirty != 0) {
            count_writeback(s, dline, dindex);
            dline.valid = dline.dirty = 0;
            return dcache_miss_cycles;
        }
        dline.valid = dline.dirty = 0;
        return 0;
    case 17:                             // D: hit invalidate
        if (dhit) dline.valid = dline.dirty = 0;
        return 0;
    case 21:                             // D: hit write back invalidate
        if (!dhit) return 0;
        if (dline.dirty != 0) {
            count_writeback(s, dline, dindex);
            dline.valid = dline.dirty = 0;
            return dcache_miss_cycles;
        }
        // The dirty bit is already zero on this path.
        dline.valid = 0;
        return 0;
    case 25:                             // D: hit write back
        if (!dhit || dline.dirty == 0) return 0;
        count_writeback(s, dline, dindex);
        // The line stays valid, so the next access to it still hits and a repeated write back
        // costs nothing.
        dline.dirty = 0;
        return dcache_miss_cycles;
    default:
        ++st.translation_failures;       // an operation the model does not know
        return 0;
    }
}

std::uint32_t memory_cost(CpuTimingState& s, std::uint32_t flags, std::uint32_t word, const zadezo_context& ctx) noexcept {
    switch (flags_memory(flags)) {
    case MemoryAccess::load: return data_cost(s, ctx, word, false);
    case MemoryAccess::store: return data_cost(s, ctx, word, true);
    case MemoryAccess::cache: return cache_operation_cost(s, ctx, word);
    case MemoryAccess::none: break;
    }
    return 0;
}

}  // namespace zvk::execution
