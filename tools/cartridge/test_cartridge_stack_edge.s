# A variant of the test cartridge whose main routine calls the frame routine with its stack pointer
# 20 bytes below the end of RAM: the word at sp + 16 is RAM's last, the one at sp + 20 lies past
# it. Same symbols as test_cartridge.s, so the same bindings describe it.

        .set    noreorder
        .set    noat

        .text
        .globl  entry
        .type   entry, @function
entry:
        lui     $t2, %hi(game_main)
        lui     $sp, %hi(boot_stack_top)
        addiu   $t2, $t2, %lo(game_main)
        jr      $t2
        addiu   $sp, $sp, %lo(boot_stack_top)
        .size   entry, . - entry

        .globl  game_main
        .type   game_main, @function
game_main:
        lui     $sp, 0x8040
        addiu   $sp, $sp, -20
        .globl  game_main_resume
game_main_resume:
        jal     game_frame
        nop
        b       game_main_resume
        nop
        .size   game_main, . - game_main

        .include "test_cartridge_common.inc"
        cartridge_common "zvk stack edge cart\0"
        cartridge_stub_os
