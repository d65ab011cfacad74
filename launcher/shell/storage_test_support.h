#pragma once
// For the tests of the data-root and profile operations.

#include <string>

#include "launcher/shell/data_root.h"

namespace zvk::launcher::testing {

/// The text of the refusal `action` raises; empty when it raises none.
template <typename Action>
std::string refusal(Action action) {
    try {
        action();
    } catch (const StorageError& error) {
        return error.what();
    }
    return {};
}

}  // namespace zvk::launcher::testing
