// The vector operations work on whole registers with SSE2/SSSE3/SSE4.1 16-bit arithmetic; only
// the byte-granular loads and stores loop. Each instruction is one template over its element (or
// selector); the extern "C" members are stamped out from the operation table in the header.
#include "audio/rsp_vector_unit.h"

#include <immintrin.h>

#include <array>
#include <cstring>

namespace zvk::audio {

// Carries out the vector instructions and DMEM accesses that translated audio microcode calls
// through the extern "C" functions at the end. A compute operation reads vs and the rearranged vt,
// updates the accumulator slices and flags in the caller's VectorUnitState, and writes vd. Call
// order matters, because that state links instructions: vaddc leaves a carry that vadd or vsub
// consumes and clears, and vmulf and the vmud group replace the accumulator that vmacf and the
// vmad group add to. Loads and stores move bytes between registers and rsp_dmem, which the whole
// process shares and which no lock here guards.
RspDmem rsp_dmem{};

void clear_rsp_dmem() noexcept { std::memset(rsp_dmem.words, 0, sizeof rsp_dmem.words); }

}  // namespace zvk::audio

namespace {

using zvk::audio::RspVector;
using zvk::audio::VectorUnitState;

// Element j of the selected vector comes from element selector_pattern[selector][j].
constexpr std::uint8_t selector_pattern[16][8] = {
    {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 0, 2, 2, 4, 4, 6, 6}, {1, 1, 3, 3, 5, 5, 7, 7},
    {0, 0, 0, 0, 4, 4, 4, 4}, {1, 1, 1, 1, 5, 5, 5, 5}, {2, 2, 2, 2, 6, 6, 6, 6}, {3, 3, 3, 3, 7, 7, 7, 7},
    {0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 1}, {2, 2, 2, 2, 2, 2, 2, 2}, {3, 3, 3, 3, 3, 3, 3, 3},
    {4, 4, 4, 4, 4, 4, 4, 4}, {5, 5, 5, 5, 5, 5, 5, 5}, {6, 6, 6, 6, 6, 6, 6, 6}, {7, 7, 7, 7, 7, 7, 7, 7},
};

using ShuffleMask = std::array<std::uint8_t, 16>;

// Element j lives in host lane 7 - j, so host lane l takes host lane 7 - pattern[7 - l].
constexpr ShuffleMask selector_mask(unsigned selector) {
    // Selector 2 as an example: lane 0 holds element 7, whose pattern entry is 6; element 6 lives
    // in lane 1, so mask bytes 0 and 1 become 2 and 3. Each lane moves as a byte pair, so the byte
    // order inside an element is unchanged.
    ShuffleMask mask{};
    for (unsigned lane = 0; lane < 8; ++lane) {
        const unsigned source_lane = 7u - selector_pattern[selector][7 - lane];
        mask[2 * lane] = static_cast<std::uint8_t>(2 * source_lane);
        mask[2 * lane + 1] = static_cast<std::uint8_t>(2 * source_lane + 1);
    }
    return mask;
}

// Serves rsp_select_elements, whose selector is known only at run time; the instruction templates
// get their mask at compile time in select.
const std::array<ShuffleMask, 16>& selector_masks() {
    // Built on first use; the guard of a function-local static makes that once for all threads.
    static const std::array<ShuffleMask, 16> masks = [] {
        std::array<ShuffleMask, 16> built{};
        for (unsigned selector = 0; selector < 16; ++selector) built[selector] = selector_mask(selector);
        return built;
    }();
    return masks;
}

// Uses the aligned form, which faults on an address that is not a multiple of 16. RspVector's
// alignas(16) provides that, so generated code must not pass pointers to less aligned storage.
inline __m128i load(const RspVector* v) { return _mm_load_si128(reinterpret_cast<const __m128i*>(v)); }
inline void store(RspVector* v, __m128i value) { _mm_store_si128(reinterpret_cast<__m128i*>(v), value); }
// A ShuffleMask is a plain byte array with no 16-byte alignment guarantee, hence the unaligned
// load.
inline __m128i load_mask(const ShuffleMask& mask) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask.data()));
}

// Selectors 0 and 1 both name the identity order, so they skip the shuffle; the others shuffle
// with a mask fixed at compile time.
template <unsigned Selector>
inline __m128i select(const RspVector* vt) {
    static_assert(Selector < 16);
    if constexpr (Selector <= 1) {
        return load(vt);
    } else {
        static constexpr ShuffleMask mask = selector_mask(Selector);
        return _mm_shuffle_epi8(load(vt), load_mask(mask));
    }
}

inline __m128i all_ones() { return _mm_set1_epi32(-1); }
// The arithmetic shift spreads bit 15 over the lane: 0xFFFF for a negative value, 0 otherwise.
// Callers use it both as a blend mask and as the sign-extension slice above a value.
inline __m128i sign_of(__m128i v) { return _mm_srai_epi16(v, 15); }

// Unsigned a < b per lane, as a 0xFFFF/0 mask.
inline __m128i less_unsigned(__m128i a, __m128i b) {
    // SSE has no unsigned 16-bit comparison. The maximum equals a exactly when a >= b, so the
    // inverted result means a < b; equal lanes give 0.
    return _mm_andnot_si128(_mm_cmpeq_epi16(_mm_max_epu16(a, b), a), all_ones());
}

// sat16 of the signed 32-bit values high:middle.
inline __m128i clamp_signed(__m128i middle, __m128i high) {
    // Interleaving puts middle in the lower and high in the upper half of each 32-bit lane, and
    // the pack saturates and restores the lane order. High 0x0001 with middle 0x0000 is 65,536 and
    // becomes 0x7FFF; high 0xFFFF with middle 0x8000 is -32,768 and stays 0x8000.
    return _mm_packs_epi32(_mm_unpacklo_epi16(middle, high), _mm_unpackhi_epi16(middle, high));
}

// The high 16 bits of the 32-bit product of vs and vte, with either operand read unsigned.
inline __m128i multiply_high_signed_unsigned(__m128i signed_operand, __m128i unsigned_operand) {
    // mulhi reads both operands as signed, so an unsigned operand with bit 15 set counts 65,536
    // too little and the high half comes out short by signed_operand. For 2 times 0x8000, mulhi
    // gives -1, and adding 2 yields the correct 1. Argument order decides which operand is
    // unsigned.
    const __m128i high = _mm_mulhi_epi16(signed_operand, unsigned_operand);
    return _mm_add_epi16(high, _mm_and_si128(sign_of(unsigned_operand), signed_operand));
}

// ACC += add_high:add_middle:add_low, modulo 2^48, carrying between the slices.
inline void accumulate(VectorUnitState& s, __m128i add_low, __m128i add_middle, __m128i add_high) {
    const __m128i low = load(&s.acc_low);
    const __m128i middle = load(&s.acc_middle);
    const __m128i new_low = _mm_add_epi16(low, add_low);
    // A 16-bit sum that wrapped is smaller than the old value. The mask is 0xFFFF, or -1, where
    // that happened, so subtracting it adds the carry.
    const __m128i carry_low = less_unsigned(new_low, low);
    const __m128i partial = _mm_add_epi16(middle, add_middle);
    const __m128i new_middle = _mm_sub_epi16(partial, carry_low);
    // The incoming carry can itself wrap the slice: middle 0xFFFF plus 0 does not wrap, but the
    // carry then makes it 0. Both wraps cannot occur in one lane, since a sum that wrapped is at
    // most 0xFFFE, so one OR gives the full carry.
    const __m128i wrapped = _mm_and_si128(carry_low, _mm_cmpeq_epi16(new_middle, _mm_setzero_si128()));
    const __m128i carry_middle = _mm_or_si128(less_unsigned(partial, middle), wrapped);
    store(&s.acc_low, new_low);
    store(&s.acc_middle, new_middle);
    // The carry out of the high slice is dropped, which is what makes the sum modulo 2^48.
    store(&s.acc_high, _mm_sub_epi16(_mm_add_epi16(load(&s.acc_high), add_high), carry_middle));
}

// Replaces the accumulator outright, where accumulate adds to it; operations that end here ignore
// its earlier contents.
inline void set_slices(VectorUnitState& s, __m128i low, __m128i middle, __m128i high) {
    store(&s.acc_low, low);
    store(&s.acc_middle, middle);
    store(&s.acc_high, high);
}

// Adds vs, vte and the carry flag. The accumulator's low slice keeps the wrapped sum, while vd
// gets the signed saturated one.
template <unsigned E>
void vadd(VectorUnitState& s, RspVector* vd, const RspVector* vs_reg, const RspVector* vt) {
    const __m128i vs = load(vs_reg);
    const __m128i vte = select<E>(vt);
    const __m128i carry_flag = load(&s.carry);
    // A set flag is 0xFFFF, or -1: subtracting the flag adds one, while the saturating path needs
    // the plain 1 made here.
    const __m128i carry = _mm_srli_epi16(carry_flag, 15);
    store(&s.acc_low, _mm_sub_epi16(_mm_add_epi16(vs, vte), carry_flag));
    // Adding the carry to the smaller operand first saturates exactly like the three-way sum.
    const __m128i smaller = _mm_adds_epi16(_mm_min_epi16(vs, vte), carry);
    // With vs 32,767, vte -1 and a carry, the smaller operand becomes 0 and the result is 32,767.
    // Adding the carry to the larger operand first would saturate it at 32,767 and then give
    // 32,766.
    store(vd, _mm_adds_epi16(smaller, _mm_max_epi16(vs, vte)));
    // The carry is consumed here, so a following vadd or vsub starts without one.
    store(&s.carry, _mm_setzero_si128());
    store(&s.not_equal, _mm_setzero_si128());
}

// Subtracts vte and the borrow left in the carry flag; adding the flag's -1 takes the borrow off
// the wrapped result in the low slice.
template <unsigned E>
void vsub(VectorUnitState& s, RspVector* vd, const RspVector* vs_reg, const RspVector* vt) {
    const __m128i vs = load(vs_reg);
    const __m128i vte = select<E>(vt);
    const __m128i carry_flag = load(&s.carry);
    store(&s.acc_low, _mm_add_epi16(_mm_sub_epi16(vs, vte), carry_flag));
    // With a borrow, vs - vte - 1 is vs + NOT vte: one saturating step either way.
    const __m128i without = _mm_subs_epi16(vs, vte);
    // For vs 0, vte -32,768 and a borrow, NOT vte is 32,767 and so is the result. Saturating vs -
    // vte first and taking off the borrow afterwards would give 32,766.
    const __m128i with = _mm_adds_epi16(vs, _mm_xor_si128(vte, all_ones()));
    // The blend tests the top bit of each byte, so flag lanes must be wholly 0xFFFF or 0;
    // otherwise the two bytes of a lane could come from different results.
    store(vd, _mm_blendv_epi8(without, with, carry_flag));
    store(&s.carry, _mm_setzero_si128());
    store(&s.not_equal, _mm_setzero_si128());
}

// Adds the low halves of wider numbers: the sum wraps instead of saturating, any earlier carry is
// ignored, and the carry out is left for a vadd on the high halves. For 0x0001FFFF + 1 the low
// lane becomes 0 with a carry, and vadd then computes 1 + 0 + 1 = 2.
template <unsigned E>
void vaddc(VectorUnitState& s, RspVector* vd, const RspVector* vs_reg, const RspVector* vt) {
    const __m128i vs = load(vs_reg);
    const __m128i vte = select<E>(vt);
    const __m128i sum = _mm_add_epi16(vs, vte);
    store(&s.acc_low, sum);
    store(vd, sum);
    store(&s.carry, less_unsigned(sum, vs));
    store(&s.not_equal, _mm_setzero_si128());
}

// vand, vor and vxor write just vd and the low accumulator slice, so a carry from vaddc survives
// them.
template <unsigned E>
void vand(VectorUnitState& s, RspVector* vd, const RspVector* vs, const RspVector* vt) {
    const __m128i result = _mm_and_si128(load(vs), select<E>(vt));
    store(&s.acc_low, result);
    store(vd, result);
}

template <unsigned E>
void vor(VectorUnitState& s, RspVector* vd, const RspVector* vs, const RspVector* vt) {
    const __m128i result = _mm_or_si128(load(vs), select<E>(vt));
    store(&s.acc_low, result);
    store(vd, result);
}

template <unsigned E>
void vxor(VectorUnitState& s, RspVector* vd, const RspVector* vs, const RspVector* vt) {
    const __m128i result = _mm_xor_si128(load(vs), select<E>(vt));
    store(&s.acc_low, result);
    store(vd, result);
}

// Common end of vge and vlt: takes vs where compare is set and vte elsewhere, so vge yields the
// larger and vlt the smaller value. It clears carry and not_equal, so callers must have read those
// flags already.
inline void finish_compare(VectorUnitState& s, RspVector* vd, __m128i vs, __m128i vte, __m128i compare) {
    const __m128i result = _mm_blendv_epi8(vte, vs, compare);
    store(&s.compare, compare);
    store(&s.acc_low, result);
    store(vd, result);
    store(&s.clip, _mm_setzero_si128());
    store(&s.carry, _mm_setzero_si128());
    store(&s.not_equal, _mm_setzero_si128());
}

template <unsigned E>
void vge(VectorUnitState& s, RspVector* vd, const RspVector* vs_reg, const RspVector* vt) {
    const __m128i vs = load(vs_reg);
    const __m128i vte = select<E>(vt);
    const __m128i both = _mm_and_si128(load(&s.carry), load(&s.not_equal));
    // Equal lanes count as greater-or-equal unless carry and not_equal are both set. The
    // operations here that write not_equal store zero, so a set lane comes from state the caller
    // supplied. For equal lanes the flags alter the compare mask but not vd, as both choices hold
    // the same value.
    const __m128i equal_taken = _mm_andnot_si128(both, _mm_cmpeq_epi16(vs, vte));
    finish_compare(s, vd, vs, vte, _mm_or_si128(_mm_cmpgt_epi16(vs, vte), equal_taken));
}

template <unsigned E>
void vlt(VectorUnitState& s, RspVector* vd, const RspVector* vs_reg, const RspVector* vt) {
    const __m128i vs = load(vs_reg);
    const __m128i vte = select<E>(vt);
    const __m128i both = _mm_and_si128(load(&s.carry), load(&s.not_equal));
    // The mirror of vge: equal lanes count as less when both flags are set. With the same inputs
    // and flags, the two compare masks are exact complements.
    const __m128i equal_taken = _mm_and_si128(both, _mm_cmpeq_epi16(vs, vte));
    finish_compare(s, vd, vs, vte, _mm_or_si128(_mm_cmplt_epi16(vs, vte), equal_taken));
}

// Replaces one element of vd and keeps the other seven. The value comes from the same position in
// the rearranged vt, while the low accumulator slice receives that whole vector.
template <unsigned E>
void vmov(VectorUnitState& s, RspVector* vd, std::uint32_t vd_element, const RspVector* vt) {
    const __m128i vte = select<E>(vt);
    store(&s.acc_low, vte);
    const __m128i lanes = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    // Element 2 is host lane 5. Masking with 7 keeps any argument within the register.
    const __m128i target = _mm_cmpeq_epi16(lanes, _mm_set1_epi16(static_cast<short>(7 - (vd_element & 7))));
    store(vd, _mm_blendv_epi8(load(vd), vte, target));
}

// Signed fractional multiply with rounding, replacing the accumulator. Example: 0x4000 times
// 0x4000 is 0x10000000; doubled and rounded it is 0x20008000, so vd gets 0x2000.
template <unsigned E>
void vmulf(VectorUnitState& s, RspVector* vd, const RspVector* vs_reg, const RspVector* vt) {
    const __m128i vs = load(vs_reg);
    const __m128i vte = select<E>(vt);
    const __m128i product_low = _mm_mullo_epi16(vs, vte);
    const __m128i product_high = _mm_mulhi_epi16(vs, vte);
    // q = 2 * product + 0x8000: the rounding bit carries into the middle slice when bit 14 of
    // the product was set.
    const __m128i doubled_high = _mm_or_si128(_mm_slli_epi16(product_high, 1), _mm_srli_epi16(product_low, 15));
    const __m128i round_carry = _mm_and_si128(_mm_srli_epi16(product_low, 14), _mm_set1_epi16(1));
    // Adding 0x8000 to the doubled low half just flips its top bit; the carry this may cause is
    // round_carry. For 1 times 0x4000 the doubled low half is 0x8000, so low becomes 0 and middle
    // 1.
    const __m128i low = _mm_xor_si128(_mm_slli_epi16(product_low, 1), _mm_set1_epi16(static_cast<short>(0x8000)));
    const __m128i middle = _mm_add_epi16(doubled_high, round_carry);
    const __m128i equal = _mm_cmpeq_epi16(vs, vte);
    const __m128i middle_negative = sign_of(middle);
    // The high slice is normally the sign of middle. For -32,768 squared, middle is 0x8000
    // although the value is positive, so equal operands force the high slice to 0.
    set_slices(s, low, middle, _mm_andnot_si128(equal, middle_negative));
    // Only -32768 times -32768 has equal operands and a negative middle slice.
    store(vd, _mm_blendv_epi8(middle, _mm_set1_epi16(0x7FFF), _mm_and_si128(equal, middle_negative)));
}

// Adds twice the signed product, without vmulf's rounding constant, then saturates the upper two
// slices of the new accumulator into vd.
template <unsigned E>
void vmacf(VectorUnitState& s, RspVector* vd, const RspVector* vs_reg, const RspVector* vt) {
    const __m128i vs = load(vs_reg);
    const __m128i vte = select<E>(vt);
    const __m128i product_low = _mm_mullo_epi16(vs, vte);
    const __m128i product_high = _mm_mulhi_epi16(vs, vte);
    // 2 * product needs 33 bits; bits 32 to 47 are the product's sign.
    const __m128i add_low = _mm_slli_epi16(product_low, 1);
    const __m128i add_middle = _mm_or_si128(_mm_slli_epi16(product_high, 1), _mm_srli_epi16(product_low, 15));
    // The sign must come from the product before doubling: -32,768 squared gives add_middle
    // 0x8000, which would look negative, while product_high 0x4000 correctly extends with 0.
    accumulate(s, add_low, add_middle, sign_of(product_high));
    store(vd, clamp_signed(load(&s.acc_middle), load(&s.acc_high)));
}

template <unsigned E>
void vmadh(VectorUnitState& s, RspVector* vd, const RspVector* vs_reg, const RspVector* vt) {
    const __m128i vs = load(vs_reg);
    const __m128i vte = select<E>(vt);
    // The product enters one slice up, that is, times 65,536, so the low slice keeps its value and
    // nothing carries out of it.
    accumulate(s, _mm_setzero_si128(), _mm_mullo_epi16(vs, vte), _mm_mulhi_epi16(vs, vte));
    store(vd, clamp_signed(load(&s.acc_middle), load(&s.acc_high)));
}

// Signed vs times unsigned vte, added at the bottom of the accumulator. The low half of a product
// is the same for signed and unsigned operands, so just the high half needs the correction.
template <unsigned E>
void vmadm(VectorUnitState& s, RspVector* vd, const RspVector* vs_reg, const RspVector* vt) {
    const __m128i vs = load(vs_reg);
    const __m128i vte = select<E>(vt);
    const __m128i high = multiply_high_signed_unsigned(vs, vte);
    accumulate(s, _mm_mullo_epi16(vs, vte), high, sign_of(high));
    store(vd, clamp_signed(load(&s.acc_middle), load(&s.acc_high)));
}

template <unsigned E>
void vmadn(VectorUnitState& s, RspVector* vd, const RspVector* vs_reg, const RspVector* vt) {
    const __m128i vs = load(vs_reg);
    const __m128i vte = select<E>(vt);
    // The operands swap roles compared with vmadm: here vte is signed and vs unsigned.
    const __m128i high = multiply_high_signed_unsigned(vte, vs);
    accumulate(s, _mm_mullo_epi16(vs, vte), high, sign_of(high));
    const __m128i acc_high = load(&s.acc_high);
    // ACC fits 32 signed bits exactly when the high slice is the middle slice's sign.
    const __m128i in_range = _mm_cmpeq_epi16(acc_high, sign_of(load(&s.acc_middle)));
    // Out of range, vd becomes 0 for a negative accumulator and 0xFFFF for a positive one. With
    // slices 0x0001, 0x0000, 0x1234 the high slice differs from the middle's sign, so vd is 0xFFFF
    // rather than 0x1234.
    const __m128i clamped = _mm_xor_si128(sign_of(acc_high), all_ones());
    store(vd, _mm_blendv_epi8(clamped, load(&s.acc_low), in_range));
}

// Starts a sum where vmadh continues one: the product goes to the upper two slices and the low
// slice is cleared.
template <unsigned E>
void vmudh(VectorUnitState& s, RspVector* vd, const RspVector* vs_reg, const RspVector* vt) {
    const __m128i vs = load(vs_reg);
    const __m128i vte = select<E>(vt);
    const __m128i middle = _mm_mullo_epi16(vs, vte);
    const __m128i high = _mm_mulhi_epi16(vs, vte);
    set_slices(s, _mm_setzero_si128(), middle, high);
    store(vd, clamp_signed(middle, high));
}

// Both operands are unsigned and the lower 16 bits of the product are dropped: 0x8000 times 2 is
// 0x10000, which leaves 1 in the low slice and in vd.
template <unsigned E>
void vmudl(VectorUnitState& s, RspVector* vd, const RspVector* vs_reg, const RspVector* vt) {
    const __m128i low = _mm_mulhi_epu16(load(vs_reg), select<E>(vt));
    set_slices(s, low, _mm_setzero_si128(), _mm_setzero_si128());
    store(vd, low);
}

// Signed vs times unsigned vte, with vd taking bits 16 to 31. These always fit a lane, so no clamp
// is needed: -2 times 0x8000 is -65,536, which gives vd -1 and a low slice of 0.
template <unsigned E>
void vmudm(VectorUnitState& s, RspVector* vd, const RspVector* vs_reg, const RspVector* vt) {
    const __m128i vs = load(vs_reg);
    const __m128i vte = select<E>(vt);
    const __m128i middle = multiply_high_signed_unsigned(vs, vte);
    set_slices(s, _mm_mullo_epi16(vs, vte), middle, sign_of(middle));
    store(vd, middle);
}

// Unsigned vs times signed vte. vd takes the low 16 bits, while the middle and high slices keep
// the rest for a following vmad operation.
template <unsigned E>
void vmudn(VectorUnitState& s, RspVector* vd, const RspVector* vs_reg, const RspVector* vt) {
    const __m128i vs = load(vs_reg);
    const __m128i vte = select<E>(vt);
    const __m128i middle = multiply_high_signed_unsigned(vte, vs);
    const __m128i low = _mm_mullo_epi16(vs, vte);
    set_slices(s, low, middle, sign_of(middle));
    store(vd, low);
}

// Register byte i in RSP numbering.
inline std::uint8_t& register_byte(RspVector* v, unsigned i) {
    // The index wraps at 16, so byte 16 is byte 0 again. Byte 0, the upper half of element 0, is
    // host byte 15.
    return reinterpret_cast<std::uint8_t*>(v)[15 - (i & 15)];
}
inline std::uint8_t register_byte(const RspVector* v, unsigned i) {
    return reinterpret_cast<const std::uint8_t*>(v)[15 - (i & 15)];
}

template <unsigned Size>
inline std::uint32_t vector_address(const std::uint32_t* base, std::int8_t offset) {
    // The offset counts units of the access size and may be negative. With base 0, offset -1 and
    // size 16 the sum wraps to 0xFFFFFFF0, which DMEM's 12-bit mask turns into 0xFF0.
    return *base + static_cast<std::uint32_t>(static_cast<std::int32_t>(offset) * static_cast<std::int32_t>(Size));
}

// E is a byte index here, not a selector. Register bytes outside the Size bytes starting at E keep
// their values.
template <unsigned E, unsigned Size>
void load_bytes(RspVector* v, const std::uint32_t* base, std::int8_t offset) {
    const std::uint32_t address = vector_address<Size>(base, offset);
    for (unsigned k = 0; k < Size; ++k) register_byte(v, E + k) = zvk::audio::rsp_dmem_byte(address + k);
}

template <unsigned E, unsigned Size>
void store_bytes(const RspVector* v, const std::uint32_t* base, std::int8_t offset) {
    const std::uint32_t address = vector_address<Size>(base, offset);
    for (unsigned k = 0; k < Size; ++k) zvk::audio::rsp_set_dmem_byte(address + k, register_byte(v, E + k));
}

// The six wrappers lsv to sdv fix the access size, leaving the element as the one template
// argument the operation table has to supply.
template <unsigned E>
void lsv(RspVector* v, const std::uint32_t* base, std::int8_t offset) {
    load_bytes<E, 2>(v, base, offset);
}
template <unsigned E>
void llv(RspVector* v, const std::uint32_t* base, std::int8_t offset) {
    load_bytes<E, 4>(v, base, offset);
}
template <unsigned E>
void ldv(RspVector* v, const std::uint32_t* base, std::int8_t offset) {
    load_bytes<E, 8>(v, base, offset);
}
template <unsigned E>
void ssv(const RspVector* v, const std::uint32_t* base, std::int8_t offset) {
    store_bytes<E, 2>(v, base, offset);
}
template <unsigned E>
void slv(const RspVector* v, const std::uint32_t* base, std::int8_t offset) {
    store_bytes<E, 4>(v, base, offset);
}
template <unsigned E>
void sdv(const RspVector* v, const std::uint32_t* base, std::int8_t offset) {
    store_bytes<E, 8>(v, base, offset);
}

// The quad loads and stores stay inside one aligned 16-byte DMEM block, which never wraps, so
// they move it as one vector. Host byte h of a register is RSP byte 15 - h; DMEM byte a of the
// block is its host byte a XOR 3.
struct QuadMasks {
    // Each table has one row per offset s of the address within its block. Where a shuffle byte is
    // 0x80 the keep byte is 0xFF, and elsewhere it is 0, so each result byte has exactly one
    // source.
    std::array<ShuffleMask, 16> lqv_shuffle, lqv_keep, lrv_shuffle, lrv_keep, sqv_shuffle, sqv_keep;
};

constexpr QuadMasks build_quad_masks() {
    QuadMasks built{};
    for (unsigned s = 0; s < 16; ++s) {
        for (unsigned h = 0; h < 16; ++h) {
            const unsigned i = 15 - h;  // register byte
            // LQV: register byte i < 16 - s takes block byte s + i.
            const bool lqv_loads = i < 16 - s;
            // With s = 4, register bytes 0 to 11 take block bytes 4 to 15. Byte 0 is built at h =
            // 15 and reads block byte 4, which is host byte 7.
            built.lqv_shuffle[s][h] = lqv_loads ? static_cast<std::uint8_t>((s + i) ^ 3) : 0x80;
            built.lqv_keep[s][h] = lqv_loads ? 0x00 : 0xFF;
            // LRV: register byte i >= 16 - s takes block byte i - (16 - s).
            const bool lrv_loads = i >= 16 - s;
            // With s = 4, register bytes 12 to 15 take block bytes 0 to 3, exactly those LQV
            // leaves out. With s = 0 no byte qualifies and the register stays as it was.
            built.lrv_shuffle[s][h] = lrv_loads ? static_cast<std::uint8_t>((i + s - 16) ^ 3) : 0x80;
            built.lrv_keep[s][h] = lrv_loads ? 0x00 : 0xFF;
            // SQV: block byte j >= s takes register byte j - s (block host byte h is byte h ^ 3).
            const unsigned j = h ^ 3;
            const bool sqv_stores = j >= s;
            // With s = 4, block byte 4 takes register byte 0, which is host byte 15, and block
            // byte 15 takes register byte 11, host byte 4.
            built.sqv_shuffle[s][h] = sqv_stores ? static_cast<std::uint8_t>(15 - (j - s)) : 0x80;
            built.sqv_keep[s][h] = sqv_stores ? 0x00 : 0xFF;
        }
    }
    return built;
}
constexpr QuadMasks quad_masks = build_quad_masks();

inline __m128i* dmem_block(std::uint32_t address) {
    // Masking before the shift keeps the block index within 0 to 255: address 0x1234 becomes 0x234
    // and selects block 0x23. RspDmem's 16-byte alignment permits the aligned accesses made
    // through this pointer.
    return reinterpret_cast<__m128i*>(zvk::audio::rsp_dmem.words) + ((address & zvk::audio::rsp_dmem_mask) >> 4);
}

inline __m128i shuffle_into(__m128i old_value, __m128i source, const ShuffleMask& shuffle, const ShuffleMask& keep) {
    // The byte shuffle writes zero wherever the mask byte has its top bit set, which lets the OR
    // fill in the kept old bytes.
    const __m128i moved = _mm_shuffle_epi8(source, load_mask(shuffle));
    return _mm_or_si128(_mm_and_si128(old_value, load_mask(keep)), moved);
}

// Loads from the address up to the end of its block, so s = 0 replaces the whole register and s =
// 12 just its first four bytes.
template <unsigned E>
void lqv(RspVector* v, const std::uint32_t* base, std::int8_t offset) {
    static_assert(E == 0, "the quad load is defined for element 0 only");
    const std::uint32_t address = vector_address<16>(base, offset);
    const unsigned s = address & 15;
    const __m128i block = _mm_load_si128(dmem_block(address));
    store(v, shuffle_into(load(v), block, quad_masks.lqv_shuffle[s], quad_masks.lqv_keep[s]));
}

// Supplies the tail of an unaligned quad: lqv at an address followed by lrv at that address plus
// 16 fills all 16 register bytes.
template <unsigned E>
void lrv(RspVector* v, const std::uint32_t* base, std::int8_t offset) {
    static_assert(E == 0, "the rest load is defined for element 0 only");
    const std::uint32_t address = vector_address<16>(base, offset);
    const unsigned s = address & 15;
    const __m128i block = _mm_load_si128(dmem_block(address));
    store(v, shuffle_into(load(v), block, quad_masks.lrv_shuffle[s], quad_masks.lrv_keep[s]));
}

template <unsigned E>
void sqv(const RspVector* v, const std::uint32_t* base, std::int8_t offset) {
    static_assert(E == 0, "the quad store is defined for element 0 only");
    const std::uint32_t address = vector_address<16>(base, offset);
    const unsigned s = address & 15;
    __m128i* block = dmem_block(address);
    // Reads, merges and rewrites the whole block; the bytes before s are written back with the
    // values just read.
    _mm_store_si128(block, shuffle_into(_mm_load_si128(block), load(v), quad_masks.sqv_shuffle[s],
                                        quad_masks.sqv_keep[s]));
}

template <unsigned E>
void mfc2(std::uint32_t* rt, const RspVector* v) {
    // E counts bytes, so the value starts at register byte E with its upper half. The cast to
    // int16_t makes the widening sign-extend: 0x8000 arrives as 0xFFFF8000.
    const auto value = static_cast<std::int16_t>((register_byte(v, E) << 8) | register_byte(v, E + 1));
    *rt = static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
}

template <unsigned E>
void mtc2(const std::uint32_t* rt, RspVector* v) {
    // The upper 16 bits of rt are ignored, and the other 14 register bytes keep their values.
    register_byte(v, E) = static_cast<std::uint8_t>(*rt >> 8);
    register_byte(v, E + 1) = static_cast<std::uint8_t>(*rt);
}

}  // namespace

extern "C" {

// A table row such as X(vadd, 3) becomes rsp_vadd_e3, which forwards to vadd<3>. A row whose name
// has no template above fails to compile, so a new instruction needs its template first.
#define ZVK_RSP_DEFINE_COMPUTE(name, e)                                                             \
    void rsp_##name##_e##e(zvk::audio::VectorUnitState* state, zvk::audio::RspVector* vd, const zvk::audio::RspVector* vs, \
                           const zvk::audio::RspVector* vt) noexcept {                                       \
        name<e>(*state, vd, vs, vt);                                                                  \
    }
ZVK_RSP_COMPUTE_OPERATIONS(ZVK_RSP_DEFINE_COMPUTE)
#undef ZVK_RSP_DEFINE_COMPUTE

#define ZVK_RSP_DEFINE_MOVE(name, e)                                                                    \
    void rsp_##name##_e##e(zvk::audio::VectorUnitState* state, zvk::audio::RspVector* vd, std::uint32_t vd_element, \
                           const zvk::audio::RspVector* vt) noexcept {                                         \
        name<e>(*state, vd, vd_element, vt);                                                            \
    }
ZVK_RSP_MOVE_OPERATIONS(ZVK_RSP_DEFINE_MOVE)
#undef ZVK_RSP_DEFINE_MOVE

#define ZVK_RSP_DEFINE_LOAD(name, e)                                                            \
    void rsp_##name##_e##e(zvk::audio::VectorUnitState*, zvk::audio::RspVector* v, const std::uint32_t* base, \
                           std::int8_t offset) noexcept {                                       \
        name<e>(v, base, offset);                                                               \
    }
ZVK_RSP_LOAD_OPERATIONS(ZVK_RSP_DEFINE_LOAD)
#undef ZVK_RSP_DEFINE_LOAD

#define ZVK_RSP_DEFINE_STORE(name, e)                                                                 \
    void rsp_##name##_e##e(zvk::audio::VectorUnitState*, const zvk::audio::RspVector* v, const std::uint32_t* base, \
                           std::int8_t offset) noexcept {                                             \
        name<e>(v, base, offset);                                                                     \
    }
ZVK_RSP_STORE_OPERATIONS(ZVK_RSP_DEFINE_STORE)
#undef ZVK_RSP_DEFINE_STORE

#define ZVK_RSP_DEFINE_MFC2(name, e)                                                                \
    void rsp_##name##_e##e(zvk::audio::VectorUnitState*, std::uint32_t* rt, const zvk::audio::RspVector* v) noexcept { \
        name<e>(rt, v);                                                                             \
    }
ZVK_RSP_MFC2_OPERATIONS(ZVK_RSP_DEFINE_MFC2)
#undef ZVK_RSP_DEFINE_MFC2

#define ZVK_RSP_DEFINE_MTC2(name, e)                                                                \
    void rsp_##name##_e##e(zvk::audio::VectorUnitState*, const std::uint32_t* rt, zvk::audio::RspVector* v) noexcept { \
        name<e>(rt, v);                                                                             \
    }
ZVK_RSP_MTC2_OPERATIONS(ZVK_RSP_DEFINE_MTC2)
#undef ZVK_RSP_DEFINE_MTC2

zvk::audio::RspVector* rsp_select_elements(const zvk::audio::RspVector* source, zvk::audio::RspVector* destination,
                                    std::uint32_t selector) noexcept {
    // The source is loaded before the store, so source and destination may be the same register.
    const ShuffleMask& mask = selector_masks()[selector & 15];
    store(destination, _mm_shuffle_epi8(load(source), load_mask(mask)));
    return destination;
}

std::uint32_t rsp_dmem_read_u16(std::uint32_t base, std::int32_t offset) noexcept {
    const std::uint32_t address = base + static_cast<std::uint32_t>(offset);
    // Bytes 0xFF, 0xFE read as 0xFFFE and return as 0xFFFFFFFE. The second address is masked
    // separately, so a read at 0xFFF takes its lower byte from 0x000.
    const auto value = static_cast<std::int16_t>((zvk::audio::rsp_dmem_byte(address) << 8) | zvk::audio::rsp_dmem_byte(address + 1));
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
}

void rsp_dmem_write_u16(std::uint32_t base, std::int32_t offset, std::uint32_t value) noexcept {
    const std::uint32_t address = base + static_cast<std::uint32_t>(offset);
    // Stores the low 16 bits of value, upper byte first; the rest is ignored.
    zvk::audio::rsp_set_dmem_byte(address, static_cast<std::uint8_t>(value >> 8));
    zvk::audio::rsp_set_dmem_byte(address + 1, static_cast<std::uint8_t>(value));
}

std::uint32_t rsp_dmem_read_u32(std::uint32_t base, std::int32_t offset) noexcept {
    const std::uint32_t address = base + static_cast<std::uint32_t>(offset);
    std::uint32_t value = 0;
    // The first byte ends up on top: 0x12, 0x34, 0x56, 0x78 gives 0x12345678.
    for (std::uint32_t k = 0; k < 4; ++k) value = (value << 8) | zvk::audio::rsp_dmem_byte(address + k);
    return value;
}

void rsp_dmem_write_u32(std::uint32_t base, std::int32_t offset, std::uint32_t value) noexcept {
    const std::uint32_t address = base + static_cast<std::uint32_t>(offset);
    // The shift runs 24, 16, 8, 0, so the most significant byte goes to the lowest address,
    // matching rsp_dmem_read_u32.
    for (std::uint32_t k = 0; k < 4; ++k)
        zvk::audio::rsp_set_dmem_byte(address + k, static_cast<std::uint8_t>(value >> (24 - 8 * k)));
}

}  // extern "C"
