# The synthetic test cartridge's program: the entry stub at the game's fixed entry address (the
# first code of the resident section), a main routine that sets up the video interface and the
# VI interrupt and then starts the game thread, whose loop runs one frame per video field, and one
# overlay function in relocatable section 1. A small console OS of its own sits at the addresses
# the linked revision binds (message queues and the VI event), and the exception handler at the
# game's general exception address acknowledges the VI interrupt and sends the retrace message.
# The bss is the last part of the resident section: the entry clears bss_start to bss_end, and
# the game's bss words past it (to the section's end) are zero at load.

        .set    noreorder
        .set    noat
        .include "test_cartridge_layout.inc"
        .include "call_steps.inc"
        .include "test_cartridge_shoulder.inc"
        .include "test_cartridge_native_os.inc"
        .include "test_cartridge_cost_records.inc"
        .include "test_cartridge_queues.inc"
        .include "test_cartridge_keyed_displays.inc"
        .include "test_cartridge_hud_list.inc"
        .include "test_cartridge_enhanced_shadows.inc"
        .include "test_cartridge_graphics.inc"
        .include "test_cartridge_vi_present.inc"
        .include "test_cartridge_maths.inc"
        .include "test_cartridge_inflate.inc"
        .include "test_cartridge_scene_observers.inc"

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
        jal     osInitialize
        nop
        jal     game_init
        nop
        cartridge_native_os_start
        jal     start_game_thread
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
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        lui     $t0, %hi(frame_counter)
        sw      $zero, %lo(frame_counter)($t0)
        lui     $t1, %hi(pause_active)
        sb      $zero, %lo(pause_active)($t1)
        # The game records the state gates read (the bss is zero, so the port byte and the lock
        # bytes are 0): a player actor and its control record, a player list of one, the player
        # ports {0, 1, none, none}, the save game, and a sidekick of the player that answers to
        # the second player in a cooperative game.
        lui     $t0, %hi(player_actor)
        addiu   $t0, $t0, %lo(player_actor)
        lui     $t1, %hi(player_control)
        addiu   $t1, $t1, %lo(player_control)
        sw      $t1, LAYOUT_ACTOR_CONTROL($t0)
        lui     $t2, %hi(player_list_entries)
        addiu   $t2, $t2, %lo(player_list_entries)
        sw      $t0, 0($t2)
        lui     $t3, %hi(player_list)
        sw      $t2, %lo(player_list)($t3)
        addiu   $t4, $zero, 1
        lui     $t3, %hi(player_count)
        sw      $t4, %lo(player_count)($t3)
        lui     $t3, %hi(number_of_players)
        sb      $t4, %lo(number_of_players)($t3)
        lui     $t3, %hi(cooperative_game)
        sb      $t4, %lo(cooperative_game)($t3)
        lui     $t3, %hi(player_ports)
        lui     $t4, 0x0001
        ori     $t4, $t4, 0x0404
        sw      $t4, %lo(player_ports)($t3)
        lui     $t3, %hi(save_game)
        addiu   $t3, $t3, %lo(save_game)
        lui     $t4, %hi(selected_player)
        sw      $t3, %lo(selected_player)($t4)
        jal     world_init
        nop
        jal     modern_init
        nop
        lui     $t3, %hi(sidekick_record)
        addiu   $t3, $t3, %lo(sidekick_record)
        lui     $t4, %hi(sidekick_control)
        addiu   $t4, $t4, %lo(sidekick_control)
        sw      $t4, LAYOUT_ACTOR_CONTROL($t3)
        sw      $t0, LAYOUT_SIDEKICK_OWNER($t4)
        addiu   $t5, $zero, 0x80
        sb      $t5, LAYOUT_SIDEKICK_FLAGS($t4)
        lui     $t5, %hi(sidekick_actor)
        sw      $t3, %lo(sidekick_actor)($t5)
        lui     $t3, %hi(scripted_object)
        addiu   $t3, $t3, %lo(scripted_object)
        addiu   $t4, $zero, SCRIPTED_CAMERA_TYPE
        sh      $t4, LAYOUT_ACTOR_TYPE($t3)
        .ifdef  NAVIGATION_VARIANT
        lui     $t3, %hi(player_control)
        addiu   $t3, $t3, %lo(player_control)
        addiu   $t4, $zero, 1           # the player is Sarn
        sb      $t4, LAYOUT_CONTROL_CHARACTER_FLAGS($t3)
        .endif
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
        .ifdef  STOP_THREAD
        jal     osStopThread
        move    $a0, $zero
        .endif
        # The retrace queue and the VI event on it, one message a field.
        lui     $a0, %hi(vi_queue)
        addiu   $a0, $a0, %lo(vi_queue)
        lui     $a1, %hi(vi_messages)
        addiu   $a1, $a1, %lo(vi_messages)
        jal     osCreateMesgQueue
        addiu   $a2, $zero, VI_QUEUE_SIZE
        lui     $a0, %hi(vi_queue)
        addiu   $a0, $a0, %lo(vi_queue)
        lui     $a1, %hi(VI_RETRACE_MESSAGE)
        ori     $a1, $a1, %lo(VI_RETRACE_MESSAGE)
        jal     osViSetEvent
        addiu   $a2, $zero, 1
        lui     $t0, %hi(vi_queue)
        addiu   $t0, $t0, %lo(vi_queue)
        lui     $t1, %hi(frame_queue)
        sw      $t0, %lo(frame_queue)($t1)
        lui     $t1, %hi(controller_queue)
        sw      $t0, %lo(controller_queue)($t1)
        # NTSC timing: 525 half-lines a frame, the interrupt at half-line 2. The control word goes
        # last: the line clock starts once control, v_sync and h_sync are all set.
        lui     $t0, 0xA440
        .ifdef  FRAME_CPU_IMAGE
        lui     $t1, 0x0028             # the CPU image variant's framebuffer at 2.5 MiB
        .else
        lui     $t1, 0x0030             # a framebuffer at 3 MiB
        .endif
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
        # The audio interface: 31,964 Hz (the video clock over 1,523), 16-bit samples, DMA on.
        lui     $t0, 0xA450
        addiu   $t1, $zero, AI_DAC_RATE
        sw      $t1, 0x10($t0)          # AI_DACRATE
        addiu   $t1, $zero, 15
        sw      $t1, 0x14($t0)          # AI_BITRATE: 16-bit samples
        addiu   $t1, $zero, 1
        sw      $t1, 0x08($t0)          # AI_CONTROL: DMA on
        # MI_INTR_MASK: set the VI bit.
        lui     $t0, 0xA430
        addiu   $t1, $zero, 0x80
        sw      $t1, 0x0C($t0)
        lw      $ra, 20($sp)
        jr      $ra
        addiu   $sp, $sp, 24
        .size   game_init, . - game_init

# Starts the game thread as the OS does: it becomes the running thread and an ERET enters it with
# the VI interrupt enabled. The boot context never resumes.
        .globl  start_game_thread
        .type   start_game_thread, @function
start_game_thread:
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
        .size   start_game_thread, . - start_game_thread

        .globl  game_thread
        .type   game_thread, @function
game_thread:
        .ifdef  VI_MODE_RECORD
        lui     $a0, %hi(VI_MODE_RECORD)
        ori     $a0, $a0, %lo(VI_MODE_RECORD)
        jal     osViSetMode
        nop
        .endif
        .ifdef  SP_TASK_RELOAD
        jal     audio_task_reload
        nop
        .endif
        lui     $a1, %hi(cartridge_pad + 7)
        jal     osContInit              # the pattern byte lands beside the pad
        addiu   $a1, $a1, %lo(cartridge_pad + 7)
game_thread_loop:
        lui     $a0, %hi(controller_queue)
        jal     osContStartReadData     # one controller poll a frame, before its retrace
        lw      $a0, %lo(controller_queue)($a0)
        jal     native_os_controller_wait
        nop
        lui     $a0, %hi(cartridge_pad)
        jal     osContGetReadData
        addiu   $a0, $a0, %lo(cartridge_pad)
        jal     game_main_update
        nop
        jal     music_frame
        nop
        jal     cutscene_frame
        nop
        jal     pages_frame
        nop
        jal     audio_frame
        nop
        jal     audio_field
        nop
        jal     ai_read_length          # the fast-path set A member, once a frame
        nop
        jal     rumble_frame
        nop
        jal     call_steps_frame
        nop
        jal     world_frame             # after the player's control, as the game's exits and squads
        nop
        .ifdef  FLIGHT_VARIANT
        jal     flight_frame
        nop
        .endif
        jal     clock_frame
        nop
        jal     queue_frame
        nop
        jal     audio_queue_frame
        nop
        jal     scene_capture_frame     # the actor's matrix, sprite, projection and a particle
        nop
        jal     shadow_frame            # the actor's shadow query
        nop
        .ifdef  WEAPON_HUD_VARIANT
        jal     weapon_hud_frame        # the object draws and the weapon shortcut picks
        nop
        .endif
        cartridge_graphics_step
        cartridge_vi_present_step
        b       game_thread_loop
        nop
        .size   game_thread, . - game_thread

# One AI buffer a field while the AI queue has room: the fixed buffer in the data, at its
# physical address.
        .globl  audio_field
        .type   audio_field, @function
audio_field:
        lui     $t0, 0xA450
        lw      $t1, 0x0C($t0)          # AI_STATUS
        bltz    $t1, 1f                 # bit 31: full
        nop
        lui     $t2, %hi(ai_field_buffer)
        addiu   $t2, $t2, %lo(ai_field_buffer)
        lui     $t3, 0x00FF
        ori     $t3, $t3, 0xFFFF
        and     $t2, $t2, $t3
        sw      $t2, 0x00($t0)          # AI_DRAM_ADDR
        addiu   $t1, $zero, AI_FIELD_BYTES
        sw      $t1, 0x04($t0)          # AI_LEN: queues the buffer
1:      jr      $ra
        nop
        .size   audio_field, . - audio_field

        .include "test_cartridge_common.inc"
        .set    SCENE_CAPTURE_PLACED, 1
        .set    EFFECTS_DATA_PLACED, 1
        .set    SHADOWS_PLACED, 1
        cartridge_common "zvk test cartridge\0\0"
        cartridge_native_os
        cartridge_queues
        .include "test_cartridge_audio.inc"
        cartridge_audio
        cartridge_graphics
        cartridge_scene_capture
        call_steps_routines
        cartridge_shoulder
        .include "test_cartridge_updates.inc"
        cartridge_updates
        .ifdef  CARTRIDGE_CPU_EFFECTS
        cartridge_cpu_effects_main
        .endif
        call_steps_late_routines
        cartridge_maths
        cartridge_pool
        .ifdef  CARTRIDGE_CPU_EFFECTS
        cartridge_effects_list_routines
        .endif
        .ifdef  RCP_WORK_VARIANT
        cartridge_rcp_work
        .endif
        .ifdef  FLIGHT_VARIANT
        flight_frame_routine
        .endif
        .ifdef  NAVIGATION_VARIANT
        cartridge_navigation
        .endif
        cartridge_vi_sync
        cartridge_cost_records
        .ifdef  SCENE_OBSERVERS_VARIANT
        scene_observers_front_routines
        scene_observers_data
        scene_observers_shadow_overlay
        .endif
        .ifdef  CARTRIDGE_CPU_EFFECTS
        cartridge_cpu_effects
        .endif
        call_steps_pi_manager
        cartridge_inflate
        cartridge_shadows

        .set    AI_DAC_RATE, 1522
        .set    AI_FIELD_BYTES, 2048    # 512 stereo frames, 16 ms at the DAC rate
        .set    VI_QUEUE_SIZE, 8        # a power of two: osRecvMesg wraps with a mask
        .set    VI_RETRACE_MESSAGE, 0x56490001
        .set    RUNNING_THREAD, 0x800A9E90

# The handler and the OS routines at the addresses the linked revision gives them (offsets from
# the resident section's start at 0x80000400). Queue layout as the OS has it: +8 valid count,
# +12 first, +16 message count, +20 message array.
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

# The VI interrupt: acknowledged at VI_CURRENT, the retrace message sent without blocking, the
# interrupted code's registers put back and the thread resumed by ERET.
        .globl  exception_handler
        .type   exception_handler, @function
exception_handler:
        lui     $k0, %hi(handler_save)
        addiu   $k0, $k0, %lo(handler_save)
        sw      $at, 0($k0)
        sw      $v0, 4($k0)
        sw      $a0, 8($k0)
        sw      $a1, 12($k0)
        sw      $a2, 16($k0)
        sw      $t0, 20($k0)
        sw      $t1, 24($k0)
        sw      $t2, 28($k0)
        sw      $t3, 32($k0)
        sw      $t4, 36($k0)
        sw      $ra, 40($k0)
        lui     $t0, 0xA440
        sw      $zero, 0x10($t0)        # VI_CURRENT: acknowledge
        lui     $a0, %hi(vi_queue)
        addiu   $a0, $a0, %lo(vi_queue)
        lui     $a1, %hi(VI_RETRACE_MESSAGE)
        ori     $a1, $a1, %lo(VI_RETRACE_MESSAGE)
        jal     osSendMesg
        move    $a2, $zero
        lui     $k0, %hi(handler_save)
        addiu   $k0, $k0, %lo(handler_save)
        lw      $at, 0($k0)
        lw      $v0, 4($k0)
        lw      $a0, 8($k0)
        lw      $a1, 12($k0)
        lw      $a2, 16($k0)
        lw      $t0, 20($k0)
        lw      $t1, 24($k0)
        lw      $t2, 28($k0)
        lw      $t3, 32($k0)
        lw      $t4, 36($k0)
        lw      $ra, 40($k0)
        eret
        .size   exception_handler, . - exception_handler

# osRecvMesg(queue, message out or 0, block): waits for the handler's message while blocking.
# The taking of a message has no branch, so no interrupt falls inside it.
        .org    0x96510                 # 0x80096910
        .globl  osRecvMesg
        .type   osRecvMesg, @function
osRecvMesg:
        lw      $t0, 8($a0)
        bne     $t0, $zero, 1f
        nop
        bne     $a2, $zero, osRecvMesg
        nop
        jr      $ra
        addiu   $v0, $zero, -1
1:      lw      $t1, 12($a0)
        lw      $t2, 20($a0)
        sll     $t3, $t1, 2
        addu    $t3, $t2, $t3
        lw      $t4, 0($t3)
        lw      $t5, 16($a0)
        addiu   $t5, $t5, -1
        addiu   $t1, $t1, 1
        and     $t1, $t1, $t5
        sw      $t1, 12($a0)
        lw      $t0, 8($a0)
        addiu   $t0, $t0, -1
        sw      $t0, 8($a0)
        beq     $a1, $zero, 2f
        nop
        sw      $t4, 0($a1)
2:      jr      $ra
        move    $v0, $zero
        .size   osRecvMesg, . - osRecvMesg

# osCreateMesgQueue(queue, messages, count)
        .org    0x967B0                 # 0x80096BB0
        .globl  osCreateMesgQueue
        .type   osCreateMesgQueue, @function
osCreateMesgQueue:
        sw      $zero, 0($a0)
        sw      $zero, 4($a0)
        sw      $zero, 8($a0)
        sw      $zero, 12($a0)
        sw      $a2, 16($a0)
        jr      $ra
        sw      $a1, 20($a0)
        .size   osCreateMesgQueue, . - osCreateMesgQueue

        .ifdef  STOP_THREAD
# osStopThread(thread): the boot context is never stopped.
        .org    0x96930                 # 0x80096D30
        .globl  osStopThread
        .type   osStopThread, @function
osStopThread:
        jr      $ra
        nop
        .size   osStopThread, . - osStopThread
        .endif

        cartridge_ai_submit

# osSendMesg(queue, message, block): -1 when the queue is full (only ever sent without blocking).
        .org    0x96B20                 # 0x80096F20
        .globl  osSendMesg
        .type   osSendMesg, @function
osSendMesg:
        lw      $t0, 8($a0)
        lw      $t1, 16($a0)
        slt     $t2, $t0, $t1
        bne     $t2, $zero, 1f
        nop
        jr      $ra
        addiu   $v0, $zero, -1
1:      lw      $t3, 12($a0)
        addu    $t3, $t3, $t0
        addiu   $t4, $t1, -1
        and     $t3, $t3, $t4
        sll     $t3, $t3, 2
        lw      $t4, 20($a0)
        addu    $t4, $t4, $t3
        sw      $a1, 0($t4)
        addiu   $t0, $t0, 1
        sw      $t0, 8($a0)
        jr      $ra
        move    $v0, $zero
        .size   osSendMesg, . - osSendMesg

        .include "test_cartridge_fast_paths.inc"
        call_steps_pi_dma
        cartridge_native_os_initialize

        cartridge_controller_os
        cartridge_cost_records_cache_walk

        .ifdef  VI_MODE_RECORD
# osViSetMode(mode record): the VI registers are the handler's own.
        .org    0x98950                 # 0x80098D50
        .globl  osViSetMode
        .type   osViSetMode, @function
osViSetMode:
        jr      $ra
        nop
        .size   osViSetMode, . - osViSetMode
        .endif

# osViSetEvent(queue, message, retrace count): the handler sends to the one queue it knows.
        .org    0x98A30                 # 0x80098E30
        .globl  osViSetEvent
        .type   osViSetEvent, @function
osViSetEvent:
        jr      $ra
        move    $v0, $zero
        .size   osViSetEvent, . - osViSetEvent
        cartridge_daynight              # in the text's gap before osSpTaskLoad

        cartridge_audio_os
        cartridge_vi_present_os

        call_steps_data
        cartridge_cost_records_data

# The OS state lives in the data (zero at load), not after the shared bss.
        .data
        .align  3
handler_save:
        .space  48
vi_queue:
        .space  24
vi_messages:
        .space  4 * VI_QUEUE_SIZE
game_thread_record:
        .space  0x1B0
        .pushsection .data.low, "aw"
        .align  3
game_thread_stack:
        .space  0x1000
game_thread_stack_top:
        .popsection
# The AI buffer of every field: frame k holds left k x 64 and right its complement.
        .align  3
        .globl  ai_field_buffer
ai_field_buffer:
        .set    frame, 0
        .rept   AI_FIELD_BYTES / 4
        .half   (frame * 64) & 0xFFFF
        .half   (~(frame * 64)) & 0xFFFF
        .set    frame, frame + 1
        .endr
        cartridge_inflate_data
        cartridge_effects_data
