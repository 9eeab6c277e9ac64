// Last decoding method: PCM decoded in memory by a DirectShow graph.
#include "sound/sound_converter.h"

#include "core/log.h"
#include "core/tracked_memory.h"
#include "platform/dshow.h"

#include <cstring>

int ConvertMp3ToPcm(SoundConverter* c) {
    std::memset(&c->pcm, 0, sizeof c->pcm);
    if (c->source.seek(c->stream, 0, 2) != 0) return -1;
    int32_t size = c->source.tell(c->stream);
    c->source.seek(c->stream, 0, 0);
    if (size < 0) return -1;
    void* copy = TRACKED_ALLOC(uint32_t(size));
    if (!copy) return -1;
    if (size > 0) c->source.read(copy, uint32_t(size), 1, c->stream);

    IBaseFilter* nullRenderer = nullptr;
    if (FAILED(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(&nullRenderer)))) {
        AppendLogText("MP3変換用 NullRender の作成に失敗しました");
        FreeTrackedMemory(copy);
        return -1;
    }
    // No graph can be built without the stand-in's filters.
    nullRenderer->Release();
    AppendLogText("MP3変換用 IGraphBuilder の作成に失敗しました");
    FreeTrackedMemory(copy);
    return -1;
}
