// Reference probe: runs the shared ACM cases on a real Audio Compression Manager (under Wine) and
// writes what came back, one result a line, to the file named on the command line. Built with
// MinGW-w64 against its own headers by regenerate.sh; never part of the program.
#include "../../tests/sound/acm_cases.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: probe.exe OUTPUT\n");
        return 2;
    }
    FILE* f = fopen(argv[1], "wb");
    if (!f) return 1;
    fprintf(f, "# ACM reference answers (tools/acm_probe/regenerate.sh); values in hexadecimal\n");
    for (const acmcases::Result& r : acmcases::RunAll()) {
        fprintf(f, "%s", r.first.c_str());
        for (uint32_t v : r.second)
            fprintf(f, " %08x", (unsigned)v);
        fprintf(f, "\n");
    }
    return fclose(f) == 0 ? 0 : 1;
}
