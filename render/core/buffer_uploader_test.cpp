// The buffer uploader over a host-memory device: pair sizes, what each batch copies, and two
// uploaders driven from one display-list thread while their own threads copy.

#include "render/core/buffer_uploader.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <thread>
#include <vector>

#include "render/core/host_device_fixture.h"
#include "render/core/render_worker.h"
#include "runtime/diagnostics/diagnostics.h"

namespace Kiln {
namespace {

using test::HostBuffer;
using test::HostDevice;

const std::vector<std::uint8_t>& uploaded(const UploadTarget& target) {
    return static_cast<const HostBuffer&>(*target.uploadBuffer).bytes;
}

// `first` and the array's size are the two ends of a range of element indices, not a start and a
// count: with 51 elements and `first` 50, the last element alone goes up, 4 bytes at offset 200.
// The data pointer is to element 0 and borrows the vector's storage, so the vector must not change
// until the batch has been waited for.
BufferUpload upload(const std::vector<std::uint32_t>& array, std::uint64_t first, UploadTarget& target) {
    return {array.data(), {first, array.size()}, 4, rhi::RenderBufferFlag::STORAGE, {}, &target};
}

class BufferUploaderTest : public ::testing::Test {
protected:
    HostDevice device;
    RenderWorker worker{&device, "Upload", rhi::RenderCommandListType::DIRECT};
};

// Half is added first, then the sum is rounded up: 1000 becomes 1500, then 6 * 256 = 1536, and
// 1000000 becomes 1500000, then 5860 * 256 = 1500160. Zero still gets one unit of 256.
TEST(UploadTargetSize, HalfAgainInWholeMultiplesOf256) {
    EXPECT_EQ(uploadTargetSize(0), 256u);
    EXPECT_EQ(uploadTargetSize(100), 256u);
    EXPECT_EQ(uploadTargetSize(1000), 1536u);
    EXPECT_EQ(uploadTargetSize(1000000), 1500160u);
}

TEST_F(BufferUploaderTest, WaitWithoutASubmitReturnsAtOnce) {
    BufferUploader uploader(&device);
    uploader.wait();
    EXPECT_TRUE(uploader.pendingCopies().empty());
}

TEST_F(BufferUploaderTest, ARebuildCopiesTheWholeArrayAndAStablePairOnlyTheNewElements) {
    BufferUploader uploader(&device);
    UploadTarget target;
    std::vector<std::uint32_t> array(50);
    std::iota(array.begin(), array.end(), 1u);
    // `first` is 10, but no buffer holds elements 0 to 9 yet, so the copy starts at 0 and covers
    // 50 * 4 = 200 bytes. The pair is sized for 300, rounded up to 512.
    uploader.submit(worker, {upload(array, 10, target)});  // a new pair: everything goes up
    uploader.wait();
    ASSERT_EQ(uploader.pendingCopies().size(), 1u);
    EXPECT_EQ(uploader.pendingCopies()[0].offset, 0u);
    EXPECT_EQ(uploader.pendingCopies()[0].size, 200u);
    EXPECT_EQ(target.size, 512u);
    EXPECT_EQ(std::memcmp(uploaded(target).data(), array.data(), 200), 0);

    // This may move the vector's storage, which is allowed because the wait above has returned.
    array.push_back(99);
    const int created = device.created;
    uploader.submit(worker, {upload(array, 50, target)});
    uploader.wait();
    EXPECT_EQ(device.created, created);  // 204 bytes still fit
    ASSERT_EQ(uploader.pendingCopies().size(), 1u);
    EXPECT_EQ(uploader.pendingCopies()[0].offset, 200u);
    EXPECT_EQ(uploader.pendingCopies()[0].size, 4u);
    EXPECT_EQ(uploaded(target)[200], 99);

    uploader.submit(worker, {upload(array, array.size(), target)});  // nothing new
    uploader.wait();
    EXPECT_TRUE(uploader.pendingCopies().empty());
}

TEST_F(BufferUploaderTest, NullDataNeverRebuildsAndAMissingPairIsStillBuilt) {
    BufferUploader uploader(&device);
    UploadTarget target;
    // 1000 elements of 4 bytes ask for 4000, so the pair is built at 6000 rounded up to 6144, with
    // one view for the one format listed.
    uploader.submit(worker, {{nullptr, {0, 1000}, 4, 0, {rhi::RenderFormat::R32_FLOAT}, &target}});
    uploader.wait();
    ASSERT_NE(target.defaultBuffer, nullptr);
    EXPECT_EQ(target.size, uploadTargetSize(4000));
    EXPECT_EQ(target.views.size(), 1u);
    EXPECT_TRUE(uploader.pendingCopies().empty());
    const rhi::RenderBuffer* built = target.defaultBuffer.get();
    // 400000 bytes exceed the 6144 there are, but with no data to refill a new pair the old one is
    // kept.
    uploader.submit(worker, {{nullptr, {0, 100000}, 4, 0, {}, &target}});
    uploader.wait();
    EXPECT_EQ(target.defaultBuffer.get(), built);
}

TEST_F(BufferUploaderTest, AReservedUploadBufferStartsAtItsMinimumAndStaysWhileItFits) {
    BufferUploader uploader(&device);
    UploadTarget target;
    target.reserveMinimum = 524288;
    std::vector<std::uint32_t> array(64);
    uploader.submit(worker, {upload(array, 0, target)});
    uploader.wait();
    EXPECT_EQ(target.size, 512u);
    EXPECT_EQ(target.uploadCapacity, 524288u);
    const rhi::RenderBuffer* staging = target.uploadBuffer.get();
    // 4000 bytes outgrow the 512-byte default buffer but not the 524288-byte upload buffer, so one
    // half of the pair is replaced.
    array.resize(1000);
    uploader.submit(worker, {upload(array, 64, target)});
    uploader.wait();
    EXPECT_EQ(target.size, 6144u);  // the default buffer grew
    EXPECT_EQ(target.uploadBuffer.get(), staging);
}

// The display-list thread submits to and waits for two uploaders in turn, changing its arrays
// only after each wait, while both uploaders' threads copy; each batch must land whole.
TEST_F(BufferUploaderTest, TwoUploadersStageWhileTheDisplayListThreadSubmitsAndWaits) {
    BufferUploader draws(&device);
    BufferUploader matrices(&device);
    std::thread displayList([&] {
        UploadTarget targets[4];
        std::vector<std::uint32_t> arrays[4];
        for (std::uint32_t frame = 0; frame < 300; ++frame) {
            std::uint64_t first[4];
            for (std::size_t i = 0; i < 4; ++i) {
                // Every seventh frame starts over from element 0. The others append, and `first`
                // is read before the append so that it marks the old end. Array 1 reaches 66
                // elements in frame 55, 264 bytes against a 256-byte pair, so growth in the middle
                // of a run is covered too.
                first[i] = frame % 7 == 0 ? 0 : arrays[i].size();
                if (frame % 7 == 0) arrays[i].clear();
                for (std::uint32_t k = 0; k < 3 + i * frame % 11; ++k) arrays[i].push_back(frame * 1000 + k + 17 * i);
            }
            // Both batches are submitted before the first wait, so the two uploaders' copies can
            // overlap.
            draws.submit(worker, {upload(arrays[0], first[0], targets[0]), upload(arrays[1], first[1], targets[1])});
            matrices.submit(worker, {upload(arrays[2], first[2], targets[2]), upload(arrays[3], first[3], targets[3])});
            draws.wait();
            matrices.wait();
            for (std::size_t i = 0; i < 4; ++i) {
                ASSERT_EQ(std::memcmp(uploaded(targets[i]).data(), arrays[i].data(), arrays[i].size() * 4), 0)
                    << frame << " " << i;
            }
        }
    });
    displayList.join();
}

TEST_F(BufferUploaderTest, ADestroyedUploaderReleasesItsWaiters) {
    // Held by pointer so that it can be destroyed while the target and array its batch uses are
    // still alive; a plain local declared first would be destroyed after them.
    auto uploader = std::make_unique<BufferUploader>(&device);
    UploadTarget target;
    std::vector<std::uint32_t> array(10, 7);
    uploader->submit(worker, {upload(array, 0, target)});
    uploader.reset();  // joins after the batch or without it; never hangs
    SUCCEED();
}

TEST_F(BufferUploaderTest, ProfilingWritesOneLinePerStepIntoTheInterpolationTrace) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kiln-upload-trace-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path trace = folder / "interp.tsv";
    zvk::diagnostics::ScopedInterpolationTrace traceFile(trace);
    {
        // The second argument turns the profiling lines on. The block ends the uploader before the
        // trace is finished and read.
        BufferUploader uploader(&device, true);
        UploadTarget target;
        const std::vector<std::uint32_t> array(100, 3);
        uploader.submit(worker, {upload(array, 0, target)});
        uploader.wait();
    }
    traceFile.object().finish();
    std::ifstream in(trace);
    std::stringstream text;
    text << in.rdbuf();
    for (const char* name :
         {"buffer-submit", "buffer-resources", "buffer-grow", "buffer-upload-create", "buffer-reserve",
          "buffer-default-create", "buffer-copy", "buffer-map", "buffer-memcpy", "buffer-unmap", "buffer-wait"}) {
        EXPECT_NE(text.str().find(std::string(name) + "\t"), std::string::npos) << name << "\n" << text.str();
    }
    // buffer-copy counts the 400 bytes copied.
    EXPECT_NE(text.str().find("\t400\t0\t"), std::string::npos) << text.str();
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace Kiln
