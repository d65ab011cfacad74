# zvk_add_guest_program(<target> SOURCES <.s files>... [STYLE counted|plain]
#                       [COUNTED <function>...] [PLAIN <function>...]
#                       [FORM instrumented|sandboxed] [ROOT <function>] [PERMIT_GUARDED <function>]
#                       [SANDBOX <sandboxed program target>]
#                       [NO_INLINE_BLOCKS] [NO_LOOPS]
#                       [FASTPATH_A <function>...] [FASTPATH_B <function>...] [FASTPATH_C <function>...]
#                       [VARIANT <function> <step pc> <resume pc>]
#                       [TRANSACTIONAL <root> <member>...] [TRANSACTIONAL_OUTPUT <function>...]
#                       [POOL_FIT <function>] [POOL_RELEASE <function>]
#                       [NATIVE_BODY <root> <member>...])
#
# Assembles VR4300 assembly with the MIPS cross binutils, links it (resident code and data in
# .text/.data/.rodata/.bss at 0x80000400; relocatable section n from .segN.text/.segN.data at
# n x 0x100000), translates it with zvk_translator and builds the static library <target>:
# the translated functions, the image tables with linked_translated_image() (instrumented form)
# or sandboxed_guest_math_root() (sandboxed form, when ROOT is given), and the generated header
# "guest_programs/<target>.h" (namespace zvk::guest_programs::<target>). SANDBOX links an
# instrumented program with a program of the sandboxed form, whose root its image then answers
# from linked_sandboxed_guest_math_root() (null without SANDBOX). The members of the
# fast-path sets get their dual-path translations beside the ordinary ones, and VARIANT the
# ordinary translation with the late-yield step after the step pc, resuming at the resume pc.
# TRANSACTIONAL gives the root and the other members of the transactional set their transactional
# translations, whose byte stores in the TRANSACTIONAL_OUTPUT functions are the output's.
# POOL_FIT and POOL_RELEASE name the cutscene pool's routines (fast-path set D), translated once
# more with the native pool scan at the head of their scan loop.
# NATIVE_BODY gives the collision accessor (the root) and its leaves their native bodies: no
# timing calls, RAM reached directly, the root's nested calls of itself through collision_call;
# the image answers the root's body from linked_collision_body() (null without NATIVE_BODY).

find_program(ZVK_MIPS_AS mips-linux-gnu-as)
find_program(ZVK_MIPS_LD mips-linux-gnu-ld)

set(ZVK_GUEST_PROGRAM_SCRIPT ${PROJECT_BINARY_DIR}/guest_programs/guest_program.ld)
# A program that shares RAM with words at fixed addresses (the game's) names their span,
# __zvk_fixed_words_start to __zvk_fixed_words_end, and __zvk_resident_limit. Its text and its
# .data.low end before the span, its other data and its bss begin after it and end by the limit,
# or the link fails. __zvk_resident_end, when named, stretches the resident section's bss to that
# address, so that the game's own bss words past the limit lie in it. MIPS symbols are
# sign-extended, hence the masks.
set(script "SECTIONS {\n")
string(APPEND script "  .resident 0x80000400 : { *(.text .text.*) __zvk_text_end_resident = .; *(.data.low) __zvk_low_end = .; "
                     ". = MAX(., DEFINED(__zvk_fixed_words_end) ? (__zvk_fixed_words_end - 0x80000400) & 0xFFFFFFFF : 0); "
                     "*(.data .data.* .rodata .rodata.*) __zvk_data_end_resident = .; *(.bss .bss.* COMMON) "
                     "__zvk_bss_end_resident = .; "
                     ". = MAX(., DEFINED(__zvk_resident_end) ? (__zvk_resident_end - 0x80000400) & 0xFFFFFFFF : 0); }\n")
string(APPEND script "  ASSERT(DEFINED(__zvk_fixed_words_start) ? (__zvk_text_end_resident & 0xFFFFFFFF) <= "
                     "(__zvk_fixed_words_start & 0xFFFFFFFF) : 1, \"guest program: the resident text and "
                     ".data.low reach the fixed words at __zvk_fixed_words_start\")\n")
string(APPEND script "  ASSERT(DEFINED(__zvk_resident_limit) ? (__zvk_bss_end_resident & 0xFFFFFFFF) <= "
                     "(__zvk_resident_limit & 0xFFFFFFFF) : 1, \"guest program: the resident data and bss "
                     "reach past __zvk_resident_limit\")\n")
foreach(n RANGE 1 255)
  math(EXPR vram "${n} * 0x100000" OUTPUT_FORMAT HEXADECIMAL)
  string(APPEND script "  .seg${n} ${vram} : { *(.seg${n}.text) __zvk_text_end_seg${n} = .; "
                       "*(.seg${n}.data .seg${n}.rodata .seg${n}.bss) }\n")
endforeach()
string(APPEND script "  /DISCARD/ : { *(.reginfo) *(.MIPS.abiflags) *(.pdr) *(.gnu.attributes) "
                     "*(.note*) *(.comment) *(.mdebug*) }\n}\n")
# Written only when it changes, so that a configure relinks no program.
set(written "")
if(EXISTS ${ZVK_GUEST_PROGRAM_SCRIPT})
  file(READ ${ZVK_GUEST_PROGRAM_SCRIPT} written)
endif()
if(NOT written STREQUAL script)
  file(WRITE ${ZVK_GUEST_PROGRAM_SCRIPT} "${script}")
endif()

function(zvk_add_guest_program target)
  cmake_parse_arguments(ARG "NO_INLINE_BLOCKS;NO_LOOPS" "STYLE;FORM;ROOT;PERMIT_GUARDED;SANDBOX;POOL_FIT;POOL_RELEASE"
                        "SOURCES;COUNTED;PLAIN;FASTPATH_A;FASTPATH_B;FASTPATH_C;VARIANT;TRANSACTIONAL;TRANSACTIONAL_OUTPUT;NATIVE_BODY" ${ARGN})
  if(NOT ZVK_MIPS_AS OR NOT ZVK_MIPS_LD)
    message(FATAL_ERROR "zvk_add_guest_program(${target}): mips-linux-gnu-as/ld not found (binutils-mips-linux-gnu)")
  endif()
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "zvk_add_guest_program(${target}): SOURCES is required")
  endif()
  if(NOT ARG_STYLE)
    set(ARG_STYLE counted)
  endif()
  if(NOT ARG_STYLE MATCHES "^(counted|plain)$")
    message(FATAL_ERROR "zvk_add_guest_program(${target}): STYLE must be counted or plain, not ${ARG_STYLE}")
  endif()
  if(NOT ARG_FORM)
    set(ARG_FORM instrumented)
  endif()

  set(work ${CMAKE_CURRENT_BINARY_DIR}/guest_programs/${target})
  set(header_dir ${CMAKE_CURRENT_BINARY_DIR}/guest_programs/include)
  file(MAKE_DIRECTORY ${work} ${header_dir}/guest_programs)
  set(objects)
  # Files a program may .include from its folder (or, generated, from its build folder).
  file(GLOB includes CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.inc)
  foreach(source IN LISTS ARG_SOURCES)
    get_filename_component(source_path ${source} ABSOLUTE)
    get_filename_component(stem ${source} NAME_WE)
    set(object ${work}/${stem}.o)
    add_custom_command(OUTPUT ${object}
      COMMAND ${ZVK_MIPS_AS} -march=vr4300 -EB -mabi=32 -G0 -I ${CMAKE_CURRENT_SOURCE_DIR} -I ${CMAKE_CURRENT_BINARY_DIR}
              -o ${object} ${source_path}
      DEPENDS ${source_path} ${includes}
      COMMENT "Assembling guest ${source}" VERBATIM)
    list(APPEND objects ${object})
  endforeach()
  set(elf ${work}/${target}.elf)
  add_custom_command(OUTPUT ${elf}
    COMMAND ${ZVK_MIPS_LD} -EB --emit-relocs -T ${ZVK_GUEST_PROGRAM_SCRIPT} -o ${elf} ${objects}
    DEPENDS ${objects} ${ZVK_GUEST_PROGRAM_SCRIPT}
    COMMENT "Linking guest program ${target}" VERBATIM)

  set(options --style ${ARG_STYLE} --form ${ARG_FORM})
  foreach(f IN LISTS ARG_COUNTED)
    list(APPEND options --counted ${f})
  endforeach()
  foreach(f IN LISTS ARG_PLAIN)
    list(APPEND options --plain ${f})
  endforeach()
  if(ARG_ROOT)
    list(APPEND options --root ${ARG_ROOT})
  endif()
  if(ARG_PERMIT_GUARDED)
    list(APPEND options --permit-guarded ${ARG_PERMIT_GUARDED})
  endif()
  if(ARG_SANDBOX)
    list(APPEND options --sandboxed-tree)
  endif()
  foreach(set a b c)
    string(TOUPPER ${set} upper)
    foreach(f IN LISTS ARG_FASTPATH_${upper})
      list(APPEND options --fastpath-${set} ${f})
    endforeach()
  endforeach()
  if(ARG_VARIANT)
    list(LENGTH ARG_VARIANT variant_length)
    if(NOT variant_length EQUAL 3)
      message(FATAL_ERROR "zvk_add_guest_program(${target}): VARIANT takes a function, a step pc and a resume pc")
    endif()
    list(GET ARG_VARIANT 0 variant_function)
    list(GET ARG_VARIANT 1 variant_after)
    list(GET ARG_VARIANT 2 variant_resume)
    list(APPEND options --variant ${variant_function} --variant-after ${variant_after} --variant-resume ${variant_resume})
  endif()
  if(ARG_TRANSACTIONAL)
    list(POP_FRONT ARG_TRANSACTIONAL transactional_root)
    list(APPEND options --transactional-root ${transactional_root})
    foreach(f IN LISTS ARG_TRANSACTIONAL)
      list(APPEND options --transactional ${f})
    endforeach()
    foreach(f IN LISTS ARG_TRANSACTIONAL_OUTPUT)
      list(APPEND options --transactional-output ${f})
    endforeach()
  endif()
  if(ARG_POOL_FIT)
    list(APPEND options --pool-fit ${ARG_POOL_FIT})
  endif()
  if(ARG_POOL_RELEASE)
    list(APPEND options --pool-release ${ARG_POOL_RELEASE})
  endif()
  foreach(f IN LISTS ARG_NATIVE_BODY)
    list(APPEND options --native-body ${f})
  endforeach()
  if(ARG_NO_INLINE_BLOCKS)
    list(APPEND options --no-inline-blocks)
  endif()
  if(ARG_NO_LOOPS)
    list(APPEND options --no-loops)
  endif()
  set(header ${header_dir}/guest_programs/${target}.h)
  set(outputs ${work}/${target}_functions.cpp ${work}/${target}_image.cpp)
  add_custom_command(OUTPUT ${outputs} ${header}
    COMMAND zvk_translator --elf ${elf} --out ${work} --name ${target} --header ${header}
            --header-include guest_programs/${target}.h ${options}
    DEPENDS ${elf} zvk_translator
    COMMENT "Translating guest program ${target}" VERBATIM)

  add_library(${target} STATIC ${outputs} ${header})
  zvk_apply_settings(${target})
  # Guest floating point follows the host rounding mode that FCSR selects at run time.
  target_compile_options(${target} PRIVATE -frounding-math -ffp-contract=off)
  target_include_directories(${target} PUBLIC ${header_dir})
  target_link_libraries(${target} PUBLIC zvk::translator_support zvk::runtime_execution)
  if(ARG_SANDBOX)
    target_link_libraries(${target} PUBLIC ${ARG_SANDBOX})
  endif()
  # Set A reaches device registers through the MMIO monitor's direct path.
  if(ARG_FASTPATH_A)
    target_link_libraries(${target} PUBLIC zvk::runtime_console)
  endif()
endfunction()
