# A variant of the test cartridge that boots its one thread through the console OS's own
# routines and returns while that thread waits on an empty queue: a guest run that comes back to
# the session with a thread parked. The OS routines are called at the addresses the linked
# revision binds; the native OS serves them.

        .set    noreorder
        .set    noat

        .set    osInitialize, 0x80097520
        .set    osCreateThread, 0x800759D0
        .set    osStartThread, 0x80096BE0
        .set    osBoundCreateMesgQueue, 0x80096BB0
        .set    osBoundRecvMesg, 0x80096910
# The thread's records in free RAM above the cartridge's image.
        .set    parked_queue, 0x80300000
        .set    parked_messages, 0x80300020
        .set    parked_thread_record, 0x80300040
        .set    parked_stack_top, 0x80302000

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
        addiu   $sp, $sp, -32
        sw      $ra, 28($sp)
        jal     osInitialize
        nop
        lui     $a0, %hi(parked_queue)
        addiu   $a0, $a0, %lo(parked_queue)
        lui     $a1, %hi(parked_messages)
        addiu   $a1, $a1, %lo(parked_messages)
        jal     osBoundCreateMesgQueue
        addiu   $a2, $zero, 1
        lui     $t0, %hi(parked_stack_top)
        addiu   $t0, $t0, %lo(parked_stack_top)
        sw      $t0, 16($sp)            # stack top
        addiu   $t0, $zero, 10
        sw      $t0, 20($sp)            # priority
        lui     $a0, %hi(parked_thread_record)
        addiu   $a0, $a0, %lo(parked_thread_record)
        addiu   $a1, $zero, 1
        lui     $a2, %hi(parked_thread)
        addiu   $a2, $a2, %lo(parked_thread)
        jal     osCreateThread
        move    $a3, $zero
        lui     $a0, %hi(parked_thread_record)
        jal     osStartThread
        addiu   $a0, $a0, %lo(parked_thread_record)
        .globl  game_main_resume
game_main_resume:
        lw      $ra, 28($sp)
        jr      $ra
        addiu   $sp, $sp, 32
        .size   game_main, . - game_main

# Waits for a message nobody sends.
        .globl  parked_thread
        .type   parked_thread, @function
parked_thread:
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        lui     $a0, %hi(parked_queue)
        addiu   $a0, $a0, %lo(parked_queue)
        addiu   $a1, $sp, 16
        jal     osBoundRecvMesg
        addiu   $a2, $zero, 1
        lw      $ra, 20($sp)
        jr      $ra
        addiu   $sp, $sp, 24
        .size   parked_thread, . - parked_thread

        .include "test_cartridge_common.inc"
        cartridge_common "zvk parked cart\0\0\0\0\0"
        cartridge_stub_os
