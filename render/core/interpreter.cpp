/*
 * Walks a list by looking up a handler for each command byte and letting it act on the State. Both
 * entry points start with beginList and stop the timer at their end. Display lists follow the
 * cursor wherever handlers send it, while raw streams advance by each command's own length and
 * keep a cut-off tail in the RDP's partialCommand for the next call. A State must be set before
 * either is called.
 */
#include "render/core/interpreter.h"

#include <algorithm>
#include <cstring>

#include "render/core/rdp.h"
#include "render/core/state.h"

namespace Kiln {

// The manager is declared before m_extendedHandler, so it is already built when this asks it for
// the handler.
Interpreter::Interpreter() : m_extendedHandler(m_gbiManager.extendedHandler()) {}

// Clears the last list's refusal and full-sync count, so what the State reports afterwards belongs
// to this list. The timer started here is stopped by the caller.
void Interpreter::beginList(std::uint32_t address) {
    m_state->displayListTimer.start();
    m_state->displayListAddress = address;
    m_state->displayListCount++;
    m_state->flushFramebufferOperations();
    m_state->clearListRefusal();
    m_state->listFullSyncs = 0;
}

void Interpreter::processDisplayLists(std::uint32_t address, DisplayListCursor start) {
    State& state = *m_state;
    beginList(address);
    // Lets an abandoned list drop only the returns pushed since this call began.
    const std::size_t entryDepth = state.displayListDepth();
    DisplayListCursor cursor = m_activeGBI != nullptr ? start : nullptr;
    bool abandoned = false;
    std::uint32_t commands = 0;
    for (; cursor != nullptr; commands++) {
        if (commands == m_commandLimit || !state.inRDRAM(cursor, 8)) {
            abandoned = true;
            break;
        }
        const std::uint8_t command = cursor[3];
        // Opcode 0 means that no extended commands are set, so byte 0x00 goes to the ordinary
        // table.
        if (m_extendedOpcode != 0 && command == m_extendedOpcode) {
            if (m_extendedHandler != nullptr) {
                m_extendedHandler(state, cursor);
            }
        } else if (const GBIHandler handler = m_activeGBI->slots[command]; handler != nullptr) {
            handler(state, cursor);
        }
        // Checked after each command, so a list may pass a bound by what one command adds before
        // it stops.
        state.checkRecordingBounds();
        if (state.displayListRefused()) {
            abandoned = true;
            break;
        }
        // The step is added even after a jump, which is why handlers aim 8 bytes short: for a
        // target of 0x200 they set 0x1F8.
        if (cursor != nullptr) {
            cursor += 8;
        }
    }
    state.commandsRun += commands;
    if (abandoned) {
        state.truncateDisplayListReturns(entryDepth);
        state.clearDisplayListRefused();
    }
    state.displayListTimer.stop();
}

void Interpreter::processRDPLists(std::uint32_t address, DisplayListCursor first, DisplayListCursor last) {
    State& state = *m_state;
    beginList(address);
    if (first != nullptr && last != nullptr && state.inRDRAM(first, 0)) {
        // Only the part of the stream inside the RDRAM image is read.
        if (!state.inRDRAM(last, 0)) {
            last = state.rdram + state.rdramSize;
        }
        if (first < last) {
            runRDPStream(first, last);
        }
    }
    state.displayListTimer.stop();
}

void Interpreter::runRDPStream(DisplayListCursor first, DisplayListCursor last) {
    State& state = *m_state;
    RDP& rdp = *state.rdp;
    RDP::PartialCommand& partial = rdp.partialCommand;
    // The table counts 8-byte words by the low six bits of the command byte, so 0xE4 and 0x24 have
    // the same length.
    const auto commandBytes = [&rdp](std::uint8_t commandByte) {
        return 8u * rdp.commandWordCount[commandByte & 0x3F];
    };
    if (partial.bytesMissing > 0) {
        while (partial.bytesMissing > 0 && first < last) {
            const std::uint32_t n = std::min(static_cast<std::uint32_t>(last - first), partial.bytesMissing);
            std::memcpy(partial.buffer.data() + partial.bytesHeld, first, n);
            first += n;
            partial.bytesHeld += n;
            partial.bytesMissing -= n;
            // A piece too short to hold the command byte was carried as one word; now that the
            // byte is known the command may turn out longer.
            if (partial.bytesMissing == 0 && commandBytes(partial.buffer[3]) > partial.bytesHeld) {
                // For a 4-word command, 8 bytes are held and 32 are needed, so 24 more are asked
                // for and the loop goes on.
                partial.bytesMissing = commandBytes(partial.buffer[3]) - partial.bytesHeld;
            }
        }
        if (partial.bytesMissing > 0) {
            return;
        }
        if (const GBIHandler handler = rdp.rdpGBI.slots[partial.buffer[3] & 0x3F]; handler != nullptr) {
            // The handler reads from the carry buffer, so its cursor must not replace the
            // stream's.
            DisplayListCursor bufferCursor = partial.buffer.data();
            handler(state, bufferCursor);
        }
        partial.bytesHeld = 0;
        partial.bytesMissing = 0;
    }
    DisplayListCursor cursor = first;
    for (std::uint32_t commands = 0; commands < m_commandLimit; commands++) {
        // The extended handler may move the cursor anywhere.
        if (cursor == nullptr || !state.inRDRAM(cursor, 0) || cursor >= last) {
            return;
        }
        const auto remaining = static_cast<std::uint32_t>(last - cursor);
        // The command byte is the fourth, so its length is still unknown. With 3 bytes left, 3 are
        // held and 5 are missing.
        if (remaining < 4) {
            std::memcpy(partial.buffer.data(), cursor, remaining);
            partial.bytesHeld = remaining;
            partial.bytesMissing = 8 - remaining;
            return;
        }
        const std::uint8_t command = cursor[3] & 0x3F;
        std::uint32_t bytes = 8;
        if (m_extendedOpcode != 0 && command == m_extendedOpcode) {
            if (m_extendedHandler != nullptr) {
                m_extendedHandler(state, cursor);
            }
        } else {
            bytes = commandBytes(command);
            if (bytes > remaining) {
                std::memcpy(partial.buffer.data(), cursor, remaining);
                partial.bytesHeld = remaining;
                partial.bytesMissing = bytes - remaining;
                return;
            }
            if (const GBIHandler handler = rdp.rdpGBI.slots[command]; handler != nullptr) {
                // A copy, so that an ordinary handler cannot move the stream; the command's length
                // alone sets the next position.
                DisplayListCursor copy = cursor;
                handler(state, copy);
            }
        }
        state.checkRecordingBounds();
        if (state.displayListRefused()) {
            state.clearDisplayListRefused();
            return;
        }
        // Compares the distance before adding, so the cursor never steps past last.
        if (cursor == nullptr || !state.inRDRAM(cursor, 0) || cursor >= last ||
            static_cast<std::uint32_t>(last - cursor) <= bytes) {
            return;
        }
        cursor += bytes;
    }
}

}  // namespace Kiln
