#pragma once
// The renderer host: the one object through which the game program drives the renderer. It owns
// the renderer application and keeps the renderer's own copy of guest RAM (8 MiB: guest RDRAM
// below 4 MiB, the relocated graphics overlays above), which the RAM-image operations keep equal
// to the image of the task being drawn and whose framebuffer bytes they write back into guest RAM.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "graphics/game_hooks.h"
#include "runtime/execution/memory_map.h"

namespace Kiln {
class Application;
struct GBI;
}
namespace rhi {
class RenderBuffer;
}

namespace zvk::graphics {

class FrameDiagnostics;

inline constexpr std::size_t renderer_ram_size = 0x800000;  // 8 MiB
inline constexpr std::size_t guest_ram_size = execution::rdram_size;  // 4 MiB

/// A byte range [begin, end) of an 8 MiB image.
struct ByteRange {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

/// Result codes of the host's operations.
namespace host_result {
inline constexpr std::uint32_t ok = 0, no_window = 1, bad_rate = 2, bad_span = 3, libraries_missing = 4,
                               invalid_api = 5, api_unavailable = 6, device_unavailable = 7, hook_unavailable = 8,
                               bad_address = 11, hook_failed = 13, not_ready = 14, exception = 15,
                               ranges_armed = 16, override_required = 17, device_lost = 18, out_of_memory = 19,
                               device_refused = 20, list_refused = 21;
}

/// An 8 MiB buffer aligned to a 4 KiB page, zero at construction.
class AlignedImage {
public:
    AlignedImage();
    std::uint8_t* data() noexcept { return m_bytes.get(); }
    const std::uint8_t* data() const noexcept { return m_bytes.get(); }
    static constexpr std::size_t size() noexcept { return renderer_ram_size; }
    std::span<std::uint8_t> span() noexcept { return {data(), size()}; }

private:
    struct Free {
        void operator()(std::uint8_t* p) const noexcept;
    };
    std::unique_ptr<std::uint8_t, Free> m_bytes;
};

/// Destroys the application through the function its builder set, since the application's type
/// is complete only there: `ApplicationHandle(application, {[](Kiln::Application* a) noexcept {
/// delete a; }})`. Without a function nothing is destroyed.
struct ApplicationDelete {
    void (*destroy)(Kiln::Application*) noexcept = nullptr;
    void operator()(Kiln::Application* application) const noexcept {
        if (destroy != nullptr) destroy(application);
    }
};
using ApplicationHandle = std::unique_ptr<Kiln::Application, ApplicationDelete>;

/// Where the displayed VI image lies in the RAM image, as the last import computed it.
struct ViImageRange {
    std::uint32_t start = 0;             // RAM address of the first byte
    std::uint64_t line_length = 0;       // pixels
    std::uint64_t line_count = 0;
    std::uint64_t bytes_per_pixel = 0;
    friend bool operator==(const ViImageRange&, const ViImageRange&) = default;
};

struct RendererHost {
    /// Zeroed images; the display lists are read from the snapshot buffer until the first upload.
    RendererHost();
    ~RendererHost();
    RendererHost(const RendererHost&) = delete;
    RendererHost& operator=(const RendererHost&) = delete;

    GameHookSettings hook_settings;             // its switch gates the frame-blend recognition
    std::array<std::uint8_t, 64> cartridge_header{};
    AlignedImage ram_image;                     // the renderer's view of RAM
    AlignedImage shadow;                        // what the RAM image last received from the game
    AlignedImage snapshot;                      // the display-list snapshot buffer
    std::span<std::uint8_t> snapshot_span;      // what display lists are read from
    std::array<std::uint8_t, 4096> dmem{};
    std::array<std::uint8_t, 4096> imem{};
    std::uint32_t mi_interrupt = 0;
    std::array<std::uint32_t, 8> dp_registers{};
    ApplicationHandle application;
    bool developer_mode = false;
    bool ready = false;
    bool application_created = false;
    bool write_back = false;                    // the RAM image is written back through the host
    bool gpu_copy_off = false;                  // "Copy with GPU" off at creation
    bool ranges_armed = false;
    std::vector<ByteRange> recorded_ranges;     // framebuffer bytes the last frame wrote
    std::vector<ByteRange> written_back_ranges; // what the last write-back copied into guest RAM
    std::uint64_t generation = 0;               // RAM-image generation; never 0 once synchronised
    std::uint64_t framebuffer_flush_us = 0;
    ViImageRange vi_image_range;                // rewritten by every VI import
    bool device_fault_reported = false;         // the renderer's stop message was printed
    /// The performance capture, the GPU timing and the frame capture; made with the application.
    std::unique_ptr<FrameDiagnostics> diagnostics;
    /// The game hook context with the game's command table the display lists run with.
    std::unique_ptr<HookContextCell> hook_cell;
    /// The renderer's valid framebuffers as byte ranges of the RAM image, set by whoever builds
    /// the application; the full synchronisation leaves them out of its copy. Empty: none.
    std::function<std::vector<ByteRange>()> framebuffer_ranges;

    /// What every RAM-image operation needs: the host is ready and its application exists.
    bool operational() const noexcept { return ready && application != nullptr; }
};

// ---- RAM image synchronisation -------------------------------------------------------------

/// Copies a whole 8 MiB span: mode 1 compares and copies 4 KiB pages (nothing for the same
/// memory), any other mode reverses the bytes of every 32-bit word. 3 for a span not 8 MiB.
std::uint32_t copy_rdram_image(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination,
                               std::uint32_t mode);
/// Brings the host's RAM image up to the task's image before a frame is submitted: with the
/// write-back on and mode 1 only what changed since the generation the task's buffer came back
/// with, otherwise a full synchronisation. 14 not operational, 16 ranges armed, 3 a bad span or
/// range; a refusal changes nothing.
std::uint32_t upload_task_ram_image(RendererHost* host, std::span<std::uint8_t> task_image, std::uint32_t mode,
                                    std::uint64_t task_generation, std::span<const ByteRange> task_changed);
/// Copies the framebuffer ranges the last frame recorded into guest RAM, after checking that the
/// game left them as the task's image holds them (16 when it did not; guest RAM stays as it is).
/// 14 not operational, neither write-back nor GPU copy off, or nothing armed; 3 a bad span or range.
std::uint32_t write_back_rendered_ranges(RendererHost* host, std::span<const std::uint8_t> task_image,
                                         std::span<std::uint8_t> guest_ram);
/// Copies the host's RAM image into a whole 8 MiB span with `copy_rdram_image`; 14 not operational.
std::uint32_t sync_renderer_rdram(RendererHost* host, std::span<std::uint8_t> destination, std::uint32_t mode);
/// 0 without host.
std::uint64_t renderer_ram_generation(const RendererHost* host) noexcept;
/// The next RAM-image generation (never 0): the image changed outside any recorded range.
void advance_ram_generation(RendererHost& host) noexcept;
/// Copies guest bytes [begin, end) into the RAM image at the same offsets and adds the range to
/// `written_back` (kept sorted and disjoint), so that the next upload takes it from the task's
/// image. 3 unless the RAM image is 8 MiB, the guest span at most 8 MiB, the range non-empty
/// inside the guest span and every written-back range valid; a refusal changes nothing.
std::uint32_t import_guest_range(std::span<const std::uint8_t> guest, std::span<std::uint8_t> ram_image, ByteRange range,
                                 std::vector<ByteRange>& written_back);

/// The renderer's sync-wait totals of the calling thread: nanoseconds and counts of its draw,
/// transform, render, fence, texture and queue waits, in that order.
struct SyncWaitTotals {
    std::array<std::uint64_t, 6> wait_ns{};
    std::array<std::uint64_t, 6> counts{};
};
SyncWaitTotals read_sync_wait_totals() noexcept;
/// Arms or disarms the calling thread's totals; returns whether they were armed.
bool arm_sync_wait_totals(bool armed) noexcept;

}  // namespace zvk::graphics
