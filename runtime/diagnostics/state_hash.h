#pragma once
// State hash records: one JSON line per boundary (VI retrace, main update, controller poll) with
// raw values and SHA-256 digests of fixed guest regions, taken in the console's byte order, so
// that two runs can be compared line by line.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace zvk::diagnostics {

inline constexpr std::string_view retrace_hash_header = "{\"kind\":\"zvk-phase9-retrace-hash-header\",\"schema\":1}\n";
inline constexpr std::string_view update_hash_header = "{\"kind\":\"zvk-phase9-update-hash-header\",\"schema\":1}\n";
inline constexpr std::string_view poll_hash_header =
    "{\"kind\":\"zvk-phase9-poll-hash-header\",\"schema\":1,\"boundary\":\"pre-controller-input\"}\n";
inline constexpr std::string_view update_hash_suffix = ".updates.jsonl";
inline constexpr std::string_view poll_hash_suffix = ".polls.jsonl";

namespace hash_address {
inline constexpr std::uint32_t actor_table = 0x800F'2CA4;
inline constexpr std::uint32_t actor_count = 0x800F'2CA8;
inline constexpr std::uint32_t rng_seed = 0x800A'33E4;
inline constexpr std::uint32_t level_word = 0x800F'B114;
inline constexpr std::uint32_t front_end_mode = 0x800A'51B0;
inline constexpr std::uint32_t globals = 0x800A'4FCC;
inline constexpr std::uint32_t camera = 0x8010'45B0;
}  // namespace hash_address
inline constexpr std::uint32_t globals_bytes = 144;
inline constexpr std::uint32_t camera_bytes = 344;
inline constexpr std::uint32_t actor_bytes = 512;
inline constexpr std::uint32_t max_hashed_actors = 256;

/// The last polled controller sample.
struct ControllerSample {
    std::uint16_t buttons = 0;
    std::int8_t stick_x = 0;
    std::int8_t stick_y = 0;
    bool connected = false;
};

/// The session fields the records read.
struct HashSession {
    const std::uint8_t* rdram = nullptr;  // 4 MiB of 32-bit words in host byte order, or null
    std::uint32_t player_actor = 0;
    std::uint64_t vi_retraces = 0;
    std::uint64_t controller_polls = 0;
    std::uint64_t completed_updates = 0;
    bool update_hashing = false;
    ControllerSample last_sample;
    std::uint64_t controller_read_start_calls = 0;
    std::uint64_t controller_get_data_calls = 0;
    std::ostream* retrace_stream = nullptr;  // null when the retrace file is not open
};

/// SHA-256 (64 hex characters) of `length` guest bytes from the physical address of `address`;
/// none without guest RAM or when the region leaves the 4 MiB.
std::optional<std::string> hash_guest_region(const HashSession& session, std::uint32_t address, std::uint32_t length);

/// A poll record to `poll_stream`, an update record to `update_stream`, or with neither a
/// retrace record to the session's retrace stream. Nothing without guest RAM or with both.
void write_hash_records(const HashSession& session, std::ostream* update_stream, std::ostream* poll_stream);

}  // namespace zvk::diagnostics
