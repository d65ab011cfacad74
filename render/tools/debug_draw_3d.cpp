/*
 * Collects debug points, lines, triangles or texts for a frame and turns them into draw lists.
 * Between beginFrame and endFrame, vertex() and text() transform positions by the top matrix and
 * store them, with the top colour, in lists kept per layer and kind. endFrame lists the direct
 * primitives first, then sorts the others from far to near within each layer, then lists the
 * texts. The draw lists point into this object's storage, so they hold only until it is changed or
 * the next beginFrame. When memory runs out, the item is left out and drop() is called.
 */
#include "render/tools/debug_draw_3d.h"

#include <cmath>
#include <new>

namespace Kiln {

namespace {

constexpr std::uint32_t fnvOffsetBasis = 0x811C9DC5u;
// Index into keyDown of the key that switches the gizmo between local and not local.
constexpr std::size_t gizmoKeyLocal = 1;

/// A list object on the C heap, as its elements are; null when the heap has no room.
template <typename List>
List* createList() {
    void* memory = CHeap::allocate(sizeof(List));
    return memory != nullptr ? new (memory) List() : nullptr;
}

template <typename List>
void destroyList(List* list) {
    // Accepting null lets pushLayer hand over all its lists after a failure, whichever of them
    // were created.
    if (list == nullptr) return;
    // Placement new built the object, so its destructor is called by hand before the memory goes
    // back to the heap.
    list->~List();
    CHeap::release(list);
}

/// 1 when the first key is smaller, -1 when larger: the farthest primitive comes first.
int compareSortKeysDescending(const void* a, const void* b) {
    // Reads the float at the start of each SortRecord, so the key has to stay its first member.
    const float ka = *static_cast<const float*>(a);
    const float kb = *static_cast<const float*>(b);
    if (ka < kb) return 1;
    if (ka > kb) return -1;
    return 0;
}

}  // namespace

// An infinite distance marks a plane as unused: beginFrame skips it until the application sets a
// real one.
DebugDrawAppData::DebugDrawAppData() {
    const float inf = std::numeric_limits<float>::infinity();
    for (Vector4& plane : cullingPlanes) plane = {inf, inf, inf, inf};
}

// Fills the bottom entry of each stack. The pops leave that entry in place, so vertex() and text()
// can read back() without a check.
DebugDraw3D::DebugDraw3D() {
    m_colors.append(0xFFFFFFFFu);
    m_sizes.append(1.0f);
    m_secondFloats.append(1.0f);
    m_flags.append(0);
    m_ids.append(fnvOffsetBasis);
    pushMatrix(identityMatrix());
    pushLayer(0);
}

DebugDraw3D::~DebugDraw3D() {
    for (std::uint32_t i = 0; i < m_directLists.size(); i++) destroyList(m_directLists[i]);
    for (std::uint32_t i = 0; i < m_sortedLists.size(); i++) destroyList(m_sortedLists[i]);
    for (std::uint32_t i = 0; i < m_textLists.size(); i++) destroyList(m_textLists[i]);
}

// Makes a layer current, creating its lists the first time the id is seen. The lists of a layer
// lie at layer * 3 + kind, and its text list and id at the layer's own index, so these arrays have
// to grow together.
bool DebugDraw3D::pushLayer(std::uint32_t id) {
    for (std::uint32_t i = 0; i < m_layerIds.size(); i++) {
        if (m_layerIds[i] != id) continue;
        if (!m_layerStack.append(id)) {
            drop();
            return false;
        }
        m_currentLayer = i;
        return true;
    }
    // Everything is allocated and all room reserved before any array changes. A failure half way
    // can then be undone by freeing the new lists, and the arrays stay in step.
    VertexList* direct[3] = {createList<VertexList>(), createList<VertexList>(), createList<VertexList>()};
    VertexList* sortedSet[3] = {createList<VertexList>(), createList<VertexList>(), createList<VertexList>()};
    TextList* texts = createList<TextList>();
    bool ready = texts != nullptr && m_directLists.ensureRoom(3) && m_sortedLists.ensureRoom(3) &&
                 m_textLists.ensureRoom(1) && m_layerIds.ensureRoom(1) && m_layerStack.ensureRoom(1);
    for (std::uint32_t k = 0; k < 3; k++) ready = ready && direct[k] != nullptr && sortedSet[k] != nullptr;
    if (!ready) {
        for (std::uint32_t k = 0; k < 3; k++) {
            destroyList(direct[k]);
            destroyList(sortedSet[k]);
        }
        destroyList(texts);
        drop();
        return false;
    }
    // The room is there: none of these appends can fail.
    for (std::uint32_t k = 0; k < 3; k++) {
        m_directLists.append(direct[k]);
        m_sortedLists.append(sortedSet[k]);
    }
    m_textLists.append(texts);
    // Taken before the append, when the size is still the index the new layer is about to get.
    m_currentLayer = m_layerIds.size();
    m_layerIds.append(id);
    m_layerStack.append(id);
    return true;
}

// Goes back to the layer below; the bottom one stays. The popped layer keeps its lists and is
// still drawn this frame. Finish a primitive before changing layers, as vertex() and end() find
// its list through m_currentLayer.
void DebugDraw3D::popLayer() {
    if (m_layerStack.size() <= 1) return;
    m_layerStack.shrinkTo(m_layerStack.size() - 1);
    const std::uint32_t id = m_layerStack.back();
    for (std::uint32_t i = 0; i < m_layerIds.size(); i++) {
        if (m_layerIds[i] == id) m_currentLayer = i;
    }
}

// The matrix is stored as given and not multiplied with the one below, so a caller that wants
// nesting passes the combined matrix.
bool DebugDraw3D::pushMatrix(const Matrix& matrix) {
    if (m_matrices.append(matrix)) return true;
    drop();
    return false;
}

void DebugDraw3D::popMatrix() {
    if (m_matrices.size() > 1) m_matrices.shrinkTo(m_matrices.size() - 1);
}

bool DebugDraw3D::pushColor(std::uint32_t color) {
    if (m_colors.append(color)) return true;
    drop();
    return false;
}

void DebugDraw3D::popColor() {
    if (m_colors.size() > 1) m_colors.shrinkTo(m_colors.size() - 1);
}

bool DebugDraw3D::pushSize(float size) {
    if (m_sizes.append(size)) return true;
    drop();
    return false;
}

void DebugDraw3D::popSize() {
    if (m_sizes.size() > 1) m_sizes.shrinkTo(m_sizes.size() - 1);
}

void DebugDraw3D::begin(DebugPrimitive kind, bool sorted) {
    // Closes a primitive run still open, so its incomplete tail is cut while its kind and list are
    // still known.
    end();
    m_primitiveKind = static_cast<std::uint32_t>(kind);
    m_primitiveSorted = sorted;
}

void DebugDraw3D::vertex(float x, float y, float z) {
    if (m_primitiveKind >= 3) return;
    const std::uint32_t n = debugPrimitiveVertices[m_primitiveKind];
    VertexList& vertices = list(m_primitiveSorted, m_currentLayer, m_primitiveKind);
    // Room for the whole primitive at its first vertex, so that a dropped one leaves no part.
    if (m_primitiveVertices % n == 0) {
        m_primitiveDropped = !vertices.ensureRoom(n);
        if (m_primitiveDropped) drop();
    }
    // Counts dropped vertices too, which keeps the start of the next primitive in place: with n =
    // 3, a drop at vertex 0 skips 1 and 2, and vertex 3 tries for room again.
    m_primitiveVertices++;
    if (m_primitiveDropped) return;
    const Matrix& m = m_matrices.back();
    DebugVertex v{};
    // The position is a row vector: rows 0 to 2 of the matrix scale the axes and row 3 is the
    // translation.
    for (int c = 0; c < 3; c++) v.position[c] = x * m[0][c] + y * m[1][c] + z * m[2][c] + m[3][c];
    v.color = m_colors.back();
    v.size = m_sizes.back();
    vertices.append(v);
}

void DebugDraw3D::end() {
    if (m_primitiveKind < 3) {
        // With 3 vertices to a primitive and 7 given, 7 % 3 = 1 is cut off again. A dropped
        // primitive stored nothing, so there is nothing to cut.
        const std::uint32_t unfinished = m_primitiveVertices % debugPrimitiveVertices[m_primitiveKind];
        VertexList& vertices = list(m_primitiveSorted, m_currentLayer, m_primitiveKind);
        if (unfinished != 0 && !m_primitiveDropped) vertices.shrinkTo(vertices.size() - unfinished);
    }
    m_primitiveVertices = 0;
    m_primitiveDropped = false;
    m_primitiveKind = static_cast<std::uint32_t>(DebugPrimitive::none);
}

void DebugDraw3D::text(float x, float y, float z, std::string_view text) {
    TextList& texts = *m_textLists[m_currentLayer];
    // Capped one below the largest value, so that length + 1 for the terminator cannot wrap to 0.
    const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), UINT32_MAX - 1));
    if (!texts.ensureRoom(1) || !m_textBuffer.ensureRoom(length + 1)) {
        drop();
        return;
    }
    const Matrix& m = m_matrices.back();
    DebugText3D record{};
    for (int c = 0; c < 3; c++) record.position[c] = x * m[0][c] + y * m[1][c] + z * m[2][c] + m[3][c];
    record.color = m_colors.back();
    // An offset and not a pointer, because the buffer may move as later texts are added.
    record.offset = m_textBuffer.size();
    record.length = length;
    m_textBuffer.append(text.data(), length);
    m_textBuffer.append('\0');
    texts.append(record);
}

// Empties the lists of the last frame but keeps the layers and stacks, then takes in appData. The
// view, planes and keys therefore have to be set before this call.
void DebugDraw3D::beginFrame() {
    m_primitiveVertices = 0;
    m_primitiveDropped = false;
    m_primitiveKind = static_cast<std::uint32_t>(DebugPrimitive::none);
    for (std::uint32_t i = 0; i < m_directLists.size(); i++) m_directLists[i]->clear();
    for (std::uint32_t i = 0; i < m_sortedLists.size(); i++) m_sortedLists[i]->clear();
    m_drawLists.clear();
    for (std::uint32_t i = 0; i < m_textLists.size(); i++) m_textLists[i]->clear();
    m_textDrawLists.clear();
    m_textBuffer.clear();
    m_sortedThisFrame = false;
    m_endedThisFrame = false;

    // A zero direction gives not-a-number components; nothing reads them.
    std::array<float, 3>& d = appData.viewDirection;
    const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (float& c : d) c /= length;

    m_keysPreviousFrame = m_keysThisFrame;
    // With the last frame's keys kept beside these, a key held down counts as pressed only in its
    // first frame.
    m_keysThisFrame = appData.keyDown;

    m_activePlaneCount = 0;
    for (std::uint32_t i = 0; i < appData.cullingPlanes.size(); i++) {
        // An orthographic view leaves out plane 0; the planes that are used are packed together
        // from the front.
        if (i == 0 && appData.orthographic) continue;
        // Written so that a not-a-number distance is taken.
        if (!(std::fabs(appData.cullingPlanes[i][3]) >= std::numeric_limits<float>::infinity())) {
            m_activePlanes[m_activePlaneCount++] = appData.cullingPlanes[i];
        }
    }

    const auto pressed = [this](std::size_t key) { return m_keysThisFrame[key] && !m_keysPreviousFrame[key]; };
    const auto clearSelection = [this] {
        m_gizmo.selectedId = 0;
        m_gizmo.hoveredId = 0;
        m_gizmo.nearestHit = 0;
        m_gizmo.nearestDepth = FLT_MAX;
    };
    const auto setMode = [&](std::uint32_t mode) {
        m_gizmo.mode = mode;
        clearSelection();
    };
    // If several of these keys go down in one frame, the first match wins: 4, then 2, then 3.
    if (pressed(4)) {
        setMode(0);
    } else if (pressed(2)) {
        setMode(1);
    } else if (pressed(3)) {
        setMode(2);
    }
    if (pressed(gizmoKeyLocal)) {
        m_gizmo.local = !m_gizmo.local;
        clearSelection();
    }
}

void DebugDraw3D::endFrame() {
    end();
    m_endedThisFrame = true;
    for (std::uint32_t i = 0; i < m_directLists.size(); i++) {
        const VertexList& vertices = *m_directLists[i];
        if (vertices.empty()) continue;
        // List 7 is layer 7 / 3 = 2, kind 7 % 3 = 1.
        if (!m_drawLists.append({m_layerIds[i / 3], i % 3, vertices.data(), vertices.size()})) drop();
    }
    // Skipped when sortPrimitives() already ran this frame, as a second run would list the same
    // primitives twice.
    if (!m_sortedThisFrame) sortPrimitives();
    for (std::uint32_t layer = 0; layer < m_textLists.size(); layer++) {
        const TextList& texts = *m_textLists[layer];
        if (texts.empty()) continue;
        if (!m_textDrawLists.append({m_layerIds[layer], texts.data(), texts.size(), m_textBuffer.data()})) drop();
    }
}

// Reorders one kind of a layer from far to near and leaves its keys in m_sortScratch for the
// merge. On false the vertices are still in submission order.
bool DebugDraw3D::sortKind(std::uint32_t layer, std::uint32_t kind) {
    GrowableArray<SortRecord>& records = m_sortScratch[kind];
    // The scratch is shared by all layers, so it is emptied even when this one has no vertices;
    // the merge would otherwise count another layer's records.
    records.clear();
    VertexList& vertices = list(true, layer, kind);
    if (vertices.empty()) return true;
    const std::uint32_t n = debugPrimitiveVertices[kind];
    const std::uint32_t primitives = vertices.size() / n;
    if (!records.reserve(primitives)) return false;
    const std::array<float, 3>& origin = appData.viewOrigin;
    for (std::uint32_t p = 0; p < primitives; p++) {
        const DebugVertex* first = vertices.data() + std::size_t{p} * n;
        float sum = 0.0f;
        for (std::uint32_t v = 0; v < n; v++) {
            for (int c = 0; c < 3; c++) {
                const float d = first[v].position[c] - origin[c];
                sum += d * d;
            }
        }
        // The key is the mean squared distance of the vertices: distances 3 and 5 give (9 + 25) /
        // 2 = 17. The order needs no square root.
        records.append({sum / static_cast<float>(n), first});
    }
    std::qsort(records.data(), records.size(), sizeof(SortRecord), compareSortKeysDescending);
    // reorderVertices: the primitives in record order, in a block of their own.
    VertexList reordered;
    if (!reordered.reserve(vertices.size())) return false;
    for (std::uint32_t p = 0; p < primitives; p++) reordered.append(records[p].first, n);
    // The records still point into the old block, which goes away with `reordered`. From here on
    // only their keys may be read.
    vertices.swap(reordered);
    return true;
}

// Merges the three sorted kinds by key, putting neighbours of one kind in one draw list. Keys 9
// and 4 of kind 0 with 6 of kind 1 give three lists; with 3 instead of 6 they give two.
void DebugDraw3D::mergeSortedKinds(std::uint32_t layer, const bool (&sortedKinds)[3]) {
    std::uint32_t cursor[3] = {};
    std::uint32_t count[3] = {};
    // A kind that could not be sorted counts as empty, as sortPrimitives has already listed it
    // whole.
    for (std::uint32_t k = 0; k < 3; k++) count[k] = sortedKinds[k] ? m_sortScratch[k].size() : 0;
    const auto live = [&](std::uint32_t k) { return cursor[k] < count[k]; };
    std::uint32_t start = 0;
    bool open = false;  // the last draw list is this layer's and takes the next primitive of its kind
    std::uint32_t openKind = 0;
    for (;;) {
        std::int32_t candidate = -1;
        for (std::uint32_t step = 0; step < 3; step++) {
            // The scan starts at the kind drawn last and only a larger key replaces it, so a tie
            // extends the open list.
            const std::uint32_t k = (start + step) % 3;
            if (!live(k)) continue;
            if (candidate < 0 || m_sortScratch[k][cursor[k]].key > m_sortScratch[candidate][cursor[candidate]].key) {
                candidate = static_cast<std::int32_t>(k);
            }
        }
        if (candidate < 0) break;
        const auto kind = static_cast<std::uint32_t>(candidate);
        const std::uint32_t n = debugPrimitiveVertices[kind];
        if (!open || openKind != kind) {
            const DebugVertex* first = list(true, layer, kind).data() + std::size_t{cursor[kind]} * n;
            open = m_drawLists.append({m_layerIds[layer], kind, first, 0});
            openKind = kind;
            if (!open) drop();
        }
        // The primitives of a kind lie in sorted order, so the next one directly follows the
        // list's last vertex.
        if (open) m_drawLists.back().vertexCount += n;
        cursor[kind]++;
        start = kind;
    }
}

void DebugDraw3D::sortPrimitives() {
    for (std::uint32_t layer = 0; layer < m_layerIds.size(); layer++) {
        bool sortedKinds[3] = {};
        for (std::uint32_t kind = 0; kind < 3; kind++) {
            sortedKinds[kind] = sortKind(layer, kind);
            if (sortedKinds[kind]) continue;
            // Without a block for the sort the kind is drawn in submission order.
            drop();
            const VertexList& vertices = list(true, layer, kind);
            if (!m_drawLists.append({m_layerIds[layer], kind, vertices.data(), vertices.size()})) drop();
        }
        mergeSortedKinds(layer, sortedKinds);
    }
    m_sortedThisFrame = true;
}

namespace {

DebugDraw3D processContext;
DebugDraw3D* currentContext = &processContext;

}  // namespace

DebugDraw3D* currentDebugDraw3D() { return currentContext; }

// Only the pointer is kept: the context has to outlive its time as the current one.
void setCurrentDebugDraw3D(DebugDraw3D* context) { currentContext = context; }

}  // namespace Kiln
