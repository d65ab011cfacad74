/*
 * Builds a renderer State and a hook Context over one zeroed 8 MiB word array, so that a test can
 * fill a workload by hand and run matcher passes on it. add_pair and add_call append to the
 * workload that state.currentWorkload() returns, and new_frame resets that workload and gives the
 * context the same frame number. published looks a history frame up by the workload's address, the
 * same key under which the destructor publishes null.
 */
#pragma once
// A renderer State without a device, a game hook context over it and the calls and pairs of its
// current workload, for the frame matcher's tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "graphics/frame_matcher.h"
#include "graphics/game_hooks.h"
#include "render/core/core.h"
#include "render/core/presentation_history.h"

namespace zvk::graphics {

struct MatcherFixture : ::testing::Test {
    // Declared before state, which takes this array's address in its initialiser; members are
    // built in declaration order and destroyed in reverse.
    std::vector<std::uint32_t> words = std::vector<std::uint32_t>(0x800000 / 4, 0);
    std::uint32_t mi = 0;
    Kiln::WorkloadQueue queue;
    Kiln::State state{reinterpret_cast<std::uint8_t*>(words.data()), 0x800000, &mi, [] {}};
    Context context{state, true, [] {
                        GameHookSettings s;
                        s.hooks_enabled = true;
                        return s;
                    }()};

    MatcherFixture() {
        state.workloadQueue = &queue;
        context.ram_view = {reinterpret_cast<std::uint8_t*>(words.data()), 0x800000};
    }
    ~MatcherFixture() override {
        // The key is only an address, which the queue of a later test can occupy again, so null is
        // published under each one here.
        for (const Kiln::Workload& w : queue.workloads)
            publish_presentation_history(reinterpret_cast<std::uintptr_t>(&w), nullptr);
    }

    Kiln::Workload& workload() { return state.currentWorkload(); }
    std::shared_ptr<PresentationHistoryFrame> published() {
        return Kiln::findTraceRecord(reinterpret_cast<std::uintptr_t>(&workload()));
    }

    /// One 16-bit pair of the given width and colour address, with a projection rectangle.
    void add_pair(std::uint32_t address, std::uint16_t width = 320) {
        Kiln::Workload& w = workload();
        // The old count is the new pair's index: the first pair gets 0 and leaves the count at 1.
        const std::uint32_t index = w.framebufferPairCount++;
        Kiln::FramebufferPairList::resize(w.framebufferPairs, index + 1);
        Kiln::FramebufferPair& pair = w.framebufferPairs[index];
        pair.reset();
        pair.colorAddress = address;
        pair.colorWidth = width;
        pair.colorSize = 2;
        pair.fillRectanglesOnly = 0;
        pair.scissorUnion = {0, 0, width, 240};
    }
    /// A call of `corners` vertices (a quad's shape at x0) under world matrix `world`.
    void add_call(const Kiln::Matrix& world, std::uint32_t corners = 4, float x0 = 0.0f) {
        Kiln::DrawData& d = workload().drawData;
        if (d.viewProjectionMatrices.empty()) d.viewProjectionMatrices.push_back(Kiln::identityMatrix());
        const auto call = static_cast<std::uint16_t>(d.worldMatrices.size());
        d.worldMatrices.push_back(world);
        d.worldFirstVertices.push_back(static_cast<std::uint32_t>(d.positions.size()));
        // Gives each call of a workload its own address, 0x100 for the first and 0x101 for the
        // second; tests name calls by these.
        d.worldMatrixAddresses.push_back(0x100 + call);
        const std::uint32_t first = static_cast<std::uint32_t>(d.positions.size());
        for (std::uint32_t v = 0; v < corners; ++v) {
            // Corners run in rows of two: 0 at (x0, 0), 1 at (x0 + 0.1, 0), 2 at (x0, 0.1), 3 at
            // (x0 + 0.1, 0.1). More than four continue upward in y.
            d.positions.push_back({x0 + 0.1f * static_cast<float>(v & 1), 0.1f * static_cast<float>(v >> 1), 0.5f});
            d.worldIndices.push_back(call);
            d.projectionIndices.push_back(0);
        }
        // Only the first three corners form a triangle, even for a quad. Tests that need other
        // triangles write faceIndices themselves.
        if (corners >= 3)
            for (const std::uint32_t k : {0u, 1u, 2u}) d.faceIndices.push_back(first + k);
    }
    void new_frame(std::uint64_t frame) {
        workload().reset(frame);
        context.frame_number = frame;
    }
};

}  // namespace zvk::graphics
