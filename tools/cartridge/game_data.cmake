# zvk_add_game_data(name DATA file [SECTIONS_FUNCTION qualified-name])
# A game-data library made from a game data file: it defines zvk::console::linked_game_data (and,
# when asked, a function returning the file's section records). It is an object library, so that
# its definitions reach every program that links it whatever the order of the static libraries.
function(zvk_add_game_data name)
  cmake_parse_arguments(ARG "" "DATA;SECTIONS_FUNCTION" "" ${ARGN})
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${name}_game_data.cpp)
  add_custom_command(OUTPUT ${source}
    COMMAND zvk-game-data ${ARG_DATA} ${source} ${ARG_SECTIONS_FUNCTION}
    DEPENDS zvk-game-data ${ARG_DATA}
    COMMENT "Generating the game data of ${name}")
  add_library(${name} OBJECT ${source})
  add_library(zvk::${name} ALIAS ${name})
  zvk_apply_settings(${name})
endfunction()
