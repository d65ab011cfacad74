/*
 * Watches translated guest calls around the shadow routines: it reads arguments and counters
 * before a routine runs, keeps them with the call or in m_clip, and passes them on to the scene
 * capture and the trace after it returns. Casters stored after a clip are looked up when a later
 * draw returns, so clips must be seen before the draw that uses them. The bounding-box call is
 * handled wholly beforehand, as the routine must find the widened footprint in RAM. Statistics of
 * the shadow mask and a trace of RSP and RDP work use the same call path.
 */
#include "graphics/shadow_capture_calls.h"

#include <bit>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "game/bindings/bindings.h"
#include "runtime/console/console.h"
#include "runtime/diagnostics/diagnostics.h"
#include "runtime/execution/execution.h"
#include "runtime/guest_os/translated_call_path.h"

namespace zvk::graphics {

namespace {

// Bits of their own in the call's capture steps: the scene capture's observers use the low ones.
enum Step : std::uint32_t {
    // before() sets these and after() acts on them, so a call that wasn't prepared is not
    // captured.
    step_receiver = 1u << 16,
    step_clip = 1u << 17,
};

// MIPS register numbers of the return value and the stack pointer.
enum Reg : unsigned { v0 = 2, sp = 29 };

// Offsets from the stack pointer at the call: the query's object pointer and the fifth argument of
// the clip routine, which the MIPS calling convention passes on the stack at 16.
constexpr std::uint32_t query_object_offset = 116;
constexpr std::uint32_t clip_block_offset = 16;
constexpr std::uint32_t max_traced_vertices = 256;
/// The query RAM capture waits this long for the writer, so that a later set in its slot cannot
/// replace it before it reached the disk.
constexpr auto query_drain_timeout = std::chrono::seconds(5);

/// RAM in guest byte order: the view holds 32-bit words in host order.
std::shared_ptr<const std::string> guest_order_image(const SceneMemoryView& view) {
    // Builds a private copy, so the writer can work on it while the game goes on changing RAM.
    auto image = std::make_shared<std::string>(view.size, '\0');
    for (std::uint32_t i = 0; i + 4 <= view.size; i += 4) {
        std::uint32_t word;
        std::memcpy(&word, view.data + i, 4);
        // The shifts give the same order on any host: the word 0x12345678 is written as 12 34 56
        // 78.
        const char bytes[4] = {static_cast<char>(word >> 24), static_cast<char>(word >> 16), static_cast<char>(word >> 8),
                               static_cast<char>(word)};
        std::memcpy(image->data() + i, bytes, 4);
    }
    return image;
}

}  // namespace

// Without a descriptor or bindings the addresses keep their defaults. The constructor of
// ShadowCaptureCalls skips addresses that are 0.
ShadowRoutines resolve_shadow_routines(const console::LinkedGameData& data) {
    ShadowRoutines r;
    if (data.descriptor == nullptr || data.bindings == nullptr) return r;
    r.begin_buffers = game::routine_address(*data.descriptor, *data.bindings, "game.shadowBeginBuffers");
    r.clip_receiver = game::routine_address(*data.descriptor, *data.bindings, "game.shadowClipReceiver");
    r.draw_receiver = game::routine_address(*data.descriptor, *data.bindings, "game.shadowDrawReceiver");
    return r;
}

const ShadowRoutines& linked_shadow_routines() {
    // Resolved on the first call and kept, so the game data must be linked before anything asks
    // for the routines.
    static const ShadowRoutines routines = resolve_shadow_routines(console::linked_game_data());
    return routines;
}

bool shadow_motion_diagnostic_enabled() noexcept {
    // Read once; a change to the switch during the run has no effect.
    static const bool on = diagnostic_switch("ZVK_DIAGNOSTIC_SHADOW_MOTION");
    return on;
}

// An explicit query path wins. Otherwise RAM capture and a gameplay trace must both be on, and the
// folder goes beside the trace: runs/a/trace.log gives runs/a/shadow-queries. An empty result
// turns query capture off, as before() tests for it.
std::filesystem::path shadow_query_capture_path(std::string_view query, bool rdram_capture,
                                                std::string_view gameplay_trace) {
    if (!query.empty()) return std::filesystem::path(query);
    if (!rdram_capture || gameplay_trace.empty()) return {};
    return std::filesystem::path(gameplay_trace).parent_path() / "shadow-queries";
}

// The mask file takes its path from m_session because the parameter has already been moved from.
ShadowCaptureCalls::ShadowCaptureCalls(ShadowCaptureSession session, const ShadowRoutines& routines) noexcept
    : m_session(std::move(session)), m_routines(routines), m_mask_file(m_session.mask_file) {
    const game::PresentationBindings& b = m_session.record.bindings;
    // Each address sets one of 64 bits, chosen by its word index: 0x80001048 gives bit 18.
    // Addresses 256 bytes apart share a bit, so the filter can let other routines through, and
    // before() and after() compare the full address again.
    for (const std::uint32_t address : {routines.begin_buffers, routines.clip_receiver, routines.draw_receiver,
                                        b.game_shadow_bounding_box, shadow_filter_routine})
        if (address != 0) m_filter |= std::uint64_t{1} << ((address >> 2) & 63u);
}

// The hooks keep a plain pointer to this object, so it must stay at its address for as long as the
// path can call them.
void ShadowCaptureCalls::attach(guest_os::GameCallPath& path) {
    if (m_filter == 0) return;
    path.before(guest_os::BeforeCall::scene_capture)
        .add({[](void* self, guest_os::TranslatedCall& call) { static_cast<ShadowCaptureCalls*>(self)->before(call); },
              this, 0, m_filter});
    path.after(guest_os::AfterCall::scene_captures)
        .add({[](void* self, guest_os::TranslatedCall& call) { static_cast<ShadowCaptureCalls*>(self)->after(call); },
              this, 0, m_filter});
    // The end-of-mask hook is added just for the motion trace. It uses the a0 saved on entry,
    // since the register may hold something else by the time the routine returns, and its phase 1
    // pairs with the phase 0 written by before().
    if (!m_session.shadow_motion) return;
    path.after(guest_os::AfterCall::shadow_mask_end)
        .add({[](void* self, guest_os::TranslatedCall& call) {
                  auto& calls = *static_cast<ShadowCaptureCalls*>(self);
                  if (!calls.mask_filter_call(call)) return;
                  calls.trace_shadow_mask_pixels({call.dispatch.rdram, scene_live_ram_size}, call.entry_a0, 1);
              },
              this, shadow_filter_routine});
}

// Both phases of the mask trace go through this test. The metadata pointer is checked before its
// section is read, so a call without metadata is not taken for the filter.
bool ShadowCaptureCalls::mask_filter_call(const guest_os::TranslatedCall& call) const noexcept {
    // The address is the filter's only while its own overlay is the one loaded there.
    return m_session.shadow_motion && m_session.trace.recording() && call.guest_address() == shadow_filter_routine &&
           call.metadata != nullptr && call.metadata->section.kind == 1 &&
           call.metadata->section.vram == shadow_filter_section << 20;
}

void ShadowCaptureCalls::trace(const char* event, std::initializer_list<std::uint64_t> values) {
    m_session.trace.record_span(event, values.begin(), values.size());
}

// The argument registers still hold what the caller passed, so anything the routine may overwrite
// has to be read here. Each call takes at most one branch.
void ShadowCaptureCalls::before(guest_os::TranslatedCall& call) {
    const std::uint32_t address = call.guest_address();
    guest_os::DispatchCall& d = call.dispatch;
    const SceneMemoryWriter ram{d.rdram, scene_live_ram_size};
    const SceneMemoryView view = ram.view();
    SceneCaptureRecord& record = m_session.record;
    const game::PresentationBindings& b = record.bindings;
    const std::uint32_t stack = d.reg(sp);

    if (address == shadow_filter_routine) {
        if (mask_filter_call(call)) trace_shadow_mask_pixels(view, d.a(0), 0);
    } else if (address == m_routines.draw_receiver && (capture_needed() || m_session.shadow_motion)) {
        // In order: light, control, batch start and triangle start. after() reads them by index.
        // The batch start has to be taken now, because its difference from the later counter gives
        // the vertices this call wrote.
        call.capture_words = {d.a(1), d.a(2), scene_read_u32(view, b.diagnostic_shadow_batch_start),
                              scene_read_u32(view, b.diagnostic_shadow_triangle_start), 0, 0};
        call.capture_steps |= step_receiver;
    } else if (address == m_routines.begin_buffers && capture_needed()) {
        // Clears the casters before the routine starts a new set.
        record.on_shadow_begin(view);
    } else if (address == m_routines.clip_receiver && (capture_needed() || m_session.shadow_motion)) {
        // The shadow-motion trace records the clip without a capture; the caster needs one.
        m_clip = capture_needed() ? read_shadow_receiver(view, d.a(0), d.a(2), d.a(1),
                                                         scene_read_u32(view, stack + clip_block_offset), d.a(3))
                                  : ShadowClipReading{};
        // The reading waits in m_clip because the point count needed to store it is the routine's
        // return value.
        call.capture_steps |= step_clip;
    } else if (address == b.game_shadow_bounding_box) {
        // Any value other than 1 counts as off. The flag guards no other data, so a relaxed load
        // is enough.
        const bool enhanced = m_session.enhanced_shadows.load(std::memory_order_relaxed) == 1;
        const ShadowFootprintResult r =
            enhance_shadow_footprint(b, ram, address, d.ra(), stack, d.a(0), d.a(1), enhanced);
        // Taken after the footprint has been handled, so a captured image holds the quad that the
        // routine is about to read.
        const std::uint32_t kind = footprint_kind(r);
        // The return address picks out the one call site of interest. The test against 0 keeps an
        // unset binding from matching a call whose return address is 0.
        if (!m_session.query_folder.empty() && m_session.snapshots != nullptr && d.ra() != 0 &&
            d.ra() == b.native_query_capture_return)
            capture_query(view, stack, kind);
        // Points 0 and 2 are opposite corners and so describe a widened square fully. Their floats
        // go out as bits because the trace takes integers.
        if (r.valid != 0 && r.changed != 0 && m_session.trace.recording())
            trace("enhanced-shadow-footprint",
                  {m_session.vi_retraces, scene_read_u32(view, stack + query_object_offset), r.projected,
                   std::bit_cast<std::uint32_t>(r.points[0].x), std::bit_cast<std::uint32_t>(r.points[0].z),
                   std::bit_cast<std::uint32_t>(r.points[2].x), std::bit_cast<std::uint32_t>(r.points[2].z)});
    }
}

// Writes one RAM image and one text line per pair of model and kind, up to a fixed number of
// pairs. The same model can thus appear both kept and widened.
void ShadowCaptureCalls::capture_query(const SceneMemoryView& view, std::uint32_t stack, std::uint32_t kind) {
    const game::PresentationBindings& b = m_session.record.bindings;
    const std::uint32_t object = scene_read_u32(view, stack + query_object_offset);
    const std::uint32_t header = scene_read_u32(view, object + b.layout_actor_header);
    // The variant indexes a table of 4-byte pointers, so variant 2 reads the word 8 bytes in. That
    // word leads to the instance, whose first word is the model.
    const std::uint32_t slot = scene_read_u32(view, object + b.layout_actor_models) +
                               4 * scene_read_u8(view, object + b.layout_actor_variant);
    const std::uint32_t instance = scene_read_u32(view, slot);
    const std::uint32_t model = scene_read_u32(view, instance);
    // Objects of render kind 1 are left out, as are repeated pairs and those beyond the limit.
    if (!scene_span_available(view, header, 112) || scene_read_u8(view, header + b.layout_object_header_render_kind) == 1 ||
        !scene_span_available(view, model, 100) || m_queries.size() >= shadow_query_capture_limit ||
        m_queries.contains({model, kind}))
        return;
    // Recorded before the files are submitted, so a pair whose submission fails isn't tried again.
    m_queries.insert({model, kind});
    // The folder is made on first use: a run that never queries leaves no empty folder behind.
    std::error_code ignored;
    // The pair was inserted just above, so a size of 1 marks the first query. A folder that can't
    // be made is not reported here.
    if (m_queries.size() == 1) std::filesystem::create_directories(m_session.query_folder, ignored);
    // Model addresses are written in decimal: model 0x80100000 of kind 2 gives the stem
    // 2148532224-2.
    const std::string stem = std::to_string(model) + "-" + std::to_string(kind);
    const std::string line = std::to_string(m_session.vi_retraces) + " " + std::to_string(object) + " " +
                             std::to_string(model) + " " + std::to_string(stack) + " " + std::to_string(kind) + "\n";
    // Image and description are submitted as one set under the same stem.
    std::vector<diagnostics::SnapshotFile> files;
    files.push_back({m_session.query_folder / (stem + ".bin"), guest_order_image(view)});
    files.push_back({m_session.query_folder / (stem + ".txt"), std::make_shared<const std::string>(line)});
    // Waits just for a set that was accepted, and holds up the calling thread while it does.
    if (m_session.snapshots->submit(0, std::move(files))) m_session.snapshots->drain(query_drain_timeout);
    if (m_session.trace.recording())
        trace("enhanced-shadow-query", {m_session.vi_retraces, object, model, kind, scene_read_u32(view, instance + 16),
                                        scene_read_u32(view, instance + 20)});
}

// The routine may have changed its argument registers, so the values saved by before() and the a0
// from entry are used. Counters are read afresh to see what the call added.
void ShadowCaptureCalls::after(guest_os::TranslatedCall& call) {
    const std::uint32_t steps = call.capture_steps;
    if ((steps & (step_receiver | step_clip)) == 0) return;
    const guest_os::DispatchCall& d = call.dispatch;
    const SceneMemoryView view{d.rdram, scene_live_ram_size};
    SceneCaptureRecord& record = m_session.record;
    const game::PresentationBindings& b = record.bindings;
    // The full 64-bit register is compared with 1 for the draw result; its low half serves as the
    // clip's point count.
    const std::uint64_t result = d.ctx->gpr[v0];
    const auto low = static_cast<std::uint32_t>(result);
    const std::uint64_t vi = m_session.vi_retraces;
    const bool traced = m_session.shadow_motion && m_session.trace.recording();

    if ((steps & step_clip) != 0 && call.guest_address() == m_routines.clip_receiver) {
        // Traced even when no caster could be read; the valid field and the hash are then 0.
        if (traced)
            trace("shadow-clip", {vi, m_clip.valid ? 1u : 0u, scene_read_u32(view, b.diagnostic_shadow_clip_state), low,
                                  m_clip.valid ? m_clip.caster.footprint_hash : 0});
        // The returned count goes along as it is, and capture_shadow_caster drops those outside 3
        // to 8.
        if (m_clip.valid) record.capture_shadow_caster(view, m_clip.caster, low);
        // A reading belongs to a single call; clearing it keeps it from being stored for a later
        // one.
        m_clip = {};
    }
    // Any result other than 1 stores and traces nothing.
    if ((steps & step_receiver) != 0 && call.guest_address() == m_routines.draw_receiver && result == 1) {
        // Light is word 0 and control word 1, while capture_shadow_receiver takes control before
        // light.
        const std::uint32_t request = call.entry_a0, light = call.capture_words[0], control = call.capture_words[1];
        const std::uint32_t batch = call.capture_words[2];
        // Comes before the trace so that the count in shadow-binding includes the polygons just
        // stored.
        if (capture_needed()) record.capture_shadow_receiver(view, request, control, light, batch, vi);
        if (traced) {
            const std::uint32_t owner = scene_read_u32(view, request);
            const std::uint32_t now = scene_read_u32(view, b.diagnostic_shadow_batch_start);
            const std::uint32_t start = scene_read_u32(view, b.diagnostic_shadow_vertex_start);
            trace("shadow-binding",
                  {vi, owner, record.count_captured_with_key(owner), scene_read_u32(view, b.diagnostic_shadow_clip_state)});
            trace("shadow-generated",
                  {vi, owner, request, start, batch, now, scene_read_u32(view, b.diagnostic_shadow_vertex_count),
                   call.capture_words[3], scene_read_u32(view, b.diagnostic_shadow_triangle_start),
                   scene_read_u32(view, request + 4), scene_read_u32(view, owner + 12), scene_read_u32(view, owner + 16),
                   scene_read_u32(view, owner + 20), low});
            // The first test keeps the difference from wrapping when the counter has gone back,
            // and the second bounds the number of trace lines.
            if (batch <= now && now - batch <= max_traced_vertices)
                for (std::uint32_t t = batch; t < now; ++t) {
                    // Records are 10 bytes apart and counted from the start of the buffer, while
                    // the traced index counts from the batch: with batch 5, t = 7 reads at start +
                    // 70 and is traced as 2.
                    const std::uint32_t at = start + 10 * t;
                    trace("shadow-vertex", {vi, owner, t - batch, at, scene_read_u16(view, at),
                                            scene_read_u16(view, at + 2), scene_read_u16(view, at + 4)});
                }
        }
    }
}

// ---- Shadow mask statistics --------------------------------------------------------------------

namespace {

// Offset in the filter's record of the pointer to the mask pixels.
constexpr std::uint32_t mask_pointer_offset = 32;

/// A physical, KSEG0 or KSEG1 address with `bytes` bytes in RAM.
bool ram_form(const SceneMemoryView& view, std::uint32_t address, std::uint32_t bytes) noexcept {
    // The top byte selects the window and the low 24 bits are the offset into RAM. The sum is made
    // in 64 bits so that it can't wrap: 0x80100000 with 4,096 bytes needs at least 0x101000 bytes
    // of RAM.
    const std::uint32_t top = address >> 24;
    return (top == 0x00 || top == 0x80 || top == 0xA0) && std::uint64_t{address & 0xFF'FFFFu} + bytes <= view.size;
}

void put_le32(char* out, std::uint32_t value) noexcept {
    // Written byte by byte so that the file is the same on any host: 0x11223344 becomes 44 33 22
    // 11.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(value >> (8 * i));
}

}  // namespace

// Treats the mask as rows of 64 pixels and gathers its statistics in one pass. Pixel 130 is x = 2,
// y = 2, so a value of 10 adds 20 to both x_sum and y_sum. Dividing those by sum gives the centre
// of the mask, provided that sum isn't 0.
ShadowMaskStatistics shadow_mask_statistics(std::span<const std::uint8_t, shadow_mask_bytes> mask) noexcept {
    ShadowMaskStatistics s;
    s.hash = 0xCBF2'9CE4'8422'2325ull;
    for (std::size_t i = 0; i < mask.size(); ++i) {
        const std::uint64_t v = mask[i];
        // FNV-1a over the bytes in order, so equal values in other places change the hash.
        s.hash = (s.hash ^ v) * 0x0000'0100'0000'01B3ull;
        s.sum += v;
        s.x_sum += (i % 64) * v;
        s.y_sum += (i / 64) * v;
        s.non_zero += v != 0 ? 1 : 0;
        // Values from 32 to 127 count in neither low nor high, though they do count in non_zero.
        s.low += v >= 1 && v <= 31 ? 1 : 0;
        s.high += v >= 128 ? 1 : 0;
    }
    return s;
}

// Follows the pointer in the record to the pixels and copies them. A misaligned pointer word, a
// null mask address or a span outside RAM gives no mask.
std::optional<ShadowMask> read_shadow_mask(const SceneMemoryView& view, std::uint32_t record) noexcept {
    const std::uint32_t pointer = record + mask_pointer_offset;
    if (pointer % 4 != 0 || !ram_form(view, pointer, 4)) return std::nullopt;
    ShadowMask mask;
    mask.address = scene_read_u32(view, pointer);
    if (mask.address == 0 || !ram_form(view, mask.address, shadow_mask_bytes)) return std::nullopt;
    // Read through the byte reader because RAM is held as host-order words, and a plain block copy
    // would swap the bytes within each word on a little-endian host.
    for (std::uint32_t i = 0; i < shadow_mask_bytes; ++i) mask.bytes[i] = scene_read_u8(view, mask.address + i);
    return mask;
}

// Appends one fixed-size record: four little-endian words for retrace, phase, record and mask
// address, then the pixels. Returns false when nothing complete was written.
bool ShadowMaskFile::append(std::uint32_t vi, std::uint32_t phase, std::uint32_t record, const ShadowMask& mask) {
    if (!m_tried) {
        // Set before opening, so a path that fails to open isn't tried again for each mask. The
        // file isn't created until there is a first mask to write.
        m_tried = true;
        if (!m_path.empty()) m_file = platform::open_regular_file_for_output(m_path);
    }
    if (m_file == nullptr || written >= shadow_mask_file_limit) return false;
    char header[16];
    put_le32(header, vi);
    put_le32(header + 4, phase);
    put_le32(header + 8, record);
    put_le32(header + 12, mask.address);
    if (std::fwrite(header, 1, sizeof header, m_file.get()) != sizeof header ||
        std::fwrite(mask.bytes.data(), 1, mask.bytes.size(), m_file.get()) != mask.bytes.size()) {
        // A file that stops taking records is given up; the trace goes on without it.
        m_file.reset();
        return false;
    }
    // Hands each record to the system at once, so a process that ends abruptly keeps the records
    // finished before.
    std::fflush(m_file.get());
    // Counts complete records, which is what the limit above is measured in.
    written += 1;
    return true;
}

void ShadowCaptureCalls::trace_shadow_mask_pixels(const SceneMemoryView& view, std::uint32_t record,
                                                  std::uint32_t phase) {
    // A record without a readable mask leaves neither a trace line nor a file entry, so a phase 0
    // can stand without its phase 1 or the other way round.
    const std::optional<ShadowMask> mask = read_shadow_mask(view, record);
    if (!mask) return;
    const ShadowMaskStatistics s = shadow_mask_statistics(mask->bytes);
    const std::uint64_t vi = m_session.vi_retraces;
    trace("shadow-mask-pixels",
          {vi, phase, record, mask->address, s.hash, s.sum, s.x_sum, s.y_sum, s.non_zero, s.low, s.high});
    (void)m_mask_file.append(static_cast<std::uint32_t>(vi), phase, record, *mask);
}

// ---- RCP work trace --------------------------------------------------------------------------------

namespace {

// The trace stays silent unless the current level word equals this.
constexpr std::uint32_t work_level = 118;
// Offsets from a handler's a0 of the words that point to the RSP and the RDP task record.
constexpr std::uint32_t rsp_task_word = 756, dp_task_word = 760;
// The record is a 16-byte header followed by the 64 bytes of the task, 80 in all, so one check of
// the record covers the task inside it.
constexpr std::uint32_t task_record_bytes = 80;
constexpr std::uint32_t task_header_offset = 16;
constexpr std::uint32_t traced_task_bytes = 64;
constexpr std::uint32_t work_word = 0x800F'EB88u;
constexpr std::uint32_t work_state_bytes = 0x800F'E4C2u;
constexpr std::uint32_t work_flag_bytes = 0x800A'35E4u;

// The top two bits are 10 for 0x80000000 to 0xBFFFFFFF, which is KSEG0 and KSEG1 together.
bool kseg(std::uint32_t address) noexcept { return (address >> 30) == 2u; }

/// Room for `bytes` from an address's physical offset.
bool room(RcpWorkMemory ram, std::uint32_t address, std::uint64_t bytes) noexcept {
    // The mask removes the segment bits. Testing p against the size first keeps the subtraction
    // from wrapping.
    const std::uint64_t p = address & 0x1FFF'FFFFu;
    return p <= ram.size && ram.size - p >= bytes;
}

game::GameMemoryContext memory_of(RcpWorkMemory ram) { return game::GameMemoryContext({ram.rdram, ram.size}, true); }

}  // namespace

// Returns the guest address of the task a handler is about to work on, or 0 if a pointer on the
// way is outside KSEG0 and KSEG1 or lacks room in RAM. A record at 0x80200000 gives 0x80200010.
std::uint32_t rcp_handler_task(RcpWorkMemory ram, std::uint32_t a0, std::uint32_t word_offset) {
    if (ram.rdram == nullptr || !kseg(a0) || !room(ram, a0, std::uint64_t{word_offset} + 4)) return 0;
    const game::GameMemoryContext memory = memory_of(ram);
    const std::uint32_t word = memory.read_u32(a0 + word_offset);
    if (!kseg(word) || !room(ram, word, task_record_bytes)) return 0;
    return word + task_header_offset;
}

// Writes one event with the state of the work words at this moment. Nothing is read without RAM or
// while the trace isn't recording.
void trace_rcp_work_event(const RcpWorkTraceSession& session, RcpWorkMemory ram, const char* name, std::uint32_t task) {
    if (ram.rdram == nullptr || !session.trace.recording()) return;
    const game::GameMemoryContext memory = memory_of(ram);
    if (!memory.contains(session.current_level, 4) || memory.read_u32(session.current_level) != work_level) return;
    // The two state bytes fill the low 16 bits, and bit 31 is set when at least one of the four
    // flag bytes isn't 0. Bytes 0x12 and 0x34 with a flag set give 0x80001234.
    std::uint64_t packed = (std::uint64_t{memory.read_u8(work_state_bytes)} << 8) | memory.read_u8(work_state_bytes + 1);
    for (std::uint32_t i = 0; i < 4; ++i)
        if (memory.read_u8(work_flag_bytes + i) != 0) packed |= 0x8000'0000u;
    // The two task words are read if the whole task lies in memory and are traced as 0 otherwise.
    const bool described = memory.contains(task, traced_task_bytes);
    // A steady clock: its start is arbitrary, so just differences between events of one run mean
    // something.
    const std::uint64_t host_ns = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
    // The order of these values is the layout of the event. Main updates fall back to the
    // completed updates when no separate counter is given, and a missing guest clock is traced as
    // 0.
    const std::uint64_t values[] = {session.main_updates != nullptr ? *session.main_updates
                                                                    : session.progress.completed_updates,
                                    session.progress.vi_retraces,
                                    session.guest_clock != nullptr ? *session.guest_clock : 0,
                                    memory.read_u32(work_word),
                                    packed,
                                    task,
                                    described ? memory.read_u32(task) : 0,
                                    described ? memory.read_u32(task + 52) : 0,
                                    host_ns};
    session.trace.record_span(name, values, std::size(values));
}

// Names the event for a routine about to run. The waits have no task and pass 0; the handlers look
// theirs up in their argument first. Other addresses do nothing.
void observe_rcp_work_routine(const RcpWorkTraceSession& session, RcpWorkMemory ram, std::uint32_t address,
                              std::uint32_t a0) {
    switch (address) {
    case rcp_work_routine::wait_dp: trace_rcp_work_event(session, ram, "work-wait-enter", 0); break;
    case rcp_work_routine::frame_sync: trace_rcp_work_event(session, ram, "work-sync-enter", 0); break;
    case rcp_work_routine::rsp_handler:
        trace_rcp_work_event(session, ram, "work-rsp-handler", rcp_handler_task(ram, a0, rsp_task_word));
        break;
    case rcp_work_routine::dp_handler:
        trace_rcp_work_event(session, ram, "work-dp-handler", rcp_handler_task(ram, a0, dp_task_word));
        break;
    default: break;
    }
}

// Registers one hook ahead of calls and one behind them. Both keep a pointer to this object, which
// must outlive their use.
void RcpWorkTrace::attach(guest_os::GameCallPath& path) {
    path.before(guest_os::BeforeCall::scene_capture)
        .add({[](void* self, guest_os::TranslatedCall& call) {
                  const guest_os::DispatchCall& d = call.dispatch;
                  observe_rcp_work_routine(static_cast<RcpWorkTrace*>(self)->m_session,
                                           {d.rdram, execution::rdram_size}, d.guest_address, d.a(0));
              },
              this, 0, 0});
    // The two waiting routines also get an event on return, so the time between enter and return
    // is the time spent waiting.
    path.after(guest_os::AfterCall::scene_frame_traces)
        .add({[](void* self, guest_os::TranslatedCall& call) {
                  const guest_os::DispatchCall& d = call.dispatch;
                  // Other routines can share a filter bit with these two, so the exact address
                  // decides.
                  if (d.guest_address != rcp_work_routine::frame_sync && d.guest_address != rcp_work_routine::wait_dp)
                      return;
                  const char* name = d.guest_address == rcp_work_routine::frame_sync ? "work-sync-return"
                                                                                      : "work-wait-return";
                  trace_rcp_work_event(static_cast<RcpWorkTrace*>(self)->m_session, {d.rdram, execution::rdram_size},
                                       name, 0);
              },
              this, 0,
              (std::uint64_t{1} << ((rcp_work_routine::frame_sync >> 2) & 63u)) |
                  (std::uint64_t{1} << ((rcp_work_routine::wait_dp >> 2) & 63u))});
}

}  // namespace zvk::graphics
