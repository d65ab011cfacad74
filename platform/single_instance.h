#pragma once
// One instance of a program per user session: an exclusive lock on a named file in the session's
// runtime folder, held through an open file for as long as its owner lives (or until the process
// ends, however it ends). The file is never inherited, so no program the owner starts holds the
// lock on its behalf. A Windows implementation takes a named mutex of the session's namespace.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zvk::platform {

/// The folder of the session's lock files: "zvk" in $XDG_RUNTIME_DIR, else "zvk-<user id>" in the
/// temporary folder ($TMPDIR, else /tmp). A variable counts only when it holds an absolute path.
std::filesystem::path single_instance_folder();

class SingleInstance {
public:
    enum class Result { acquired, held_elsewhere, failed };

    /// Takes the lock "<name>.lock" in `folder`, which is created for this user alone when it is
    /// missing. A folder that is a link, belongs to another user or that others may write to is
    /// refused (`failed`), as is a lock file that is a link.
    static Result acquire(const std::filesystem::path& folder, std::string_view name, SingleInstance& out,
                          std::string& error);

    SingleInstance() noexcept = default;
    SingleInstance(SingleInstance&& other) noexcept;
    SingleInstance& operator=(SingleInstance&& other) noexcept;
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;
    ~SingleInstance();

    bool held() const noexcept { return m_handle >= 0; }
    void release() noexcept;

private:
    int m_handle = -1;
};

}  // namespace zvk::platform
