/*
 * Turns a list of commands into a complete audio task and runs it against a simulated guest RAM.
 * The constructor encodes the commands, place() copies text, data and list into RAM and records
 * their addresses and sizes, and run() creates the program and gives it the RAM as its memory
 * interface. Input samples go into the RAM before run(); results and write counters are read from
 * it afterwards.
 */
#pragma once
// Test support: an audio task of the test microcode laid out in a 4 MiB guest RAM, run through the
// audio program the way the graphics bridge runs one.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "audio/audio.h"
#include "tools/cartridge/audio_probe_microcode.h"

namespace zvk::cartridge::audio_probe {

/// Guest RAM with the bridge's rules: space 0 only, non-empty spans inside 4 MiB, bytes in guest order.
struct TestGuestRam final : audio::AudioMemoryAccess {
    static constexpr std::uint32_t size = 0x40'0000;
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(size);
    // When set, write() fails and leaves both the bytes and the counters as they were.
    bool refuse_writes = false;
    std::uint64_t writes = 0;
    std::uint64_t bytes_written = 0;
    std::uint64_t watched_calls = 0;

    static bool fits(std::uint32_t space, std::uint32_t address, std::size_t count) {
        // Testing the address first keeps size - address from wrapping. At 0x3FFFF8 a count of 8
        // fits and 9 does not. Addresses are not masked here, so 0x80200000 is refused.
        return space == 0 && count != 0 && address <= size && count <= size - address;
    }
    bool read(std::uint32_t space, std::uint32_t address, std::span<std::uint8_t> out) override {
        if (!fits(space, address, out.size())) return false;
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = bytes[address + i];
        return true;
    }
    bool write(std::uint32_t space, std::uint32_t address, std::span<const std::uint8_t> in) override {
        if (refuse_writes || !fits(space, address, in.size())) return false;
        for (std::size_t i = 0; i < in.size(); ++i) bytes[address + i] = in[i];
        ++writes;
        bytes_written += in.size();
        return true;
    }
    bool write_watched(std::uint32_t, std::span<const std::uint8_t>) override {
        // Refuses every call and stores nothing; the counter only shows that the call was made.
        ++watched_calls;
        return false;
    }

    void put(std::uint32_t address, std::span<const std::uint8_t> in) {
        // The mask turns 0x80200000 into offset 0x200000. It leaves 23 bits, so the caller must
        // choose blocks that end inside the 4 MiB. Test setup written this way does not count in
        // writes.
        for (std::size_t i = 0; i < in.size(); ++i) bytes[(address & 0x7F'FFFF) + i] = in[i];
    }
    void put_samples(std::uint32_t address, const std::vector<std::int16_t>& samples) {
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const auto value = static_cast<std::uint16_t>(samples[i]);
            // High byte first, as the guest orders it: -2 is 0xFFFE and is stored as FF, FE.
            bytes[(address & 0x7F'FFFF) + 2 * i] = static_cast<std::uint8_t>(value >> 8);
            bytes[(address & 0x7F'FFFF) + 2 * i + 1] = static_cast<std::uint8_t>(value);
        }
    }
    std::vector<std::int16_t> samples(std::uint32_t address, std::size_t count) const {
        std::vector<std::int16_t> out(count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t at = (address & 0x7F'FFFF) + 2 * i;
            out[i] = static_cast<std::int16_t>((bytes[at] << 8) | bytes[at + 1]);
        }
        return out;
    }
};

inline void put_word(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
    // The shifts run 24, 16, 8, 0, giving big-endian order; the four bytes must already exist.
    for (std::size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

/// One task: the microcode text, its data (the command table) and a command list in guest RAM.
struct AudioProbeTask {
    TestGuestRam ram;
    std::vector<std::uint8_t> text = microcode_text();
    std::vector<std::uint8_t> data = microcode_data();
    std::vector<std::uint8_t> list;
    std::vector<std::uint8_t> task = std::vector<std::uint8_t>(64);
    // The blocks start 64 KiB apart, which leaves room for the 4 KiB text and the 32-byte command
    // table.
    std::uint32_t text_address = 0x8020'0000;
    std::uint32_t data_address = 0x8021'0000;
    std::uint32_t list_address = 0x8022'0000;
    std::uint32_t window_base = 0;
    std::uint64_t window_size = 4;

    explicit AudioProbeTask(const std::vector<Command>& commands = {}) {
        for (const Command& c : commands) {
            list.resize(list.size() + 8);
            put_word(list, list.size() - 8, c.w0);
            put_word(list, list.size() - 4, c.w1);
        }
    }

    /// Writes the three blocks and fills the task record from them.
    void place() {
        ram.put(text_address, text);
        ram.put(data_address, data);
        ram.put(list_address, list);
        // The microcode sees this record at DMEM 0xFC0, so offset 16 is the overlay base it reads
        // at 0xFD0, and offsets 48 and 52 are the list pointer and size at 0xFF0 and 0xFF4.
        put_word(task, 16, text_address);
        put_word(task, 20, static_cast<std::uint32_t>(text.size()));
        put_word(task, 24, data_address);
        put_word(task, 28, static_cast<std::uint32_t>(data.size()));
        put_word(task, 48, list_address);
        put_word(task, 52, static_cast<std::uint32_t>(list.size()));
    }

    zvk::audio::AudioTaskDescription description() const { return {task, text, data, window_base, window_size}; }
    zvk::audio::AudioTaskInput input() const { return {1, text, data, list, {1, 1, 4}}; }

    /// Places the task and runs one program over it.
    zvk::audio::AudioRunResult run() {
        // Placement comes first because description() and input() pass on the record that it
        // fills.
        place();
        const std::unique_ptr<zvk::audio::AudioRspProgram> program = create_generated_audio_program(description());
        // With no program created, the result is a default one and no command has run.
        if (!program) return {};
        return program->run(input(), ram);
    }
};

}  // namespace zvk::cartridge::audio_probe
