# The build identity of the game program: a label and nine SHA-256 texts over what went into the
# build, fixed at configure time into a generated header.

set(ZVK_BUILD_LABEL "zvk-dev" CACHE STRING "Build label: letters, digits and _ . + -")
if(NOT ZVK_BUILD_LABEL MATCHES "^[A-Za-z0-9_.+-]+$")
  message(FATAL_ERROR "ZVK_BUILD_LABEL may hold only letters, digits and _ . + -")
endif()

# SHA-256 over the sorted relative paths and contents of the files matching the globs.
function(zvk_tree_digest out)
  set(files)
  foreach(pattern IN LISTS ARGN)
    file(GLOB_RECURSE matched LIST_DIRECTORIES false RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/${pattern})
    list(APPEND files ${matched})
  endforeach()
  list(REMOVE_DUPLICATES files)
  list(SORT files)
  set(manifest "")
  foreach(f IN LISTS files)
    if(f MATCHES "^build/")
      continue()
    endif()
    file(SHA256 ${PROJECT_SOURCE_DIR}/${f} digest)
    string(APPEND manifest "${f}\n${digest}\n")
  endforeach()
  string(SHA256 result "${manifest}")
  set(${out} ${result} PARENT_SCOPE)
endfunction()

set(_zvk_code_globs *.cpp *.h *.s *.inc *.cmake CMakeLists.txt)
set(_zvk_source_globs)
foreach(folder platform runtime boot audio host render graphics game launcher capture)
  foreach(g IN LISTS _zvk_code_globs)
    list(APPEND _zvk_source_globs ${folder}/${g})
  endforeach()
endforeach()
zvk_tree_digest(ZVK_SOURCE_SHA256 ${_zvk_source_globs})
zvk_tree_digest(ZVK_GENERATED_SHA256 generated/*)
zvk_tree_digest(ZVK_DESCRIPTOR_SHA256 tools/cartridge/*.s tools/cartridge/*.inc tools/cartridge/*.ld tools/cartridge/game_data*)
zvk_tree_digest(ZVK_BINDINGS_SHA256 tools/cartridge/*.bindings)
zvk_tree_digest(ZVK_GENERATOR_SHA256 tools/*)
zvk_tree_digest(ZVK_AUDIO_SHA256 audio/*)
zvk_tree_digest(ZVK_DEPENDENCIES_SHA256 scripts/setup.sh)
string(SHA256 ZVK_CONFIGURATION_SHA256
  "${CMAKE_BUILD_TYPE}\n${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}\n${CMAKE_CXX_FLAGS}\n${CMAKE_CXX_FLAGS_${CMAKE_BUILD_TYPE}}\n")
string(SHA256 ZVK_BUILD_SHA256
  "${ZVK_BUILD_LABEL}${ZVK_SOURCE_SHA256}${ZVK_GENERATED_SHA256}${ZVK_DESCRIPTOR_SHA256}${ZVK_BINDINGS_SHA256}${ZVK_GENERATOR_SHA256}${ZVK_AUDIO_SHA256}${ZVK_DEPENDENCIES_SHA256}${ZVK_CONFIGURATION_SHA256}")

file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/include/boot/build_identity.h CONTENT [=[
#pragma once
// Generated at configure time: the build label and digests of what went into this build.
namespace zvk::boot::build_identity {
inline constexpr const char* label = "@ZVK_BUILD_LABEL@";
inline constexpr const char* source_sha256 = "@ZVK_SOURCE_SHA256@";
inline constexpr const char* generated_sources_sha256 = "@ZVK_GENERATED_SHA256@";
inline constexpr const char* descriptor_sha256 = "@ZVK_DESCRIPTOR_SHA256@";
inline constexpr const char* bindings_sha256 = "@ZVK_BINDINGS_SHA256@";
inline constexpr const char* generator_sha256 = "@ZVK_GENERATOR_SHA256@";
inline constexpr const char* audio_sha256 = "@ZVK_AUDIO_SHA256@";
inline constexpr const char* dependencies_sha256 = "@ZVK_DEPENDENCIES_SHA256@";
inline constexpr const char* configuration_sha256 = "@ZVK_CONFIGURATION_SHA256@";
inline constexpr const char* build_sha256 = "@ZVK_BUILD_SHA256@";
}  // namespace zvk::boot::build_identity
]=] @ONLY)
