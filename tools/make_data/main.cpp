// Makes the game's data folder: pictures (".dat"), effects (RIFF WAVE) and tunes (Ogg Vorbis).
#include <cstdio>
#include <string>
#include <sys/stat.h>

#include "tools/make_data/pictures.h"
#include "tools/make_data/sounds.h"

int main(int argc, char** argv) {
    // Exactly one argument is accepted, the output folder. A usage error exits with 2; every other
    // failure exits with 1.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <data folder>\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    // Creates the folder and its sound and bgm subfolders. mkdir results are ignored, so folders
    // that already exist are accepted, and any real failure shows up later as a write error.
    for (const char* sub : {"", "/sound", "/bgm"})
        mkdir((dir + sub).c_str(), 0755);
    // Checked before any output is written, because the pictures draw text with this font.
    if (!TextReady()) {
        std::fprintf(stderr, "make_data: no Japanese gothic font found\n");
        return 1;
    }
    // Each failed file is reported and counted while the rest are still written; any failure at
    // all makes the exit status 1.
    int failures = 0;
    for (const Picture& p : MakePictures())
        if (!p.image.writeBmp(dir + "/" + p.name)) {
            std::fprintf(stderr, "make_data: cannot write %s\n", p.name.c_str());
            ++failures;
        }
    for (const Clip& c : MakeEffects())
        if (!WriteWav(dir + "/" + c.name, c)) {
            std::fprintf(stderr, "make_data: cannot write %s\n", c.name.c_str());
            ++failures;
        }
    for (const Clip& c : MakeTunes())
        if (!WriteOgg(dir + "/" + c.name, c)) {
            std::fprintf(stderr, "make_data: cannot write %s\n", c.name.c_str());
            ++failures;
        }
    return failures ? 1 : 0;
}
