// Fuzzes the cutscene script parser and planner with arbitrary script bytes, and the review
// request parser with arbitrary text: only the known statuses, nothing read past the input.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "game/native/cutscene.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zvk::game;
    if (size < 5) return 0;
    // The first four bytes choose the cursor, sequence and group; the rest is the script.
    const std::uint32_t cursor = (std::uint32_t{data[0]} << 8 | data[1]) & ~1u;
    const std::uint32_t sequence = data[2] & 1 ? 360 : data[2];
    const std::uint32_t group = data[3] & 0x0F;
    const std::span<const std::uint8_t> script(data + 4, size - 4);
    const CutsceneCommandList list = parse_cutscene_commands(script);
    switch (list.status) {
    case cutscene_parse::complete: case cutscene_parse::truncated: case cutscene_parse::refused:
    case cutscene_parse::refused_123: case cutscene_parse::refused_126: case cutscene_parse::too_many:
        break;
    default:
        __builtin_trap();
    }
    if (list.commands.size() > cutscene_max_commands) __builtin_trap();
    for (const CutsceneCommand& c : list.commands)
        if (c.offset + 4 + 2u * c.arg_count > script.size()) __builtin_trap();
    const CutsceneSkipPlan plan = plan_cutscene_skip(list, cursor, sequence, group);
    if (plan.valid && plan.actions.empty()) __builtin_trap();
    if (plan.valid && !plan.credits && plan.end_offset + 4 > script.size()) __builtin_trap();
    const std::string_view text(reinterpret_cast<const char*>(data + 4), size - 4);
    const CutsceneReviewRequest r = parse_cutscene_review_request(text, 0, ~0ull, 0);
    if (r.ok && (r.level >= 412 || r.group > 255 || r.character > 2)) __builtin_trap();
    return 0;
}
