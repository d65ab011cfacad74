# A variant of the test cartridge for the model-pointer write watch: its game thread stores a KSEG0
# RAM pointer into the watched model pointer (guest 0x800F5B0C) every frame, writes its own value
# back into watched word 3 and a changing word beside the pointer, and at frame 2,050 breaks the
# pointer with 0x10; a run that goes on meets a BREAK at frame 2,080. Its field wait spends the
# field's cycles in long divides, so that a run of a few thousand retraces stays short.

        .set    noreorder
        .set    noat

        .set    BREAK_FRAME, 2050
        .set    ABORT_FRAME, 2080
        .set    RUNNING_THREAD, 0x800A9E90
        .set    VI_RETRACE_MESSAGE, 0x56490001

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
        # NTSC timing as the main cartridge sets it; the control word goes last.
        lui     $t0, 0xA440
        lui     $t1, 0x0030
        sw      $t1, 0x04($t0)          # VI_ORIGIN
        addiu   $t1, $zero, 320
        sw      $t1, 0x08($t0)          # VI_WIDTH
        addiu   $t1, $zero, 2
        sw      $t1, 0x0C($t0)          # VI_V_INTR
        lui     $t1, 0x03E5
        ori     $t1, $t1, 0x2239
        sw      $t1, 0x14($t0)          # VI_BURST
        addiu   $t1, $zero, 0x20D
        sw      $t1, 0x18($t0)          # VI_V_SYNC
        addiu   $t1, $zero, 0xC15
        sw      $t1, 0x1C($t0)          # VI_H_SYNC
        lui     $t1, 0x0C15
        ori     $t1, $t1, 0x0C15
        sw      $t1, 0x20($t0)          # VI_LEAP
        lui     $t1, 0x006C
        ori     $t1, $t1, 0x02EC
        sw      $t1, 0x24($t0)          # VI_H_START
        lui     $t1, 0x0025
        ori     $t1, $t1, 0x01FF
        sw      $t1, 0x28($t0)          # VI_V_START
        lui     $t1, 0x000E
        ori     $t1, $t1, 0x0204
        sw      $t1, 0x2C($t0)          # VI_V_BURST
        addiu   $t1, $zero, 0x200
        sw      $t1, 0x30($t0)          # VI_X_SCALE
        addiu   $t1, $zero, 0x400
        sw      $t1, 0x34($t0)          # VI_Y_SCALE
        addiu   $t1, $zero, 0x311E
        sw      $t1, 0x00($t0)          # VI_CONTROL
        lui     $t0, 0xA430
        addiu   $t1, $zero, 0x80
        sw      $t1, 0x0C($t0)          # MI_INTR_MASK: the VI bit
        # The general exception vector gets the jump to the handler, as the OS installs it.
        lui     $t0, %hi(exception_vector_jump)
        addiu   $t0, $t0, %lo(exception_vector_jump)
        lui     $t1, 0x8000
        lw      $t2, 0($t0)
        sw      $t2, 0x180($t1)
        lw      $t2, 4($t0)
        sw      $t2, 0x184($t1)
        lw      $t2, 8($t0)
        sw      $t2, 0x188($t1)
        lw      $t2, 12($t0)
        sw      $t2, 0x18C($t1)
        # The retrace message goes to the frame queue.
        lui     $a0, %hi(vi_queue)
        addiu   $a0, $a0, %lo(vi_queue)
        lui     $t0, %hi(frame_queue)
        sw      $a0, %lo(frame_queue)($t0)
        lui     $a1, %hi(VI_RETRACE_MESSAGE)
        ori     $a1, $a1, %lo(VI_RETRACE_MESSAGE)
        jal     osViSetEvent
        addiu   $a2, $zero, 1
        # The game thread becomes the running thread; an ERET enters it with the VI interrupt on.
        lui     $t0, %hi(game_thread_record)
        addiu   $t0, $t0, %lo(game_thread_record)
        lui     $t1, %hi(RUNNING_THREAD)
        sw      $t0, %lo(RUNNING_THREAD)($t1)
        lui     $t2, %hi(game_thread)
        addiu   $t2, $t2, %lo(game_thread)
        mtc0    $t2, $14                # EPC
        lui     $t3, 0x3400
        ori     $t3, $t3, 0x0403        # CU1, CU0, FR, IM2 (the MI line), EXL, IE
        mtc0    $t3, $12
        lui     $sp, %hi(game_thread_stack_top)
        addiu   $sp, $sp, %lo(game_thread_stack_top)
        eret
        .globl  game_main_resume
game_main_resume:
        b       game_main_resume
        nop
        .size   game_main, . - game_main

        .globl  game_thread
        .type   game_thread, @function
game_thread:
        # The field wait: each pass is mostly long divides, so a field costs few instructions.
        lui     $t0, %hi(field_ready)
1:      .rept   16
        ddivu   $zero, $t0, $t0
        .endr
        lw      $t1, %lo(field_ready)($t0)
        beq     $t1, $zero, 1b
        nop
        sw      $zero, %lo(field_ready)($t0)
        # The frame routine receives the retrace message (the stand-in OS leaves it in place).
        lui     $t0, %hi(VI_RETRACE_MESSAGE)
        ori     $t0, $t0, %lo(VI_RETRACE_MESSAGE)
        lui     $t1, %hi(frame_message)
        sw      $t0, %lo(frame_message)($t1)
        jal     game_frame
        nop
        lui     $t0, %hi(frame_counter)
        lw      $t1, %lo(frame_counter)($t0)
        addiu   $t2, $zero, BREAK_FRAME
        lui     $t3, 0x800F
        beq     $t1, $t2, 2f
        lui     $t4, 0x8010             # the pointer the game keeps
        addiu   $t4, $zero, 0x10        # at the break frame: no longer a pointer
2:      sw      $t4, 0x5B0C($t3)        # word 0, guest 0x800F5B0C
        sw      $t1, 0x5B10($t3)        # the word after it: on the watched page, not watched
        lui     $t5, 0x800B
        lw      $t6, -0x10A8($t5)       # word 3, guest 0x800AEF58: its own value back
        sw      $t6, -0x10A8($t5)
        addiu   $t2, $zero, ABORT_FRAME
        bne     $t1, $t2, game_thread
        nop
        break                           # a run that survived the pointer's break ends here
        b       game_thread
        nop
        .size   game_thread, . - game_thread

        .include "test_cartridge_common.inc"
        cartridge_common "zvk model watch cart"

# The VI interrupt: acknowledged and the field marked ready. Only k0 and k1 are used.
        .text
        .org    0x74C20                 # 0x80075020: the general exception handler
        .globl  exception_vector_jump
        .type   exception_vector_jump, @function
exception_vector_jump:
        lui     $k0, %hi(exception_handler)
        addiu   $k0, $k0, %lo(exception_handler)
        jr      $k0
        nop
        .size   exception_vector_jump, . - exception_vector_jump

        .globl  exception_handler
        .type   exception_handler, @function
exception_handler:
        lui     $k0, 0xA440
        sw      $zero, 0x10($k0)        # VI_CURRENT: acknowledge
        lui     $k0, %hi(field_ready)
        addiu   $k1, $zero, 1
        sw      $k1, %lo(field_ready)($k0)
        eret
        .size   exception_handler, . - exception_handler

# The console OS stand-ins at the addresses the linked revision binds, so the dispatcher observes
# them: each returns 0 at once. The frame routine's receive finds the message already in place.
        .macro  os_stand_in routine, offset
        .org    \offset
        .globl  \routine
        .type   \routine, @function
\routine:
        jr      $ra
        move    $v0, $zero
        .size   \routine, . - \routine
        .endm
        os_stand_in osRecvMesg, 0x96510         # 0x80096910
        os_stand_in osCreateMesgQueue, 0x967B0  # 0x80096BB0
        os_stand_in osSendMesg, 0x96B20         # 0x80096F20
        os_stand_in osViSetEvent, 0x98A30       # 0x80098E30

        .data
        .align  3
field_ready:
        .word   0
vi_queue:
        .space  24
game_thread_record:
        .space  0x1B0
        .align  3
game_thread_stack:
        .space  0x1000
game_thread_stack_top:
