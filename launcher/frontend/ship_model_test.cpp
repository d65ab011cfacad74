// The ships file's reader, the joint chains, the flight paths, the depth order of a ship's frame,
// and the home scene's geometry helpers, without a document or a device.
#include "launcher/backend/backend.h"
#include "launcher/frontend/home_scene.h"
#include "launcher/frontend/testing/ship_file_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <stdexcept>
#include <unistd.h>

namespace zvk::launcher {
namespace {

using testing::FixtureShip;
using testing::ShipFile;
using testing::ThreeShips;

// ShipFile writes this key into a file and ReadShipModel is given it again. The two must agree,
// because a file made for another key reads as no ships without an error, which would hide what a
// test is after.
constexpr std::string_view key = "/roms/Korvanth (USA).z64";

// Turns the outcome of a read into text that a table can compare: the error's message, or "read"
// when nothing was thrown. A file ignored for its magic or key also gives "read", so that word
// does not prove that ships came back. Exceptions not derived from std::runtime_error pass through
// and fail the test.
std::string ReadError(const std::vector<std::uint8_t>& bytes) {
    try {
        ReadShipModel(bytes, key);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "read";
}

TEST(ShipModelFile, AValidFileGivesThreeShipsWithTheirBoundsAndTextures) {
    const std::vector<Ship> ships = ReadShipModel(ShipFile(key, ThreeShips()), key);
    ASSERT_EQ(ships.size(), 3u);
    const Ship& ship = ships[0];
    ASSERT_EQ(ship.parts.size(), 1u);
    EXPECT_EQ(ship.parts[0].pixels.size(), 16u);
    EXPECT_EQ(ship.vertices.size(), 4u);
    EXPECT_EQ(ship.triangles.size(), 2u);
    // A part of -1 names no texture and is valid, while any index from the number of parts upwards
    // is refused.
    EXPECT_EQ(ship.triangles[1].part, -1);
    // The rest pose spans x -1..1, y -0.5..0.5, z -1..1: centre 0, scale 1/2.
    EXPECT_FLOAT_EQ(ship.centre.x, 0.0f);
    EXPECT_FLOAT_EQ(ship.centre.z, 0.0f);
    EXPECT_FLOAT_EQ(ship.scale, 0.5f);
}

TEST(ShipModelFile, FieldsOutsideTheirRulesAreRefused) {
    struct Case {
        const char* name;
        std::function<void(std::vector<FixtureShip>&)> change;
    };
    // Each row breaks one rule of a ship that is otherwise valid. The indices sit just past the
    // end: ship 0 has four vertices and one part, so corner 4 and part 1 are the first that do not
    // exist.
    const Case cases[] = {
        {"two ships", [](std::vector<FixtureShip>& ships) { ships.pop_back(); }},
        {"four ships", [](std::vector<FixtureShip>& ships) { ships.push_back({}); }},
        {"a part 129 wide", [](std::vector<FixtureShip>& ships) { ships[1].parts[0].width = 129; }},
        {"a part 0 high", [](std::vector<FixtureShip>& ships) { ships[0].parts[0].height = 0; }},
        {"a joint whose parent is itself",
         [](std::vector<FixtureShip>& ships) { ships[0].joints.push_back({1, 0.0f, 0.0f, 0.0f}); }},
        {"a joint whose parent comes later",
         [](std::vector<FixtureShip>& ships) {
             // Joint 1 names joint 2, which comes after it; joint 2's own parent, 0, is in order.
             // Requiring parents to come first means that a walk up the chain of an accepted file
             // must end at a root.
             ships[0].joints = {{-1, 0, 0, 0}, {2, 0, 0, 0}, {0, 0, 0, 0}};
         }},
        {"a vertex bound to a missing joint", [](std::vector<FixtureShip>& ships) { ships[2].vertices[3].joint = 1; }},
        {"a corner past the vertices", [](std::vector<FixtureShip>& ships) { ships[0].triangles[0].vertices[2] = 4; }},
        {"a part past the parts", [](std::vector<FixtureShip>& ships) { ships[0].triangles[0].part = 1; }},
        {"no triangles", [](std::vector<FixtureShip>& ships) { ships[0].triangles.clear(); }},
        {"two vertices", [](std::vector<FixtureShip>& ships) {
             // The triangle is rewritten to use corners 0 and 1 only. Its old corners could point
             // past the two vertices left, and the row would then pass because of the corner rule
             // instead of the vertex count.
             ships[0].vertices.resize(2);
             ships[0].triangles = {{-1, {0, 1, 0}}};
         }},
    };
    for (const Case& c : cases) {
        // A fresh set for each row, so that one row's damage cannot cause the next row's error.
        std::vector<FixtureShip> ships = ThreeShips();
        c.change(ships);
        EXPECT_EQ(ReadError(ShipFile(key, ships)), "Invalid home model field") << c.name;
    }
}

TEST(ShipModelFile, CoordinatesUpTo65536AreAcceptedAndNoFurther) {
    struct Case {
        float value;
        const char* expected;
    };
    // The limit is inclusive on both sides, and 65537 is exact in a float, so it is truly outside.
    // NaN needs its own row because it compares false with every number: a test written only as
    // "greater than the limit" would let it in.
    const Case cases[] = {
        {65536.0f, "read"},
        {-65536.0f, "read"},
        {65537.0f, "Invalid home model coordinate"},
        {std::numeric_limits<float>::infinity(), "Invalid home model coordinate"},
        {std::numeric_limits<float>::quiet_NaN(), "Invalid home model coordinate"},
    };
    for (const Case& c : cases) {
        std::vector<FixtureShip> ships = ThreeShips();
        // The value goes in as its bit pattern, so infinity and NaN reach the file unchanged.
        ships[1].coordinate_bits = std::bit_cast<std::uint32_t>(c.value);
        EXPECT_EQ(ReadError(ShipFile(key, ships)), c.expected) << c.value;
    }
}

TEST(ShipModelFile, SizesTruncationAndTrailingBytes) {
    std::vector<std::uint8_t> file = ShipFile(key, ThreeShips());
    std::vector<std::uint8_t> trailing = file;
    trailing.push_back(0);
    EXPECT_EQ(ReadError(trailing), "Trailing home model data");
    std::vector<std::uint8_t> truncated(file.begin(), file.end() - 1);
    EXPECT_EQ(ReadError(truncated), "Truncated home model");
    // The magic, the key's length and the ship count take four bytes each, 12 in all before the
    // key's own bytes. Eleven bytes cannot hold even those, so the answer is a wrong size and not
    // a truncated file.
    EXPECT_EQ(ReadError(std::vector<std::uint8_t>(file.begin(), file.begin() + 11)), "Invalid home model size");
    // Zeros do not spell the magic either, and a wrong magic is ignored without an error; the
    // message shows that the length is judged first.
    EXPECT_EQ(ReadError(std::vector<std::uint8_t>(ship_file_maximum_size + 1, 0)), "Invalid home model size");
}

TEST(ShipModelFile, AnotherMagicOrKeyIsIgnoredAndANegativeMagicRefused) {
    std::vector<std::uint8_t> file = ShipFile(key, ThreeShips());
    EXPECT_TRUE(ReadShipModel(file, "/roms/other.z64").empty());
    file[3] = '1';
    EXPECT_TRUE(ReadShipModel(file, key).empty());
    // Words are stored lowest byte first, so byte 3 is the top of the magic and 0x80 sets its sign
    // bit. A negative word is a malformed field and throws, unlike the merely different magic
    // above.
    file[3] = 0x80;
    EXPECT_EQ(ReadError(file), "Invalid home model field");
    std::vector<FixtureShip> ships = ThreeShips();
    EXPECT_EQ(ReadError(ShipFile("", ships)), "Invalid home model field") << "a key of length 0";
}

// A file of the folder of the test's own, with a last-write time the test decides.
class ShipModelLoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep tests that run at the same time out of each
        // other's folders.
        folder = std::filesystem::temp_directory_path() /
                 ("zvk-ships-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        model.path = folder / "frontend-ships.bin";
        model.key = std::string(key);
        // The file times given to Write are offsets from this moment, so the tests need not wait
        // for the real clock.
        model.minimum_file_time = std::filesystem::file_time_type::clock::now();
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    void Write(const std::vector<std::uint8_t>& bytes, std::chrono::seconds after_minimum) {
        // The stream is a temporary, closed at the end of this statement. It has to be closed
        // before the time is set, since a later flush would stamp the file with the current time.
        std::ofstream(model.path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        std::filesystem::last_write_time(model.path, model.minimum_file_time + after_minimum);
    }
    std::filesystem::path folder;
    ShipModel model;
};

TEST_F(ShipModelLoadTest, ShipsChangeOnlyForANewCompleteFile) {
    EXPECT_THROW(LoadShipModel(model), std::runtime_error) << "a missing file";
    Write(ShipFile(key, ThreeShips()), std::chrono::seconds(-10));
    LoadShipModel(model);
    EXPECT_TRUE(model.ships.empty()) << "written before the scene was made";
    Write(ShipFile(key, ThreeShips()), std::chrono::seconds(1));
    LoadShipModel(model);
    ASSERT_EQ(model.ships.size(), 3u);
    std::vector<std::uint8_t> broken = ShipFile(key, ThreeShips());
    broken.push_back(1);
    // Two seconds is later than both the minimum and the file already loaded, so the file's age
    // cannot be the reason for refusing it; the trailing byte is.
    Write(broken, std::chrono::seconds(2));
    EXPECT_THROW(LoadShipModel(model), std::runtime_error);
    EXPECT_EQ(model.ships.size(), 3u) << "a failed read keeps the ships it had";
}

// The draw loads the model when due: at once after a change of source, then every 2 s while
// it holds no ships, and never again once it does; nothing without a key or under reduced motion.
TEST_F(ShipModelLoadTest, TheDrawRetriesEveryTwoSecondsUntilTheShipsLoad) {
    RenderInterface_Cpu cpu;
    cpu.SetViewport(64, 64);
    cpu.BeginFrame();
    Rml::RenderManager manager(cpu);
    RomShips ships;
    double now = 0.0;
    // The clock captures now by reference, so assigning to now moves the time the component sees.
    ships.clock = [&now] { return now; };
    // RomShips has a model of its own. It needs the fixture's minimum time for the files stamped
    // by Write to count as new; the fixture's model only lends its path and key here.
    ships.Model().minimum_file_time = model.minimum_file_time;
    auto frame = [&](bool reduced_motion = false) { ships.Render(manager, {0, 0}, now, 64.0f, 64.0f, 1.0f, reduced_motion); };

    frame();
    ships.SetSource(model.path, model.key);
    Write(ShipFile(key, ThreeShips()), std::chrono::seconds(1));
    frame(true);
    EXPECT_TRUE(ships.Model().ships.empty()) << "under reduced motion nothing loads";
    // With the file gone the first real attempt must fail. LoadShipModel throws for a missing
    // file, so this frame also shows that the draw catches the error and sets a retry instead.
    std::filesystem::remove(model.path);
    frame();
    EXPECT_EQ(ships.Model().retry_time, 2.0) << "the missing file was tried at once";
    Write(ShipFile(key, ThreeShips()), std::chrono::seconds(1));
    now = 1.9;
    frame();
    EXPECT_TRUE(ships.Model().ships.empty()) << "not before the retry time";
    // The retry time itself is already due: the failed attempt at 0 gave 0 + 2 = 2.0.
    now = 2.0;
    frame();
    ASSERT_EQ(ships.Model().ships.size(), 3u);
    std::filesystem::remove(model.path);
    now = 10.0;
    frame();
    EXPECT_EQ(ships.Model().ships.size(), 3u) << "loaded ships stay";
    // A new source drops the ships of the old one and sets the retry time back to 0, so the next
    // draw may load at once.
    ships.SetSource(model.path, "/roms/other.z64");
    EXPECT_TRUE(ships.Model().ships.empty());
    EXPECT_EQ(ships.Model().retry_time, 0.0);
    CpuImage image(64, 64);
    cpu.EndFrame(image);
}

TEST(ShipEngines, SwayingPartsOrTheHullsOuterSlicesGiveOneEngineASide) {
    // Without swaying parts: the outer vertices (|x| > 0.65 of the widest) of joint 0, each side
    // a box whose back slice is 0.4 wide.
    FixtureShip hull;
    // Vertices 0 to 3 form the right box and 4 to 7 the left. The widest |x| is 1.2, so the outer
    // limit is 0.65 * 1.2 = 0.78, and the inner edges at 0.8 still count.
    hull.vertices.clear();
    for (const float side : {1.0f, -1.0f}) {
        for (const float z : {-2.0f, 2.0f}) {
            hull.vertices.push_back({side * 0.8f, -0.2f, z, 0});
            hull.vertices.push_back({side * 1.2f, 0.2f, z, 0});
        }
    }
    hull.triangles = {{-1, {0, 1, 2}}, {-1, {1, 2, 3}}, {-1, {4, 5, 6}}, {-1, {5, 6, 7}}};
    std::vector<FixtureShip> ships{hull, hull, hull};
    std::vector<Ship> read = ReadShipModel(ShipFile(key, ships), key);
    ASSERT_EQ(read[0].engines.size(), 2u);
    EXPECT_EQ(read[0].engines[0].joint, 0);
    // The engine sits in the middle of the back slice, (0.8 + 1.2) / 2 = 1.0, at the lowest z. The
    // right side comes first, and the size is 0.45 of the slice's width of 0.4.
    EXPECT_FLOAT_EQ(read[0].engines[0].position.x, 1.0f);
    EXPECT_FLOAT_EQ(read[0].engines[0].position.z, -2.0f);
    EXPECT_FLOAT_EQ(read[0].engines[0].size, 0.45f * 0.4f);
    EXPECT_FLOAT_EQ(read[0].engines[1].position.x, -1.0f);
    // The fixture's wedge has one vertex at each z on the right: no slice is wide enough.
    EXPECT_TRUE(ReadShipModel(ShipFile(key, ThreeShips()), key)[0].engines.empty());
}

TEST(ShipJoints, ChainsAddOffsetsAndJointsOneAndTwoSwayInOppositePhase) {
    const std::vector<ShipJoint> chain = {{-1, 1.0f, 2.0f, 3.0f}, {0, 0.5f, 0.0f, 0.0f}, {1, 0.25f, 1.0f, -1.0f}};
    ShipPoint p{1.0f, 1.0f, 1.0f};
    // The walk goes from joint 2 through 1 to 0, adding each offset: x is 1 + 0.25 + 0.5 + 1 =
    // 2.75, y is 1 + 1 + 0 + 2 = 4 and z is 1 - 1 + 0 + 3 = 3. With sway off, the time of 3 s has
    // no effect.
    const ShipPoint result = ShipJointPosition(p, 2, chain, 3.0f, false);
    EXPECT_FLOAT_EQ(result.x, 2.75f);
    EXPECT_FLOAT_EQ(result.y, 4.0f);
    EXPECT_FLOAT_EQ(result.z, 3.0f);
    EXPECT_FLOAT_EQ(p.x, 2.75f) << "the point is posed in place";

    // A self-parent applies its offset 64 times and stops.
    const std::vector<ShipJoint> loop = {{0, 1.0f, 0.0f, 0.0f}};
    // The reader refuses a joint that is its own parent, so only a table built by hand gets here;
    // the step limit keeps the walk finite even then.
    ShipPoint q{};
    EXPECT_FLOAT_EQ(ShipJointPosition(q, 0, loop, 0.0f, false).x, 64.0f);

    // Joint 1 turns by 0.32 sin(1.15 t + 0.15), joint 2 by 0.32 sin(1.15 t - 0.15); at t = 0
    // they turn by equal and opposite angles, and the root never does.
    const std::vector<ShipJoint> roots = {{-1, 0, 0, 0}, {-1, 0, 0, 0}, {-1, 0, 0, 0}};
    const float angle = 0.32f * std::sin(0.15f);
    // The sway turns about the x axis. A point one unit up therefore ends with z equal to the sine
    // of the angle, and since these joints have no offsets nothing else moves it.
    ShipPoint a{0.0f, 1.0f, 0.0f}, b{0.0f, 1.0f, 0.0f}, c{0.0f, 1.0f, 0.0f};
    ShipJointPosition(a, 1, roots, 0.0f, true);
    ShipJointPosition(b, 2, roots, 0.0f, true);
    ShipJointPosition(c, 0, roots, 0.0f, true);
    EXPECT_NEAR(a.z, std::sin(angle), 1e-6);
    EXPECT_NEAR(b.z, -std::sin(angle), 1e-6);
    EXPECT_FLOAT_EQ(c.z, 0.0f);
    EXPECT_FLOAT_EQ(c.y, 1.0f);

    ShipPoint d{};
    // Both a joint past the table and a parent past the table throw std::out_of_range. That is not
    // a std::runtime_error, so handlers for the reader's errors do not catch it.
    EXPECT_THROW(ShipJointPosition(d, 3, roots, 0.0f, true), std::out_of_range);
    EXPECT_THROW(ShipJointPosition(d, 1, std::vector<ShipJoint>{{-1, 0, 0, 0}, {5, 0, 0, 0}}, 0.0f, false), std::out_of_range);
}

TEST(ShipFlight, AtTheStartOnlyShipZeroFliesAndEachFlies36SecondsOf150) {
    struct Case {
        int ship;
        double time;
        float phase;
        bool visible;
    };
    // The phase is the time less 46 s per ship, wrapped into 150 s: at 0, ship 1 gives -46 + 150 =
    // 104 and ship 2 gives -92 + 150 = 58. A ship shows while its phase is below 36, so 36.0 is
    // already hidden. A negative time counts as 0 and does not wrap to 145.
    const Case cases[] = {
        {0, 0.0, 0.0f, true}, {1, 0.0, 104.0f, false}, {2, 0.0, 58.0f, false}, {0, 35.9, 35.9f, true},
        {0, 36.0, 36.0f, false}, {1, 46.0, 0.0f, true}, {2, 92.0, 0.0f, true}, {0, -5.0, 0.0f, true},
    };
    for (const Case& c : cases) {
        const ShipPose pose = ShipFlightPose(c.ship, c.time, 1280.0f, 700.0f);
        EXPECT_NEAR(pose.phase, c.phase, 1e-3) << c.ship << " at " << c.time;
        EXPECT_EQ(pose.visible, c.visible) << c.ship << " at " << c.time;
        EXPECT_FLOAT_EQ(pose.scale, 0.65f);
    }
    // Ship 0 starts at its first control point, 200 dp left of the page.
    const ShipPose start = ShipFlightPose(0, 0.0, 1280.0f, 700.0f);
    const ShipCamera camera = ShipCameraOf(start, 0.0, 1280.0f, 700.0f);
    // Projects the position by hand: x times the focal length over z, plus half the page's width
    // of 1280.
    EXPECT_NEAR(start.position.x * camera.focal / start.position.z + 640.0f, -200.0f, 0.01f);
    EXPECT_NEAR(std::hypot(start.direction.x, start.direction.y, start.direction.z), 1.0f, 1e-5);
}

TEST(ShipFrame, TrianglesOfEqualDepthKeepTheirFileOrder) {
    // Two triangles over the same three corners: equal depth sums, told apart by their parts.
    std::vector<FixtureShip> ships = ThreeShips();
    // The odd part stands in the middle, so a sort that reorders ties, or breaks them by part,
    // would change the sequence 0, -1, 0.
    ships[0].triangles = {{0, {0, 1, 2}}, {-1, {0, 1, 2}}, {0, {0, 1, 2}}};
    std::vector<Ship> read = ReadShipModel(ShipFile(key, ships), key);
    ShipFrame frame;
    BuildShipTriangles(read[0], 0, 10.0, 1280.0f, 700.0f, frame);
    ASSERT_EQ(frame.triangles.size(), 3u) << "no engines, so no flames";
    EXPECT_EQ(frame.triangles[0].part, 0);
    EXPECT_EQ(frame.triangles[1].part, -1);
    EXPECT_EQ(frame.triangles[2].part, 0);
    for (const ShipDrawTriangle& triangle : frame.triangles) {
        EXPECT_EQ(triangle.colours[0].red, triangle.colours[0].alpha) << "white at the fade, premultiplied";
    }
    // The frame still holds ship 0's triangles, so a hidden ship has to clear it, not just add
    // nothing. At 10 s ship 1's phase is 10 - 46 + 150 = 114.
    BuildShipTriangles(read[1], 1, 10.0, 1280.0f, 700.0f, frame);
    EXPECT_TRUE(frame.triangles.empty()) << "ship 1 is hidden at 10 s";
}

TEST(ShipFrame, FlamesFollowTheEnginesFarToNear) {
    FixtureShip hull;
    hull.vertices.clear();
    for (const float side : {1.0f, -1.0f}) {
        for (const float z : {-2.0f, 2.0f}) {
            hull.vertices.push_back({side * 0.8f, -0.2f, z, 0});
            hull.vertices.push_back({side * 1.2f, 0.2f, z, 0});
        }
    }
    hull.triangles = {{-1, {0, 1, 2}}, {-1, {1, 2, 3}}, {-1, {4, 5, 6}}, {-1, {5, 6, 7}}};
    std::vector<Ship> read = ReadShipModel(ShipFile(key, {hull, hull, hull}), key);
    ShipFrame frame;
    BuildShipTriangles(read[0], 0, 1.0, 1280.0f, 700.0f, frame);
    // Two engines: two cones of 80 triangles and a glow of 16 each, beside the 4 hull triangles.
    EXPECT_EQ(frame.triangles.size(), 4u + 2u * 176u);
    for (std::size_t i = 1; i < frame.triangles.size(); ++i) {
        // The sum of the three depths orders triangles as their mean would. Flames and hull are
        // checked as one sequence, since both are sorted together, farthest first.
        auto sum = [](const ShipDrawTriangle& t) { return t.points[0].depth + t.points[1].depth + t.points[2].depth; };
        EXPECT_GE(sum(frame.triangles[i - 1]), sum(frame.triangles[i]));
    }
}

TEST(HomeSceneGeometry, TrianglesKeepTheirColourWordAndDiscsAreFansOf96) {
    HomeScene scene("home-scene");
    // Red is the lowest byte and alpha the highest. Green, 0xC0, is greater than alpha, 0x80,
    // which premultiplying could not produce, so the check shows that the word is passed on
    // unchanged.
    scene.AddTriangle({1, 2}, {3, 4}, {5, 6}, 0x8040C020u);
    const Rml::Mesh& mesh = scene.GetMesh();
    ASSERT_EQ(mesh.vertices.size(), 3u);
    EXPECT_EQ(mesh.vertices[0].colour, (Rml::ColourbPremultiplied{0x20, 0xC0, 0x40, 0x80})) << "as written, no premultiplying";
    EXPECT_EQ(mesh.vertices[2].position, (Rml::Vector2f{5, 6}));
    EXPECT_EQ(mesh.vertices[1].tex_coord, (Rml::Vector2f{0, 0}));
    EXPECT_EQ(mesh.indices, (std::vector<int>{0, 1, 2}));
    scene.AddDisc({10, 20}, 5.0f, 0xFF000000u);
    // Triangles share no vertices: 96 of them add 288 to the 3 already there, giving the 291 that
    // the line checks below start from.
    EXPECT_EQ(mesh.vertices.size(), 3u + 96u * 3u);
    EXPECT_EQ(mesh.indices[3], 3) << "indices go on from the vertex count";
    EXPECT_EQ(mesh.vertices[3].position, (Rml::Vector2f{10, 20}));
    EXPECT_NEAR(mesh.vertices[4].position.x, 15.0f, 1e-5);
    EXPECT_NEAR(mesh.vertices.back().position.x, 15.0f, 1e-4) << "the last point closes the fan";
    // A line shorter than 0.001 dp draws nothing; a line is two triangles.
    scene.AddLine({0, 0}, {0.0005f, 0}, 2.0f, 0xFFFFFFFFu);
    EXPECT_EQ(mesh.vertices.size(), 291u);
    scene.AddLine({0, 0}, {10, 0}, 2.0f, 0xFFFFFFFFu);
    EXPECT_EQ(mesh.vertices.size(), 297u);
    // The line is 2 wide and centred on its path, so its edge lies 1 to the side.
    EXPECT_NEAR(mesh.vertices[291].position.y, 1.0f, 1e-6);
}

TEST(HomeSceneGeometry, PremultipliedColoursTruncate) {
    // 178 * 0.1 is 17.8 and becomes 17, where rounding would give 18. The next two checks show
    // that an opacity outside 0 to 1 is clamped.
    EXPECT_EQ(PremultipliedColour(255, 178, 62, 0.1), ColourWord(25, 17, 6, 25));
    EXPECT_EQ(PremultipliedColour(255, 255, 255, 2.0), ColourWord(255, 255, 255, 255));
    EXPECT_EQ(PremultipliedColour(255, 255, 255, -1.0), 0u);
}

TEST(HomeSceneGeometry, TheBackdropStandsStillAtTimeZero) {
    HomeScene scene("home-scene");
    scene.BuildBackdrop(800.0f, 600.0f, 0.0);
    // A copy, not a reference: the next build refills the scene's own mesh, and the comparison
    // would then be of the mesh with itself.
    const Rml::Mesh first = scene.GetMesh();
    EXPECT_GT(first.indices.size(), 3000u);
    EXPECT_EQ(first.indices.size(), first.vertices.size());
    // Equal counts also show that a build replaces the earlier mesh and does not add to it.
    scene.BuildBackdrop(800.0f, 600.0f, 0.0);
    EXPECT_EQ(scene.GetMesh().vertices.size(), first.vertices.size());
    scene.BuildBackdrop(0.0f, 600.0f, 0.0);
    EXPECT_TRUE(scene.GetMesh().vertices.empty()) << "nothing for an element without a width";
}

TEST(RomCartridgeColours, TheTilesStateChoosesOutlineAndFace) {
    struct Case {
        bool focused, hovered, selected, loaded;
        std::uint32_t outline, face;
    };
    // The outline follows the first that holds of focused, selected and loaded. Hovering changes
    // only the face, as the second and third rows and the fourth and fifth show, and a selected
    // tile keeps its own faces whether it is loaded or not.
    const Case cases[] = {
        {true, false, true, false, 0xFFF0C0, 0x1E1A12},  {false, false, true, true, 0xFFB23E, 0x1E1A12},
        {false, true, true, false, 0xFFB23E, 0x2B2418},  {false, true, false, true, 0x2A3550, 0x182033},
        {false, false, false, true, 0x2A3550, 0x121826}, {false, false, false, false, 0x1E2639, 0x0E1320},
    };
    for (const Case& c : cases) {
        const CartridgeColours colours = CartridgeColoursOf(c.focused, c.hovered, c.selected, c.loaded);
        EXPECT_EQ(colours.outline, c.outline);
        EXPECT_EQ(colours.face, c.face);
    }
}

}  // namespace
}  // namespace zvk::launcher
