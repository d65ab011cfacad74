# The test cartridge whose game thread first starts its audio task and loads it again at once,
# while the SP still holds the task it was just handed.
        .set    SP_TASK_RELOAD, 1
        .set    FRAME_GRAPHICS_TASK, 0  # no graphics task a frame
        .include "test_cartridge.s"

        .text
        .globl  audio_task_reload
        .type   audio_task_reload, @function
audio_task_reload:
        addiu   $sp, $sp, -24
        sw      $ra, 20($sp)
        lui     $a0, %hi(audio_task)
        jal     osSpTaskLoad
        addiu   $a0, $a0, %lo(audio_task)
        lui     $a0, %hi(audio_task)
        jal     osSpTaskStartGo
        addiu   $a0, $a0, %lo(audio_task)
        lui     $a0, %hi(audio_task)
        jal     osSpTaskLoad
        addiu   $a0, $a0, %lo(audio_task)
        lw      $ra, 20($sp)
        jr      $ra
        addiu   $sp, $sp, 24
        .size   audio_task_reload, . - audio_task_reload
