// A ships file ("frontend-ships.bin") made field by field, for the reader's tests, the home page's
// reference image and the benchmark.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zvk::launcher::testing {

struct FixtureTriangle {
    std::int32_t part = -1;
    std::int32_t vertices[3] = {0, 1, 2};
};

/// One ship of the file: a textured wedge (one 2 x 2 part, one root joint, four vertices, two
/// triangles) unless a test changes it.
struct FixtureShip {
    struct Part {
        std::int32_t width = 2, height = 2;
    };
    struct Joint {
        std::int32_t parent = -1;
        float x = 0.0f, y = 0.0f, z = 0.0f;
    };
    struct Vertex {
        float x = 0.0f, y = 0.0f, z = 0.0f;
        std::int32_t joint = 0;
    };
    std::vector<Part> parts{Part{}};
    std::vector<Joint> joints{Joint{}};
    std::vector<Vertex> vertices{{-1.0f, 0.0f, -1.0f, 0}, {1.0f, 0.0f, -1.0f, 0}, {0.0f, 0.5f, 1.0f, 0}, {0.0f, -0.5f, 0.0f, 0}};
    std::vector<FixtureTriangle> triangles{{0, {0, 1, 2}}, {-1, {0, 3, 1}}};
    /// Every texture coordinate and joint offset written as this, when set.
    std::uint32_t coordinate_bits = 0;
};

class ShipFileWriter {
public:
    void Int(std::int32_t value) {
        const auto bits = static_cast<std::uint32_t>(value);
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(bits >> shift));
    }
    void Float(float value) { Int(static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(value))); }
    void Bits(std::uint32_t bits) { Int(static_cast<std::int32_t>(bits)); }
    std::vector<std::uint8_t> bytes;
};

/// The file of `ships` for the key (magic "ZVS2", the ship count as the list's size).
inline std::vector<std::uint8_t> ShipFile(std::string_view key, const std::vector<FixtureShip>& ships) {
    ShipFileWriter out;
    out.bytes = {'Z', 'V', 'S', '2'};
    out.Int(static_cast<std::int32_t>(key.size()));
    out.bytes.insert(out.bytes.end(), key.begin(), key.end());
    out.Int(static_cast<std::int32_t>(ships.size()));
    for (const FixtureShip& ship : ships) {
        auto coordinate = [&](float value) {
            if (ship.coordinate_bits != 0) {
                out.Bits(ship.coordinate_bits);
            } else {
                out.Float(value);
            }
        };
        out.Int(static_cast<std::int32_t>(ship.parts.size()));
        for (const FixtureShip::Part& part : ship.parts) {
            out.Int(part.width);
            out.Int(part.height);
            for (std::int32_t i = 0; i < part.width * part.height; ++i) {
                out.bytes.insert(out.bytes.end(), {static_cast<std::uint8_t>(40 + i * 50), 120, 200, 255});
            }
        }
        out.Int(static_cast<std::int32_t>(ship.joints.size()));
        for (const FixtureShip::Joint& joint : ship.joints) {
            out.Int(joint.parent);
            coordinate(joint.x);
            coordinate(joint.y);
            coordinate(joint.z);
        }
        out.Int(static_cast<std::int32_t>(ship.vertices.size()));
        for (const FixtureShip::Vertex& vertex : ship.vertices) {
            out.Float(vertex.x);
            out.Float(vertex.y);
            out.Float(vertex.z);
            out.Int(vertex.joint);
        }
        out.Int(static_cast<std::int32_t>(ship.triangles.size()));
        for (const FixtureTriangle& triangle : ship.triangles) {
            out.Int(triangle.part);
            for (std::int32_t vertex : triangle.vertices) {
                out.Int(vertex);
                coordinate(vertex == 1 ? 1.0f : 0.0f);
                coordinate(vertex == 2 ? 1.0f : 0.0f);
            }
        }
    }
    return out.bytes;
}

inline std::vector<FixtureShip> ThreeShips() { return {FixtureShip{}, FixtureShip{}, FixtureShip{}}; }

}  // namespace zvk::launcher::testing
