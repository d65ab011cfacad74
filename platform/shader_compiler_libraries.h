#pragma once
// The shader compiler's run-time libraries, which the renderer needs beside its own module.
//
// On Windows the renderer's module finds its own file (from the address of one of its functions,
// without taking a reference), keeps the folder with its trailing separator and loads "dxil.dll"
// then "dxcompiler.dll" from there; both are required and stay loaded for the process. The
// failures print "GetModuleHandleExW failed with error code 0x%lX\n", "GetModuleFileNameW failed
// with error code 0x%lX\n" (a name of 0 or of 520 wide characters or more) or "LoadLibraryW with
// path %ls failed with error code 0x%lX\n" on standard error.
//
// A POSIX build has no such libraries to load: its fixed shaders are compiled to SPIR-V when the
// program is built, and it has no run-time shader compiler that would need them. There the answer
// is true with nothing loaded.

namespace zvk::platform {

/// The two libraries in their fixed order.
inline constexpr const char* shader_compiler_library_names[] = {"dxil.dll", "dxcompiler.dll"};

/// True when every library the renderer's shader compiler needs is loaded (see above).
bool load_shader_compiler_libraries();

}  // namespace zvk::platform
