#pragma once
// The game's records in guest RAM as the game's bindings read them: by binding name, or as raw
// big-endian words and bytes. The dispatcher's own work reads the game only through this reader,
// which the bindings register into the dispatcher's record at set-up; each read is checked and
// refused as the bindings check and refuse it, with their errors.

#include <cstdint>
#include <string_view>

namespace zvk::guest_os {

class GameMemoryReader {
public:
    // Over guest RAM at `rdram`: `execution::rdram_size` bytes of 32-bit words in host order.
    virtual bool contains(std::uint8_t* rdram, std::uint32_t address, std::uint64_t n) const = 0;
    virtual std::uint8_t read_u8(std::uint8_t* rdram, std::uint32_t address) const = 0;
    virtual std::uint32_t read_u32(std::uint8_t* rdram, std::uint32_t address) const = 0;
    virtual std::uint8_t read_resident_u8(std::uint8_t* rdram, std::string_view name, std::uint32_t offset) const = 0;
    virtual std::uint32_t read_resident_u32(std::uint8_t* rdram, std::string_view name, std::uint32_t offset) const = 0;

protected:
    ~GameMemoryReader() = default;
};

/// The reader over one RAM, for one piece of work.
class GameMemory {
public:
    GameMemory(const GameMemoryReader& reader, std::uint8_t* rdram) noexcept : m_reader(reader), m_rdram(rdram) {}

    bool contains(std::uint32_t address, std::uint64_t n) const { return m_reader.contains(m_rdram, address, n); }
    std::uint8_t read_u8(std::uint32_t address) const { return m_reader.read_u8(m_rdram, address); }
    std::uint32_t read_u32(std::uint32_t address) const { return m_reader.read_u32(m_rdram, address); }
    std::uint8_t read_resident_u8(std::string_view name, std::uint32_t offset) const {
        return m_reader.read_resident_u8(m_rdram, name, offset);
    }
    std::uint32_t read_resident_u32(std::string_view name, std::uint32_t offset) const {
        return m_reader.read_resident_u32(m_rdram, name, offset);
    }

private:
    const GameMemoryReader& m_reader;
    std::uint8_t* m_rdram;
};

}  // namespace zvk::guest_os
