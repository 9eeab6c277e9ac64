// The key codes the game reads live with the engine's input.
#pragma once

#include "core/input.h"
