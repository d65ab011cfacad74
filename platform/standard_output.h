#pragma once
// Standard output pointed at the null device for a scope, for code whose prints must be discarded.

namespace zvk::platform {

/// Flushes standard output and redirects its descriptor to the null device; the destructor
/// flushes again and restores the original descriptor, also when an exception leaves the scope.
class SilencedStandardOutput {
public:
    SilencedStandardOutput() noexcept;
    ~SilencedStandardOutput();
    SilencedStandardOutput(const SilencedStandardOutput&) = delete;
    SilencedStandardOutput& operator=(const SilencedStandardOutput&) = delete;

    /// False when the redirection could not be set up; standard output is then unchanged.
    bool active() const noexcept { return m_saved >= 0; }

private:
    int m_saved = -1;
    int m_null = -1;
};

}  // namespace zvk::platform
