#pragma once
// The live map's element (tag "map-scene"): the room of the window's live snapshot seen from
// above, panned by dragging, zoomed by the wheel around the pointer, an entity selected by a
// click near its marker and warped to by a double click. Its triangles are built in dp, compiled
// once and drawn again every frame until an input to them changes.

#include <cstdint>
#include <functional>

#include "launcher/protocol/live_stream.h"
#include "launcher/ui/ui.h"
#include "platform/desktop_settings.h"

namespace zvk::launcher::zvk_live {

/// The zoom's range and the pick's reach in dp.
inline constexpr float min_zoom = 0.25f;
inline constexpr float max_zoom = 16.0f;
inline constexpr float pick_radius = 14.0f;

class MapScene final : public Rml::Element, public Rml::EventListener {
public:
    explicit MapScene(const Rml::String& tag);
    ~MapScene() override;

    void OnRender() override;
    void ProcessEvent(Rml::Event& event) override;

    /// The content size in dp.
    Rml::Vector2f ViewSize();
    /// A map point (x, z) on the screen (dp from the content box's corner) at the current size.
    Rml::Vector2f WorldToScreen(float x, float z);
    Rml::Vector2f WorldToScreen(float x, float z, Rml::Vector2f view) const;
    /// Zooms by `factor` around the screen point, within 0.25..16.
    void ZoomAt(float factor, Rml::Vector2f point);
    /// Zoom 1 and no pan.
    void Fit();
    /// Pans so that the map point lies at the centre.
    void CenterOn(float x, float z);
    void Select(std::uint32_t id);
    /// A new room: the view fitted, nothing selected and no click pending.
    void ResetForRoom();
    /// The entity nearest to the screen point within the pick radius; 0 when none.
    std::uint32_t Pick(Rml::Vector2f point, Rml::Vector2f view) const;

    /// The frame's triangles in dp for a view size, into the mesh (the render hook's build).
    void BuildMesh(Rml::Vector2f view, double seconds);
    const Rml::Mesh& GetMesh() const { return m_mesh; }

    /// Colours are 0xRRGGBBAA, stored premultiplied.
    void AddTriangle(Rml::Vector2f a, Rml::Vector2f b, Rml::Vector2f c, std::uint32_t colour);
    void AddLine(Rml::Vector2f a, Rml::Vector2f b, float width, std::uint32_t colour);
    /// 24 triangles from the centre.
    void AddDisc(Rml::Vector2f centre, float radius, std::uint32_t colour);
    /// 72 straight pieces of the stroke width.
    void AddRing(Rml::Vector2f centre, float radius, float width, std::uint32_t colour);

    const LiveSnapshot* snapshot = nullptr;
    float zoom = 1.0f;
    Rml::Vector2f pan;
    std::uint32_t selected_entity = 0;
    bool reduced_motion = false;
    bool dirty = true;
    std::function<void(std::uint32_t)> select_callback;
    std::function<void(std::uint32_t)> warp_callback;
    std::function<void()> view_callback;
    /// The millisecond tick the double click is timed on, and the desktop's limits for it.
    std::function<std::uint64_t()> tick_ms;
    platform::DoubleClickLimits double_click;
    /// Seconds of the UI library's elapsed-time clock unless set (the waiting sweep).
    std::function<double()> clock;
    /// Rebuilds of the geometry so far (a cached frame adds none).
    std::uint64_t builds = 0;

private:
    Rml::Vector2f PointerOf(const Rml::Event& event);
    void Click(Rml::Vector2f point);

    Rml::Mesh m_mesh;
    Rml::Geometry m_geometry;
    Rml::Vector2f m_cached_size{0.0f, 0.0f};
    Rml::Vector2f m_last_pointer;
    Rml::Vector2f m_press;
    bool m_dragging = false;
    std::int64_t m_cached_generation = -1;
    float m_cached_zoom = -1.0f;
    Rml::Vector2f m_cached_pan;
    std::uint32_t m_last_click_entity = 0;
    std::uint64_t m_last_click_tick = 0;
    Rml::Vector2f m_last_click;
};

}  // namespace zvk::launcher::zvk_live
