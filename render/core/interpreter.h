#pragma once
// Runs the game's graphics work through the State: display lists of 8-byte microcode commands and
// raw RDP command streams. It only finds handlers, moves the cursor and bounds the walk; the
// handlers decide everything else.

#include <algorithm>
#include <cstdint>

#include "render/core/gbi.h"

namespace Kiln {

class State;

class Interpreter {
public:
    /// One entry call runs at most this many commands, so a list that branches to itself ends.
    static constexpr std::uint32_t maxCommandsPerCall = 16'777'216;

    Interpreter();
    /// Lowers the command bound below maxCommandsPerCall (a fuzzer's runs stay short).
    void setCommandLimit(std::uint32_t limit) { m_commandLimit = std::min(limit, maxCommandsPerCall); }
    Interpreter(const Interpreter&) = delete;
    Interpreter& operator=(const Interpreter&) = delete;

    /// `address` is the list's RDRAM address, `start` the host pointer to its first command.
    /// The list ends when a handler sets the cursor to null, a command does not lie wholly
    /// inside the RDRAM image, a call is refused, the State's recording bounds are passed or the
    /// command limit is reached; the State keeps why it was refused.
    void processDisplayLists(std::uint32_t address, DisplayListCursor start);
    /// A raw RDP stream from `first` to `last` (one past its final byte; null: no end, nothing
    /// runs). A command cut off at the end is carried over to the next call.
    void processRDPLists(std::uint32_t address, DisplayListCursor first, DisplayListCursor last);

    void setExtendedOpcode(std::uint32_t value) { m_extendedOpcode = static_cast<std::uint8_t>(value); }
    void clearExtendedOpcode() { m_extendedOpcode = 0; }
    std::uint8_t extendedOpcode() const { return m_extendedOpcode; }

    void setState(State* state) { m_state = state; }
    State* state() const { return m_state; }
    GBIManager& gbiManager() { return m_gbiManager; }
    /// May point outside the manager: the game's hooks install their own record.
    void setActiveGBI(GBI* record) { m_activeGBI = record; }
    GBI* activeGBI() const { return m_activeGBI; }
    void setExtendedHandler(GBIHandler handler) { m_extendedHandler = handler; }
    GBIHandler extendedHandler() const { return m_extendedHandler; }

private:
    void beginList(std::uint32_t address);
    void runRDPStream(DisplayListCursor first, DisplayListCursor last);

    State* m_state = nullptr;
    GBIManager m_gbiManager;
    GBI* m_activeGBI = nullptr;
    std::uint8_t m_extendedOpcode = 0;
    GBIHandler m_extendedHandler = nullptr;
    std::uint32_t m_commandLimit = maxCommandsPerCall;
};

}  // namespace Kiln
