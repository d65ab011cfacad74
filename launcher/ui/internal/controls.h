// What the context asks of an open select: where its list lies, which option is under a point,
// and the drawing of the list over everything else.
#pragma once

#include "launcher/ui/internal/layout.h"

namespace Rml {

struct SelectInternals {
    /// The open list in context pixels: below the select, or above it where it does not fit below.
    static Rectf ListRect(ElementFormControlSelect& select);
    /// The option under a point of the context, -1 outside the list.
    static int RowAt(ElementFormControlSelect& select, Vector2f point);
    /// Draws the open list; the render state has no clipping and no transform.
    static void RenderList(ElementFormControlSelect& select, RenderManager& manager);
};

}  // namespace Rml
