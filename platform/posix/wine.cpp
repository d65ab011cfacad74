#include "platform/wine.h"

namespace zvk::platform {

bool running_under_wine() { return false; }

}  // namespace zvk::platform
