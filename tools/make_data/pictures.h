/*
 * Pairs a name with a Canvas image; MakePictures returns the list of such pictures.
 */
#pragma once

#include <string>
#include <vector>

#include "tools/make_data/canvas.h"

struct Picture {
    std::string name;
    Canvas image;
};

std::vector<Picture> MakePictures();
