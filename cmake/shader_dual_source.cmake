# cmake -DSPIRV=<file.spv> -DVARIABLE=<name> -DSPIRV_DIS=<path> -DSPIRV_AS=<path> -P shader_dual_source.cmake
# Moves the pixel output VARIABLE from location 1 to location 0, index 1: the second source of
# dual-source blending, which glslang's HLSL front end cannot declare itself.
execute_process(COMMAND ${SPIRV_DIS} ${SPIRV} OUTPUT_VARIABLE text RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "spirv-dis failed on ${SPIRV}")
endif()
set(pattern "OpDecorate %${VARIABLE} Location 1\n")
string(FIND "${text}" "${pattern}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${SPIRV}: no output %${VARIABLE} at location 1")
endif()
string(REPLACE "${pattern}" "OpDecorate %${VARIABLE} Location 0\nOpDecorate %${VARIABLE} Index 1\n" text "${text}")
file(WRITE ${SPIRV}.spvasm "${text}")
execute_process(COMMAND ${SPIRV_AS} --target-env vulkan1.1 -o ${SPIRV} ${SPIRV}.spvasm RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "spirv-as failed on ${SPIRV}.spvasm")
endif()
