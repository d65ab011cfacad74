// The native inflate: the game's inflate in its transactional translation, run on a copy of the
// caller's registers against shadow pages of guest RAM; committed only when the stream decoded to
// exactly its declared size.
#include <cstdint>
#include <new>

#include "game/native/native.h"
#include "runtime/execution/inflate_transaction.h"

namespace zvk::game {
namespace {

using execution::InflateTransaction;
using execution::ShadowPagePool;

// Each host thread's page slots, created on its first inflate and freed when it ends.
struct ThreadPool {
    ShadowPagePool* pool = nullptr;
    ~ThreadPool() {
        if (pool == nullptr) return;
        for (execution::ShadowPage* page : pool->slots) delete page;
        delete pool;
    }
};
thread_local ThreadPool t_pool;

}  // namespace

execution::ShadowPagePool* inflate_thread_pool() noexcept {
    if (t_pool.pool == nullptr) t_pool.pool = new (std::nothrow) ShadowPagePool;
    return t_pool.pool;
}

InflateOutcome native_inflate_asset(std::uint8_t* rdram, zadezo_context* ctx) {
    if (rdram == nullptr || ctx == nullptr || ctx->gpr[0] != 0) return {"invalid-guest-context", 0, 0};
    std::uint64_t source = 0, destination = 0;
    if (!execution::inflate_ram_offset(ctx->gpr[4], source) || source > 0x3F'FFFAu ||
        !execution::inflate_ram_offset(ctx->gpr[5], destination))
        return {"invalid-asset-address", 0, 0};
    // The declared size: little-endian, its bytes read through the byte lanes.
    std::uint32_t declared = 0;
    for (std::uint32_t k = 0; k < 4; ++k) declared |= std::uint32_t{rdram[(source + k) ^ 3u]} << (8 * k);
    if (declared > execution::rdram_size - destination) return {"declared-size-out-of-range", declared, 0};
    ShadowPagePool* pool = inflate_thread_pool();
    if (pool == nullptr) return {"host-memory", declared, 0};

    InflateTransaction tx(rdram, *pool, static_cast<std::int64_t>(ctx->gpr[5]), declared);
    zadezo_context copy = *ctx;
    try {
        if (!execution::transactional_inflate(tx, &copy)) return {"no-transactional-translation", declared, 0};
    } catch (const InflateTransaction::Rejected& rejected) {
        return {rejected.outcome, declared, tx.produced()};
    }
    if (tx.produced() != declared) return {"output-length-mismatch", declared, tx.produced()};
    tx.commit();
    *ctx = copy;
    return {nullptr, declared, declared};
}

}  // namespace zvk::game
