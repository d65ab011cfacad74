# The test audio microcode "zvk_audio_probe": the translation linked into every program that runs
# the test cartridge's audio tasks, and its tests.
zvk_add_library(audio_probe_microcode SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_probe_microcode.cpp DEPS zvk::audio)
zvk_add_test(audio_probe_microcode_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_probe_microcode_test.cpp
             DEPS zvk::audio zvk::audio_probe_microcode)
# The cartridge whose audio tasks fail in the microcode's overlay lookup, for the game program's
# fail-closed test. Its program includes the whole cartridge program, so it is assembled again
# when that changes.
zvk_add_cartridge_variant(audio_miss)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/guest_programs/test_cartridge_audio_miss_program/test_cartridge_audio_miss.o
                   APPEND DEPENDS ${CMAKE_CURRENT_LIST_DIR}/test_cartridge.s)
# The cartridge whose osViSetMode record leaves RAM, for the game program's VI mode check.
zvk_add_cartridge_variant(vi_mode_edge)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/guest_programs/test_cartridge_vi_mode_edge_program/test_cartridge_vi_mode_edge.o
                   APPEND DEPENDS ${CMAKE_CURRENT_LIST_DIR}/test_cartridge.s)
# The cartridge whose start-up calls osStopThread, for the native OS's unserved routines.
zvk_add_cartridge_variant(stop_thread)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/guest_programs/test_cartridge_stop_thread_program/test_cartridge_stop_thread.o
                   APPEND DEPENDS ${CMAKE_CURRENT_LIST_DIR}/test_cartridge.s)
# The cartridge whose main update calls where nothing is loaded, for the translated-call path.
zvk_add_cartridge_variant(unresolved_call)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/guest_programs/test_cartridge_unresolved_call_program/test_cartridge_unresolved_call.o
                   APPEND DEPENDS ${CMAKE_CURRENT_LIST_DIR}/test_cartridge.s)
# The cartridge that loads a second SP task while the first is still the SP's, for the task-load check.
zvk_add_cartridge_variant(task_reload)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/guest_programs/test_cartridge_task_reload_program/test_cartridge_task_reload.o
                   APPEND DEPENDS ${CMAKE_CURRENT_LIST_DIR}/test_cartridge.s)
# The cartridges whose frame list passes the renderer's recording bounds, and the one whose
# auxiliary task draws into the VI's framebuffer, and the ones whose frames store a block and draw
# a reticle and weather with the CPU, and the one whose shown framebuffer the CPU writes, for a real run.
foreach(variant overlong_list many_syncs aux_target cpu_block cpu_effects cpu_image)
  zvk_add_cartridge_variant(${variant})
  add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/guest_programs/test_cartridge_${variant}_program/test_cartridge_${variant}.o
                     APPEND DEPENDS ${CMAKE_CURRENT_LIST_DIR}/test_cartridge.s ${CMAKE_CURRENT_LIST_DIR}/test_cartridge_graphics.inc
                             ${CMAKE_CURRENT_LIST_DIR}/test_cartridge_effects.inc)
endforeach()
