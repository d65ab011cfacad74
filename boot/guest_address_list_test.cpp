/*
 * Checks the list reader at its limits: both ends of the address range, the item count, and texts
 * that differ from a good one in a small way.
 */
#include "boot/guest_address_list.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace zvk::boot::native::detail {
namespace {

using List = std::vector<std::uint32_t>;

TEST(GuestAddressList, ReadsWellFormedLists) {
    EXPECT_EQ(read_guest_address_list(""), List{});
    EXPECT_EQ(read_guest_address_list("0x80000400,0x80000404"), (List{0x8000'0400, 0x8000'0404}));
    // The first and last allowed words pass, in either letter case, and the result keeps the
    // text's order unsorted.
    EXPECT_EQ(read_guest_address_list("0x80000000,0x803FFFFC,0x803ffff8"),
              (List{0x8000'0000, 0x803F'FFFC, 0x803F'FFF8}));
    std::string sixteen;
    for (unsigned i = 0; i < 16; ++i) {
        char item[16];
        std::snprintf(item, sizeof item, "%s0x%08x", i == 0 ? "" : ",", 0x8000'0400u + 4 * i);
        sixteen += item;
    }
    ASSERT_TRUE(read_guest_address_list(sixteen)) << sixteen;
    EXPECT_EQ(read_guest_address_list(sixteen)->size(), 16u);
    EXPECT_FALSE(read_guest_address_list(sixteen + ",0x80000500")) << "a seventeenth item";
}

TEST(GuestAddressList, RefusesEveryOtherText) {
    // One digit too many is refused by length alone: "0x080000400" would decode to an address
    // inside the range.
    for (const char* text : {"0X80000400", "0x8000040", "0x80400000", "0x80000402", "0x80000400,", ",0x80000400",
                             "0x80000400,0x80000400", "0x7FFFFFFC", "0x80000400 ", "0x8000040g", "80000400",
                             "0x80000400,,0x80000404", "0x080000400"}) {
        EXPECT_FALSE(read_guest_address_list(text)) << text;
    }
}

}  // namespace
}  // namespace zvk::boot::native::detail
