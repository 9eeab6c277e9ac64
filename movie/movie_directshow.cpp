#include "movie/movie_directshow.h"

#include "core/byte_string.h"
#include "core/file_layer.h"
#include "core/log.h"
#include "core/tracked_memory.h"
#include "image/color_format.h"
#include "movie/movie_handles.h"
#include "movie/movie_renderer_filter.h"
#include "platform/dshow.h"
#include "platform/win32_file.h"
#include "platform/win32_wide_text.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kCopyChunk = 1048576;

template <class I> void ReleaseInterface(I*& i) {
    if (i) i->Release();
    i = nullptr;
}

// The name as UTF-16 in the record's file-name field; a name that does not convert or does not
// fit leaves the field empty, which no graph can open.
void WidenName(MovieRecord* r, UINT codePage, const char* name) {
    const int units = int(sizeof r->fileName / sizeof r->fileName[0]);
    if (MultiByteToWideChar(codePage, 0, name, -1, reinterpret_cast<LPWSTR>(r->fileName), units) == 0)
        r->fileName[0] = 0;
}

// Room for a failure text: a path of the file system's longest with the text around it.
constexpr size_t kFailureBytes = 768;

// "ファイル:<name> が開けませんでした" in `out`; a name longer than any path is cut at a whole
// character so the line stays readable.
void CannotOpenText(char (&out)[kFailureBytes], const char* name) {
    static const char head[] = "ファイル:";
    static const char tail[] = " が開けませんでした";
    const size_t room = sizeof out - (sizeof head - 1) - (sizeof tail - 1) - 1;
    size_t n = 0;
    while (name[n] && n < room) {
        const uint8_t c = uint8_t(name[n]);
        const size_t step = ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) && name[n + 1] ? 2 : 1;
        if (n + step > room) break;
        n += step;
    }
    std::snprintf(out, sizeof out, "%s%.*s%s", head, int(n), name, tail);
}

// Copies the file, read through the file layer, to a new temporary file whose name goes into the
// record; false when no copy could be started.
bool CopyToTemporaryFile(MovieRecord* r, const char* name) {
    EngineFileHandle file = OpenEngineFile(name, 0, 1, 0);
    if (file == 0) return false;
    SeekEngineFile(file, 0, 2);
    const int32_t size = TellEngineFile(file);
    SeekEngineFile(file, 0, 0);
    void* buffer = TRACKED_ALLOC(kCopyChunk);
    if (!buffer) {
        CloseEngineFile(file);
        return false;
    }
    char tempName[260] = {};
    HANDLE temp = CreateTempFileForWrite(tempName);
    if (!temp) {
        CloseEngineFile(file);
        FreeTrackedMemory(buffer);
        return false;
    }
    WidenName(r, 932, tempName);
    r->temporaryCopy = 1;
    for (int64_t position = 0; position < size;) {
        const uint32_t chunk = uint32_t(size - position < kCopyChunk ? size - position : kCopyChunk);
        // A short read ends the copy as a short write does: the rest would be garbage.
        if (ReadEngineFile(buffer, chunk, 1, file) != 1) break;
        DWORD written = 0;
        if (!WriteFile(temp, buffer, chunk, &written, nullptr) || written != chunk) break;
        position += chunk;
    }
    CloseEngineFile(file);
    CloseHandle(temp);
    FreeTrackedMemory(buffer);
    return true;
}

void DeleteTemporaryCopy(MovieRecord* r) {
    if (!r->temporaryCopy) return;
    DeleteFileW(reinterpret_cast<LPCWSTR>(r->fileName));
    r->temporaryCopy = 0;
}

} // namespace

int BuildDirectShowGraph(MovieRecord* r, const char* name, int32_t* width, int32_t* height) {
    r->frameImage.pixels = nullptr;
    r->frameUpdated = 0;
    r->overlayX = r->overlayY = r->overlayScale = r->overlayShown = 0;
    r->overlaySource = RECT{};
    r->overlayDestination = RECT{};
    char failure[kFailureBytes] = {};
    auto fail = [&](const char* text) {
        if (text) std::snprintf(failure, sizeof failure, "%s", text);
        ReleaseInterface(r->graph); // takes the renderer with it
        ReleaseInterface(r->control);
        ReleaseInterface(r->seeking);
        ReleaseInterface(r->audio);
        r->renderer = nullptr;
        for (IUnknown*& i : r->spareInterfaces)
            ReleaseInterface(i);
        // A line of its own: the opener's line follows it.
        AppendLogFormat("%s", failure);
        return -1;
    };

    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                IID_IGraphBuilder, reinterpret_cast<void**>(&r->graph))) ||
        !r->graph) {
        r->graph = nullptr;
        return fail("CLSID_FilterGraph の作成に失敗しました");
    }
    HRESULT hr = S_OK;
    r->renderer = CreateMovieRenderer(nullptr, &hr);
    if (!r->renderer) return fail("Could not add renderer filter to graph!");
    if (FAILED(r->graph->AddFilter(r->renderer, u"MovieRenderer"))) {
        // Not the graph's: it goes here.
        delete r->renderer;
        r->renderer = nullptr;
        return fail("Could not add renderer filter to graph!");
    }
    if (FAILED(r->graph->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(&r->audio))))
        return fail("BasicAudio インターフェースの取得に失敗しました");
    if (FAILED(r->graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&r->control))))
        return fail("IID_IMediaControlインターフェイスの取得に失敗しました");
    if (FAILED(r->graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&r->seeking))))
        return fail("IID_IMediaSeekingインターフェイスの取得に失敗しました");

    WidenName(r, UINT(g_engineCodePage), name);
    if (FAILED(r->graph->RenderFile(reinterpret_cast<LPCWSTR>(r->fileName), nullptr))) {
        // A name the graph cannot open, such as a member of an archive: render a copy of it.
        CannotOpenText(failure, name);
        if (!CopyToTemporaryFile(r, name)) return fail(nullptr);
        if (FAILED(r->graph->RenderFile(reinterpret_cast<LPCWSTR>(r->fileName), nullptr))) {
            DeleteTemporaryCopy(r);
            return fail(nullptr);
        }
    }
    LONGLONG duration = 0, stop = 0;
    r->seeking->GetDuration(&duration);
    r->duration = duration != 0 ? duration : kDefaultMovieDuration;
    r->seeking->GetStopPosition(&stop);
    r->stopPosition = stop;
    if (width) *width = r->renderer->frame.width;
    if (height) *height = r->renderer->frame.height;
    return 0;
}

void CloseDirectShowMovie(MovieRecord* r) {
    DeleteTemporaryCopy(r);
    // The pixels are the renderer's buffer, which goes with the renderer.
    r->frameImage.pixels = nullptr;
}

void ReleaseDirectShowInterfaces(MovieRecord* r) {
    ReleaseInterface(r->audio);
    ReleaseInterface(r->seeking);
    ReleaseInterface(r->control);
    ReleaseInterface(r->graph); // stops the graph; the renderer goes with it
    r->renderer = nullptr;
}

void SyncDirectShowFrame(MovieRecord* r) {
    if (MovieRenderer* m = r->renderer) {
        m->LockFrame();
        if (m->frame.newFrame) {
            m->frame.newFrame = 0;
            if (r->frameCallback) {
                r->frameImage.width = uint32_t(m->frame.width);
                r->frameImage.height = uint32_t(m->frame.height);
                r->frameImage.pitch = uint32_t(m->frame.pitch);
                r->frameImage.pixels = m->frame.buffer;
                r->frameImage.mipCount = 0;
                SetFormatR8G8B8(&r->frameImage.colorFormat);
                r->frame = &r->frameImage;
                r->frameCallback(r, r->callbackContext);
            }
        }
        m->UnlockFrame();
    }
    if (r->seeking && r->control) {
        LONGLONG position = 0;
        if (SUCCEEDED(r->seeking->GetCurrentPosition(&position)) && position >= r->stopPosition) {
            if (r->playType & 2) {
                LONGLONG start = 0, stop = r->stopPosition;
                r->seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop,
                                         AM_SEEKING_NoPositioning);
                r->control->Run();
            } else {
                r->playing = 0;
                r->paused = 1;
            }
        }
    }
}

int PauseDirectShowGraph(MovieRecord* r) {
    if (!r->control) return -1;
    r->control->Pause();
    return 0;
}

void RunDirectShowGraph(MovieRecord* r) {
    if (r->control) r->control->Run();
}
