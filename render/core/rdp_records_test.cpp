/*
 * Checks the JSON forms of the two records and the flag bit helpers. The JSON tests compare the
 * whole key set as well as values, so an added, dropped or renamed key fails.
 */
#include "render/core/rdp_records.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <string>

#include "render/core/flag_bits.h"

namespace {

// The unsigned check fails for a signed, floating-point or string value, and the expectation is
// non-fatal, so one run names each offending key.
std::set<std::string> keysOf(const nlohmann::json& object) {
    std::set<std::string> keys;
    for (const auto& [key, value] : object.items()) {
        EXPECT_TRUE(value.is_number_unsigned()) << key;
        keys.insert(key);
    }
    return keys;
}

TEST(RdpRecordsJson, TextureImage) {
    const Kiln::TextureImage image{0x80123456, 2, 3, 320};
    const nlohmann::json json = Kiln::toJson(image);
    EXPECT_EQ(keysOf(json), (std::set<std::string>{"address", "fmt", "siz", "width"}));
    EXPECT_EQ(json["address"], 0x80123456u);
    EXPECT_EQ(json["fmt"], 2u);
    EXPECT_EQ(json["siz"], 3u);
    EXPECT_EQ(json["width"], 320u);
}

TEST(RdpRecordsJson, TileDescriptor) {
    Kiln::TileDescriptor tile;
    // In 10.2 fixed point 0x0FFC is 1023.0, yet the JSON must hold the raw 4092.
    tile.uls = 0x0FFC;
    tile.lrt = 0xFFFF;
    tile.shiftt = 15;
    const nlohmann::json json = Kiln::toJson(tile);
    EXPECT_EQ(keysOf(json), (std::set<std::string>{"fmt", "siz", "line", "tmem", "palette", "cms", "cmt", "masks",
                                                   "maskt", "shifts", "shiftt", "uls", "ult", "lrs", "lrt"}));
    EXPECT_EQ(json["uls"], 4092u);
    EXPECT_EQ(json["lrt"], 65535u);
    EXPECT_EQ(json["shiftt"], 15u);
    EXPECT_NE(json.dump().find("\"uls\":4092"), std::string::npos);
}

TEST(FlagBits, BitNumbersAreTakenModulo32) {
    EXPECT_TRUE(Kiln::testBit(0x100, 8));
    // Bit 40 wraps to 40 - 32 = 8, which is set in 0x100.
    EXPECT_TRUE(Kiln::testBit(0x100, 40));
    EXPECT_FALSE(Kiln::testBit(0x100, 9));
    EXPECT_TRUE(Kiln::testBit(0x80000000u, 31));
    EXPECT_TRUE(Kiln::anyBit(0x80000000u));
    EXPECT_FALSE(Kiln::anyBit(0));
}

}  // namespace
