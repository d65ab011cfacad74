/*
 * Turns a borrowed snapshot and the view state (zoom, pan, selection) into one triangle mesh.
 * Pointer events change the view state and set the dirty flag; OnRender compares that state with
 * what the last build used, and on a difference runs BuildMesh, scales the result to pixels and
 * compiles it. The shapes are all reduced to AddTriangle. WorldToScreen is the one mapping from
 * room to screen, shared by drawing, picking and centring, so markers and clicks agree.
 */
#include "launcher/frontend/map_scene.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "launcher/frontend/band.h"

namespace zvk::launcher::zvk_live {

namespace {

constexpr float grid_step = 40.0f;
constexpr std::uint32_t grid_colour = 0x151E2B80;
constexpr std::uint32_t selection_colour = 0xFFB23EFF;
constexpr std::uint32_t radar_colour = 0x2A3550BB;
constexpr std::uint32_t sweep_colour = 0xFFB23EBB;
constexpr std::uint32_t player_rim = 0x070A10FF;
constexpr std::uint32_t player_halo = 0x6FD3EE66;
// Taken off the whole view size, so a fitted room keeps 40 dp free on each side.
constexpr float view_allowance = 80.0f;
constexpr float marker_allowance = 20.0f;
// Compared with the sum of the horizontal and vertical travel, not with the straight distance.
constexpr float click_travel = 5.0f;

Rml::Vector2f operator+(Rml::Vector2f a, Rml::Vector2f b) { return {a.x + b.x, a.y + b.y}; }
Rml::Vector2f operator-(Rml::Vector2f a, Rml::Vector2f b) { return {a.x - b.x, a.y - b.y}; }

/// The unit directions of a circle of `N` pieces, k = 0..N, from the angles k * 2pi / N.
template <std::size_t N>
const std::array<Rml::Vector2f, N + 1>& CircleDirections() {
    // Computed on the first call for each N and then shared. The extra last entry comes back to
    // the start of the circle, so piece k can read entry k + 1 without wrapping.
    static const std::array<Rml::Vector2f, N + 1> directions = [] {
        std::array<Rml::Vector2f, N + 1> out{};
        for (std::size_t k = 0; k <= N; ++k) {
            const float a = static_cast<float>(k) * 6.2831855f / static_cast<float>(N);
            out[k] = {std::cos(a), std::sin(a)};
        }
        return out;
    }();
    return directions;
}

double Elapsed() {
    Rml::SystemInterface* system = Rml::GetSystemInterface();
    return system != nullptr ? system->GetElapsedTime() : 0.0;
}

}  // namespace

MapScene::MapScene(const Rml::String& tag) : Rml::Element(tag) {
    // The destructor removes this same list; a type added here must be added there too, or the
    // listener outlives the element.
    for (const char* type : {"mousescroll", "mousedown", "mousemove", "mouseup", "mouseout"}) AddEventListener(type, this);
}

MapScene::~MapScene() {
    for (const char* type : {"mousescroll", "mousedown", "mousemove", "mouseup", "mouseout"}) RemoveEventListener(type, this);
}

Rml::Vector2f MapScene::ViewSize() {
    Rml::Context* context = GetContext();
    const float ratio = context != nullptr ? context->GetDensityIndependentPixelRatio() : 1.0f;
    const Rml::Vector2f box = GetBoxSize(Rml::BoxArea::content);
    // The layout box is in pixels: 1920 px at a ratio of 1.5 gives 1280 dp.
    return {box.x / ratio, box.y / ratio};
}

Rml::Vector2f MapScene::WorldToScreen(float x, float z) { return WorldToScreen(x, z, ViewSize()); }

Rml::Vector2f MapScene::WorldToScreen(float x, float z, Rml::Vector2f view) const {
    float min_x = 0, min_z = 0, max_x = 1, max_z = 1;
    if (snapshot != nullptr) {
        min_x = snapshot->min_x;
        min_z = snapshot->min_z;
        max_x = snapshot->max_x;
        max_z = snapshot->max_z;
    }
    // A room of one point, or a view smaller than the margins, divides by 1 instead.
    const float range_x = std::max(1.0f, max_x - min_x);
    const float range_z = std::max(1.0f, max_z - min_z);
    // The tighter axis decides, so the whole room shows at zoom 1. A 400 x 200 room in an 880 x
    // 680 view gives min(800 / 400, 600 / 200) = 2 dp per map unit.
    const float fit = std::min(std::max(1.0f, view.x - view_allowance) / range_x, std::max(1.0f, view.y - view_allowance) / range_z);
    const float s = fit * zoom;
    // The room's centre lands on the view's centre, then pan shifts it in dp. Pan is added after
    // the scaling, which ZoomAt, CenterOn and dragging rely on.
    return {view.x / 2 + (x - (min_x + max_x) / 2) * s + pan.x, view.y / 2 + (z - (min_z + max_z) / 2) * s + pan.y};
}

void MapScene::ZoomAt(float factor, Rml::Vector2f point) {
    const float old = zoom;
    const float next = std::clamp(old * factor, min_zoom, max_zoom);
    zoom = next;
    dirty = true;
    const Rml::Vector2f view = ViewSize();
    const float dx = point.x - view.x / 2;
    const float dy = point.y - view.y / 2;
    // dx - pan.x is the pointer's distance from the room's centre on the screen, which grows by
    // next / old. With dx 100, pan 20 and zoom 1 to 2, pan becomes 100 - 80 * 2 = -60, and the map
    // point is still at -60 + 160 = 100. At a zoom limit the ratio is 1 and pan stays.
    pan.x = dx - (dx - pan.x) * next / old;
    pan.y = dy - (dy - pan.y) * next / old;
    if (view_callback) view_callback();
}

void MapScene::Fit() {
    zoom = 1.0f;
    pan = {0.0f, 0.0f};
    dirty = true;
    if (view_callback) view_callback();
}

void MapScene::CenterOn(float x, float z) {
    const Rml::Vector2f view = ViewSize();
    const Rml::Vector2f at = WorldToScreen(x, z, view);
    // The point is measured with the current pan included, so adding the miss is enough: in a view
    // 800 wide, a point at 500 moves pan.x by -100.
    pan.x += view.x * 0.5f - at.x;
    pan.y += view.y * 0.5f - at.y;
    dirty = true;
}

void MapScene::Select(std::uint32_t id) {
    selected_entity = id;
    dirty = true;
}

void MapScene::ResetForRoom() {
    Fit();
    selected_entity = 0;
    // Forgetting the last click keeps a click in the old room from pairing with one in the new
    // room.
    m_last_click_entity = 0;
    m_last_click_tick = 0;
}

void MapScene::AddTriangle(Rml::Vector2f a, Rml::Vector2f b, Rml::Vector2f c, std::uint32_t colour) {
    const std::uint32_t alpha = colour & 0xFF;
    // Multiplying before dividing keeps the precision: red 0x15 at alpha 0x80 is 21 * 128 / 255 =
    // 10. Alpha itself is stored unscaled.
    const auto channel = [&](int shift) { return static_cast<std::uint8_t>(((colour >> shift) & 0xFF) * alpha / 255); };
    const Rml::ColourbPremultiplied bytes{channel(24), channel(16), channel(8), static_cast<std::uint8_t>(alpha)};
    // Indices are relative to the vertices already in the mesh, so n must be read before the three
    // are pushed. Triangles share no vertices.
    const int n = static_cast<int>(m_mesh.vertices.size());
    m_mesh.vertices.push_back({a, bytes, {0.0f, 0.0f}});
    m_mesh.vertices.push_back({b, bytes, {0.0f, 0.0f}});
    m_mesh.vertices.push_back({c, bytes, {0.0f, 0.0f}});
    m_mesh.indices.insert(m_mesh.indices.end(), {n, n + 1, n + 2});
}

void MapScene::AddLine(Rml::Vector2f a, Rml::Vector2f b, float width, std::uint32_t colour) {
    AddBand(a, b, width, [&](Rml::Vector2f p, Rml::Vector2f q, Rml::Vector2f r) { AddTriangle(p, q, r, colour); });
}

void MapScene::AddDisc(Rml::Vector2f centre, float radius, std::uint32_t colour) {
    const auto& directions = CircleDirections<24>();
    for (std::size_t k = 0; k < 24; ++k) {
        AddTriangle(centre, {centre.x + radius * directions[k].x, centre.y + radius * directions[k].y},
                    {centre.x + radius * directions[k + 1].x, centre.y + radius * directions[k + 1].y}, colour);
    }
}

void MapScene::AddRing(Rml::Vector2f centre, float radius, float width, std::uint32_t colour) {
    const auto& directions = CircleDirections<72>();
    for (std::size_t k = 0; k < 72; ++k) {
        AddLine({centre.x + radius * directions[k].x, centre.y + radius * directions[k].y},
                {centre.x + radius * directions[k + 1].x, centre.y + radius * directions[k + 1].y}, width, colour);
    }
}

// Later triangles cover earlier ones, so the order is the layering: grid, room triangles,
// segments, then entities on top. The mesh is in dp here; OnRender scales it.
void MapScene::BuildMesh(Rml::Vector2f view, double seconds) {
    m_mesh.vertices.clear();
    m_mesh.indices.clear();
    const float w = view.x;
    const float h = view.y;
    for (float x = 0; x < w; x += grid_step) AddLine({x, 0}, {x, h}, 0.6f, grid_colour);
    for (float y = 0; y < h; y += grid_step) AddLine({0, y}, {w, y}, 0.6f, grid_colour);
    if (snapshot == nullptr) return;
    if (!snapshot->room_loaded) {
        // The waiting radar: one sweep every 2.4 s, pointing up under reduced motion.
        const Rml::Vector2f c{w / 2, std::max(h / 2 - 150.0f, 70.0f)};
        for (const float radius : {20.0f, 38.0f, 56.0f}) AddRing(c, radius, 0.8f, radar_colour);
        // 2.61799 is 2pi / 2.4. Since y grows downwards, the minus before the cosine makes angle 0
        // point up and the sweep run clockwise: at 0.6 s it points right.
        const float a = reduced_motion ? 0.0f : static_cast<float>(seconds * 2.61799);
        AddLine(c, {c.x + std::sin(a) * 54.0f, c.y - std::cos(a) * 54.0f}, 1.5f, sweep_colour);
        AddDisc(c, 3.0f, selection_colour);
        return;
    }
    // An estimate that saves reallocations, not a limit: 72 vertices for an entity are one
    // 24-piece disc, and rings need more. Each vertex has one index, so both arrays get the same
    // size.
    m_mesh.vertices.reserve(snapshot->triangles.size() * 3 + snapshot->segments.size() * 6 + snapshot->entities.size() * 72);
    m_mesh.indices.reserve(m_mesh.vertices.capacity());
    for (const LiveTriangle& t : snapshot->triangles) {
        AddTriangle(WorldToScreen(t.x0, t.z0, view), WorldToScreen(t.x1, t.z1, view), WorldToScreen(t.x2, t.z2, view), t.colour);
    }
    for (const LiveSegment& s : snapshot->segments) {
        // The width is the screen's, whatever the zoom.
        AddLine(WorldToScreen(s.x0, s.z0, view), WorldToScreen(s.x1, s.z1, view), s.width, s.colour);
    }
    for (const LiveEntity& e : snapshot->entities) {
        const Rml::Vector2f p = WorldToScreen(e.x, e.z, view);
        // Skips markers out of view. The allowance exceeds the largest shape, the selection ring
        // of radius 11, so a marker partly inside the edge is still drawn.
        if (p.x < -marker_allowance || p.x > w + marker_allowance || p.y < -marker_allowance || p.y > h + marker_allowance) continue;
        // Id 0 stands for no selection, so entities with id 0 must not match it.
        if (e.id != 0 && e.id == selected_entity) AddRing(p, 11.0f, 1.5f, selection_colour);
        switch (e.marker) {
        case 1:
            AddTriangle(p + Rml::Vector2f{-4, -4}, p + Rml::Vector2f{4, -4}, p + Rml::Vector2f{4, 4}, e.colour);
            AddTriangle(p + Rml::Vector2f{-4, -4}, p + Rml::Vector2f{4, 4}, p + Rml::Vector2f{-4, 4}, e.colour);
            break;
        case 2:
            AddTriangle(p + Rml::Vector2f{0, -6}, p + Rml::Vector2f{6, 0}, p + Rml::Vector2f{0, 6}, e.colour);
            AddTriangle(p + Rml::Vector2f{0, -6}, p + Rml::Vector2f{0, 6}, p + Rml::Vector2f{-6, 0}, e.colour);
            break;
        case 3:
            // The order matters: the coloured disc covers the middle of the dark one and leaves a
            // 2.5 dp rim, with the halo outside both.
            AddDisc(p, 8.0f, player_rim);
            AddDisc(p, 5.5f, e.colour);
            AddRing(p, 10.0f, 0.8f, player_halo);
            break;
        case 4:
            AddLine(p + Rml::Vector2f{-4, -4}, p + Rml::Vector2f{4, 4}, 1.0f, e.colour);
            AddLine(p + Rml::Vector2f{-4, 4}, p + Rml::Vector2f{4, -4}, 1.0f, e.colour);
            break;
        default: AddRing(p, 5.0f, 2.0f, e.colour); break;
        }
    }
}

void MapScene::OnRender() {
    if (snapshot == nullptr) return;
    Rml::Context* context = GetContext();
    Rml::RenderManager* manager = GetRenderManager();
    if (context == nullptr || manager == nullptr) return;
    const float ratio = context->GetDensityIndependentPixelRatio();
    const Rml::Vector2f view = ViewSize();
    // Zoom and pan are public, so they are compared as well as the dirty flag. While no room is
    // loaded every frame rebuilds, which is what moves the waiting sweep.
    const bool changed = dirty || !(view == m_cached_size) || m_cached_generation != snapshot->sequence ||
                         m_cached_zoom != zoom || !(m_cached_pan == pan) || !snapshot->room_loaded;
    if (changed) {
        BuildMesh(view, clock ? clock() : Elapsed());
        for (Rml::Vertex& vertex : m_mesh.vertices) {
            vertex.position.x *= ratio;
            vertex.position.y *= ratio;
        }
        m_geometry.Release();
        m_geometry = manager->MakeGeometry(std::move(m_mesh));
        // Puts the moved-from mesh into a known empty state; GetMesh therefore has no triangles
        // after a rebuild here.
        m_mesh = {};
        m_cached_size = view;
        m_cached_generation = snapshot->sequence;
        m_cached_zoom = zoom;
        m_cached_pan = pan;
        dirty = false;
        ++builds;
    }
    // The element's position is applied at draw time, so moving the element needs no rebuild.
    m_geometry.Render(GetAbsoluteOffset(Rml::BoxArea::content));
}

Rml::Vector2f MapScene::PointerOf(const Rml::Event& event) {
    Rml::Context* context = GetContext();
    const float ratio = context != nullptr ? context->GetDensityIndependentPixelRatio() : 1.0f;
    const Rml::Vector2f offset = GetAbsoluteOffset(Rml::BoxArea::content);
    return {(event.GetParameter("mouse_x", 0.0f) - offset.x) / ratio, (event.GetParameter("mouse_y", 0.0f) - offset.y) / ratio};
}

// Distances are taken on the screen, so the reach is the same at every zoom. The comparison is
// strict: exactly 14 dp away misses, and of two equally near entities the earlier one wins.
std::uint32_t MapScene::Pick(Rml::Vector2f point, Rml::Vector2f view) const {
    if (snapshot == nullptr) return 0;
    std::uint32_t picked = 0;
    float nearest = pick_radius;
    for (const LiveEntity& e : snapshot->entities) {
        if (e.id == 0) continue;
        const Rml::Vector2f at = WorldToScreen(e.x, e.z, view);
        const float distance = std::hypot(at.x - point.x, at.y - point.y);
        if (distance < nearest) {
            nearest = distance;
            picked = e.id;
        }
    }
    return picked;
}

void MapScene::Click(Rml::Vector2f point) {
    const std::uint32_t picked = Pick(point, ViewSize());
    if (picked != 0 && select_callback) select_callback(picked);
    const std::uint64_t now = tick_ms ? tick_ms() : 0;
    // Both clicks must hit the same entity, within the time and within each axis's distance. The
    // select callback has already run for both by the time a warp follows.
    const bool second = picked != 0 && picked == m_last_click_entity && now - m_last_click_tick <= double_click.time_ms &&
                        std::fabs(point.x - m_last_click.x) <= static_cast<float>(double_click.distance_x) &&
                        std::fabs(point.y - m_last_click.y) <= static_cast<float>(double_click.distance_y);
    if (second) {
        // Cleared so that a third quick click starts a new pair and does not warp again.
        m_last_click_entity = 0;
        m_last_click_tick = 0;
        if (warp_callback) warp_callback(picked);
    } else {
        // A click on empty ground stores 0 here, so it breaks a pair begun on an entity.
        m_last_click_entity = picked;
        m_last_click_tick = now;
        m_last_click = point;
    }
}

void MapScene::ProcessEvent(Rml::Event& event) {
    const Rml::String& type = event.GetType();
    if (type == "mouseout") {
        // The event bubbles, so leaving a child element must not end the drag; only leaving the
        // map itself does.
        if (event.GetTargetElement() == this) m_dragging = false;
        return;
    }
    const Rml::Vector2f p = PointerOf(event);
    if (type == "mousescroll") {
        // One step of +1 zooms out by 1 / 1.2, one of -1 zooms in by 1.2, and opposite steps
        // cancel unless a limit was reached.
        ZoomAt(std::pow(1.2f, -event.GetParameter("wheel_delta_y", 0.0f)), p);
        event.StopPropagation();
    } else if (type == "mousedown") {
        if (event.GetParameter("button", -1) != 0) return;
        m_dragging = true;
        m_last_pointer = p;
        // Stays at the press while m_last_pointer follows the drag, so the release can measure the
        // travel.
        m_press = p;
    } else if (type == "mousemove") {
        if (!m_dragging) return;
        pan = pan + (p - m_last_pointer);
        m_last_pointer = p;
        dirty = true;
    } else if (type == "mouseup") {
        if (!m_dragging) return;
        m_dragging = false;
        // Travel of 3 across and 1 down is 4 and counts as a click; 3 and 2 is 5 and was only a
        // drag.
        if (std::fabs(p.x - m_press.x) + std::fabs(p.y - m_press.y) < click_travel) Click(p);
        dirty = true;
    }
}

}  // namespace zvk::launcher::zvk_live
