// The threads a benchmark's process has, for the labels that say what CPU a run counted.
#pragma once

#include <dirent.h>

// The threads the process has now.
inline int CountThreads() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}
