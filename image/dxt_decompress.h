// DXT1-DXT5 blocks to A8R8G8B8, in place.
#pragma once

#include "image/loaded_image.h"

// 0 also when the image is not compressed; -1 when the output cannot be allocated (image unchanged).
int DecompressDxtImage(LoadedImage* image);
