# A variant of the test cartridge whose main routine returns after one frame: a guest run that
# comes back to the session. Same symbols as test_cartridge.s, so the same bindings describe it.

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
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        .globl  game_main_resume
game_main_resume:
        jal     game_frame
        nop
        lw      $ra, 20($sp)
        jr      $ra
        addiu   $sp, $sp, 24
        .size   game_main, . - game_main

        .include "test_cartridge_common.inc"
        cartridge_common "zvk returning cart\0\0"
        cartridge_stub_os
