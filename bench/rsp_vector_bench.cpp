// Vector-unit operations as the translated audio microcode calls them, each beside a per-lane
// scalar version of the same operation (the baseline the SIMD form has to beat by 3x).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "audio/audio.h"

namespace {

using zvk::audio::RspVector;
using zvk::audio::VectorUnitState;

VectorUnitState& state() {
    static VectorUnitState s = [] {
        VectorUnitState built{};
        std::mt19937 rng(38);
        for (RspVector& v : built.vr)
            for (std::uint16_t& lane : v.lane) lane = static_cast<std::uint16_t>(rng());
        return built;
    }();
    return s;
}

std::int32_t s16(std::uint16_t v) { return static_cast<std::int16_t>(v); }
std::uint16_t sat16(std::int64_t x) { return static_cast<std::uint16_t>(x < -32768 ? -32768 : x > 32767 ? 32767 : x); }

// Scalar forms over host lanes, kept scalar (the compiler would vectorise some of them); the
// broadcast selector 8 reads element 0, host lane 7.
#define ZVK_SCALAR [[gnu::noinline, gnu::optimize("no-tree-vectorize")]]
ZVK_SCALAR void scalar_vmulf_e8(VectorUnitState* s, RspVector* vd, const RspVector* vs, const RspVector* vt) {
    const std::uint16_t vte = vt->lane[7];
    for (unsigned l = 0; l < 8; ++l) {
        const std::uint16_t a = vs->lane[l];
        const auto q = static_cast<std::uint32_t>(2 * s16(a) * s16(vte) + 0x8000);
        const auto middle = static_cast<std::uint16_t>(q >> 16);
        const bool top = (middle & 0x8000) != 0;
        s->acc_low.lane[l] = static_cast<std::uint16_t>(q);
        s->acc_middle.lane[l] = middle;
        s->acc_high.lane[l] = top && a != vte ? 0xFFFF : 0;
        vd->lane[l] = a == vte && top ? 0x7FFF : middle;
    }
}

ZVK_SCALAR void scalar_vmadn_e8(VectorUnitState* s, RspVector* vd, const RspVector* vs, const RspVector* vt) {
    const std::int64_t vte = s16(vt->lane[7]);
    for (unsigned l = 0; l < 8; ++l) {
        std::uint64_t acc = (std::uint64_t{s->acc_high.lane[l]} << 32) | (std::uint64_t{s->acc_middle.lane[l]} << 16) |
                            s->acc_low.lane[l];
        acc = (acc + static_cast<std::uint64_t>(vs->lane[l] * vte)) & 0xFFFF'FFFF'FFFF;
        s->acc_low.lane[l] = static_cast<std::uint16_t>(acc);
        s->acc_middle.lane[l] = static_cast<std::uint16_t>(acc >> 16);
        s->acc_high.lane[l] = static_cast<std::uint16_t>(acc >> 32);
        const std::int64_t value = static_cast<std::int64_t>(acc << 16) >> 16;
        vd->lane[l] = value >= -(std::int64_t{1} << 31) && value < (std::int64_t{1} << 31)
                          ? static_cast<std::uint16_t>(acc)
                          : (value > 0 ? 0xFFFF : 0);
    }
}

ZVK_SCALAR void scalar_vadd_e9(VectorUnitState* s, RspVector* vd, const RspVector* vs, const RspVector* vt) {
    const std::int32_t vte = s16(vt->lane[6]);
    for (unsigned l = 0; l < 8; ++l) {
        const std::int32_t sum = s16(vs->lane[l]) + vte + (s->carry.lane[l] ? 1 : 0);
        s->acc_low.lane[l] = static_cast<std::uint16_t>(sum);
        vd->lane[l] = sat16(sum);
        s->carry.lane[l] = 0;
        s->not_equal.lane[l] = 0;
    }
}

ZVK_SCALAR void scalar_vge_e8(VectorUnitState* s, RspVector* vd, const RspVector* vs, const RspVector* vt) {
    const std::uint16_t vte = vt->lane[7];
    for (unsigned l = 0; l < 8; ++l) {
        const std::uint16_t a = vs->lane[l];
        const bool both = s->carry.lane[l] && s->not_equal.lane[l];
        const bool compare = s16(a) > s16(vte) || (a == vte && !both);
        const std::uint16_t result = compare ? a : vte;
        s->compare.lane[l] = compare ? 0xFFFF : 0;
        s->acc_low.lane[l] = result;
        vd->lane[l] = result;
        s->clip.lane[l] = s->carry.lane[l] = s->not_equal.lane[l] = 0;
    }
}

ZVK_SCALAR void scalar_lqv_e0(VectorUnitState*, RspVector* v, const std::uint32_t* base, std::int8_t offset) {
    const std::uint32_t address = *base + static_cast<std::uint32_t>(offset * 16);
    const unsigned n = 16 - (address & 15);
    auto* bytes = reinterpret_cast<std::uint8_t*>(v);
    for (unsigned k = 0; k < n; ++k) bytes[15 - k] = zvk::audio::rsp_dmem_byte(address + k);
}

template <auto Operation>
void compute(benchmark::State& bench) {
    VectorUnitState& s = state();
    for (auto _ : bench) {
        Operation(&s, &s.vr[1], &s.vr[2], &s.vr[3]);
        benchmark::ClobberMemory();
    }
}

template <auto Operation>
void quad_load(benchmark::State& bench) {
    VectorUnitState& s = state();
    const std::uint32_t base = 0x204;  // unaligned: a partial quad, merged into the old register
    // Four destinations in turn, as microcode loads several registers: the same one every time
    // would time the store-to-load forwarding of the merge, not the call.
    unsigned next = 0;
    for (auto _ : bench) {
        Operation(&s, &s.vr[4 + (next++ & 3)], &base, 1);
        benchmark::ClobberMemory();
    }
}

BENCHMARK(compute<scalar_vmulf_e8>)->Name("scalar_vmulf_e8");
BENCHMARK(compute<rsp_vmulf_e8>)->Name("rsp_vmulf_e8");  // target: at most 5 ns, 3x the scalar form
BENCHMARK(compute<scalar_vmadn_e8>)->Name("scalar_vmadn_e8");
BENCHMARK(compute<rsp_vmadn_e8>)->Name("rsp_vmadn_e8");  // target: at most 8 ns, 3x the scalar form
BENCHMARK(compute<scalar_vadd_e9>)->Name("scalar_vadd_e9");
BENCHMARK(compute<rsp_vadd_e9>)->Name("rsp_vadd_e9");  // target: at most 5 ns, 3x the scalar form
BENCHMARK(compute<scalar_vge_e8>)->Name("scalar_vge_e8");
BENCHMARK(compute<rsp_vge_e8>)->Name("rsp_vge_e8");  // target: at most 5 ns, 3x the scalar form
BENCHMARK(quad_load<scalar_lqv_e0>)->Name("scalar_lqv_e0");
BENCHMARK(quad_load<rsp_lqv_e0>)->Name("rsp_lqv_e0");  // target: at most 5 ns, 3x the scalar form

}  // namespace
