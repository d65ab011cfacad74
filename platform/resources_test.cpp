#include "platform/resources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

namespace zvk::platform {
namespace {

// This test program carries two blocks (see platform/CMakeLists.txt): 7 holds a file of the tree,
// 9 a thousand filler bytes.
TEST(Resources, BlocksAreFoundByTheirIdWithTheirBytes) {
    std::ifstream in(ZVK_RESOURCE_TEST_FILE, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(file.empty());
    const auto seven = find_resource(7);
    ASSERT_TRUE(seven);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(seven->data()), seven->size()), file);

    const auto nine = find_resource(9);
    ASSERT_TRUE(nine);
    EXPECT_EQ(nine->size(), 1000u);
    EXPECT_TRUE(std::all_of(nine->begin(), nine->end(), [](std::byte b) { return b == std::byte{0x5a}; }));

    EXPECT_FALSE(find_resource(8));
    EXPECT_FALSE(find_resource(101));
}

}  // namespace
}  // namespace zvk::platform
