#include "graphics/model_system.h"

int StartModelSystem() {
    return 0;
}

int EndModelSystem() {
    return 0;
}
