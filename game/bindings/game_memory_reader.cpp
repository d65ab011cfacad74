/*
 * Adapts checked game memory to the runtime's reader interface. Each call wraps the raw RAM
 * pointer in a new `GameMemoryContext` and forwards to its method of the same name, so nothing is
 * kept between calls and errors pass through unchanged.
 */
#include "game/bindings/game_memory_reader.h"

#include "game/bindings/bindings.h"
#include "runtime/execution/execution.h"

namespace zvk::game {
namespace {

// The pointer carries no length, so it must address a full `execution::rdram_size` bytes.
GameMemoryContext over(std::uint8_t* rdram) { return GameMemoryContext({rdram, execution::rdram_size}, true); }

class LinkedGameMemoryReader final : public guest_os::GameMemoryReader {
public:
    bool contains(std::uint8_t* rdram, std::uint32_t address, std::uint64_t n) const override {
        return over(rdram).contains(address, n);
    }
    std::uint8_t read_u8(std::uint8_t* rdram, std::uint32_t address) const override { return over(rdram).read_u8(address); }
    std::uint32_t read_u32(std::uint8_t* rdram, std::uint32_t address) const override {
        return over(rdram).read_u32(address);
    }
    std::uint8_t read_resident_u8(std::uint8_t* rdram, std::string_view name, std::uint32_t offset) const override {
        return over(rdram).read_resident_u8(name, offset);
    }
    std::uint32_t read_resident_u32(std::uint8_t* rdram, std::string_view name, std::uint32_t offset) const override {
        return over(rdram).read_resident_u32(name, offset);
    }
};

}  // namespace

const guest_os::GameMemoryReader& linked_game_memory_reader() noexcept {
    // Initialised once, on the first call, and alive until program exit, so callers may keep the
    // reference.
    static const LinkedGameMemoryReader reader;
    return reader;
}

}  // namespace zvk::game
