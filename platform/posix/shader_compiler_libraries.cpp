#include "platform/shader_compiler_libraries.h"

namespace zvk::platform {

// Nothing to load: the shaders of a POSIX build are SPIR-V modules compiled with the program.
bool load_shader_compiler_libraries() { return true; }

}  // namespace zvk::platform
