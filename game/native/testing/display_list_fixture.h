/*
 * Plays one game frame on the host by nesting call() for each routine address, so the attached
 * observers see the call order, registers and guest memory that their checks read. The bodies
 * append word pairs at a cursor kept in guest RAM, and frame() alternates two list banks. A list
 * built in one frame is submitted at the start of the next, so a test needs two frames to see the
 * first list go out. The constructor has already written the fixed words, so a test changes guest
 * memory only for what it wants different.
 */
#pragma once
// The game's CPU-effects frame played on a translated-call path of its own: the session's CPU
// effects observers attached, the game's fixed words and sub-lists written, and one frame of the
// main update building its list (set-up, an optional simple fade or wipe, rain) and submitting the
// previous one, with the routines' bodies standing in for the game's.

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "game/native/cpu_effects.h"
#include "runtime/execution/execution.h"
#include "runtime/guest_os/guest_os.h"
#include "runtime/guest_os/translated_call_path.h"

namespace zvk::game::testing {

class DisplayListFixture {
public:
    static constexpr std::uint32_t image = 0x8020'0000;  // 320 x 240 at 2 bytes
    // The banks lie 0x8000 bytes apart, room for 4096 commands of eight bytes in the first before
    // it would run into the second. Nothing checks this limit.
    static constexpr std::array<std::uint32_t, 2> banks{0x8028'0000, 0x8028'8000};
    static constexpr std::uint32_t stack = 0x8030'0000;
    // Twelve bytes per stroke, and the matrix starts 0x1000 bytes later, so at most 341 strokes
    // fit.
    static constexpr std::uint32_t drop_table = 0x8030'1000;
    static constexpr std::uint32_t matrix = 0x8030'2000;  // the wipe's matrix; its cell holds matrix + 64
    static constexpr std::uint32_t matrix_cell = 0x8030'2100;
    static constexpr std::uint32_t vertex_bank = 0x8030'3000;
    static constexpr std::uint32_t triangle_bank = 0x8030'3100;

    static constexpr std::uint32_t main_update = 0x8004'4FAC, setup_clear_screen = 0x8006'B9CC,
                                   seg_set_base = 0x8005'0E90, debug_print = 0x8006'4E8C,
                                   fade_geometry = 0x8006'CC20, draw_clear_screen = 0x8006'BD54,
                                   draw_fade = 0x8006'C124, main_cpu_effects = 0x8004'5A44,
                                   rain_fast_draw = 0x8002'37D8, cpu_line = 0x8002'3600, rcp_fast3d = 0x8004'DA10,
                                   fade_on = 0x8006'B978, shadows = 0x0040'01BC;
    // Holds the guest address of the next free command. The routines are handed the address of
    // this cell, not the cursor itself.
    static constexpr std::uint32_t cursor_cell = 0x800F'B408;
    // The ra values given to calls. A jal returns eight bytes after itself, past its delay slot:
    // the jal written at 0x80045AB8 gives fade_return, 0x80045AC0.
    static constexpr std::uint32_t submit_return = 0x8004'5090, segment_return = 0x8004'5168,
                                   debug_return = 0x8004'53B0, fade_return = 0x8004'5AC0,
                                   simple_return = 0x8006'BE18, spatial_return = 0x8006'BE54,
                                   line_return = 0x8002'3974;

    // The registers call() loads before a body runs; the others start at zero.
    struct Registers {
        std::uint32_t a0 = 0, a1 = 0, a2 = 0, a3 = 0, s0 = 0, s1 = 0, sp = stack, ra = 0;
    };

    enum class Fade { none, simple, wipe };
    // Both ends must lie inside the 320 x 240 image, with x1 >= x0 and y1 >= y0, because rain()
    // subtracts them as unsigned values.
    struct Stroke {
        std::uint32_t x0, y0, x1, y1;
    };
    struct Frame {
        Fade fade = Fade::none;
        std::uint8_t alpha = 128;      // the simple fade's
        std::int16_t wipe_x0 = -480;   // the wipe's first vertex
        // Any value but zero makes frame() leave the rain out.
        std::uint32_t fade_on = 0;     // what the game's fade check answers
        // Eleven pixels each: the first steps along x while y rises by 4, the second is vertical.
        std::vector<Stroke> strokes{{10, 10, 20, 14}, {100, 50, 100, 60}};
        std::uint32_t colour = 0xF800'0000;  // red, shift 0
    };

    /// `ram`: 4 MiB of guest RAM, host-order words. `links`: the observers' switches.
    explicit DisplayListFixture(std::vector<std::uint8_t> ram, CpuEffectLinks links = {});
    ~DisplayListFixture();

    // The members below hold pointers and references to one another, so their order matters: path
    // needs session and cold built before it, and effects, declared last, is destroyed first. The
    // fixture can be neither copied nor moved.
    std::vector<std::uint8_t> ram;
    execution::CpuTimingState timing{};
    guest_os::DispatchSession session;
    guest_os::ColdOverlayState cold;
    guest_os::GameCallPath path{session, cold, nullptr};
    // The observers' links carry the address of this flag, not its value at construction.
    bool enhancements = true;
    std::unique_ptr<CpuEffects> effects;

    void put(std::uint32_t address, std::uint32_t word);
    void put_half(std::uint32_t address, std::uint16_t half);
    void put_byte(std::uint32_t address, std::uint8_t byte);
    std::uint32_t word(std::uint32_t address) const;
    std::uint16_t pixel(std::uint32_t x, std::uint32_t y) const;
    // Sets the retrace count outright; it does not add to it.
    void vi(std::uint64_t count) { session.progress().vi_retraces = count; }

    /// One dispatched call: its scopes, the body, the observer's completion, the scopes' ends; the
    /// v0 the caller gets.
    std::uint32_t call(std::uint32_t address, const Registers& r, const std::function<void(zadezo_context&)>& body = {});

    /// The game's words the checks read: call words, video mode, banks, sub-lists, the wipe's
    /// render state, viewport and mesh banks.
    void install_game();
    /// Writes the wipe's matrix and mesh for a first vertex x.
    void write_wipe(std::int16_t x0);
    /// One main update: the previous list submitted, the new one built with the frame's fade and
    /// rain, the list closed at return. Answers the fade check's v0 as the game saw it.
    std::uint32_t frame(const Frame& f);
    /// The list start and end of the last frame.
    std::uint32_t list_start() const noexcept { return m_start; }
    // One past the last command: the cursor as it stood when the update's body finished.
    std::uint32_t list_end() const noexcept { return m_end; }

private:
    void command(std::uint32_t high, std::uint32_t low);
    void rain(const Frame& f);

    // Flipped before use, so the first frame builds in banks[1] and the second in banks[0].
    std::uint32_t m_bank = 0;
    // A zero start means that no frame has been built yet, and so nothing is submitted.
    std::uint32_t m_start = 0, m_end = 0;
};

inline DisplayListFixture::DisplayListFixture(std::vector<std::uint8_t> guest_ram, CpuEffectLinks links)
    : ram(std::move(guest_ram)) {
    // The session reaches guest RAM through this pointer, so the vector must keep its buffer for
    // the fixture's lifetime.
    timing.rdram = ram.data();
    session.timing = &timing;
    release_presentation_captures();
    // Replaces whatever pointer the caller's links held; a test switches through the fixture's own
    // flag.
    links.enhancements = &enhancements;
    effects = std::make_unique<CpuEffects>(links);
    effects->attach(path);
    install_game();
}

inline DisplayListFixture::~DisplayListFixture() { release_presentation_captures(); }

// The mask drops the segment bits and the low two address bits, so an unaligned address writes the
// word that contains it. The address must fall inside the vector, as there is no bounds check.
inline void DisplayListFixture::put(std::uint32_t address, std::uint32_t value) {
    std::memcpy(ram.data() + (address & 0x1FFF'FFFCu), &value, 4);
}
// Words are kept in host order, so on a little-endian host a guest byte sits at its index with the
// low two bits flipped: 0x800FECA8 is stored at index 0xFECAB.
inline void DisplayListFixture::put_byte(std::uint32_t address, std::uint8_t byte) {
    ram[(address & 0x1FFF'FFFFu) ^ 3u] = byte;
}
// Goes through put_byte, high byte first, so that each byte gets its own index flip.
inline void DisplayListFixture::put_half(std::uint32_t address, std::uint16_t half) {
    put_byte(address, static_cast<std::uint8_t>(half >> 8));
    put_byte(address + 1, static_cast<std::uint8_t>(half));
}
inline std::uint32_t DisplayListFixture::word(std::uint32_t address) const {
    std::uint32_t value = 0;
    std::memcpy(&value, ram.data() + (address & 0x1FFF'FFFCu), 4);
    return value;
}
// Undoes the byte order of put_half. Pixel (10, 10) is 2 * (10 * 320 + 10) = 6420 bytes into the
// image.
inline std::uint16_t DisplayListFixture::pixel(std::uint32_t x, std::uint32_t y) const {
    const std::uint32_t p = ((image & 0x1FFF'FFFFu) + 2 * (y * 320 + x));
    return static_cast<std::uint16_t>(ram[p ^ 3u] << 8 | ram[(p + 1) ^ 3u]);
}

inline std::uint32_t DisplayListFixture::call(std::uint32_t address, const Registers& r,
                                              const std::function<void(zadezo_context&)>& body) {
    // Each call, nested ones included, gets a context of its own, so nothing a body does to
    // registers reaches its caller except the v0 returned below.
    zadezo_context ctx{};
    const std::array<std::pair<unsigned, std::uint32_t>, 8> regs{
        {{4, r.a0}, {5, r.a1}, {6, r.a2}, {7, r.a3}, {16, r.s0}, {17, r.s1}, {29, r.sp}, {31, r.ra}}};
    // 32-bit values sit sign-extended in the 64-bit registers: 0x80200000 becomes
    // 0xFFFFFFFF80200000.
    for (const auto& [n, v] : regs) ctx.gpr[n] = execution::sign_extend_32(v);
    guest_os::DispatchCall dispatch{session, address, ram.data(), &ctx};
    guest_os::TranslatedCall call{dispatch};
    path.scopes.begin(call, guest_os::ScopeSlot::door_indicator_opacity, guest_os::ScopeSlot::anim_camera_flag);
    if (body) body(ctx);
    // Runs after the body and before the scopes end, so it finds RAM and registers as the body
    // left them while the scopes are still open.
    path.after(guest_os::AfterCall::finish_display_list_call).run(call);
    path.scopes.end_all(call);
    // Read last, so a change to v0 by the completion or a scope's end reaches the caller. Without
    // a body it is zero unless one of them sets it.
    return static_cast<std::uint32_t>(ctx.gpr[2]);
}

inline void DisplayListFixture::install_game() {
    // The low 26 bits of a jal are the target divided by four: 0x01AE5E * 4 = 0x6B978, which is
    // fade_on. The next two words encode seg_set_base and main_cpu_effects in the same way.
    put(0x8004'5AB8, 0x0C01'AE5E);  // jal game.fxFadeOn
    put(0x8004'5160, 0x0C01'43A4);  // jal game.segSetBase
    put(0x8004'55A8, 0x0C01'1691);  // jal game.mainCPUeffects
    put_byte(0x800F'ECA8, 0);       // mode 0: 320 x 240
    put(0x800A'392C, 320);
    put(0x800A'3930, 240);
    put(0x800F'ECB8, image);
    put(0x800F'B400, banks[0]);
    put(0x800F'B404, banks[1]);
    put(0x800A'6384, 0x8010'0960);  // the debug print is empty
    put(0x800A'6784, 1);            // fades enabled
    // The three tables are sub-lists of two-word commands: 16 here, then 13 and 5. Each ends with
    // the pair 0xB8000000, 0, and the loops below write it to the address that a 0x06 command in
    // frame() names.
    static constexpr std::array<std::uint32_t, 32> setup{
        0xE7000000, 0x00000000, 0xBA001402, 0x00000000, 0xBA001701, 0x00800000, 0xBA001001, 0x00000000,
        0xBA000E02, 0x00000000, 0xBA001102, 0x00000000, 0xBA001301, 0x00080000, 0xBA000C02, 0x00002000,
        0xBA000903, 0x00000C00, 0xFCFFFFFF, 0xFFFCF87C, 0xBA000801, 0x00000000, 0xB9000002, 0x00000000,
        0xB900031D, 0x0F0A4000, 0xBA000602, 0x00000000, 0xE7000000, 0x00000000, 0xB8000000, 0x00000000};
    static constexpr std::array<std::uint32_t, 26> font{
        0xE7000000, 0x00000000, 0xBA001402, 0x00000000, 0xBA001001, 0x00000000, 0xBA000E02,
        0x00000000, 0xBA001102, 0x00000000, 0xBA001301, 0x00000000, 0xBA000C02, 0x00002000,
        0xBA000903, 0x00000C00, 0xB9000002, 0x00000000, 0xB900031D, 0x00504240, 0xFB000000,
        0xFFFFFFFF, 0xFA000000, 0x00000000, 0xB8000000, 0x00000000};
    static constexpr std::array<std::uint32_t, 10> fade{0xE7000000, 0x00000000, 0xB6000000, 0x00010000, 0xFCFFFFFF,
                                                        0xFFFE793C, 0xEF080C0F, 0x00504340, 0xB8000000, 0x00000000};
    for (std::uint32_t i = 0; i < setup.size(); ++i) put(0x800A'3698 + 4 * i, setup[i]);
    for (std::uint32_t i = 0; i < font.size(); ++i) put(0x800A'6448 + 4 * i, font[i]);
    for (std::uint32_t i = 0; i < fade.size(); ++i) put(0x800A'6928 + 4 * i, fade[i]);
    // The wipe's viewport in quarter pixels: half size 160 x 120, no depth, centre (160, 120).
    const std::array<std::uint16_t, 8> viewport{640, 480, 511, 0, 640, 480, 511, 0};
    // The same address, 0x800A2FB8 + 80, goes into the first command of the wipe in frame().
    for (std::uint32_t i = 0; i < 8; ++i) put_half(0x800A'2FB8 + 80 + 2 * i, viewport[i]);
    put(0x800A'67A4, vertex_bank);
    put(0x800A'67AC, triangle_bank);
    put(0x800A'67B4, 0);
    // The matrix takes 64 bytes, so the cell points just past it, while the list command names its
    // start.
    put(matrix_cell, matrix + 64);
    // Gives the mesh valid contents before any frame asks for a wipe; -480 is also the default in
    // Frame.
    write_wipe(-480);
}

inline void DisplayListFixture::write_wipe(std::int16_t x0) {
    // The wipe's orthographic matrix in 16.16 (integer halves, then fraction halves): x / 160,
    // y / 120, depth 0.
    for (std::uint32_t k = 0; k < 32; ++k) put_half(matrix + 2 * k, 0);
    // Fraction halves start at byte 32. 0x019A is 410, and 410 / 65536 is about 1/160; 0x0223 is
    // 547, about 1/120, at element 5, the second diagonal entry. The integer 1 at byte 30 is
    // element 15, the last diagonal entry.
    put_half(matrix + 32, 0x019A);
    put_half(matrix + 32 + 10, 0x0223);
    put_half(matrix + 30, 1);
    // The first three triangles use vertices 0 to 4 and the last three 5 to 9, so the two halves
    // of the wipe share no vertex and can move apart.
    static constexpr std::array<std::array<std::uint8_t, 3>, 6> triangles{
        {{0, 1, 3}, {1, 3, 4}, {1, 4, 2}, {5, 7, 8}, {5, 8, 6}, {6, 8, 9}}};
    for (std::uint32_t t = 0; t < 6; ++t) {
        // A triangle takes 16 bytes: 0x40, three vertex indices, then zeros.
        for (std::uint32_t i = 0; i < 16; ++i) put_byte(triangle_bank + 16 * t + i, 0);
        put_byte(triangle_bank + 16 * t, 0x40);
        for (std::uint32_t i = 0; i < 3; ++i) put_byte(triangle_bank + 16 * t + 1 + i, triangles[t][i]);
    }
    static constexpr std::array<std::int32_t, 10> dx{-160, 160, 480, -160, 160, -160, 160, -480, -160, 160};
    static constexpr std::array<std::int32_t, 10> dy{120, 120, 120, -120, -120, 120, 120, -120, -120, -120};
    static constexpr std::array<std::uint8_t, 10> alpha{255, 255, 0, 255, 0, 0, 255, 0, 255, 255};
    // The shift that puts vertex 0 at x0: for -480 it is -320, and -320 + dx[0] = -320 - 160 =
    // -480. The second half moves by the opposite amount, so vertex 5 lands at 320 - 160 = 160.
    const std::int32_t w = x0 + 160;
    for (std::uint32_t k = 0; k < 10; ++k) {
        // A vertex takes ten bytes: x, y and z halves, three zero bytes and the alpha. All ten
        // fill 100 of the 256 bytes before the triangle bank.
        const std::uint32_t at = vertex_bank + 10 * k;
        put_half(at, static_cast<std::uint16_t>((k < 5 ? w : -w) + dx[k]));
        put_half(at + 2, static_cast<std::uint16_t>(dy[k]));
        put_half(at + 4, 0xFFF0);
        for (std::uint32_t i = 6; i < 9; ++i) put_byte(at + i, 0);
        put_byte(at + 9, alpha[k]);
    }
}

// Reads the cursor back from guest RAM every time, so a command lands after whatever a routine or
// an observer has already added.
inline void DisplayListFixture::command(std::uint32_t high, std::uint32_t low) {
    const std::uint32_t cursor = word(cursor_cell);
    put(cursor, high);
    put(cursor + 4, low);
    put(cursor_cell, cursor + 8);
}

// Writes the drop table, then nests one line call per stroke inside the draw call. With no strokes
// the draw call is still made, and no line call follows.
inline void DisplayListFixture::rain(const Frame& f) {
    const std::uint32_t count = static_cast<std::uint32_t>(f.strokes.size());
    for (std::uint32_t i = 0; i < count; ++i) {
        put(drop_table + 12 * i, f.strokes[i].x0);
        put(drop_table + 12 * i + 4, f.strokes[i].y0);
        // Carries the index, so entries differ even when two strokes start at the same point.
        put(drop_table + 12 * i + 8, 0xD0D0'0000u | i);
    }
    // Two stack frames of 64 bytes each, below the caller's. Arguments after the fourth are passed
    // from sp + 16 upwards, so the table is the draw routine's fifth argument.
    const std::uint32_t draw_sp = stack - 64, line_sp = stack - 128;
    put(draw_sp + 16, drop_table);
    call(rain_fast_draw, {.a0 = image, .a1 = 320, .a2 = 240, .a3 = count, .sp = draw_sp}, [&](zadezo_context&) {
        // The game walks the table from its end, one line per drop.
        for (std::uint32_t s0 = count; s0-- > 0;) {
            // s0 counts down while the index counts up: with two strokes, s0 = 1 draws stroke 0
            // and s0 = 0 draws stroke 1.
            const std::uint32_t i = count - s0 - 1;
            const Stroke& s = f.strokes[i];
            put(line_sp + 16, s.y0);
            put(line_sp + 20, s.x1);
            put(line_sp + 24, s.y1);
            put(line_sp + 28, f.colour);
            // s1 holds the address just past the current entry, so an observer finds the drop 12
            // bytes below it.
            call(cpu_line,
                 {.a0 = image, .a1 = 320, .a2 = 240, .a3 = s.x0, .s0 = s0, .s1 = drop_table + 12 * i + 12,
                  .sp = line_sp, .ra = line_return},
                 [&](zadezo_context&) {
                     // game.cpuLine: the stroke colour's 5-bit fields, straight along the major axis.
                     const std::uint32_t c = word(line_sp + 28);
                     // Packs 5-5-5-1 with the last bit set: the default 0xF8000000 gives 31 << 11
                     // | 1 = 0xF801.
                     const std::uint16_t value = static_cast<std::uint16_t>(
                         (c >> 27) << 11 | ((c >> 19) & 0x1Fu) << 6 | ((c >> 11) & 0x1Fu) << 1 | 1u);
                     const std::uint32_t n = std::max(s.x1 - s.x0, s.y1 - s.y0);
                     for (std::uint32_t k = 0; k <= n; ++k) {
                         // Rounds down. For (10, 10) to (20, 14), n is 10, and step 3 gives x = 13
                         // and y = 10 + 12 / 10 = 11. A single-point stroke has n = 0, so the
                         // divisor becomes 1 and one pixel is drawn.
                         const std::uint32_t x = s.x0 + (s.x1 - s.x0) * k / (n == 0 ? 1 : n);
                         const std::uint32_t y = s.y0 + (s.y1 - s.y0) * k / (n == 0 ? 1 : n);
                         put_half(image + 2 * (y * 320 + x), value);
                     }
                 });
        }
    });
}

inline std::uint32_t DisplayListFixture::frame(const Frame& f) {
    std::uint32_t gate = 0;
    call(main_update, {}, [&](zadezo_context&) {
        // The submission comes before the bank flip and before any new command, so the submitted
        // list is still whole.
        if (m_start != 0)
            call(rcp_fast3d, {.a0 = m_start, .a1 = m_end, .a2 = 0, .a3 = image, .ra = submit_return});
        m_bank ^= 1u;
        put(0x800F'D7C0, m_bank);
        // Rewinds to the start of the bank, over the list built there two frames ago.
        put(cursor_cell, banks[m_bank]);
        command(0xDB06'0000u, 0);  // the segment command the list opens with
        call(seg_set_base, {.a0 = cursor_cell, .a1 = 1, .a2 = image, .ra = segment_return});
        call(debug_print, {.a0 = cursor_cell, .ra = debug_return}, [&](zadezo_context&) {
            command(0xE700'0000u, 0);
            command(0xFF10'0000u + 319, 0x0100'0000u);
            command(0xFE00'0000u, 0x0200'0000u);
            command(0x0600'0000u, 0x800A'3698u);
            // The corner in quarter pixels: 320 << 14 is 1280 << 12, and 240 * 4 is 960 in the low
            // twelve bits.
            command(0xED00'0000u, 320u << 14 | 240u * 4);
            command(0x0600'0000u, 0x800A'6448u);
        });
        if (f.fade != Fade::none)
            call(draw_clear_screen, {}, [&](zadezo_context&) {
                if (f.fade == Fade::simple) {
                    put(0x8010'2D38, 0);
                    put_byte(0x8010'2D50, 0);
                    put_byte(0x8010'2D58, 0);
                    put_byte(0x8010'2D70, 255);
                    put_byte(0x8010'2D88, f.alpha);
                    call(draw_fade, {.a0 = cursor_cell, .ra = simple_return}, [&](zadezo_context&) {
                        command(0xF700'0000u, 0);
                    });
                } else {
                    put(0x8010'2D38, 3);
                    // Written before the geometry call, so the call already finds this frame's
                    // mesh in RAM.
                    write_wipe(f.wipe_x0);
                    command(0x0380'0010u, 0x800A'2FB8u + 80);
                    command(0x0100'0040u, matrix);
                    call(fade_geometry, {.a0 = cursor_cell, .a1 = matrix_cell, .ra = spatial_return},
                         [&](zadezo_context&) { command(0x0600'0000u, 0x800A'6928u); });
                }
            });
        call(main_cpu_effects, {.a0 = image}, [&](zadezo_context&) {
            // Takes the value from the call's result rather than from f.fade_on, so an observer
            // that changes v0 also decides whether the rain is drawn.
            gate = call(fade_on, {.ra = fade_return}, [&](zadezo_context& ctx) { ctx.gpr[2] = f.fade_on; });
            if (gate == 0) rain(f);
        });
        // Taken while still inside the main update's body, after the last command; the next frame
        // submits this range.
        m_start = banks[m_bank];
        m_end = word(cursor_cell);
    });
    return gate;
}

}  // namespace zvk::game::testing
