// The key codes the game reads come with the engine's public header.
#pragma once

#include "lifecycle/engine_api.h"
