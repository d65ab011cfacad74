/*
 * Builds synthetic asset directories and a small guest-memory world to check the icon load, the
 * opacity curves, the weapon HUD observer and the overlay state deposited for each display list.
 * The icon tests edit an IconDirectory, serialize it with image() and hand the bytes to load(), so
 * an edit must come before serialization to be seen. The observer tests use HudRig, whose
 * constructor writes the player, save and banner state the HUD reads. Its call() then runs a
 * hooked address around a body that stands for the game's routine, which lets a test compare guest
 * memory during the call with guest memory after it.
 */
#include "game/native/weapon_hud.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <bit>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "boot/services/services.h"
#include "game/native/testing/call_path_rig.h"
#include "runtime/console/console.h"
#include "runtime/diagnostics/diagnostics.h"
#include "runtime/execution/execution.h"
#include "runtime/guest_os/guest_os.h"
#include "runtime/guest_os/translated_call_path.h"
#include "tools/cartridge/test_cartridge.h"
#include "tools/test_support/test_support.h"

namespace zvk::game {
namespace {

namespace hud = weapon_hud;
using Bytes = std::vector<std::uint8_t>;

void put_be16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}
// Both halves go through put_be16, high half first, so 0x00010203 is appended as 00 01 02 03, the
// order in which the loader's be32 reads offsets.
void put_be32(Bytes& b, std::uint32_t v) {
    put_be16(b, v >> 16);
    put_be16(b, v & 0xFFFF);
}

/// An icon image: `width` x `height` in RGBA (format 0) or intensity-alpha (1), with the pixels
/// `opaque` answers yes for opaque, stored as the game stores them (odd rows swizzled).
Bytes icon_image(std::uint32_t width, std::uint32_t height, std::uint32_t format,
                 const std::function<bool(std::uint32_t, std::uint32_t)>& opaque) {
    const std::uint32_t size = format == 0 ? 4 : 2, row = width * size;
    // The header starts as zeros and only its first three bytes are set. Byte 25 therefore stays
    // 0, which makes the loader decode the image directly instead of unpacking it.
    Bytes image(32 + std::size_t{row} * height);
    image[0] = static_cast<std::uint8_t>(width);
    image[1] = static_cast<std::uint8_t>(height);
    image[2] = static_cast<std::uint8_t>(format);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint32_t at = y * row + x * size;
            // XOR is its own inverse, so the loader finds each pixel with the same expression. In
            // a 4-wide RGBA image, pixel (1, 1) moves from byte 20 to 28, the plain place of pixel
            // (3, 1). Pixels stay within their row only when the row is a multiple of twice the
            // XOR value: at width 6 the RGBA row is 24 bytes, and pixel (0, 1) goes from 24 to 16,
            // inside row 0.
            if ((y & 1u) != 0) at ^= format == 0 ? 8 : 4;
            std::uint8_t* p = image.data() + 32 + at;
            const bool on = opaque(x, y);
            if (format == 0) {
                // Green and blue hold the coordinates times 8, so the loader's shift by 3 gives x
                // and y back in the texel while they are below 32. A pixel read from the wrong
                // place then shows in its colour.
                p[0] = 0xF8, p[1] = static_cast<std::uint8_t>(x * 8), p[2] = static_cast<std::uint8_t>(y * 8);
                p[3] = on ? 0xFF : 0x00;
            } else {
                // The two alpha values differ only in the lowest bit, the one the loader tests for
                // opacity; in this format it keeps both bytes unchanged as the texel.
                p[0] = static_cast<std::uint8_t>(x + y), p[1] = on ? 0x81 : 0x80;
            }
        }
    return image;
}

/// The image packed as the game packs it: the header with its packed flag, the unpacked size
/// (little-endian) and a raw DEFLATE stream of the whole image.
Bytes packed(const Bytes& image, std::int32_t size_delta = 0) {
    Bytes out(image.begin(), image.begin() + 32);
    // Only the outer header gets the flag. The compressed copy holds the image with its own
    // header, which is the one decoded after unpacking.
    out[25] = 1;
    // A nonzero delta makes the declared size disagree with the stream. A 4 x 4 RGBA image has 32
    // + 64 = 96 bytes; with a delta of 1 the header says 97, the stream yields 96, and the load
    // refuses it.
    const std::uint32_t size = static_cast<std::uint32_t>(static_cast<std::int32_t>(image.size()) + size_delta);
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(size >> (8 * k)));
    // One byte separates the size from the stream: 32 + 4 + 1 = 37, the offset at which the loader
    // starts to inflate.
    out.push_back(0);
    z_stream z{};
    // Negative window bits select raw DEFLATE, without zlib's header and checksum. The loader
    // inflates with negative window bits too, so a positive value here would make every packed
    // image fail.
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // The bound is taken after deflateInit2 because it depends on the stream's settings. It is
    // large enough for one Z_FINISH call to end the stream; the unused tail is cut off below.
    Bytes stream(deflateBound(&z, image.size()));
    z.next_in = const_cast<Bytef*>(image.data());
    z.avail_in = static_cast<uInt>(image.size());
    z.next_out = stream.data();
    z.avail_out = static_cast<uInt>(stream.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    stream.resize(z.total_out);
    deflateEnd(&z);
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

/// A directory of its sections, each image in its own family (0/1 or 2/3), one item per
/// weapon and the icon list in section 26.
struct IconDirectory {
    // image() overwrites sections 0 to 3, 21 and 22 from the vectors below, and section 26 when
    // there are entries. Edits made here to those sections are lost, except to section 26 once
    // entries is empty.
    std::vector<Bytes> sections = std::vector<Bytes>(27);
    std::vector<Bytes> first_family, second_family;
    // The top bit selects the first family and the low 15 bits are the image's index there: 0x8001
    // is image 1 of the first family, 0x0000 image 0 of the second.
    std::vector<std::uint32_t> items;   // item selector halfwords
    // The top two bits must be binary 10 and the low 14 bits index the item, so 0x8003 names item
    // 3.
    std::vector<std::uint32_t> entries; // the list's halfwords

    /// Fifteen icons over one RGBA image with its opaque pixel at (1, 2).
    static IconDirectory fifteen(const Bytes& image) {
        IconDirectory d;
        d.first_family.push_back(image);
        for (std::uint32_t i = 0; i < 15; ++i) {
            // Every item selects image 0 of the first family. Changing that image affects all
            // fifteen icons, while changing one item or entry affects a single icon.
            d.items.push_back(0x8000);
            d.entries.push_back(0x8000 | i);
        }
        return d;
    }

    Bytes image() const {
        std::vector<Bytes> s = sections;
        // Writes n + 1 offsets for n images: the start of each and the end of the last. The loader
        // takes an image's length from two neighbouring offsets, so without the closing one the
        // last image could not be found. An empty family gets one offset, too few for even index
        // 0.
        const auto family = [](const std::vector<Bytes>& images, Bytes& offsets, Bytes& data) {
            offsets.clear();
            data.clear();
            for (const Bytes& b : images) {
                put_be32(offsets, static_cast<std::uint32_t>(data.size()));
                data.insert(data.end(), b.begin(), b.end());
            }
            put_be32(offsets, static_cast<std::uint32_t>(data.size()));
        };
        family(first_family, s[1], s[0]);
        family(second_family, s[3], s[2]);
        s[21].clear();
        s[22].clear();
        for (const std::uint32_t item : items) {
            put_be32(s[22], static_cast<std::uint32_t>(s[21].size()));
            put_be16(s[21], item);
            // The item's second halfword must not be zero or the loader refuses the item. With it
            // an item has 4 bytes, the smallest size accepted.
            put_be16(s[21], 0x0001);
        }
        put_be32(s[22], static_cast<std::uint32_t>(s[21].size()));
        // With no entries, section 26 keeps the bytes a test gave it. The size test lets a
        // directory cut to 26 sections be serialized without touching a section it does not have.
        if (!entries.empty() && s.size() > 26) {
            // The loader reads the halfwords from byte 20, so fifteen of them end at byte 50; two
            // more zero bytes bring the section to 52.
            s[26].assign(20, 0);
            for (const std::uint32_t e : entries) put_be16(s[26], e);
            s[26].resize(52);
        }
        Bytes out;
        // The directory is the section count, count + 1 offsets and then the section bytes.
        // Offsets count from the first section byte, not from the start of the image.
        put_be32(out, static_cast<std::uint32_t>(s.size()));
        std::uint32_t offset = 0;
        for (const Bytes& b : s) {
            put_be32(out, offset);
            offset += static_cast<std::uint32_t>(b.size());
        }
        put_be32(out, offset);
        for (const Bytes& b : s) out.insert(out.end(), b.begin(), b.end());
        return out;
    }
};

std::shared_ptr<const WeaponHudIconTable> load(const Bytes& image) {
    // The count is read back from the image so that the record's directory size fits directories
    // of any length: 27 sections give 4 + 28 * 4 = 116 bytes.
    const std::uint32_t count = (static_cast<std::uint32_t>(image[0]) << 24) | image[1] << 16 | image[2] << 8 | image[3];
    const console::RomAssetRecord record{"zvk-us-r0", 0, 4 + (count + 1) * 4};
    const boot::services::RomAssetDirectory directory(image, record, "zvk-us-r0");
    return load_weapon_hud_icons(directory);
}

const auto one_pixel = [](std::uint32_t x, std::uint32_t y) { return x == 1 && y == 2; };

TEST(WeaponHudIcons, LoadsFifteenIconsWithTheirOpaqueBoxes) {
    IconDirectory d = IconDirectory::fifteen(icon_image(4, 4, 0, one_pixel));
    // Only the last icon uses this image, which adds the second family, the packed path and the
    // two-byte format to the same load. Its opaque area starts at (2, 1) and runs to the right and
    // bottom edges, so the expected box is 2, 1, 8, 3, with exclusive ends.
    d.second_family.push_back(packed(icon_image(8, 3, 1, [](std::uint32_t x, std::uint32_t y) { return x >= 2 && y >= 1; })));
    d.items[14] = 0x0000;  // the second family's first image
    const auto icons = load(d.image());
    ASSERT_NE(icons, nullptr);
    const WeaponHudIcon& first = (*icons)[0];
    EXPECT_EQ(first.width, 4u);
    EXPECT_EQ(first.height, 4u);
    EXPECT_EQ((std::array<std::int32_t, 4>{first.x0, first.y0, first.x1, first.y1}), (std::array<std::int32_t, 4>{1, 2, 2, 3}));
    // The opaque pixel's RGBA bytes F8, 08, 10, FF in 5-5-5-1.
    EXPECT_EQ(first.texels[2 * 4 + 1], (0x1Fu << 11) | (1u << 6) | (2u << 1) | 1u);
    const WeaponHudIcon& last = (*icons)[14];
    EXPECT_EQ((std::array<std::int32_t, 4>{last.x0, last.y0, last.x1, last.y1}), (std::array<std::int32_t, 4>{2, 1, 8, 3}));
    EXPECT_EQ(last.texels[1 * 8 + 3], 0x0481u) << "intensity 4, alpha 0x81, read through the odd row's swizzle";
}

TEST(WeaponHudIcons, TheCartridgesFifteenIconsComeFromItsFourImages) {
    console::GameImage image;
    ASSERT_TRUE(console::load_game_image(cartridge::test_cartridge_path, image));
    const console::LinkedGameData& data = console::linked_game_data();
    const boot::services::RomAssetDirectory directory({image.data(), image.size()}, data.asset_directory,
                                                      data.descriptor->revision_id);
    const auto icons = load_weapon_hud_icons(directory);
    ASSERT_NE(icons, nullptr);
    // Weapon i shows image i % 4: RGBA 16 x 16, packed intensity-alpha 16 x 8, packed RGBA 8 x 8,
    // intensity-alpha 8 x 4.
    const std::array<std::array<std::int32_t, 6>, 4> images{
        {{16, 16, 2, 3, 14, 13}, {16, 8, 4, 1, 12, 7}, {8, 8, 1, 1, 7, 7}, {8, 4, 0, 2, 8, 4}}};
    // Each expected row holds width, height, x0, y0, x1 and y1. Weapon 14 is compared with row 2,
    // since 14 % 4 = 2.
    for (std::uint32_t i = 0; i < 15; ++i) {
        const WeaponHudIcon& icon = (*icons)[i];
        const auto& e = images[i % 4];
        EXPECT_EQ((std::array<std::int32_t, 6>{static_cast<std::int32_t>(icon.width), static_cast<std::int32_t>(icon.height),
                                                icon.x0, icon.y0, icon.x1, icon.y1}),
                  e)
            << i;
    }
}

TEST(WeaponHudIcons, AnyFailedCheckLoadsNone) {
    struct Case {
        const char* name;
        std::function<void(IconDirectory&)> edit;
        bool loads;
    };
    // Some edits damage one icon of fifteen and still expect no table at all. Entry 0x8000 | 15
    // asks for item 15 of items 0 to 14: the loader needs (15 + 2) * 4 = 68 offset bytes and finds
    // 64. The short pixels case leaves 40 bytes where a 4 x 4 RGBA image needs 96, and the short
    // list has 49 bytes, one below the minimum.
    const std::vector<Case> cases = {
        {"as built", [](IconDirectory&) {}, true},
        {"entry bits 01", [](IconDirectory& d) { d.entries[7] = 0x4000; }, false},
        {"entry bits 11", [](IconDirectory& d) { d.entries[7] = 0xC000; }, false},
        {"item past the table", [](IconDirectory& d) { d.entries[3] = 0x8000 | 15; }, false},
        {"image past its family", [](IconDirectory& d) { d.items[2] = 0x8001; }, false},
        // The header's width and height are bytes: the 2,048-pixel bound of a 4 x 512 icon is met
        // at 16 x 128, and 8 x 512's excess at 16 x 129.
        {"16 x 128", [](IconDirectory& d) { d.first_family[0] = icon_image(16, 128, 0, one_pixel); }, true},
        {"16 x 129", [](IconDirectory& d) { d.first_family[0] = icon_image(16, 129, 0, one_pixel); }, false},
        {"width 6", [](IconDirectory& d) { d.first_family[0] = icon_image(6, 4, 0, one_pixel); }, false},
        {"format 2", [](IconDirectory& d) { d.first_family[0][2] = 2; }, false},
        {"short pixels", [](IconDirectory& d) { d.first_family[0].resize(40); }, false},
        {"no opaque pixel", [](IconDirectory& d) { d.first_family[0] = icon_image(4, 4, 0, [](auto, auto) { return false; }); }, false},
        {"packed", [](IconDirectory& d) { d.first_family[0] = packed(icon_image(4, 4, 0, one_pixel)); }, true},
        {"packed size wrong", [](IconDirectory& d) { d.first_family[0] = packed(icon_image(4, 4, 0, one_pixel), 1); }, false},
        {"packed stream cut", [](IconDirectory& d) {
             Bytes p = packed(icon_image(16, 16, 0, one_pixel));
             // Dropping the last 8 bytes leaves the header and declared size intact, so the
             // refusal comes from inflate running out of input before the stream's end.
             p.resize(p.size() - 8);
             d.first_family[0] = p;
         }, false},
        {"short list", [](IconDirectory& d) { d.entries.clear(); d.sections[26].assign(49, 0x80); }, false},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh, loadable directory, so its result depends on its own edit
        // alone.
        IconDirectory d = IconDirectory::fifteen(icon_image(4, 4, 0, one_pixel));
        c.edit(d);
        EXPECT_EQ(load(d.image()) != nullptr, c.loads) << c.name;
    }
    IconDirectory d = IconDirectory::fifteen(icon_image(4, 4, 0, one_pixel));
    // Too few sections is the one condition here that throws; the failed checks above return a
    // null table.
    d.sections.resize(26);
    EXPECT_THROW(
        {
            try {
                (void)load(d.image());
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "ROM asset index is unavailable");
                // Rethrown so that EXPECT_THROW still sees the exception after its message has
                // been compared.
                throw;
            }
        },
        std::runtime_error);
}

TEST(WeaponHudOpacity, StripAndBannerShares) {
    struct Strip {
        std::uint64_t elapsed;
        std::uint8_t opacity;
    };
    // The strip is expected to stay at 255 up to 120 and to rest at 102 from 140 on. Halfway, at
    // 130, the mean of 255 and 102 is 178.5, expected as 179.
    for (const Strip s : {Strip{0, 255}, Strip{120, 255}, Strip{130, 179}, Strip{140, 102}, Strip{100'000, 102}})
        EXPECT_EQ(weapon_strip_opacity(s.elapsed), s.opacity) << s.elapsed;
    struct Banner {
        float position;
        std::uint8_t opacity;
    };
    // Position 35.5 lies midway between 25 and 46, so its share is 127.5, expected as 128. A
    // position just past 46 still counts as fully shown, while 46.5, NaN and infinity must give 0.
    for (const Banner b : {Banner{25.0f, 0}, Banner{46.0f, 255}, Banner{35.5f, 128}, Banner{-30.0f, 0},
                           Banner{46.01f, 255}, Banner{46.5f, 0}, Banner{-31.0f, 0}, Banner{NAN, 0}, Banner{INFINITY, 0}})
        EXPECT_EQ(weapon_banner_opacity(b.position), b.opacity) << b.position;
}

// ---- The observer on a translated-call path over the cartridge's RAM ------------------------------

constexpr std::uint32_t actor = 0x8030'0000;
constexpr std::uint32_t record = 0x8030'1000;
constexpr std::uint32_t save = 0x8030'2000;
constexpr std::uint32_t list = 0x8030'3000;
constexpr std::uint32_t character = save + 348;
// The return address that marks a pick as coming from a character site, inside the section at
// 0x00F0'0000 that HudRig registers as loaded. An address four bytes further is expected not to
// count.
constexpr std::uint32_t site15 = 0x00F0'0000 + 3'808;

// Answers are the same for every port. The HUD holds a pointer to this object, so a test can
// change a field after the rig is built; the defaults describe live play with a device connected.
struct FakePorts final : WeaponShortcutPorts {
    bool replay = false;
    std::uint8_t device = 1;
    bool connected = true;
    bool replaying() const override { return replay; }
    std::uint8_t device_class(std::uint32_t) const override { return device; }
    bool device_connected(std::uint32_t) const override { return connected; }
};

struct HudRig : testing::CallPathRig {
    // The HUD is given the addresses of this setting, the ports and the overlay. They are declared
    // before it because members are destroyed in reverse order, so they outlive it.
    std::atomic<std::uint8_t> setting{1};
    FakePorts ports;
    PresentationOverlayState overlay;
    PresentationOverlayDeposits deposits;
    std::unique_ptr<WeaponShortcutHud> hud;
    std::uint32_t section15 = 0;

    HudRig() {
        WeaponHudLinks links;
        links.setting = &setting;
        links.ports = &ports;
        links.overlay = &overlay;
        hud = std::make_unique<WeaponShortcutHud>(links);
        hud->attach(path);
        // Icons as the load would give them: the HUD only needs the table.
        hud->session.icons_loaded = true;
        hud->session.icons = std::make_shared<WeaponHudIconTable>();
        // Lays out the chain from globals to player: the list pointer leads to a one-entry list,
        // the entry to the actor, and the actor's control field to the record that holds the
        // banner byte.
        word(memory.range_address("globals.playerList", 0, 4, 4), list);
        word(memory.range_address("globals.playerCount", 0, 4, 4), 1);
        word(list, actor);
        word(actor + memory.member_offset("layout.actor.control"), record);
        memory.write_u8(record, 0);  // player 0, character 0
        memory.write_u8(record + 1, 0);
        memory.write_u8(memory.range_address("globals.playerPorts", 0, 1, 1), 0);
        memory.write_u8(memory.range_address("globals.pauseActive", 0, 1, 1), 0);
        memory.write_u8(memory.range_address("globals.multiPlayerGame", 0, 1, 1), 0);
        word(memory.range_address("globals.selectedPlayer", 0, 4, 4), save);
        memory.write_u16(character + memory.member_offset("layout.saveCharacter.weapons"), 0x000B);  // 0, 1, 3
        memory.write_u8(character + memory.member_offset("layout.saveCharacter.selectedWeapon"), 1);
        // Weapon 2 is absent from the mask 0x000B and 20 is beyond the fifteen weapons, so the
        // last two slots are expected as 0xFF in the overlay.
        for (std::uint32_t j = 0; j < 4; ++j) memory.write_u8(save + hud::shortcut_slots + j, std::array{0, 3, 2, 20}[j]);
        banner_position(46.0f);
        for (std::uint32_t i = 0; i < ::section_count(); ++i) {
            execution::SectionRecord r{};
            if (::get_section_record(i, &r) == 1 && r.vram == 0x00F0'0000u) section15 = i;
        }
        // Static storage stays valid after the constructor returns and is shared by all rigs; a
        // local array would be gone while its address was still installed.
        static std::array<std::uint32_t, execution::section_address_capacity> live{};
        EXPECT_EQ(::install_section_addresses(live.data(), static_cast<std::uint32_t>(live.size())), 1);
        EXPECT_EQ(::set_section_address(1, section15, 0x00F0'0000u), 0) << "Mirv's overlay is loaded";
    }
    // The section's address is set through free functions, outside the rig, so it is reset here
    // before a later rig is built.
    ~HudRig() { ::set_section_address(0, section15, 0); }

    void banner_position(float position) {
        word(memory.range_address("hud.weaponBannerPosition", 0, 4, 4), std::bit_cast<std::uint32_t>(position));
    }
    void banner(std::uint8_t value) { memory.write_u8(record + hud::banner_byte, value); }
    std::uint8_t banner() const { return memory.read_u8(record + hud::banner_byte); }
    void call(std::uint32_t address, std::uint32_t a1, std::uint32_t ra, std::uint32_t v0,
              const std::function<void()>& body = {}) {
        zadezo_context ctx{};
        // Registers are 64 bits wide and hold 32-bit values sign-extended: 0x8030'1000 becomes
        // 0xFFFF'FFFF'8030'1000.
        ctx.gpr[5] = execution::sign_extend_32(a1);
        ctx.gpr[31] = execution::sign_extend_32(ra);
        run_slots(ctx, address, [&](guest_os::DispatchCall&) {
            if (body) body();
            // Set after the body, as the routine's return value; a pick returning 0 counts as
            // refused.
            ctx.gpr[2] = v0;
        });
    }
    void pick(std::uint32_t ra, std::uint32_t v0 = 1) { call(hud::select_weapon, record, ra, v0); }
    /// The banner update; answers the banner byte as the game's routine saw it.
    std::uint8_t update() {
        std::uint8_t seen = 0;
        // The byte is read inside the call because hidden bits are expected to be missing only
        // while the routine runs; a read afterwards would find them restored.
        call(hud::banner_update, 0, 0, 0, [&] { seen = banner(); });
        return seen;
    }
};

TEST(WeaponShortcutHud, APickFromACharacterSiteHidesTheBannerForEightRetraces) {
    struct Case {
        const char* name;
        std::uint32_t ra;
        std::uint32_t v0;
        std::uint64_t update_vi;
        std::uint8_t seen;
    };
    // The pick is at retrace 100 and hiding includes retrace 108: the routine sees 0x3F without
    // bits 0x30, that is 0x0F. At 109 it sees the full byte again.
    for (const Case c : {Case{"site, same retrace", site15, 1, 100, 0x0F}, Case{"site, 8 later", site15, 1, 108, 0x0F},
                         Case{"site, 9 later", site15, 1, 109, 0x3F}, Case{"other site", site15 + 4, 1, 100, 0x3F},
                         Case{"pick refused", site15, 0, 100, 0x3F}}) {
        HudRig rig;
        rig.banner(0x3F);
        rig.vi(100);
        rig.pick(c.ra, c.v0);
        rig.vi(c.update_vi);
        EXPECT_EQ(rig.update(), c.seen) << c.name;
        EXPECT_EQ(rig.banner(), 0x3F) << c.name << ": the bits are back after the call";
    }
    HudRig rig;
    rig.banner(0x3F);
    rig.vi(100);
    rig.pick(site15);
    // Run between the pick and an update at the same retrace, where the bits would otherwise be
    // hidden.
    rig.call(hud::control_player, 0, 0, 0);
    EXPECT_EQ(rig.update(), 0x3F) << "the player update forgets the pick";
}

TEST(WeaponShortcutHud, FillsTheIconRecordAndFadesTheStrip) {
    HudRig rig;
    rig.open_trace();
    rig.vi(10);
    rig.update();
    EXPECT_EQ(rig.overlay.icons, rig.hud->session.icons);
    EXPECT_EQ(rig.overlay.slots, (std::array<std::uint8_t, 4>{0, 3, 0xFF, 0xFF})) << "2 is not owned, 20 no weapon";
    EXPECT_EQ(rig.overlay.hud_alpha, 255);
    EXPECT_EQ(rig.overlay.hud_scale, 1.0f);
    // 140 retraces after the first update at 10, the point where the strip has reached its lowest
    // opacity, 102.
    rig.vi(150);
    rig.update();
    EXPECT_EQ(rig.overlay.hud_alpha, 102);
    rig.banner_position(25.0f);
    rig.update();
    EXPECT_EQ(rig.overlay.hud_alpha, 0);
    rig.memory.write_u8(save + hud::shortcut_slots + 2, 1);  // new slots: the strip starts again
    // The banner must be fully shown again, or its zero share would keep the alpha at 0 and
    // conceal the strip's restart.
    rig.banner_position(46.0f);
    rig.update();
    EXPECT_EQ(rig.overlay.hud_alpha, 255);
    const auto hud_records = rig.records("weapon-shortcut-hud");
    ASSERT_EQ(hud_records.size(), 4u);
    // VI, opacity, hidden bits, selected weapon, weapons, the slots, the position's bits (in hex).
    EXPECT_EQ(hud_records[0], (std::vector<std::string>{"a", "ff", "0", "1", "b", "0", "3", "ff", "ff", "42380000"}));
}

TEST(WeaponShortcutHud, ShortcutsUnavailableLeaveTheOverlayAlone) {
    struct Case {
        const char* name;
        std::function<void(HudRig&)> edit;
    };
    const std::vector<Case> cases = {
        {"setting off", [](HudRig& r) { r.setting = 0; }},
        {"no device", [](HudRig& r) { r.ports.connected = false; }},
        {"replay without a pad", [](HudRig& r) { r.ports.replay = true; r.ports.device = 2; }},
        {"paused", [](HudRig& r) { r.memory.write_u8(r.memory.range_address("globals.pauseActive", 0, 1, 1), 1); }},
    };
    for (const Case& c : cases) {
        HudRig rig;
        c.edit(rig);
        rig.banner(0x3F);
        rig.vi(5);
        // With shortcuts available this pick would hide banner bits in the update at the same
        // retrace, so an unchanged 0x3F shows that it was ignored.
        rig.pick(site15);
        EXPECT_EQ(rig.update(), 0x3F) << c.name;
        EXPECT_EQ(rig.overlay.hud_alpha, 0) << c.name;
        EXPECT_EQ(rig.overlay.icons, nullptr) << c.name;
    }
    HudRig rig;
    rig.ports.replay = true;
    rig.ports.connected = false;
    rig.update();
    EXPECT_EQ(rig.overlay.hud_alpha, 255) << "a replay's recorded pad counts without a device";
}

TEST(WeaponShortcutHud, EachDisplayListTakesTheStateAndClearsTheIcons) {
    HudRig rig;
    rig.vi(1);
    rig.update();
    // Calls the deposit directly with the list address in register 4 and the flag in register 6.
    // Deposits are looked up by the address without its segment bits: 0x8012'3450 is taken as
    // 0x0012'3450.
    const auto fast3d = [&](std::uint32_t list_address, std::uint32_t a2) {
        zadezo_context ctx{};
        ctx.gpr[4] = execution::sign_extend_32(list_address);
        ctx.gpr[6] = a2;
        const guest_os::DispatchCall call{rig.session, 0x8004'DA10, rig.ram.data(), &ctx};
        deposit_overlay_state(rig.overlay, rig.deposits, call);
    };
    fast3d(0x8012'3450, 0);
    EXPECT_EQ(rig.deposits.take(0x0012'3450).hud_alpha, 255);
    // A second take of the same list still finds the state, so taking does not remove the entry.
    EXPECT_EQ(rig.deposits.take(0x0012'3450).icons, rig.hud->session.icons);
    EXPECT_EQ(rig.overlay.hud_alpha, 0) << "the icon record is cleared for the next list";
    EXPECT_EQ(rig.overlay.slots, (std::array<std::uint8_t, 4>{0xFF, 0xFF, 0xFF, 0xFF}));
    fast3d(0x8012'3450, 0);
    EXPECT_EQ(rig.deposits.size(), 0u) << "nothing to draw erases the list's entry";
    // Fills the icon record again, since the first deposit cleared it and the next check needs
    // something that could have been taken.
    rig.update();
    fast3d(0x8012'3460, 1);
    EXPECT_EQ(rig.deposits.size(), 0u) << "a list with a2 set takes nothing";
    EXPECT_EQ(rig.overlay.hud_alpha, 255) << "and leaves the icon record";
    for (std::uint32_t k = 0; k < 17; ++k) {
        // Gives every list something to deposit. The addresses are 16 bytes apart, so seventeen
        // different keys arrive: sixteen fill the map, and the last one empties it and remains
        // alone.
        rig.overlay.black_screen = 1;
        fast3d(0x8010'0000 + 16 * k, 0);
    }
    EXPECT_EQ(rig.deposits.size(), 1u) << "the seventeenth list finds the map full and empties it";
}

}  // namespace
}  // namespace zvk::game
