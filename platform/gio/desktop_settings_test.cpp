// The desktop's animation and double-click settings through GSettings, read from schemas of the
// test's own.
#include "platform/desktop_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace zvk::platform {
namespace {

// GSettings keeps the schemas it found for the life of the process: one desktop per program.
TEST(DesktopSettings, TheDesktopsAnimationSwitchAndDoubleClickTimeAreRead) {
    const std::filesystem::path schemas =
        std::filesystem::temp_directory_path() / ("zvk-desktop-schemas-" + std::to_string(::getpid()));
    std::filesystem::create_directories(schemas);
    std::ofstream(schemas / "org.gnome.desktop.interface.gschema.xml")
        << "<schemalist><schema id=\"org.gnome.desktop.interface\" path=\"/org/gnome/desktop/interface/\">"
           "<key name=\"enable-animations\" type=\"b\"><default>false</default></key></schema></schemalist>\n";
    std::ofstream(schemas / "org.gnome.desktop.peripherals.mouse.gschema.xml")
        << "<schemalist><schema id=\"org.gnome.desktop.peripherals.mouse\" path=\"/org/gnome/desktop/peripherals/mouse/\">"
           "<key name=\"double-click\" type=\"i\"><default>320</default></key></schema></schemalist>\n";
    const std::string compile = "glib-compile-schemas '" + schemas.string() + "'";
    ASSERT_EQ(std::system(compile.c_str()), 0);
    ::setenv("GSETTINGS_SCHEMA_DIR", schemas.c_str(), 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);   // the schema's default, not this machine's desktop
    EXPECT_EQ(desktop_animations_enabled(), false);
    EXPECT_EQ(desktop_animations_enabled(), false) << "asked again";
    const DoubleClickLimits limits = desktop_double_click_limits();
    EXPECT_EQ(limits.time_ms, 320u);
    EXPECT_EQ(limits.distance_x, 4) << "the desktop names no distance";
    EXPECT_EQ(limits.distance_y, 4);
    std::filesystem::remove_all(schemas);
}

}  // namespace
}  // namespace zvk::platform
