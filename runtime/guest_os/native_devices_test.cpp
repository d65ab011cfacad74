/*
 * Drives the native device services through the dispatcher, the way guest code reaches them, and
 * checks what they leave in guest memory, in the session and in two fakes. `DevicesRig` builds the
 * whole setting: a reserved guest window, a session with the services registered, a fake console
 * holding a game image, and a bridge that logs its calls. A test places arguments in guest
 * registers and stack words, dispatches a routine by its bound address and reads the answer back.
 * Calls that must end the run go through `expect_trap`, with a rig built inside the lambda.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/virtual_memory.h"
#include "runtime/console/console.h"
#include "runtime/guest_os/cold_overlay.h"
#include "runtime/guest_os/internal/dispatch_test_fixture.h"
#include "runtime/guest_os/native_devices.h"
#include "runtime/guest_os/queue_services.h"
#include "runtime/guest_os/thread_scheduler.h"
#include "runtime/guest_os/thread_services.h"

namespace zvk::guest_os::testing {
namespace {

// The queue, its messages and the I/O message lie 0x100 bytes apart, and the data areas 0x10000
// apart, so that a test can check one without another having written over it.
constexpr std::uint32_t queue = 0x8020'0000;
constexpr std::uint32_t queue_messages = 0x8020'0100;
constexpr std::uint32_t other_queue = 0x8020'0200;
constexpr std::uint32_t io_message = 0x8020'0300;
constexpr std::uint32_t buffer = 0x8021'0000;
constexpr std::uint32_t task = 0x8022'0000;
constexpr std::uint32_t pads = 0x8023'0000;
constexpr std::uint32_t cartridge = 0x1000'0000;
// The window holds guest RAM at 0x80000000 and, 2 GiB further, the fixture's overlay at its
// linked address; only those two parts are committed.
constexpr std::size_t overlay_part = 0x8000'0000 + (sym::overlay_entry & ~0xFFFFFu);
// One MiB from the overlay's rounded-down base ends the reservation. The gap between guest RAM and
// that base stays uncommitted, so a stray access there faults instead of passing unnoticed.
constexpr std::size_t window_bytes = overlay_part + 0x10'0000;

std::uint8_t* reserve_window() {
    auto* window = static_cast<std::uint8_t*>(platform::reserve_memory(window_bytes));
    // The null check comes first because the later operands compute addresses from `window`.
    const bool committed =
        window != nullptr && platform::commit_memory_at(window, execution::rdram_size, platform::PageAccess::read_write) &&
        platform::commit_memory_at(window + overlay_part, window_bytes - overlay_part, platform::PageAccess::read_write);
    // A fatal gtest assertion cannot be used in a function that returns a value, so a failed
    // reservation ends the process before a rig can be built over it.
    if (!committed) std::abort();
    return window;
}

// The guest address a routine is bound to serves twice: to dispatch the call, and as the address a
// trap is expected to name.
std::uint32_t os(SdkRoutine routine) { return routine_address(routine); }

// Answers from plain fields that a test sets beforehand. Finishing a task clears `task_started`,
// as the monitor's port does, and keeps each status in `finished`, so a test can tell no
// completion from a repeated one.
class FakeConsole final : public ConsolePort {
public:
    std::span<const std::uint8_t> rom_image() const override { return rom; }
    SpModelView sp_model() const override { return sp; }
    void finish_sp_task(std::uint32_t status) override {
        sp.status = status;
        sp.task_started = false;
        finished.push_back(status);
    }
    bool pif_status_present() const override { return true; }
    bool pif_boot_terminated() const override { return false; }
    std::optional<std::uint32_t> mi_interrupt_mask() const override { return std::nullopt; }

    std::vector<std::uint8_t> rom;
    SpModelView sp;
    std::vector<std::uint32_t> finished;
};

// Writes the calls that do work into one log, so a test can compare their order across audio and
// graphics. The scene answers are fixed at one record, not yet submitted; what varies is set
// through `capture_preparation`, `prepare_answer` and `record`.
class RecordingBridge final : public RspTaskBridge {
public:
    bool scene_capture_preparation() const override { return capture_preparation; }
    bool prepare_graphics_stages(const GuestMemoryView&) override {
        log.push_back("prepare");
        return prepare_answer;
    }
    void append_empty_scene() override { log.push_back("empty-scene"); }
    std::size_t scene_records() const override { return 1; }
    bool last_scene_unsubmitted() const override { return true; }
    GraphicsDiagnosticRecord diagnostic() const override { return record; }
    void submit_graphics_task(std::uint32_t, std::uint32_t flag) override { log.push_back("submit " + std::to_string(flag)); }
    bool run_audio_task(const GuestMemoryView&) override {
        log.push_back("audio");
        return true;
    }

    bool capture_preparation = false;
    bool prepare_answer = true;
    GraphicsDiagnosticRecord record;
    std::vector<std::string> log;
};

/// The fixture's session in the native OS mode with every device service, over a window that
/// also holds the overlay sections, a game image of the program's sections, and a flash store.
struct DevicesRig : DispatchFixture {
    DevicesRig()
        : window(reserve_window()), scheduler(view()) {
        timing.rdram = window;
        timing.unbounded = 0;
        session.translated_os = false;
        // Tests of the SP completion turn this on themselves; while it is off, running a task does
        // not touch the console's SP model.
        session.guest_leaf_checks = false;
        session.scheduler = &scheduler;
        NativeServiceTable& t = session.native_services;
        EXPECT_TRUE(register_thread_services(t) && register_queue_services(t) && register_pi_services(t) &&
                    register_controller_services(t) && register_flash_services(t) && register_rsp_services(t) &&
                    register_memory_services(t));
        // The image: each section's bytes big-endian at its image offset.
        for (std::uint32_t index = 0; index < ::section_count(); ++index) {
            execution::SectionRecord record{};
            EXPECT_EQ(::get_section_record(index, &record), 1);
            for (const translated::ProgramSection& s : program::program_sections()) {
                if (s.index != index) continue;
                // Sections may come in any order, so the image grows only when one ends past its
                // current size. The 64 extra bytes are zero and keep the image from ending exactly
                // with that section.
                if (console.rom.size() < record.rom_offset + s.size) console.rom.resize(record.rom_offset + s.size + 64);
                // Takes the bytes of a word from the top down: for 0x11223344, i = 0 shifts by 24
                // and gives 0x11, i = 3 shifts by 0 and gives 0x44.
                for (std::uint32_t i = 0; i < s.size; ++i)
                    console.rom[record.rom_offset + i] = static_cast<std::uint8_t>(s.words[i / 4] >> (24 - 8 * (i % 4)));
            }
        }
        overlays.window = window;
        overlays.ram = view();
        // Taken after the loop, because a later resize could move the bytes this refers to.
        overlays.game_image = console.rom;
        NativeDeviceState& d = session.devices;
        d.console = &console;
        d.rsp_bridge = &bridge;
        d.saves = &saves;
        d.overlays = &overlays;
        // Every test starts with these two calls already dispatched. The bzero trap text below
        // depends on them, as it names the last two calls before it.
        call_os(SdkRoutine::initialize);
        call_os(SdkRoutine::create_mesg_queue, queue, queue_messages, 8);
    }
    ~DevicesRig() { platform::release_memory(window, window_bytes); }

    GuestMemoryView view() { return {window, execution::rdram_size, host_order_words}; }
    // Puts the arguments in a0 to a3 (registers 4 to 7), sign-extended as a 64-bit MIPS register
    // holds a 32-bit value, and returns v0 (register 2). An answered address such as 0x80200200
    // therefore comes back negative, which is why tests subtract 0x100000000 from the address they
    // expect. All four registers are overwritten, so omitted arguments are 0.
    std::int64_t call_os(SdkRoutine routine, std::uint32_t a0 = 0, std::uint32_t a1 = 0, std::uint32_t a2 = 0,
                         std::uint32_t a3 = 0) {
        ctx.gpr[4] = execution::sign_extend_32(a0);
        ctx.gpr[5] = execution::sign_extend_32(a1);
        ctx.gpr[6] = execution::sign_extend_32(a2);
        ctx.gpr[7] = execution::sign_extend_32(a3);
        EXPECT_EQ(guest_os::dispatch(&session, static_cast<std::int32_t>(os(routine)), window, &ctx), 1);
        return static_cast<std::int64_t>(ctx.gpr[2]);
    }
    std::uint32_t sp() const { return static_cast<std::uint32_t>(ctx.gpr[29]); }
    // The o32 calling convention keeps 16 bytes at the stack pointer for the four register
    // arguments, so the fifth argument is at sp + 16, the sixth at sp + 20 and so on. Must be
    // called before `call_os`, which reads them during the dispatch.
    void stack_words(std::initializer_list<std::uint32_t> words) {
        std::uint32_t at = sp() + 16;
        for (const std::uint32_t w : words) put(at, w), at += 4;
    }
    void put(std::uint32_t address, std::uint32_t value) { execution::store_u32(window, address, value); }
    std::uint32_t get(std::uint32_t address) { return execution::load_u32(window, address); }
    std::uint8_t byte(std::uint32_t address) { return execution::load_u8(window, address); }
    /// osPiStartDma(io message, priority 0, direction, device address) of `size` bytes to `target`.
    std::int64_t dma(std::uint32_t device, std::uint32_t target, std::uint32_t size, std::uint32_t direction = 0) {
        stack_words({target, size, queue});
        return call_os(SdkRoutine::pi_start_dma, io_message, 0, direction, device);
    }
    /// The guest's own controller initialisation, with osContInit and __osSiRawStartDma bound to
    /// the program's routines.
    void bind_guest_controller_routines() {
        for (SdkBinding& row : rows) {
            const std::string_view name = row.name;
            if (name == "osContInit") row.guest_address = sym::guest_cont_init;
            if (name == "__osSiRawStartDma") row.guest_address = sym::guest_si_raw_start_dma;
            // The offset is derived from the address, so it has to be computed after the two rows
            // have moved.
            row.offset = row.guest_address - resident_code_base;
        }
        // The two new addresses can break the order by address, so it is restored before the table
        // is assigned.
        std::sort(rows.begin(), rows.end(), [](const SdkBinding& a, const SdkBinding& b) { return a.guest_address < b.guest_address; });
        EXPECT_TRUE(session.bindings.assign(rows));
        // The constructor has already dispatched calls under the old bindings; clearing the cache
        // keeps a lookup from answering with one of them.
        session.binding_cache.fill({});
        session.devices.guest_controller_init = true;
    }
    /// The relocatable section that holds the fixture's overlay.
    execution::SectionRecord overlay_section(std::uint32_t* index = nullptr) {
        for (std::uint32_t i = 1; i < ::section_count(); ++i) {
            execution::SectionRecord record{};
            // The section is recognised by its linked address, which must equal the overlay entry
            // rounded down to 1 MiB.
            if (::get_section_record(i, &record) != 1 || record.vram != (sym::overlay_entry & ~0xFFFFFu)) continue;
            if (index != nullptr) *index = i;
            return record;
        }
        // Does not stop the test: the caller goes on with an empty record, and the failure
        // reported here explains the ones that follow.
        ADD_FAILURE() << "no overlay section";
        return {};
    }

    std::uint8_t* window;
    ThreadScheduler scheduler;
    FakeConsole console;
    RecordingBridge bridge;
    console::SaveBinding saves;
    ColdOverlayState overlays;
};

TEST(NativeDevices, CallsTheRunCannotServeEndIt) {
    // One call that must trap, with the category and operation expected in the trap. `routine` is
    // the one that traps, which need not be the only one the case calls.
    struct Case {
        const char* name;
        std::function<void(DevicesRig&)> run;
        const char* category;
        const char* operation;
        SdkRoutine routine;
    };
    const std::vector<Case> cases = {
        {"a DMA towards the cartridge", [](DevicesRig& r) { r.dma(cartridge, buffer, 16, 1); }, "hle", "invalid-pi-dma",
         SdkRoutine::pi_start_dma},
        {"a DMA of no bytes", [](DevicesRig& r) { r.dma(cartridge, buffer, 0); }, "hle", "invalid-pi-dma",
         SdkRoutine::pi_start_dma},
        {"a DMA one byte past the end of RAM",
         [](DevicesRig& r) { r.dma(cartridge, 0x8040'0000u - 15, 16); }, "hle", "pi-dma-range", SdkRoutine::pi_start_dma},
        {"a DMA to a mapped address", [](DevicesRig& r) { r.dma(cartridge, 0x0010'0000u, 16); }, "hle", "pi-dma-range",
         SdkRoutine::pi_start_dma},
        {"a DMA one byte past the end of the image",
         [](DevicesRig& r) {
             // Sixteen bytes from size - 15 reach offset size, while the last byte of the image is
             // at size - 1.
             const auto size = static_cast<std::uint32_t>(r.console.rom.size());
             r.dma(cartridge + size - 15, buffer, 16);
         },
         "hle", "pi-dma-range", SdkRoutine::pi_start_dma},
        {"osPiGetCmdQueue before the manager",
         [](DevicesRig& r) { r.call_os(SdkRoutine::pi_get_cmd_queue); }, "hle", "pi-manager-uninitialized",
         SdkRoutine::pi_get_cmd_queue},
        {"a read of two pages from the last",
         [](DevicesRig& r) {
             // Two pages from 1023 would include page 1024, and the store has pages 0 to 1023. The
             // page count and the queue are the fifth and sixth arguments.
             r.stack_words({2, queue});
             r.call_os(SdkRoutine::flash_read_array, io_message, 0, 1'023, buffer);
         },
         "flashram", "read-array-range", SdkRoutine::flash_read_array},
        {"a write buffer reaching past RAM",
         [](DevicesRig& r) { r.call_os(SdkRoutine::flash_write_buffer, io_message, 0, 0x8040'0000u - 127, queue); },
         "flashram", "write-buffer-arguments", SdkRoutine::flash_write_buffer},
        {"a start of another task than the loaded one",
         [](DevicesRig& r) {
             // The load itself succeeds. The start is refused because it names an address other
             // than the one loaded.
             r.put(task, 2);
             r.call_os(SdkRoutine::sp_task_load, task);
             r.call_os(SdkRoutine::sp_task_start_go, task + 64);
         },
         "hle", "rsp-task-not-loaded", SdkRoutine::sp_task_start_go},
        {"an audio task without an SP event",
         [](DevicesRig& r) {
             // No queue is set for event 4 here, so the completion has nowhere to go.
             // `RspTasksRunThroughTheBridge` makes the same calls with the event set, and they
             // succeed.
             r.put(task, 2);
             r.call_os(SdkRoutine::sp_task_load, task);
             r.call_os(SdkRoutine::sp_task_start_go, task);
         },
         "rsp", "sp-completion", SdkRoutine::sp_task_start_go},
        {"a task of type 8",
         [](DevicesRig& r) {
             // The type is checked on loading, so the trap names the load and no start is needed.
             r.put(task, 8);
             r.call_os(SdkRoutine::sp_task_load, task);
         },
         "hle", "invalid-rsp-task", SdkRoutine::sp_task_load},
        {"a graphics task the bridge cannot prepare",
         [](DevicesRig& r) {
             r.bridge.prepare_answer = false;
             // The values appear in the trap text in this order: 3 after "gfx-", then one each for
             // c, n, m and a, two for w, three for p, and one each for b and s. The third is
             // printed in hexadecimal, as 1f.
             r.bridge.record.values = {3, 0x80100000, 0x1f, 2, 0x80200000, 1, 2, 3, 4, 5, 6, 7};
             r.put(task, 1);
             r.call_os(SdkRoutine::sp_task_load, task);
             r.call_os(SdkRoutine::sp_task_start_go, task);
         },
         "rsp", "gfx-3-c80100000-n1f-m2-a80200000-w00000001-00000002-p00000003-00000004-00000005-b00000006-s00000007",
         SdkRoutine::sp_task_start_go},
        {"a cache range past RAM",
         [](DevicesRig& r) { r.call_os(SdkRoutine::inval_dcache, 0x803F'FFF0u, 17); }, "hle", "invalid-cache-range",
         SdkRoutine::inval_dcache},
        {"the guest's own controller initialisation without its routine",
         [](DevicesRig& r) {
             // Sets only the flag. Without the rebinding that `bind_guest_controller_routines`
             // does, there is no guest routine to run.
             r.session.devices.guest_controller_init = true;
             r.call_os(SdkRoutine::cont_init, queue, buffer, buffer + 16);
         },
         "si", "controller-init-unavailable", SdkRoutine::cont_init},
        {"a raw SI DMA without its routine",
         [](DevicesRig& r) { r.call_os(SdkRoutine::internal_si_raw_start_dma, 1, buffer); }, "si", "raw-dma-unavailable",
         SdkRoutine::internal_si_raw_start_dma},
        {"a controller read before osContInit",
         [](DevicesRig& r) { r.call_os(SdkRoutine::cont_get_read_data, pads); }, "hle", "controller-read-data",
         SdkRoutine::cont_get_read_data},
        {"a controller read start without the SI event",
         [](DevicesRig& r) {
             // The initialisation is needed to get past its own check; what is still absent is a
             // queue for event 5, the SI event.
             r.call_os(SdkRoutine::cont_init, queue, buffer, buffer + 16);
             r.call_os(SdkRoutine::cont_start_read_data, queue);
         },
         "hle", "controller-read-start", SdkRoutine::cont_start_read_data},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_trap(
            [&c] {
                // A fresh rig for each case, so that no task, binding or queue state carries over
                // from the one before.
                DevicesRig r;
                c.run(r);
            },
            c.category, c.operation, os(c.routine));
    }
    // bzero outside RAM and every loaded overlay names its arguments and the calls before it.
    expect_trap(
        [] {
            // The address is below 0x80000000 and no overlay has been published. The text lists
            // address and length, then ra and sp, then the latest call after c, here the queue
            // creation, and the one before it after p, here the initialisation.
            DevicesRig r;
            r.call_os(SdkRoutine::bzero, 0x0050'0000u, 4);
        },
        "memory", "bzero-00500000-00000004-ra00000000-sp803fff00-c" + [] {
            char text[16];
            std::snprintf(text, sizeof text, "%08x", os(SdkRoutine::create_mesg_queue));
            return std::string(text);
        }() + "-p" + [] {
            char text[16];
            std::snprintf(text, sizeof text, "%08x", os(SdkRoutine::initialize));
            return std::string(text);
        }(),
        os(SdkRoutine::bzero));
}

TEST(NativeDevices, CartridgeDmaCopiesPublishesAndCompletes) {
    DevicesRig r;
    // The messages start 0x40 bytes above those of `queue`, whose eight words take only 0x20, so
    // the two queues do not overlap.
    EXPECT_EQ(r.call_os(SdkRoutine::create_pi_manager, 150, other_queue, queue_messages + 0x40, 4), std::int64_t{other_queue} - 0x1'0000'0000);
    EXPECT_EQ(r.call_os(SdkRoutine::create_pi_manager, 150, queue, queue_messages, 8), std::int64_t{other_queue} - 0x1'0000'0000)
        << "a second manager answers the first queue";
    EXPECT_EQ(r.session.devices.pi_command_queue, other_queue);

    // An image offset below the cartridge domain is taken as it is; no overlay starts there.
    std::uint32_t overlay_index = 0;
    const execution::SectionRecord overlay = r.overlay_section(&overlay_index);
    // Four bytes past the section start keeps this DMA from publishing the overlay, and the odd
    // target with a length of 6 makes both ends unaligned.
    EXPECT_EQ(r.dma(overlay.rom_offset + 4, buffer + 1, 6), 0);
    for (std::uint32_t i = 0; i < 6; ++i) EXPECT_EQ(r.byte(buffer + 1 + i), r.console.rom[overlay.rom_offset + 4 + i]);
    EXPECT_EQ(r.session.journal.counts[journal_event::overlay_published], 0u);
    EXPECT_EQ(r.get(io_message), 0x000B'0000u);
    EXPECT_EQ(r.get(io_message + 4), queue);
    // The I/O message keeps the device address as the guest passed it, without the cartridge base
    // added.
    EXPECT_EQ(r.get(io_message + 12), overlay.rom_offset + 4);
    EXPECT_EQ(r.get(io_message + 16), 6u);
    EXPECT_EQ(r.get(queue + mesg_queue::valid_count), 1u) << "the I/O message is posted";

    // The DMA of the overlay's image offset publishes it once, at its linked address.
    EXPECT_EQ(r.dma(cartridge + overlay.rom_offset, buffer, 16), 0);
    // The 16 bytes went to `buffer`; publication depends on where the DMA starts in the image, not
    // on its target.
    EXPECT_EQ(r.session.journal.counts[journal_event::overlay_published], 1u);
    EXPECT_TRUE(r.overlays.published_sections.contains(overlay_index));
    // Guest addresses below 0x80000000 lie 2 GiB into the window, as `load_u32` counts.
    const std::uint32_t data = sym::overlay_table;
    EXPECT_EQ(execution::load_u32(r.window, data), 0x1111'1111u) << "the overlay's data at its linked address";
    // Counts both transfers so far, whether or not they published an overlay.
    EXPECT_EQ(r.session.journal.counts[journal_event::pi_dma], 2u);
    EXPECT_EQ(r.session.last_pi_dma.device_address, cartridge + overlay.rom_offset);

    // Ending exactly at the end of RAM and of the image is accepted.
    EXPECT_EQ(r.dma(cartridge, 0x8040'0000u - 16, 16), 0);
    const auto size = static_cast<std::uint32_t>(r.console.rom.size());
    // From size - 16 the last byte read is size - 1. The trap case above starts one byte later and
    // is refused.
    EXPECT_EQ(r.dma(cartridge + size - 16, buffer, 16), 0);

    // Unaligned ends go byte by byte, the words between them swapped whole.
    for (std::uint32_t i = 0; i < 256; ++i) execution::store_u8(r.window, buffer + i, 0);
    // From buffer + 3, one byte reaches a word boundary, 50 words follow and two bytes are left: 1
    // + 200 + 2 = 203. The image offset is misaligned by 1 and the target by 3, so the two never
    // reach a word boundary together.
    EXPECT_EQ(r.dma(cartridge + 0x1001, buffer + 3, 203), 0);   // the resident code's bytes
    // Fatal, so a wrong copy reports its first bad byte rather than up to 203 of them.
    for (std::uint32_t i = 0; i < 203; ++i) ASSERT_EQ(r.byte(buffer + 3 + i), r.console.rom[0x1001 + i]) << i;
    EXPECT_EQ(r.byte(buffer + 2), 0);
    // 3 + 203 = 206 is the first byte after the copy. With the check before it, this shows that
    // whole-word writes do not spill over either end.
    EXPECT_EQ(r.byte(buffer + 206), 0);

    // bzero of the overlay's linked data clears where the overlay is loaded.
    r.call_os(SdkRoutine::bzero, sym::overlay_table + 4, 8);
    // Eight bytes from + 4 cover the second and third words only, so the first and fourth must
    // keep their values.
    EXPECT_EQ(execution::load_u32(r.window, data), 0x1111'1111u);
    EXPECT_EQ(execution::load_u32(r.window, data + 4), 0u);
    EXPECT_EQ(execution::load_u32(r.window, data + 8), 0u);
    EXPECT_EQ(execution::load_u32(r.window, data + 12), 0x4444'4444u);
}

TEST(NativeDevices, ControllersWithoutHostInput) {
    DevicesRig r;
    // Event 5 is the SI event. Without a queue for it the read start below would trap.
    r.call_os(SdkRoutine::set_event_mesg, 5, queue, 0x55);
    EXPECT_EQ(r.call_os(SdkRoutine::cont_init, queue, buffer, buffer + 16), 0);
    EXPECT_EQ(r.byte(buffer), 0) << "no host input: no port connected";
    // Each port has a 4-byte status with the error in its last byte; 8 means that no controller
    // answered.
    for (std::uint32_t port = 0; port < 4; ++port) EXPECT_EQ(r.byte(buffer + 16 + 4 * port + 3), 8);

    // Fills the four 6-byte pad records with a value no answer uses, so a byte the routine fails
    // to write shows up.
    for (std::uint32_t i = 0; i < 24; ++i) execution::store_u8(r.window, pads + i, 0xAA);
    EXPECT_EQ(r.call_os(SdkRoutine::cont_start_read_data, queue), 0);
    EXPECT_EQ(r.session.si_pending, 1u);
    EXPECT_EQ(r.session.progress().controller_polls, 1u) << "the reads served";
    r.call_os(SdkRoutine::cont_get_read_data, pads);
    // The error byte is at offset 4 of a record. Port 0 reads as an idle pad without error even
    // though no host input is present, while ports 1 to 3 report 8.
    for (std::uint32_t port = 0; port < 4; ++port)
        for (std::uint32_t b = 0; b < 6; ++b)
            EXPECT_EQ(r.byte(pads + 6 * port + b), b == 4 && port != 0 ? 8 : 0) << port << ":" << b;

    // With the SI deadline armed a start owes nothing more.
    r.session.si_deadline_mode = true;
    r.session.si_deadline.armed = true;
    // The refused start returns -1 and leaves the count of owed completions at the 1 from the
    // earlier read.
    EXPECT_EQ(r.call_os(SdkRoutine::cont_start_read_data, queue), -1);
    EXPECT_EQ(r.session.si_pending, 1u);

    // A replay connects exactly port 0.
    bool replay = true;
    // The session keeps a pointer to this local flag, so `replay` has to live as long as the calls
    // that consult it.
    r.session.devices.input_replay_active = &replay;
    r.call_os(SdkRoutine::cont_init, queue, buffer, buffer + 16);
    EXPECT_EQ(r.byte(buffer), 1);
    // The controller type is a big-endian halfword, so its value 5 is in the second byte.
    EXPECT_EQ(r.byte(buffer + 16 + 1), 5);
    EXPECT_EQ(r.byte(buffer + 16 + 3), 0);
}

// The guest's own controller initialisation: its osContInit and __osSiRawStartDma run, and the
// status commands it writes to the PIF are answered on the next SI read.
TEST(NativeDevices, TheGuestControllerInitialisationGetsItsStatusAnswers) {
    DevicesRig r;
    r.bind_guest_controller_routines();
    // Set before the initialisation so that port 0 answers as connected and port 1, left alone, as
    // absent.
    r.session.devices.pads[0].present = 1;
    // Dispatches by plain address, since these are the program's own routines, and leaves the
    // result of the dispatch unchecked.
    const auto call_at = [&r](std::uint32_t address, std::uint32_t a0, std::uint32_t a1) {
        r.ctx.gpr[4] = execution::sign_extend_32(a0);
        r.ctx.gpr[5] = execution::sign_extend_32(a1);
        guest_os::dispatch(&r.session, static_cast<std::int32_t>(address), r.window, &r.ctx);
    };
    call_at(sym::guest_cont_init, queue, buffer);
    EXPECT_TRUE(r.session.controller_initialized);
    EXPECT_FALSE(r.session.si_deadline_mode);

    // An SI read before any answered block leaves the guest buffer as the routine left it.
    execution::store_u8(r.window, pads, 0x77);
    // Direction 0 reads from the PIF into guest memory and 1 writes to it. Nothing has been
    // written yet, so there is no reply to deliver, but the transfer still owes its completion.
    call_at(sym::guest_si_raw_start_dma, 0, pads);
    EXPECT_EQ(r.byte(pads), 0x77);
    EXPECT_EQ(r.session.si_pending, 1u);

    // Two status commands of six bytes each: send 1 byte, receive 3, command 0, then room for the
    // three reply bytes. 0xFE ends the list.
    const std::uint8_t block[] = {1, 3, 0, 0xFF, 0xFF, 0xFF, 1, 3, 0, 0xFF, 0xFF, 0xFF, 0xFE};
    for (std::uint32_t i = 0; i < 64; ++i) execution::store_u8(r.window, buffer + i, i < sizeof block ? block[i] : 0);
    // A nonzero last byte asks the PIF to process the block; left at 0, the block would not be
    // answered.
    execution::store_u8(r.window, buffer + 63, 1);
    call_at(sym::guest_si_raw_start_dma, 1, buffer);
    EXPECT_TRUE(r.session.devices.pending_pif_reply_valid);
    EXPECT_EQ(r.byte(buffer + 3), 0xFF) << "the write leaves the guest's block alone";
    // The read delivers the reply held since the write and uses it up, so another read would not
    // get it again.
    call_at(sym::guest_si_raw_start_dma, 0, pads);
    EXPECT_FALSE(r.session.devices.pending_pif_reply_valid);
    // Port 0 gets 5, 0, 0 in its reply bytes. Port 1 has no controller, so its receive length 3
    // becomes 0x83 and its reply bytes stay 0xFF.
    const std::uint8_t answered[] = {1, 3, 0, 5, 0, 0, 1, 0x83, 0, 0xFF, 0xFF, 0xFF, 0xFE};
    for (std::uint32_t i = 0; i < sizeof answered; ++i) EXPECT_EQ(r.byte(pads + i), answered[i]) << i;
    EXPECT_EQ(r.byte(pads + 63), 0);
    EXPECT_EQ(r.session.si_pending, 3u) << "every raw DMA owes one completion";
    expect_trap(
        [] {
            DevicesRig bad;
            // Needed to reach the direction check; without the routines bound, the call would trap
            // as unavailable instead.
            bad.bind_guest_controller_routines();
            bad.ctx.gpr[4] = 2;
            bad.ctx.gpr[5] = execution::sign_extend_32(buffer);
            guest_os::dispatch(&bad.session, static_cast<std::int32_t>(sym::guest_si_raw_start_dma), bad.window,
                                     &bad.ctx);
        },
        "si", "raw-dma-direction", sym::guest_si_raw_start_dma);
}

TEST(NativeDevices, PifStatusCommandsAreAnsweredOnlyWhenWellFormed) {
    using Block = std::array<std::uint8_t, 64>;
    // Pads the given bytes with zeros to 64 and sets the last byte, so each case asks to be
    // processed and can be refused only for its commands.
    const auto block_of = [](std::initializer_list<std::uint8_t> head) {
        Block b{};
        std::copy(head.begin(), head.end(), b.begin());
        b[63] = 1;
        return b;
    };
    struct Case {
        const char* name;
        Block block;
        std::uint32_t mask;
        bool answered;
        std::vector<std::uint8_t> head;   // the first bytes afterwards
    };
    // In the second case the 0 skips channel 0 and the 0xFF after it uses no channel, so the
    // command falls to channel 1, which mask 2 connects; its command byte 0xFF is answered like 0.
    // In the fifth-channel case four zeros use up channels 0 to 3, so the command after them has
    // no port.
    const std::vector<Case> cases = {
        {"port 0 connected, port 1 absent", block_of({1, 3, 0, 0xFF, 0xFF, 0xFF, 1, 3, 0, 0xFF, 0xFF, 0xFF, 0xFE}), 1, true,
         {1, 3, 0, 5, 0, 0, 1, 0x83, 0, 0xFF, 0xFF, 0xFF, 0xFE}},
        {"a skipped channel and padding", block_of({0, 0xFF, 1, 3, 0xFF, 0, 0, 0, 0xFE}), 2, true,
         {0, 0xFF, 1, 3, 0xFF, 5, 0, 0, 0xFE}},
        {"no command", block_of({0xFE}), 1, false, {0xFE}},
        {"a read command", block_of({1, 4, 1, 0, 0, 0, 0, 0xFE}), 1, false, {1, 4, 1, 0}},
        {"a fifth channel", block_of({0, 0, 0, 0, 1, 3, 0, 0, 0, 0, 0xFE}), 0xF, false, {0, 0, 0, 0, 1, 3, 0, 0}},
        {"no end mark", block_of({1, 3, 0, 0, 0, 0}), 1, false, {1, 3, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Block block = c.block;
        EXPECT_EQ(answer_pif_status_commands(block, c.mask), c.answered);
        // For a refused block `head` repeats the input, which shows that nothing was written
        // before the refusal.
        EXPECT_TRUE(std::equal(c.head.begin(), c.head.end(), block.begin()));
        EXPECT_EQ(block[63], c.answered ? 0 : 1);
    }
    // The commands are the same kind that succeed above; only the cleared last byte makes the call
    // refuse them.
    Block unready = block_of({1, 3, 0, 0, 0, 0, 0xFE});
    unready[63] = 0;
    EXPECT_FALSE(answer_pif_status_commands(unready, 1));
    // The fourth field is `present`, so ports 1 and 3 are connected and set bits 1 and 3.
    const std::array<PadRecord, 4> pads_records{PadRecord{}, PadRecord{0, 0, 0, 1, 0}, PadRecord{}, PadRecord{0, 0, 0, 1, 0}};
    EXPECT_EQ(connected_controller_mask(pads_records), 0b1010u);
}

TEST(NativeDevices, FlashPagesAgainstTheStore) {
    DevicesRig r;
    EXPECT_EQ(r.call_os(SdkRoutine::flash_init), std::int64_t{flash_handle} - 0x1'0000'0000);
    EXPECT_EQ(r.call_os(SdkRoutine::flash_sector_erase, 1'024), -1) << "the store refuses the page";
    // 1023 is the last page, so this and the refused 1024 pin down the limit from both sides.
    EXPECT_EQ(r.call_os(SdkRoutine::flash_sector_erase, 1'023), 0);
    EXPECT_EQ(r.saves.flash_saves, 0u) << "no save path, no save";

    // The page is filled with 0 to 127 in the last 128 bytes of RAM, so a misplaced byte shows in
    // the comparison and the end of the range is tested too.
    for (std::uint32_t i = 0; i < 128; ++i) execution::store_u8(r.window, 0x8040'0000u - 128 + i, static_cast<std::uint8_t>(i));
    EXPECT_EQ(r.call_os(SdkRoutine::flash_write_buffer, io_message, 0, 0x8040'0000u - 128, queue), 0)
        << "a buffer ending at the end of RAM";
    // Writes the buffered bytes to the page, so it has to follow the buffer write and not precede
    // it.
    EXPECT_EQ(r.call_os(SdkRoutine::flash_write_array, 1'023), 0);
    r.stack_words({1, queue});
    EXPECT_EQ(r.call_os(SdkRoutine::flash_read_array, io_message, 0, 1'023, buffer), 0);
    for (std::uint32_t i = 0; i < 128; ++i) EXPECT_EQ(r.byte(buffer + i), i);
    // The buffer write and the array read each post a message; the erase and the array write
    // answer directly and post none.
    EXPECT_EQ(r.get(queue + mesg_queue::valid_count), 2u) << "both completions posted";

    r.call_os(SdkRoutine::flash_read_id, buffer, buffer + 4);
    EXPECT_EQ(r.get(buffer), 0x1111'8001u);
    EXPECT_EQ(r.get(buffer + 4), 0x00C2'001Eu);
}

TEST(NativeDevices, RspTasksRunThroughTheBridge) {
    DevicesRig r;
    // Event 4 is the SP event; its message 0x44 is what the audio task must leave in the queue.
    r.call_os(SdkRoutine::set_event_mesg, 4, queue, 0x44);
    r.put(task, 2);
    r.call_os(SdkRoutine::sp_task_load, task);
    r.call_os(SdkRoutine::sp_task_start_go, task);
    EXPECT_EQ(r.get(queue_messages), 0x44u) << "the SP completion";
    // Starting a task uses up the load, which is why the loop below loads again before each start.
    EXPECT_EQ(r.session.rsp_tasks().loaded_task, 0u);

    // A graphics task with the scene capture: a display list size of 27 prepares, another value
    // appends an empty scene; the prepared scene is submitted when its task word says so.
    r.bridge.capture_preparation = true;
    // The session holds a pointer to this local, so it must outlive the task starts below.
    std::uint32_t target = 1'000;
    r.session.retrace_target = &target;
    r.bridge.record.task_words = {0, 27};
    for (const std::uint32_t size : {27u, 12u}) {
        r.put(task, 1);
        // The size of the display list is the word at offset 52 of the task.
        r.put(task + 52, size);
        r.call_os(SdkRoutine::sp_task_load, task);
        r.call_os(SdkRoutine::sp_task_start_go, task);
    }
    // "audio" comes from the first task. Size 27 then gives "prepare" and size 12 "empty-scene",
    // each followed by a submission with flag 1.
    EXPECT_EQ(r.bridge.log, (std::vector<std::string>{"audio", "prepare", "submit 1", "empty-scene", "submit 1"}));
    EXPECT_EQ(r.call_os(SdkRoutine::sp_task_yielded), 0);
    EXPECT_TRUE(r.console.finished.empty()) << "without the leaf checks the SP model is left alone";
}

TEST(NativeDevices, RspCompletionOnTheSpModel) {
    DevicesRig r;
    r.session.guest_leaf_checks = true;
    // Present, started, status 0 and no DMA: a running task. The completion adds 0x203 to the
    // status.
    r.console.sp = {true, true, 0x000, 0};
    complete_rsp_task(r.session, task);
    EXPECT_EQ(r.console.finished, std::vector<std::uint32_t>{0x203});
    r.console.sp = {true, true, 0x040, 0};
    complete_rsp_task(r.session, task);
    // 0x040 | 0x203 = 0x243, so the bits already set survive the completion.
    EXPECT_EQ(r.console.finished.back(), 0x243u) << "interrupt on break stays; the pending flag is the port's to clear";
    expect_trap(
        [] {
            DevicesRig halted;
            halted.session.guest_leaf_checks = true;
            // Bit 0 of the status is the halt bit. A task said to be running on a halted SP is a
            // contradiction, so the completion traps, naming the task's address.
            halted.console.sp = {true, true, 0x001, 0};
            complete_rsp_task(halted.session, task);
        },
        "rsp", "completion-status", task);
}

TEST(NativeDevices, CachesMaskAndAddresses) {
    DevicesRig r;
    const std::uint64_t before = r.session.journal.counts[journal_event::cache_operation];
    // An empty range is accepted even at an address outside the direct-mapped RAM, and still
    // counts as a cache operation.
    r.call_os(SdkRoutine::inval_dcache, 0x0000'0010u, 0);
    // 0x803FFF80 + 128 = 0x80400000, the very end of RAM. The trap case above goes one byte
    // further.
    r.call_os(SdkRoutine::writeback_dcache, 0x803F'FF80u, 128);
    EXPECT_EQ(r.session.journal.counts[journal_event::cache_operation], before + 2);
    EXPECT_EQ(r.call_os(SdkRoutine::set_int_mask, 0x003F'FF01u), 0) << "the first mask is 0";
    // The call returns the mask it replaces, here the one set just before.
    EXPECT_EQ(r.call_os(SdkRoutine::set_int_mask, 0), 0x003F'FF01);
    // An address in the uncached segment loses its segment bits: 0xA0001000 gives 0x1000. The two
    // addresses after it lie outside the direct-mapped segments and come back unchanged, the last
    // one sign-extended.
    EXPECT_EQ(r.call_os(SdkRoutine::virtual_to_physical, 0xA000'1000u), 0x1000);
    EXPECT_EQ(r.call_os(SdkRoutine::virtual_to_physical, 0x0040'1000u), 0x0040'1000);
    EXPECT_EQ(r.call_os(SdkRoutine::virtual_to_physical, 0xC000'1000u), std::int64_t{0xC000'1000u} - 0x1'0000'0000);
}

}  // namespace
}  // namespace zvk::guest_os::testing
