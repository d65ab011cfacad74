#include "platform/ime.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/sdl/sdl_input_method.h"
#include "platform/text_encoding.h"

namespace zvk::platform {

namespace {

namespace wm = window_message;
namespace flag = composition_flag;

struct WindowInputMethod {
    bool composing = false;
    std::u16string composition;  // as the last editing event had it
    std::int32_t cursor = 0;
    CompositionStrings answered;  // for the message being handled
    // Text committed by `complete`: an input method that commits on its reset sends it once more.
    std::optional<std::u16string> completed;
    WindowPoint composition_window{};
    WindowRect candidate_exclusion{};
};

struct InputMethods {
    std::mutex mutex;
    std::map<WindowHandle, WindowInputMethod> windows;
};

InputMethods& methods() {
    static InputMethods* const instance = new InputMethods;
    return *instance;
}

std::shared_ptr<const CompositionStrings> strings_of(std::u16string composition, std::int32_t cursor, std::u16string result) {
    return std::make_shared<const CompositionStrings>(CompositionStrings{std::move(composition), cursor, std::move(result)});
}

void set_text_input_rect(const WindowRect& area) {
    SDL_Rect rect{area.left, area.top, std::max(1, area.right - area.left), std::max(1, area.bottom - area.top)};
    SDL_SetTextInputRect(&rect);
}

}  // namespace

namespace sdl_input_method {

void editing(WindowHandle window, std::string_view text, std::int32_t cursor, bool text_follows, std::vector<Message>& out) {
    InputMethods& m = methods();
    std::lock_guard lock(m.mutex);
    WindowInputMethod& method = m.windows[window];
    if (text.empty()) {
        // The composition went away: committed when text follows, else cancelled.
        if (!method.composing || text_follows) return;
        method.composing = false;
        method.composition.clear();
        method.cursor = 0;
        out.push_back({wm::ime_composition, 0, 0, strings_of({}, 0, {})});
        out.push_back({wm::ime_end_composition, 0, 0, nullptr});
        return;
    }
    method.completed.reset();
    if (!method.composing) {
        method.composing = true;
        out.push_back({wm::ime_start_composition, 0, 0, nullptr});
    }
    method.composition = utf16_of_utf8(text);
    // SDL counts the caret in code points of the composition.
    std::int32_t units = 0;
    std::int32_t points = 0;
    while (static_cast<std::size_t>(units) < method.composition.size() && points < cursor) {
        const char16_t unit = method.composition[static_cast<std::size_t>(units)];
        units += unit >= 0xD800 && unit <= 0xDBFF && static_cast<std::size_t>(units) + 1 < method.composition.size() ? 2 : 1;
        ++points;
    }
    method.cursor = units;
    out.push_back({wm::ime_composition, 0, flag::composition_string | flag::cursor_position,
                   strings_of(method.composition, method.cursor, {})});
}

void text(WindowHandle window, std::string_view text, std::vector<Message>& out) {
    InputMethods& m = methods();
    std::lock_guard lock(m.mutex);
    WindowInputMethod& method = m.windows[window];
    std::u16string units = utf16_of_utf8(text);
    if (method.composing) {
        method.composing = false;
        method.composition.clear();
        method.cursor = 0;
        out.push_back({wm::ime_composition, 0, flag::result_string, strings_of({}, 0, std::move(units))});
        out.push_back({wm::ime_end_composition, 0, 0, nullptr});
        return;
    }
    if (method.completed && *method.completed == units) {
        method.completed.reset();
        return;
    }
    method.completed.reset();
    for (const char16_t unit : units) out.push_back({wm::character, unit, 1, nullptr});
}

void delivered(WindowHandle window, const std::shared_ptr<const CompositionStrings>& strings) {
    if (strings == nullptr) return;
    InputMethods& m = methods();
    std::lock_guard lock(m.mutex);
    m.windows[window].answered = *strings;
}

void forget(WindowHandle window) {
    InputMethods& m = methods();
    std::lock_guard lock(m.mutex);
    m.windows.erase(window);
}

void forget_all() {
    InputMethods& m = methods();
    std::lock_guard lock(m.mutex);
    m.windows.clear();
}

}  // namespace sdl_input_method

std::optional<InputMethodContext> InputMethodContext::of_window(WindowHandle window) {
    if (!window_of_this_thread(window)) return std::nullopt;
    return InputMethodContext(window);
}

std::int32_t InputMethodContext::size_of(CompositionPart part) const {
    InputMethods& m = methods();
    std::lock_guard lock(m.mutex);
    const WindowInputMethod& method = m.windows[m_window];
    switch (part) {
    case CompositionPart::composition_string: return static_cast<std::int32_t>(method.answered.composition.size() * 2);
    case CompositionPart::result_string: return static_cast<std::int32_t>(method.answered.result.size() * 2);
    case CompositionPart::cursor_position: return method.answered.cursor;
    }
    return 0;
}

std::int32_t InputMethodContext::read(CompositionPart part, std::span<char16_t> out) const {
    InputMethods& m = methods();
    std::lock_guard lock(m.mutex);
    const WindowInputMethod& method = m.windows[m_window];
    const std::u16string* text = part == CompositionPart::composition_string ? &method.answered.composition
                                 : part == CompositionPart::result_string    ? &method.answered.result
                                                                             : nullptr;
    if (text == nullptr) return 0;
    const std::size_t count = std::min(out.size(), text->size());
    std::copy_n(text->begin(), count, out.begin());
    return static_cast<std::int32_t>(count * 2);
}

std::vector<WindowMessage> InputMethodContext::complete() {
    std::vector<WindowMessage> messages;
    {
        InputMethods& m = methods();
        std::lock_guard lock(m.mutex);
        WindowInputMethod& method = m.windows[m_window];
        if (!method.composing) return messages;
        method.composing = false;
        method.answered = {{}, 0, method.composition};
        method.completed = method.composition;
        method.composition.clear();
        method.cursor = 0;
        messages.push_back({m_window, window_message::ime_composition, 0, flag::result_string});
        messages.push_back({m_window, window_message::ime_end_composition, 0, 0});
    }
    // SDL has no commit of its own: stopping text input resets the system's input method.
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0 && SDL_IsTextInputActive() == SDL_TRUE) {
        SDL_StopTextInput();
        SDL_StartTextInput();
    }
    return messages;
}

void InputMethodContext::set_composition_window(WindowPoint position) {
    {
        InputMethods& m = methods();
        std::lock_guard lock(m.mutex);
        m.windows[m_window].composition_window = position;
    }
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0) set_text_input_rect({position.x, position.y, position.x + 1, position.y + 1});
}

void InputMethodContext::set_candidate_window(WindowPoint, const WindowRect& exclude) {
    {
        InputMethods& m = methods();
        std::lock_guard lock(m.mutex);
        m.windows[m_window].candidate_exclusion = exclude;
    }
    // SDL places the candidates beside its text input rectangle, outside it.
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0) set_text_input_rect(exclude);
}

WindowPoint InputMethodContext::composition_window() const {
    InputMethods& m = methods();
    std::lock_guard lock(m.mutex);
    return m.windows[m_window].composition_window;
}

WindowRect InputMethodContext::candidate_exclusion() const {
    InputMethods& m = methods();
    std::lock_guard lock(m.mutex);
    return m.windows[m_window].candidate_exclusion;
}

namespace dummy_windows {

void set_composition(WindowHandle window, const CompositionStrings& strings) {
    InputMethods& m = methods();
    std::lock_guard lock(m.mutex);
    WindowInputMethod& method = m.windows[window];
    method.composing = !strings.composition.empty();
    method.composition = strings.composition;
    method.cursor = strings.cursor;
    method.answered = strings;
}

}  // namespace dummy_windows

}  // namespace zvk::platform
