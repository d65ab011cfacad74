#pragma once
// Guest thread switches of the translated-OS mode. An exception entry parks the interrupted
// owner's continuation (its native stack stays where the interrupt was taken); an ERET to another
// owner passes the processor context through the transport and yields, and the transport's run
// loop resumes the target owner's participant at its parked PC, or starts one for a new owner.
// Owners are guest OSThread addresses; owner 0 is the boot context, which no ERET targets.

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include "runtime/execution/execution.h"
#include "runtime/guest_os/baton_executor.h"

namespace zvk::guest_os {

inline constexpr std::string_view continuation_outside_guest = "continuation outside guest execution";
inline constexpr std::string_view invalid_eret_owner = "invalid guest ERET owner";
inline constexpr std::string_view missing_parked_continuation = "missing parked continuation";
inline constexpr std::string_view unobserved_resume_pc = "unobserved guest resume PC";
inline constexpr std::string_view continuation_mismatch = "guest ERET continuation mismatch";
inline constexpr std::string_view participant_exited_early = "guest participant exited early";
inline constexpr std::string_view handoff_limit_reached = "guest handoff limit";
inline constexpr std::string_view invalid_map_key = "invalid map<K, T> key";

struct ContinuationRecord {
    std::int32_t participant_index = -1;
    std::uint32_t resume_pc = 0;
    bool parked = false;
};

/// The participants of the translated-OS mode, one per guest execution owner.
template <class Context>
struct GuestThreadTransport {
    struct EretBoundary {
        std::uint32_t from_owner = 0;
        std::uint32_t to_owner = 0;
        std::uint32_t resume_pc = 0;
    };
    using ResumeHook = std::function<void(Context&)>;
    using BoundaryObserver = std::function<void(EretBoundary, const Context&)>;
    /// Runs guest code from `pc` on the context; a participant's whole life.
    using GuestEntry = std::function<void(Context&, std::uint32_t pc)>;

    std::map<std::uint32_t, ContinuationRecord> continuations;
    Context shared_context{};
    std::uint32_t current_owner = 0;
    std::uint32_t next_owner = 0;
    std::uint32_t next_resume_pc = 0;
    bool in_guest_execution = false;
    bool stop_requested = false;
    std::uint64_t handoffs = 0;
    ResumeHook resume_hook;
    BoundaryObserver boundary_observer;
    GuestEntry guest_entry;
    BatonExecutor executor;   // declared last: its participants stop before the members they use

    /// Runs the boot context from `reset_pc`, then every owner the ERETs name, until a participant
    /// asks to stop (then every participant is finished) or a hand-off breaks the rules. Throws
    /// what a participant threw, and logic errors for the transport's own faults.
    void run(std::uint32_t reset_pc, std::uint64_t handoff_limit) {
        current_owner = 0;
        next_owner = 0;
        next_resume_pc = reset_pc;
        std::int32_t participant = executor.spawn(start_task(reset_pc));
        for (;;) {
            bool done = false;
            {
                GuestExecutionScope scope(in_guest_execution);
                done = executor.wait_participant(participant);
            }
            if (done) {
                throw std::logic_error(std::string(participant_exited_early));
            }
            if (stop_requested) {
                break;
            }
            if (handoffs >= handoff_limit) {
                throw std::logic_error(std::string(handoff_limit_reached));
            }
            ++handoffs;
            const auto found = continuations.find(next_owner);
            if (found == continuations.end()) {
                participant = executor.spawn(start_task(next_resume_pc));
                continuations.emplace(next_owner, ContinuationRecord{participant, next_resume_pc, false});
            } else if (!found->second.parked || found->second.resume_pc != next_resume_pc) {
                throw std::logic_error(std::string(unobserved_resume_pc));
            } else {
                participant = found->second.participant_index;
            }
            current_owner = next_owner;
        }
        executor.join_all();
    }

    /// Called by the running participant: the run loop finishes all participants.
    void request_stop() {
        stop_requested = true;
        executor.yield();
    }

private:
    struct GuestExecutionScope {
        bool& flag;
        explicit GuestExecutionScope(bool& in_guest) : flag(in_guest) { flag = true; }
        ~GuestExecutionScope() { flag = false; }
        GuestExecutionScope(const GuestExecutionScope&) = delete;
        GuestExecutionScope& operator=(const GuestExecutionScope&) = delete;
    };

    BatonExecutor::Task start_task(std::uint32_t pc) {
        return [this, pc](BatonExecutor&, std::int32_t) {
            resume_hook(shared_context);
            guest_entry(shared_context, pc);
        };
    }
};

/// The record of `owner`; the map's out-of-range error when it has none.
inline ContinuationRecord& continuation_at(std::map<std::uint32_t, ContinuationRecord>& continuations,
                                           std::uint32_t owner) {
    const auto found = continuations.find(owner);
    if (found == continuations.end()) {
        throw std::out_of_range(std::string(invalid_map_key));
    }
    return found->second;
}

/// At an exception entry: the current owner can be continued at `resume_pc`.
template <class Context>
std::uint32_t park_eret_continuation(GuestThreadTransport<Context>& transport, std::uint32_t resume_pc) {
    if (!transport.in_guest_execution) {
        throw std::logic_error(std::string(continuation_outside_guest));
    }
    ContinuationRecord& record = continuation_at(transport.continuations, transport.current_owner);
    record.resume_pc = resume_pc;
    record.parked = true;
    return resume_pc;
}

/// At an ERET to `target` at `resume_pc`: returns when the guest may go on in `context`, on this
/// participant's native stack, once some later ERET names this owner at its parked PC.
template <class Context>
void handle_eret_continuation(GuestThreadTransport<Context>& transport, std::uint32_t target,
                              std::uint32_t resume_pc, Context& context) {
    using Boundary = typename GuestThreadTransport<Context>::EretBoundary;
    if (!transport.in_guest_execution || target == 0) {
        throw std::logic_error(std::string(invalid_eret_owner));
    }
    const Boundary boundary{transport.current_owner, target, resume_pc};
    if (target == transport.current_owner) {
        if (transport.boundary_observer) {
            transport.boundary_observer(boundary, context);
        }
        return;
    }
    if (transport.current_owner != 0 && !continuation_at(transport.continuations, transport.current_owner).parked) {
        throw std::logic_error(std::string(missing_parked_continuation));
    }
    const auto known = transport.continuations.find(target);
    if (known != transport.continuations.end() &&
        (!known->second.parked || known->second.resume_pc != resume_pc)) {
        throw std::logic_error(std::string(unobserved_resume_pc));
    }
    if (transport.boundary_observer) {
        transport.boundary_observer(boundary, context);
    }
    transport.next_owner = target;
    transport.next_resume_pc = resume_pc;
    if (&context != &transport.shared_context) {
        transport.shared_context = context;
    }
    transport.executor.yield();

    const auto self = transport.continuations.find(transport.current_owner);
    if (transport.current_owner != transport.next_owner || self == transport.continuations.end() ||
        !self->second.parked || self->second.resume_pc != transport.next_resume_pc) {
        throw std::logic_error(std::string(continuation_mismatch));
    }
    if (&context != &transport.shared_context) {
        context = transport.shared_context;
    }
    transport.resume_hook(context);
}

extern template struct GuestThreadTransport<zadezo_context>;
extern template std::uint32_t park_eret_continuation(GuestThreadTransport<zadezo_context>&, std::uint32_t);
extern template void handle_eret_continuation(GuestThreadTransport<zadezo_context>&, std::uint32_t, std::uint32_t,
                                              zadezo_context&);

}  // namespace zvk::guest_os
