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

        .globl  game_frame
        .type   game_frame, @function
game_frame:
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        jal     osRecvMesg
        move    $a0, $zero
        lui     $t0, %hi(frame_counter)
        lw      $t1, %lo(frame_counter)($t0)
        addiu   $t1, $t1, 1
        .globl  frame_counter_store
frame_counter_store:
        sw      $t1, %lo(frame_counter)($t0)
        lw      $ra, 20($sp)
        jr      $ra
        addiu   $sp, $sp, 24
        .size   game_frame, . - game_frame

        .globl  osRecvMesg
        .type   osRecvMesg, @function
osRecvMesg:
        jr      $ra
        move    $v0, $zero
        .size   osRecvMesg, . - osRecvMesg

        .data
        .globl  frame_counter
        .type   frame_counter, @object
frame_counter:
        .word   0
        .size   frame_counter, 4
        .globl  build_tag
        .type   build_tag, @object
build_tag:
        .ascii  "zvk returning cart\0\0"
        .size   build_tag, 20

        .bss
        .align  3
        .globl  bss_start
bss_start:
        .globl  pause_active
        .type   pause_active, @object
pause_active:
        .space  4
        .size   pause_active, 4
        .globl  player_ports
        .type   player_ports, @object
player_ports:
        .space  4
        .size   player_ports, 4
boot_stack:
        .space  0x1000
boot_stack_top:
        .globl  bss_end
bss_end:

        .section .seg1.text, "ax"
        .globl  ovl_tick
        .type   ovl_tick, @function
ovl_tick:
        addiu   $v0, $a0, 1
        jr      $ra
        nop
        .size   ovl_tick, . - ovl_tick
