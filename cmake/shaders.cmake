# zvk_add_shader(<target> NAME <symbol> SOURCE <file.hlsl> STAGE <vert|geom|frag|comp> ENTRY <function>
#                [DEFINES NAME[=VALUE]...] [OPTIONS flags...] [DEPENDS files...] [DUAL_SOURCE <output>])
#
# Compiles one HLSL entry point to SPIR-V for Vulkan 1.1 with glslangValidator, checks the result
# with spirv-val and adds a source holding its words to <target>. DEFINES compile one source as
# several variants, OPTIONS go to glslangValidator as they are (--no-storage-format: storage
# images of any format), DEPENDS names the files the source includes. The generated header
# "shaders/<symbol>.h" declares zvk::shaders::<symbol> (the words) and <symbol>Size (in bytes).
# Vulkan 1.1 keeps SPIR-V at 1.3: later targets emit BufferBlock into SPIR-V 1.5, which the
# validator rejects. Push constants are [[vk::push_constant]] ConstantBuffer<T>; a plain global
# struct would become a uniform block at set 0, binding 0. DUAL_SOURCE names a pixel output at
# location 1 (an SV_Target1 parameter) that becomes location 0, index 1: the second source of
# dual-source blending.
include_guard(GLOBAL)

find_program(ZVK_GLSLANG glslangValidator)
find_program(ZVK_SPIRV_VAL spirv-val)
find_program(ZVK_SPIRV_DIS spirv-dis)
find_program(ZVK_SPIRV_AS spirv-as)

function(zvk_add_shader target)
  cmake_parse_arguments(ARG "" "NAME;SOURCE;STAGE;ENTRY;DUAL_SOURCE" "DEFINES;OPTIONS;DEPENDS" ${ARGN})
  if(NOT ZVK_GLSLANG OR NOT ZVK_SPIRV_VAL)
    message(FATAL_ERROR "zvk_add_shader(${target}): glslangValidator/spirv-val not found (glslang-tools, spirv-tools)")
  endif()
  foreach(required NAME SOURCE STAGE ENTRY)
    if(NOT ARG_${required})
      message(FATAL_ERROR "zvk_add_shader(${target}): ${required} is required")
    endif()
  endforeach()
  if(NOT ARG_STAGE MATCHES "^(vert|geom|frag|comp)$")
    message(FATAL_ERROR "zvk_add_shader(${target}): STAGE must be vert, geom, frag or comp, not ${ARG_STAGE}")
  endif()
  set(embed_script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/shader_embed.cmake)
  get_filename_component(source ${ARG_SOURCE} ABSOLUTE)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/shaders)
  file(MAKE_DIRECTORY ${work}/include/shaders)
  set(spirv ${work}/${ARG_NAME}.spv)
  set(words ${work}/${ARG_NAME}.cpp)
  set(header ${work}/include/shaders/${ARG_NAME}.h)
  set(defines)
  foreach(define IN LISTS ARG_DEFINES)
    list(APPEND defines -D${define})
  endforeach()
  set(depends)
  foreach(file IN LISTS ARG_DEPENDS)
    get_filename_component(file ${file} ABSOLUTE)
    list(APPEND depends ${file})
  endforeach()
  set(dual_source)
  if(ARG_DUAL_SOURCE)
    if(NOT ZVK_SPIRV_DIS OR NOT ZVK_SPIRV_AS)
      message(FATAL_ERROR "zvk_add_shader(${target}): DUAL_SOURCE needs spirv-dis and spirv-as (spirv-tools)")
    endif()
    set(dual_source COMMAND ${CMAKE_COMMAND} -DSPIRV=${spirv} -DVARIABLE=${ARG_DUAL_SOURCE}
                            -DSPIRV_DIS=${ZVK_SPIRV_DIS} -DSPIRV_AS=${ZVK_SPIRV_AS}
                            -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/shader_dual_source.cmake)
    list(APPEND depends ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/shader_dual_source.cmake)
  endif()
  add_custom_command(OUTPUT ${spirv}
                     COMMAND ${ZVK_GLSLANG} -D -V -S ${ARG_STAGE} -e ${ARG_ENTRY} ${defines} ${ARG_OPTIONS}
                             --target-env vulkan1.1 --quiet -o ${spirv} ${source}
                     ${dual_source}
                     COMMAND ${ZVK_SPIRV_VAL} --target-env vulkan1.1 ${spirv}
                     DEPENDS ${source} ${depends}
                     COMMENT "Compiling shader ${ARG_NAME}"
                     VERBATIM)
  add_custom_command(OUTPUT ${words} ${header}
                     COMMAND ${CMAKE_COMMAND} -DSPIRV=${spirv} -DNAME=${ARG_NAME} -DSOURCE_OUT=${words}
                             -DHEADER_OUT=${header} -P ${embed_script}
                     DEPENDS ${spirv} ${embed_script}
                     VERBATIM)
  target_sources(${target} PRIVATE ${words} ${header})
  target_include_directories(${target} PUBLIC ${work}/include)
endfunction()
