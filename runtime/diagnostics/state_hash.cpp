/*
 * Turns the state of a running guest into one line of JSON. write_hash_records picks the record
 * kind from the streams it is given, reads a few guest words through read_word, digests the memory
 * regions through hash_guest_region and writes the finished line in one call. The session and
 * guest memory are only read. A region that cannot be hashed appears as null, so the line keeps
 * its shape.
 */
#include "runtime/diagnostics/state_hash.h"

#include <array>
#include <cstdio>

#include "runtime/diagnostics/captures.h"
#include "runtime/diagnostics/sha256.h"
#include "runtime/execution/execution.h"

namespace zvk::diagnostics {
namespace {

constexpr std::size_t hash_chunk = 1024;

// A 4-aligned KSEG0 word inside guest RAM, else 0.
std::uint32_t read_word(const HashSession& session, std::uint32_t address) {
    // An address outside the accepted range gives 0, which the caller cannot tell from a stored
    // zero.
    if (address < execution::kseg0_base || (address & 3) != 0) return 0;
    // With 4 MiB of RAM the last accepted offset is 0x3FFFFC, where the word ends exactly at the
    // end of memory.
    if (address - execution::kseg0_base > execution::rdram_size - 4) return 0;
    return execution::load_u32(session.rdram, address);
}

std::string hex_word(std::uint32_t value) {
    // The text takes 12 characters, quotes included, and a terminator, so 16 bytes are enough.
    char text[16];
    std::snprintf(text, sizeof text, "\"0x%08x\"", static_cast<unsigned>(value));
    return text;
}

std::string digest_json(const std::optional<std::string>& digest) { return digest ? "\"" + *digest + "\"" : "null"; }

}  // namespace

std::optional<std::string> hash_guest_region(const HashSession& session, std::uint32_t address, std::uint32_t length) {
    if (session.rdram == nullptr) return std::nullopt;
    const std::uint32_t physical = execution::physical_address(address);
    // The start is checked first so that the subtraction cannot wrap, and comparing with the
    // remainder avoids the overflow that physical + length could have. A start exactly at the end
    // passes with length 0 and gives the digest of no bytes.
    if (physical > execution::rdram_size || length > execution::rdram_size - physical) return std::nullopt;
    Sha256 hash;
    std::array<std::uint8_t, hash_chunk> buffer;
    for (std::uint32_t done = 0; done < length;) {
        const std::uint32_t n = std::min<std::uint32_t>(hash_chunk, length - done);
        // RAM holds words in host byte order, so each guest byte is looked up through its lane.
        // Hashing the host memory directly would make the digest depend on the host's byte order.
        for (std::uint32_t i = 0; i < n; ++i) buffer[i] = session.rdram[execution::byte_lane(physical + done + i)];
        hash.update(std::span<const std::uint8_t>(buffer.data(), n));
        done += n;
    }
    return Sha256::hex(hash.finish());
}

void write_hash_records(const HashSession& session, std::ostream* update_stream, std::ostream* poll_stream) {
    // With both streams given the record kind would be ambiguous, so nothing is written.
    if (session.rdram == nullptr || (update_stream != nullptr && poll_stream != nullptr)) return;
    std::ostream* out = poll_stream != nullptr ? poll_stream : update_stream != nullptr ? update_stream : session.retrace_stream;
    if (out == nullptr) return;

    const std::uint32_t table = read_word(session, hash_address::actor_table);
    const std::uint32_t count = read_word(session, hash_address::actor_count);
    const std::uint32_t seed = read_word(session, hash_address::rng_seed);
    const std::uint32_t front_mode = read_word(session, hash_address::front_end_mode) >> 24;  // its first guest byte
    const auto player = session.player_actor != 0 ? hash_guest_region(session, session.player_actor, actor_bytes)
                                                  : std::nullopt;
    // The limit is tested before the multiplication, which could wrap for a wild count: 0x40000000
    // times 4 is 0 in 32 bits. A count of 0 is not an error and hashes an empty region.
    const auto table_digest = count > max_hashed_actors ? std::nullopt : hash_guest_region(session, table, 4 * count);

    std::string line = "{\"kind\":";
    if (poll_stream != nullptr) {
        // Written after the poll was counted: the first poll of a run is poll 0.
        line += "\"zvk-phase9-poll-hash\",\"schema\":1,\"poll\":" + std::to_string(session.controller_polls - 1);
    } else if (update_stream != nullptr) {
        line += "\"zvk-phase9-update-hash\",\"schema\":1,\"update\":" + std::to_string(session.completed_updates);
    } else {
        line += "\"zvk-phase9-retrace-hash\",\"schema\":1,\"retrace\":" + std::to_string(session.vi_retraces);
    }
    // Field order is part of the format, since runs are compared as text; moving a field makes
    // every line differ from earlier output.
    line += ",\"front_mode\":" + std::to_string(front_mode);
    line += ",\"rng_seed\":" + hex_word(seed);
    line += ",\"player_actor\":" + hex_word(session.player_actor);
    line += ",\"player_sha256\":" + digest_json(player);
    line += ",\"actor_list\":" + hex_word(table);
    line += ",\"actor_count\":" + std::to_string(count);
    line += ",\"actor_table_sha256\":" + digest_json(table_digest);
    line += ",\"globals_sha256\":" + digest_json(hash_guest_region(session, hash_address::globals, globals_bytes));
    line += ",\"camera_sha256\":" + digest_json(hash_guest_region(session, hash_address::camera, camera_bytes));
    line += ",\"actors\":[";
    // The digest test keeps the loop from walking a table that does not fit in RAM.
    if (count >= 1 && count <= max_hashed_actors && table_digest) {
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t actor = read_word(session, table + 4 * i);
            if (i > 0) line += ",";
            // An empty slot keeps its index and gets a null digest, so later entries do not shift.
            line += "{\"index\":" + std::to_string(i) + ",\"address\":" + hex_word(actor) + ",\"sha256\":" +
                    digest_json(actor != 0 ? hash_guest_region(session, actor, actor_bytes) : std::nullopt) + "}";
        }
    }
    line += "]";
    if (poll_stream != nullptr) {
        line += ",\"level_word\":" + std::to_string(read_word(session, hash_address::level_word));
        line += std::string(",\"connected\":") + (session.last_sample.connected ? "1" : "0");
        line += ",\"buttons\":" + std::to_string(session.last_sample.buttons);
        // The 8-bit stick values are widened to int here and print as signed numbers, not as
        // characters.
        line += ",\"stick_x\":" + std::to_string(session.last_sample.stick_x);
        line += ",\"stick_y\":" + std::to_string(session.last_sample.stick_y);
        line += std::string(",\"update_counter_valid\":") + (session.update_hashing ? "true" : "false");
        // Without update hashing the count is written as null, so that it cannot be mistaken for a
        // real 0.
        line += ",\"completed_updates\":" + (session.update_hashing ? std::to_string(session.completed_updates) : "null");
        line += ",\"vi_retraces\":" + std::to_string(session.vi_retraces);
        line += ",\"controller_read_start_calls\":" + std::to_string(session.controller_read_start_calls);
        line += ",\"controller_get_data_calls\":" + std::to_string(session.controller_get_data_calls);
    } else if (update_stream != nullptr) {
        line += ",\"controller_polls\":" + std::to_string(session.controller_polls);
        line += ",\"vi_retraces\":" + std::to_string(session.vi_retraces);
    }
    line += "}\n";
    // The whole line goes out in one unformatted write, and no flush happens here.
    out->write(line.data(), static_cast<std::streamsize>(line.size()));
}

}  // namespace zvk::diagnostics
