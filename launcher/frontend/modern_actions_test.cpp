#include "launcher/frontend/frontend.h"
#include <gtest/gtest.h>
