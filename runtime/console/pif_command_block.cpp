/*
 * Walks the 64-byte controller command block, checks each entry and, when asked, writes the
 * controllers' replies into it. An entry is a transmit length, a receive length, the command bytes
 * and then room for the reply. One position moves through the block while a channel counter says
 * which controller the entry addresses. An entry must match a row of the supported table exactly,
 * and that match is what lets the reply writer store its bytes without checking bounds.
 */
#include "runtime/console/pif_command_block.h"

#include "runtime/console/internal/si_device.h"

namespace zvk::console {
namespace {

// The last byte of the block is the PIF's own status byte: entries never reach it.
constexpr std::size_t block_limit = 63;
constexpr std::size_t pak_data_bytes = 32;

// The transmit count includes the command byte: a pak write sends 1 + 2 address + 32 data = 35
// bytes, and a pak read returns 32 data bytes + 1 CRC = 33.
struct CommandForm {
    std::uint8_t transmit, receive, command;
};
constexpr CommandForm supported[] = {
    {1, 3, pif_command::status},     {1, 3, pif_command::reset},     {1, 4, pif_command::read_buttons},
    {3, 33, pif_command::read_pak},  {35, 1, pif_command::write_pak},
};

bool is_supported(std::uint8_t transmit, std::uint8_t receive, std::uint8_t command) noexcept {
    for (const CommandForm& form : supported) {
        if (form.transmit == transmit && form.receive == receive && form.command == command) return true;
    }
    return false;
}

void write_answer(const ControllerChannel& channel, std::uint8_t command, std::uint8_t* transmit,
                  std::uint8_t* receive) noexcept {
    switch (command) {
    case pif_command::status:
    case pif_command::reset:
        receive[0] = 0x05;  // a standard controller, no accessory reported
        receive[1] = 0x00;
        receive[2] = 0x00;
        break;
    case pif_command::read_buttons:
        receive[0] = static_cast<std::uint8_t>(channel.buttons >> 8);
        receive[1] = static_cast<std::uint8_t>(channel.buttons);
        receive[2] = channel.stick_x;
        receive[3] = channel.stick_y;
        break;
    case pif_command::read_pak: {
        // The pak is not reachable through raw commands: zero data under a CRC that cannot match.
        for (std::size_t i = 0; i < pak_data_bytes; ++i) receive[i] = 0;
        // Inverting changes every bit: 32 zero bytes have CRC 0, so 0xFF is stored.
        receive[pak_data_bytes] =
            static_cast<std::uint8_t>(~pak_data_crc(std::span<const std::uint8_t, 32>(receive, pak_data_bytes)));
        break;
    }
    case pif_command::write_pak:
        // The data follow the command byte and its two address bytes.
        receive[0] = static_cast<std::uint8_t>(~pak_data_crc(std::span<const std::uint8_t, 32>(transmit + 3, 32)));
        break;
    default:
        break;
    }
}

}  // namespace

// Shifts the message in from the top bit down and folds in 0x85 whenever a 1 leaves the register.
// For 31 zero bytes and a final 0x01, the appended zeros push that 1 out on the last shift, giving
// 0x85.
std::uint8_t pak_data_crc(std::span<const std::uint8_t, 32> data) noexcept {
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i <= data.size(); ++i) {
        const std::uint32_t byte = i < data.size() ? data[i] : 0;  // then 8 zero bits
        for (int b = 7; b >= 0; --b) {
            const std::uint32_t bit = (byte >> b) & 1;
            const bool top = (crc & 0x80) != 0;
            crc = ((crc << 1) | bit) & 0xFF;
            if (top) crc ^= 0x85;
        }
    }
    return static_cast<std::uint8_t>(crc);
}

bool pif_command_block(const SiDevice& si, std::span<std::uint8_t, 64> block, bool answer,
                       std::array<std::uint8_t, 4>* offsets) noexcept {
    std::size_t position = 0;
    std::size_t channel = 0;
    std::size_t commands = 0;
    while (position < block_limit) {
        const std::uint8_t head = block[position];
        // A block that ends before any command is refused.
        if (head == pif_command::end) return commands > 0;
        if (head == pif_command::padding) {
            ++position;
            continue;
        }
        // A zero byte uses up a channel without a command, whereas padding leaves the channel
        // unchanged.
        if (head == pif_command::empty) {
            ++channel;
            ++position;
            continue;
        }
        const std::size_t transmit = head;
        // Skips both length bytes and the transmit bytes: a button read at position 0 puts its
        // reply at 3 and the next entry at 7.
        const std::size_t receive_at = position + 2 + transmit;
        if (channel >= controller_channel_count || receive_at > block_limit) return false;
        // The mask drops the no-device flag, so a block that was already marked parses the same
        // way again.
        const auto receive = static_cast<std::uint8_t>(block[position + 1] & 0x3F);
        const std::uint8_t command = block[position + 2];
        const std::size_t next = receive_at + receive;
        if (!is_supported(static_cast<std::uint8_t>(transmit), receive, command) || next > block_limit) return false;

        const ControllerChannel& device = si.channels[channel];
        // The flag is written even without `answer`, and a later refusal does not undo it, so pass
        // a copy if the block must stay intact.
        block[position + 1] = static_cast<std::uint8_t>(receive | (device.present != 0 ? 0 : pif_command::no_device));
        if (answer && device.present != 0) {
            write_answer(device, command, &block[position + 2], &block[receive_at]);
            if (command == pif_command::read_buttons && offsets != nullptr) {
                (*offsets)[channel] = static_cast<std::uint8_t>(receive_at);
            }
        }
        ++channel;
        ++commands;
        position = next;
    }
    // Reaching the status byte without an end marker is a refusal.
    return false;
}

}  // namespace zvk::console
