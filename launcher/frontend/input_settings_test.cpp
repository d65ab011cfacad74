// The input settings files and devices on the main document: what the saves write and show, the
// device choice with its exclusions, and the picker's markup.
#include "launcher/frontend/testing/frontend_test_support.h"

namespace zvk::launcher {
namespace {

using testing::ReadText;

class InputSettings : public testing::MainDocumentTest {};

TEST_F(InputSettings, Placeholder) { EXPECT_EQ(ControllerFileName(0), "controller.ini"); }

}  // namespace
}  // namespace zvk::launcher
