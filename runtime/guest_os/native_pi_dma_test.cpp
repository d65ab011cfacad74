/*
 * Tests `native_pi_start_dma` against a guest RAM in which an idle PI manager is laid out by hand.
 * `PiFixture` holds that RAM, an image and a request that is accepted as it stands; tests alter a
 * word or a request field and then call `run`. The decline test compares the whole RAM before and
 * after the call, while the other tests read back what the transfer wrote.
 */
#include "runtime/guest_os/internal/native_pi_dma.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace zvk::guest_os {
namespace {

constexpr std::uint32_t ram_bytes = 0x40'0000;
// The records are packed but apart: the 432-byte thread record at 0x800A7010 ends at 0x800A71C0,
// exactly where the command queue starts, which the overlap test has to accept.
constexpr std::uint32_t tail = 0x800A'7000;
constexpr std::uint32_t thread = 0x800A'7010;
constexpr std::uint32_t command_queue = 0x800A'71C0;
constexpr std::uint32_t event_queue = 0x800A'7200;
constexpr std::uint32_t access_queue = 0x800A'7240;
constexpr std::uint32_t return_queue = 0x800A'7280;
constexpr std::uint32_t io_message = 0x800A'72C0;
constexpr std::uint32_t destination = 0x800A'7400;
constexpr std::uint32_t stack = 0x800B'0000;

// The PI manager idle, as the console OS leaves it between commands, and an image of counting bytes.
struct PiFixture {
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(ram_bytes, 0);
    std::vector<std::uint8_t> image = std::vector<std::uint8_t>(0x10'0000, 0);
    PiDmaRequest request{io_message, 0, 0, 0x1000'2000, destination, 64, return_queue, stack};

    PiFixture() {
        // 7 is odd, so 256 consecutive bytes all differ and a misplaced byte shows. Offset 0x2000
        // holds 1 and 0x2040 holds 193, so a copy running past 64 bytes would alter the zeroed RAM
        // behind it.
        for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 1);
        put(tail, 0);
        put(tail + 4, 0xFFFF'FFFF);
        put(thread, tail);
        put(thread + 4, 150);
        put(thread + 8, command_queue);
        put(thread + 16, 0x0008'0000);
        queue(command_queue, thread, 8, 0);
        queue(event_queue, tail, 1, 0);
        // Count 1, with the zero already in its slot, stands for the free access token.
        queue(access_queue, tail, 1, 1);
        queue(return_queue, tail, 1, 0);
        put(os_pi_manager_address, 1);
        put(os_pi_manager_address + 4, thread);
        put(os_pi_manager_address + 8, command_queue);
        put(os_pi_manager_address + 12, event_queue);
        put(os_pi_manager_address + 16, access_queue);
        put(io_message, 0x0000'00AB);   // status byte kept
    }
    // Sets up a queue with `first` 0 and its message array 32 bytes after its start, which is why
    // a case pokes `access_queue + 32`. `mt` is the waiting thread, or `tail` when there is none.
    void queue(std::uint32_t q, std::uint32_t mt, std::uint32_t count, std::uint32_t valid) {
        put(q, mt);
        put(q + 4, tail);
        put(q + 8, valid);
        put(q + 12, 0);
        put(q + 16, count);
        put(q + 20, q + 32);
    }
    GuestMemoryView view() { return {ram.data(), ram.size(), host_order_words}; }
    // ASSERT_TRUE needs a function returning void, and a failure leaves `put` alone, so the test
    // carries on. `word` returns a value and therefore uses EXPECT_TRUE.
    void put(std::uint32_t address, std::uint32_t value) { ASSERT_TRUE(write_guest_word(view(), address, value)); }
    std::uint32_t word(std::uint32_t address) {
        std::uint32_t v = 0;
        EXPECT_TRUE(read_guest_word(view(), address, v));
        return v;
    }
    bool run(bool enabled = true) {
        return native_pi_start_dma(view(), {image.data(), image.size()}, os_pi_manager_address, request, enabled);
    }
};

TEST(NativePiDma, DeclinesAnythingButTheIdleManagerAndChangesNothing) {
    struct Case {
        const char* name;
        std::function<void(PiFixture&)> change;
        bool enabled = true;
    };
    // Several cases sit just over a limit: image offset 0xFFFE0 leaves 32 bytes for a 64-byte
    // read, the RAM case also leaves 32, and 4,097 is one message too many.
    const Case cases[] = {
        {"disabled while the PI model is busy", [](PiFixture&) {}, false},
        {"direction 1", [](PiFixture& f) { f.request.direction = 1; }},
        {"priority 2", [](PiFixture& f) { f.request.priority = 2; }},
        {"size 0", [](PiFixture& f) { f.request.size = 0; }},
        {"odd size", [](PiFixture& f) { f.request.size = 63; }},
        {"odd RAM address", [](PiFixture& f) { f.request.ram_address += 1; }},
        {"odd image offset", [](PiFixture& f) { f.request.device_address += 1; }},
        {"past the image end", [](PiFixture& f) { f.request.device_address = 0x1000'0000 + 0x10'0000 - 32; }},
        {"destination past RAM", [](PiFixture& f) { f.request.ram_address = 0x8000'0000 + ram_bytes - 32; }},
        {"manager not active", [](PiFixture& f) { f.put(os_pi_manager_address, 0); }},
        {"destination over the return queue's array", [](PiFixture& f) { f.request.ram_address = return_queue + 32; }},
        {"manager thread not waiting", [](PiFixture& f) { f.put(thread + 16, 0x0004'0000); }},
        {"manager thread priority 0", [](PiFixture& f) { f.put(thread + 4, 0); }},
        {"a command pending", [](PiFixture& f) { f.put(command_queue + 8, 1); }},
        {"tail priority not -1", [](PiFixture& f) { f.put(tail + 4, 0); }},
        {"someone waits on the return queue", [](PiFixture& f) { f.put(return_queue, thread); }},
        {"the return queue holds a message", [](PiFixture& f) { f.put(return_queue + 8, 1); }},
        {"access queue holding 5", [](PiFixture& f) { f.put(access_queue + 32, 5); }},
        {"access token taken", [](PiFixture& f) { f.put(access_queue + 8, 0); }},
        {"queue count past 4,096", [](PiFixture& f) { f.put(event_queue + 16, 4'097); }},
        {"return queue over the event queue", [](PiFixture& f) { f.request.return_queue = event_queue + 8; }},
        {"message inside the manager record", [](PiFixture& f) { f.request.message = os_pi_manager_address + 4; }},
        {"stack over the message", [](PiFixture& f) { f.request.stack_pointer = io_message - 64; }},
    };
    for (const Case& c : cases) {
        PiFixture f;
        c.change(f);
        // Taken after the change, so the comparison covers what `run` did and not the setup of the
        // case.
        const std::vector<std::uint8_t> before = f.ram;
        EXPECT_FALSE(f.run(c.enabled)) << c.name;
        EXPECT_TRUE(f.ram == before) << c.name;
    }
}

TEST(NativePiDma, ServesTheReadAsTheManagerWould) {
    PiFixture f;
    f.request.priority = 1;
    ASSERT_TRUE(f.run());
    // Comes to 0x000B01AB: the priority in the second-lowest byte, and the fixture's 0xAB kept in
    // the lowest.
    EXPECT_EQ(f.word(io_message), (11u << 16) | (1u << 8) | 0xABu);
    EXPECT_EQ(f.word(io_message + 4), return_queue);
    EXPECT_EQ(f.word(io_message + 8), destination);
    EXPECT_EQ(f.word(io_message + 12), 0x1000'2000u);
    EXPECT_EQ(f.word(io_message + 16), 64u);
    EXPECT_EQ(f.word(io_message + 20), 0u);
    // The XOR with 3 undoes the host-order storage: the first destination byte, offset 0xA7400,
    // lies at index 0xA7403.
    for (std::uint32_t i = 0; i < 64; ++i)
        EXPECT_EQ(f.ram[(destination - 0x8000'0000 + i) ^ 3], f.image[0x2000 + i]) << i;
    EXPECT_EQ(f.ram[(destination - 0x8000'0000 + 64) ^ 3], 0u) << "nothing past the size";
    const QueueSnapshot q = read_queue_snapshot(f.view(), return_queue);
    EXPECT_EQ(q.valid_count, 1u);
    EXPECT_EQ(f.word(q.msg + 4 * q.first), io_message);
}

TEST(NativePiDma, ADeviceAddressBelowTheCartridgeDomainIsAnImageOffset) {
    PiFixture f;
    f.request.device_address = 0x3000;
    // The smallest size accepted, since 0 and odd sizes are declined.
    f.request.size = 2;
    ASSERT_TRUE(f.run());
    EXPECT_EQ(f.ram[(destination - 0x8000'0000) ^ 3], f.image[0x3000]);
    EXPECT_EQ(f.ram[(destination - 0x8000'0000 + 1) ^ 3], f.image[0x3001]);
}

}  // namespace
}  // namespace zvk::guest_os
