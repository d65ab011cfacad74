/*
 * Matches what was captured while the game drew against the current memory view, and gives
 * surviving entries stable identity numbers so a drawn thing can be followed from one run to the
 * next. A run first lists the live objects, then walks the capture maps in the record, erasing
 * stale entries and publishing the rest under their owner's number. The record is therefore both
 * input and state: it carries numbers, the counter behind them and particle positions forward.
 * Motion is projected through the diagnostic camera matrices. Fades are appended by a separate
 * call, which has to come after the build because the build starts by clearing the output.
 */
#include "graphics/scene_identity.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include "graphics/materialize.h"

namespace zvk::graphics {

namespace limits = scene_identity_limits;

namespace {

// Spans are byte counts that must be readable from an address before a record about it is
// published. The type constants further down are compared with the 16-bit type field of an object.
constexpr std::uint32_t object_span = 161;
constexpr std::uint32_t sky_object_span = 164;
constexpr std::uint32_t header_span = 32;
constexpr std::uint32_t matrix_bytes = 64;
constexpr std::uint32_t vertex_bytes = 10;
constexpr std::uint32_t limb_type = 64;
constexpr std::uint32_t shockwave_type = 40;
constexpr std::uint32_t beam_type = 68;
constexpr std::uint32_t glass_type = 78;
constexpr std::uint32_t bridge_type = 55;
constexpr std::uint32_t skinned_type = 95;
constexpr std::uint32_t region_type = 136;
constexpr std::uint32_t frontend_keyboard_mode = 24;
constexpr std::uint64_t sky_tag = std::uint64_t{0x534B59} << 40;  // "SKY" above the viewport words
// A squared length, so it is compared with sums of squares and no root is needed. 65,536 is 256
// squared: a step of exactly 256 units passes, a longer one is refused.
constexpr double motion_limit = 65'536.0;

constexpr Floats16 identity_matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

bool aligned4(std::uint32_t address) noexcept { return (address & 3u) == 0; }
// The capture maps key their entries by offset, so the offset has to be put back into the
// 0x80000000 segment before memory is read through it.
std::uint32_t kseg0(std::uint32_t offset) noexcept { return 0x8000'0000u | scene_key(offset); }

bool words_available(const SceneMemoryView& view, std::uint32_t address, std::uint32_t bytes) noexcept {
    return aligned4(address) && scene_span_available(view, address, bytes);
}

/// An entry stamped `stamp` is live at retrace `now` when it is at most six retraces old.
bool live(std::uint64_t stamp, std::uint64_t now, std::uint64_t age = limits::age) noexcept {
    // The first test also protects the unsigned subtraction: a stamp later than `now` would wrap
    // to a huge age. It counts as not live instead.
    return stamp <= now && now - stamp <= age;
}

// Tests whether a captured matrix is still in memory word for word. Comparing raw bits rather than
// floats means NaN patterns and signed zeros compare exactly. An unreadable span counts as a
// mismatch, so callers need no check of their own.
bool words_equal(const SceneMemoryView& view, std::uint32_t address, const Words16& words) noexcept {
    if (!scene_span_available(view, address, matrix_bytes)) return false;
    for (std::uint32_t i = 0; i < 16; ++i)
        if (scene_read_u32(view, address + 4 * i) != words[i]) return false;
    return true;
}

// Compares byte by byte, so the address needs no alignment. `bytes` must point to at least N
// bytes; N is a template argument and is not checked against the buffer.
template <std::size_t N>
bool bytes_equal(const SceneMemoryView& view, std::uint32_t address, const std::uint8_t* bytes) noexcept {
    if (!scene_span_available(view, address, N)) return false;
    for (std::uint32_t i = 0; i < N; ++i)
        if (scene_read_u8(view, address + i) != bytes[i]) return false;
    return true;
}

// Reinterprets the bits and does no numeric conversion: the word 0x3F800000 becomes 1.0f, not
// 1065353216.0f.
Floats16 as_floats(const Words16& words) noexcept {
    Floats16 out{};
    for (std::size_t i = 0; i < 16; ++i) out[i] = std::bit_cast<float>(words[i]);
    return out;
}

/// Row-major a x b in single precision, summed in the order the game's routine sums.
Floats16 multiply(const Floats16& a, const Floats16& b) noexcept {
    // Float addition is not associative, so the grouping below is part of the result: terms 3 and
    // 0 are added first, then terms 2 and 1, then the two sums. Regrouping can change the lowest
    // bits and break an exact match.
    Floats16 out{};
    for (std::size_t r = 0; r < 4; ++r)
        for (std::size_t k = 0; k < 4; ++k)
            out[4 * r + k] = (a[4 * r + 3] * b[12 + k] + a[4 * r] * b[k]) + (a[4 * r + 2] * b[8 + k] + a[4 * r + 1] * b[4 + k]);
    return out;
}

// Packs both words into one key, selector on top: selector 1 with viewport 0x80001000 gives
// 0x0000000180001000. The sky tag is later ORed in from bit 40 up, which is bit 8 of the selector,
// so selectors below 256 leave the tag unchanged.
std::uint64_t viewport_words(std::uint32_t selector, std::uint32_t viewport) noexcept {
    return std::uint64_t{selector} << 32 | viewport;
}

// Holds references to the record, the output and the view, so it must not outlive the call that
// made it. It is meant for a single run(), since that moves m_objects away.
class Builder {
public:
    Builder(SceneCaptureRecord& record, PresentationSceneIdentity& identity, const SceneMemoryView& view,
            std::uint64_t now, std::span<const GraphicsOverlayPlacement> placements)
        : m_record(record), m_b(record.bindings), m_out(identity), m_view(view), m_now(now), m_placements(placements) {}

    // The order matters. objects() looks up last run's identities, so the new map replaces them
    // only once it is done; the later passes use owner(), which must see this run's objects.
    // sky_object() has to precede model_instances(), which reads the tracked sky slot.
    void run() {
        m_record.sync_level_from(m_view);
        m_out = {};
        reticles();
        projections();
        objects();
        m_record.object_identities = std::move(m_objects);
        shadow_receivers();
        transforms();
        tracers();
        sky_object();
        model_instances();
        sprites();
        particles();
    }

private:
    std::uint32_t word(std::uint32_t address) const noexcept { return scene_read_u32(m_view, address); }
    std::uint8_t byte(std::uint32_t address) const noexcept { return scene_read_u8(m_view, address); }
    bool available(std::uint32_t address, std::uint32_t bytes) const noexcept {
        return scene_span_available(m_view, address, bytes);
    }

    /// The object of this run with these words, and its identity.
    const ObjectIdentity* owner(std::uint32_t object, std::uint32_t header, std::uint32_t models) const noexcept {
        // An address alone does not prove identity, because the game can reuse it for another
        // object. The header and models words captured with the entry must match too; otherwise
        // the entry has no owner and its caller drops it.
        const auto found = m_record.object_identities.find(object);
        if (found == m_record.object_identities.end() || found->second.header != header ||
            found->second.models != models)
            return nullptr;
        return &found->second;
    }

    void reticles() {
        for (auto it = m_record.reticle_matrices.begin(); it != m_record.reticle_matrices.end();) {
            const DisplayMatrixEntry& e = it->second;
            // Age and content are handled differently here. An expired entry is erased, while a
            // live one whose matrix is no longer in memory is just left unpublished and can match
            // again on a later run.
            if (!live(e.vi_retrace, m_now)) {
                it = m_record.reticle_matrices.erase(it);
                continue;
            }
            if (words_equal(m_view, kseg0(it->first), e.words)) {
                // Both command addresses go through the overlay placements first, since the
                // readable span has to be tested at the translated location.
                const std::uint32_t t1 = translate_graphics_address(m_placements, e.command);
                const std::uint32_t t2 = translate_graphics_address(m_placements, e.second_command);
                if (available(t1, 120) && available(t2, matrix_bytes))
                    m_out.sights.push_back({e.matrix, scene_key(t1), scene_key(t2), {e.player, e.player_byte, e.level}});
            }
            ++it;
        }
    }

    // Publishes a group for every entry young enough, even if its matrix has since been
    // overwritten. flag_a tells the two apart: it is 1 only if the capture was complete and memory
    // still holds the same projection words.
    void projections() {
        for (auto it = m_record.projections.begin(); it != m_record.projections.end();) {
            const ProjectionEntry& e = it->second;
            if (!live(e.vi_retrace, m_now)) {
                it = m_record.projections.erase(it);
                continue;
            }
            TrackedDrawGroup group;
            group.key = it->first;
            group.key_word = viewport_words(e.selector, e.viewport);
            // These groups have no owning object, so the record's generation stands where the sky
            // groups carry the sky's identity number.
            group.sequence = m_record.generation;
            group.block_a = {e.identity, as_floats(e.view_state), as_floats(e.matrix_input)};
            group.flag_a = e.complete != 0 && words_equal(m_view, kseg0(it->first), e.projection) ? 1 : 0;
            m_out.tracked_groups.push_back(group);
            ++it;
        }
    }

    void objects() {
        std::vector<std::uint32_t> list;
        const std::uint32_t count = word(m_b.globals_object_count);
        const std::uint32_t address = word(m_b.globals_object_list);
        // A count above the limit drops the whole list rather than cutting it short. The limit is
        // tested before count * 4 is used as a span.
        if (count > 0 && count <= limits::objects && available(address, count * 4)) {
            list.reserve(count);
            for (std::uint32_t i = 0; i < count; ++i) list.push_back(word(address + 4 * i));
        }
        // The keyboard key actor is taken in addition to the list, but only while the front-end
        // mode byte equals 24. A binding address of zero means the build has no such variable, and
        // the actor is skipped.
        std::uint32_t extra = 0;
        if (m_b.globals_frontend_mode != 0 && m_b.renderer_keyboard_key_actor != 0 &&
            available(m_b.globals_frontend_mode, 1) && byte(m_b.globals_frontend_mode) == frontend_keyboard_mode &&
            available(m_b.renderer_keyboard_key_actor, 4))
            extra = word(m_b.renderer_keyboard_key_actor);
        // Listed objects go first. If the extra actor was already accepted from the list, the
        // duplicate test in object_entry() makes the second call do nothing, so the list's part
        // limit is the one that applied.
        for (const std::uint32_t object : list) object_entry(object, limits::parts);
        if (extra != 0) object_entry(extra, limits::extra_object_parts);
    }

    // Accepts an object, gives it its identity number and publishes what hangs off it. Unreadable,
    // deleted or repeated objects, and those with too many parts, leave no entry in m_objects, so
    // anything captured for them loses its owner in the later passes.
    void object_entry(std::uint32_t object, std::uint32_t part_limit) {
        if (!available(object, object_span) || byte(object + m_b.layout_actor_deleted) != 0 ||
            m_objects.contains(object))
            return;
        const std::uint32_t header = word(object + m_b.layout_actor_header);
        const std::uint32_t models = word(object + m_b.layout_actor_models);
        const std::uint32_t parts = byte(header + m_b.layout_object_header_model_count);
        if (!available(header, header_span) || parts > part_limit || (parts > 0 && !available(models, parts * 4)))
            return;
        // The number is kept while address, header and models all stay the same. An object
        // numbered 7 last run is 7 again; if its header word changed, it takes the next number
        // from the counter. An object absent for one run also gets a new number, because the
        // previous map holds just the last run.
        std::uint64_t sequence = 0;
        if (const auto previous = m_record.object_identities.find(object);
            previous != m_record.object_identities.end() && previous->second.header == header &&
            previous->second.models == models)
            sequence = previous->second.identity;
        else
            sequence = ++m_record.sequence;
        m_objects.insert_or_assign(object, ObjectIdentity{sequence, header, models});

        threshold(object);
        const std::uint32_t control = word(object + m_b.layout_actor_control);
        const std::uint32_t type = scene_read_u16(m_view, object + m_b.layout_actor_type);
        // An unaligned control address skips the effects but not the parts; part() makes its own
        // check of control where it needs it.
        if (aligned4(control)) effects(sequence, object, header, control, type, parts);
        for (std::uint32_t k = 0; k < parts; ++k) part(sequence, object, control, type, k, word(models + 4 * k));
    }

    // Stores the distance from the object's position to the three floats at properties + 12, so a
    // difference of (3, 4, 0) gives 5. The required 24 bytes are those 12 plus three floats. If a
    // coordinate is not finite, the object gets no entry at all.
    void threshold(std::uint32_t object) {
        const std::uint32_t properties = word(object + m_b.layout_actor_properties);
        if (!words_available(m_view, properties, 24)) return;
        const std::array<std::uint32_t, 3> axes = {m_b.layout_actor_x, m_b.layout_actor_y, m_b.layout_actor_z};
        double squared = 0.0;
        for (std::uint32_t i = 0; i < 3; ++i) {
            const float to = scene_read_f32(m_view, properties + 12 + 4 * i);
            const float from = scene_read_f32(m_view, object + axes[i]);
            if (!std::isfinite(to) || !std::isfinite(from)) return;
            const double d = static_cast<double>(to) - from;
            squared += d * d;
        }
        if (std::isfinite(squared)) m_out.thresholds[object] = static_cast<float>(std::sqrt(squared));
    }

    // Publishes the extra record for the few object types that draw from their control block. Each
    // case checks the full span it needs first, and a failed check means no record rather than a
    // partial one.
    void effects(std::uint64_t sequence, std::uint32_t object, std::uint32_t header, std::uint32_t control,
                 std::uint32_t type, std::uint32_t parts) {
        switch (type) {
        case limb_type: {
            // Only a limb without model parts is handled here. An empty range list stands both for
            // refused command lists and for lists that load no vertices; neither yields a record.
            if (parts != 0 || !available(control, 32)) return;
            const std::uint32_t base = word(control + m_b.layout_limb_control_vertices);
            std::vector<VertexRange> ranges =
                read_vertex_load_ranges(m_view, base, word(control + m_b.layout_limb_control_opaque_commands),
                                        word(control + m_b.layout_limb_control_transparent_commands));
            if (!ranges.empty())
                m_out.limbs.push_back({sequence, object, control, header, scene_key(base), std::move(ranges)});
            return;
        }
        case shockwave_type: {
            if (!available(control, 475)) return;
            // The control block holds two banks 200 bytes apart, and the bank byte picks one: bank
            // 1 publishes the control's offset plus 200. Values above 1 are refused, which keeps
            // the offset inside the 475 bytes checked.
            const std::uint32_t bank = byte(control + m_b.layout_shockwave_control_bank);
            const std::uint32_t texture = word(control + m_b.layout_shockwave_control_texture);
            if (bank <= 1 && available(texture, 8))
                m_out.shockwaves.push_back({sequence, object, control, header, bank * 200 + scene_key(control), texture, 0});
            return;
        }
        case beam_type: {
            if (!available(control, 208) || byte(control + m_b.layout_beam_control_active) == 0) return;
            // Same scheme as the shockwave, with banks 80 bytes apart: bank 0 publishes the
            // control's own offset, bank 1 that offset plus 80.
            const std::uint32_t bank = byte(control + m_b.layout_beam_control_bank);
            const std::uint32_t flags = scene_read_u16(m_view, control + m_b.layout_beam_control_flags);
            if (bank < 2 && flags >= 1 && flags <= 7)
                m_out.beams.push_back({sequence, object, control, header, scene_key(control) + bank * 80, flags, 0});
            return;
        }
        case glass_type: {
            // Health is read as a signed word, so zero and negative values both end the record
            // here.
            if (!available(control, 96) || static_cast<std::int32_t>(word(object + m_b.layout_glass_actor_health)) <= 0)
                return;
            const std::uint32_t custom = word(object + m_b.layout_actor_custom_bank);
            if (custom >= 2) return;
            // Forty bytes are four 10-byte vertices. checked_graphics_range() also makes sure the
            // block stays in one piece after overlay translation.
            const std::uint32_t vertices =
                checked_graphics_range(m_placements, word(control + m_b.layout_glass_control_vertices), 40);
            // The custom bank word, 0 or 1, chooses between the two command pointers. The commands
            // are not published; they just have to be present for the glass to count.
            const std::uint32_t commands = checked_graphics_range(
                m_placements,
                word(control + (custom != 0 ? m_b.layout_glass_control_commands1 : m_b.layout_glass_control_commands0)), 32);
            if (!available(vertices, 40) || !available(commands, 32)) return;
            const std::uint32_t texture = word(control + m_b.layout_glass_control_texture);
            // The first two texture bytes are published as floats. An unreadable texture leaves
            // both at 0 and does not reject the glass.
            float s = 0.0f, t = 0.0f;
            if (available(texture, 2)) {
                s = static_cast<float>(byte(texture));
                t = static_cast<float>(byte(texture + 1));
            }
            m_out.glass.push_back({sequence, object, control, header, scene_key(vertices), s, t});
            return;
        }
        default: return;
        }
    }

    // Publishes part `k` of an object with its vertex range and, when they pass the checks, its
    // two matrix palettes. For a skinned-type object it then collects the vertex blocks attached
    // to individual bones.
    void part(std::uint64_t sequence, std::uint32_t object, std::uint32_t control, std::uint32_t type, std::uint32_t k,
              std::uint32_t instance) {
        const std::uint32_t model = word(instance + m_b.layout_instance_model);
        if (!available(instance, 8) || !available(model, 128)) return;
        const std::uint32_t bones = byte(model + m_b.layout_model_bone_count);
        const std::uint32_t count = scene_read_u16(m_view, model + m_b.layout_model_vertex_count);
        const std::uint32_t vertices = word(instance + m_b.layout_instance_vertices);
        if (bones >= 128 || count == 0 || count > limits::part_vertices || !available(vertices, count * vertex_bytes))
            return;
        const std::uint32_t p0 = word(instance + m_b.layout_instance_palette0);
        const std::uint32_t p1 = word(instance + m_b.layout_instance_palette1);
        // The palette words must not be vertices themselves.
        const std::uint64_t words_begin = scene_key(instance + m_b.layout_instance_palette0);
        // The two palette words take 8 bytes and must lie wholly before or after the vertices.
        // With vertices at 0x1000 and a count of 4 the range ends at 0x1028: words at 0xFF8 or
        // 0x1028 pass, words at 0xFFC overlap. The sums are 64-bit so they cannot wrap.
        const std::uint64_t vertex_begin = scene_key(vertices), vertex_end = vertex_begin + std::uint64_t{count} * vertex_bytes;
        const bool outside = words_begin + 8 <= vertex_begin || words_begin >= vertex_end;
        // A part that fails here is still published, with both palette offsets set to 0.
        const bool palettes = outside && byte(model + m_b.layout_model_skinned) != 0 && bones > 0 &&
                              available(p0, bones * matrix_bytes) && available(p1, bones * matrix_bytes);
        m_out.parts.push_back({sequence, object, instance, model, palettes ? scene_key(p0) : 0u,
                               palettes ? scene_key(p1) : 0u, scene_key(vertices), count, bones,
                               static_cast<std::uint8_t>(type == bridge_type), static_cast<std::uint8_t>(type == skinned_type)});
        // Only the part whose index equals the object's variant byte goes on, so the attached
        // blocks are reported under that one part.
        if (!palettes || type != skinned_type || byte(object + m_b.layout_actor_variant) != k ||
            !words_available(m_view, control, 192))
            return;
        // Slots are 12 bytes each, and the 192 bytes checked above cover sixteen of them. A zero
        // pointer ends the table, while a slot that fails a check is skipped and the walk
        // continues.
        for (std::uint32_t j = 0; j < limits::matrix_slots; ++j) {
            const std::uint32_t slot = control + 12 * j;
            const std::uint32_t x = word(slot);
            if (x == 0) break;
            const std::uint32_t index = byte(slot + 11);
            if (byte(slot + 4) == 0 || index >= bones || !words_available(m_view, x, 40)) continue;
            const std::uint32_t n = byte(x + 21);
            // The block at `x` has a 40-byte head, `offset` bytes of other data, then two equal
            // arrays of 10-byte entries; `matrices` counts the entries in one array. For n = 2 the
            // arrays start at x + 72 and x + 102 with 3 entries each, ending at x + 132, which is
            // 36 * 2 + 60. For n = 0 the sum is 40 + 640 + 2 * 340 = 1,360.
            std::uint32_t offset = 0, matrices = 0, need = 0;
            if (n == 0) {
                offset = 640, matrices = 34, need = 1'360;
            } else if (n <= 30) {
                offset = 16 * n, matrices = n + 1, need = 36 * n + 60;
            } else {
                continue;
            }
            if (byte(x + 20) != n + 1 || byte(x + 22) >= 2 || !available(x, need)) continue;
            const std::uint32_t first = x + 40 + offset, second = first + vertex_bytes * matrices;
            // The block stores its own pointers to the data after the head and to both arrays.
            // They must equal the addresses computed from `n`; a mismatch means the layout is not
            // the expected one, and the slot is skipped.
            if (word(x + 16) != x + 40 || word(x + 8) != first || word(x + 12) != second) continue;
            m_out.matrix_ranges.push_back(
                {sequence, object, instance, control, x, scene_key(first), scene_key(second), matrices, index});
        }
    }

    // Keeps a receiver while its captured vertex bytes are unchanged in memory, it is young enough
    // and its object still exists. Besides the owner's number it gets one of its own, held in
    // shadow_identities so that it outlasts the receiver entry.
    void shadow_receivers() {
        for (auto it = m_record.shadow_receivers.begin(); it != m_record.shadow_receivers.end();) {
            ShadowReceiverEntry& e = it->second;
            const ObjectIdentity* object = owner(e.receiver.object, e.header, e.models);
            bool same = available(kseg0(it->first), static_cast<std::uint32_t>(e.vertices.size()));
            for (std::size_t i = 0; same && i < e.vertices.size(); ++i)
                same = byte(kseg0(it->first) + static_cast<std::uint32_t>(i)) == e.vertices[i];
            if (!same || !live(e.vi_retrace, m_now) || object == nullptr) {
                it = m_record.shadow_receivers.erase(it);
                continue;
            }
            // operator[] creates a missing entry, and identity 0 marks it as not yet numbered. A
            // changed owner number also forces a new one, so a shadow does not pass its identity
            // to another object at the same address.
            ShadowIdentity& sequence =
                m_record.shadow_identities[{e.receiver.object, e.control_offset, it->first}];
            if (sequence.identity == 0 || sequence.owner != object->identity) {
                sequence.identity = ++m_record.sequence;
                sequence.owner = object->identity;
            }
            sequence.vi_retrace = m_now;
            // The numbers are written into a copy, so the stored entry stays as captured for the
            // next run's comparison.
            ShadowReceiverEntry copy = e;
            copy.receiver.reserved0 = object->identity;
            copy.receiver.reserved1 = sequence.identity;
            m_out.shadow_receivers.push_back(std::move(copy));
            ++it;
        }
        // Numbers whose receiver was not published for longer than the age limit are dropped here.
        // Until then a receiver captured again under the same key gets its old number back.
        std::erase_if(m_record.shadow_identities, [&](const auto& item) { return !live(item.second.vi_retrace, m_now); });
    }

    // An entry lasts while its fixed matrix is still in memory and its owner is unchanged. The
    // published copy carries the owner's number in zero0; the words used for the checks are
    // cleared from it, but stay in the record.
    void transforms() {
        for (auto it = m_record.transforms.begin(); it != m_record.transforms.end();) {
            const TransformEntry& e = it->second;
            const ObjectIdentity* object = owner(e.object, e.header, e.models);
            if (!words_equal(m_view, kseg0(it->first), e.fixed) || !live(e.vi_retrace, m_now) || object == nullptr) {
                it = m_record.transforms.erase(it);
                continue;
            }
            TransformEntry copy = e;
            copy.zero0 = object->identity;
            copy.header = copy.models = 0;
            copy.vi_retrace = 0;
            copy.fixed = {};
            m_out.reflections.push_back(copy);
            ++it;
        }
    }

    // Needs more proof than a transform: the 40 command bytes, the matrix and the object's control
    // pointer must all be as captured. As with transforms, the stored entry stays whole and the
    // copy is stripped.
    void tracers() {
        for (auto it = m_record.tracer_matrices.begin(); it != m_record.tracer_matrices.end();) {
            const ObjectMatrixEntry& e = it->second;
            const ObjectIdentity* object = owner(e.object, e.header, e.models);
            const bool kept = bytes_equal<40>(m_view, kseg0(e.position), e.commands.data()) &&
                              words_equal(m_view, kseg0(e.matrix), e.words) && live(e.vi_retrace, m_now) &&
                              object != nullptr && word(e.object + m_b.layout_actor_control) == e.control;
            if (!kept) {
                it = m_record.tracer_matrices.erase(it);
                continue;
            }
            ObjectMatrixEntry copy = e;
            copy.zero = object->identity;
            copy.vi_retrace = 0;
            copy.commands = {};
            copy.words = {};
            m_out.tracers.push_back(copy);
            ++it;
        }
    }

    // Keeps one slot for the sky, numbered from the same counter as objects and shadows. The
    // number holds while address, header and models are unchanged. A failed check empties the
    // slot, so a sky that comes back gets a new number. Unlike a listed object, it must have at
    // least one part.
    void sky_object() {
        const std::uint32_t sky = word(m_b.renderer_sky_actor);
        const std::uint32_t header = word(sky + m_b.layout_actor_header);
        const std::uint32_t models = word(sky + m_b.layout_actor_models);
        const std::uint32_t parts = byte(header + m_b.layout_object_header_model_count);
        TrackedObject& slot = m_record.tracked;
        if (!available(sky, sky_object_span) || !available(header, header_span) || parts < 1 || parts > limits::parts ||
            !available(models, parts * 4)) {
            slot = {};
            return;
        }
        if (slot.object != sky || slot.header != header || slot.models != models)
            slot = {sky, ++m_record.sequence, header, models};
    }

    void model_instances() {
        const TrackedObject& sky = m_record.tracked;
        for (auto it = m_record.model_instances.begin(); it != m_record.model_instances.end();) {
            const ModelInstanceEntry& e = it->second;
            const bool current = live(e.vi_retrace, m_now) && words_equal(m_view, kseg0(it->first), e.matrix);
            const Matrices3 matrices = {as_floats(e.second), as_floats(e.view_state), as_floats(e.matrix_input)};
            const std::uint64_t viewport = viewport_words(e.selector, e.viewport);
            // The sky is tested before the ordinary owner lookup, since it has its own slot and
            // need not be in the object list. It becomes a tracked group and not a model capture.
            if (current && sky.object != 0 && e.object == sky.object && e.header == sky.header && e.models == sky.models) {
                TrackedDrawGroup group;
                group.key = it->first;
                // The tag keeps these keys apart from the plain viewport words that projections()
                // writes into the same list.
                group.key_word = viewport | sky_tag;
                group.sequence = sky.identity;
                group.block_a = matrices;
                group.flag_a = 1;
                // block_b is the same transform with the model matrix folded into the view:
                // identity, then second x view, then the projection input. Both blocks multiply
                // out to the same product, up to rounding.
                group.block_b = {identity_matrix, multiply(matrices[0], matrices[1]), matrices[2]};
                group.flag_b = 1;
                m_out.tracked_groups.push_back(group);
                ++it;
                continue;
            }
            const ObjectIdentity* object = owner(e.object, e.header, e.models);
            if (!current || object == nullptr) {
                it = m_record.model_instances.erase(it);
                continue;
            }
            ModelMatrixCapture capture;
            capture.key = it->first;
            capture.object = e.object;
            capture.owner = object->identity;
            capture.viewport = viewport;
            capture.matrices = matrices;
            capture.key_index = static_cast<std::uint32_t>(e.key_index);
            capture.explicit_second = e.has_second;
            // Without a projected motion the capture is still published. `projected` is then 0,
            // and `motion` keeps its initial value because the function writes it only on success.
            capture.projected = project_object_motion(m_record, m_view, e.object, capture.motion) ? 1 : 0;
            m_out.model_captures.push_back(capture);
            ++it;
        }
    }

    void sprites() {
        for (auto it = m_record.sprites.begin(); it != m_record.sprites.end();) {
            const SpriteCaptureEntry& e = it->second;
            const ObjectIdentity* object = owner(e.object, e.header, e.models);
            bool kept = live(e.vi_retrace, m_now) && object != nullptr;
            // A sprite with a copied vertex must find those ten bytes and the same control in
            // memory. One with just a control needs that control unchanged, on an active object of
            // the region type. With neither, age and owner are enough.
            if (kept) {
                const std::uint32_t control = word(e.object + m_b.layout_actor_control);
                if (e.vertex_copied != 0)
                    kept = control == e.control && bytes_equal<10>(m_view, kseg0(it->first), e.vertex.data());
                else if (e.control != 0)
                    kept = control == e.control && scene_read_u16(m_view, e.object + m_b.layout_actor_type) == region_type &&
                           byte(e.control + m_b.layout_region_control_active) != 0;
            }
            if (!kept) {
                it = m_record.sprites.erase(it);
                continue;
            }
            SpriteRecord sprite{it->first, e.object, e.asset, object->identity, e.kind, e.control, {}, 0};
            sprite.projected = project_object_motion(m_record, m_view, e.object, sprite.motion) ? 1 : 0;
            m_out.sprites.push_back(sprite);
            ++it;
        }
    }

    // Particles have no entry in the object map, so their sequence number serves as identity.
    // Their records join the same output list as the object sprites.
    void particles() {
        struct Remembered {
            std::size_t index;
            std::uint32_t owner;
        };
        // An owner that is not a listed object may itself be a particle, whose position could
        // still be unsampled at this point in the loop. Such sprites wait until the loop is done.
        // They are noted by index, because push_back can move the vector's elements.
        std::vector<Remembered> remembered;
        for (auto it = m_record.particle_sprites.begin(); it != m_record.particle_sprites.end();) {
            const ParticleSpriteEntry& e = it->second;
            const std::uint32_t particle = kseg0(e.particle);
            const auto numbered = m_record.particles.find(e.particle);
            // A particle slot can be reused, so the number now assigned to it must equal the one
            // captured with the sprite. The type bytes and asset word in memory must agree as
            // well.
            const bool kept = numbered != m_record.particles.end() && numbered->second == e.sequence &&
                              live(e.vi_retrace, m_now) && available(particle, 80) && byte(particle + 44) == 0 &&
                              byte(particle + 45) == 2 && word(particle + 76) == e.asset;
            if (!kept) {
                it = m_record.particle_sprites.erase(it);
                continue;
            }
            SpriteRecord sprite;
            sprite.key = it->first;
            sprite.object = e.particle | 0x8000'0000u;
            sprite.asset = e.asset;
            sprite.owner = e.sequence;
            if (const auto owner = m_record.particle_owners.find(e.particle);
                owner != m_record.particle_owners.end() && owner->second.sequence == e.sequence) {
                if (m_record.object_identities.contains(owner->second.owner))
                    sprite.projected =
                        project_object_motion(m_record, m_view, owner->second.owner, sprite.motion) ? 1 : 0;
                else
                    remembered.push_back({m_out.sprites.size(), owner->second.owner});
            }
            ParticleHistoryEntry& history = m_record.particle_history[e.sequence];
            // Several sprites can share one particle, so the history shifts once per retrace. A
            // particle sampled at retraces 10 and 11 has the position from 10 in `previous` and
            // previous_retrace 10. On the first sample vi_retrace is 0, and no previous position
            // is set.
            if (history.vi_retrace != m_now) {
                if (history.vi_retrace != 0) {
                    history.previous = history.position;
                    history.previous_retrace = history.vi_retrace;
                }
                history.particle = e.particle;
                history.vi_retrace = m_now;
                // Coordinates are signed 16-bit values: 0xFFFF has to become -1, not 65535, hence
                // the cast before the conversion to float.
                for (std::uint32_t a = 0; a < 3; ++a)
                    history.position[a] = static_cast<float>(static_cast<std::int16_t>(scene_read_u16(m_view, particle + 2 * a)));
            }
            m_out.sprites.push_back(sprite);
            ++it;
        }
        for (const Remembered& r : remembered) {
            const auto numbered = m_record.particles.find(scene_key(r.owner));
            if (numbered == m_record.particles.end()) continue;
            const auto history = m_record.particle_history.find(numbered->second);
            if (history == m_record.particle_history.end()) continue;
            const ParticleHistoryEntry& h = history->second;
            // The owner must have been sampled in this run and have an earlier sample that is
            // recent enough. With one sample there is no step to measure, and the sprite stays
            // unprojected.
            if (h.vi_retrace != m_now || h.previous_retrace == 0 || !live(h.previous_retrace, m_now)) continue;
            std::array<float, 3> motion{};
            double squared = 0.0;
            for (std::size_t a = 0; a < 3; ++a) {
                motion[a] = h.position[a] - h.previous[a];
                squared += static_cast<double>(motion[a]) * motion[a];
            }
            // A jump of more than 256 units is treated as no usable motion, the same limit
            // project_object_motion() applies.
            if (squared > motion_limit) continue;
            SpriteRecord& sprite = m_out.sprites[r.index];
            sprite.projected = project_scene_vector(m_record, m_view, motion, sprite.motion) ? 1 : 0;
        }
        // Histories have an age limit of their own, separate from the one for captured entries.
        std::erase_if(m_record.particle_history,
                      [&](const auto& item) { return !live(item.second.vi_retrace, m_now, limits::particle_age); });
    }

    SceneCaptureRecord& m_record;
    const game::PresentationBindings& m_b;
    PresentationSceneIdentity& m_out;
    const SceneMemoryView& m_view;
    const std::uint64_t m_now;
    std::span<const GraphicsOverlayPlacement> m_placements;
    // Filled by objects() apart from the record's map, because object_entry() still needs last
    // run's numbers there. It also serves to detect duplicates within the run.
    std::map<std::uint32_t, ObjectIdentity> m_objects;
};

}  // namespace

// Translates the first and last byte separately and accepts the range only if they are still
// `length` - 1 apart. A 40-byte range that starts at 0x1000 after translation must end at 0x1027;
// one that spans differently placed overlays fails. Failure and a zero length both return 0.
std::uint32_t checked_graphics_range(std::span<const GraphicsOverlayPlacement> placements, std::uint32_t address,
                                     std::uint32_t length) noexcept {
    // The sum may reach exactly 2^32: address 0xFFFFFFF0 with length 16 ends on the last byte and
    // is allowed. The 64-bit sum catches what would wrap in 32 bits.
    if (length == 0 || std::uint64_t{address} + length > 0xFFFF'FFFFu + std::uint64_t{1}) return 0;
    const std::uint32_t begin = translate_graphics_address(placements, address);
    const std::uint32_t end = translate_graphics_address(placements, address + length - 1);
    // Keeps the 32-bit begin + length in the next line from wrapping.
    if (std::uint64_t{begin} + length > 0xFFFF'FFFFu) return 0;
    return begin + length == std::uint64_t{end} + 1 ? begin : 0;
}

// Walks two command lists and gathers the vertex blocks they load. It is all or nothing: a bad
// address, a refused opcode or a list without an end yields an empty result, even if ranges were
// already found, so callers never see a partial set.
std::vector<VertexRange> read_vertex_load_ranges(const SceneMemoryView& view, std::uint32_t base,
                                                 std::uint32_t first_list, std::uint32_t second_list) {
    std::vector<VertexRange> ranges;
    if (!scene_span_available(view, base, vertex_bytes)) return {};
    const std::uint32_t base_offset = scene_key(base);
    for (const std::uint32_t list : {first_list, second_list}) {
        if ((list & 7u) != 0) return {};
        bool ended = false;
        // The command limit bounds the walk, so a list that does not end cannot run on; it is
        // refused after the loop.
        for (std::uint32_t i = 0; i < limits::limb_list_commands && !ended; ++i) {
            const std::uint32_t command = list + 8 * i;
            if (!scene_span_available(view, command, 8)) return {};
            const std::uint32_t w0 = scene_read_u32(view, command), w1 = scene_read_u32(view, command + 4);
            switch (w0 >> 24) {
            case 0x02:
            case 0x06:
            case 0xBC:
            case 0xBF: return {};
            case 0x04: {
                // The count sits in bits 19 to 23: w0 = 0x04200000 gives 4 vertices, or 40 bytes.
                // With at most 31 vertices the load takes 310 bytes, so the subtraction from
                // 81,920 below cannot go negative.
                const std::uint32_t n = (w0 >> 19) & 0x1F;
                if (n == 0 || !scene_span_available(view, w1, vertex_bytes * n)) return {};
                const std::uint32_t v = scene_key(w1);
                // A load must start a whole number of vertices after the base and end within
                // 81,920 bytes of it, which is 8,192 vertices.
                if (v < base_offset || (v - base_offset) % vertex_bytes != 0 ||
                    v - base_offset > 81'920 - vertex_bytes * n)
                    return {};
                // The cap counts loads from both lists together, before duplicates are removed.
                if (ranges.size() == limits::limb_ranges) return {};
                ranges.push_back({v, n});
                break;
            }
            case 0xB8: ended = true; break;
            default: break;
            }
        }
        if (!ended) return {};
    }
    // std::unique removes just neighbouring duplicates, so the sort must come first. A block
    // loaded by both lists is then reported once; ranges that overlap but differ are kept.
    std::sort(ranges.begin(), ranges.end());
    ranges.erase(std::unique(ranges.begin(), ranges.end()), ranges.end());
    return ranges;
}

// Multiplies `v` as a row vector by view x projection input. It is a direction, not a point, so
// the fourth row, the translation, is left out: with both matrices identity, (1, 2, 3) gives (1,
// 2, 3, 0). Any non-finite input or result returns false and leaves `out` untouched.
bool project_scene_vector(const SceneCaptureRecord& record, const SceneMemoryView& view, const std::array<float, 3>& v,
                          std::array<float, 4>& out) {
    Floats16 a{}, b{};
    for (std::uint32_t i = 0; i < 16; ++i) {
        a[i] = scene_read_f32(view, record.bindings.diagnostic_camera_view_state + 4 * i);
        b[i] = scene_read_f32(view, record.bindings.diagnostic_camera_matrix_input + 4 * i);
        if (!std::isfinite(a[i]) || !std::isfinite(b[i])) return false;
    }
    if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) return false;
    std::array<float, 4> result{};
    for (std::size_t c = 0; c < 4; ++c) {
        // Sums are kept in double and narrowed once at the end. A value too large for float
        // becomes infinite there and is refused.
        double sum = 0.0;
        for (std::size_t r = 0; r < 3; ++r) {
            double ab = 0.0;
            for (std::size_t k = 0; k < 4; ++k) ab += static_cast<double>(a[4 * r + k]) * b[4 * k + c];
            sum += static_cast<double>(v[r]) * ab;
        }
        result[c] = static_cast<float>(sum);
        if (!std::isfinite(result[c])) return false;
    }
    out = result;
    return true;
}

// Takes the step from the object's position to the floats at properties + 12, the same difference
// threshold() measures, and projects it. Unlike threshold(), it refuses long steps: (256, 0, 0)
// has square 65,536 and passes, (200, 200, 0) has 80,000 and fails.
bool project_object_motion(const SceneCaptureRecord& record, const SceneMemoryView& view, std::uint32_t object,
                           std::array<float, 4>& out) {
    const game::PresentationBindings& b = record.bindings;
    const std::uint32_t properties = scene_read_u32(view, object + b.layout_actor_properties);
    if (!scene_span_available(view, object, object_span) || !words_available(view, properties, 24)) return false;
    const std::array<std::uint32_t, 3> axes = {b.layout_actor_x, b.layout_actor_y, b.layout_actor_z};
    std::array<float, 3> motion{};
    double squared = 0.0;
    for (std::uint32_t i = 0; i < 3; ++i) {
        const float to = scene_read_f32(view, properties + 12 + 4 * i);
        const float from = scene_read_f32(view, object + axes[i]);
        if (!std::isfinite(to) || !std::isfinite(from)) return false;
        // This subtraction is done in float and can overflow to infinity for huge finite inputs;
        // the check on `squared` catches that.
        motion[i] = to - from;
        squared += static_cast<double>(motion[i]) * motion[i];
    }
    if (!std::isfinite(squared) || squared > motion_limit) return false;
    return project_scene_vector(record, view, motion, out);
}

// A fade counts in the update that recorded it and in the next one: stamped 41, it is live at 41
// and 42 but not at 40 or 43. Opacity 255 is fully opaque and needs no fade.
bool player_fade_live(const PlayerFadeEntry& fade, std::uint64_t game_updates) noexcept {
    return fade.actor != 0 && fade.opacity < 255 &&
           (fade.game_updates == game_updates || fade.game_updates + 1 == game_updates);
}

// Appends without clearing, so it must run after build_scene_identity(), which resets the whole
// identity. Opacity is scaled to 0..1: 51 becomes 0.2.
void append_live_fades(PresentationSceneIdentity& identity, std::span<const PlayerFadeEntry> fades,
                       std::uint64_t game_updates, const SceneMemoryView& image) {
    for (const PlayerFadeEntry& fade : fades) {
        if (!player_fade_live(fade, game_updates) || !in_ram_window(fade.actor) ||
            !scene_span_available(image, fade.actor, 164))
            continue;
        // Another object at the address is not the faded actor.
        if (scene_read_u32(image, fade.actor + 104) != fade.word104 || scene_read_u32(image, fade.actor + 64) != fade.word64)
            continue;
        identity.fades.push_back({fade.actor, static_cast<float>(fade.opacity) / 255.0f});
    }
}

// `vi_retrace` is the present time for all age checks and the stamp for new history. The record is
// changed along with the output, so the same one must be passed on later calls for identities to
// carry over.
void build_scene_identity(SceneCaptureRecord& record, PresentationSceneIdentity& identity, const SceneMemoryView& view,
                          std::uint64_t vi_retrace, std::span<const GraphicsOverlayPlacement> placements) {
    Builder(record, identity, view, vi_retrace, placements).run();
}

}  // namespace zvk::graphics
