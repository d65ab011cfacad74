#pragma once
// A straight band of a width between two points as two triangles: what the scene elements draw
// their lines with.

#include <cmath>

#include "launcher/ui/ui.h"

namespace zvk::launcher {

/// Hands `triangle` the band's two triangles; nothing for points closer than 0.001.
template <typename Triangle>
void AddBand(Rml::Vector2f a, Rml::Vector2f b, float width, Triangle&& triangle) {
    const float dx = b.x - a.x;
    const float dy = b.y - a.y;
    const float length = std::sqrt(dx * dx + dy * dy);
    if (length < 0.001f) return;
    const float k = width * 0.5f / length;
    const float ox = -dy * k;
    const float oy = dx * k;
    triangle(Rml::Vector2f{a.x + ox, a.y + oy}, Rml::Vector2f{b.x + ox, b.y + oy}, Rml::Vector2f{b.x - ox, b.y - oy});
    triangle(Rml::Vector2f{a.x + ox, a.y + oy}, Rml::Vector2f{b.x - ox, b.y - oy}, Rml::Vector2f{a.x - ox, a.y - oy});
}

}  // namespace zvk::launcher
