#pragma once
// An immediate-mode 3D debug-drawing context: primitives (triangles, lines, points) and texts are
// collected per layer during a frame and come out at its end as draw lists, those of the sorted
// set back to front by their distance from the viewer. The renderer's ImGui frame brackets it:
// beginFrame after ImGui::NewFrame, endFrame after ImGui::Render, on the ImGui thread under the
// frame's mutex; the context has no lock of its own.

#include <algorithm>
#include <array>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "render/core/matrix.h"

namespace Kiln {

/// Blocks from malloc, back to free.
struct CHeap {
    static void* allocate(std::size_t bytes) { return std::malloc(bytes); }
    static void release(void* block) { std::free(block); }
};

/// An array of trivially copyable elements in blocks from `Heap`. Each block keeps the pointer the
/// heap returned in the 8 bytes just before the elements, which start at the element type's
/// alignment (bytes right after that pointer). A block the heap cannot supply leaves the array as
/// it was and the call answers false.
template <typename T, typename Heap = CHeap>
class GrowableArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    static constexpr std::uint32_t minimumCapacity = 8;

    GrowableArray() = default;
    ~GrowableArray() { releaseElements(m_data); }
    GrowableArray(const GrowableArray&) = delete;
    GrowableArray& operator=(const GrowableArray&) = delete;
    void swap(GrowableArray& other) noexcept {
        std::swap(m_data, other.m_data);
        std::swap(m_count, other.m_count);
        std::swap(m_capacity, other.m_capacity);
    }

    T* data() { return m_data; }
    const T* data() const { return m_data; }
    std::uint32_t size() const { return m_count; }
    std::uint32_t capacity() const { return m_capacity; }
    bool empty() const { return m_count == 0; }
    T& operator[](std::uint32_t i) { return m_data[i]; }
    const T& operator[](std::uint32_t i) const { return m_data[i]; }
    T& back() { return m_data[m_count - 1]; }
    std::span<const T> view() const { return {m_data, m_count}; }
    /// Keeps the block.
    void clear() { m_count = 0; }
    void shrinkTo(std::uint32_t count) { m_count = count < m_count ? count : m_count; }
    /// The block as the heap returned it, read from before the elements; null without one.
    void* block() const {
        if (m_data == nullptr) return nullptr;
        void* raw = nullptr;
        std::memcpy(&raw, reinterpret_cast<const unsigned char*>(m_data) - sizeof(void*), sizeof(void*));
        return raw;
    }

    /// Room for `n` elements (at least 8) in a block of exactly that capacity.
    bool reserve(std::uint32_t n) {
        if (n < minimumCapacity) n = minimumCapacity;
        if (m_capacity >= n) return true;
        const std::size_t bytes = sizeof(void*) + alignof(T) - 1 + std::size_t{n} * sizeof(T);
        void* raw = Heap::allocate(bytes);
        if (raw == nullptr) return false;
        const auto first = (reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*) + alignof(T) - 1) &
                           ~static_cast<std::uintptr_t>(alignof(T) - 1);
        std::memcpy(reinterpret_cast<void*>(first - sizeof(void*)), &raw, sizeof(void*));
        T* elements = reinterpret_cast<T*>(first);
        if (m_count != 0) std::memcpy(static_cast<void*>(elements), m_data, std::size_t{m_count} * sizeof(T));
        releaseElements(m_data);
        m_data = elements;
        m_capacity = n;
        return true;
    }
    /// Room for `n` more elements; a full array grows by half its capacity: 8, 12, 18, 27, ...
    bool ensureRoom(std::uint32_t n) {
        if (n > std::numeric_limits<std::uint32_t>::max() - m_count) return false;
        const std::uint32_t need = m_count + n;
        if (need <= m_capacity) return true;
        const std::uint64_t grown = std::uint64_t{m_capacity} + m_capacity / 2;
        return reserve(grown >= need ? static_cast<std::uint32_t>(std::min<std::uint64_t>(grown, UINT32_MAX)) : need);
    }
    bool append(const T& value) {
        if (!ensureRoom(1)) return false;
        m_data[m_count++] = value;
        return true;
    }
    /// All `n` or none.
    bool append(const T* values, std::uint32_t n) {
        if (n == 0) return true;
        if (!ensureRoom(n)) return false;
        std::memcpy(static_cast<void*>(m_data + m_count), values, std::size_t{n} * sizeof(T));
        m_count += n;
        return true;
    }

private:
    static void releaseElements(T* elements) {
        if (elements == nullptr) return;
        void* raw = nullptr;
        std::memcpy(&raw, reinterpret_cast<const unsigned char*>(elements) - sizeof(void*), sizeof(void*));
        Heap::release(raw);
    }

    T* m_data = nullptr;
    std::uint32_t m_count = 0;
    std::uint32_t m_capacity = 0;
};

enum class DebugPrimitive : std::uint32_t { triangles = 0, lines = 1, points = 2, none = 3 };
/// Vertices of one primitive of each kind.
inline constexpr std::uint32_t debugPrimitiveVertices[3] = {3, 2, 1};

struct DebugVertex {
    float position[3];
    std::uint32_t color;  // packed RGBA, R in the top byte
    float size;           // line width or point size in pixels
};

struct DebugText3D {
    float position[3];
    std::uint32_t color;
    std::uint32_t offset;  // of the text's first byte in the frame's text buffer (texts end in a zero byte)
    std::uint32_t length;
};

struct DrawList3D {
    std::uint32_t layerId;
    std::uint32_t kind;  // a DebugPrimitive
    const DebugVertex* vertices;
    std::uint32_t vertexCount;
};

struct TextDrawList3D {
    std::uint32_t layerId;
    const DebugText3D* texts;
    std::uint32_t textCount;
    const char* textBuffer;
};

/// What the application hands the context for a frame.
struct DebugDrawAppData {
    /// Gizmo keys: 1 toggles local/world, 2, 3 and 4 select modes 1, 2 and 0; 0 is not read here.
    std::array<bool, 5> keyDown{};
    /// (a, b, c, d); a plane whose |d| is infinite is not used.
    std::array<Vector4, 6> cullingPlanes{};
    std::array<float, 3> viewOrigin{};
    std::array<float, 3> viewDirection{};  // normalised in place by beginFrame
    bool orthographic = false;             // plane 0 (near) is then not used

    DebugDrawAppData();
};

struct DebugGizmo {
    bool local = false;
    std::uint32_t mode = 0;  // 0, 1 or 2
    std::uint32_t selectedId = 0;
    std::uint32_t hoveredId = 0;
    float nearestDepth = FLT_MAX;
    std::uint64_t nearestHit = 0;
    float height = 64.0f;  // pixels
    float size = 5.0f;
};

class DebugDraw3D {
public:
    DebugDraw3D();
    ~DebugDraw3D();
    DebugDraw3D(const DebugDraw3D&) = delete;
    DebugDraw3D& operator=(const DebugDraw3D&) = delete;

    /// Makes the layer `id` current, creating its lists when it is new; false (nothing changed,
    /// counted as dropped) when the heap cannot supply them.
    bool pushLayer(std::uint32_t id);
    /// Back to the layer pushed before; the first layer stays.
    void popLayer();
    bool pushMatrix(const Matrix& matrix);
    void popMatrix();
    bool pushColor(std::uint32_t color);
    void popColor();
    bool pushSize(float size);
    void popSize();

    /// Starts primitives of `kind` on the current layer; sorted ones are drawn back to front.
    void begin(DebugPrimitive kind, bool sorted = false);
    /// A vertex through the top matrix (row vector times matrix), with the colour and size on
    /// top of their stacks. A primitive the heap has no room for is dropped whole and counted.
    void vertex(float x, float y, float z);
    /// Ends the primitives; the vertices of an unfinished one are removed.
    void end();
    /// A text at a point (through the top matrix) on the current layer.
    void text(float x, float y, float z, std::string_view text);

    void beginFrame();
    void endFrame();
    /// The sorted set, layer by layer, into draw lists: farthest primitive first, runs of one
    /// kind in one list.
    void sortPrimitives();

    /// The frame's output, from its endFrame to the next beginFrame.
    std::span<const DrawList3D> drawLists() const { return m_drawLists.view(); }
    std::span<const TextDrawList3D> textDrawLists() const { return m_textDrawLists.view(); }

    DebugDrawAppData appData;
    const DebugGizmo& gizmo() const { return m_gizmo; }
    std::span<const Vector4> activeCullingPlanes() const { return {m_activePlanes.data(), m_activePlaneCount}; }
    std::uint32_t layerCount() const { return m_layerIds.size(); }
    std::uint32_t currentLayerId() const { return m_layerIds[m_currentLayer]; }
    std::uint32_t currentPrimitive() const { return m_primitiveKind; }
    bool ended() const { return m_endedThisFrame; }
    bool sorted() const { return m_sortedThisFrame; }
    /// Appends and sorts the heap could not supply a block for since the context was built.
    std::uint64_t droppedAppends() const { return m_dropped; }

private:
    using VertexList = GrowableArray<DebugVertex>;
    using TextList = GrowableArray<DebugText3D>;
    struct SortRecord {
        float key;
        const DebugVertex* first;
    };

    VertexList& list(bool sorted, std::uint32_t layer, std::uint32_t kind) {
        return *(sorted ? m_sortedLists : m_directLists)[layer * 3 + kind];
    }
    void drop() { m_dropped++; }
    /// The kind's sorted list in record order; false when a block was missing.
    bool sortKind(std::uint32_t layer, std::uint32_t kind);
    void mergeSortedKinds(std::uint32_t layer, const bool (&sortedKinds)[3]);

    DebugGizmo m_gizmo;
    GrowableArray<std::uint32_t> m_colors;
    GrowableArray<float> m_sizes;
    GrowableArray<float> m_secondFloats;
    GrowableArray<std::uint8_t> m_flags;
    GrowableArray<Matrix> m_matrices;
    GrowableArray<std::uint32_t> m_ids;  // hashed identifiers, from the FNV-1a offset basis
    GrowableArray<std::uint32_t> m_layerStack;
    GrowableArray<VertexList*> m_directLists;  // layer * 3 + kind
    GrowableArray<VertexList*> m_sortedLists;
    GrowableArray<std::uint32_t> m_layerIds;  // in creation order: a layer's index
    std::uint32_t m_currentLayer = 0;
    GrowableArray<DrawList3D> m_drawLists;
    bool m_sortedThisFrame = false;
    bool m_endedThisFrame = false;
    GrowableArray<TextList*> m_textLists;  // per layer
    GrowableArray<char> m_textBuffer;
    GrowableArray<TextDrawList3D> m_textDrawLists;
    std::uint32_t m_primitiveVertices = 0;  // of the primitive in progress
    std::uint32_t m_primitiveKind = 0;      // a DebugPrimitive; none from the first frame on
    bool m_primitiveSorted = false;
    bool m_primitiveDropped = false;
    std::array<bool, 5> m_keysThisFrame{};
    std::array<bool, 5> m_keysPreviousFrame{};
    std::array<Vector4, 6> m_activePlanes{};
    std::uint32_t m_activePlaneCount = 0;
    GrowableArray<SortRecord> m_sortScratch[3];  // per kind
    std::uint64_t m_dropped = 0;
};

/// The context the frame operations reach: from the start the process's own, which is built
/// before main and released at exit.
DebugDraw3D* currentDebugDraw3D();
void setCurrentDebugDraw3D(DebugDraw3D* context);

}  // namespace Kiln
