#pragma once
// A command queue with one command list and one fence, for immediate GPU work: its owner begins
// the list, records, ends it, executes and waits before beginning it again.

#include <cstdint>
#include <memory>
#include <string>

#include "render/rhi/rhi.h"

namespace Kiln {

struct RenderWorker {
    rhi::RenderDevice* device = nullptr;  // not owned
    std::string name;
    std::unique_ptr<rhi::RenderCommandQueue> commandQueue;
    std::unique_ptr<rhi::RenderCommandList> commandList;
    std::unique_ptr<rhi::RenderCommandFence> commandFence;

    RenderWorker(rhi::RenderDevice* device, std::string name, rhi::RenderCommandListType type);
    ~RenderWorker();
    RenderWorker(const RenderWorker&) = delete;
    RenderWorker& operator=(const RenderWorker&) = delete;

    /// Submits the command list alone, signalling the fence; does not wait.
    void execute();
    /// Blocks until the last execution has finished.
    void wait();

    /// Executions so far, and how many of them are known finished (all up to the last wait):
    /// resources a list used can be reused once its execution is counted finished.
    std::uint64_t submissions = 0;
    std::uint64_t finishedSubmissions = 0;
};

/// Opens the worker's list; at the end of the scope closes, executes and waits for it.
class WorkerCommandScope {
public:
    explicit WorkerCommandScope(RenderWorker& worker);
    ~WorkerCommandScope();
    WorkerCommandScope(const WorkerCommandScope&) = delete;
    WorkerCommandScope& operator=(const WorkerCommandScope&) = delete;

private:
    RenderWorker& m_worker;
};

}  // namespace Kiln
