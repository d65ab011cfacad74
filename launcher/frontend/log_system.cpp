/*
 * Passes the UI library's clock, cursor, clipboard and keyboard calls on to the Win32 system
 * interface, and keeps only logging for itself, in a file of its own.
 */
#include "launcher/backend/backend.h"
#include "launcher/frontend/frontend.h"

#include <fstream>

namespace zvk::launcher {

struct LogSystem::Log {
    std::ofstream stream;
};

LogSystem::LogSystem(SystemInterface_Win32& system, const std::filesystem::path& log_path)
    : m_system(system), m_log(std::make_unique<Log>()) {
    // Truncating drops an earlier run's text; a failed open leaves the stream closed, which
    // LogMessage checks.
    m_log->stream.open(log_path, std::ios::out | std::ios::trunc | std::ios::binary);
}

// Defined here because unique_ptr needs the complete Log to delete it.
LogSystem::~LogSystem() = default;

double LogSystem::GetElapsedTime() { return m_system.GetElapsedTime(); }

bool LogSystem::LogMessage(Rml::Log::Type type, const Rml::String& message) {
    if (m_log->stream.is_open()) {
        m_log->stream << static_cast<int>(type) << ": " << message << '\n';
        m_log->stream.flush();
    }
    // True tells the UI library to carry on, not break into the debugger.
    return true;
}

void LogSystem::SetMouseCursor(const Rml::String& cursor_name) { m_system.SetMouseCursor(cursor_name); }
void LogSystem::SetClipboardText(const Rml::String& text) { m_system.SetClipboardText(text); }
void LogSystem::GetClipboardText(Rml::String& text) { m_system.GetClipboardText(text); }
void LogSystem::ActivateKeyboard(Rml::Vector2f caret_position, float line_height) {
    m_system.ActivateKeyboard(caret_position, line_height);
}
void LogSystem::DeactivateKeyboard() { m_system.DeactivateKeyboard(); }

}  // namespace zvk::launcher
