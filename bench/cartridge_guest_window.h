#pragma once
// The benches' guest window over the test cartridge's translated program: its sections in a real
// guest address space with the function lookup and section addresses, a timing record over the
// window, and a dispatch session (the game's own OS) that `open` registers.

#include <cstdlib>
#include <functional>
#include <optional>

#include "runtime/console/console.h"
#include "runtime/execution/execution.h"
#include "runtime/guest_os/guest_os.h"
#include "tools/test_support/test_support.h"
#include "tools/translator/support/guest_program.h"

namespace zvk::bench {

struct CartridgeGuestWindow {
    console::GuestAddressSpace space;
    guest_os::DispatchSession session;
    std::optional<test_support::TimingRig> rig;

    /// `prepare` runs on the built window before the function lookup is made (a monitor).
    explicit CartridgeGuestWindow(const std::function<void(console::GuestAddressSpace&)>& prepare = {}) {
        const execution::TranslatedImage& image = execution::linked_translated_image();
        if (!console::build_guest_address_space(space, {image.sections, image.section_count})) std::abort();
        if (prepare) prepare(space);
        prepare_function_lookup();
        set_section_address(0, 0, 0);
        rig.emplace(space.base(), true);
        session.timing = &rig->s;
        session.translated_os = true;
        session.bindings.assign(guest_os::linked_sdk_bindings());
    }
    ~CartridgeGuestWindow() {
        if (m_open) guest_os::unregister_dispatch(session);
        rig.reset();   // before the window the record points into goes
        space.teardown();
    }
    CartridgeGuestWindow(const CartridgeGuestWindow&) = delete;
    CartridgeGuestWindow& operator=(const CartridgeGuestWindow&) = delete;

    /// Registers the session as the dispatcher's, once it is set up.
    void open() {
        if (!guest_os::register_dispatch(session)) std::abort();
        m_open = true;
    }

private:
    bool m_open = false;
};

}  // namespace zvk::bench
