// The three translations of the test audio microcode: resident, and the two overlay variants.
// All three hold the whole IMEM image as it stands with their overlay loaded, so the command loop
// is in each; they differ in the overlay region (0x1238 on): the resident image has only the
// overlay-load handler there, the variants also the overlay command and three more DMA sites.
#include "tools/cartridge/audio_probe_microcode.h"

#include <cstring>

namespace zvk::cartridge::audio_probe {
namespace {

enum class Image { resident, variant_0, variant_1 };

constexpr std::uint32_t imem_bit = 0x1000;
constexpr std::uint32_t command_buffer = 0x100;
constexpr std::uint32_t command_chunk = 0x80;
constexpr std::uint32_t overlay_length = 0xFF;

template <Image image>
std::uint32_t translation(std::uint8_t* /*guest_ram*/, zvk::audio::MicrocodeContext* context) {
    constexpr bool overlay_loaded = image != Image::resident;
    std::uint32_t r[32];
    r[0] = 0;
    std::memcpy(&r[1], context->r, sizeof context->r);
    zvk::audio::VectorUnitState vu = context->vector_unit;
    std::uint32_t dma_memory = context->dma_memory_address;
    std::uint32_t dma_dram = context->dma_dram_address;
    std::uint32_t jump_target = context->jump_target;
    const char* jump_file = __FILE__;
    int jump_line = 0;

    // Stops for an overlay load: the next translation starts from the context.
    const auto swap = [&](std::uint32_t resume_address, bool in_delay_slot) {
        std::memcpy(context->r, &r[1], sizeof context->r);
        context->dma_memory_address = dma_memory;
        context->dma_dram_address = dma_dram;
        context->jump_target = jump_target;
        context->vector_unit = vu;
        context->resume_address = resume_address;
        context->resume_in_delay_slot = in_delay_slot;
        return audio::microcode_exit::overlay_swap;
    };

    if (!overlay_loaded) goto L_1000;
    if (context->resume_in_delay_slot) {
        if (context->resume_address != 0x1194) {
            rsp_report_unhandled_resume(context->resume_address, true);
            return audio::microcode_exit::unhandled_resume;
        }
        jump_line = __LINE__;
        goto L_jump;  // the jr whose delay slot held the overlay DMA
    }
    switch (context->resume_address) {
    case 0x1194: goto L_1194;
    case 0x14C0: goto L_14C0;
    case 0x1760: goto L_1760;
    case 0x19F0: goto L_19F0;
    case 0x1B50: goto L_1B50;
    default:
        rsp_report_unhandled_resume(context->resume_address, false);
        return audio::microcode_exit::unhandled_resume;
    }

L_jump:
    switch (jump_target & 0xFFF) {
    case 0x040: goto L_1040;
    case 0x080: goto L_1080;
    case 0x090: goto L_1090;
    case 0x0A0: goto L_10A0;
    case 0x0B0: goto L_10B0;
    case 0x0C0: goto L_10C0;
    case 0x0E0: goto L_10E0;
    case 0x100: goto L_1100;
    case 0x120: goto L_1120;
    case 0x140: goto L_1140;
    case 0x160: goto L_1160;
    case 0x1A0: goto L_11A0;
    case 0x1B0: goto L_11B0;
    case 0x4A0: goto L_14A0;
    case 0x240:
        if (overlay_loaded) goto L_1240;
        break;
    default: break;
    }
    rsp_report_unhandled_jump(jump_target, jump_file, jump_line, &r[1]);
    return audio::microcode_exit::unhandled_jump;

L_1000:  // entry: the command list from the task record
    r[1] = rsp_dmem_read_u32(r[0], 0xFF0);
    r[2] = rsp_dmem_read_u32(r[0], 0xFF4);
    r[20] = rsp_dmem_read_u32(r[0], 0xFD0);  // the microcode address, base of the overlays
    r[21] = 0;
L_1010:  // next chunk
    if (r[2] == 0) return audio::microcode_exit::finished;
    r[3] = r[2] < command_chunk ? r[2] : command_chunk;
    dma_memory = command_buffer;
    dma_dram = r[1];
    rsp_dma_read(dma_memory, dma_dram, r[3] - 1);
    r[1] += r[3];
    r[2] -= r[3];
    r[4] = command_buffer;
    r[5] = command_buffer + r[3];
L_1040:  // next command
    if (r[4] >= r[5]) goto L_1010;
    r[6] = rsp_dmem_read_u32(r[4], 0);
    r[7] = rsp_dmem_read_u32(r[4], 4);
    r[4] += 8;
    r[8] = (r[6] >> 23) & 0x1E;
    r[8] = rsp_dmem_read_u16(r[8], 0);
    jump_target = r[8];  // jr r8
    jump_line = __LINE__;
    goto L_jump;

L_1080:  // LOAD
    r[9] = r[6] & 0xFFF;
    r[11] = (r[6] >> 12) & 0xFFF;
    r[10] = r[7];
    r[31] = 0x1090;  // jal 0x1180
    goto L_1180;
L_1090:
    goto L_1040;

L_10A0:  // SAVE
    dma_memory = r[6] & 0xFFF;
    dma_dram = r[7];
    rsp_dma_write(dma_memory, dma_dram, (r[6] >> 12) & 0xFFF);
    goto L_1040;

L_10B0:  // SETCOUNT
    r[21] = r[6] & 0xFFFF;
    goto L_1040;

L_10C0:  // SCALE
    r[9] = r[6] & 0xFFF;
    r[10] = r[7] >> 16;
    r[13] = r[21];
    rsp_mtc2_e0(&vu, &r[10], &vu.vr[30]);
L_10C8:
    if (static_cast<std::int32_t>(r[13]) <= 0) goto L_1040;
    rsp_lqv_e0(&vu, &vu.vr[1], &r[9], 0);
    rsp_vmulf_e8(&vu, &vu.vr[1], &vu.vr[1], &vu.vr[30]);
    rsp_sqv_e0(&vu, &vu.vr[1], &r[9], 0);
    r[9] += 16;
    r[13] -= 16;
    goto L_10C8;

L_10E0:  // MIX
    r[9] = r[6] & 0xFFF;
    r[10] = r[7] & 0xFFF;
    r[11] = r[7] >> 16;
    r[13] = r[21];
    rsp_mtc2_e0(&vu, &r[11], &vu.vr[30]);
L_10EC:
    if (static_cast<std::int32_t>(r[13]) <= 0) goto L_1040;
    rsp_lqv_e0(&vu, &vu.vr[1], &r[9], 0);
    rsp_lqv_e0(&vu, &vu.vr[2], &r[10], 0);
    rsp_vmulf_e8(&vu, &vu.vr[2], &vu.vr[2], &vu.vr[30]);
    rsp_vadd_e0(&vu, &vu.vr[1], &vu.vr[1], &vu.vr[2]);
    rsp_sqv_e0(&vu, &vu.vr[1], &r[9], 0);
    r[9] += 16;
    r[10] += 16;
    r[13] -= 16;
    goto L_10EC;

L_1100:  // GAIN: the fraction (unsigned) in element 1, the integer part in element 0
    r[9] = r[6] & 0xFFF;
    r[10] = r[7] >> 16;
    r[11] = r[7] & 0xFFFF;
    r[13] = r[21];
    rsp_mtc2_e0(&vu, &r[10], &vu.vr[30]);
    rsp_mtc2_e2(&vu, &r[11], &vu.vr[30]);
L_110C:
    if (static_cast<std::int32_t>(r[13]) <= 0) goto L_1040;
    rsp_lqv_e0(&vu, &vu.vr[1], &r[9], 0);
    rsp_vmudm_e9(&vu, &vu.vr[3], &vu.vr[1], &vu.vr[30]);
    rsp_vmadh_e8(&vu, &vu.vr[1], &vu.vr[1], &vu.vr[30]);
    rsp_sqv_e0(&vu, &vu.vr[1], &r[9], 0);
    r[9] += 16;
    r[13] -= 16;
    goto L_110C;

L_1120:  // AMPLIFY
    r[9] = r[6] & 0xFFF;
    r[10] = r[7] & 0xFFFF;
    r[13] = r[21];
    rsp_mtc2_e0(&vu, &r[10], &vu.vr[30]);
L_1128:
    if (static_cast<std::int32_t>(r[13]) <= 0) goto L_1040;
    rsp_lqv_e0(&vu, &vu.vr[1], &r[9], 0);
    rsp_vmudh_e8(&vu, &vu.vr[1], &vu.vr[1], &vu.vr[30]);
    rsp_sqv_e0(&vu, &vu.vr[1], &r[9], 0);
    r[9] += 16;
    r[13] -= 16;
    goto L_1128;

L_1140:  // CLAMP: the low bound in element 0, the high bound in element 3
    r[9] = r[6] & 0xFFF;
    r[10] = r[7] >> 16;
    r[11] = r[7] & 0xFFFF;
    r[13] = r[21];
    rsp_mtc2_e0(&vu, &r[10], &vu.vr[30]);
    rsp_mtc2_e6(&vu, &r[11], &vu.vr[30]);
L_114C:
    if (static_cast<std::int32_t>(r[13]) <= 0) goto L_1040;
    rsp_lqv_e0(&vu, &vu.vr[1], &r[9], 0);
    rsp_vge_e8(&vu, &vu.vr[1], &vu.vr[1], &vu.vr[30]);
    rsp_vlt_e11(&vu, &vu.vr[1], &vu.vr[1], &vu.vr[30]);
    rsp_sqv_e0(&vu, &vu.vr[1], &r[9], 0);
    r[9] += 16;
    r[13] -= 16;
    goto L_114C;

L_1160:  // INTERLEAVE
    r[9] = r[6] & 0xFFF;
    r[10] = (r[7] >> 16) & 0xFFF;
    r[11] = r[7] & 0xFFF;
    r[13] = r[21];
L_116C:
    if (static_cast<std::int32_t>(r[13]) <= 0) goto L_1040;
    r[12] = rsp_dmem_read_u16(r[10], 0);
    rsp_dmem_write_u16(r[9], 0, r[12]);
    r[12] = rsp_dmem_read_u16(r[11], 0);
    rsp_dmem_write_u16(r[9], 2, r[12]);
    r[9] += 4;
    r[10] += 2;
    r[11] += 2;
    r[13] -= 2;
    goto L_116C;

L_1180:  // DMA read routine: r9 DMEM or IMEM address, r10 DRAM address, r11 length register
    dma_memory = r[9];
    dma_dram = r[10];
    // 0x1190: jr r31, with the length write in its delay slot at 0x1194
    jump_target = r[31];
    jump_line = __LINE__;
    if (dma_memory & imem_bit) return swap(0x1194, true);
    rsp_dma_read(dma_memory, dma_dram, r[11]);
    goto L_jump;
L_1194:  // entered without the jump: the length write, then on
    if (dma_memory & imem_bit) return swap(0x1198, false);
    rsp_dma_read(dma_memory, dma_dram, r[11]);
    goto L_1040;

L_11A0:  // OVERLAY in the delay slot of the routine's return
    r[9] = r[6] & 0x1FFF;
    r[10] = r[20] + r[7];
    r[11] = overlay_length;
    r[31] = 0x11B0;  // jal 0x1180
    goto L_1180;
L_11B0:
    goto L_1040;

L_1240:  // the overlay's own command
    r[9] = r[6] & 0xFFF;
    r[13] = r[21];
    if (image == Image::variant_0) {
        r[10] = 0x4000;
        rsp_mtc2_e8(&vu, &r[10], &vu.vr[29]);  // element 4
    } else {
        r[10] = 2;
        rsp_mtc2_e0(&vu, &r[10], &vu.vr[29]);
        rsp_vmov_e8(&vu, &vu.vr[29], 6, &vu.vr[29]);  // element 6
    }
L_1250:
    if (static_cast<std::int32_t>(r[13]) <= 0) goto L_1040;
    rsp_lqv_e0(&vu, &vu.vr[1], &r[9], 0);
    if (image == Image::variant_0)
        rsp_vmulf_e12(&vu, &vu.vr[1], &vu.vr[1], &vu.vr[29]);
    else
        rsp_vmudh_e14(&vu, &vu.vr[1], &vu.vr[1], &vu.vr[29]);
    rsp_sqv_e0(&vu, &vu.vr[1], &r[9], 0);
    r[9] += 16;
    r[13] -= 16;
    goto L_1250;

L_14A0:  // OVERLAY, loaded by the overlay code itself
    dma_memory = r[6] & 0x1FFF;
    dma_dram = r[20] + r[7];
    r[11] = overlay_length;
    if (overlay_loaded) {
        switch ((r[6] >> 16) & 3) {
        case 1: goto L_175C;
        case 2: goto L_19EC;
        case 3: goto L_1B4C;
        default: break;
        }
    }
    // 0x14BC: the length write
    if (dma_memory & imem_bit) return swap(0x14C0, false);
    rsp_dma_read(dma_memory, dma_dram, r[11]);
L_14C0:
    goto L_1040;

L_175C:
    if (dma_memory & imem_bit) return swap(0x1760, false);
    rsp_dma_read(dma_memory, dma_dram, r[11]);
L_1760:
    goto L_1040;

L_19EC:
    if (dma_memory & imem_bit) return swap(0x19F0, false);
    rsp_dma_read(dma_memory, dma_dram, r[11]);
L_19F0:
    goto L_1040;

L_1B4C:
    if (dma_memory & imem_bit) return swap(0x1B50, false);
    rsp_dma_read(dma_memory, dma_dram, r[11]);
L_1B50:
    goto L_1040;
}

}  // namespace

std::vector<std::uint8_t> microcode_data() {
    std::vector<std::uint8_t> data;
    for (const std::uint16_t address : handler_addresses) {
        data.push_back(static_cast<std::uint8_t>(address >> 8));
        data.push_back(static_cast<std::uint8_t>(address));
    }
    return data;
}

std::vector<std::uint8_t> microcode_text() {
    std::vector<std::uint8_t> text(0x1000);
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<std::uint8_t>((i * 0x9E + 0x5A) ^ (i >> 8));
    return text;
}

std::uint32_t resident(std::uint8_t* guest_ram, zvk::audio::MicrocodeContext* context) {
    return translation<Image::resident>(guest_ram, context);
}
std::uint32_t variant_0(std::uint8_t* guest_ram, zvk::audio::MicrocodeContext* context) {
    return translation<Image::variant_0>(guest_ram, context);
}
std::uint32_t variant_1(std::uint8_t* guest_ram, zvk::audio::MicrocodeContext* context) {
    return translation<Image::variant_1>(guest_ram, context);
}

}  // namespace zvk::cartridge::audio_probe

const zvk::audio::AudioMicrocodeTranslation& zvk::audio::linked_audio_microcode() noexcept {
    static constexpr AudioMicrocodeTranslation translation{
        audio_microcode_name, cartridge::audio_probe::resident,
        {cartridge::audio_probe::variant_0, cartridge::audio_probe::variant_1}};
    return translation;
}
