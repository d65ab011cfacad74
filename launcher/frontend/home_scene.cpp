// The home page's backdrop (a vector star system, a ringed giant, stars, frame marks and the
// ships) and the tiles' cartridge silhouettes, rebuilt on the CPU every frame in dp.
#include "launcher/frontend/home_scene.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "launcher/frontend/band.h"

namespace zvk::launcher {
namespace {

// Two custom RmlUi elements that rebuild their geometry each time they render. For the backdrop,
// the render method works out size and time, has one long builder append triangles in dp to a
// shared mesh, scales the vertices to pixels, hands the mesh to the render manager and then draws
// the ships on top. The shape helpers end in the triangle method, so whatever is added later
// covers what came before. The cartridge element is independent of this: it takes its state from
// its parent tile and draws two nested polygons directly in pixels.
constexpr float pi = std::numbers::pi_v<float>;
// Packed as 0xRRGGBB, with red in the high byte. The words AddTriangle takes carry red in the low
// byte, so this value has to go through Orange() first.
constexpr std::uint32_t orange = 0xFFB23E;

std::uint32_t Orange(double alpha) { return PremultipliedColour(orange >> 16, (orange >> 8) & 0xFF, orange & 0xFF, alpha); }

// Falls back to zero when no system interface is installed, which leaves the scene at its starting
// pose.
double Elapsed() {
    Rml::SystemInterface* system = Rml::GetSystemInterface();
    return system != nullptr ? system->GetElapsedTime() : 0.0;
}

}  // namespace

// Alpha is clamped and truncated to a byte before it scales the channels, so no channel can exceed
// it. Orange at 0.35 gives a = 89 and the channels 89, 62 and 21.
std::uint32_t PremultipliedColour(std::uint32_t r, std::uint32_t g, std::uint32_t b, double alpha) {
    const std::uint32_t a = static_cast<std::uint32_t>(std::clamp(alpha, 0.0, 1.0) * 255.0);
    return ColourWord(r * a / 255, g * a / 255, b * a / 255, a);
}

CartridgeColours CartridgeColoursOf(bool focused, bool hovered, bool selected, bool loaded) {
    CartridgeColours colours;
    // Focus wins over selection, and selection over loaded. Hover has no effect on the outline,
    // just as focus has none on the face below, so both can show at once.
    colours.outline = focused ? 0xFFF0C0 : selected ? 0xFFB23E : loaded ? 0x2A3550 : 0x1E2639;
    colours.face = hovered && selected ? 0x2B2418 : hovered ? 0x182033 : selected ? 0x1E1A12 : loaded ? 0x121826 : 0x0E1320;
    return colours;
}

HomeScene::HomeScene(const Rml::String& tag) : Rml::Element(tag) {}
HomeScene::~HomeScene() = default;

// Vertices are never shared between triangles: each call adds three vertices and three indices, so
// the two counts stay equal. The colour must already be premultiplied, because the bytes are
// unpacked unchanged.
void HomeScene::AddTriangle(Rml::Vector2f a, Rml::Vector2f b, Rml::Vector2f c, std::uint32_t colour) {
    const Rml::ColourbPremultiplied bytes{static_cast<std::uint8_t>(colour), static_cast<std::uint8_t>(colour >> 8),
                                          static_cast<std::uint8_t>(colour >> 16), static_cast<std::uint8_t>(colour >> 24)};
    const int n = static_cast<int>(m_mesh.vertices.size());
    m_mesh.vertices.push_back({a, bytes, {0.0f, 0.0f}});
    m_mesh.vertices.push_back({b, bytes, {0.0f, 0.0f}});
    m_mesh.vertices.push_back({c, bytes, {0.0f, 0.0f}});
    m_mesh.indices.insert(m_mesh.indices.end(), {n, n + 1, n + 2});
}

void HomeScene::AddDisc(Rml::Vector2f centre, float radius, std::uint32_t colour) {
    // The fan's 97 directions are the same for every disc.
    static const std::array<Rml::Vector2f, 97> directions = [] {
        std::array<Rml::Vector2f, 97> out{};
        // Runs to 96 inclusive so that the last direction closes the circle, letting the loop
        // below read k + 1 without wrapping.
        for (int k = 0; k <= 96; ++k) {
            const float a = static_cast<float>(k) * 6.2831855f / 96.0f;
            out[static_cast<std::size_t>(k)] = {std::cos(a), std::sin(a)};
        }
        return out;
    }();
    for (std::size_t k = 0; k < 96; ++k) {
        AddTriangle(centre, {centre.x + radius * directions[k].x, centre.y + radius * directions[k].y},
                    {centre.x + radius * directions[k + 1].x, centre.y + radius * directions[k + 1].y}, colour);
    }
}

void HomeScene::AddLine(Rml::Vector2f from, Rml::Vector2f to, float width, std::uint32_t colour) {
    AddBand(from, to, width, [&](Rml::Vector2f a, Rml::Vector2f b, Rml::Vector2f c) { AddTriangle(a, b, c, colour); });
}

void HomeScene::AddArcStroke(Rml::Vector2f centre, float rx, float ry, float start, float end, float width, std::uint32_t colour,
                             float rotation, bool dashed) {
    // One segment per 3 dp or so of the larger radius, with a floor of 16 for small arcs. A full
    // circle of radius 64 gets 134 segments.
    const int n = std::max(16, static_cast<int>(std::max(rx, ry) * std::fabs(end - start) / 3.0f));
    const float cr = std::cos(rotation);
    const float sr = std::sin(rotation);
    auto point = [&](int i) {
        const float a = start + static_cast<float>(i) * (end - start) / static_cast<float>(n);
        const float x = rx * std::cos(a);
        const float y = ry * std::sin(a);
        return Rml::Vector2f{x * cr - y * sr + centre.x, x * sr + y * cr + centre.y};
    };
    Rml::Vector2f from = point(0);
    for (int i = 0; i < n; ++i) {
        // Dashes draw one segment in three. Segment 0 is drawn, 1 and 2 are skipped, and at 2 the
        // start point moves on to point 3 so that the next dash doesn't bridge the gap.
        if (dashed && i % 3 != 0) {
            if (i % 3 == 2) from = point(i + 1);
            continue;
        }
        const Rml::Vector2f to = point(i + 1);
        AddLine(from, to, width, colour);
        from = to;
    }
}

// Fills a horizontal band clipped to a disc, one row per dp. Rows are 1.1 dp thick so that
// neighbours overlap slightly instead of leaving seams.
void HomeScene::AddBandLines(Rml::Vector2f centre, float radius, float band_y, float band_height, std::uint32_t colour, float phase,
                             bool striped) {
    for (float y = band_y - band_height / 2.0f; y < band_y + band_height / 2.0f; y += 1.0f) {
        const float dy = y - centre.y;
        // Rows outside the disc have no chord, and the square root below would get a negative
        // number.
        if (std::fabs(dy) >= radius) continue;
        const float half = std::sqrt(radius * radius - dy * dy);
        if (!striped) {
            AddLine({centre.x - half, y}, {centre.x + half, y}, 1.1f, colour);
            continue;
        }
        for (float x = centre.x - half; x < centre.x + half; x += 1.0f) {
            // The pattern repeats every 83 dp, with 45 drawn and 38 left open, and a growing phase
            // slides it to the left. Adding 2000 keeps the fmod operand positive where the disc
            // runs past the left edge, since fmod keeps the sign of its operand.
            if (std::fmod(x + phase + 2000.0f, 83.0f) < 45.0f) AddLine({x, y}, {x + 1.0f, y}, 1.1f, colour);
        }
    }
}

void HomeScene::BuildBackdrop(float width, float height, double time) {
    m_mesh.vertices.clear();
    m_mesh.indices.clear();
    // Written as a negated comparison so that a NaN size is rejected too. The mesh is left empty
    // in that case.
    if (!(width > 0.0f) || !(height > 0.0f)) return;
    // The previous frame's vertex count serves both arrays, as they grow in step. OnRender moves
    // the mesh away, so the capacity has to be reserved again each frame.
    m_mesh.vertices.reserve(m_last_vertices);
    m_mesh.indices.reserve(m_last_vertices);
    const float W = width;
    const float H = height;
    const float t = static_cast<float>(time);
    const Rml::Vector2f C{W - 160.0f, 180.0f};
    constexpr float full = 2.0f * pi;

    // Orbits.
    for (const float radius : {290.0f, 232.0f, 170.0f, 112.0f, 64.0f}) {
        AddArcStroke(C, radius, radius, 0.0f, full, 0.65f, ColourWord(22, 28, 41, 140), 0.0f, radius == 290.0f || radius == 64.0f);
    }
    // Star.
    AddCircle(C, 30.0f + 6.0f * std::sin(0.25f * pi * t), Orange(0.1));
    AddArcStroke(C, 18.0f, 18.0f, 0.0f, full, 0.8f, Orange(0.35));
    AddCircle(C, 13.0f, Orange(0.85));
    // Planets.
    constexpr float radii[] = {64.0f, 112.0f, 170.0f, 232.0f, 290.0f};
    constexpr float periods[] = {9.0f, 22.0f, 41.0f, 70.0f, 120.0f};
    constexpr float phases[] = {0.0f, 8.0f, 14.0f, 50.0f, 30.0f};
    for (int k = 0; k < 5; ++k) {
        // Periods and phases are in seconds. The fourth planet starts 50/70 of the way round and
        // takes 70 seconds per turn.
        const float angle = (t + phases[k]) * full / periods[k];
        const Rml::Vector2f P{C.x + radii[k] * std::cos(angle), C.y + radii[k] * std::sin(angle)};
        switch (k) {
        case 0: AddCircle(P, 4.0f, ColourWord(94, 178, 201, 216)); break;
        case 1: {
            AddArcStroke(P, 16.0f, 16.0f, 0.0f, full, 0.55f, ColourWord(41, 47, 59, 127), 0.0f, true);
            AddCircle(P, 7.0f, ColourWord(72, 81, 102, 216));
            const float moon = 0.5f * pi * t;
            AddCircle({P.x + 16.0f * std::cos(moon), P.y + 16.0f * std::sin(moon)}, 2.0f, ColourWord(141, 149, 164, 216));
            break;
        }
        case 2: {
            const std::uint32_t ring = ColourWord(117, 81, 38, 178);
            // The upper half of the ring goes down first, the opaque disc hides its middle, and
            // the lower half follows after the rim. That order makes the ring pass behind and in
            // front of the planet.
            AddArcStroke(P, 20.0f, 5.0f, pi, full, 1.0f, ring, -0.35f);
            AddCircle(P, 11.0f, ColourWord(42, 32, 24, 255));
            AddArcStroke(P, 11.0f, 11.0f, 0.0f, full, 0.8f, ring);
            AddArcStroke(P, 20.0f, 5.0f, 0.0f, pi, 1.0f, ring, -0.35f);
            break;
        }
        case 3: AddCircle(P, 5.0f, ColourWord(60, 115, 130, 140)); break;
        default: {
            const std::uint32_t colour = ColourWord(86, 93, 108, 165);
            AddTriangle({P.x - 4.0f, P.y}, {P.x, P.y - 4.0f}, {P.x + 4.0f, P.y}, colour);
            AddTriangle({P.x - 4.0f, P.y}, {P.x + 4.0f, P.y}, {P.x, P.y + 4.0f}, colour);
            break;
        }
        }
    }
    // The ringed giant.
    const Rml::Vector2f G{70.0f, H - 30.0f};
    constexpr float tilt = -0.24434611f;
    // Far half of the ring, drawn before the opaque body; the near half comes after the shading
    // and rim.
    AddArcStroke(G, 124.0f, 30.0f, pi, full, 5.0f, ColourWord(31, 39, 59, 191), tilt);
    AddCircle(G, 78.0f, ColourWord(16, 21, 31, 255));
    for (const float offset : {-38.0f, -14.0f, 10.0f, 38.0f}) {
        AddBandLines(G, 78.0f, G.y + offset, 7.0f, ColourWord(23, 30, 47, 216), 0.0f, false);
    }
    for (const float offset : {-26.0f, 24.0f}) {
        AddBandLines(G, 78.0f, G.y + offset, 4.0f, ColourWord(27, 34, 51, 204), 9.0f * t, true);
    }
    // Shades the body row by row, leaving a lit crescent on the right. 6084 is 78 squared, and the
    // shadow's right edge is the same circle moved 36 dp left and 2 dp up. At k = 0 the shadow
    // runs from x = -8 to about 112, while the disc reaches 148. The max() calls keep the square
    // roots real once k + 2 passes 78, and rows where the shadow has no width are skipped.
    for (int k = -77; k <= 77; ++k) {
        const float s1 = std::sqrt(std::max(0.0f, 6084.0f - static_cast<float>(k * k)));
        const float s2 = std::sqrt(std::max(0.0f, 6084.0f - static_cast<float>((k + 2) * (k + 2))));
        const float left = 70.0f - s1;
        const float right = 70.0f + std::min(s1, s2 - 36.0f);
        const float y = G.y + static_cast<float>(k);
        if (right > left) AddLine({left, y}, {right, y}, 1.0f, ColourWord(4, 6, 10, 114));
    }
    AddArcStroke(G, 78.0f, 78.0f, 0.0f, full, 1.2f, ColourWord(38, 49, 73, 216));
    AddArcStroke(G, 124.0f, 30.0f, 0.0f, pi, 5.0f, ColourWord(46, 56, 79, 204), tilt);
    AddArcStroke(G, 124.0f, 30.0f, 0.0f, pi, 1.0f, ColourWord(51, 35, 12, 51), tilt);
    // Stars.
    for (int i = 0; i < 26; ++i) {
        // Positions depend only on the index and the scene size, so stars hold still between
        // frames and move only on a resize.
        const float x = std::fmod(137.53f * static_cast<float>(i) + 83.0f, W);
        const float y = std::fmod(91.7f * static_cast<float>(i) + 48.0f, H);
        // Brightness swings between 0.15 and 0.65, with each star offset by its index so they
        // don't twinkle together.
        const double b = std::clamp((std::sin(1.7 * i + 1.8 * time) * 0.5 + 0.5) * 0.5 + 0.15, 0.0, 1.0);
        const std::uint32_t colour = i % 7 == 0 ? PremultipliedColour(111, 211, 238, b) : PremultipliedColour(134, 145, 168, b);
        AddCircle({x, y}, i % 6 == 0 ? 1.2f : 0.75f, colour);
    }
    // Corner marks.
    const std::uint32_t mark = ColourWord(46, 56, 79, 204);
    for (const bool right : {false, true}) {
        for (const bool bottom : {false, true}) {
            const Rml::Vector2f corner{right ? W - 18.0f : 18.0f, bottom ? H - 18.0f : 18.0f};
            AddLine(corner, {corner.x + (right ? -22.0f : 22.0f), corner.y}, 0.7f, mark);
            AddLine(corner, {corner.x, corner.y + (bottom ? -22.0f : 22.0f)}, 0.7f, mark);
        }
    }
    // Bottom ruler.
    for (int x = 112; static_cast<float>(x) < W - 72.0f; x += 16) {
        // Every eighth tick is 7 dp tall, the others 3 dp.
        const float top = (x - 112) % 128 == 0 ? H - 24.0f : H - 20.0f;
        AddLine({static_cast<float>(x), H - 17.0f}, {static_cast<float>(x), top}, 0.6f, ColourWord(31, 38, 54, 140));
    }
    // Sweep line.
    const float sweep = static_cast<float>(std::fmod(time / 14.0, 1.0)) * W;
    AddLine({sweep, 0.0f}, {sweep, H}, 0.7f, ColourWord(14, 9, 3, 14));
    // Signal bars.
    for (int k = 0; k < 6; ++k) {
        const float x = W - 105.0f + 6.0f * static_cast<float>(k);
        // Bar heights range from 7 to 22 dp, each bar lagging its left neighbour by 0.9 radians so
        // that a wave travels along the row.
        const float rise = (std::sin(1.9f * t - 0.9f * static_cast<float>(k)) * 0.5f + 0.5f) * 15.0f + 7.0f;
        AddLine({x, H - 30.0f}, {x, H - 30.0f - rise}, 3.0f, k == 3 ? Orange(0.65) : PremultipliedColour(58, 70, 99, 0.9));
    }
    m_last_vertices = m_mesh.vertices.size();
}

void HomeScene::OnRender() {
    Rml::Context* context = GetContext();
    Rml::RenderManager* manager = GetRenderManager();
    if (context == nullptr || manager == nullptr) return;
    const float ratio = context->GetDensityIndependentPixelRatio();
    const Rml::Vector2f box = GetBoxSize(Rml::BoxArea::content);
    const float width = box.x / ratio;
    const float height = box.y / ratio;
    const double now = clock ? clock() : Elapsed();
    // A negative start time means no frame has been drawn yet. It is recorded even under reduced
    // motion, which merely pins t to zero.
    if (m_start_time < 0.0) m_start_time = now;
    const double t = reduced_motion ? 0.0 : now - m_start_time;

    BuildBackdrop(width, height, t);
    // The builder works in dp, so positions are scaled to pixels here, before the mesh is handed
    // over.
    for (Rml::Vertex& vertex : m_mesh.vertices) {
        vertex.position.x *= ratio;
        vertex.position.y *= ratio;
    }
    const Rml::Vector2f offset = GetAbsoluteOffset(Rml::BoxArea::content);
    m_geometry = manager->MakeGeometry(std::move(m_mesh));
    // Puts the moved-from mesh back into a known empty state for the next frame.
    m_mesh = {};
    m_geometry.Render(offset);
    ships.Render(*manager, offset, t, width, height, ratio, reduced_motion);
}

RomCartridge::RomCartridge(const Rml::String& tag) : Rml::Element(tag) {}
RomCartridge::~RomCartridge() = default;

void RomCartridge::OnRender() {
    Rml::Element* tile = GetParentNode();
    Rml::Context* context = GetContext();
    Rml::RenderManager* manager = GetRenderManager();
    if (tile == nullptr || context == nullptr || manager == nullptr) return;
    const float s = context->GetDensityIndependentPixelRatio();
    const Rml::Vector2f box = GetBoxSize(Rml::BoxArea::content);
    const float W = box.x;
    const float H = box.y;
    // The states are read from the parent tile, so the silhouette follows focus or hover anywhere
    // on the tile.
    const CartridgeColours colours = CartridgeColoursOf(tile->IsPseudoClassSet("focus"), tile->IsPseudoClassSet("hover"),
                                                        tile->IsClassSet("selected"), tile->IsClassSet("loaded"));
    Rml::Mesh mesh;
    // Appends a rectangle with its two top corners cut off, inset by d pixels. The six corners
    // form a convex outline, so a fan of four triangles from the first corner fills it.
    auto shape = [&](float d, std::uint32_t rgb) {
        const Rml::ColourbPremultiplied colour{static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                                               static_cast<std::uint8_t>(rgb), 255};
        const float cut = 14.0f * s;
        const Rml::Vector2f corners[] = {{cut + d, d}, {W - d - cut, d}, {W - d, cut + d}, {W - d, H - d}, {d, H - d}, {d, cut + d}};
        const int base = static_cast<int>(mesh.vertices.size());
        for (const Rml::Vector2f& corner : corners) mesh.vertices.push_back({corner, colour, {0.0f, 0.0f}});
        for (int i = 1; i <= 4; ++i) mesh.indices.insert(mesh.indices.end(), {base, base + i, base + i + 1});
    };
    // The outline is filled whole and the face laid over it, leaving a 2 dp border. At a ratio of
    // 1.5 the inset is 3 pixels and the corner cut 21.
    shape(0.0f, colours.outline);
    shape(2.0f * s, colours.face);
    m_geometry = manager->MakeGeometry(std::move(mesh));
    m_geometry.Render(GetAbsoluteOffset(Rml::BoxArea::content));
}

}  // namespace zvk::launcher
