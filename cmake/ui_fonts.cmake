# The launcher's three font faces, from npm packages that scripts/setup.sh packs into the
# dependency folder. No font bytes are in the repository; each face is pinned by its SHA-256 and
# the target zvk_ui_fonts fails when a file differs.
include_guard(GLOBAL)
set(ZVK_DEPS_DIR "$ENV{ZVK_DEPS_DIR}")
if(NOT ZVK_DEPS_DIR)
  set(ZVK_DEPS_DIR "$ENV{HOME}/.cache/zvk-deps")
endif()
set(ZVK_UI_FONT_NAMES barlow_regular barlow_semibold chakra_petch_bold CACHE INTERNAL "the launcher's font faces")
set(ZVK_UI_FONT_barlow_regular fontsource-barlow-5.3.0/files/barlow-latin-400-normal.woff2
    b0a8ad37ac45f5fb22ced461576db72e44e295107aad7a9c8a7a4bad728fd03b)
set(ZVK_UI_FONT_barlow_semibold fontsource-barlow-5.3.0/files/barlow-latin-600-normal.woff2
    4b52ddd4836b592df0e4832b8286956883cdc651b015126bdd18f184b7f90cc3)
set(ZVK_UI_FONT_chakra_petch_bold fontsource-chakra-petch-5.3.0/files/chakra-petch-latin-700-normal.woff2
    ce5095dc1cb200aaa939e38067a0677018d10e9f26ec38cdcf1557ac524fc775)

set(stamps)
foreach(name IN LISTS ZVK_UI_FONT_NAMES)
  list(GET ZVK_UI_FONT_${name} 0 relative)
  list(GET ZVK_UI_FONT_${name} 1 digest)
  set(ZVK_UI_FONT_${name}_PATH ${ZVK_DEPS_DIR}/${relative} CACHE INTERNAL "the verified face")
  set(stamp ${CMAKE_BINARY_DIR}/ui_fonts/${name}.verified)
  add_custom_command(OUTPUT ${stamp}
                     COMMAND ${CMAKE_COMMAND} -DZVK_FILE=${ZVK_UI_FONT_${name}_PATH} -DZVK_SHA256=${digest}
                             -DZVK_STAMP=${stamp} -P ${CMAKE_CURRENT_LIST_DIR}/pinned_file.cmake
                     DEPENDS ${ZVK_UI_FONT_${name}_PATH} ${CMAKE_CURRENT_LIST_DIR}/pinned_file.cmake
                     COMMENT "Checking the digest of ${relative}")
  list(APPEND stamps ${stamp})
endforeach()
add_custom_target(zvk_ui_fonts ALL DEPENDS ${stamps})

# zvk_use_ui_fonts(target): the target reads the verified faces; ZVK_UI_FONT_<NAME> names each file.
function(zvk_use_ui_fonts target)
  add_dependencies(${target} zvk_ui_fonts)
  foreach(name IN LISTS ZVK_UI_FONT_NAMES)
    string(TOUPPER ${name} upper)
    target_compile_definitions(${target} PRIVATE ZVK_UI_FONT_${upper}="${ZVK_UI_FONT_${name}_PATH}")
  endforeach()
endfunction()

if(ZVK_BUILD_TESTS)
  list(GET ZVK_UI_FONT_barlow_regular 1 digest)
  add_test(NAME UiFonts.AFaceWithAChangedByteFailsTheDigestCheck
           COMMAND ${CMAKE_COMMAND} -DZVK_CHECK_SCRIPT=${CMAKE_CURRENT_LIST_DIR}/pinned_file.cmake
                   -DZVK_FILE=${ZVK_UI_FONT_barlow_regular_PATH} -DZVK_SHA256=${digest}
                   -DZVK_SCRATCH=${PROJECT_BINARY_DIR}/ui_fonts_test -P ${CMAKE_CURRENT_LIST_DIR}/pinned_file_test.cmake)
endif()
