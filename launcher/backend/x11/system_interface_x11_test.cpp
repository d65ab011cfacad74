// The system interface's clipboard on SDL's x11 driver: text travels through the X selection to
// and from another X client, here one of the test's own on a connection and thread of its own.
#include "launcher/backend/backend.h"

#include <gtest/gtest.h>
// Xlib after gtest: its macros (None, Bool, ...) would rename gtest's own names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

// SDL's x11 driver opens D-Bus (input methods, the screensaver) and on purpose never shuts the
// library's global data down; the leak checker of the sanitizer build is told so.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace zvk::launcher {
namespace {

using namespace std::chrono_literals;

// Another program's side of the clipboard: it reads the selection or owns it with its text.
class OtherClient {
public:
    OtherClient() : m_display(XOpenDisplay(nullptr)) {
        if (m_display == nullptr) return;
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
        m_clipboard = XInternAtom(m_display, "CLIPBOARD", False);
        m_utf8 = XInternAtom(m_display, "UTF8_STRING", False);
        m_targets = XInternAtom(m_display, "TARGETS", False);
        m_property = XInternAtom(m_display, "ZVK_TEST_PASTE", False);
        XSync(m_display, False);
    }
    ~OtherClient() {
        if (m_display == nullptr) return;
        XDestroyWindow(m_display, m_window);
        XCloseDisplay(m_display);
    }
    bool Connected() const { return m_display != nullptr; }

    /// The selection's text as UTF-8, converted by its owner; nothing after 10 s.
    std::optional<std::string> Read() {
        // As a program would, it asks only once someone owns the selection.
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (XGetSelectionOwner(m_display, m_clipboard) == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(2ms);
        XConvertSelection(m_display, m_clipboard, m_utf8, m_property, m_window, CurrentTime);
        XFlush(m_display);
        XEvent event;
        if (!NextEvent(SelectionNotify, event, [] { return false; })) return std::nullopt;
        if (event.xselection.property == 0) return std::nullopt;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::optional<std::string> text;
        if (XGetWindowProperty(m_display, m_window, m_property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &after, &data) ==
                Success &&
            data != nullptr && format == 8)
            text = std::string(reinterpret_cast<const char*>(data), count);
        if (data != nullptr) XFree(data);
        return text;
    }

    /// Owns the selection with `text` and hands it to whoever asks until `stop` is set.
    void Own(const std::string& text, const std::atomic<bool>& stop) {
        XSetSelectionOwner(m_display, m_clipboard, m_window, CurrentTime);
        XFlush(m_display);
        owned.set_value(XGetSelectionOwner(m_display, m_clipboard) == m_window);
        XEvent event;
        while (NextEvent(SelectionRequest, event, [&] { return stop.load(); })) {
            const XSelectionRequestEvent& request = event.xselectionrequest;
            XEvent reply{};
            reply.xselection.type = SelectionNotify;
            reply.xselection.requestor = request.requestor;
            reply.xselection.selection = request.selection;
            reply.xselection.target = request.target;
            reply.xselection.time = request.time;
            reply.xselection.property = 0;
            if (request.target == m_utf8) {
                XChangeProperty(m_display, request.requestor, request.property, m_utf8, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
                reply.xselection.property = request.property;
            } else if (request.target == m_targets) {
                const Atom targets[] = {m_targets, m_utf8};
                XChangeProperty(m_display, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(targets), 2);
                reply.xselection.property = request.property;
            }
            XSendEvent(m_display, request.requestor, False, NoEventMask, &reply);
            XFlush(m_display);
        }
    }
    std::promise<bool> owned;

private:
    template <class Stop>
    bool NextEvent(int type, XEvent& event, Stop stop) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < end && !stop()) {
            while (XPending(m_display) > 0) {
                XNextEvent(m_display, &event);
                if (event.type == type) return true;
            }
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }

    Display* m_display = nullptr;
    Window m_window = 0;
    Atom m_clipboard = 0, m_utf8 = 0, m_targets = 0, m_property = 0;
};

class SystemInterfaceX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!m_other.Connected()) GTEST_SKIP() << "no X server (scripts/test.sh runs these under xvfb-run)";
        ::unsetenv("SDL_VIDEODRIVER");
        ASSERT_TRUE(platform::open_window_system());
        ASSERT_EQ(platform::window_driver(), platform::WindowDriver::x11);
        platform::WindowOptions options;
        options.title = "clipboard";
        m_window = platform::create_window(options);
        ASSERT_NE(m_window, 0u);
        m_system.SetWindow(m_window);
    }
    void TearDown() override {
        if (!m_other.Connected()) return;
        if (m_window != 0) platform::destroy_window(m_window);
        platform::close_window_system();
    }

    /// Runs the window loop (which answers the other client's requests) until `work` is done.
    template <class T>
    T RunLoopUntil(std::future<T>& work) {
        platform::set_window_timer(m_window, 1, 5ms);
        platform::WindowMessage m;
        const auto end = std::chrono::steady_clock::now() + 15s;
        while (work.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < end)
            platform::next_window_message(m);
        platform::kill_window_timer(m_window, 1);
        return work.get();
    }

    OtherClient m_other;
    SystemInterface_Win32 m_system;
    platform::WindowHandle m_window = 0;
};

TEST_F(SystemInterfaceX11, TextOutsideTheBasicPlaneSurvivesARoundTripThroughTheSelection) {
    const std::string text = "a\U0001F600\u00e9 \U00010348";
    // Copied here, read by the other client.
    m_system.SetClipboardText(text);
    std::future<std::optional<std::string>> read = std::async(std::launch::async, [&] { return m_other.Read(); });
    const std::optional<std::string> copied = RunLoopUntil(read);
    ASSERT_TRUE(copied);
    EXPECT_EQ(*copied, text);

    // Owned by the other client with what it read, pasted here.
    std::atomic<bool> stop = false;
    std::thread owner([&] { m_other.Own(*copied, stop); });
    const bool owned = m_other.owned.get_future().get();
    Rml::String pasted = "unchanged";
    if (owned) m_system.GetClipboardText(pasted);
    stop = true;
    owner.join();
    ASSERT_TRUE(owned);
    EXPECT_EQ(pasted, text);
}

}  // namespace
}  // namespace zvk::launcher
