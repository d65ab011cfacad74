/*
 * Checks the blur plan, the filter and shader records and the gradient constants by calling the
 * compilers directly and comparing the numbers they produce. Most expected values are worked out
 * by hand, and the colour matrices are applied to sample pixels instead of being compared entry by
 * entry. Tests that depend on warnings use the UiTest fixture and read its log, first checking
 * that valid input left it empty and then that each unsupported name added one message.
 */
#include "launcher/backend/internal/effects.h"
#include "launcher/backend/testing/backend_test_support.h"

#include <cmath>

namespace zvk::launcher {
namespace {

using EffectsTest = Rml::testing::UiTest;

TEST(BlurPlan, LargeSigmasHalveTheImageSoTheGaussianStaysWithinThree) {
    struct Case {
        float sigma;
        int level;
        float per_pass;
    };
    // 1.5 and 3 sit where two thirds of sigma reaches 1 and 2, the points at which a level starts.
    // 5000 would ask for level 11 and is held at 10, with its sigma cut from about 4.9 to 3. 1e30
    // is beyond any int, and zero, a negative and a NaN must all come out as no blur.
    for (const Case c : {Case{1.4f, 0, 1.4f}, Case{6.0f, 2, 1.5f}, Case{5000.0f, 10, 3.0f}, Case{1.5f, 0, 1.5f}, Case{3.0f, 1, 1.5f},
                         Case{0.0f, 0, 0.0f}, Case{-2.0f, 0, 0.0f}, Case{1.0e30f, 10, 3.0f}, Case{NAN, 0, 0.0f}}) {
        const BlurPlan plan = PlanBlur(c.sigma);
        EXPECT_EQ(plan.level, c.level) << c.sigma;
        EXPECT_FLOAT_EQ(plan.sigma, c.per_pass) << c.sigma;
    }
    // The seven taps add up to one; a sigma too small to spread keeps the centre alone.
    for (const float sigma : {0.5f, 1.4f, 6.0f, 5000.0f}) {
        const BlurPlan plan = PlanBlur(sigma);
        EXPECT_NEAR(plan.weights[0] + 2 * (plan.weights[1] + plan.weights[2] + plan.weights[3]), 1.0f, 1e-6f) << sigma;
        // Together with the next check this catches weights that are normalised but do not fall
        // away from the centre.
        EXPECT_GT(plan.weights[0], plan.weights[1]) << sigma;
        EXPECT_GT(plan.weights[2], plan.weights[3]) << sigma;
    }
    // Exact equality is right here, since these weights are assigned and not computed.
    EXPECT_EQ(PlanBlur(0.05f).weights, (std::array<float, 4>{1, 0, 0, 0})) << "a per-pass sigma below 0.1";
    const float s = 1.4f, w1 = std::exp(-1.0f / (2 * s * s)), w0 = 1.0f;
    // Normalising divides both weights by the same total, so their ratio remains that of the plain
    // Gaussian, exp(-1 / (2 * 1.4 * 1.4)), about 0.775.
    EXPECT_NEAR(PlanBlur(s).weights[1] / PlanBlur(s).weights[0], w1 / w0, 1e-6f);
}

TEST_F(EffectsTest, FiltersCompileTheirValuesWithDefaults) {
    const auto opacity = CompileFilterRecord("opacity", {{"value", 0.25f}});
    ASSERT_TRUE(opacity);
    EXPECT_EQ(opacity->kind, FilterKind::passthrough);
    EXPECT_EQ(opacity->blend_factor, 0.25f);
    EXPECT_EQ(CompileFilterRecord("opacity", {})->blend_factor, 1.0f);
    EXPECT_EQ(CompileFilterRecord("blur", {})->sigma, 1.0f);
    EXPECT_EQ(CompileFilterRecord("blur", {{"sigma", "6"}})->sigma, 6.0f) << "a number in a string converts";

    // Each value has a different form: an int for sigma, a colour object, and a string for the
    // offset, so the conversions are tested along with the fields.
    const auto shadow = CompileFilterRecord("drop-shadow", {{"sigma", 3}, {"color", Rml::Colourb{255, 128, 0, 128}}, {"offset", "4, -2"}});
    ASSERT_TRUE(shadow);
    EXPECT_EQ(shadow->kind, FilterKind::drop_shadow);
    EXPECT_EQ(shadow->sigma, 3.0f);
    // Red is 255 * 128 / 255 = 128 and green is 128 * 128 / 255 = 64, rounded down; alpha itself
    // is unchanged.
    EXPECT_EQ(shadow->colour, (Rml::ColourbPremultiplied{128, 64, 0, 128})) << "premultiplied at compile time";
    EXPECT_EQ(shadow->offset, (Rml::Vector2f{4, -2}));
    const auto plain = CompileFilterRecord("drop-shadow", {});
    EXPECT_EQ(plain->sigma, 0.0f);
    EXPECT_EQ(plain->colour, (Rml::ColourbPremultiplied{0, 0, 0, 255}));
    EXPECT_EQ(CompileFilterRecord("drop-shadow", {{"color", "#ff000080"}})->colour, (Rml::ColourbPremultiplied{128, 0, 0, 128}))
        << "a colour in a string reads as a style sheet writes it";

    // invert is limited to 0..1; the others take any value.
    EXPECT_EQ(CompileFilterRecord("invert", {{"value", 2}})->colour_matrix, CompileFilterRecord("invert", {{"value", 1}})->colour_matrix);
    // The matrices are compared whole, so the value has to be limited before the matrix is built.
    EXPECT_EQ(CompileFilterRecord("invert", {{"value", -1}})->colour_matrix, CompileFilterRecord("invert", {{"value", 0}})->colour_matrix);
    // The counterpart to the two checks above: 2 must not be pulled back to 1 for brightness.
    EXPECT_NE(CompileFilterRecord("brightness", {{"value", 2}})->colour_matrix, CompileFilterRecord("brightness", {{"value", 1}})->colour_matrix);
    // Must stand before the unsupported name below, which writes to the same log.
    EXPECT_TRUE(system.log.empty());

    EXPECT_EQ(CompileFilterRecord("sharpen", {}), nullptr);
    EXPECT_EQ(system.log, (std::vector<Rml::String>{"3: Unsupported filter type 'sharpen'."}));
}

TEST(ColourMatrices, MapPremultipliedColourAsTheirRowsSay) {
    // Column by column; applied to (r, g, b, a): the last column adds a times itself.
    const auto apply = [](const std::array<float, 16>& m, std::array<float, 4> c) {
        // Starts from zeros because the loops add up products; the index column * 4 + row is the
        // layout ColumnsOf writes.
        std::array<float, 4> out{};
        for (int row = 0; row < 4; ++row) {
            for (int column = 0; column < 4; ++column) out[row] += m[column * 4 + row] * c[column];
        }
        return out;
    };
    struct Case {
        const char* name;
        float value;
        std::array<float, 4> in, out;
    };
    const float pi = 3.14159265f;
    // The cases pair a neutral value, which must leave the pixel alone, with a strong one.
    // Single-channel inputs pick out one column of the matrix: opaque blue under sepia returns the
    // three blue factors. The contrast case at half alpha would give 0.5 instead of 0.25 if the
    // offset were not scaled by alpha.
    const std::vector<Case> cases = {
        {"brightness", 0.5f, {1, 0.5f, 0, 1}, {0.5f, 0.25f, 0, 1}},
        {"contrast", 0.0f, {1, 0, 0, 1}, {0.5f, 0.5f, 0.5f, 1}},
        {"contrast", 0.0f, {0.5f, 0, 0, 0.5f}, {0.25f, 0.25f, 0.25f, 0.5f}},  // grey at the pixel's alpha
        {"invert", 1.0f, {1, 0, 0.25f, 1}, {0, 1, 0.75f, 1}},
        {"grayscale", 1.0f, {1, 0, 0, 1}, {0.2126f, 0.2126f, 0.2126f, 1}},
        {"grayscale", 0.0f, {0.3f, 0.6f, 0.9f, 1}, {0.3f, 0.6f, 0.9f, 1}},
        {"sepia", 1.0f, {0, 0, 1, 1}, {0.189f, 0.168f, 0.131f, 1}},
        {"hue-rotate", 0.0f, {0.3f, 0.6f, 0.9f, 1}, {0.3f, 0.6f, 0.9f, 1}},
        {"hue-rotate", 2 * pi, {0.3f, 0.6f, 0.9f, 1}, {0.3f, 0.6f, 0.9f, 1}},
        {"saturate", 1.0f, {0.3f, 0.6f, 0.9f, 1}, {0.3f, 0.6f, 0.9f, 1}},
        {"saturate", 0.0f, {1, 0, 0, 1}, {0.213f, 0.213f, 0.213f, 1}},
    };
    for (const Case& c : cases) {
        const auto record = CompileFilterRecord(c.name, {{"value", c.value}});
        ASSERT_TRUE(record) << c.name;
        EXPECT_EQ(record->kind, FilterKind::colour_matrix);
        const std::array<float, 4> out = apply(record->colour_matrix, c.in);
        // The tolerance covers float rounding, such as the sine of a full turn, which is not
        // exactly 0. Alpha is compared as well, so the last row is tested.
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(out[i], c.out[i], 2e-5f) << c.name << " " << c.value << " channel " << i;
    }
}

TEST_F(EffectsTest, ShadersCompileGradientsOfAtMostSixteenStopsAndTheCreationPattern) {
    Rml::ColorStopList stops;
    // Twenty stops go past the limit of sixteen. The red byte equals the index, so a stop's colour
    // shows which one it was.
    for (int i = 0; i < 20; ++i) stops.push_back({{static_cast<std::uint8_t>(i), 0, 0, 255}, static_cast<float>(i) / 19.0f});
    const auto linear = CompileShaderRecord("linear-gradient", {{"p0", Rml::Vector2f{10, 20}}, {"p1", Rml::Vector2f{110, 20}}, {"color_stop_list", stops}});
    ASSERT_TRUE(linear);
    EXPECT_EQ(linear->kind, ShaderKind::gradient);
    EXPECT_EQ(linear->function, GradientFunction::linear);
    EXPECT_EQ(linear->p, (Rml::Vector2f{10, 20}));
    EXPECT_EQ(linear->v, (Rml::Vector2f{100, 0}));
    // An assertion, because the next lines read index 15 and must not run on a shorter list.
    ASSERT_EQ(linear->stop_positions.size(), 16u);
    // The sixteenth stop stays at 15 / 19, which shows that the surplus is dropped without
    // spreading the rest out to 1.
    EXPECT_EQ(linear->stop_positions[15], 15.0f / 19.0f);
    EXPECT_EQ(linear->stop_colours[15], (std::array<float, 4>{15 / 255.0f, 0, 0, 1}));

    struct Case {
        const char* name;
        Rml::Dictionary parameters;
        GradientFunction function;
        Rml::Vector2f p, v;
    };
    // Keys are left out on purpose to show the defaults: no points give a zero direction, no
    // radius gives (1, 1), and no angle gives (1, 0). The quarter turn expects the computed cosine
    // and not 0, because the comparison is exact and the float nearest to half of pi has a tiny
    // cosine.
    const std::vector<Case> cases = {
        {"linear-gradient", {{"repeating", true}}, GradientFunction::repeating_linear, {0, 0}, {0, 0}},
        {"radial-gradient", {{"center", "5, 6"}, {"radius", Rml::Vector2f{2, 4}}}, GradientFunction::radial, {5, 6}, {0.5f, 0.25f}},
        {"radial-gradient", {{"repeating", true}}, GradientFunction::repeating_radial, {0, 0}, {1, 1}},
        {"conic-gradient", {{"center", Rml::Vector2f{1, 2}}}, GradientFunction::conic, {1, 2}, {1, 0}},
        {"conic-gradient", {{"repeating", "true"}, {"angle", 3.14159265f / 2}}, GradientFunction::repeating_conic, {0, 0}, {std::cos(3.14159265f / 2), 1}},
    };
    for (const Case& c : cases) {
        const auto record = CompileShaderRecord(c.name, c.parameters);
        ASSERT_TRUE(record) << c.name;
        EXPECT_EQ(record->function, c.function) << c.name;
        EXPECT_EQ(record->p, c.p) << c.name;
        EXPECT_EQ(record->v, c.v) << c.name;
        EXPECT_TRUE(record->stop_positions.empty()) << "no stops without the key";
    }

    const auto creation = CompileShaderRecord("shader", {{"value", "creation"}, {"dimensions", Rml::Vector2f{320, 200}}});
    ASSERT_TRUE(creation);
    EXPECT_EQ(creation->kind, ShaderKind::creation);
    EXPECT_EQ(creation->dimensions, (Rml::Vector2f{320, 200}));
    EXPECT_TRUE(system.log.empty());

    // Three ways to be refused: a value that is not known, no value at all, which reads as an
    // empty string, and an unknown name. The first two share a message, since it quotes the name
    // and not the value.
    EXPECT_EQ(CompileShaderRecord("shader", {{"value", "plasma"}}), nullptr);
    EXPECT_EQ(CompileShaderRecord("shader", {}), nullptr);
    EXPECT_EQ(CompileShaderRecord("noise", {}), nullptr);
    EXPECT_EQ(system.log, (std::vector<Rml::String>{"3: Unsupported shader type 'shader'.", "3: Unsupported shader type 'shader'.",
                                                    "3: Unsupported shader type 'noise'."}));
}

TEST(GradientConstants, HoldTheStopsAndZeroBeyondThem) {
    ShaderRecord shader;
    shader.kind = ShaderKind::gradient;
    shader.function = GradientFunction::repeating_conic;
    shader.p = {1, 2};
    shader.v = {3, 4};
    shader.stop_positions = {0.0f, 0.5f};
    shader.stop_colours = {{1, 0, 0, 1}, {0, 0, 1, 1}};
    Rml::Matrix4f transform;
    transform.m[12] = 7;
    GradientConstants constants;
    // Fills the block with non-zero bytes first; without this the zeros expected past the last
    // stop could be there by chance.
    std::memset(&constants, 0xFF, sizeof constants);
    WriteGradientConstants(shader, transform, {5, 6}, constants);
    EXPECT_EQ(constants.transform[12], 7.0f);
    EXPECT_EQ(constants.translate[1], 6.0f);
    // Pins the number behind repeating_conic, as the constants carry the enumerator as an integer;
    // reordering the enumeration would fail here.
    EXPECT_EQ(constants.function, 5);
    EXPECT_EQ(constants.stop_count, 2);
    EXPECT_EQ(constants.v[1], 4.0f);
    EXPECT_EQ(constants.stop_positions[1], 0.5f);
    EXPECT_EQ(constants.stop_colours[1][2], 1.0f);
    // Index 2 is the first slot after the two stops, and the next line reads the last component of
    // the last colour, so both ends of the unused range are tested.
    EXPECT_EQ(constants.stop_positions[2], 0.0f);
    EXPECT_EQ(constants.stop_colours[15][3], 0.0f);
}

}  // namespace
}  // namespace zvk::launcher
