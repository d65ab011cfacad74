/*
 * Publishes the configurations and the swap chain size under one mutex, so a reader holding it
 * sees whole values. Only the user configuration and a differing size raise flags; the other two
 * setters just replace their copy.
 */
#include "render/app/shared_present_state.h"

namespace Kiln {

SharedPresentState::SharedPresentState() = default;

SharedPresentState::~SharedPresentState() = default;

void SharedPresentState::setUserConfiguration(const UserConfiguration& configuration, bool discard) {
    std::lock_guard lock(configurationMutex);
    userConfiguration = configuration;
    configurationChanged = true;
    // The latest call decides: false replaces an earlier true that nobody has taken yet.
    discardFramebuffers = discard;
    configurationApplied = false;
}

void SharedPresentState::setEmulatorConfiguration(const EmulatorConfiguration& configuration) {
    std::lock_guard lock(configurationMutex);
    emulatorConfiguration = configuration;
}

void SharedPresentState::setEnhancementConfiguration(const EnhancementConfiguration& configuration) {
    std::lock_guard lock(configurationMutex);
    enhancementConfiguration = configuration;
}

bool SharedPresentState::storeSwapChainSize(std::uint32_t width, std::uint32_t height) {
    std::lock_guard lock(configurationMutex);
    // An equal size leaves sizeChanged untouched, so a change still waiting to be read stays
    // marked.
    if (width == swapChainWidth && height == swapChainHeight) return false;
    swapChainWidth = width;
    swapChainHeight = height;
    sizeChanged = true;
    return true;
}

}  // namespace Kiln
