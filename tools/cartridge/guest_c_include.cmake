# cmake -DIN=<gcc's assembly> -DOUT=<include> -P guest_c_include.cmake: gcc's assembly of a guest C
# source made fit to be included in the middle of the cartridge's text: the file and module
# directives go, and the cartridge's assembler modes come back at its end.
file(STRINGS ${IN} lines)
set(text "# Generated from gcc-mips-linux-gnu's assembly; do not edit.\n")
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*\\.(file|nan|module|ident|previous)([ \t]|$)" OR
     line MATCHES "^[ \t]*\\.section[ \t]+\\.(mdebug|note)")
    continue()
  endif()
  string(APPEND text "${line}\n")
endforeach()
string(APPEND text "        .text\n        .set    noreorder\n        .set    noat\n")
file(WRITE ${OUT} "${text}")
