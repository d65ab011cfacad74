# Runs a Windows program of the cross build under Wine on a virtual X display (Wine's DXGI needs
# one), in the prefix of the build tree, which the first run makes. Standard output and standard
# error come back merged in the order written, so a runtime message sits under the test that
# caused it. Included by the scripts that CTest runs with cmake -P.
function(zvk_run_under_wine program prefix out_var rc_var)
  file(MAKE_DIRECTORY ${prefix})
  # VKD3D_DEBUG=warn: Wine's Direct3D 12 runtime reports the calls it refuses or doubts.
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${prefix} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
            VKD3D_DEBUG=warn xvfb-run -a wine ${program} ${ARGN}
    OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc TIMEOUT 240)
  set(${out_var} "${out}" PARENT_SCOPE)
  set(${rc_var} "${rc}" PARENT_SCOPE)
endfunction()
