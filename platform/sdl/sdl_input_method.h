#pragma once
// The window layer's side of the input method (platform/sdl only): SDL's text and editing events
// become the window's character and composition messages, each composition message carrying the
// strings its context answers while it is handled.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/ime.h"

namespace zvk::platform::sdl_input_method {

struct Message {
    std::uint32_t message = 0;
    std::uint64_t wparam = 0;
    std::int64_t lparam = 0;
    std::shared_ptr<const CompositionStrings> strings;
};

/// An editing event of the window: the composition and its caret in code points. `text_follows`:
/// a text event waits behind it, so an empty composition is being committed, not cancelled.
void editing(WindowHandle window, std::string_view text, std::int32_t cursor, bool text_follows, std::vector<Message>& out);
/// A text event of the window: the result of a composition, or typed characters.
void text(WindowHandle window, std::string_view text, std::vector<Message>& out);
/// The window takes a message: its strings become what the window's context answers.
void delivered(WindowHandle window, const std::shared_ptr<const CompositionStrings>& strings);
void forget(WindowHandle window);
void forget_all();

}  // namespace zvk::platform::sdl_input_method
