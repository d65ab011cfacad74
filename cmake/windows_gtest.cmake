# GoogleTest for the Windows cross build. The host's libgtest cannot link into a Windows program,
# so the sources Debian's googletest package ships are compiled here with mingw-w64.
set(ZVK_WINDOWS_GTEST_SOURCE /usr/src/googletest/googletest)
if(NOT EXISTS ${ZVK_WINDOWS_GTEST_SOURCE}/src/gtest-all.cc)
  message(FATAL_ERROR "The Windows build's tests need googletest (scripts/setup.sh installs it).")
endif()
add_library(zvk_windows_gtest STATIC ${ZVK_WINDOWS_GTEST_SOURCE}/src/gtest-all.cc
                                     ${ZVK_WINDOWS_GTEST_SOURCE}/src/gtest_main.cc)
target_include_directories(zvk_windows_gtest SYSTEM PUBLIC ${ZVK_WINDOWS_GTEST_SOURCE}/include
                           PRIVATE ${ZVK_WINDOWS_GTEST_SOURCE})
target_compile_features(zvk_windows_gtest PUBLIC cxx_std_20)
target_link_libraries(zvk_windows_gtest PUBLIC Threads::Threads)
add_library(ZvkWindows::gtest ALIAS zvk_windows_gtest)
