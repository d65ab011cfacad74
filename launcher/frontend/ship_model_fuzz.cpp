// The ships file's reader over any bytes (the key is the fixture's): it throws only its own five
// errors, and every ship it accepts can be posed and drawn without reading past its tables.
#include "launcher/frontend/home_scene.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <span>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view key = "k";
constexpr std::string_view errors[] = {"Invalid home model size", "Invalid home model field", "Invalid home model coordinate",
                                       "Truncated home model", "Trailing home model data"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The fuzzer's inputs are short: its bytes follow a valid head (magic, the key, three ships)
    // so that the ship records themselves are reached.
    std::vector<std::uint8_t> bytes = {'Z', 'V', 'S', '2', 1, 0, 0, 0, 'k', 3, 0, 0, 0};
    bytes.insert(bytes.end(), data, data + size);
    for (const std::span<const std::uint8_t> input : {std::span<const std::uint8_t>(bytes), std::span<const std::uint8_t>(data, size)}) {
        try {
            std::vector<zvk::launcher::Ship> ships = zvk::launcher::ReadShipModel(input, key);
            if (!ships.empty() && ships.size() != 3) std::abort();
            // Each ship at a time it is in flight.
            for (std::size_t k = 0; k < ships.size(); ++k) {
                zvk::launcher::ShipFrame frame;
                zvk::launcher::BuildShipTriangles(ships[k], static_cast<int>(k), 1.0 + 46.0 * static_cast<double>(k), 1280.0f,
                                                  700.0f, frame);
            }
        } catch (const std::runtime_error& error) {
            bool known = false;
            for (std::string_view text : errors) known = known || text == error.what();
            if (!known) std::abort();
        }
    }
    return 0;
}
