# The synthetic test cartridge's program: the entry stub at the game's fixed entry address (the
# first code of the resident section), a small main loop and one overlay function in relocatable
# section 1. The bss is the last part of the resident section, between bss_start and bss_end.

        .set    noreorder
        .set    noat

        .text
        .globl  entry
        .type   entry, @function
entry:
        lui     $t0, %hi(bss_start)
        addiu   $t0, $t0, %lo(bss_start)
        lui     $t1, %hi(bss_end - bss_start)
        ori     $t1, $t1, %lo(bss_end - bss_start)
1:      addi    $t1, $t1, -8
        sw      $zero, 0($t0)
        sw      $zero, 4($t0)
        bne     $t1, $zero, 1b
        addi    $t0, $t0, 8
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
        jal     game_init
        nop
        .globl  game_main_resume
game_main_resume:
        jal     game_frame
        nop
        b       game_main_resume
        nop
        .size   game_main, . - game_main

        .globl  game_init
        .type   game_init, @function
game_init:
        lui     $t0, %hi(frame_counter)
        sw      $zero, %lo(frame_counter)($t0)
        lui     $t1, %hi(pause_active)
        sb      $zero, %lo(pause_active)($t1)
        jr      $ra
        nop
        .size   game_init, . - game_init

        .include "test_cartridge_common.inc"
        cartridge_common "zvk test cartridge\0\0"
