# The build identity of the game program: a label fixed at configure time and nine SHA-256 texts
# over what went into the build, computed at every build by build_identity_digests.cmake.

set(ZVK_BUILD_LABEL "zvk-dev" CACHE STRING "Build label: letters, digits and _ . + -")
if(NOT ZVK_BUILD_LABEL MATCHES "^[A-Za-z0-9_.+-]+$")
  message(FATAL_ERROR "ZVK_BUILD_LABEL may hold only letters, digits and _ . + -")
endif()

string(SHA256 ZVK_CONFIGURATION_SHA256
  "${CMAKE_BUILD_TYPE}\n${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}\n${CMAKE_CXX_FLAGS}\n${CMAKE_CXX_FLAGS_${CMAKE_BUILD_TYPE}}\n")

file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/include/boot/build_identity.h CONTENT [=[
#pragma once
// The build label and the digests of what went into this build; the digests are written at every
// build, so they follow each source edit.
namespace zvk::boot::build_identity {
inline constexpr const char* label = "@ZVK_BUILD_LABEL@";
extern const char source_sha256[];
extern const char generated_sources_sha256[];
extern const char descriptor_sha256[];
extern const char bindings_sha256[];
extern const char generator_sha256[];
extern const char audio_sha256[];
extern const char dependencies_sha256[];
extern const char configuration_sha256[];
extern const char build_sha256[];
}  // namespace zvk::boot::build_identity
]=] @ONLY)

# The launcher's source revision (the commit's first 7 hex digits, "0000000" outside a checkout)
# and build date ("YYYY-MM-DD UTC"; string(TIMESTAMP) follows SOURCE_DATE_EPOCH when it is set).
set(ZVK_SOURCE_REVISION "0000000")
find_package(Git QUIET)
if(GIT_EXECUTABLE)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} rev-parse --short=7 HEAD
                  OUTPUT_VARIABLE _zvk_revision OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _zvk_git_result)
  if(_zvk_git_result EQUAL 0 AND _zvk_revision MATCHES "^[0-9a-f]+$")
    string(SUBSTRING "${_zvk_revision}" 0 7 ZVK_SOURCE_REVISION)
  endif()
endif()
string(TIMESTAMP ZVK_BUILD_DATE "%Y-%m-%d UTC" UTC)
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/include/launcher/build_revision.h CONTENT [=[
#pragma once
// The source revision and date of this launcher build, fixed when the build was configured.
namespace zvk::launcher::build_revision {
inline constexpr const char* revision = "@ZVK_SOURCE_REVISION@";
inline constexpr const char* date = "@ZVK_BUILD_DATE@";
}  // namespace zvk::launcher::build_revision
]=] @ONLY)

set(ZVK_BUILD_IDENTITY_SOURCE ${PROJECT_BINARY_DIR}/generated_identity/build_identity.cpp)
set(_zvk_identity_args
  -DZVK_SOURCE_DIR=${PROJECT_SOURCE_DIR}
  -DZVK_BUILD_LABEL=${ZVK_BUILD_LABEL}
  -DZVK_CONFIGURATION_SHA256=${ZVK_CONFIGURATION_SHA256})
# Always run; the source changes (and recompiles) only when a digest does.
add_custom_target(zvk_build_identity
  COMMAND ${CMAKE_COMMAND} ${_zvk_identity_args} -DZVK_OUTPUT=${ZVK_BUILD_IDENTITY_SOURCE}
          -P ${CMAKE_CURRENT_LIST_DIR}/build_identity_digests.cmake
  BYPRODUCTS ${ZVK_BUILD_IDENTITY_SOURCE}
  COMMENT "Build identity digests"
  VERBATIM)
# The first configure writes it once, so the source exists before any build step.
execute_process(COMMAND ${CMAKE_COMMAND} ${_zvk_identity_args} -DZVK_OUTPUT=${ZVK_BUILD_IDENTITY_SOURCE}
                        -P ${CMAKE_CURRENT_LIST_DIR}/build_identity_digests.cmake
                RESULT_VARIABLE _zvk_identity_result)
if(NOT _zvk_identity_result EQUAL 0)
  message(FATAL_ERROR "build identity digests failed")
endif()

# The identity library: the boot folder links it.
add_library(zvk_build_identity_digests STATIC ${ZVK_BUILD_IDENTITY_SOURCE})
add_dependencies(zvk_build_identity_digests zvk_build_identity)
zvk_apply_settings(zvk_build_identity_digests)

if(ZVK_BUILD_TESTS)
  add_test(NAME BuildIdentity.DigestsFollowSourceEditsAndRewriteOnlyOnChange
           COMMAND ${CMAKE_COMMAND} -DZVK_DIGEST_SCRIPT=${CMAKE_CURRENT_LIST_DIR}/build_identity_digests.cmake
                   -DZVK_SCRATCH=${PROJECT_BINARY_DIR}/build_identity_test -DZVK_SOURCE_DIR=${PROJECT_SOURCE_DIR}
                   -DZVK_BUILT_SOURCE=${ZVK_BUILD_IDENTITY_SOURCE} -DZVK_BUILD_LABEL=${ZVK_BUILD_LABEL}
                   -DZVK_CONFIGURATION_SHA256=${ZVK_CONFIGURATION_SHA256}
                   -P ${CMAKE_CURRENT_LIST_DIR}/build_identity_test.cmake)
endif()
