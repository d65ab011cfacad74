/*
 * Runs one command list at a time on a queue: execute submits it with the fence, and wait blocks
 * on that fence and then marks the submissions so far as finished.
 */
#include "render/core/render_worker.h"

namespace Kiln {

RenderWorker::RenderWorker(rhi::RenderDevice* device_, std::string name_, rhi::RenderCommandListType type)
    : device(device_), name(std::move(name_)) {
    commandQueue = device->createCommandQueue(type);
    commandList = commandQueue->createCommandList();
    commandFence = device->createCommandFence();
}

RenderWorker::~RenderWorker() {
    commandFence.reset();
    commandList.reset();
    commandQueue.reset();
}

void RenderWorker::execute() {
    submissions += 1;
    const rhi::RenderCommandList* lists[] = {commandList.get()};
    commandQueue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, commandFence.get());
}

void RenderWorker::wait() {
    commandQueue->waitForCommandFence(commandFence.get());
    finishedSubmissions = submissions;
}

WorkerCommandScope::WorkerCommandScope(RenderWorker& worker) : m_worker(worker) { m_worker.commandList->begin(); }

WorkerCommandScope::~WorkerCommandScope() {
    // The list must be closed before it is submitted, and the wait lets the next scope begin the
    // same list again.
    m_worker.commandList->end();
    m_worker.execute();
    m_worker.wait();
}

}  // namespace Kiln
