// The context's side of what elements ask of it, and its pointer entry points below the hit test.
#pragma once

#include "launcher/ui/ui.h"

namespace Rml {

struct ContextInternals {
    static bool Focus(Context& context, Element& element, bool focus_visible);
    static void Blur(Context& context, Element& element);
    /// Called before `subtree` (or, with `children_only`, only its children) leaves the tree:
    /// the focus and the pointer's elements must not point into it afterwards.
    static void OnDetach(Context& context, const Element& subtree, bool children_only);

    /// A button press and release over `target` (the element under the pointer). A left press
    /// and release on one element make a click; a second click there within double_click_time,
    /// a dblclick. True when the input went unused.
    static bool PointerDown(Context& context, Element* target, int button, int key_modifiers);
    static bool PointerUp(Context& context, Element* target, int button, int key_modifiers);
    static void SetMousePosition(Context& context, Vector2i position);
    /// How many elements the last Update computed the values of.
    static int LastStyledCount(const Context& context);
};

}  // namespace Rml
