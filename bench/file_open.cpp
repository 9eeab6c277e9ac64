// What opening and closing a file costs through the layer, as the log pays it for every line it writes
// and the game for every file it reads: a regular file opened to read, opened to append (created when
// missing), and a folder. CPU is the whole process's (every thread).
#include "bench/process_threads.h"
#include "platform/win32.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// A folder of the benchmark's own under the temporary folder, with one small file in it; its path in
// the layer's form.
struct Scratch {
    std::string folder, file;
    Scratch() {
        char made[] = "/tmp/quillorn-file-open-XXXXXX";
        if (!mkdtemp(made)) return;
        host = made;
        folder = std::string("C:") + made;
        file = folder + "/Log.txt";
        if (FILE* f = std::fopen((host + "/Log.txt").c_str(), "w")) {
            std::fputs("a line\n", f);
            std::fclose(f);
        }
    }
    ~Scratch() {
        std::remove((host + "/Log.txt").c_str());
        rmdir(host.c_str());
    }
    std::string host;
};

void OpenAndClose(benchmark::State& state, DWORD access, DWORD disposition, bool folder) {
    Scratch scratch;
    const std::string& path = folder ? scratch.folder : scratch.file;
    for (auto _ : state) {
        HANDLE h = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                               folder ? FILE_FLAG_BACKUP_SEMANTICS : FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            state.SkipWithError("the file did not open");
            break;
        }
        CloseHandle(h);
    }
    state.SetLabel("cpu=process(" + std::to_string(CountThreads()) + " threads)");
}

void BM_OpenToReadAndClose(benchmark::State& state) {
    OpenAndClose(state, GENERIC_READ, OPEN_EXISTING, false);
}
BENCHMARK(BM_OpenToReadAndClose)->MeasureProcessCPUTime()->UseRealTime();

void BM_OpenToAppendAndClose(benchmark::State& state) {
    OpenAndClose(state, GENERIC_WRITE, OPEN_ALWAYS, false);
}
BENCHMARK(BM_OpenToAppendAndClose)->MeasureProcessCPUTime()->UseRealTime();

void BM_OpenFolderAndClose(benchmark::State& state) {
    OpenAndClose(state, GENERIC_READ, OPEN_EXISTING, true);
}
BENCHMARK(BM_OpenFolderAndClose)->MeasureProcessCPUTime()->UseRealTime();

} // namespace
