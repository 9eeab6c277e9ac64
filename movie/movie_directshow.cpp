#include "movie/movie_directshow.h"

#include "core/log.h"
#include "core/tracked_memory.h"
#include "movie/movie_handles.h"
#include "platform/dshow.h"

#include <cstring>

namespace {

void ReleaseInterface(IUnknown*& i) {
    if (i) i->Release();
    i = nullptr;
}

} // namespace

int BuildDirectShowGraph(MovieRecord* r, const char*, int32_t*, int32_t*) {
    r->frameImage.pixels = nullptr;
    r->frameUpdated = 0;
    r->overlayX = r->overlayY = r->overlayScale = r->overlayShown = 0;
    r->overlaySource = RECT{};
    r->overlayDestination = RECT{};
    const char* failure = nullptr;
    void* graph = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                IID_IGraphBuilder, &graph)) ||
        !graph) {
        failure = "CLSID_FilterGraph の作成に失敗しました";
    } else {
        r->graph = static_cast<IUnknown*>(graph);
        // The engine's movie renderer is not built yet, so no graph can take it.
        failure = "Could not add renderer filter to graph!";
    }
    ReleaseInterface(r->graph);
    ReleaseInterface(r->control);
    ReleaseInterface(r->seeking);
    ReleaseInterface(r->audio);
    r->renderer = nullptr;
    for (IUnknown*& i : r->spareInterfaces)
        ReleaseInterface(i);
    AppendLogText(failure);
    return -1;
}

void CloseDirectShowMovie(MovieRecord* r) {
    r->temporaryCopy = 0;
    if (r->frameImage.pixels) FreeTrackedMemory(r->frameImage.pixels);
    r->frameImage.pixels = nullptr;
}

void ReleaseDirectShowInterfaces(MovieRecord* r) {
    ReleaseInterface(r->audio);
    ReleaseInterface(r->seeking);
    ReleaseInterface(r->control);
    ReleaseInterface(r->graph);
    r->renderer = nullptr;
}

void SyncDirectShowFrame(MovieRecord*) {}

int PauseDirectShowGraph(MovieRecord* r) {
    return r->control ? 0 : -1;
}

void RunDirectShowGraph(MovieRecord*) {}
