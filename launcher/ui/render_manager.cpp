// The render manager and the geometry and callback textures custom elements draw with.
#include "launcher/ui/internal/paint.h"

#include <algorithm>

namespace Rml {

// Pixels are four bytes each, so a 2 by 3 image must bring exactly 24. Bad input returns false
// before the texture already held is touched. The handle and size written here are the ones
// GetHandle passed in, which is how the result gets back to the CallbackTexture.
bool CallbackTextureInterface::GenerateTexture(std::span<const std::uint8_t> source, Vector2i dimensions) const {
    if (dimensions.x <= 0 || dimensions.y <= 0 || source.size() != std::size_t(dimensions.x) * std::size_t(dimensions.y) * 4) return false;
    // A callback may generate more than once in one run. Releasing the earlier texture first
    // leaves just the last handle to free.
    if (m_handle != 0) m_render.ReleaseTexture(m_handle);
    m_handle = m_render.GenerateTexture(source, dimensions);
    m_dimensions = m_handle != 0 ? dimensions : Vector2i{};
    return m_handle != 0;
}

CallbackTexture::CallbackTexture(CallbackTexture&& other) noexcept { *this = std::move(other); }

CallbackTexture& CallbackTexture::operator=(CallbackTexture&& other) noexcept {
    if (this == &other) return *this;
    // The texture held so far must go first, since the next lines overwrite the only record of its
    // handle.
    Release();
    m_render = std::exchange(other.m_render, nullptr);
    m_function = std::move(other.m_function);
    // Moving from a function wrapper need not empty it, so it is cleared here to keep the source
    // from making a texture again.
    other.m_function = nullptr;
    m_handle = std::exchange(other.m_handle, 0);
    m_dimensions = std::exchange(other.m_dimensions, {});
    return *this;
}

CallbackTexture::~CallbackTexture() { Release(); }

// The texture is made on the first call that needs it, and later calls return the same handle. The
// function is kept after a failure, so the next call runs it again.
TextureHandle CallbackTexture::GetHandle() {
    if (m_handle != 0 || m_render == nullptr || !m_function) return m_handle;
    const CallbackTextureInterface maker(*m_render, m_handle, m_dimensions);
    // A callback can generate a texture and still report failure; that texture is dropped so that
    // a zero handle keeps meaning "not made".
    if (!m_function(maker) && m_handle != 0) {
        m_render->ReleaseTexture(m_handle);
        m_handle = 0;
        m_dimensions = {};
    }
    return m_handle;
}

void CallbackTexture::Release() {
    if (m_handle != 0) m_render->ReleaseTexture(m_handle);
    m_handle = 0;
    m_dimensions = {};
    m_render = nullptr;
    m_function = nullptr;
}

Geometry::Geometry(Geometry&& other) noexcept { *this = std::move(other); }

Geometry& Geometry::operator=(Geometry&& other) noexcept {
    if (this == &other) return *this;
    Release();
    m_render = std::exchange(other.m_render, nullptr);
    m_handle = std::exchange(other.m_handle, 0);
    return *this;
}

Geometry::~Geometry() { Release(); }

void Geometry::Render(Vector2f translation) const {
    if (m_handle != 0) m_render->RenderGeometry(m_handle, translation, 0);
}

void Geometry::Render(Vector2f translation, CallbackTexture& texture) const {
    if (m_handle == 0) return;
    // A texture that cannot be made leaves the mesh undrawn rather than drawn flat.
    if (const TextureHandle handle = texture.GetHandle()) m_render->RenderGeometry(m_handle, translation, handle);
}

void Geometry::Release() {
    if (m_handle != 0) m_render->ReleaseGeometry(m_handle);
    m_handle = 0;
    m_render = nullptr;
}

RenderManager::RenderManager(RenderInterface& render) : m_render(render), m_state(std::make_unique<State>()) {}

// Frees the cached file textures only. Geometry and callback textures release themselves through
// the render interface, which must therefore outlive them.
RenderManager::~RenderManager() {
    for (const auto& [path, texture] : m_state->textures) {
        if (texture.handle != 0) m_render.ReleaseTexture(texture.handle);
    }
}

// The caller's mesh is emptied even when it is refused. A refused or uncompiled mesh gives a
// Geometry with a zero handle, which Render skips.
Geometry RenderManager::MakeGeometry(Mesh&& mesh) {
    Geometry geometry;
    const Mesh taken = std::exchange(mesh, Mesh{});
    // Every index must name a vertex: a render interface reads them without checking.
    const auto count = static_cast<long long>(taken.vertices.size());
    // Indices come in threes, one triangle each. With 4 vertices the indices 0 to 3 pass, while -1
    // or 4 refuses the whole mesh.
    const bool valid = !taken.indices.empty() && taken.indices.size() % 3 == 0 &&
                       std::all_of(taken.indices.begin(), taken.indices.end(), [&](int index) { return index >= 0 && index < count; });
    if (!valid) return geometry;
    if (const CompiledGeometryHandle handle = m_render.CompileGeometry(taken.vertices, taken.indices)) {
        geometry.m_render = &m_render;
        geometry.m_handle = handle;
    }
    return geometry;
}

CallbackTexture RenderManager::MakeCallbackTexture(CallbackTextureFunction function) {
    CallbackTexture texture;
    if (!function) return texture;
    texture.m_render = &m_render;
    texture.m_function = std::move(function);
    return texture;
}

}  // namespace Rml
