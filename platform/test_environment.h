#pragma once
// For the platform's own tests: variables of this process's environment set (or, for nothing,
// unset) for one scope and restored afterwards, for code that reads the environment itself.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/environment.h"

namespace zvk::platform {

class ScopedVariables {
public:
    explicit ScopedVariables(std::vector<std::pair<std::string, std::optional<std::string>>> values) {
        for (auto& [name, value] : values) {
            m_saved.emplace_back(name, get_environment(name));
            put(name, value);
        }
    }
    ~ScopedVariables() {
        for (const auto& [name, value] : m_saved) put(name, value);
    }
    ScopedVariables(const ScopedVariables&) = delete;
    ScopedVariables& operator=(const ScopedVariables&) = delete;

private:
    static void put(const std::string& name, const std::optional<std::string>& value) {
        if (value) {
            set_environment(name, *value);
        } else {
            unset_environment(name);
        }
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

}  // namespace zvk::platform
