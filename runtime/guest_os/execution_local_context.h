#pragma once
// State that belongs to one line of execution: a host thread, or a fiber participant of a baton
// executor. Code that would keep a thread-local asks `execution_local<T>()` instead, so that fibers
// sharing one host thread each see their own value.

#include <cstdint>
#include <memory>
#include <unordered_map>

namespace zvk::guest_os {

/// Values of any type, one per type, created on first use and owned by the context.
class ExecutionLocalContext {
public:
    struct BoxBase {
        virtual ~BoxBase() = default;
    };
    template <class T>
    struct Box final : BoxBase {
        T value{};
    };

    ExecutionLocalContext();
    ExecutionLocalContext(const ExecutionLocalContext&) = delete;
    ExecutionLocalContext& operator=(const ExecutionLocalContext&) = delete;

    /// The context's value of type T, value-initialised on first use.
    template <class T>
    T& value() {
        const void* key = &key_of<T>;
        if (BoxBase* found = find(key)) {
            return static_cast<Box<T>*>(found)->value;
        }
        auto box = std::make_unique<Box<T>>();
        T& result = box->value;
        insert(key, std::move(box));
        return result;
    }

    std::size_t size() const noexcept { return m_values.size(); }

private:
    // One distinct address per type serves as its key.
    template <class T>
    static constexpr char key_of = 0;

    BoxBase* find(const void* key) const;
    void insert(const void* key, std::unique_ptr<BoxBase> box);

    std::unordered_map<const void*, std::unique_ptr<BoxBase>> m_values;
};

/// Makes `context` this thread's current execution context (null: the thread's own) and moves
/// the generation on, so cached lookups look again.
void set_current_execution_context(ExecutionLocalContext* context) noexcept;
/// The context set on this thread; null when none is set.
ExecutionLocalContext* current_execution_context() noexcept;
/// Starts at 1 on every thread; each `set_current_execution_context` adds one.
std::uint64_t execution_context_generation() noexcept;
/// The context lookups use: the current one, else the calling thread's own.
ExecutionLocalContext& effective_execution_context();

/// This line of execution's T. The pointer is cached per thread and taken again only after the
/// thread's current context changed.
template <class T>
T& execution_local() {
    struct Cache {
        std::uint64_t generation = 0;
        T* value = nullptr;
    };
    thread_local Cache cache;
    const std::uint64_t generation = execution_context_generation();
    if (cache.generation != generation) {
        cache.value = &effective_execution_context().value<T>();
        cache.generation = generation;
    }
    return *cache.value;
}

}  // namespace zvk::guest_os
