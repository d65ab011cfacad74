// Reading a replacement image from a zip pack: a 1 MiB deflate entry through the pack's load
// beside a plain zlib inflate of the same bytes (target: at most 1.1 times the baseline), and
// the same load from four threads at once on one pack (target: at least 3 times the images per
// second of one thread; loads share nothing but the immutable index and the mapping).
#include <benchmark/benchmark.h>

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "render/resources/resources.h"
#include "render/resources/testing/zip_writer.h"

namespace {

constexpr std::size_t imageSize = std::size_t{1} << 20;

struct Pack {
    std::string source = Kiln::imageLikeBytes(imageSize);
    std::string deflated = Kiln::deflateRaw(source);
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("zvk-pack-read-bench-" + std::to_string(::getpid()) + ".zip");
    std::unique_ptr<Kiln::FileSystemZip> zip;

    Pack() {
        Kiln::ZipWriter writer;
        writer.add("image.png", source, 8);
        const std::string archive = writer.finish();
        std::FILE* file = std::fopen(path.c_str(), "wb");
        std::fwrite(archive.data(), 1, archive.size(), file);
        std::fclose(file);
        zip = Kiln::FileSystemZip::open(path, {});
    }
    ~Pack() { std::filesystem::remove(path); }
};

Pack& pack() {
    static Pack shared;
    return shared;
}

void plainInflateBaseline(benchmark::State& run) {
    const Pack& p = pack();
    std::vector<std::uint8_t> out(imageSize);
    for (auto _ : run) {
        z_stream stream{};
        inflateInit2(&stream, -MAX_WBITS);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p.deflated.data()));
        stream.avail_in = static_cast<uInt>(p.deflated.size());
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        if (inflate(&stream, Z_FINISH) != Z_STREAM_END) {
            run.SkipWithError("inflate failed");
        }
        inflateEnd(&stream);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    run.SetBytesProcessed(static_cast<std::int64_t>(run.iterations() * imageSize));
}
BENCHMARK(plainInflateBaseline)->Unit(benchmark::kMicrosecond);

void packLoad(benchmark::State& run) {
    const Pack& p = pack();
    if (!p.zip) {
        run.SkipWithError("the pack did not open");
        return;
    }
    std::vector<std::uint8_t> out(p.zip->getSize("image.png"));
    for (auto _ : run) {
        if (!p.zip->load("image.png", out.data(), out.size())) {
            run.SkipWithError("load failed");
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    if (std::string(out.begin(), out.end()) != p.source) {
        run.SkipWithError("loaded bytes differ from the source");
    }
    run.SetItemsProcessed(static_cast<std::int64_t>(run.iterations()));
    run.SetBytesProcessed(static_cast<std::int64_t>(run.iterations() * imageSize));
}
// Real time: with four threads the images per second of all threads together is the measure.
BENCHMARK(packLoad)->Unit(benchmark::kMicrosecond)->UseRealTime()->Threads(1)->Threads(4);

}  // namespace
