#pragma once

// What other folders use of the renderer application.

#include "render/app/application.h"
