#include "platform/message_box.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include "platform/test_environment.h"
#include "platform/window_messages.h"

namespace zvk::platform {
namespace {

TEST(MessageBox, WithoutADisplayTheMessageIsOneLineOnStandardError) {
    for (const char* driver : {"dummy", "no-such-driver"}) {
        const ScopedVariables variables({{"SDL_VIDEODRIVER", std::string(driver)}});
        ::testing::internal::CaptureStderr();
        show_message_box("Korvanth", "Cannot open the profile directory.", MessageBoxIcon::error);
        show_message_box("Korvanth", "The ZVK frontend is already open.", MessageBoxIcon::none);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "Korvanth: Cannot open the profile directory.\nKorvanth: The ZVK frontend is already open.\n")
            << driver;
        EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u) << "video was started for the box alone";
    }
}

TEST(MessageBox, AQuestionWithoutADisplayIsALineAnsweredCancel) {
    const ScopedVariables variables({{"SDL_VIDEODRIVER", std::string("dummy")}});
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(ask_ok_cancel("Cancel setup", "Stop the running verification?"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Cancel setup: Stop the running verification?\n");
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
}

TEST(MessageBox, AnOpenWindowSystemStaysOpen) {
    const ScopedVariables variables({{"SDL_VIDEODRIVER", std::string("dummy")}});
    ASSERT_TRUE(open_window_system());
    ::testing::internal::CaptureStderr();
    show_message_box("Korvanth", "text", MessageBoxIcon::none);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Korvanth: text\n");
    EXPECT_EQ(window_driver(), WindowDriver::dummy);
    EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    close_window_system();
}

}  // namespace
}  // namespace zvk::platform
