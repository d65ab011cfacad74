#pragma once
// Brings the pooled task images up to guest RAM by comparing only the pages that may differ: the
// pages written in guest RAM, through any of its views, or in the image itself since the image
// was last brought up. Where the host cannot watch writes every page is compared, as before.

#include <bitset>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "graphics/renderer_host.h"
#include "platform/write_watch.h"

namespace zvk::graphics {

class RamPageTracker {
public:
    /// Watches guest RAM at every mapping of its `guest_ram_size` bytes (the same memory seen at
    /// several addresses, so a write through any of them is seen). Without a view, or when any
    /// view cannot be watched, nothing is watched and every sync compares every page.
    void watch_guest(std::span<std::uint8_t* const> views);
    bool watching() const noexcept { return !m_guest.empty(); }

    /// Copies the pages of `guest` (guest_ram_size bytes) that differ into the image's first
    /// guest_ram_size bytes and appends each as a changed range, exactly as a compare of every
    /// page would.
    void copy_changed(std::span<const std::uint8_t> guest, const std::shared_ptr<AlignedImage>& image,
                      std::vector<ByteRange>* changed);

private:
    static constexpr std::size_t page_count = guest_ram_size / 4096;
    using Pages = std::bitset<page_count>;
    struct Image {
        std::weak_ptr<AlignedImage> image;
        const AlignedImage* address = nullptr;
        std::unique_ptr<platform::WriteWatch> watch;  // null: the image's own writes are unknown
        Pages stale;                                  // may differ from guest RAM
    };
    /// Adds what `watch` saw to `pages`; every page when the look fails.
    void take(platform::WriteWatch& watch, Pages& pages);
    Image& entry_of(const std::shared_ptr<AlignedImage>& image);

    std::vector<std::unique_ptr<platform::WriteWatch>> m_guest;
    std::vector<Image> m_images;
    std::vector<platform::WrittenPages> m_scratch;
};

}  // namespace zvk::graphics
