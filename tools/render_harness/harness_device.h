#pragma once
// The Vulkan device the harness renders on when the frame submission renders into RDRAM: its
// worker, shader library, uploaders, the texture cache with its upload worker and the raster
// shader cache's uber pipelines, and its specialisation workers when asked for.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace Kiln {
class State;
struct FramebufferPair;
}  // namespace Kiln

namespace zvk::render_harness {

class HarnessDevice {
public:
    /// Null when no Vulkan device can be made. Without specialisation (the default) every draw
    /// takes the uber pipelines, the same on every run; with it, the game's specialisation workers
    /// build each description's pipeline and draws move to it once it is ready, as in the game.
    static std::unique_ptr<HarnessDevice> create(bool specialize = false);
    ~HarnessDevice();
    HarnessDevice(const HarnessDevice&) = delete;
    HarnessDevice& operator=(const HarnessDevice&) = delete;

    /// Gives the State what its frame submission renders with.
    void attach(Kiln::State& state);
    /// Loads the texture packs into the texture cache, as the inspector's "Load packs" does;
    /// false with the reason (the loader's own line is on standard error).
    bool loadTexturePacks(const std::vector<std::filesystem::path>& packs, std::string& error);
    void unloadTexturePacks();
    /// Returns once every description submitted so far is specialised (or refused).
    void waitForSpecialization();
    std::uint32_t specializedShaderCount();
    /// Returns once the stream workers have nothing left to do and what they delivered is in the
    /// texture cache's slot table.
    void waitForStreaming();
    /// The pair's colour target as RGB bytes, `colorWidth` x `height` pixels; false when the pair
    /// has no drawn target.
    bool readColor(Kiln::State& state, const Kiln::FramebufferPair& pair, std::uint32_t height,
                   std::vector<std::uint8_t>& rgb);
    /// Presents the last submitted workload as the presentation side records it (weight 1, scale
    /// 1, aspect 1) with the frame's uploads, and reads back the last drawn pair's colour target
    /// as RGB rows; false when no pair drew one.
    bool present(Kiln::State& state, std::vector<std::uint8_t>& rgb, std::uint32_t& width, std::uint32_t& height);

private:
    struct Parts;
    explicit HarnessDevice(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> m_parts;
};

/// A renderer State over `size` bytes of RAM at `ram`, attached to a harness device and rendering
/// into that RAM; each `draw` runs one frame list from a reset RSP with the F3D record, as the
/// game's first frame and its steady frames do.
class RamFrameDrawer {
public:
    RamFrameDrawer(HarnessDevice& device, std::uint8_t* ram, std::size_t size);
    ~RamFrameDrawer();
    RamFrameDrawer(const RamFrameDrawer&) = delete;
    RamFrameDrawer& operator=(const RamFrameDrawer&) = delete;
    void draw(std::uint32_t list);

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

}  // namespace zvk::render_harness
