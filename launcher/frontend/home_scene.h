// The home page's scene elements: the animated backdrop with its three ships (`HomeScene`,
// tag "home-scene") and the cartridge silhouette behind each game-image tile (`RomCartridge`,
// tag "rom-cartridge"). Both build their triangles on the CPU every frame in dp and scale only
// the final positions to pixels. Included through frontend.h.
#pragma once

#include "launcher/ui/ui.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zvk::launcher {

// ---- The ships file and its models ------------------------------------------------------------

/// One joint of a ship's table; the file's 16-byte form.
struct ShipJoint {
    std::int32_t parent = -1;   // -1 the root, otherwise an earlier joint
    float x = 0.0f, y = 0.0f, z = 0.0f;
};
static_assert(sizeof(ShipJoint) == 16);

struct ShipPoint {
    float x = 0.0f, y = 0.0f, z = 0.0f;
};

struct ShipPart {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> pixels;   // RGBA, row by row
    Rml::CallbackTexture texture;       // made on the part's first draw
};

struct ShipVertex {
    ShipPoint position;
    std::int32_t joint = 0;
};

struct ShipCorner {
    std::int32_t vertex = 0;
    float u = 0.0f, v = 0.0f;
};

struct ShipTriangle {
    std::int32_t part = -1;   // -1 untextured
    std::array<ShipCorner, 3> corners{};
};

struct ShipEngine {
    std::int32_t joint = 0;
    ShipPoint position;
    float size = 0.0f;
};

struct Ship {
    std::vector<ShipPart> parts;
    std::vector<ShipJoint> joints;
    std::vector<ShipVertex> vertices;
    std::vector<ShipTriangle> triangles;
    ShipPoint centre;     // of the rest pose's box
    float scale = 1.0f;   // 1 / max(extents, 1)
    std::vector<ShipEngine> engines;   // at most two
};

/// The ships of one home scene and where they come from.
struct ShipModel {
    std::vector<Ship> ships;
    std::filesystem::path path;
    std::string key;   // the game-image path as UTF-8
    double retry_time = 0.0;
    /// Files written before the scene was made are ignored.
    std::filesystem::file_time_type minimum_file_time = std::filesystem::file_time_type::min();
};

inline constexpr std::size_t ship_file_minimum_size = 12;
inline constexpr std::size_t ship_file_maximum_size = 8 * 1024 * 1024;

/// The ships file's bytes for the key: the three ships, or none when the magic or the key are
/// another file's (ignored). Throws std::runtime_error "Invalid home model size", "Invalid home
/// model field", "Invalid home model coordinate", "Truncated home model" or "Trailing home model
/// data".
std::vector<Ship> ReadShipModel(std::span<const std::uint8_t> bytes, std::string_view key);
/// Reads the model's file into its ships, which change only when the whole file was read; a file
/// older than the minimum time, another magic or another key changes nothing. Throws as above.
void LoadShipModel(ShipModel& model);

/// The point posed through its joint chain (at most 64 links), in place and returned; joints 1
/// and 2 sway about x when asked. Throws std::out_of_range for an index past the table.
ShipPoint ShipJointPosition(ShipPoint& point, std::int32_t joint, std::span<const ShipJoint> joints, float time, bool sway);

/// Where a ship flies at a time: a cubic path across the page, visible 36 s of every 150 s.
struct ShipPose {
    bool visible = false;
    float phase = 0.0f;   // p: seconds into the ship's 150 s cycle
    ShipPoint position;
    ShipPoint direction;
    float roll = 0.0f;
    float scale = 0.65f;
};
ShipPose ShipFlightPose(int ship, double time, float width, float height);

/// A ship's camera frame for one frame of the scene.
struct ShipCamera {
    ShipPoint position, right, up, forward;
    float focal = 1.0f;
    float width = 0.0f, height = 0.0f;   // dp
    float time = 0.0f;
    float scale = 0.65f;
};
ShipCamera ShipCameraOf(const ShipPose& pose, double time, float width, float height);

struct ProjectedPoint {
    float x = 0.0f, y = 0.0f, depth = 0.0f;
};
/// One model point (of a joint, swaying) onto the page in dp.
ProjectedPoint ProjectShipVertex(const Ship& ship, const ShipCamera& camera, ShipPoint point, std::int32_t joint);

/// One triangle of a ship's frame, projected.
struct ShipDrawTriangle {
    std::int32_t part = -1;
    std::array<ProjectedPoint, 3> points{};
    std::array<Rml::Vector2f, 3> tex{};
    std::array<Rml::ColourbPremultiplied, 3> colours{};
};
/// One ship's frame: its triangles far to near, and the space the build reuses from frame to frame.
struct ShipFrame {
    std::vector<ShipDrawTriangle> triangles;
    std::vector<ProjectedPoint> vertices;   // each model vertex projected once
    std::vector<ShipDrawTriangle> flames;
    std::vector<std::uint32_t> keys;        // by build index: the depth sum's order key
    std::vector<std::uint32_t> order;
    std::vector<std::uint32_t> scratch;
};
/// The hull and flames of ship `index` at a time, sorted far to near (stable); empty when the
/// ship is hidden or fully faded.
void BuildShipTriangles(const Ship& ship, int index, double time, float width, float height, ShipFrame& frame);

/// The ships of a home scene: their model, loaded and retried by the draw itself.
class RomShips {
public:
    RomShips();
    /// A new path or key drops the ships and loads at the next frame.
    void SetSource(const std::filesystem::path& path, const std::string& key);
    /// Nothing under reduced motion or without a key; otherwise loads when due and draws every
    /// visible ship at the offset (pixels), time in seconds, size in dp.
    void Render(Rml::RenderManager& manager, Rml::Vector2f offset, double time, float width, float height, float dp_ratio,
                bool reduced_motion);
    ShipModel& Model() { return m_model; }
    /// The clock the retry time is measured on; the scene's time unless set.
    std::function<double()> clock;

private:
    ShipModel m_model;
    ShipFrame m_frame;
    std::vector<Rml::Geometry> m_batches;
};

// ---- The elements -----------------------------------------------------------------------------

/// The home page's backdrop element.
class HomeScene final : public Rml::Element {
public:
    explicit HomeScene(const Rml::String& tag);
    ~HomeScene() override;

    void OnRender() override;

    /// The frame's backdrop triangles (in dp) for a size and time, into the mesh.
    void BuildBackdrop(float width, float height, double time);
    const Rml::Mesh& GetMesh() const { return m_mesh; }

    /// The colour word is stored as written, lowest byte red (callers premultiply).
    void AddTriangle(Rml::Vector2f a, Rml::Vector2f b, Rml::Vector2f c, std::uint32_t colour);
    /// A filled disc: a fan of 96 triangles.
    void AddDisc(Rml::Vector2f centre, float radius, std::uint32_t colour);
    void AddCircle(Rml::Vector2f centre, float radius, std::uint32_t colour) { AddDisc(centre, radius, colour); }
    void AddLine(Rml::Vector2f from, Rml::Vector2f to, float width, std::uint32_t colour);
    void AddArcStroke(Rml::Vector2f centre, float rx, float ry, float start, float end, float width, std::uint32_t colour,
                      float rotation = 0.0f, bool dashed = false);
    void AddBandLines(Rml::Vector2f centre, float radius, float band_y, float band_height, std::uint32_t colour, float phase,
                      bool striped);

    bool reduced_motion = false;
    /// Seconds of the UI library's elapsed-time clock unless set.
    std::function<double()> clock;
    RomShips ships;

private:
    Rml::Mesh m_mesh;
    Rml::Geometry m_geometry;
    double m_start_time = -1.0;
    std::size_t m_last_vertices = 0;   // the last frame's count, reserved up front
};

/// The cartridge silhouette of a game-image tile, coloured by the tile's state.
class RomCartridge final : public Rml::Element {
public:
    explicit RomCartridge(const Rml::String& tag);
    ~RomCartridge() override;
    void OnRender() override;

private:
    Rml::Geometry m_geometry;
};

/// The outline and face colours (0xRRGGBB) of a tile's cartridge.
struct CartridgeColours {
    std::uint32_t outline = 0;
    std::uint32_t face = 0;
};
CartridgeColours CartridgeColoursOf(bool focused, bool hovered, bool selected, bool loaded);

/// (r, g, b) at alpha x as premultiplied bytes in a colour word (lowest byte red).
std::uint32_t PremultipliedColour(std::uint32_t r, std::uint32_t g, std::uint32_t b, double alpha);
/// Bytes already premultiplied, as a colour word.
constexpr std::uint32_t ColourWord(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
    return r | (g << 8) | (b << 16) | (a << 24);
}

}  // namespace zvk::launcher
