# Writes the build identity's digests into a generated source, run at every build (cmake -P).
# The file is rewritten only when its content changes, so an unchanged tree recompiles nothing
# and a changed one is always reported by the next build.
#
# Inputs: ZVK_SOURCE_DIR, ZVK_OUTPUT, ZVK_BUILD_LABEL, ZVK_CONFIGURATION_SHA256.

foreach(required ZVK_SOURCE_DIR ZVK_OUTPUT ZVK_BUILD_LABEL ZVK_CONFIGURATION_SHA256)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "build identity: ${required} is not set")
  endif()
endforeach()

# SHA-256 over the sorted relative paths and contents of the files matching the globs.
function(zvk_tree_digest out)
  set(files)
  foreach(pattern IN LISTS ARGN)
    file(GLOB_RECURSE matched LIST_DIRECTORIES false RELATIVE ${ZVK_SOURCE_DIR} ${ZVK_SOURCE_DIR}/${pattern})
    list(APPEND files ${matched})
  endforeach()
  list(REMOVE_DUPLICATES files)
  list(SORT files)
  set(manifest "")
  foreach(f IN LISTS files)
    if(f MATCHES "^build/")
      continue()
    endif()
    file(SHA256 ${ZVK_SOURCE_DIR}/${f} digest)
    string(APPEND manifest "${f}\n${digest}\n")
  endforeach()
  string(SHA256 result "${manifest}")
  set(${out} ${result} PARENT_SCOPE)
endfunction()

set(code_globs *.cpp *.h *.s *.inc *.cmake CMakeLists.txt)
set(source_globs)
foreach(folder platform runtime boot audio host render graphics game launcher capture)
  foreach(g IN LISTS code_globs)
    list(APPEND source_globs ${folder}/${g})
  endforeach()
endforeach()
zvk_tree_digest(source ${source_globs})
zvk_tree_digest(generated generated/*)
zvk_tree_digest(descriptor tools/cartridge/*.s tools/cartridge/*.inc tools/cartridge/*.ld tools/cartridge/game_data*)
zvk_tree_digest(bindings tools/cartridge/*.bindings)
zvk_tree_digest(generator tools/*)
zvk_tree_digest(audio audio/*)
zvk_tree_digest(dependencies scripts/setup.sh)
string(SHA256 build
  "${ZVK_BUILD_LABEL}${source}${generated}${descriptor}${bindings}${generator}${audio}${dependencies}${ZVK_CONFIGURATION_SHA256}")

set(content "// Generated at build time: the digests of what went into this build.
#include \"boot/build_identity.h\"

namespace zvk::boot::build_identity {
const char source_sha256[] = \"${source}\";
const char generated_sources_sha256[] = \"${generated}\";
const char descriptor_sha256[] = \"${descriptor}\";
const char bindings_sha256[] = \"${bindings}\";
const char generator_sha256[] = \"${generator}\";
const char audio_sha256[] = \"${audio}\";
const char dependencies_sha256[] = \"${dependencies}\";
const char configuration_sha256[] = \"${ZVK_CONFIGURATION_SHA256}\";
const char build_sha256[] = \"${build}\";
}  // namespace zvk::boot::build_identity
")

set(current "")
if(EXISTS ${ZVK_OUTPUT})
  file(READ ${ZVK_OUTPUT} current)
endif()
if(NOT current STREQUAL content)
  file(WRITE ${ZVK_OUTPUT} "${content}")
endif()
