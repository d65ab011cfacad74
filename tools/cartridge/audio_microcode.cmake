# The test audio microcode "zvk_audio_probe": the translation linked into every program that runs
# the test cartridge's audio tasks, and its tests.
zvk_add_library(audio_probe_microcode SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_probe_microcode.cpp DEPS zvk::audio)
zvk_add_test(audio_probe_microcode_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_probe_microcode_test.cpp
             DEPS zvk::audio zvk::audio_probe_microcode)
