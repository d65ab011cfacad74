/*
 * Brings images up to date with guest RAM by comparing only pages that may differ. Write watches
 * on the guest views and on each image feed a per-image set of stale pages, which copy_changed
 * compares and then clears. Without usable watches it falls back to comparing the whole span.
 */
#include "graphics/ram_page_tracker.h"

#include <algorithm>

#include "graphics/materialize.h"

namespace zvk::graphics {
namespace {

constexpr std::size_t page = 4096;

}  // namespace

// Dropping the image entries makes each image start fully stale again, since the new watches know
// nothing of earlier writes.
void RamPageTracker::watch_guest(std::span<std::uint8_t* const> views) {
    m_guest.clear();
    m_images.clear();
    for (std::uint8_t* view : views) {
        std::unique_ptr<platform::WriteWatch> watch = platform::WriteWatch::open(view, guest_ram_size);
        if (watch == nullptr) {
            m_guest.clear();  // a view unwatched would hide its writes
            return;
        }
        m_guest.push_back(std::move(watch));
    }
}

void RamPageTracker::take(platform::WriteWatch& watch, Pages& pages) {
    m_scratch.clear();
    // If the watch cannot report, every page counts as written: extra compares, but no missed
    // change.
    if (!watch.take_written(m_scratch)) {
        pages.set();
        return;
    }
    for (const platform::WrittenPages& r : m_scratch)
        for (std::size_t p = r.begin / page; p < std::min(r.end / page, page_count); ++p) pages.set(p);
}

RamPageTracker::Image& RamPageTracker::entry_of(const std::shared_ptr<AlignedImage>& image) {
    std::erase_if(m_images, [](const Image& e) { return e.image.expired(); });
    const auto found = std::find_if(m_images.begin(), m_images.end(),
                                    [&](const Image& e) { return e.address == image.get() && e.image.lock() == image; });
    if (found != m_images.end()) return *found;
    Image& added = m_images.emplace_back();
    added.image = image;
    added.address = image.get();
    added.watch = platform::WriteWatch::open(image->data(), guest_ram_size);
    // Nothing is known about a new image's contents, so its first copy compares all pages.
    added.stale.set();
    return added;
}

void RamPageTracker::copy_changed(std::span<const std::uint8_t> guest, const std::shared_ptr<AlignedImage>& image,
                                  std::vector<ByteRange>* changed) {
    if (!watching() || guest.size() != guest_ram_size) {
        copy_changed_pages(guest, image->data(), 0, changed, nullptr);
        return;
    }
    Image& target = entry_of(image);
    // Guest writes since the last sync may make any tracked image stale.
    Pages written;
    for (const std::unique_ptr<platform::WriteWatch>& watch : m_guest) take(*watch, written);
    // Taking the guest's writes consumes them, so every image must record them now, not just the
    // target.
    for (Image& e : m_images) e.stale |= written;
    if (target.watch != nullptr) take(*target.watch, target.stale);
    else target.stale.set();

    // Runs of stale pages through the one page compare, so ranges come out as a whole compare's.
    for (std::size_t p = 0; p < page_count;) {
        if (!target.stale.test(p)) {
            ++p;
            continue;
        }
        // Stale pages 2, 3 and 7 give two compares: 0x2000 to 0x4000 and 0x7000 to 0x8000.
        std::size_t end = p;
        while (end < page_count && target.stale.test(end)) ++end;
        copy_changed_pages(guest.subspan(p * page, (end - p) * page), image->data() + p * page, p * page, changed,
                           nullptr);
        p = end;
    }
    target.stale.reset();
    // The copy's own writes leave the image equal to guest RAM: forget them.
    if (target.watch != nullptr) {
        m_scratch.clear();
        if (!target.watch->take_written(m_scratch)) target.stale.set();
    }
}

}  // namespace zvk::graphics
