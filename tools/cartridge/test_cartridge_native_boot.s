# A variant of the test cartridge that boots as a game does on the console OS: osInitialize, the
# main thread created and started; the main thread makes its retrace queue and VI event, the VI
# manager (its event queue, OS events 7 and 3, the manager thread), one periodic timer, and then
# waits for each retrace, reading the time and VI_CURRENT after it; the devices of
# native_devices.inc at boot and after each retrace message. The OS routines are called at the
# addresses the linked revision binds.

        .set    noreorder
        .set    noat
        .include "native_devices.inc"

        .set    osInitialize, 0x80097520
        .set    osCreateThread, 0x800759D0
        .set    osStartThread, 0x80096BE0
        .set    osBoundCreateMesgQueue, 0x80096BB0
        .set    osBoundRecvMesg, 0x80096910
        .set    osBoundViSetEvent, 0x80098E30
        .set    osSetEventMesg, 0x800978E0
        .set    osGetTime, 0x80097FA0
        .set    osSetTimer, 0x8009B0D0
        .set    vi_manager, 0x80098BB8
        .set    OS_GLOBAL_INT_MASK, 0x800A9A6C
# The records in free RAM above the cartridge's image.
        .set    retrace_queue, 0x80300000
        .set    retrace_messages, 0x80300020
        .set    manager_queue, 0x80300040
        .set    manager_messages, 0x80300060
        .set    main_thread_record, 0x80300100
        .set    manager_thread_record, 0x80300200
        .set    frame_timer, 0x80300300
        .set    main_stack_top, 0x80304000
        .set    manager_stack_top, 0x80306000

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
        # The OS's global interrupt mask word: every interrupt allowed.
        lui     $t0, %hi(OS_GLOBAL_INT_MASK)
        lui     $t1, 0x003F
        ori     $t1, $t1, 0xFF01
        sw      $t1, %lo(OS_GLOBAL_INT_MASK)($t0)
        jal     osInitialize
        nop
        lui     $t0, %hi(main_stack_top)
        addiu   $t0, $t0, %lo(main_stack_top)
        sw      $t0, 16($sp)
        addiu   $t0, $zero, 10
        sw      $t0, 20($sp)
        lui     $a0, %hi(main_thread_record)
        addiu   $a0, $a0, %lo(main_thread_record)
        addiu   $a1, $zero, 3
        lui     $a2, %hi(main_thread)
        addiu   $a2, $a2, %lo(main_thread)
        jal     osCreateThread
        move    $a3, $zero
        lui     $a0, %hi(main_thread_record)
        jal     osStartThread
        addiu   $a0, $a0, %lo(main_thread_record)
        .globl  game_main_resume
game_main_resume:
        lw      $ra, 28($sp)
        jr      $ra
        addiu   $sp, $sp, 32
        .size   game_main, . - game_main

        .globl  main_thread
        .type   main_thread, @function
main_thread:
        addiu   $sp, $sp, -48
        lui     $a0, %hi(retrace_queue)
        addiu   $a0, $a0, %lo(retrace_queue)
        lui     $a1, %hi(retrace_messages)
        addiu   $a1, $a1, %lo(retrace_messages)
        jal     osBoundCreateMesgQueue
        addiu   $a2, $zero, 4
        lui     $a0, %hi(retrace_queue)
        addiu   $a0, $a0, %lo(retrace_queue)
        addiu   $a1, $zero, 0x29A
        jal     osBoundViSetEvent
        addiu   $a2, $zero, 1
        # The VI manager: its event queue, the retrace and counter events on it, its thread.
        lui     $a0, %hi(manager_queue)
        addiu   $a0, $a0, %lo(manager_queue)
        lui     $a1, %hi(manager_messages)
        addiu   $a1, $a1, %lo(manager_messages)
        jal     osBoundCreateMesgQueue
        addiu   $a2, $zero, 5
        addiu   $a0, $zero, 7
        lui     $a1, %hi(manager_queue)
        addiu   $a1, $a1, %lo(manager_queue)
        jal     osSetEventMesg
        addiu   $a2, $zero, 0x1D
        addiu   $a0, $zero, 3
        lui     $a1, %hi(manager_queue)
        addiu   $a1, $a1, %lo(manager_queue)
        jal     osSetEventMesg
        addiu   $a2, $zero, 0x1E
        lui     $t0, %hi(manager_stack_top)
        addiu   $t0, $t0, %lo(manager_stack_top)
        sw      $t0, 16($sp)
        addiu   $t0, $zero, 254
        sw      $t0, 20($sp)
        lui     $a0, %hi(manager_thread_record)
        addiu   $a0, $a0, %lo(manager_thread_record)
        addiu   $a1, $zero, 0
        lui     $a2, %hi(vi_manager)
        addiu   $a2, $a2, %lo(vi_manager)
        jal     osCreateThread
        move    $a3, $zero
        lui     $a0, %hi(manager_thread_record)
        jal     osStartThread
        addiu   $a0, $a0, %lo(manager_thread_record)
        # One periodic timer: a countdown and an interval of half a field, to the retrace queue
        # with a message of its own.
        sw      $zero, 16($sp)
        lui     $t0, 0x0005
        ori     $t0, $t0, 0xF5E1
        sw      $t0, 20($sp)            # interval 390,625 ticks
        lui     $t0, %hi(retrace_queue)
        addiu   $t0, $t0, %lo(retrace_queue)
        sw      $t0, 24($sp)
        addiu   $t0, $zero, 0x1F
        sw      $t0, 28($sp)
        lui     $a0, %hi(frame_timer)
        addiu   $a0, $a0, %lo(frame_timer)
        move    $a2, $zero
        lui     $a3, 0x0005
        jal     osSetTimer
        ori     $a3, $a3, 0xF5E1
        jal     native_devices_boot
        nop
1:      lui     $a0, %hi(retrace_queue)
        addiu   $a0, $a0, %lo(retrace_queue)
        addiu   $a1, $sp, 40
        jal     osBoundRecvMesg
        addiu   $a2, $zero, 1
        jal     osGetTime
        nop
        lui     $t0, 0xA440
        lw      $t1, 0x10($t0)          # VI_CURRENT
        # A frame of device work after each retrace message, none after the timer's.
        lw      $t2, 40($sp)
        addiu   $t3, $zero, 0x29A
        bne     $t2, $t3, 1b
        nop
        jal     native_devices_frame
        nop
        b       1b
        nop
        .size   main_thread, . - main_thread

        .include "test_cartridge_common.inc"
        cartridge_common "zvk native boot cart"
        cartridge_stub_os
        .include "test_cartridge_audio.inc"
        cartridge_audio
        native_devices
        native_devices_leaf_os
