#pragma once
// The memory of the transactional translations (the game's inflate translated a second time):
// every store goes to a private shadow copy of its 4 KiB page, loads read the shadow where a page
// has one and guest RAM elsewhere, and nothing reaches RAM until the caller commits. Any doubt
// raises `InflateTransaction::Rejected`, which unwinds through the translations to the caller.
// The image library of every program defines `transactional_inflate`.

#include <cstdint>
#include <cstring>
#include <new>

#include "runtime/execution/guest_context.h"

// The transactional translations are large functions, where the compiler would stop inlining the
// transaction's accesses; they are the whole of their work.
#define ZVK_INFLATE_HOT [[gnu::always_inline]] inline

namespace zvk::execution {

inline constexpr std::uint32_t shadow_page_bytes = 4096;
inline constexpr std::uint32_t shadow_page_count = 1024;   // 4 MiB of guest RAM

/// One page of guest RAM in RAM storage order (32-bit words in host order), with a bit per
/// written byte: bit b of word w marks byte 64 x w + b.
struct ShadowPage {
    std::uint8_t data[shadow_page_bytes];
    std::uint64_t dirty[64];
    std::uint64_t page;

    void fill_dirty_bits(std::uint64_t value) noexcept {
        for (std::uint64_t& word : dirty) word = value;
    }
};

/// A host thread's page slots; each owns at most one page, allocated on first need and kept.
struct ShadowPagePool {
    ShadowPage* slots[shadow_page_count] = {};
};

/// The RAM offset of a sign-extended KSEG0 guest address inside 4 MiB of RAM, or false.
inline bool inflate_ram_offset(std::uint64_t address, std::uint64_t& offset) noexcept {
    offset = address + 0x8000'0000ull;
    return offset < 0x40'0000ull;
}

class InflateTransaction {
public:
    /// What ends an attempt: one outcome text.
    struct Rejected {
        const char* outcome;
    };

    InflateTransaction(std::uint8_t* ram, ShadowPagePool& pool, std::int64_t destination, std::uint32_t declared) noexcept
        : m_ram(ram), m_pool(pool), m_destination(destination), m_declared(declared),
          m_work(static_cast<std::int32_t>((static_cast<std::uint64_t>(declared) + 1024) * 64 > 0x7FFF'FFFFull
                                               ? 0x7FFF'FFFF
                                               : (static_cast<std::uint64_t>(declared) + 1024) * 64)) {}
    InflateTransaction(const InflateTransaction&) = delete;
    InflateTransaction& operator=(const InflateTransaction&) = delete;

    [[noreturn, gnu::cold, gnu::noinline]] static void reject(const char* outcome) { throw Rejected{outcome}; }

    // The checked converters: the RAM offset of a byte (XOR 3), a halfword (even, XOR 2) or a word
    // (a multiple of 4), "invalid-guest-address" otherwise.
    ZVK_INFLATE_HOT static std::uint64_t byte_offset(std::uint64_t address) {
        std::uint64_t o;
        if (!inflate_ram_offset(address, o)) reject("invalid-guest-address");
        return o ^ 3u;
    }
    ZVK_INFLATE_HOT static std::uint64_t half_offset(std::uint64_t address) {
        std::uint64_t o;
        if ((address & 1u) != 0 || !inflate_ram_offset(address, o)) reject("invalid-guest-address");
        return o ^ 2u;
    }
    ZVK_INFLATE_HOT static std::uint64_t word_offset(std::uint64_t address) {
        std::uint64_t o;
        if ((address & 3u) != 0 || !inflate_ram_offset(address, o)) reject("invalid-guest-address");
        return o;
    }

    ZVK_INFLATE_HOT std::uint8_t load_byte(std::uint64_t base, std::int64_t offset) const {
        return *read_at(byte_offset(base + static_cast<std::uint64_t>(offset)));
    }
    ZVK_INFLATE_HOT std::uint16_t load_half(std::uint64_t base, std::int64_t offset) const {
        std::uint16_t v;
        std::memcpy(&v, read_at(half_offset(base + static_cast<std::uint64_t>(offset))), 2);
        return v;
    }
    ZVK_INFLATE_HOT std::uint32_t load_word(std::uint64_t base, std::int64_t offset) const {
        std::uint32_t v;
        std::memcpy(&v, read_at(word_offset(base + static_cast<std::uint64_t>(offset))), 4);
        return v;
    }

    ZVK_INFLATE_HOT void store_byte(std::int64_t offset, std::uint64_t base, std::uint8_t value) {
        write_at(byte_offset(base + static_cast<std::uint64_t>(offset)), &value, 1);
    }
    ZVK_INFLATE_HOT void store_half(std::int64_t offset, std::uint64_t base, std::uint16_t value) {
        write_at(half_offset(base + static_cast<std::uint64_t>(offset)), &value, 2);
    }
    ZVK_INFLATE_HOT void store_word(std::int64_t offset, std::uint64_t base, std::uint32_t value) {
        write_at(word_offset(base + static_cast<std::uint64_t>(offset)), &value, 4);
    }
    /// A decoded byte into the output: only at destination + produced, and only below the
    /// declared size.
    ZVK_INFLATE_HOT void store_output_byte(std::int64_t offset, std::uint64_t base, std::uint8_t value) {
        const std::uint64_t address = base + static_cast<std::uint64_t>(offset);
        if (m_produced >= m_declared ||
            address != static_cast<std::uint64_t>(m_destination) + static_cast<std::uint64_t>(m_produced))
            reject("unexpected-output-write");
        store_byte(offset, base, value);
        ++m_produced;
    }
    /// The guest's store-word-left of register zero: the bytes from the address to its word's end
    /// become zero.
    void store_word_left_zero(std::uint64_t address) {
        const std::uint64_t aligned = word_offset(address & ~std::uint64_t{3});
        std::uint32_t v;
        std::memcpy(&v, read_at(aligned), 4);
        v &= ~(0xFFFF'FFFFu >> (8u * static_cast<std::uint32_t>(address & 3u)));
        write_at(aligned, &v, 4);
    }
    /// One work unit; "decode-work-limit" once they are spent.
    ZVK_INFLATE_HOT void charge_work() {
        if (m_work == 0) {
            m_work = -1;
            reject("decode-work-limit");
        }
        --m_work;
    }

    /// Copies every written byte into RAM, page by page in order of first touch.
    void commit() noexcept {
        for (std::uint64_t k = 0; k < m_pages_in_use; ++k) {
            const ShadowPage& p = *m_pool.slots[k];
            std::uint8_t* ram_page = m_ram + p.page * shadow_page_bytes;
            for (std::uint32_t w = 0; w < 64; ++w) {
                for (std::uint64_t bits = p.dirty[w]; bits != 0; bits &= bits - 1) {
                    const std::uint32_t b = 64 * w + static_cast<std::uint32_t>(__builtin_ctzll(bits));
                    ram_page[b] = p.data[b];
                }
            }
        }
    }

    std::int64_t destination() const noexcept { return m_destination; }
    std::uint32_t declared() const noexcept { return m_declared; }
    std::uint32_t produced() const noexcept { return m_produced; }
    std::int32_t work() const noexcept { return m_work; }
    std::uint64_t pages_in_use() const noexcept { return m_pages_in_use; }

private:
    ZVK_INFLATE_HOT const std::uint8_t* read_at(std::uint64_t ram_offset) const noexcept {
        const ShadowPage* p = m_shadow[ram_offset >> 12];
        return p != nullptr ? p->data + (ram_offset & 0xFFFu) : m_ram + ram_offset;
    }
    ZVK_INFLATE_HOT void write_at(std::uint64_t ram_offset, const void* value, std::uint32_t size) {
        ShadowPage* const shadow = m_shadow[ram_offset >> 12];
        ShadowPage& p = shadow != nullptr ? *shadow : page_in(ram_offset >> 12);
        const std::uint32_t b = static_cast<std::uint32_t>(ram_offset & 0xFFFu);
        std::memcpy(p.data + b, value, size);
        // The accesses are aligned to their size, so their bytes share one dirty word.
        p.dirty[b >> 6] |= ((std::uint64_t{1} << size) - 1) << (b & 63u);
    }
    [[gnu::cold, gnu::noinline]] ShadowPage& page_in(std::uint64_t page) {
        ShadowPage*& p = m_pool.slots[m_pages_in_use];
        if (p == nullptr) p = new (std::nothrow) ShadowPage;
        if (p == nullptr) reject("host-memory");
        p->page = page;
        p->fill_dirty_bits(0);
        std::memcpy(p->data, m_ram + page * shadow_page_bytes, shadow_page_bytes);
        ++m_pages_in_use;
        m_page_slots[page] = static_cast<std::uint16_t>(m_pages_in_use);
        m_shadow[page] = p;
        return *p;
    }

    std::uint8_t* m_ram;
    ShadowPagePool& m_pool;
    std::uint16_t m_page_slots[shadow_page_count] = {};   // 0, or pool slot + 1
    ShadowPage* m_shadow[shadow_page_count] = {};          // the same page, for the accesses
    std::uint64_t m_pages_in_use = 0;
    std::int64_t m_destination;
    std::uint32_t m_declared;
    std::uint32_t m_produced = 0;
    std::int32_t m_work;
};

/// The transactional translation of the program's inflate root run on `ctx` against `tx`: true
/// when the program has one (it may raise `InflateTransaction::Rejected`), false otherwise.
bool transactional_inflate(InflateTransaction& tx, zadezo_context* ctx);

}  // namespace zvk::execution

#undef ZVK_INFLATE_HOT
