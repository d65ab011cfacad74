#pragma once
// The Windows SDK headers of the back end, in the one order that builds with mingw-w64: the
// DirectX headers package's d3d12.h, mingw's DXGI, then the identifiers of the newer interfaces.

#include <windows.h>

#include <d3d12.h>
#include <dxgi1_6.h>

#include <dxguids/dxguids.h>

#include <cstdint>
#include <cstdio>
#include <utility>

namespace rhi::d3d12 {

/// Owns one reference of a COM object.
template <typename T>
class ComRef {
public:
    ComRef() = default;
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ComRef(ComRef&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    ComRef& operator=(ComRef&& other) noexcept {
        if (this != &other) {
            reset();
            m_object = std::exchange(other.m_object, nullptr);
        }
        return *this;
    }
    ~ComRef() { reset(); }

    void reset() {
        if (m_object != nullptr) {
            m_object->Release();
            m_object = nullptr;
        }
    }
    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    /// For the creating call's out parameter; drops what was held.
    void** put() {
        reset();
        return reinterpret_cast<void**>(&m_object);
    }
    T** putTyped() {
        reset();
        return &m_object;
    }

private:
    T* m_object = nullptr;
};

/// The 32-bit result code as printed with %lX.
inline unsigned long resultCode(HRESULT result) {
    return static_cast<unsigned long>(static_cast<std::uint32_t>(result));
}

/// "<call> failed with error code 0x<result>.", the line every failed native call leaves.
inline void printFailure(const char* call, HRESULT result) {
    std::fprintf(stderr, "%s failed with error code 0x%lX.\n", call, resultCode(result));
}

/// A call that needs a later interface than the runtime offers is refused as the runtime
/// answers a query for it.
inline void printMissingInterface(const char* call) { printFailure(call, E_NOINTERFACE); }

}  // namespace rhi::d3d12
