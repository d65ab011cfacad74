// Feeds the live stream reader any bytes: it parses them or throws one of its runtime errors, and
// what it accepts writes a stream that reads back to the same snapshot.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <stdexcept>
#include <vector>

#include "launcher/protocol/live_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zvk::launcher;
    LiveUpdateReader reader(std::span<const std::uint8_t>(data, size));
    LiveSnapshot snapshot;
    try {
        ParseLiveUpdate(reader, snapshot);
    } catch (const std::runtime_error&) {
        return 0;
    }
    const std::vector<std::uint8_t> written = WriteLiveUpdate(snapshot);
    LiveUpdateReader again(written);
    LiveSnapshot reread;
    try {
        ParseLiveUpdate(again, reread);
    } catch (const std::runtime_error&) {
        std::abort();
    }
    if (WriteLiveUpdate(reread) != written) std::abort();
    return 0;
}
