#pragma once
// The update-window probes of the translated-call path: counts the game's main updates and, in a
// chosen window of them, records the entry of one guest function (arguments, registers, memory
// behind its pointers), every change of one watched guest word across any dispatched call, and
// one guest word after each update. The files are opened, with their headers, at set-up.

#include <cstdint>
#include <ostream>
#include <string_view>

#include "runtime/guest_os/translated_call_path.h"

namespace zvk::guest_os {

/// What the session does at the end of a counted update that is not the dispatcher's own.
class UpdateRecords {
public:
    virtual ~UpdateRecords() = default;
    /// The event-trace line `name` with the poll count.
    virtual void event_line(std::string_view name) = 0;
    /// The event-trace line `name` with `value` in the place of the poll count.
    virtual void event_value_line(std::string_view name, std::uint64_t value) = 0;
    /// The per-update gameplay actor trace, at every counted main update.
    virtual void trace_update_actors() = 0;
    /// The update hash record, after `completed_updates` counted the update.
    virtual void write_update_hash() = 0;
    /// The whole guest RAM as "focus-update-<update>.rdram"; false when it could not be saved.
    virtual bool save_focus_image(std::uint64_t update) = 0;
};

struct UpdateWindowSettings {
    bool update_hashes = false;        // the update hash records are on
    bool actor_trace = false;          // the "mm-alloc" lines
    std::uint32_t watch_address = 0;   // 0: none
    std::uint32_t entry_target = 0;    // 0: none
    std::uint32_t update_word_address = 0;
};

/// The probe files; null while closed.
struct UpdateWindowFiles {
    std::ostream* entry_args = nullptr;
    std::ostream* entry_fpu = nullptr;
    std::ostream* entry_gpr = nullptr;
    std::ostream* entry_memory = nullptr;
    std::ostream* watch_word = nullptr;
    std::ostream* update_word = nullptr;
};

inline constexpr std::uint32_t entry_record_limit = 1'024;
inline constexpr std::uint32_t watch_change_limit = 1'024;
inline constexpr std::uint32_t entry_memory_last = 0x803F'FF00;

class UpdateWindowProbes {
public:
    /// The window is the session's `focus_window`; `records` may be null (no session records).
    UpdateWindowProbes(DispatchSession& session, const UpdateWindowSettings& settings, const UpdateWindowFiles& files,
                       UpdateRecords* records) noexcept
        : m_session(session), m_settings(settings), m_files(files), m_records(records),
          m_call_probes(settings.watch_address != 0 || settings.entry_target != 0) {}

    /// Adds the probes' work to the path's before-call list; the after-call work must be the
    /// path's last and is added by `attach_after_call`.
    void attach_before_call(GameCallPath& path) { path.before_call.add({&run_before, this}); }
    void attach_after_call(GameCallPath& path) { path.after_call.add({&run_after, this}); }

    void before_call(TranslatedCall& call);
    void after_call(TranslatedCall& call);
    /// One update before the window and one after it belong to it.
    bool in_window(std::uint64_t candidate) const noexcept;

    std::uint64_t game_updates = 0;
    std::uint64_t game_update_sequence = 0;
    std::uint32_t watch_depth = 0;
    std::uint32_t watch_changes = 0;
    std::uint32_t entry_records = 0;
    /// A focus RAM image could not be saved.
    bool capture_failed = false;

private:
    // Most calls are none of the probes' business: they leave before the call's own work.
    static void run_before(void* data, TranslatedCall& call) {
        auto& self = *static_cast<UpdateWindowProbes*>(data);
        const std::uint32_t address = call.guest_address();
        if (self.m_call_probes || address == game_main_update || address == game_mm_alloc) self.before_call(call);
    }
    static void run_after(void* data, TranslatedCall& call) {
        auto& self = *static_cast<UpdateWindowProbes*>(data);
        const std::uint32_t address = call.guest_address();
        if (self.m_call_probes || address == game_main_update || address == game_mm_alloc) self.after_call(call);
    }
    std::uint32_t read_word(std::uint32_t address, std::string_view operation, std::uint32_t guest_address);
    void write_entry_lines(const TranslatedCall& call, std::uint64_t candidate);
    void complete_update(const TranslatedCall& call);

    DispatchSession& m_session;
    UpdateWindowSettings m_settings;
    UpdateWindowFiles m_files;
    UpdateRecords* m_records;
    bool m_call_probes;   // the watch or the entry probe is set: every call is looked at
};

}  // namespace zvk::guest_os
