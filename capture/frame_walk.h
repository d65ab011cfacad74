#pragma once
// The frame walk of the capture tool: by frame pointers from a thread's registers, through a
// signal frame into the interrupted code.

#include <cstdint>

#include "platform/process_inspection.h"

namespace zvk::capture {

struct FrameWalk {
    int pid = 0;
    std::uint32_t thread_id = 0;
    std::uint32_t first_index = 0;
    std::uint32_t frame_limit = 48;    // frames visited at most
    unsigned* line_budget = nullptr;   // lines still allowed in all (null: no limit)
};

/// Writes the frame lines of the walk to `output`; returns how many were written.
unsigned walk_frames(const FrameWalk& walk, const platform::ThreadRegisters& start, int output) noexcept;

}  // namespace zvk::capture
