// Every member of the operation table against a per-lane reference written here from the
// instruction rules (it never calls the library), over edge lanes, seeded random state and
// aliased registers.
#include "audio/rsp_vector_unit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using zvk::audio::RspVector;
using zvk::audio::VectorUnitState;

// ---- the layout, stated independently: element j is host lane 7 - j, RSP byte i host byte 15 - i

std::uint16_t element(const RspVector& v, unsigned j) { return v.lane[7 - j]; }
// Both accessors mirror the index, so element 0 is lane 7 and element 7 is lane 0. j must stay
// below 8, because 7 - j is unsigned and would wrap to a huge index.
void set_element(RspVector& v, unsigned j, std::uint16_t value) { v.lane[7 - j] = value; }
// Byte 2j is the high half of element j and byte 2j + 1 the low half, given a little-endian host:
// element 2 sits in lane 5, host bytes 10 and 11, and its high byte at 11 is RSP byte 4. i must be
// at most 15, so callers that pass e + k have to keep that sum inside the register.
std::uint8_t reg_byte(const RspVector& v, unsigned i) { return reinterpret_cast<const std::uint8_t*>(&v)[15 - i]; }
void set_reg_byte(RspVector& v, unsigned i, std::uint8_t value) { reinterpret_cast<std::uint8_t*>(&v)[15 - i] = value; }
// Gives the eight lanes one value, which makes an operand independent of whichever selector is
// applied to it.
RspVector splat(std::uint16_t value) {
    RspVector v{};
    for (unsigned j = 0; j < 8; ++j) set_element(v, j, value);
    return v;
}

// The mask wraps an address to 4 KiB. XOR 3 turns a big-endian byte address into a host offset
// inside a little-endian word: address 0 reads host byte 3, the top byte of words[0].
std::uint8_t dmem_get(std::uint32_t a) {
    return reinterpret_cast<const std::uint8_t*>(zvk::audio::rsp_dmem.words)[(a & 0xFFF) ^ 3];
}
// Wraps and swaps the same way as dmem_get, so a multi-byte access built from single puts wraps
// from 0xFFF to 0x000 in the middle of a value.
void dmem_put(std::uint32_t a, std::uint8_t v) {
    reinterpret_cast<std::uint8_t*>(zvk::audio::rsp_dmem.words)[(a & 0xFFF) ^ 3] = v;
}

// ---- per-lane reference

std::int64_t s16(std::uint16_t v) { return static_cast<std::int16_t>(v); }
// Widening to 64 bits before arithmetic matters: 0xFFFF * 0xFFFF would overflow int after the
// usual promotion, and the products and shifts below rely on having the room.
std::int64_t u16(std::uint16_t v) { return v; }
// Clamps to the signed 16-bit range and returns the bit pattern: 32769 becomes 0x7FFF and -32770
// becomes 0x8000.
std::uint16_t sat16(std::int64_t x) { return static_cast<std::uint16_t>(x < -32768 ? -32768 : x > 32767 ? 32767 : x); }
// Reading accepts any nonzero lane as set, but writing uses exactly 0xFFFF or 0. The whole-state
// comparison is bytewise, so an operation under test has to produce those same two patterns.
bool flag(const RspVector& v, unsigned j) { return element(v, j) != 0; }
void set_flag(RspVector& v, unsigned j, bool on) { set_element(v, j, on ? 0xFFFF : 0); }

// Maps a destination lane to the lane of the second operand it reads. 0 and 1 are the identity, 2
// and 3 pick one element of each pair, 4 to 7 one of each group of four, and 8 to 15 one element
// for the whole register. Selector 3 with j = 4 gives 4 + 1 = 5; selector 6 with j = 5 gives 4 + 2
// = 6. The selector must be below 16.
unsigned selected(unsigned selector, unsigned j) {
    if (selector <= 1) return j;
    if (selector <= 3) return (j & ~1u) + (selector - 2);
    if (selector <= 7) return (j & ~3u) + (selector - 4);
    return selector - 8;
}

// The accumulator is 48 bits per lane, kept as three 16-bit slices in separate registers. Sums are
// cut to this width after each addition.
constexpr std::uint64_t acc_mask = (std::uint64_t{1} << 48) - 1;
std::uint64_t acc(const VectorUnitState& s, unsigned j) {
    return (u16(element(s.acc_high, j)) << 32) | (u16(element(s.acc_middle, j)) << 16) | u16(element(s.acc_low, j));
}
// Copies bit 47 into the upper 16 bits, so 0xFFFF'7FFF'FFFF reads as -2^31 - 1 rather than as a
// large positive number.
std::int64_t acc_signed(const VectorUnitState& s, unsigned j) {
    const std::uint64_t a = acc(s, j);
    return (a & (std::uint64_t{1} << 47)) ? static_cast<std::int64_t>(a | ~acc_mask) : static_cast<std::int64_t>(a);
}
// The casts drop whatever lies above bit 47, so a wider value is stored modulo 2^48.
void set_acc(VectorUnitState& s, unsigned j, std::uint64_t value) {
    set_element(s.acc_low, j, static_cast<std::uint16_t>(value));
    set_element(s.acc_middle, j, static_cast<std::uint16_t>(value >> 16));
    set_element(s.acc_high, j, static_cast<std::uint16_t>(value >> 32));
}
// Accumulation wraps and does not saturate: 0x7FFF'FFFF'FFFF plus 1 becomes 0x8000'0000'0000. A
// negative addend works because unsigned addition is modular and the mask removes the borrowed
// upper bits.
void add_acc(VectorUnitState& s, unsigned j, std::int64_t addend) {
    set_acc(s, j, (acc(s, j) + static_cast<std::uint64_t>(addend)) & acc_mask);
}
// Takes bits 16 to 47 as a signed 32-bit number and saturates that. An accumulator of 0x8000'0000
// has 0x8000 there, which is 32768 and clamps to 0x7FFF, while 0x7FFF'FFFF gives 0x7FFF without
// clamping. Only the returned value is clamped; the accumulator keeps its full contents.
std::uint16_t clamp_acc(const VectorUnitState& s, unsigned j) {
    const auto high_middle = static_cast<std::int32_t>(static_cast<std::uint32_t>(acc(s, j) >> 16));
    return sat16(high_middle);
}
// Each argument is already shifted into place by the caller, and only its low 16 bits are kept.
// This replaces the accumulator outright, unlike add_acc.
void set_slices(VectorUnitState& s, unsigned j, std::uint64_t low, std::uint64_t middle, std::uint64_t high) {
    set_element(s.acc_low, j, static_cast<std::uint16_t>(low));
    set_element(s.acc_middle, j, static_cast<std::uint16_t>(middle));
    set_element(s.acc_high, j, static_cast<std::uint16_t>(high));
}

// One lane of an operation: vs and vte in, vd out; state changes through s.
using LaneRule = std::function<std::uint16_t(VectorUnitState& s, unsigned j, std::uint16_t vs, std::uint16_t vte)>;

// One rule serves all selector variants of an operation, since reference_compute rearranges vte
// before calling it. A rule may read and write only lane j of the state, which is what lets the
// lanes run one after another. The map is built on the first call and shared afterwards.
const std::map<std::string, LaneRule>& lane_rules() {
    static const std::map<std::string, LaneRule> rules = {
        {"vadd", [](VectorUnitState& s, unsigned j, std::uint16_t vs, std::uint16_t vte) {
             // The accumulator's low slice takes the wrapped sum while vd takes the saturated one:
             // 0x7FFF + 1 + carry is 32769, stored as 0x8001 and returned as 0x7FFF. The carry has
             // to be read before it is cleared below.
             const std::int64_t sum = s16(vs) + s16(vte) + (flag(s.carry, j) ? 1 : 0);
             set_element(s.acc_low, j, static_cast<std::uint16_t>(sum));
             set_flag(s.carry, j, false);
             set_flag(s.not_equal, j, false);
             return sat16(sum);
         }},
        {"vsub", [](VectorUnitState& s, unsigned j, std::uint16_t vs, std::uint16_t vte) {
             // Carry acts as a borrow, and saturation is applied once to the full difference.
             // -32768 - 1 - 1 is -32770, so the low slice gets 0x7FFE and vd gets 0x8000.
             const std::int64_t difference = s16(vs) - s16(vte) - (flag(s.carry, j) ? 1 : 0);
             set_element(s.acc_low, j, static_cast<std::uint16_t>(difference));
             set_flag(s.carry, j, false);
             set_flag(s.not_equal, j, false);
             return sat16(difference);
         }},
        {"vaddc", [](VectorUnitState& s, unsigned j, std::uint16_t vs, std::uint16_t vte) {
             // Unsigned and without a carry in: 0xFFFF + 1 is 0x10000, so the lane becomes 0 and
             // the carry is set. The result wraps instead of saturating, which lets a following
             // vadd take the carry into the upper halves.
             const std::int64_t sum = u16(vs) + u16(vte);
             set_element(s.acc_low, j, static_cast<std::uint16_t>(sum));
             set_flag(s.carry, j, sum > 0xFFFF);
             set_flag(s.not_equal, j, false);
             return static_cast<std::uint16_t>(sum);
         }},
        {"vand", [](VectorUnitState& s, unsigned j, std::uint16_t vs, std::uint16_t vte) {
             set_element(s.acc_low, j, static_cast<std::uint16_t>(vs & vte));
             return static_cast<std::uint16_t>(vs & vte);
         }},
        {"vor", [](VectorUnitState& s, unsigned j, std::uint16_t vs, std::uint16_t vte) {
             set_element(s.acc_low, j, static_cast<std::uint16_t>(vs | vte));
             return static_cast<std::uint16_t>(vs | vte);
         }},
        {"vxor", [](VectorUnitState& s, unsigned j, std::uint16_t vs, std::uint16_t vte) {
             set_element(s.acc_low, j, static_cast<std::uint16_t>(vs ^ vte));
             return static_cast<std::uint16_t>(vs ^ vte);
         }},
        {"vge", [](VectorUnitState& s, unsigned j, std::uint16_t vs, std::uint16_t vte) {
             // Equal operands count as greater or equal unless carry and not_equal are both set.
             // Both flags are sampled here because the rule clears them before it returns.
             const bool both = flag(s.carry, j) && flag(s.not_equal, j);
             const bool compare = s16(vs) > s16(vte) || (vs == vte && !both);
             const std::uint16_t result = compare ? vs : vte;
             set_flag(s.compare, j, compare);
             set_element(s.acc_low, j, result);
             set_flag(s.clip, j, false);
             set_flag(s.carry, j, false);
             set_flag(s.not_equal, j, false);
             return result;
         }},
        {"vlt", [](VectorUnitState& s, unsigned j, std::uint16_t vs, std::uint16_t vte) {
             const bool both = flag(s.carry, j) && flag(s.not_equal, j);
             // The mirror of vge: equal operands count as less only when carry and not_equal are
             // both set. For the same inputs the two compare results are therefore exact
             // opposites.
             const bool compare = s16(vs) < s16(vte) || (vs == vte && both);
             const std::uint16_t result = compare ? vs : vte;
             set_flag(s.compare, j, compare);
             set_element(s.acc_low, j, result);
             set_flag(s.clip, j, false);
             set_flag(s.carry, j, false);
             set_flag(s.not_equal, j, false);
             return result;
         }},
        {"vmulf", [](VectorUnitState& s, unsigned j, std::uint16_t vs, std::uint16_t vte) {
             // Doubles the product and adds 0x8000 to round the middle slice. 0x4000 * 0x4000
             // gives 0x2000'8000, so the low slice is 0x8000 and the middle slice 0x2000.
             const auto q = static_cast<std::uint32_t>(2 * s16(vs) * s16(vte) + 0x8000);
             const std::uint16_t middle = static_cast<std::uint16_t>(q >> 16);
             // For equal operands the product is a square, so a set top bit can only mean
             // overflow, and that happens just for 0x8000 * 0x8000, where q is 0x8000'8000. The
             // high slice then stays 0 and vd is clamped to 0x7FFF. With unequal operands a set
             // top bit means a negative product, so the high slice is filled with ones.
             const bool top = (middle & 0x8000) != 0;
             set_slices(s, j, q & 0xFFFF, middle, top && vs != vte ? 0xFFFF : 0);
             return vs == vte && top ? std::uint16_t{0x7FFF} : middle;
         }},
        {"vmacf", [](VectorUnitState& s, unsigned j, std::uint16_t vs, std::uint16_t vte) {
             // The product is doubled as in vmulf, but no rounding constant is added; the sum goes
             // onto the old accumulator.
             add_acc(s, j, 2 * s16(vs) * s16(vte));
             return clamp_acc(s, j);
         }},
        {"vmadh", [](VectorUnitState& s, unsigned j, std::uint16_t vs, std::uint16_t vte) {
             // Multiplying by 65536 lines the product up with the middle and high slices, so the
             // low slice comes through unchanged.
             add_acc(s, j, s16(vs) * s16(vte) * 65536);
             return clamp_acc(s, j);
         }},
        {"vmadm", [](VectorUnitState& s, unsigned j, std::uint16_t vs, std::uint16_t vte) {
             // Here vs is signed and vte unsigned; vmadn below swaps the two. Exchanging the
             // conversions would change results as soon as an operand has bit 15 set.
             add_acc(s, j, s16(vs) * u16(vte));
             return clamp_acc(s, j);
         }},
        {"vmadn", [](VectorUnitState& s, unsigned j, std::uint16_t vs, std::uint16_t vte) {
             add_acc(s, j, u16(vs) * s16(vte));
             const std::int64_t a = acc_signed(s, j);
             // Returns the low slice while the signed accumulator fits in 32 bits. Beyond that it
             // gives 0xFFFF for positive values and 0 for negative ones: 2^31 returns 0xFFFF and
             // -2^31 - 1 returns 0.
             if (a >= -(std::int64_t{1} << 31) && a < (std::int64_t{1} << 31)) return element(s.acc_low, j);
             return a > 0 ? std::uint16_t{0xFFFF} : std::uint16_t{0};
         }},
        {"vmudh", [](VectorUnitState& s, unsigned j, std::uint16_t vs, std::uint16_t vte) {
             // The 32-bit product fills the middle and high slices and the low slice is zeroed.
             // For 0x8000 * 0x8000 the product is 0x4000'0000, so middle is 0, high is 0x4000 and
             // vd saturates to 0x7FFF.
             const std::int64_t p = s16(vs) * s16(vte);
             set_slices(s, j, 0, static_cast<std::uint64_t>(p), static_cast<std::uint64_t>(p >> 16));
             return sat16(p);
         }},
        {"vmudl", [](VectorUnitState& s, unsigned j, std::uint16_t vs, std::uint16_t vte) {
             // Only the upper half of the unsigned product survives: 0xFFFF * 0xFFFF is
             // 0xFFFE'0001, so vd and the low slice are 0xFFFE and the other two slices are 0.
             const std::uint64_t low = static_cast<std::uint64_t>(u16(vs) * u16(vte)) >> 16;
             set_slices(s, j, low, 0, 0);
             return static_cast<std::uint16_t>(low);
         }},
        {"vmudm", [](VectorUnitState& s, unsigned j, std::uint16_t vs, std::uint16_t vte) {
             // Signed times unsigned fits in 32 signed bits, so bit 15 of the middle slice is the
             // sign and can fill the high slice. -1 * 1 leaves 0xFFFF in each slice, and vd is the
             // middle one.
             const std::int64_t p = s16(vs) * u16(vte);
             const auto middle = static_cast<std::uint16_t>(p >> 16);
             set_slices(s, j, static_cast<std::uint64_t>(p), middle, (middle & 0x8000) ? 0xFFFF : 0);
             return middle;
         }},
        {"vmudn", [](VectorUnitState& s, unsigned j, std::uint16_t vs, std::uint16_t vte) {
             // Stores the accumulator as vmudm does but returns the low slice, and it takes vs as
             // the unsigned operand.
             const std::int64_t p = u16(vs) * s16(vte);
             const auto middle = static_cast<std::uint16_t>(p >> 16);
             set_slices(s, j, static_cast<std::uint64_t>(p), middle, (middle & 0x8000) ? 0xFFFF : 0);
             return static_cast<std::uint16_t>(p);
         }},
    };
    return rules;
}

// Applies the named rule to the eight lanes, changing the flags and accumulator in s as it goes. A
// name without a rule makes at() throw.
void reference_compute(const std::string& name, unsigned selector, VectorUnitState& s, unsigned vd, unsigned vs,
                       unsigned vt) {
    // Both operands are copied first and vd is written last, because vd may be the same register
    // as vs or vt. Writing lanes directly would let a broadcast selector read an element that was
    // already replaced.
    const RspVector source = s.vr[vs];
    const RspVector second = s.vr[vt];
    const LaneRule& rule = lane_rules().at(name);
    RspVector result{};
    for (unsigned j = 0; j < 8; ++j)
        set_element(result, j, rule(s, j, element(source, j), element(second, selected(selector, j))));
    s.vr[vd] = result;
}

// A move changes a single element of vd, yet the low accumulator slice receives the whole
// rearranged operand. The copy of vt keeps the source intact when vd and vt are the same register.
void reference_move(unsigned selector, VectorUnitState& s, unsigned vd, std::uint32_t vd_element, unsigned vt) {
    const RspVector second = s.vr[vt];
    for (unsigned j = 0; j < 8; ++j) set_element(s.acc_low, j, element(second, selected(selector, j)));
    set_element(s.vr[vd], vd_element, element(second, selected(selector, vd_element)));
}

// ---- the table as the translations need it, written out here

using ComputeFn = void (*)(VectorUnitState*, RspVector*, const RspVector*, const RspVector*) noexcept;
using MoveFn = void (*)(VectorUnitState*, RspVector*, std::uint32_t, const RspVector*) noexcept;
using LoadFn = void (*)(VectorUnitState*, RspVector*, const std::uint32_t*, std::int8_t) noexcept;
using StoreFn = void (*)(VectorUnitState*, const RspVector*, const std::uint32_t*, std::int8_t) noexcept;
using Mfc2Fn = void (*)(VectorUnitState*, std::uint32_t*, const RspVector*) noexcept;
using Mtc2Fn = void (*)(VectorUnitState*, const std::uint32_t*, RspVector*) noexcept;

// One table entry with its function pointer type as the parameter. The number is an element
// selector for compute and move operations, and a starting register byte for loads, stores and
// scalar transfers.
template <typename Fn>
struct Member {
    std::string name;
    unsigned element;
    Fn fn;
};

// decltype keeps the exact signature, so the vectors below compile only if each listed function
// matches its group's pointer type, noexcept included.
#define ZVK_TEST_MEMBER(name, e) Member<decltype(&rsp_##name##_e##e)>{#name, e, &rsp_##name##_e##e},
const std::vector<Member<ComputeFn>> compute_members = {ZVK_RSP_COMPUTE_OPERATIONS(ZVK_TEST_MEMBER)};
const std::vector<Member<MoveFn>> move_members = {ZVK_RSP_MOVE_OPERATIONS(ZVK_TEST_MEMBER)};
const std::vector<Member<LoadFn>> load_members = {ZVK_RSP_LOAD_OPERATIONS(ZVK_TEST_MEMBER)};
const std::vector<Member<StoreFn>> store_members = {ZVK_RSP_STORE_OPERATIONS(ZVK_TEST_MEMBER)};
const std::vector<Member<Mfc2Fn>> mfc2_members = {ZVK_RSP_MFC2_OPERATIONS(ZVK_TEST_MEMBER)};
const std::vector<Member<Mtc2Fn>> mtc2_members = {ZVK_RSP_MTC2_OPERATIONS(ZVK_TEST_MEMBER)};
#undef ZVK_TEST_MEMBER

// Fails on a missing, extra or repeated table entry. The element lists are compared as vectors, so
// the library's table must also list an operation's elements in the order written here.
TEST(RspVectorUnit, TableHoldsExactlyTheTranslationsPairs) {
    const std::map<std::string, std::vector<unsigned>> expected = {
        {"ldv", {0, 4, 8}}, {"llv", {0, 4, 8, 12}}, {"lqv", {0}}, {"lrv", {0}}, {"lsv", {0, 14}},
        {"mfc2", {2, 8}}, {"mtc2", {0, 2, 4, 6, 8, 10, 14}}, {"sdv", {0}}, {"slv", {0, 12}}, {"sqv", {0}},
        {"ssv", {0, 2, 4, 6, 7, 8, 10, 12, 14}}, {"vadd", {0, 3, 6, 9, 11, 12, 13, 14, 15}}, {"vaddc", {10, 13}},
        {"vand", {8, 9, 10, 11, 14, 15}}, {"vge", {8, 11}}, {"vlt", {8, 11}}, {"vmacf", {0}},
        {"vmadh", {8, 9, 10, 11, 12, 13, 14, 15}}, {"vmadm", {12}}, {"vmadn", {4, 8, 9, 10, 11, 12}},
        {"vmov", {8, 9, 10, 11, 12, 13, 14, 15}}, {"vmudh", {8, 14}}, {"vmudl", {10, 13}},
        {"vmudm", {8, 9, 11, 13, 15}}, {"vmudn", {4, 9, 10, 12}}, {"vmulf", {8, 9, 10, 11, 12, 13, 14, 15}},
        {"vor", {0}}, {"vsub", {0}}, {"vxor", {0}},
    };
    std::map<std::string, std::vector<unsigned>> actual;
    // A generic lambda, since the six vectors hold different Member types.
    const auto add = [&](const auto& members) {
        for (const auto& m : members) actual[m.name].push_back(m.element);
    };
    add(compute_members);
    add(move_members);
    add(load_members);
    add(store_members);
    add(mfc2_members);
    add(mtc2_members);
    EXPECT_EQ(actual, expected);
    std::size_t total = 0;
    for (const auto& [name, elements] : actual) total += elements.size();
    EXPECT_EQ(total, 102u);
}

// ---- inputs

constexpr std::uint16_t edge_values[] = {0, 1, 0xFFFF, 0x7FFF, 0x8000, 0x8001, 0x7FFE, 0x4000, 0x0002};
// Values clustered where results change: both sides of 2^31 and -2^31, where vmadn starts to
// clamp, and the ends of the 48-bit range, where accumulation wraps.
constexpr std::uint64_t edge_accumulators[] = {0,           0x7FFF'FFFF,    0x8000'0000, 0xFFFF'8000'0000,
                                               0xFFFF'7FFF'FFFF, acc_mask,  0x7FFF'FFFF'FFFF, 0x8000'0000'0000,
                                               0x0000'FFFF'FFFF, 0x0000'0001'0000};

// Half of the draws come from the edge list. Two uniform 16-bit lanes would be equal once in 65536
// draws; this way it is about once in 36, which exercises the equality paths of vge, vlt and
// vmulf.
std::uint16_t random_lane(std::mt19937& rng) {
    if (rng() % 2) return edge_values[rng() % std::size(edge_values)];
    return static_cast<std::uint16_t>(rng());
}

// Fills the flags and the reserved registers as well, so an operation that writes something its
// rule leaves alone shows up in the comparison.
VectorUnitState random_state(std::mt19937& rng) {
    VectorUnitState s{};
    for (RspVector& v : s.vr)
        for (unsigned j = 0; j < 8; ++j) set_element(v, j, random_lane(rng));
    for (unsigned j = 0; j < 8; ++j) {
        set_acc(s, j, rng() % 2 ? edge_accumulators[rng() % std::size(edge_accumulators)]
                                : ((std::uint64_t{rng()} << 32) ^ rng()) & acc_mask);
        set_flag(s.not_equal, j, rng() % 2);
        set_flag(s.carry, j, rng() % 2);
        set_flag(s.clip, j, rng() % 2);
        set_flag(s.compare, j, rng() % 2);
        set_element(s.reserved[0], j, static_cast<std::uint16_t>(rng()));
        set_element(s.reserved[1], j, static_cast<std::uint16_t>(rng()));
    }
    return s;
}

// Random states, then every pair of edge values in whole registers.
std::vector<VectorUnitState> input_states() {
    // A fixed seed gives the same states on each call and run. 300 random states plus 9 * 9 edge
    // pairs make 381.
    std::mt19937 rng(0x5EED'0038);
    std::vector<VectorUnitState> states;
    for (int i = 0; i < 300; ++i) states.push_back(random_state(rng));
    for (const std::uint16_t a : edge_values)
        for (const std::uint16_t b : edge_values) {
            // The flags, accumulator and remaining registers stay random; just registers 5 and 9
            // are overwritten, because register_choices takes its operands from those two.
            VectorUnitState s = random_state(rng);
            s.vr[5] = splat(a);
            s.vr[9] = splat(b);
            states.push_back(s);
        }
    return states;
}

struct Registers {
    unsigned vd, vs, vt;
};
// In order: separate registers, vd equal to vs, vd equal to vt, vs equal to vt, and one register
// for all three roles. The library gets pointers into the state, so an implementation that writes
// vd too early fails on these.
constexpr Registers register_choices[] = {{2, 5, 9}, {5, 5, 9}, {9, 5, 9}, {5, 9, 9}, {9, 9, 9}};

// Prints the registers the choices use plus the accumulator and flags, element 0 first. Other
// registers and the reserved lanes are not shown, so a failure whose dumps look identical lies
// there.
std::string describe(const VectorUnitState& s) {
    std::string text;
    char line[128];
    const auto row = [&](const char* name, const RspVector& v) {
        std::snprintf(line, sizeof line, "%-10s %04X %04X %04X %04X %04X %04X %04X %04X\n", name, element(v, 0),
                      element(v, 1), element(v, 2), element(v, 3), element(v, 4), element(v, 5), element(v, 6),
                      element(v, 7));
        text += line;
    };
    row("v2", s.vr[2]);
    row("v5", s.vr[5]);
    row("v9", s.vr[9]);
    row("acc_high", s.acc_high);
    row("acc_mid", s.acc_middle);
    row("acc_low", s.acc_low);
    row("not_equal", s.not_equal);
    row("carry", s.carry);
    row("clip", s.clip);
    row("compare", s.compare);
    return text;
}

// Compares the entire state, so a stray write to an unrelated register fails as surely as a wrong
// result.
bool same(const VectorUnitState& a, const VectorUnitState& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(RspVectorUnit, ComputeOperationsMatchTheLaneReference) {
    const std::vector<VectorUnitState> states = input_states();
    for (const auto& member : compute_members) {
        // Counted per member, and the increment runs only on a mismatch, so the log shows at most
        // two dumps for each operation while the test goes on to the others.
        int failures = 0;
        for (const VectorUnitState& input : states)
            for (const Registers r : register_choices) {
                VectorUnitState expected = input;
                reference_compute(member.name, member.element, expected, r.vd, r.vs, r.vt);
                VectorUnitState actual = input;
                // The pointers refer to registers inside actual itself, which carries the aliasing
                // of each choice through to the library.
                member.fn(&actual, &actual.vr[r.vd], &actual.vr[r.vs], &actual.vr[r.vt]);
                if (!same(actual, expected) && ++failures <= 2)
                    ADD_FAILURE() << "rsp_" << member.name << "_e" << member.element << " vd=" << r.vd
                                  << " vs=" << r.vs << " vt=" << r.vt << "\ninput:\n"
                                  << describe(input) << "expected:\n"
                                  << describe(expected) << "actual:\n"
                                  << describe(actual);
            }
    }
}

TEST(RspVectorUnit, MovesMatchTheLaneReference) {
    const std::vector<VectorUnitState> states = input_states();
    for (const auto& member : move_members)
        for (std::uint32_t destination = 0; destination < 8; ++destination)
            for (const VectorUnitState& input : states)
                for (const Registers r : register_choices) {
                    VectorUnitState expected = input;
                    reference_move(member.element, expected, r.vd, destination, r.vt);
                    VectorUnitState actual = input;
                    member.fn(&actual, &actual.vr[r.vd], destination, &actual.vr[r.vt]);
                    ASSERT_TRUE(same(actual, expected)) << "rsp_vmov_e" << member.element << " element "
                                                        << destination << "\n" << describe(actual);
                }
}

// The cases the rules single out, all lanes alike.
TEST(RspVectorUnit, SingledOutCases) {
    // acc is the accumulator before the call and vd the expected result. In carry_after, 1 means
    // set, 0 clear and -1 not checked.
    struct Case {
        const char* what;
        ComputeFn fn;
        std::uint16_t vs, vt;
        bool carry;
        std::uint64_t acc;
        std::uint16_t vd;
        int low, middle, high;  // -1: not checked
        int carry_after;
    };
    // The vmadn rows multiply 0 by 0, so the clamp acts on the preset accumulator alone. In the
    // last row 0x7FFF + 1 - 1 is 32767; saturating before the borrow was taken would give 0x7FFE
    // instead.
    const Case cases[] = {
        {"vmulf -32768 * -32768", rsp_vmulf_e8, 0x8000, 0x8000, false, 0, 0x7FFF, -1, 0x8000, 0, -1},
        {"vmulf 0x4000 * 0x4000", rsp_vmulf_e15, 0x4000, 0x4000, false, 0, 0x2000, 0x8000, 0x2000, 0, -1},
        {"vadd 0x7FFF + 1 + carry", rsp_vadd_e0, 0x7FFF, 1, true, 0, 0x7FFF, 0x8001, -1, -1, 0},
        {"vaddc 0xFFFF + 1", rsp_vaddc_e10, 0xFFFF, 1, false, 0, 0, 0, -1, -1, 1},
        {"vmadn ACC = 2^31", rsp_vmadn_e4, 0, 0, false, 0x8000'0000, 0xFFFF, -1, -1, -1, -1},
        {"vmadn ACC = -2^31 - 1", rsp_vmadn_e12, 0, 0, false, 0xFFFF'7FFF'FFFF, 0, -1, -1, -1, -1},
        {"vmadn ACC = -2^31", rsp_vmadn_e8, 0, 0, false, 0xFFFF'8000'0000, 0, -1, -1, -1, -1},
        {"vmadn ACC = 2^31 - 1", rsp_vmadn_e8, 0, 0, false, 0x7FFF'FFFF, 0xFFFF, -1, -1, -1, -1},
        {"vsub -32768 - 1 - borrow", rsp_vsub_e0, 0x8000, 1, true, 0, 0x8000, 0x7FFE, -1, -1, 0},
        {"vsub 0x7FFF - -1 - borrow", rsp_vsub_e0, 0x7FFF, 0xFFFF, true, 0, 0x7FFF, 0x7FFF, -1, -1, 0},
    };
    for (const Case& c : cases) {
        VectorUnitState s{};
        // Splatted operands make the element suffix irrelevant, so the cases can use whichever
        // variant the table offers.
        s.vr[1] = splat(c.vs);
        s.vr[2] = splat(c.vt);
        s.carry = splat(c.carry ? 0xFFFF : 0);
        for (unsigned j = 0; j < 8; ++j) set_acc(s, j, c.acc);
        c.fn(&s, &s.vr[3], &s.vr[1], &s.vr[2]);
        for (unsigned j = 0; j < 8; ++j) {
            EXPECT_EQ(element(s.vr[3], j), c.vd) << c.what;
            if (c.low >= 0) {
                EXPECT_EQ(element(s.acc_low, j), c.low) << c.what;
            }
            if (c.middle >= 0) {
                EXPECT_EQ(element(s.acc_middle, j), c.middle) << c.what;
            }
            if (c.high >= 0) {
                EXPECT_EQ(element(s.acc_high, j), c.high) << c.what;
            }
            if (c.carry_after >= 0) {
                EXPECT_EQ(flag(s.carry, j), c.carry_after == 1) << c.what;
            }
        }
    }
}

TEST(RspVectorUnit, SelectorsRearrangeTheSecondOperand) {
    RspVector source{};
    // Lanes run from 0x1100 to 0x8807 and differ in both bytes, so a misplaced lane or a half
    // taken from another lane cannot match by chance.
    for (unsigned j = 0; j < 8; ++j) set_element(source, j, static_cast<std::uint16_t>(0x1100 * (j + 1) + j));
    // Going up to 31 checks that only the low four bits count: selector 16 must behave like 0 and
    // 27 like 11.
    for (std::uint32_t selector = 0; selector < 32; ++selector) {
        // No source lane equals 0xDEAD, so a lane left unwritten is caught.
        RspVector destination = splat(0xDEAD);
        EXPECT_EQ(rsp_select_elements(&source, &destination, selector), &destination);
        for (unsigned j = 0; j < 8; ++j)
            EXPECT_EQ(element(destination, j), element(source, selected(selector & 15, j)))
                << "selector " << selector << " element " << j;
    }
    RspVector zero{}, one{};
    rsp_select_elements(&source, &zero, 0);
    rsp_select_elements(&source, &one, 1);
    EXPECT_EQ(std::memcmp(&zero, &one, sizeof zero), 0);
    EXPECT_EQ(std::memcmp(&zero, &source, sizeof zero), 0);
    // In place: the shuffle reads the whole source before it writes.
    RspVector in_place = source;
    rsp_select_elements(&in_place, &in_place, 11);
    for (unsigned j = 0; j < 8; ++j) EXPECT_EQ(element(in_place, j), element(source, 3));
}

// ---- loads and stores

unsigned access_size(const std::string& name) {
    if (name == "lsv" || name == "ssv") return 2;
    if (name == "llv" || name == "slv") return 4;
    if (name == "ldv" || name == "sdv") return 8;
    return 16;
}

void reference_load(const std::string& name, unsigned e, RspVector& v, std::uint32_t address) {
    if (name == "lqv") {
        // Loads up to the end of the 16-byte block. At 0x23C that is 16 - 12 = 4 bytes into
        // register bytes 0 to 3, and an aligned address loads 16.
        const unsigned n = 16 - (address & 15);
        for (unsigned k = 0; k < n; ++k) set_reg_byte(v, k, dmem_get(address + k));
    } else if (name == "lrv") {
        // Loads the part of the block before the address into the end of the register: at 0x24C,
        // 12 bytes from 0x240 go to bytes 4 to 15. After a quad load at 0x23C this completes the
        // 16 bytes from there. An aligned address loads nothing.
        const unsigned s = address & 15;
        for (unsigned k = 0; k < s; ++k) set_reg_byte(v, 16 - s + k, dmem_get((address & ~15u) + k));
    } else {
        // Wrapping happens per byte inside dmem_get, so an access may straddle the end of memory.
        // Register bytes do not wrap; the table's elements keep e + k within 15.
        for (unsigned k = 0; k < access_size(name); ++k) set_reg_byte(v, e + k, dmem_get(address + k));
    }
}

void reference_store(const std::string& name, unsigned e, const RspVector& v, std::uint32_t address) {
    // A quad store stops at its block like the quad load, whereas the other stores move their full
    // size at any alignment.
    const unsigned n = name == "sqv" ? 16 - (address & 15) : access_size(name);
    for (unsigned k = 0; k < n; ++k) dmem_put(address + k, reg_byte(v, e + k));
}

void fill_dmem(std::mt19937& rng) {
    for (std::uint32_t& word : zvk::audio::rsp_dmem.words) word = rng();
}

// Bases near the end of the 4 KiB memory, beyond it, and near the top of the 32-bit range, so that
// both the address sum and the mask have to wrap.
constexpr std::uint32_t base_values[] = {0, 0x10, 0x7F8, 0xFF0, 0xFF8, 0xFFC, 0xFFF, 0x1000, 0xFFFF'FFF0, 0x8000'0003};

TEST(RspVectorUnit, LoadsAndStoresMatchTheByteReference) {
    std::mt19937 rng(0x5EED'1038);
    for (const std::uint32_t base_value : base_values)
        for (int offset = -128; offset < 128; offset += 1 + static_cast<int>(rng() % 5)) {
            const std::uint32_t base = base_value + (rng() % 16);
            for (const auto& member : load_members) {
                fill_dmem(rng);
                RspVector reference{};
                for (unsigned j = 0; j < 8; ++j) set_element(reference, j, static_cast<std::uint16_t>(rng()));
                RspVector actual = reference;
                // The signed product is converted before the addition, so negative offsets wrap
                // modulo 2^32: base 0, offset -1 and size 8 give 0xFFFF'FFF8, which the mask turns
                // into 0xFF8.
                const std::uint32_t address =
                    base + static_cast<std::uint32_t>(offset * static_cast<int>(access_size(member.name)));
                reference_load(member.name, member.element, reference, address);
                // The state pointer is null here and in the store and transfer tests, so these
                // operations must work without touching the state.
                member.fn(nullptr, &actual, &base, static_cast<std::int8_t>(offset));
                ASSERT_EQ(std::memcmp(&actual, &reference, sizeof actual), 0)
                    << "rsp_" << member.name << "_e" << member.element << " base " << std::hex << base << " offset "
                    << std::dec << offset;
            }
            for (const auto& member : store_members) {
                fill_dmem(rng);
                RspVector v{};
                for (unsigned j = 0; j < 8; ++j) set_element(v, j, static_cast<std::uint16_t>(rng()));
                // Reference and library both write the one global memory. The order is snapshot,
                // reference store, save the outcome, restore the snapshot, then the library call;
                // without the restore, a store that wrote nothing would still pass.
                const zvk::audio::RspDmem before = zvk::audio::rsp_dmem;
                const std::uint32_t address =
                    base + static_cast<std::uint32_t>(offset * static_cast<int>(access_size(member.name)));
                reference_store(member.name, member.element, v, address);
                const zvk::audio::RspDmem expected = zvk::audio::rsp_dmem;
                zvk::audio::rsp_dmem = before;
                member.fn(nullptr, &v, &base, static_cast<std::int8_t>(offset));
                // Compares the whole memory, so bytes written outside the access fail too.
                ASSERT_EQ(std::memcmp(&zvk::audio::rsp_dmem, &expected, sizeof expected), 0)
                    << "rsp_" << member.name << "_e" << member.element << " base " << std::hex << base << " offset "
                    << std::dec << offset;
            }
        }
}

TEST(RspVectorUnit, ScalarTransfersMatchTheByteReference) {
    std::mt19937 rng(0x5EED'2038);
    for (int round = 0; round < 200; ++round) {
        RspVector v{};
        for (unsigned j = 0; j < 8; ++j) set_element(v, j, random_lane(rng));
        for (const auto& member : mfc2_members) {
            // rt starts out random, which shows that the transfer overwrites its upper half as
            // well.
            std::uint32_t rt = rng();
            member.fn(nullptr, &rt, &v);
            // The cast to a signed 16-bit value makes the later widening copy bit 15 upwards, so
            // 0x8001 becomes 0xFFFF'8001.
            const auto value = static_cast<std::int16_t>((reg_byte(v, member.element) << 8) |
                                                         reg_byte(v, member.element + 1));
            EXPECT_EQ(rt, static_cast<std::uint32_t>(static_cast<std::int32_t>(value)));
        }
        for (const auto& member : mtc2_members) {
            const std::uint32_t rt = rng();
            // Starting from v, only two bytes change, taken from the low half of rt; the other 14
            // must survive the transfer.
            RspVector expected = v;
            set_reg_byte(expected, member.element, static_cast<std::uint8_t>(rt >> 8));
            set_reg_byte(expected, member.element + 1, static_cast<std::uint8_t>(rt));
            RspVector actual = v;
            member.fn(nullptr, &rt, &actual);
            EXPECT_EQ(std::memcmp(&actual, &expected, sizeof actual), 0) << "rsp_mtc2_e" << member.element;
        }
    }
}

TEST(RspDmem, AccessesWrapByteByByte) {
    zvk::audio::clear_rsp_dmem();
    // Four bytes from 0xFFE land at 0xFFE, 0xFFF, 0x000 and 0x001, highest byte first. The checks
    // at 0xFFD and 0x002 make sure the neighbours stay zero.
    rsp_dmem_write_u32(0xFFE, 0, 0x1122'3344);
    EXPECT_EQ(dmem_get(0xFFE), 0x11);
    EXPECT_EQ(dmem_get(0xFFF), 0x22);
    EXPECT_EQ(dmem_get(0x000), 0x33);
    EXPECT_EQ(dmem_get(0x001), 0x44);
    EXPECT_EQ(dmem_get(0xFFD), 0);
    EXPECT_EQ(dmem_get(0x002), 0);
    // Three ways to reach 0xFFE: 0xFF0 + 0xE, 0x1FFF - 1 = 0x1FFE before masking, and 2 - 4 =
    // 0xFFFF'FFFE before masking.
    EXPECT_EQ(rsp_dmem_read_u32(0xFF0, 0xE), 0x1122'3344u);
    EXPECT_EQ(rsp_dmem_read_u32(0x1FFF, -1), 0x1122'3344u);  // the 32-bit sum, then AND 0xFFF
    EXPECT_EQ(rsp_dmem_read_u32(0x0002, -4), 0x1122'3344u);

    dmem_put(0x100, 0x80);
    dmem_put(0x101, 0x00);
    // 16-bit reads sign-extend into the 32-bit result, so 0x8000 and 0x807F get an upper half of
    // ones while 0x7F7F further down does not.
    EXPECT_EQ(rsp_dmem_read_u16(0x100, 0), 0xFFFF'8000u);
    dmem_put(0x101, 0x7F);
    EXPECT_EQ(rsp_dmem_read_u16(0x0FF, 1), 0xFFFF'807Fu);
    dmem_put(0x100, 0x7F);
    EXPECT_EQ(rsp_dmem_read_u16(0x200, -0x100), 0x0000'7F7Fu);

    // Just the low half of the value, 0x1234, is stored; 0xABCD is dropped, and the second byte
    // wraps to 0x000.
    rsp_dmem_write_u16(0xFFF, 0, 0xABCD'1234);
    EXPECT_EQ(dmem_get(0xFFF), 0x12);
    EXPECT_EQ(dmem_get(0x000), 0x34);
    EXPECT_EQ(rsp_dmem_read_u16(0xFFF, 0), 0x1234u);

    zvk::audio::clear_rsp_dmem();
    for (std::uint32_t a = 0; a < 0x1000; ++a) ASSERT_EQ(dmem_get(a), 0);
}

TEST(RspDmem, QuadAndRestLoadsStopAtTheBlockBoundary) {
    // Multiplying by the odd number 7 makes any 256 consecutive bytes distinct, so a load from a
    // slightly wrong address cannot produce the expected values.
    for (std::uint32_t a = 0; a < 0x1000; ++a) dmem_put(a, static_cast<std::uint8_t>(a * 7 + 1));
    const RspVector filled = splat(0xEEEE);
    const std::uint32_t base = 0x23C;  // ends in 0xC

    RspVector quad = filled;
    rsp_lqv_e0(nullptr, &quad, &base, 0);
    // 0x23C lies four bytes before the block end at 0x240, so bytes 0 to 3 are loaded and bytes 4
    // to 15 keep the 0xEE filler.
    for (unsigned i = 0; i < 16; ++i)
        EXPECT_EQ(reg_byte(quad, i), i < 4 ? dmem_get(0x23C + i) : 0xEE) << "byte " << i;

    RspVector rest = filled;
    rsp_lrv_e0(nullptr, &rest, &base, 0);
    // The complementary part: bytes 4 to 15 come from 0x230 to 0x23B, and bytes 0 to 3 keep the
    // filler.
    for (unsigned i = 0; i < 16; ++i)
        EXPECT_EQ(reg_byte(rest, i), i >= 4 ? dmem_get(0x230 + i - 4) : 0xEE) << "byte " << i;

    const std::uint32_t aligned = 0x230;
    RspVector nothing = filled;
    // An aligned address leaves zero bytes to load, so the register must come back unchanged.
    rsp_lrv_e0(nullptr, &nothing, &aligned, 0);
    EXPECT_EQ(std::memcmp(&nothing, &filled, sizeof filled), 0);
}

TEST(RspDmem, StoresWrapAtTheEndOfDmem) {
    RspVector v{};
    // Each byte carries its own index, so 0xA7 in memory can only have come from register byte 7.
    // None is zero, so any written byte stands out against cleared memory.
    for (unsigned i = 0; i < 16; ++i) set_reg_byte(v, i, static_cast<std::uint8_t>(0xA0 + i));
    struct Case {
        StoreFn fn;
        std::uint32_t base;
        std::int8_t offset;
        std::vector<std::pair<std::uint32_t, std::uint8_t>> bytes;  // every byte that changes
    };
    // Offsets are scaled by the access size: 0x1FFD + 1 * 2 is 0x1FFF, which wraps to 0xFFF, and
    // 0x1004 - 1 * 8 is 0xFFC. The last row starts on the final byte of a block, so the quad store
    // writes a single byte.
    const Case cases[] = {
        {rsp_ssv_e7, 0xFFF, 0, {{0xFFF, 0xA7}, {0x000, 0xA8}}},
        {rsp_ssv_e14, 0x1FFD, 1, {{0xFFF, 0xAE}, {0x000, 0xAF}}},
        {rsp_slv_e12, 0xFFE, 0, {{0xFFE, 0xAC}, {0xFFF, 0xAD}, {0x000, 0xAE}, {0x001, 0xAF}}},
        {rsp_sdv_e0, 0x1004, -1, {{0xFFC, 0xA0}, {0xFFD, 0xA1}, {0xFFE, 0xA2}, {0xFFF, 0xA3},
                                  {0x000, 0xA4}, {0x001, 0xA5}, {0x002, 0xA6}, {0x003, 0xA7}}},
        // The quad store ends at its block: at 0xFF8 it writes eight bytes and never reaches 0.
        {rsp_sqv_e0, 0x1FF8, 0, {{0xFF8, 0xA0}, {0xFF9, 0xA1}, {0xFFA, 0xA2}, {0xFFB, 0xA3},
                                 {0xFFC, 0xA4}, {0xFFD, 0xA5}, {0xFFE, 0xA6}, {0xFFF, 0xA7}}},
        {rsp_sqv_e0, 0xFFFF'FFFF, 0, {{0xFFF, 0xA0}}},
    };
    for (const Case& c : cases) {
        // Clearing before each case is what allows the scan below to treat any nonzero byte
        // outside the list as a stray write.
        zvk::audio::clear_rsp_dmem();
        c.fn(nullptr, &v, &c.base, c.offset);
        std::set<std::uint32_t> written;
        for (const auto& [address, value] : c.bytes) {
            EXPECT_EQ(dmem_get(address), value) << std::hex << c.base << " at " << address;
            written.insert(address);
        }
        for (std::uint32_t a = 0; a < 0x1000; ++a)
            if (!written.count(a)) {
                ASSERT_EQ(dmem_get(a), 0) << std::hex << c.base << " touched " << a;
            }
    }
}

TEST(RspVectorUnit, ScalarMovesSignExtendAndStoreHighByteFirst) {
    RspVector v{};
    // Bytes 2 and 3 form 0x8001, a negative value, and bytes 8 and 9 form 0x7FFF, the largest
    // positive one, covering both outcomes of sign extension.
    set_reg_byte(v, 2, 0x80);
    set_reg_byte(v, 3, 0x01);
    set_reg_byte(v, 8, 0x7F);
    set_reg_byte(v, 9, 0xFF);
    std::uint32_t rt = 0;
    rsp_mfc2_e2(nullptr, &rt, &v);
    EXPECT_EQ(rt, 0xFFFF'8001u);
    rsp_mfc2_e8(nullptr, &rt, &v);
    EXPECT_EQ(rt, 0x0000'7FFFu);

    // The upper half, 0x1234, must not reach the register; only 0xABCD is transferred.
    const std::uint32_t value = 0x1234'ABCD;
    RspVector target{};
    rsp_mtc2_e14(nullptr, &value, &target);
    EXPECT_EQ(reg_byte(target, 14), 0xAB);
    EXPECT_EQ(reg_byte(target, 15), 0xCD);
    EXPECT_EQ(element(target, 7), 0xABCD);
    // Byte 4 is the high half of element 2, so this transfer fills exactly that element.
    rsp_mtc2_e4(nullptr, &value, &target);
    EXPECT_EQ(element(target, 2), 0xABCD);
}

}  // namespace
