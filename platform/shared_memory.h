#pragma once
// A small shared-memory object handed to a started child: the child inherits it and finds it by
// its handle number, which the parent passes on the command line.

#include <cstddef>
#include <cstdint>
#include <span>

namespace zvk::platform {

class InheritableMemory {
public:
    /// A zero-filled object of `size` bytes; false (and an empty object) when the system refuses.
    /// It reaches only the children it is listed for at their start.
    static bool create(std::size_t size, InheritableMemory& out) noexcept;

    InheritableMemory() noexcept = default;
    InheritableMemory(InheritableMemory&& other) noexcept;
    InheritableMemory& operator=(InheritableMemory&& other) noexcept;
    InheritableMemory(const InheritableMemory&) = delete;
    InheritableMemory& operator=(const InheritableMemory&) = delete;
    ~InheritableMemory();

    bool is_open() const noexcept { return m_handle >= 0; }
    /// The number under which a child finds the object; never 0.
    std::uint64_t handle() const noexcept { return static_cast<std::uint64_t>(m_handle); }
    /// Copies `bytes` to the start of the object through a write view that is unmapped at once.
    bool write(std::span<const std::uint8_t> bytes) noexcept;
    void close() noexcept;

private:
    int m_handle = -1;
    std::size_t m_size = 0;
};

/// In a child: copies the first `out.size()` bytes of the shared-memory object inherited under
/// `handle` through a read view. False when `handle` names nothing inherited by this process,
/// names something other than a shared-memory object of at least that size, or the view fails.
/// The handle stays open.
bool read_inherited_memory(std::uint64_t handle, std::span<std::uint8_t> out) noexcept;

}  // namespace zvk::platform
