#include "render/core/state.h"

#include <cstdint>
#include <utility>

#include "render/core/interpreter.h"
#include "render/core/rdp.h"

namespace Kiln {

State::State(std::uint8_t* rdramImage, std::size_t imageSize, std::uint32_t* interruptRegister,
             std::function<void()> checkInterruptsCallback)
    : rdram(rdramImage),
      rdramSize(imageSize),
      miInterruptRegister(interruptRegister),
      checkInterrupts(std::move(checkInterruptsCallback)),
      rdp(std::make_unique<RDP>(*this)) {
    drawCall.initialize();
    dirtyMask = 0;
    dirtyMask = allDirtyBits;
    m_displayListReturns.reserve(maxDisplayListDepth);
}

State::~State() = default;

void State::raiseDPInterrupt() {
    if (miInterruptRegister != nullptr) {
        *miInterruptRegister |= dpInterruptBit;
    }
    if (checkInterrupts) {
        checkInterrupts();
    }
}

void State::flushFramebufferOperations() { framebufferChangesPending = 0; }

bool State::pushDisplayListReturn(DisplayListCursor cursor) {
    if (m_displayListReturns.size() >= maxDisplayListDepth) {
        m_displayListRefused = true;
        return false;
    }
    m_displayListReturns.push_back(cursor);
    return true;
}

DisplayListCursor State::popDisplayListReturn() {
    if (m_displayListReturns.empty()) {
        return nullptr;
    }
    const DisplayListCursor cursor = m_displayListReturns.back();
    m_displayListReturns.pop_back();
    return cursor;
}

void State::truncateDisplayListReturns(std::size_t depth) {
    if (m_displayListReturns.size() > depth) {
        m_displayListReturns.resize(depth);
    }
}

bool State::inRDRAM(const std::uint8_t* pointer, std::size_t size) const {
    // Compared as integers: a handler may have aimed the cursor anywhere.
    const auto begin = reinterpret_cast<std::uintptr_t>(rdram);
    const auto address = reinterpret_cast<std::uintptr_t>(pointer);
    return rdram != nullptr && address >= begin && size <= rdramSize && address - begin <= rdramSize - size;
}

void State::setExtendedPair(std::int16_t x, std::int16_t y) {
    extendedPair = {static_cast<float>(x) / 4.0f, static_cast<float>(y) / 4.0f, 0.0f, 0.0f};
}

void State::setExtendedOpcode(std::uint32_t value) {
    if (interpreter != nullptr) {
        interpreter->setExtendedOpcode(value);
    }
}

void State::clearExtendedOpcode() {
    if (interpreter != nullptr) {
        interpreter->clearExtendedOpcode();
    }
}

}  // namespace Kiln
