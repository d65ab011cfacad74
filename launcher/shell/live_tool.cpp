/*
 * Runs one tool window from its command line to its exit code. FrontendLiveToolEntry turns the
 * arguments into the process's single ToolProcess record, and RunTool then creates the window, the
 * presentation inside it and, for tools with a service verb, a helper process, in that order. A
 * timer drives the drawing through LiveToolWindowProc, while the front end's actions come back
 * through HandleToolAction and go on to the owner as posted messages. Closing the window runs
 * DestroyToolWindow, which ends the message loop; only after that is the service stopped and its
 * folder cleaned.
 */
#include "launcher/shell/live_tool.h"

#include <array>
#include <charconv>
#include <chrono>
#include <system_error>
#include <vector>

#include "launcher/frontend/frontend.h"
#include "launcher/protocol/setup_helper_protocol.h"
#include "launcher/shell/command_line.h"
#include "launcher/shell/launcher_environment.h"
#include "launcher/shell/main_window.h"
#include "platform/child_process.h"
#include "platform/desktop_open.h"
#include "platform/environment.h"
#include "platform/message_box.h"
#include "platform/process.h"

namespace zvk::launcher {

namespace fs = std::filesystem;
namespace wm = platform::window_message;

namespace {

// The three switches are owned, modal and disables_owner, in that order. They are independent:
// audio is modal yet leaves its owner enabled, and about is owned without being modal.
constexpr std::array<LiveToolSpec, 7> live_tools{{
    {"map", "ZVK Live Map", 1200, 740, 720, 500, false, false, false, setup_verb::map_data},
    {"inventory", "ZVK Live Inventory", 486, 716, 440, 540, false, false, false, setup_verb::inventory_data},
    {"controllers", "ZVK Controller Mapping", 1280, 920, 720, 540, true, true, false, {}},
    {"audio", "Audio Settings", 520, 320, 440, 300, true, true, false, {}},
    {"video", "Video Settings", 840, 576, 760, 540, true, true, true, {}},
    {"settings", "Settings", 720, 450, 620, 420, true, true, true, {}},
    {"about", "About Korvanth", 960, 640, 640, 420, true, false, false, {}},
}};

constexpr std::uint64_t frame_timer = 1;
constexpr std::chrono::milliseconds frame_period{16};
// How long a service may take to end by itself once its input has closed, before it is terminated.
constexpr std::chrono::milliseconds service_end_wait{1500};
constexpr std::uint32_t f10_key = 0x79;

// The about window's links, as the owner's command ids.
struct AboutLink {
    std::string_view action;
    std::uint64_t command;
};
constexpr std::array<AboutLink, 5> about_links{
    {{"guide", 113}, {"support", 111}, {"project", 119}, {"known-issues", 120}, {"notices", 121}}};

// One tool per process.
struct ToolProcess {
    // Points into live_tools; null until FrontendLiveToolEntry has accepted a tool start.
    const LiveToolSpec* spec = nullptr;
    fs::path profile_folder;
    fs::path helper;
    fs::path executable;
    // Zero when no readable owner was given. The owner is another process's window and may go at
    // any moment, so uses that need a live one ask OwnerIsWindow first.
    platform::WindowHandle owner = 0;
    platform::WindowHandle window = 0;
    // Together with the window number it names the tool's live-tool folder.
    std::uint64_t token = 0;
    platform::SupervisedChild service;
    /// The service's standard input: it runs until this end closes.
    platform::StreamFile service_lifeline;
    bool service_started = false;
    // True only while the front end can be called: it gates drawing, resizing and the forwarding
    // of messages.
    bool presentation_ready = false;
    bool destroyed = false;
};
// The action callback and NotifyOwnerModal take no context argument, so the record has to be
// reachable from anywhere in the process.
ToolProcess& tool_process() {
    static ToolProcess process;
    return process;
}

// Rounds to the nearest pixel, halves up: 486 at 120 dpi is (58320 + 48) / 96 = 608, where the
// exact value is 607.5. The product is taken in 64 bits so that it cannot overflow.
std::int32_t Scaled(std::int32_t value, std::uint32_t dpi) {
    return static_cast<std::int32_t>((std::int64_t{value} * dpi + 48) / 96);
}

bool OwnerIsWindow(const ToolProcess& t) { return t.owner != 0 && platform::is_window(t.owner); }

void PostToOwner(const ToolProcess& t, std::uint32_t message, std::uint64_t wparam) {
    if (OwnerIsWindow(t)) platform::post_window_message(t.owner, message, wparam, 0);
}

// Forwarding does not use a message up: LiveToolWindowProc still handles it afterwards, unless
// MenuKey claims it.
bool RoutedToFrontEnd(std::uint32_t message) {
    return (message >= wm::mouse_move && message <= 0x020E) || message == wm::mouse_leave ||
           message == wm::key_down || message == wm::key_up || message == wm::character ||
           message == wm::sys_key_down || message == wm::sys_key_up || message == wm::activate_app ||
           message == wm::kill_focus;
}

// F10 and Alt with the menus' letters belong to the front end: nothing after it sees them.
bool MenuKey(const platform::WindowMessage& m) {
    // Press and release are claimed alike, so the default handling never sees one half of a
    // keystroke.
    if (m.message == wm::key_down || m.message == wm::key_up) return m.wparam == f10_key;
    if (m.message == wm::sys_key_down || m.message == wm::sys_key_up)
        return m.wparam == 'S' || m.wparam == 'T' || m.wparam == 'V';
    return false;
}

void DrawFrame(const ToolProcess& t) {
    if (t.presentation_ready) FrontendFrame(ShellSnapshot{});
}

// On failure the user is told here, and service_started stays false; RunTool takes down the window
// and the presentation.
bool StartLiveDataService(ToolProcess& t) {
    platform::ChildStartOptions options;
    options.program = t.helper;
    options.args = {std::string(frontend_worker_option), std::string(t.spec->service_verb), t.profile_folder.string(),
                    std::to_string(t.window)};
    options.working_directory = t.helper.parent_path();
    std::string error;
    platform::StreamFile lifeline_end;
    // The child gets the reading end as its input and this process keeps the other. Nothing is
    // written to the pipe; its closing is the whole signal.
    const bool lifeline = platform::StreamFile::create_pipe(lifeline_end, t.service_lifeline);
    options.standard_input = lifeline ? &lifeline_end : nullptr;
    // The child's process group ends with its record: whatever the service leaves is killed.
    if (!lifeline || !platform::SupervisedChild::start(options, t.service, error)) {
        platform::show_message_box(live_tool_text::service_caption, live_tool_text::service_failed,
                                   platform::MessageBoxIcon::error);
        return false;
    }
    t.service_started = true;
    return true;
}

void StopLiveDataService(ToolProcess& t) {
    // A tool without a service verb has nothing to stop and no folder to clean.
    if (!t.service_started) return;
    // The window is gone: the service sees its input end and stops by itself.
    t.service_lifeline.close();
    if (t.service.wait(service_end_wait) == platform::SupervisedChild::WaitResult::timed_out) t.service.terminate(0);
    // Replacing the record ends the service's process group. This comes before the cleaning, so
    // that no leftover process can still be writing into the folder.
    t.service = platform::SupervisedChild{};
    // The window is destroyed by now; its number serves only to form the folder's name.
    CleanLiveToolFolder(t.profile_folder, t.window, t.token);
}

// The window's end: the owner given back, the modal property gone, the presentation destroyed.
void DestroyToolWindow(ToolProcess& t) {
    // A close message brings control here and RunTool calls again after its loop, so the second
    // call must do nothing.
    if (t.destroyed) return;
    t.destroyed = true;
    // Undoes what RunTool did to the owner; without it the main window would stay disabled after
    // the tool has gone.
    if (t.spec->disables_owner && OwnerIsWindow(t)) platform::set_window_enabled(t.owner, true);
    // Removed before the owner is told, so that an owner looking at the property on that notice
    // does not find it still set.
    platform::remove_window_property(t.window, live_modal_property);
    NotifyOwnerModal();
    platform::kill_window_timer(t.window, frame_timer);
    if (t.presentation_ready) {
        // Cleared before the teardown, so that a message handled meanwhile is not passed to a
        // front end that is going away.
        t.presentation_ready = false;
        DestroyFrontend();
    }
    platform::destroy_window(t.window);
    // Ends the message loop in RunTool, which then goes on to stop the service.
    platform::post_quit_message();
}

// Steps 6 and 7: the size at the owner's DPI and, for owned tools, the place over the owner.
std::optional<platform::WindowRect> ToolPlacement(const ToolProcess& t, std::int32_t& width, std::int32_t& height) {
    const bool owner_window = OwnerIsWindow(t);
    const std::uint32_t dpi = platform::window_dpi(owner_window ? t.owner : 0);
    // Both sizes are set before any early return, because the caller falls back on them when no
    // place is given.
    width = Scaled(t.spec->width, dpi);
    height = Scaled(t.spec->height, dpi);
    if (!t.spec->owned) return std::nullopt;
    const std::optional<platform::WindowRect> work = platform::work_area_near(owner_window ? t.owner : 0);
    if (!work) return std::nullopt;
    std::optional<platform::WindowRect> reference;
    // A minimised or absent owner gives no useful rectangle; the tool is then centred on the work
    // area instead.
    if (owner_window && !platform::window_minimised(t.owner)) reference = platform::window_screen_rect(t.owner);
    const platform::WindowRect place = PlaceOwnedToolWindow(width, height, reference.value_or(*work), *work);
    // A work area smaller than its margins leaves no window: the system's place and size then.
    if (place.right <= place.left || place.bottom <= place.top) return std::nullopt;
    return place;
}

int RunTool(ToolProcess& t) {
    std::error_code created;
    fs::create_directories(t.profile_folder, created);
    // The error code is what counts: the call also returns false when the folder already exists,
    // which is fine here.
    if (created) return live_tool_exit::bad_arguments;

    std::int32_t width = 0, height = 0;
    const std::optional<platform::WindowRect> place = ToolPlacement(t, width, height);
    if (!platform::open_window_system()) return live_tool_exit::no_window;
    platform::WindowOptions options;
    options.title = std::string(t.spec->title);
    // The place may be smaller than the scaled table size, since PlaceOwnedToolWindow shrinks a
    // window to fit the work area.
    options.width = place ? place->right - place->left : width;
    options.height = place ? place->bottom - place->top : height;
    // The message loop compares this pointer to recognise messages that belong to the tool.
    options.user_data = &t;
    options.vulkan = true;
    t.window = platform::create_window(options);
    if (t.window == 0) {
        platform::close_window_system();
        return live_tool_exit::no_window;
    }
    if (place) platform::place_window(t.window, *place);
    if (t.spec->owned && OwnerIsWindow(t)) platform::set_window_owner(t.window, t.owner);
    // Asked again of the window itself, whose DPI can differ from the one the placement was
    // computed with.
    const std::uint32_t dpi = platform::window_dpi(t.window);
    platform::set_window_minimum_size(t.window, Scaled(t.spec->min_width, dpi), Scaled(t.spec->min_height, dpi));

    platform::set_window_property(t.window, live_owner_property, static_cast<std::int64_t>(t.owner));
    // A steady millisecond count, not a time of day: it keeps this folder apart from one left by
    // an earlier tool whose window had the same number.
    t.token = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now().time_since_epoch())
                                             .count());
    platform::set_window_property(t.window, live_token_property, static_cast<std::int64_t>(t.token));

    PresentationSetup setup;
    setup.window = t.window;
    setup.profile_folder = t.profile_folder;
    // Actions need the tool's row and window number, and both are in the record by now.
    setup.command_callback = HandleToolAction;
    setup.kind = std::string(t.spec->name);
    setup.data_root_variable = platform::get_environment(std::string(launcher_variable::data_root));
    if (!StartPresentation(setup)) {
        platform::destroy_window(t.window);
        platform::close_window_system();
        return live_tool_exit::no_window;
    }
    t.presentation_ready = true;

    // The service is given the window's number, so it can start only once the window exists; its
    // failure undoes the earlier steps in reverse.
    if (!t.spec->service_verb.empty() && !StartLiveDataService(t)) {
        t.presentation_ready = false;
        DestroyFrontend();
        platform::destroy_window(t.window);
        platform::close_window_system();
        return live_tool_exit::no_service;
    }
    // Left until every step that can fail has succeeded, so that no error return leaves the owner
    // disabled.
    if (t.spec->disables_owner && OwnerIsWindow(t)) platform::set_window_enabled(t.owner, false);
    if (t.spec->modal) {
        platform::set_window_property(t.window, live_modal_property, 1);
        NotifyOwnerModal();
    }

    // The first frame is drawn while the window is still hidden, so that it does not appear empty.
    DrawFrame(t);
    platform::show_window(t.window);
    platform::set_window_timer(t.window, frame_timer, frame_period);

    platform::WindowMessage m;
    while (platform::next_window_message(m)) {
        if (m.window == t.window || platform::window_user_data(m.window) == &t) LiveToolWindowProc(m);
    }
    // Covers a loop that ended without a close message; after a normal close it returns at once.
    DestroyToolWindow(t);
    StopLiveDataService(t);
    platform::close_window_system();
    return live_tool_exit::closed;
}

}  // namespace

const LiveToolSpec* FindLiveTool(std::string_view name) {
    // Names are compared exactly, including case. The result points into the static table and
    // stays valid for the whole process.
    for (const LiveToolSpec& spec : live_tools)
        if (spec.name == name) return &spec;
    return nullptr;
}

LiveToolArguments ReadLiveToolArguments(std::span<const std::string> arguments) {
    LiveToolArguments out;
    // Stops one short of the end, so that an option always has a value to read.
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        const std::string& value = arguments[i + 1];
        if (option == live_tool_option) {
            // Set even for an unknown tool, so that the entry can tell a bad tool start from a
            // normal launcher start.
            out.tool_start = true;
            out.tool = FindLiveTool(value) != nullptr ? value : std::string();
        } else if (option == "--profile") {
            out.profile_folder = value;
        } else if (option == "--helper") {
            out.helper = value;
        } else if (option == "--owner") {
            std::uint64_t owner = 0;
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), owner);
            // The whole value must be a number that fits: "12x", a negative or an overflowing
            // value all count as no owner.
            out.owner = error == std::errc{} && end == value.data() + value.size() ? owner : 0;
        } else {
            continue;
        }
        // Steps over the value, so that it is not read as an option itself: in "--profile --owner
        // 5" the profile is "--owner" and no owner is set.
        ++i;
    }
    return out;
}

platform::WindowRect PlaceOwnedToolWindow(std::int32_t width, std::int32_t height, const platform::WindowRect& reference,
                                          const platform::WindowRect& work) {
    // A work area narrower than 32 or lower than 48 gives a negative size here; ToolPlacement
    // rejects such a rectangle.
    width = std::min(work.right - work.left - 32, width);
    height = std::min(work.bottom - work.top - 48, height);
    std::int32_t x = reference.left + (reference.right - reference.left - width) / 2;
    std::int32_t y = reference.top + (reference.bottom - reference.top - height) / 2;
    // One correction per axis is enough: the window is at least 32 narrower than the work area, so
    // moving it to the right edge cannot push it past the left one.
    if (x > work.right - width)
        x = work.right - width;
    else if (x < work.left)
        x = work.left;
    if (y > work.bottom - height)
        y = work.bottom - height;
    else if (y < work.top)
        y = work.top;
    return {x, y, x + width, y + height};
}

fs::path LiveToolFolder(const fs::path& profile_folder, platform::WindowHandle window, std::uint64_t token) {
    return profile_folder / LiveToolFolderName(window, token);
}

void CleanLiveToolFolder(const fs::path& profile_folder, platform::WindowHandle window, std::uint64_t token) {
    const fs::path folder = LiveToolFolder(profile_folder, window, token);
    std::error_code parent_error, profile_error, error;
    const fs::path parent = fs::weakly_canonical(folder.parent_path(), parent_error);
    const fs::path profile = fs::weakly_canonical(profile_folder, profile_error);
    // Compared after links and dots are resolved, so a folder name that leads out of the profile
    // is refused; a path that cannot be resolved is refused too.
    if (parent_error || profile_error || parent != profile) return;
    fs::directory_iterator entries(folder, error);
    // A folder that was never made ends here.
    if (error) return;
    for (const fs::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        const bool ours = name == "snapshot.bin" || name == "snapshot.bin.tmp" || name.starts_with("command-") ||
                          name.starts_with("asset-");
        std::error_code ignored;
        // A link is never followed out of the folder: only the tool's own plain files go.
        if (ours && !entry.is_symlink(ignored) && entry.is_regular_file(ignored)) fs::remove(entry.path(), ignored);
    }
    // Removes a directory only when it is empty, so any foreign entry keeps the folder.
    fs::remove(folder, error);
}

std::optional<OwnerPost> OwnerPostOf(std::string_view tool, std::string_view action, platform::WindowHandle tool_window) {
    // The about window posts its links and nothing else; even the modal actions are ignored there.
    if (tool == "about") {
        for (const AboutLink& link : about_links)
            if (link.action == action) return OwnerPost{launcher_message::command, link.command};
        return std::nullopt;
    }
    // Opening and closing post the same message, which names only the window; the state itself is
    // not in it.
    if (action == "modal-open" || action == "modal-close") return OwnerPost{launcher_message::tool_modal, tool_window};
    if (action == "inventory") return OwnerPost{launcher_message::open_inventory, 0};
    return std::nullopt;
}

void HandleToolAction(const std::string& action) {
    ToolProcess& t = tool_process();
    // No tool has been set up in this process.
    if (t.spec == nullptr) return;
    const std::optional<OwnerPost> post = OwnerPostOf(t.spec->name, action, t.window);
    if (!post) return;
    // Without a live owner every action but the inventory one is dropped.
    if (OwnerIsWindow(t)) {
        platform::post_window_message(t.owner, post->message, post->wparam, 0);
    } else if (post->message == launcher_message::open_inventory) {
        // Without a launcher the inventory lives on its own, outside any group of ours.
        platform::start_detached(t.executable, {std::string(live_tool_option), "inventory", "--profile",
                                                t.profile_folder.string(), "--helper", t.helper.string()});
    }
}

void NotifyOwnerModal() {
    const ToolProcess& t = tool_process();
    PostToOwner(t, launcher_message::tool_modal, t.window);
}

std::int64_t LiveToolWindowProc(const platform::WindowMessage& m) {
    ToolProcess& t = tool_process();
    // The front end comes first, and only while it exists: messages that arrive during creation or
    // teardown skip it.
    if (t.presentation_ready && RoutedToFrontEnd(m.message)) {
        FrontendProcessMessage(m.message, m.wparam, m.lparam);
        if (MenuKey(m)) return 0;
    }
    switch (m.message) {
    case wm::size:
        // A size change before the presentation exists needs no answer, as there is no surface
        // yet.
        if (t.presentation_ready) ResizeFrontendSurface();
        return 0;
    case wm::timer: DrawFrame(t); return 0;
    case wm::close: DestroyToolWindow(t); return 0;
    default: return platform::default_window_answer(m);
    }
}

int FrontendLiveToolEntry(std::span<const std::string> arguments) {
    const LiveToolArguments read = ReadLiveToolArguments(arguments);
    if (!read.tool_start) return live_tool_exit::not_a_tool;
    // The owner is optional, but without any one of these three the start fails before a window or
    // folder is made.
    if (read.tool.empty() || read.profile_folder.empty() || read.helper.empty()) return live_tool_exit::bad_arguments;
    // The record is filled before RunTool, since the action callback reads it as soon as the
    // presentation runs.
    ToolProcess& t = tool_process();
    t.spec = FindLiveTool(read.tool);
    t.profile_folder = read.profile_folder;
    t.helper = read.helper;
    t.owner = read.owner;
    t.executable = platform::current_executable_path();
    return RunTool(t);
}

}  // namespace zvk::launcher
