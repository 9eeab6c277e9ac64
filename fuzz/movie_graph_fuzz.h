// Shared by the DirectShow fuzz targets: a filter graph with the movie renderer in it, the input's
// source rendered into it, and the movie cued on its first frame, as a movie opens it.
#pragma once

#include "movie/movie_renderer_filter.h"
#include "platform/com.h"
#include "platform/dshow.h"

// Makes a graph holding the movie renderer, then `render(graph)` puts the source in and renders it
// (true when it did); a rendered graph is paused and stopped. Everything the graph holds goes with it.
template <typename Render> void CueMovieGraph(Render render) {
    IGraphBuilder* graph = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&graph))))
        return;
    HRESULT hr = S_OK;
    MovieRenderer* renderer = CreateMovieRenderer(nullptr, &hr);
    if (renderer && graph->AddFilter(renderer, u"MovieRenderer") == S_OK) {
        if (render(graph)) {
            IMediaControl* control = nullptr;
            if (SUCCEEDED(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)))) {
                control->Pause();
                control->Stop();
                control->Release();
            }
        }
    } else if (renderer && renderer->GetFilterGraph() == nullptr) {
        delete renderer;
    }
    graph->Release();
}
