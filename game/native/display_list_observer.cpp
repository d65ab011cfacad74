// The display-list call observer: proves each frame's CPU-effects list has the game's exact shape,
// records its image, frame set-up and fade, publishes that record when the list is submitted, and
// during the next game.mainCPUeffects call lends the published fade to the rain capture (which
// skips fade frames), recolours rain strokes as the fade shows them and turns the game's fade check
// at the rain site off, so that rain and fade agree when presentation runs above the game's rate.
// A failed check leaves the observer passive and the game's behaviour unchanged.

#include <deque>
#include <utility>

#include "game/native/cpu_effects.h"
#include "game/native/internal/display_list_private.h"
#include "game/native/internal/hook_support.h"
#include "runtime/guest_os/execution_local_context.h"
#include "runtime/guest_os/translated_call_path.h"

namespace zvk::game::detail {

namespace dl = display_list;

namespace {

/// [a0, a1) and [b0, b1) share a byte; an empty range shares none.
bool overlaps(std::uint64_t a0, std::uint64_t a1, std::uint64_t b0, std::uint64_t b1) noexcept {
    // The two emptiness tests matter: without them [5, 5) and [0, 10) would count as sharing a
    // byte, because 5 < 10 and 0 < 5 both hold.
    return a0 < a1 && b0 < b1 && a0 < b1 && b0 < a1;
}

}  // namespace

// A fade counts in either form: a flat one (kind 1) or a valid spatial one. The clear sequence is
// not looked at here; the fade_on case of finish does that.
bool fade_is_current(const PublishedEffect* fade) noexcept {
    return fade != nullptr && (fade->effect.kind == 1 || fade->effect.spatial.valid != 0);
}

void reset_screen_effect(ScreenEffect& effect) noexcept { effect = ScreenEffect{}; }

// Drops only the fade; the list's start, image and frame set-up stay, so the same list can still
// take another fade.
void reset_pending_effect(DisplayListCaptureState& state) noexcept {
    reset_screen_effect(state.effect);
    state.effect_flags = {};
}

// Forgets the list being built but leaves the published record alone. A list_start of 0 stands for
// "no list", and later steps test it before they record anything.
void reset_pending_effect_list(DisplayListCaptureState& state) noexcept {
    state.list_start = state.list_end = state.last_effect_end = 0;
    state.closed = 0;
    state.setup_end = 0;
    state.scissor = {};
    state.image = state.image_size = 0;
    state.width = state.height = 0;
    reset_pending_effect(state);
}

void start_effect_list(DisplayListCaptureState& state, std::uint32_t start, std::uint32_t image,
                       std::uint32_t image_size, std::uint32_t width, std::uint32_t height) noexcept {
    // Resetting first keeps the closed flag, set-up and fade of the previous list from being
    // credited to the new one.
    reset_pending_effect_list(state);
    state.list_start = start;
    state.image = image;
    state.image_size = image_size;
    state.width = width;
    state.height = height;
}

// Matches on the physical image address and returns by value, so the caller's copy outlives later
// changes to the published record. A different image gives an empty record.
PublishedEffect copy_published_effect(const DisplayListCaptureState& state, std::uint32_t image) noexcept {
    return state.published.image == image ? state.published : PublishedEffect{};
}

void publish_effect_list(DisplayListCaptureState& state, std::uint32_t a0, std::uint32_t a1, std::uint32_t a3,
                         bool copy) noexcept {
    // The old record goes first, so a submission that fails the next test leaves nothing
    // published. The pending list is used up in either case.
    state.published = {};
    // The submitted range must be exactly the one main_update closed, and the image the one noted
    // at the list's start. That image is stored as a physical address, so a3 is converted before
    // comparing.
    if (copy && state.closed != 0 && state.list_start == a0 && state.list_end == a1 && state.image == physical_address(a3))
        state.published = {state.image, state.image_size, state.effect, state.effect_flags, state.width, state.height};
    reset_pending_effect_list(state);
}

void invalidate_effect_lists(DisplayListCaptureState& state, std::uint32_t a, std::uint32_t b, std::uint32_t image,
                             std::uint32_t limit, std::uint32_t cursor) noexcept {
    // With arguments like these the memory touched cannot be worked out, so both records are
    // dropped. Testing a >= b before b - a keeps the unsigned subtraction from wrapping.
    if (a == 0 || a >= b || b - a > dl::list_limit || a % 8 != 0 || b % 8 != 0 || image == 0 || limit == 0) {
        state.published = {};
        reset_pending_effect_list(state);
        return;
    }
    // Ranges are compared as physical addresses, so two virtual views of the same memory count as
    // one. The 64-bit type keeps start plus length from wrapping.
    const std::uint64_t i0 = physical_address(image), i1 = i0 + limit, l0 = physical_address(a), l1 = l0 + (b - a);
    const std::uint64_t p0 = state.published.image, p1 = p0 + state.published.image_size;
    if (overlaps(p0, p1, i0, i1) || overlaps(p0, p1, l0, l1)) state.published = {};
    // A list still being built has no list_end yet, so the cursor serves as its end so far.
    const std::uint32_t end = state.closed != 0 ? state.list_end : cursor;
    // The pending list survives only if its own bytes meet neither the image being drawn nor the
    // auxiliary list. Checking end > list_start first keeps the length from wrapping.
    const bool kept = state.list_start != 0 && end > state.list_start && end - state.list_start <= dl::list_limit &&
                      !overlaps(physical_address(state.list_start), physical_address(state.list_start) + (end - state.list_start), i0,
                                i1) &&
                      !overlaps(physical_address(state.list_start), physical_address(state.list_start) + (end - state.list_start), l0,
                                l1);
    if (!kept) reset_pending_effect_list(state);
}

// Construction does the work that must come before the game's call; finish does the work after it
// and the destructor restores what was lent. The arguments are kept from entry for all three.
DisplayListCallObserver::DisplayListCallObserver(DisplayListCaptureState& state, GuestRam ram,
                                                 std::uint32_t guest_address, const CallArguments& args, bool edits)
    : m_state(state), m_ram(ram), m_args(args), m_kind(display_list_kind(guest_address)), m_edits(edits) {
    enter();
}

void DisplayListCallObserver::enter() {
    const GuestRam& ram = m_ram;
    const CallArguments& a = m_args;
    DisplayListCaptureState& s = m_state;
    // The code words are checked again on each main_update, and the result governs every other
    // kind of call until the next one.
    if (m_kind == dl::kind::main_update) {
        s.enabled = check_code_word(ram, dl::fade_call, dl::fade_call_word) &&
                    check_code_word(ram, dl::segment_call, dl::segment_call_word) &&
                    check_code_word(ram, dl::effects_call, dl::effects_call_word);
        if (!s.enabled) {
            reset_pending_effect_list(s);
            s.published = {};
        }
    }
    // m_active is set only past this point, so a call entered while disabled does nothing in
    // finish, even if the flag has changed meanwhile.
    if (!s.enabled) return;
    m_active = true;
    switch (m_kind) {
        // The counter stamps each recorded fade; fade_on later accepts a fade only while the
        // counter still has the stamped value.
        case dl::kind::setup_clear_screen: s.clear_counter += 1; return;
        case dl::kind::seg_set_base: {
            if (a.a1 != 1 || a.a0 != dl::cursor_cell) return;
            // The reset comes before the caller is checked, so setting this base from another
            // place also ends the previous list.
            reset_pending_effect_list(s);
            if (a.ra != dl::segment_return || a.a2 != read_word_or_zero(ram, dl::render_framebuffer)) return;
            const std::uint32_t bank = read_word_or_zero(ram, dl::list_bank_index);
            // Only banks 0 and 1 are read, as words 4 bytes apart. Another bank gives start 0,
            // which the test below refuses.
            const std::uint32_t start = bank <= 1 ? read_word_or_zero(ram, dl::list_banks + 4 * bank) : 0;
            const std::uint32_t size = resolution_image_size(ram);
            // The cursor must stand one 8-byte command past the start: a list at 0x80200000 needs
            // a cursor of 0x80200008. A start of 0 is refused because it stands for "no list".
            if (size == 0 || !span_in_ram(ram, a.a2, size) || !span_in_ram(ram, start, 8) ||
                read_word_or_zero(ram, dl::cursor_cell) != start + 8 || start == 0 || start % 8 != 0)
                return;
            start_effect_list(s, start, physical_address(a.a2), size, resolution_width(ram), resolution_height(ram));
            return;
        }
        case dl::kind::debug_print:
            if (a.ra != dl::debug_return || a.a0 != dl::cursor_cell) return;
            // The cursor and the state of the print buffer are read now because the call may
            // change them; finish compares the cursor with its value afterwards.
            m_cursor_before = read_word_or_zero(ram, dl::cursor_cell);
            m_debug_print_empty = read_word_or_zero(ram, dl::debug_print_end) == dl::debug_print_buffer;
            m_setup_check = true;
            s.debug_site_calls += 1;
            return;
        case dl::kind::fade_geometry: {
            if (a.ra != dl::spatial_return || a.a0 != dl::cursor_cell) return;
            s.fade_geometry_calls += 1;
            m_cursor_before = read_word_or_zero(ram, dl::cursor_cell);
            ScissorBox box;
            // The verified scissor is used only if this fade begins exactly 16 bytes, two
            // commands, after the set-up and the image has 2 bytes per pixel, as 320 x 240 gives
            // 153,600. Otherwise the default box is passed.
            if (s.list_start != 0 && s.closed == 0 && s.setup_end != 0 && within(s.width, 1, 1'023) &&
                within(s.height, 1, 511) && s.width * s.height * 2 == s.image_size &&
                m_cursor_before == s.setup_end + 16)
                box = s.scissor;
            SpatialFade fade = compute_spatial_fade(ram, a.a0, a.a1, a.ra, s.width, s.height, box);
            if (fade.valid == 0) return;
            // The fade stays in this observer for now; finish moves it to the pending list once
            // the commands written by the call have passed its checks.
            reset_screen_effect(m_effect);
            m_effect.clear_sequence = s.clear_counter;
            m_effect.spatial = fade;
            m_effect_flags = {1, fade.any_visible};
            m_effect_marked = true;
            s.valid_fade_geometries += 1;
            return;
        }
        // A clear drops a fade recorded earlier in this list, while the list itself stays open.
        case dl::kind::draw_clear_screen: reset_pending_effect(s); return;
        case dl::kind::draw_fade: {
            if (a.ra != dl::simple_return || a.a0 != dl::cursor_cell || !simple_fade_allowed(ram)) return;
            m_cursor_before = read_word_or_zero(ram, dl::cursor_cell);
            reset_screen_effect(m_effect);
            m_effect.kind = 1;
            m_effect.alpha = read_byte_in_ram(ram, dl::fade_bytes[3]).value;
            // The three bytes fill the upper 24 bits and the lowest byte stays zero: 0x12, 0x34
            // and 0x56 give 0x12345600.
            m_effect.colour = static_cast<std::uint32_t>(read_byte_in_ram(ram, dl::fade_bytes[0]).value) << 24 |
                              static_cast<std::uint32_t>(read_byte_in_ram(ram, dl::fade_bytes[1]).value) << 16 |
                              static_cast<std::uint32_t>(read_byte_in_ram(ram, dl::fade_bytes[2]).value) << 8;
            m_effect.clear_sequence = s.clear_counter;
            m_effect_flags = {1, 1};
            m_effect_marked = true;
            return;
        }
        case dl::kind::main_cpu_effects: {
            // The observer keeps its own copy because a list submitted during this call replaces
            // or clears the published record.
            if (read_word_or_zero(ram, dl::game_scene_mode) != 8) m_copy = copy_published_effect(s, physical_address(a.a0));
            m_saved_fade = s.current_fade;
            m_restore_fade = true;
            s.current_fade = m_copy.image != 0 && span_in_ram(ram, a.a0, m_copy.image_size) ? &m_copy : nullptr;
            return;
        }
        case dl::kind::rain_fast_draw: {
            m_saved_rain_in_fade = s.rain_in_fade;
            m_restore_rain = true;
            // Off until the checks below pass, so each early return leaves it off for this draw.
            s.rain_in_fade = false;
            const PublishedEffect* fade = s.current_fade;
            if (!fade_is_current(fade) || !within(a.a1, 1, 1'024) || !within(a.a2, 1, 512)) return;
            const std::uint64_t bytes = std::uint64_t{a.a1} * a.a2 * 2;
            // An address below the image must be refused here, since the unsigned subtraction on
            // the next line would wrap.
            if (!span_in_ram(ram, a.a0, bytes) || physical_address(a.a0) < fade->image) return;
            // The whole target must lie inside the image. With 153,600 bytes, a 320 x 100 target
            // takes 64,000, so offset 89,600 just fits and anything later does not.
            s.rain_in_fade = fade->image_size >= physical_address(a.a0) - fade->image + bytes;
            return;
        }
        case dl::kind::cpu_line: {
            const PublishedEffect* fade = s.current_fade;
            // The stack bound keeps sp + 32 from wrapping: 0xFFFFFFDF + 32 is 0xFFFFFFFF.
            if (!s.rain_in_fade || fade == nullptr || !m_edits || a.sp > 0xFFFF'FFDFu || !span_in_ram(ram, a.sp, 32))
                return;
            // The original colour is needed again by finish for recolouring and by the destructor
            // to restore the stack slot.
            m_saved_colour = read_word_or_zero(ram, a.sp + 28);
            // A flat fade changes the whole stroke alike, so blending the colour argument is
            // enough. A spatial fade differs from pixel to pixel and needs the pixel list below.
            if (fade->effect.kind == 1) {
                write_word_in_ram(ram, a.sp + 28, blend_colour(m_saved_colour, fade->effect.colour, fade->effect.alpha));
                m_colour_written = true;
                return;
            }
            if (fade->effect.spatial.valid == 0 || fade->width == 0) return;
            const std::uint64_t bytes = std::uint64_t{a.a1} * a.a2 * 2;
            if (within(a.a1, 1, 1'024) && within(a.a2, 1, 512) && a.a0 % 2 == 0 &&
                (a.a0 & 0xE000'0000u) == 0x8000'0000u && span_in_ram(ram, a.a0, bytes) &&
                physical_address(a.a0) >= fade->image && physical_address(a.a0) - fade->image + bytes <= fade->image_size)
                rasterise_stroke(ram, a.a0, a.a1, a.a2, a.a3, read_word_or_zero(ram, a.sp + 16),
                                 read_word_or_zero(ram, a.sp + 20), read_word_or_zero(ram, a.sp + 24), m_pixels);
            // When pixels were found, the argument stays as it is: the game draws the stroke in
            // its own colour and finish recolours those pixels afterwards.
            m_has_pixels = !m_pixels.empty();
            if (!m_has_pixels) {
                // A stroke the wipe cannot place is drawn black, keeping its shift.
                write_word_in_ram(ram, a.sp + 28, m_saved_colour & 0xFFu);
                m_colour_written = true;
            }
            return;
        }
        case dl::kind::shadows:
        case dl::kind::refraction:
        case dl::kind::third_auxiliary:
            m_saved_auxiliary = s.auxiliary_mode;
            m_restore_auxiliary = true;
            // The shadows kind gives 3 and a kind numbered one higher gives 4. The rcp_fast3d case
            // compares this with a2, so the order of these kinds matters.
            s.auxiliary_mode = static_cast<std::uint32_t>(m_kind - dl::kind::shadows + 3);
            return;
        default: return;
    }
}

// Runs after the game's call and returns the result to hand back; only the fade_on case can change
// it.
std::uint32_t DisplayListCallObserver::finish(std::uint32_t v0) {
    DisplayListCaptureState& s = m_state;
    const GuestRam& ram = m_ram;
    const CallArguments& a = m_args;
    if (!s.enabled || !m_active) return v0;
    switch (m_kind) {
        case dl::kind::debug_print: {
            if (!m_setup_check) return v0;
            const std::uint32_t before = m_cursor_before, after = read_word_or_zero(ram, a.a0);
            const ScissorBox box = verify_frame_setup(ram, before, after, a.ra, m_debug_print_empty, s.width, s.height);
            // Cleared before the check, so a set-up that fails cannot leave an earlier one in
            // force.
            s.setup_end = 0;
            s.scissor = {};
            if (s.list_start != 0 && s.closed == 0 && s.list_start <= before && before < after &&
                after - s.list_start <= dl::list_limit && after % 8 == 0 && box.setup_valid != 0) {
                s.setup_end = after;
                s.scissor = box;
                s.valid_setups += 1;
            }
            return v0;
        }
        case dl::kind::cpu_line:
            if (!m_has_pixels || s.current_fade == nullptr) return v0;
            recolour_stroke_pixels(ram, m_pixels, m_saved_colour, *s.current_fade);
            s.recoloured_strokes += 1;
            s.recoloured_pixels += m_pixels.size();
            m_pixels = {};
            m_has_pixels = false;
            return v0;
        case dl::kind::fade_geometry:
        case dl::kind::draw_fade: {
            if (!m_effect_marked) return v0;
            const std::uint32_t before = m_cursor_before, after = read_word_or_zero(ram, a.a0);
            const bool span = before < after && kseg_address(before) && span_in_ram(ram, before, after - before);
            // The order guards the arithmetic: once before < after and before >= list_start hold,
            // after - list_start cannot wrap. A failure drops the whole list, not just this fade.
            if (!span || s.list_start == 0 || s.closed != 0 || before < s.list_start ||
                after - s.list_start > dl::list_limit || after % 8 != 0) {
                reset_pending_effect_list(s);
                return v0;
            }
            // A later fade in the same list replaces an earlier one. last_effect_end lets
            // main_update check that the cursor has not gone back over these commands.
            s.effect = m_effect;
            s.effect_flags = m_effect_flags;
            s.last_effect_end = after;
            return v0;
        }
        case dl::kind::main_update: {
            const std::uint32_t cursor = read_word_or_zero(ram, dl::cursor_cell);
            // A cursor below last_effect_end would mean the recorded fade is no longer wholly
            // inside the list, so the list is dropped instead of closed.
            if (s.list_start != 0 && s.list_start < cursor && cursor >= s.last_effect_end &&
                cursor - s.list_start <= dl::list_limit && cursor % 8 == 0) {
                s.list_end = cursor;
                s.closed = 1;
            } else {
                reset_pending_effect_list(s);
            }
            return v0;
        }
        case dl::kind::rcp_fast3d: {
            const std::uint32_t limit = s.auxiliary_mode == 3 ? 4'096 : s.image_size;
            // A non-zero result counts as no submission: nothing is published and the pending list
            // is dropped.
            if (v0 != 0) {
                publish_effect_list(s, a.a0, a.a1, a.a3, false);
            } else if (within(a.a2, 3, 5) && a.a2 == s.auxiliary_mode && a.a0 < a.a1 &&
                       span_in_ram(ram, a.a0, a.a1 - a.a0) && span_in_ram(ram, a.a3, limit)) {
                // A matching auxiliary draw may come between building and submitting the main
                // list, so both records are kept unless its memory meets theirs.
                invalidate_effect_lists(s, a.a0, a.a1, a.a3, limit, read_word_or_zero(ram, dl::cursor_cell));
            } else {
                // Publishing needs the known return address and a2 of 0; any other call reaching
                // this branch clears both records.
                publish_effect_list(s, a.a0, a.a1, a.a3, a.ra == dl::submit_return && a.a2 == 0);
            }
            return v0;
        }
        case dl::kind::fade_on: {
            const PublishedEffect* fade = s.current_fade;
            // A result of 0 already means the check is off, so there is nothing to change.
            if (!m_edits || a.ra != dl::fade_return || v0 == 0 || fade == nullptr) return v0;
            const ScreenEffect& e = fade->effect;
            const bool enabled = read_word_or_zero(ram, dl::fade_enabled) != 0;
            const RamByte mode = read_byte_in_ram(ram, dl::fade_mode);
            // Both tests need the clear count to be unchanged: a fade stamped 7 no longer
            // qualifies once the counter reaches 8. A flat fade at alpha 255 also leaves the
            // game's answer alone.
            const bool simple = e.kind == 1 && e.alpha != 255 && e.clear_sequence == s.clear_counter &&
                                simple_fade_allowed(ram) && enabled;
            const bool wipe = e.spatial.valid != 0 && e.spatial.any_visible != 0 && e.clear_sequence == s.clear_counter &&
                              read_word_or_zero(ram, dl::cutscene_state) == 3 && mode.present && mode.value == 0 &&
                              enabled;
            return simple || wipe ? 0 : v0;
        }
        default: return v0;
    }
}

// Undoes what enter lent, even if finish was never called. Each flag marks a value this call
// really saved, so other kinds of call restore nothing.
DisplayListCallObserver::~DisplayListCallObserver() {
    if (m_colour_written) write_word_in_ram(m_ram, m_args.sp + 28, m_saved_colour);
    if (m_restore_rain) m_state.rain_in_fade = m_saved_rain_in_fade;
    if (m_restore_fade) m_state.current_fade = m_saved_fade;
    if (m_restore_auxiliary) m_state.auxiliary_mode = m_saved_auxiliary;
}

// ---- The scope slot --------------------------------------------------------------------------------

namespace {

/// The observers of this line of execution's open calls, innermost last; a deque keeps each in
/// place while inner calls come and go, as the current fade points into one.
struct ObserverStack {
    std::deque<DisplayListCallObserver> open;
};

ObserverStack& observer_stack() { return guest_os::execution_local<ObserverStack>(); }

}  // namespace

void emplace_display_list_call_observer(CpuEffects& effects, guest_os::TranslatedCall& call) {
    const guest_os::DispatchCall& d = call.dispatch;
    const CallArguments args{d.a(0), d.a(1), d.a(2), d.a(3), d.reg(29), d.ra()};
    // The observer is built in place because its constructor may already store a pointer to its
    // own m_copy in the shared state; moving it afterwards would break that pointer.
    observer_stack().open.emplace_back(effects.display_list(), GuestRam{d.rdram, execution::rdram_size},
                                       d.guest_address, args, effects.enhancements());
}

void finish_display_list_call(CpuEffects&, guest_os::TranslatedCall& call) {
    // Without this test, a call that opened no observer would finish the innermost one, which
    // belongs to an outer call.
    if ((call.open_scopes & guest_os::scope_bit(guest_os::ScopeSlot::display_list_call_observer)) == 0) return;
    ObserverStack& stack = observer_stack();
    if (stack.open.empty()) return;
    zadezo_context& ctx = call.ctx();
    const std::uint32_t old_v0 = static_cast<std::uint32_t>(ctx.gpr[2]);
    const std::uint32_t new_v0 = stack.open.back().finish(old_v0);
    // An unchanged result leaves the full 64-bit register as the game set it and writes no trace.
    if (new_v0 == old_v0) return;
    // MIPS keeps 32-bit results sign-extended in 64-bit registers, so 0x80000000 would be stored
    // as 0xFFFFFFFF80000000.
    ctx.gpr[2] = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(new_v0)));
    trace(call.dispatch, "rain-fade-gate",
          {call.dispatch.session.progress().vi_retraces, call.guest_address(), old_v0, new_v0});
}

// Removing the observer runs its destructor, which restores the saved state. Calls must therefore
// end innermost first, or an outer call's values would be put back too early.
void end_display_list_call_observer(guest_os::TranslatedCall&) {
    ObserverStack& stack = observer_stack();
    if (!stack.open.empty()) stack.open.pop_back();
}

}  // namespace zvk::game::detail
