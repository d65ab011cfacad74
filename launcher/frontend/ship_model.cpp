// The home scene's ships: the reader of "frontend-ships.bin" (written by the setup helper, so read
// as untrusted bytes with every count and coordinate checked), the joint chains, the flight paths
// and the per-frame projection into depth-sorted, per-part batches.
#include "launcher/frontend/home_scene.h"
#include "platform/file.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <system_error>

namespace zvk::launcher {
namespace {

constexpr std::int32_t ship_magic = 0x3253565A;   // "ZVS2", little-endian
constexpr std::int32_t ship_count = 3;
constexpr std::int32_t max_key_length = 32768;
constexpr std::int32_t max_parts = 64;
constexpr std::int32_t max_part_size = 128;
constexpr std::int32_t max_joints = 64;
constexpr std::int32_t max_vertices = 4096;
constexpr std::int32_t max_triangles = 8192;
constexpr float max_coordinate = 65536.0f;
// Parents come before their children in a file's joint table, so a chain over max_joints joints
// has at most 64 steps and this limit cuts none of them short. It bounds the walk for joint tables
// built elsewhere.
constexpr int max_chain_steps = 64;
constexpr double retry_seconds = 2.0;
// The count for two engines: each has 2 cones of 4 bands with 10 quads of 2 triangles, which is
// 160, plus 16 for the glow, so 176 each and 352 together. It only sizes reservations.
constexpr std::size_t flame_triangles = 352;

[[noreturn]] void Fail(const char* text) { throw std::runtime_error(text); }

/// Little-endian reads over the file's bytes; every short read is "Truncated home model".
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    std::int32_t Int() {
        std::uint8_t raw[4];
        Take(raw, 4);
        // The bytes are widened to unsigned before shifting, since a top byte of 0x80 or more
        // would not fit a signed int when shifted by 24.
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(raw[0]) | static_cast<std::uint32_t>(raw[1]) << 8 |
                                         static_cast<std::uint32_t>(raw[2]) << 16 | static_cast<std::uint32_t>(raw[3]) << 24);
    }
    // Both limits are inclusive. Callers pass limits made from counts read earlier, so that later
    // indexing needs no further check.
    std::int32_t Count(std::int32_t minimum, std::int32_t maximum) {
        const std::int32_t value = Int();
        if (value < minimum || value > maximum) Fail("Invalid home model field");
        return value;
    }
    float Coordinate() {
        const float value = std::bit_cast<float>(static_cast<std::uint32_t>(Int()));
        // The finite test is needed beside the range test, because a NaN compares false with the
        // limit and would pass it.
        if (!std::isfinite(value) || std::fabs(value) > max_coordinate) Fail("Invalid home model coordinate");
        return value;
    }
    std::span<const std::uint8_t> Bytes(std::size_t count) {
        // Compares with what is left instead of adding to m_at, so a huge count cannot wrap. m_at
        // never passes the size, which keeps the subtraction valid. The returned span points into
        // the caller's bytes and lives only as long as they do.
        if (count > m_bytes.size() - m_at) Fail("Truncated home model");
        const std::span<const std::uint8_t> out = m_bytes.subspan(m_at, count);
        m_at += count;
        return out;
    }
    bool AtEnd() const { return m_at == m_bytes.size(); }

private:
    void Take(std::uint8_t* out, std::size_t count) {
        const std::span<const std::uint8_t> bytes = Bytes(count);
        std::memcpy(out, bytes.data(), count);
    }
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_at = 0;
};

ShipPoint Sub(ShipPoint a, ShipPoint b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
ShipPoint Add(ShipPoint a, ShipPoint b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
ShipPoint Mul(ShipPoint a, float s) { return {a.x * s, a.y * s, a.z * s}; }
ShipPoint Cross(ShipPoint a, ShipPoint b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
ShipPoint Normalise(ShipPoint a) {
    // The floor turns a zero vector into a zero result instead of a division by zero.
    const float length = std::max(std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z), 0.00001f);
    return Mul(a, 1.0f / length);
}

/// The rest pose's box: every vertex through its chain without sway.
void RestBounds(Ship& ship) {
    ShipPoint low{max_coordinate, max_coordinate, max_coordinate};
    ShipPoint high{-max_coordinate, -max_coordinate, -max_coordinate};
    for (const ShipVertex& vertex : ship.vertices) {
        // A copy, because ShipJointPosition moves its argument in place and the stored vertex must
        // stay in its joint's own space.
        ShipPoint p = vertex.position;
        ShipJointPosition(p, vertex.joint, ship.joints, 0.0f, false);
        low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
        high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
    }
    ship.centre = Mul(Add(low, high), 0.5f);
    // The longest side becomes 1 after scaling: a box of 40 by 10 by 80 gets a scale of 1/80. The
    // floor of 1 avoids dividing by zero and leaves models smaller than one unit at their own
    // size.
    const float extent = std::max({high.x - low.x, high.y - low.y, high.z - low.z, 1.0f});
    ship.scale = 1.0f / extent;
}

/// The nozzle of one side: the first z slice (from the back) wide enough in both directions.
void FindEngine(Ship& ship, std::vector<const ShipVertex*>& side, std::int32_t joint) {
    if (side.empty()) return;
    std::sort(side.begin(), side.end(), [](const ShipVertex* a, const ShipVertex* b) { return a->position.z < b->position.z; });
    const float low = side.front()->position.z;
    const float range = side.back()->position.z - low;
    // A side with no depth has no back to search, so it gets no engine.
    if (!(range > 0.0f)) return;
    for (std::size_t i = 0; i < side.size(); ++i) {
        const float z = side[i]->position.z;
        if (i > 0 && side[i - 1]->position.z == z) continue;   // each distinct z once
        float min_x = std::numeric_limits<float>::max(), max_x = -min_x, min_y = min_x, max_y = -min_x;
        for (const ShipVertex* vertex : side) {
            // The slice takes in vertices within 0.01 on either side of z. The vertex that gave z
            // is always among them, so the extreme starting values are replaced.
            if (std::fabs(vertex->position.z - z) > 0.01f) continue;
            min_x = std::min(min_x, vertex->position.x);
            max_x = std::max(max_x, vertex->position.x);
            min_y = std::min(min_y, vertex->position.y);
            max_y = std::max(max_y, vertex->position.y);
        }
        const float smaller = std::min(max_x - min_x, max_y - min_y);
        // With a range of 50 the slice must be more than 1 unit wide in both x and y, which passes
        // over points and thin edges at the back. A slice of 4 by 2 then gives a size of 0.45 * 2
        // = 0.9. The engine takes its centre from this slice but its z from the rearmost vertex.
        if (smaller > 0.02f * range) {
            ship.engines.push_back({joint, {(min_x + max_x) * 0.5f, (min_y + max_y) * 0.5f, low}, 0.45f * smaller});
            return;
        }
    }
}

void DeriveEngines(Ship& ship) {
    // Vertices that no triangle uses are never drawn, so they must not shift the width or the
    // nozzle search.
    std::vector<bool> used(ship.vertices.size(), false);
    for (const ShipTriangle& triangle : ship.triangles) {
        for (const ShipCorner& corner : triangle.corners) used[static_cast<std::size_t>(corner.vertex)] = true;
    }
    float widest = 0.0f;
    bool swaying = false;
    for (std::size_t i = 0; i < ship.vertices.size(); ++i) {
        const ShipVertex& vertex = ship.vertices[i];
        swaying = swaying || vertex.joint == 1 || vertex.joint == 2;
        if (used[i]) widest = std::max(widest, std::fabs(vertex.position.x));
    }
    // The pointers refer into ship.vertices, which must not be resized until both searches are
    // done.
    std::array<std::vector<const ShipVertex*>, 2> sides;
    for (std::size_t i = 0; i < ship.vertices.size(); ++i) {
        if (!used[i]) continue;
        const ShipVertex& vertex = ship.vertices[i];
        // With vertices on joints 1 or 2, those joints are the two sides. Otherwise the sides are
        // the outer parts of joint 0: with a widest x of 10, vertices beyond 6.5 and below -6.5.
        if (swaying) {
            if (vertex.joint == 1) sides[0].push_back(&vertex);
            if (vertex.joint == 2) sides[1].push_back(&vertex);
        } else if (vertex.joint == 0) {
            if (vertex.position.x > 0.65f * widest) sides[0].push_back(&vertex);
            if (vertex.position.x < -0.65f * widest) sides[1].push_back(&vertex);
        }
    }
    // Positions are still in the joint's own space, so the joint is stored with the engine and the
    // flames later sway with the part they come from.
    FindEngine(ship, sides[0], swaying ? 1 : 0);
    FindEngine(ship, sides[1], swaying ? 2 : 0);
}

Ship ReadShip(Reader& in) {
    Ship ship;
    // Zero parts is allowed; the part check below then accepts only -1, so every triangle is
    // untextured.
    const std::int32_t parts = in.Count(0, max_parts);
    ship.parts.resize(static_cast<std::size_t>(parts));
    for (ShipPart& part : ship.parts) {
        part.width = in.Count(1, max_part_size);
        part.height = in.Count(1, max_part_size);
        const std::span<const std::uint8_t> pixels = in.Bytes(static_cast<std::size_t>(part.width) * part.height * 4);
        // Copied, because the span refers to the file's bytes, which LoadShipModel frees when it
        // returns, while the texture is made later.
        part.pixels.assign(pixels.begin(), pixels.end());
    }
    const std::int32_t joints = in.Count(1, max_joints);
    ship.joints.resize(static_cast<std::size_t>(joints));
    for (std::int32_t i = 0; i < joints; ++i) {
        ShipJoint& joint = ship.joints[static_cast<std::size_t>(i)];
        // A parent must come earlier in the table, which rules out loops. Joint 0 can only have
        // -1, so it is always a root.
        joint.parent = in.Count(-1, i - 1);
        joint.x = in.Coordinate();
        joint.y = in.Coordinate();
        joint.z = in.Coordinate();
    }
    const std::int32_t vertices = in.Count(3, max_vertices);
    ship.vertices.resize(static_cast<std::size_t>(vertices));
    for (ShipVertex& vertex : ship.vertices) {
        vertex.position.x = in.Coordinate();
        vertex.position.y = in.Coordinate();
        vertex.position.z = in.Coordinate();
        vertex.joint = in.Count(0, joints - 1);
    }
    // Needs the joints and vertices but not the triangles, so vertices without a triangle count
    // towards the box too.
    RestBounds(ship);
    const std::int32_t triangles = in.Count(1, max_triangles);
    ship.triangles.resize(static_cast<std::size_t>(triangles));
    for (ShipTriangle& triangle : ship.triangles) {
        triangle.part = in.Count(-1, parts - 1);
        for (ShipCorner& corner : triangle.corners) {
            corner.vertex = in.Count(0, vertices - 1);
            corner.u = in.Coordinate();
            corner.v = in.Coordinate();
        }
    }
    // Runs last, since it indexes vertices through the corners and those have been range-checked
    // by now.
    DeriveEngines(ship);
    return ship;
}

// Truncates instead of rounding: 0.78 * 255 = 198.9 gives 198.
std::uint8_t AlphaByte(double alpha) { return static_cast<std::uint8_t>(std::clamp(alpha, 0.0, 1.0) * 255.0); }

// Colour channels are scaled by the alpha byte, not the exact alpha, so none can exceed it.
// 0xFF642C at 0.5 has alpha 127 and becomes 127, 49, 21.
Rml::ColourbPremultiplied Premultiply(std::uint32_t rgb, double alpha) {
    const std::uint32_t a = AlphaByte(alpha);
    return {static_cast<std::uint8_t>(((rgb >> 16) & 0xFF) * a / 255), static_cast<std::uint8_t>(((rgb >> 8) & 0xFF) * a / 255),
            static_cast<std::uint8_t>((rgb & 0xFF) * a / 255), static_cast<std::uint8_t>(a)};
}

void AddFlatTriangle(std::vector<ShipDrawTriangle>& out, const ProjectedPoint& a, const ProjectedPoint& b, const ProjectedPoint& c,
                     Rml::ColourbPremultiplied ca, Rml::ColourbPremultiplied cb, Rml::ColourbPremultiplied cc) {
    ShipDrawTriangle triangle;
    triangle.points = {a, b, c};
    triangle.colours = {ca, cb, cc};
    out.push_back(triangle);
}

// One shell of a flame, with radius and length in the ship's model units. The colours run from the
// nozzle to the tip, one for each station in the tables below.
struct FlameCone {
    float radius;
    float length;
    double alpha_scale;
    std::array<std::uint32_t, 5> colours;
};

// Five rings along a cone, as fractions of its length and radius. The flame bulges at 16% of its
// length, then narrows to a point whose alpha is 0, so the tip has no hard edge.
constexpr std::array<float, 5> station_distance = {0.0f, 0.16f, 0.48f, 0.78f, 1.0f};
constexpr std::array<float, 5> station_radius = {0.62f, 1.0f, 0.67f, 0.31f, 0.0f};
constexpr std::array<double, 5> station_alpha = {0.48, 0.58, 0.4, 0.17, 0.0};

void AddFlames(const Ship& ship, const ShipCamera& camera, int index, double time, double fade, std::vector<ShipDrawTriangle>& out) {
    const double t = std::max(time, 0.0);
    // A 3.8 second burn cycle, shifted by 1.17 seconds per ship. The pulse eases in over the first
    // 0.22 seconds, holds at 1, eases out between 2.55 and 2.95 and is 0 for the rest. At e =
    // 0.11, b is 0.5 and the pulse 0.5; at e = 2.75, a is 0.5 and the pulse is again 0.5.
    const double e = std::fmod(1.17 * index + t, 3.8);
    const double a = std::clamp((e - 2.55) / 0.4, 0.0, 1.0);
    const double b = std::clamp(e / 0.22, 0.0, 1.0);
    const double pulse = (1.0 - a * a * (3.0 - 2.0 * a)) * b * b * (3.0 - 2.0 * b);
    if (pulse <= 0.001) return;
    for (std::size_t j = 0; j < ship.engines.size(); ++j) {
        const ShipEngine& engine = ship.engines[j];
        // Stays between 0.8 and 1.0. The engine number shifts one wave and the ship number the
        // other, so flames do not flicker in step.
        const double flicker = 0.9 + 0.065 * std::sin(2.1 * static_cast<double>(j) + 23.0 * t) + 0.035 * std::sin(41.0 * t + index);
        const float length = static_cast<float>((2.4 * pulse + 5.6) * engine.size * flicker);
        // A wide outer flame with a brighter core inside it, 53% as wide and 68% as long. At full
        // pulse, size 0.5 and flicker 0.9 the outer length is 8 * 0.5 * 0.9 = 3.6.
        const FlameCone cones[] = {
            {engine.size, length, 1.0, {0x6DBBFF, 0x7894FF, 0xFFA14A, 0xFF642C, 0xE84B22}},
            {0.53f * engine.size, 0.68f * length, 1.5, {0xE8FAFF, 0xFFFFFF, 0xFFF4C2, 0xFFC866, 0xFFA144}},
        };
        for (const FlameCone& cone : cones) {
            std::array<std::array<ProjectedPoint, 10>, 5> ring{};
            std::array<Rml::ColourbPremultiplied, 5> colour{};
            for (std::size_t n = 0; n < 5; ++n) {
                colour[n] = Premultiply(cone.colours[n], std::min(station_alpha[n] * pulse * fade * cone.alpha_scale, 1.0));
                const float r = cone.radius * station_radius[n];
                // The ship's back is at low z, so the flame grows towards smaller z, starting just
                // behind the nozzle.
                const float z = engine.position.z - 0.035f * engine.size - cone.length * station_distance[n];
                for (std::size_t i = 0; i < 10; ++i) {
                    const float angle = static_cast<float>(2.0 * std::numbers::pi * static_cast<double>(i) / 10.0);
                    ring[n][i] = ProjectShipVertex(
                        ship, camera, {engine.position.x + r * std::cos(angle), engine.position.y + r * std::sin(angle), z}, engine.joint);
                }
            }
            // Joins each ring to the next with two triangles per side, and k wraps from 9 to 0 to
            // close the ring. At the tip all ten points coincide, so the second triangle there has
            // no area, but it still counts in flame_triangles.
            for (std::size_t n = 0; n < 4; ++n) {
                for (std::size_t i = 0; i < 10; ++i) {
                    const std::size_t k = (i + 1) % 10;
                    AddFlatTriangle(out, ring[n][i], ring[n][k], ring[n + 1][k], colour[n], colour[n], colour[n + 1]);
                    AddFlatTriangle(out, ring[n][i], ring[n + 1][k], ring[n + 1][i], colour[n], colour[n + 1], colour[n + 1]);
                }
            }
        }
        // A flat disc of 16 triangles behind the nozzle, wider than the flame and of one colour
        // throughout.
        const Rml::ColourbPremultiplied glow = Premultiply(0xC9ECFF, 0.7 * pulse * fade);
        const float glow_z = engine.position.z - 0.05f * engine.size;
        const float glow_radius = 1.35f * engine.size;
        const ProjectedPoint centre = ProjectShipVertex(ship, camera, {engine.position.x, engine.position.y, glow_z}, engine.joint);
        for (int i = 0; i < 16; ++i) {
            const float a0 = static_cast<float>(2.0 * std::numbers::pi * i / 16.0);
            const float a1 = static_cast<float>(2.0 * std::numbers::pi * (i + 1) / 16.0);
            const ProjectedPoint p0 = ProjectShipVertex(
                ship, camera, {engine.position.x + glow_radius * std::cos(a0), engine.position.y + glow_radius * std::sin(a0), glow_z},
                engine.joint);
            const ProjectedPoint p1 = ProjectShipVertex(
                ship, camera, {engine.position.x + glow_radius * std::cos(a1), engine.position.y + glow_radius * std::sin(a1), glow_z},
                engine.joint);
            AddFlatTriangle(out, centre, p0, p1, glow, glow, glow);
        }
    }
}

}  // namespace

std::vector<Ship> ReadShipModel(std::span<const std::uint8_t> bytes, std::string_view key) {
    if (bytes.size() < ship_file_minimum_size || bytes.size() > ship_file_maximum_size) Fail("Invalid home model size");
    Reader in(bytes);
    const std::int32_t magic = in.Int();
    // Two outcomes are kept apart: damaged data throws, while a different positive magic or
    // another key returns an empty list, meaning that the file is not the wanted one.
    if (magic < 0) Fail("Invalid home model field");
    if (magic != ship_magic) return {};
    const std::int32_t key_length = in.Count(1, max_key_length);
    const std::span<const std::uint8_t> file_key = in.Bytes(static_cast<std::size_t>(key_length));
    if (std::string_view(reinterpret_cast<const char*>(file_key.data()), file_key.size()) != key) return {};
    in.Count(ship_count, ship_count);
    std::vector<Ship> ships;
    ships.reserve(ship_count);
    for (std::int32_t i = 0; i < ship_count; ++i) ships.push_back(ReadShip(in));
    if (!in.AtEnd()) Fail("Trailing home model data");
    return ships;
}

void LoadShipModel(ShipModel& model) {
    std::error_code error;
    const std::filesystem::file_time_type written = std::filesystem::last_write_time(model.path, error);
    if (error) Fail("Invalid home model size");
    // A file older than the minimum time is left unread without an error, so the model keeps what
    // it has and the caller may try again later.
    if (written < model.minimum_file_time) return;
    std::vector<std::uint8_t> bytes;
    if (platform::read_regular_file(model.path, ship_file_maximum_size, bytes) != platform::ReadFileResult::read) {
        Fail("Invalid home model size");
    }
    std::vector<Ship> ships = ReadShipModel(bytes, model.key);
    // Replaced only after the whole file has been read, so a partly read model never reaches
    // model.ships.
    if (!ships.empty()) model.ships = std::move(ships);
}

// Carries a point from its joint's space to the ship's by walking up to the root. At each joint it
// turns about the x axis, then moves by the joint's offset. The result is both written to point
// and returned. With sway, joints 1 and 2 swing up to 0.32 radians, slightly out of step; without
// it, time has no effect.
ShipPoint ShipJointPosition(ShipPoint& point, std::int32_t joint, std::span<const ShipJoint> joints, float time, bool sway) {
    std::int32_t j = joint;
    for (int steps = 0; j >= 0 && steps < max_chain_steps; ++steps) {
        if (static_cast<std::size_t>(j) >= joints.size()) throw std::out_of_range("ship joint index past the joint table");
        float angle = 0.0f;
        if (sway && j == 1) angle = std::sin(1.15f * time + 0.15f) * 0.32f;
        if (sway && j == 2) angle = std::sin(1.15f * time - 0.15f) * 0.32f;
        const ShipJoint& link = joints[static_cast<std::size_t>(j)];
        const float c = std::cos(angle);
        const float s = std::sin(angle);
        // The right side is built in full from the old point before the assignment, so the new z
        // still uses the old y.
        point = {point.x + link.x, point.y * c - point.z * s + link.y, point.z * c + point.y * s + link.z};
        j = link.parent;
    }
    return point;
}

ShipPose ShipFlightPose(int ship, double time, float width, float height) {
    ShipPose pose;
    // Each ship flies for 36 of every 150 seconds, 46 seconds after the one before: ship 0 from 0
    // to 36, ship 1 from 46 to 82, ship 2 from 92 to 128. They never overlap. Adding 150 keeps the
    // dividend positive for these three indices.
    const double p = std::fmod(std::max(time, 0.0) + 150.0 - 46.0 * ship, 150.0);
    pose.phase = static_cast<float>(p);
    pose.visible = p < 36.0;
    const double u = p / 36.0;
    const double s = 1.0 - u;
    const double a = width / std::max(static_cast<double>(height), 1.0);
    // The sideways slope that projects to 200 units beyond the screen's edge, using the focal
    // length of 0.95 * height set in ShipCameraOf. A control point at x = -4.8 * e and z = 4.8
    // lands at -(width / 2 + 200) from the centre. Change both places together, or ships will
    // appear and vanish in view.
    const double e = (width / 2.0 + 200.0) / (0.95 * height);
    struct P3 {
        double x, y, z;
    };
    std::array<P3, 4> c{};
    switch (ship) {
    case 0: c = {P3{-4.8 * e, 1.8, 4.8}, P3{-0.75 * a, 0.35, 2.0}, P3{0.5 * a, 1.6, 3.2}, P3{4.5 * e, 1.1, 4.5}}; break;
    case 1: c = {P3{5.0 * e, 1.3, 5.0}, P3{0.6 * a, 1.6, 2.4}, P3{-0.6 * a, -0.8, 3.0}, P3{-4.8 * e, -1.1, 4.8}}; break;
    default: c = {P3{-4.2 * e, -1.1, 4.2}, P3{-0.9 * a, 0.4, 2.1}, P3{2.0 * a, 3.5, 8.0}, P3{54.0 * a, 76.0, 200.0}}; break;
    }
    // Weights of a cubic Bezier curve and of its derivative, for position and heading. At u = 0.5
    // they are 0.125, 0.375, 0.375, 0.125 and -0.75, -0.75, 0.75, 0.75. The derivative's length is
    // dropped by Normalise.
    const double w0 = s * s * s, w1 = 3 * s * s * u, w2 = 3 * s * u * u, w3 = u * u * u;
    const double d0 = -3 * s * s, d1 = 3 * s * s - 6 * s * u, d2 = 6 * s * u - 3 * u * u, d3 = 3 * u * u;
    auto at = [&](double P3::*axis, double k0, double k1, double k2, double k3) {
        return static_cast<float>(k0 * (c[0].*axis) + k1 * (c[1].*axis) + k2 * (c[2].*axis) + k3 * (c[3].*axis));
    };
    pose.position = {at(&P3::x, w0, w1, w2, w3), at(&P3::y, w0, w1, w2, w3), at(&P3::z, w0, w1, w2, w3)};
    pose.direction = Normalise({at(&P3::x, d0, d1, d2, d3), at(&P3::y, d0, d1, d2, d3), at(&P3::z, d0, d1, d2, d3)});
    // Level at both ends of the flight, banking up to 0.55 radians one way and then the other;
    // ship 1 banks in the opposite order.
    pose.roll = static_cast<float>(0.55 * std::sin(2.0 * std::numbers::pi * u) * (ship == 1 ? -1.0 : 1.0));
    pose.scale = 0.65f;
    return pose;
}

ShipCamera ShipCameraOf(const ShipPose& pose, double time, float width, float height) {
    ShipCamera camera;
    const ShipPoint forward = pose.direction;
    // These are the ship's own axes in a view that looks along +z from the origin. A forward of +z
    // gives a right of +x and an up of +y. A heading straight up or down would make both right and
    // up zero.
    const ShipPoint right = Normalise(Cross({0.0f, 1.0f, 0.0f}, forward));
    const ShipPoint up = Cross(forward, right);
    const float c = std::cos(pose.roll);
    const float s = std::sin(pose.roll);
    camera.position = pose.position;
    camera.forward = forward;
    // Turning right and up together within their own plane keeps the axes perpendicular.
    camera.right = Add(Mul(right, c), Mul(up, s));
    camera.up = Sub(Mul(up, c), Mul(right, s));
    camera.focal = 0.95f * height;
    camera.width = width;
    camera.height = height;
    camera.time = static_cast<float>(time);
    camera.scale = pose.scale;
    return camera;
}

ProjectedPoint ProjectShipVertex(const Ship& ship, const ShipCamera& camera, ShipPoint point, std::int32_t joint) {
    ShipJointPosition(point, joint, ship.joints, camera.time, true);
    // Centring comes after the joint chain, because the centre was measured on vertices already
    // carried through it.
    const ShipPoint q = Mul(Sub(point, ship.centre), ship.scale);
    const ShipPoint c =
        Add(camera.position, Mul(Add(Add(Mul(camera.right, q.x), Mul(camera.up, q.y)), Mul(camera.forward, q.z)), camera.scale));
    // Keeps points at or behind the viewer from dividing by zero or flipping over, and gives the
    // depth sort its positive values.
    const float z = std::max(c.z, 0.1f);
    // Screen y grows downwards, hence the subtraction. At height 720 the focal length is 684, so x
    // = 1 at z = 2 lies 342 right of the centre.
    return {c.x * camera.focal / z + camera.width / 2.0f, camera.height / 2.0f - c.y * camera.focal / z, z};
}

void BuildShipTriangles(const Ship& ship, int index, double time, float width, float height, ShipFrame& frame) {
    // Cleared before the early returns, so a hidden ship leaves nothing to draw. The frame's
    // buffers are reused between ships and frames to save allocations.
    frame.triangles.clear();
    frame.flames.clear();
    const ShipPose pose = ShipFlightPose(index, time, width, height);
    if (!pose.visible) return;
    const ShipCamera camera = ShipCameraOf(pose, time, width, height);
    // 0.65 is the pose's scale, so the quotient is roughly the ship's length on screen. It is
    // invisible up to 1.2 units and reaches its full alpha of 0.78 at 2.2, so a distant ship fades
    // out instead of flickering as a dot.
    const double fade = std::clamp(0.65 * camera.focal / pose.position.z - 1.2, 0.0, 1.0) * 0.78;
    if (!(fade > 0.0)) return;
    frame.triangles.reserve(ship.triangles.size() + flame_triangles);
    frame.flames.reserve(flame_triangles);
    // A vertex shared by many corners is posed and projected once.
    frame.vertices.resize(ship.vertices.size());
    for (std::size_t i = 0; i < ship.vertices.size(); ++i) {
        frame.vertices[i] = ProjectShipVertex(ship, camera, ship.vertices[i].position, ship.vertices[i].joint);
    }
    AddFlames(ship, camera, index, time, fade, frame.flames);

    // Far to near; equal sums keep the order they were built in (the hull's, then the flames').
    // Depths are at least 0.1, so a sum's bits order as the sum does, and a stable radix sort of
    // the inverted bits gives that order.
    const std::size_t hull = ship.triangles.size();
    const std::size_t count = hull + frame.flames.size();
    frame.keys.resize(count);
    frame.order.resize(count);
    frame.scratch.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        float sum = 0.0f;
        if (i < hull) {
            for (const ShipCorner& corner : ship.triangles[i].corners) sum += frame.vertices[static_cast<std::size_t>(corner.vertex)].depth;
        } else {
            const ShipDrawTriangle& t = frame.flames[i - hull];
            sum = t.points[0].depth + t.points[1].depth + t.points[2].depth;
        }
        // A sum of 6.0 has bits 0x40C00000 and 3.0 has 0x40400000; inverted they are 0xBF3FFFFF
        // and 0xBFBFFFFF, so the farther triangle has the smaller key.
        frame.keys[i] = ~std::bit_cast<std::uint32_t>(sum);
        frame.order[i] = static_cast<std::uint32_t>(i);
    }
    for (int shift = 0; shift < 32; shift += 8) {
        // Counts are stored one slot up, so the running sum gives each byte's first position:
        // three keys with byte 0 and two with byte 1 start at 0 and 3. The passes go from the low
        // byte to the high one, and each must keep equal bytes in order for the earlier passes to
        // hold.
        std::array<std::size_t, 257> starts{};
        for (const std::uint32_t i : frame.order) ++starts[((frame.keys[i] >> shift) & 0xFF) + 1];
        for (std::size_t b = 1; b < starts.size(); ++b) starts[b] += starts[b - 1];
        for (const std::uint32_t i : frame.order) frame.scratch[starts[(frame.keys[i] >> shift) & 0xFF]++] = i;
        frame.order.swap(frame.scratch);
    }

    frame.triangles.resize(count);
    const std::uint8_t a = AlphaByte(fade);
    // Premultiplied white, so a hull texture keeps its colours and is only faded.
    const Rml::ColourbPremultiplied white{a, a, a, a};
    for (std::size_t n = 0; n < count; ++n) {
        const std::uint32_t i = frame.order[n];
        ShipDrawTriangle& triangle = frame.triangles[n];
        if (i >= hull) {
            triangle = frame.flames[i - hull];
            continue;
        }
        const ShipTriangle& source = ship.triangles[i];
        triangle.part = source.part;
        for (std::size_t k = 0; k < 3; ++k) {
            const ShipCorner& corner = source.corners[k];
            triangle.points[k] = frame.vertices[static_cast<std::size_t>(corner.vertex)];
            triangle.tex[k] = {corner.u, corner.v};
            triangle.colours[k] = white;
        }
    }
}

// Only a model file written after this object was made is accepted, so one left by an earlier run
// is ignored.
RomShips::RomShips() { m_model.minimum_file_time = std::filesystem::file_time_type::clock::now(); }

void RomShips::SetSource(const std::filesystem::path& path, const std::string& key) {
    // An unchanged source keeps the loaded ships and the retry delay, so repeated calls with the
    // same values cost no reload.
    if (path == m_model.path && key == m_model.key) return;
    m_model.ships.clear();
    m_model.path = path;
    m_model.key = key;
    m_model.retry_time = 0.0;
}

void RomShips::Render(Rml::RenderManager& manager, Rml::Vector2f offset, double time, float width, float height, float dp_ratio,
                      bool reduced_motion) {
    if (m_model.key.empty() || reduced_motion) return;
    // The clock, when set, times only the retries; the animation follows time.
    const double now = clock ? clock() : time;
    if (m_model.ships.empty() && now >= m_model.retry_time) {
        // Set before loading, so every outcome without ships waits, whether an error, an old file
        // or another key: a try at 10 is followed by one no sooner than 12.
        m_model.retry_time = now + retry_seconds;
        try {
            LoadShipModel(m_model);
        } catch (const std::exception&) {
            m_model.ships.clear();
        }
    }
    // The previous frame's geometry is kept until here, and this frame's is stored below after it
    // is drawn.
    m_batches.clear();
    for (std::size_t k = 0; k < m_model.ships.size(); ++k) {
        Ship& ship = m_model.ships[k];
        BuildShipTriangles(ship, static_cast<int>(k), time, width, height, m_frame);
        const std::vector<ShipDrawTriangle>& triangles = m_frame.triangles;
        std::size_t begin = 0;
        while (begin < triangles.size()) {
            const std::int32_t part = triangles[begin].part;
            std::size_t end = begin;
            Rml::Mesh mesh;
            // Takes only neighbouring triangles of the same part, because grouping across the list
            // would break the far-to-near order. Parts 0, 0, 1, 0 make three draws. The first
            // triangle always matches, so begin moves on each time.
            for (; end < triangles.size() && triangles[end].part == part; ++end) {
                const ShipDrawTriangle& triangle = triangles[end];
                const int base = static_cast<int>(mesh.vertices.size());
                for (std::size_t i = 0; i < 3; ++i) {
                    mesh.vertices.push_back({{triangle.points[i].x * dp_ratio, triangle.points[i].y * dp_ratio}, triangle.colours[i], triangle.tex[i]});
                    mesh.indices.push_back(base + static_cast<int>(i));
                }
            }
            Rml::Geometry geometry = manager.MakeGeometry(std::move(mesh));
            if (part < 0) {
                geometry.Render(offset);
            } else {
                ShipPart& source = ship.parts[static_cast<std::size_t>(part)];
                // Made on first use and kept with the part. The callback holds a reference to the
                // part and reads its pixels, so the part must stay in place, pixels included,
                // while the texture is in use.
                if (!source.texture) {
                    source.texture = manager.MakeCallbackTexture([&source](const Rml::CallbackTextureInterface& maker) {
                        return maker.GenerateTexture(source.pixels, {source.width, source.height});
                    });
                }
                geometry.Render(offset, source.texture);
            }
            m_batches.push_back(std::move(geometry));
            begin = end;
        }
    }
}

}  // namespace zvk::launcher
