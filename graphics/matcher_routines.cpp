// The frame matcher's small routines: matrices, hashing, colour packing, its switches and
// bookkeeping, and the signature appenders of the call shapes.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "graphics/frame_matcher.h"
#include "graphics/game_hooks.h"
#include "render/core/core.h"
#include "runtime/diagnostics/diagnostics.h"

namespace zvk::graphics {

namespace {

// One word, so that a reader on any thread sees a whole set of switches.
constexpr std::uint32_t switch_compare = 1, switch_colors = 2, switch_shots = 4, switch_profile = 32;
// Relaxed order is used for this word, so seeing a switch on tells a thread nothing about other
// data written before the store.
std::atomic<std::uint32_t> g_matcher_switches{0};

bool switch_on(std::uint32_t bit) noexcept { return (g_matcher_switches.load(std::memory_order_relaxed) & bit) != 0; }

}  // namespace

// The whole word is replaced, so a switch that is false in the argument is turned off and not left
// as it was. With only compare and shot matching on, the stored word is 1 | 4 = 5.
void set_matcher_switches(const MatcherSwitches& s) noexcept {
    const std::uint32_t bits = (s.compare_matching ? switch_compare : 0) | (s.color_sources ? switch_colors : 0) |
                               (s.shot_matching ? switch_shots : 0) | (s.function_profile ? switch_profile : 0);
    g_matcher_switches.store(bits, std::memory_order_relaxed);
    // The strict switch is the renderer's too: its one holder is the diagnostics'.
    diagnostics::set_enhanced_shadows_strict(s.shadows_strict);
}

// Undoes the packing of set_matcher_switches. The strict switch has no bit in the word, so it is
// asked back from the diagnostics.
MatcherSwitches matcher_switches() noexcept {
    MatcherSwitches s;
    s.compare_matching = switch_on(switch_compare);
    s.color_sources = switch_on(switch_colors);
    s.shot_matching = switch_on(switch_shots);
    s.shadows_strict = diagnostics::enhanced_shadows_strict_setting();
    s.function_profile = switch_on(switch_profile);
    return s;
}

// Compares values and not bits: 0.0 equals -0.0, and a matrix holding a NaN is unequal even to
// itself. Callers therefore can't take false to mean that the two were written differently.
bool matrices_equal(const Kiln::Matrix& a, const Kiln::Matrix& b) noexcept {
    for (std::size_t r = 0; r < 4; ++r)
        for (std::size_t k = 0; k < 4; ++k)
            if (!(a[r][k] == b[r][k])) return false;  // NaN unequal
    return true;
}

bool cameras_equal(const CameraRecord& a, const CameraRecord& b) noexcept {
    for (std::size_t i = 0; i < 3; ++i)
        if (!matrices_equal(a.matrices[i], b.matrices[i])) return false;
    return true;
}

// Equality alone lets infinities through, since infinity equals infinity, so callers that need
// usable numbers ask this as well.
bool matrix_finite(const Kiln::Matrix& m) noexcept {
    for (const Kiln::Vector4& row : m)
        for (const float v : row)
            if (!std::isfinite(v)) return false;
    return true;
}

bool matches_capture_product(const CameraRecord& camera, const Kiln::Matrix& transform) noexcept {
    return matches_capture_product(camera.matrices[0], camera.matrices[1], camera.matrices[2], transform);
}

// The product is built in a local matrix, so assigning the result to one of the operands does no
// harm.
Kiln::Matrix multiply4x4(const Kiln::Matrix& a, const Kiln::Matrix& b) noexcept {
    Kiln::Matrix out{};
    for (std::size_t i = 0; i < 4; ++i)
        for (std::size_t j = 0; j < 4; ++j) {
            float sum = 0.0f;
            for (std::size_t k = 0; k < 4; ++k) sum += a[i][k] * b[k][j];
            out[i][j] = sum;
        }
    return out;
}

Kiln::Matrix invert_matrix4(const Kiln::Matrix& m) noexcept { return Kiln::invertMatrix(m); }

// Keeps exact bits, so 0.0 and -0.0 give different words here although matrices_equal takes them
// as equal. The earlier element goes in the upper half: the row {1, 0, 0, 0} becomes
// {0x3F80000000000000, 0}. A row number above 3 wraps round.
std::array<std::uint64_t, 2> matrix_row_words(const Kiln::Matrix& m, std::size_t row) noexcept {
    const Kiln::Vector4& r = m[row & 3];
    const auto bits = [](float v) { return std::uint64_t{std::bit_cast<std::uint32_t>(v)}; };
    return {bits(r[0]) << 32 | bits(r[1]), bits(r[2]) << 32 | bits(r[3])};
}

// Feeds the eight bytes of v in, lowest first, by shifts, so the result does not depend on the
// host's byte order. The returned hash is passed in again as h to chain values, and the order of
// the values matters.
std::uint64_t fnv1a_mix64(std::uint64_t h, std::uint64_t v) noexcept {
    for (int i = 0; i < 8; ++i) {
        h ^= (v >> (8 * i)) & 0xFF;
        h *= 0x100000001B3ull;
    }
    return h;
}

std::uint32_t channel_to_byte(float value) noexcept {
    // NaN fails both comparisons and stays: it reads as 0.
    const float clamped = value > 1.0f ? 1.0f : (value > 0.0f ? value : 0.0f);
    // The clamp keeps the product within 0 to 255, so the result fits one byte. Halves round up:
    // 0.5 gives 127.5 and so 128.
    return static_cast<std::uint32_t>(std::lround(clamped * 255.0f));
}

// The first channel lands in the top byte: {1, 0.5, 0, 1} packs to 0xFF8000FF. The shifts rely on
// channel_to_byte never passing 255, or a channel would spill into its neighbour.
std::uint32_t pack_color_rgba8(const std::array<float, 4>& rgba) noexcept {
    return channel_to_byte(rgba[0]) << 24 | channel_to_byte(rgba[1]) << 16 | channel_to_byte(rgba[2]) << 8 |
           channel_to_byte(rgba[3]);
}

// The subtraction is done in 64 bits because two far-apart 32-bit ends could overflow. A reversed
// pair gives 0 and a huge one 4096; 40 to 1320 gives 1280 / 4 = 320.
std::int32_t rect_extent(std::int32_t start, std::int32_t end) noexcept {
    const std::int64_t extent = (std::int64_t{end} - start) / 4;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(extent, 0, 4096));
}

bool compare_matching_enabled() noexcept { return switch_on(switch_compare); }

bool function_profile_enabled() noexcept { return switch_on(switch_profile); }

bool color_sources_enabled() noexcept { return switch_on(switch_colors); }

bool shot_matching_enabled() noexcept { return switch_on(switch_shots); }

bool parse_enhanced_shadows_strict(const std::optional<std::string>& value, bool default_value) noexcept {
    return diagnostics::parse_enhanced_shadows_strict(value, default_value);
}

bool enhanced_shadows_strict(bool default_value) noexcept { return diagnostics::enhanced_shadows_strict(default_value); }

// Both ways of counting round up. With ticks, 100 per second and a delta of 30 give (100 + 29) /
// 30 = 4; without them, a rate of 60 over 25 frames gives (60 + 24) / 25 = 3. Zero means that no
// count can be given.
std::uint32_t presentation_step_count(const HistoryInterval& interval) noexcept {
    const std::uint64_t a = interval.framesElapsed, b = interval.viRate, c = interval.countDelta,
                        d = interval.ticksPerSecond;
    if (a == 0 || b == 0) return 0;
    // The shape history sets the ticks only together with a non-zero COUNT delta.
    if (d != 0) return c != 0 ? static_cast<std::uint32_t>((d + c - 1) / c) : 0;
    return static_cast<std::uint32_t>((b + a - 1) / a);
}

bool sight_vertex_in_range(const SightRecord& sight, std::uint32_t vertex_address,
                           std::uint32_t texcoord_address) noexcept {
    // Unsigned subtraction folds the lower bound into the upper one: an address below the base
    // wraps to a huge number and fails the range test.
    const std::uint32_t a = vertex_address - sight.vertex_address;
    const std::uint32_t m = texcoord_address - sight.matrix_address;
    // The vertex must sit on one of twelve 10-byte steps. The other offset must be word aligned
    // within 64 bytes and not at the start of a 16-byte row, so 20 passes and 16 fails.
    return a < 120 && a % 10 == 0 && m < 64 && m % 4 == 0 && m % 16 != 0;
}

void append_signature_words(CallShape& shape, std::span<const std::uint32_t> words) {
    shape.signature.insert(shape.signature.end(), words.begin(), words.end());
}

namespace {

void append_u64_words(std::vector<std::uint32_t>& out, const std::array<std::uint64_t, 4>& values) {
    for (const std::uint64_t v : values) {
        out.push_back(static_cast<std::uint32_t>(v));
        out.push_back(static_cast<std::uint32_t>(v >> 32));
    }
}

}  // namespace

// Replaces the signature instead of extending it, so whatever was appended earlier is lost, a
// rigid block included. The old one must hold three words per position, then the end marker and at
// least one more word: four positions need 14 words with the marker at index 12. A refusal changes
// nothing.
bool append_billboard_block(CallShape& shape, const std::array<std::uint64_t, 4>& data) {
    if (data[0] == 0 || data[3] == 0) return false;
    const std::size_t n = shape.positions.size();
    if (shape.signature.size() < 3 * n + 2 || shape.signature[3 * n] != signature_end_of_positions) return false;
    shape.signature.clear();
    shape.signature.push_back(signature_billboard);
    append_u64_words(shape.signature, data);
    return true;
}

// Adds nine words, the marker and two halves per key value, behind an existing signature. An empty
// signature or a zero first or last key value is refused before anything is written.
bool append_rigid_block(CallShape& shape, const std::array<std::uint64_t, 4>& key) {
    if (key[0] == 0 || key[3] == 0 || shape.signature.empty()) return false;
    shape.signature.push_back(signature_rigid);
    append_u64_words(shape.signature, key);
    return true;
}

bool append_cross_call_triangle(std::array<CallShape*, 3> calls,
                                const std::array<std::array<std::uint32_t, 2>, 3>& corners) {
    // All corners are checked before the first write, so a refusal leaves all three signatures as
    // they were.
    for (const auto& pair : corners)
        if (pair[0] == 0 || pair[1] == 0) return false;
    // Each distinct call gets one ten-word block, with a flag per corner telling whether that
    // corner is its own. For calls {A, A, B}, A gets the flags 1, 1, 0 and B gets 0, 0, 1, and the
    // second A is skipped.
    for (std::size_t i = 0; i < 3; ++i) {
        CallShape* call = calls[i];
        if (std::find(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(i), call) !=
            calls.begin() + static_cast<std::ptrdiff_t>(i))
            continue;  // a call already written
        call->signature.push_back(signature_cross_call);
        for (std::size_t k = 0; k < 3; ++k) {
            call->signature.push_back(corners[k][0]);
            call->signature.push_back(corners[k][1]);
            call->signature.push_back(calls[k] == call ? 1u : 0u);
        }
    }
    return true;
}

bool mark_shared_call_matrices(std::array<CallShape*, 3> calls) noexcept {
    const bool shared = matrices_equal(calls[0]->transform, calls[1]->transform) &&
                        matrices_equal(calls[0]->transform, calls[2]->transform) && matrix_finite(calls[0]->transform);
    // Only one flag is cleared per call and the other keeps its value: shared matrices are no
    // longer unique, and differing or non-finite ones can't be interpolated.
    for (CallShape* call : calls) (shared ? call->transform_unique : call->transform_interpolable) = 0;
    return shared;
}

// The floating-point flags belong to a thread, so this must run on the thread that is to receive
// them.
void merge_float_exceptions(int flags) {
    if (flags == 0) return;
    if (std::feraiseexcept(flags) != 0) throw std::runtime_error("Cannot merge renderer floating-point flags");
}

}  // namespace zvk::graphics
