// Last decoding method: the whole source decoded to PCM in memory by a DirectShow graph. The
// source bytes are served by the memory reader announced as an MPEG-1 audio stream; the graph puts
// in the parser and decoder it needs; the sample grabber, accepting PCM audio only, collects every
// decoded sample; and the null renderer stands in for the renderer the graph chose, so nothing is
// heard. The graph runs without a reference clock, as fast as the filters go.
#include "sound/sound_converter.h"

#include "core/log.h"
#include "core/message_pump.h"
#include "core/tracked_memory.h"
#include "sound/memory_source_filter.h"
#include "sound/sample_grabber_filter.h"
#include "platform/dshow.h"
#include "platform/dsound.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kGrowth = 1048576;

template <class I> void ReleaseInterface(I*& i) {
    if (i) i->Release();
    i = nullptr;
}

// The grabber's callback, on the graph's streaming thread: appends the sample to the PCM block,
// growing it as needed. A failed growth drops the block; the conversion then fails.
HRESULT CollectGrabbedSample(IMediaSample* sample, REFERENCE_TIME*, REFERENCE_TIME*, BOOL, void* user) {
    auto* c = static_cast<SoundConverter*>(user);
    if (!c->pcm.block || !sample) return S_OK;
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || !data) return S_OK;
    const long length = sample->GetActualDataLength();
    if (length <= 0) return S_OK;
    const uint64_t needed = uint64_t(c->pcm.size) + uint64_t(length);
    if (needed > c->pcm.capacity) {
        // Grow by whole steps until the sample fits, whatever its length.
        uint64_t capacity = uint64_t(c->pcm.capacity) + kGrowth;
        while (capacity < needed)
            capacity += kGrowth;
        uint8_t* grown =
            capacity > 0xFFFFFFFFull ? nullptr : static_cast<uint8_t*>(TRACKED_ALLOC(uint32_t(capacity)));
        if (!grown) {
            FreeTrackedMemory(c->pcm.block);
            c->pcm.block = nullptr;
            return S_OK;
        }
        std::memcpy(grown, c->pcm.block, c->pcm.size);
        FreeTrackedMemory(c->pcm.block);
        c->pcm.block = grown;
        c->pcm.capacity = uint32_t(capacity);
    }
    std::memcpy(c->pcm.block + c->pcm.size, data, size_t(length));
    c->pcm.size += uint32_t(length);
    return S_OK;
}

// The first pin of the filter in that direction, with a reference; null when none.
IPin* FindFilterPin(IBaseFilter* filter, PIN_DIRECTION direction) {
    IEnumPins* pins = nullptr;
    if (FAILED(filter->EnumPins(&pins)) || !pins) return nullptr;
    IPin* found = nullptr;
    IPin* pin = nullptr;
    ULONG fetched = 0;
    while (!found && pins->Next(1, &pin, &fetched) == S_OK && fetched == 1) {
        PIN_DIRECTION d;
        if (SUCCEEDED(pin->QueryDirection(&d)) && d == direction)
            found = pin;
        else
            pin->Release();
    }
    pins->Release();
    return found;
}

// Finds the renderer the graph chose (a filter with an input pin, no output pin and a connection
// to that input), takes it out of the chain and connects what fed it to the null renderer.
bool ReplaceRenderer(IGraphBuilder* graph, IBaseFilter* nullRenderer) {
    IEnumFilters* filters = nullptr;
    if (FAILED(graph->EnumFilters(&filters)) || !filters) return false;
    IPin* feeder = nullptr;
    IBaseFilter* filter = nullptr;
    ULONG fetched = 0;
    while (!feeder && filters->Next(1, &filter, &fetched) == S_OK && fetched == 1) {
        IPin* in = FindFilterPin(filter, PINDIR_INPUT);
        IPin* out = FindFilterPin(filter, PINDIR_OUTPUT);
        IPin* connected = nullptr;
        if (in && !out && SUCCEEDED(in->ConnectedTo(&connected)) && connected) {
            graph->Disconnect(connected);
            graph->Disconnect(in);
            feeder = connected;
        }
        ReleaseInterface(in);
        ReleaseInterface(out);
        filter->Release();
    }
    filters->Release();
    if (!feeder) return false;
    IPin* input = FindFilterPin(nullRenderer, PINDIR_INPUT);
    const bool connected = input && SUCCEEDED(graph->Connect(feeder, input));
    ReleaseInterface(input);
    feeder->Release();
    return connected;
}

} // namespace

int ConvertMp3ToPcm(SoundConverter* c) {
    std::memset(&c->pcm, 0, sizeof c->pcm);
    if (c->source.seek(c->stream, 0, 2) != 0) return -1;
    const int32_t size = c->source.tell(c->stream);
    c->source.seek(c->stream, 0, 0);
    if (size <= 0) return -1;
    auto* copy = static_cast<BYTE*>(TRACKED_ALLOC(uint32_t(size)));
    if (!copy) return -1;
    if (c->source.read(copy, uint32_t(size), 1, c->stream) != 1) std::memset(copy, 0, uint32_t(size));

    D_CMemStream* stream = nullptr;
    D_CMemReader* reader = nullptr;
    IBaseFilter* nullRenderer = nullptr;
    IGraphBuilder* graph = nullptr;
    D_CSampleGrabber* grabber = nullptr;
    bool grabberInGraph = false;
    IMediaFilter* mediaFilter = nullptr;
    IMediaControl* control = nullptr;
    IMediaEvent* events = nullptr;

    // Releases everything of the conversion; the graph goes first, so its threads are gone before
    // the reader and the stream they read go.
    auto tearDown = [&]() {
        if (graph) {
            IMediaControl* stop = nullptr;
            if (SUCCEEDED(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&stop)))) {
                stop->Stop();
                stop->Release();
            }
        }
        ReleaseInterface(events);
        ReleaseInterface(mediaFilter);
        ReleaseInterface(control);
        ReleaseInterface(graph);
        if (grabber && !grabberInGraph) delete grabber;
        grabber = nullptr;
        ReleaseInterface(nullRenderer);
        if (reader) reader->Release(); // the conversion's own reference: the last one
        reader = nullptr;
        DeleteMemStream(stream);
        stream = nullptr;
        FreeTrackedMemory(copy);
    };
    // Each failure is a line of its own: the loader's line follows it.
    auto fail = [&](const char* text) {
        AppendLogFormat("%s", text);
        tearDown();
        if (c->pcm.block) FreeTrackedMemory(c->pcm.block);
        std::memset(&c->pcm, 0, sizeof c->pcm);
        return -1;
    };

    stream = CreateMemStream(copy, DWORD(size), 0, 0xFFFFFFFF);
    if (!stream) return fail("MP3変換用 D_CMemStream の作成に失敗しました");
    CMediaType offered;
    offered.majortype = MEDIATYPE_Stream;
    offered.subtype = MEDIASUBTYPE_MPEG1Audio;
    HRESULT hr = S_OK;
    reader = CreateMemReader(stream, &offered, &hr);
    if (reader && FAILED(hr)) {
        delete reader;
        reader = nullptr;
    }
    if (!reader) return fail("MP3変換用 D_CMemReader の作成に失敗しました");
    reader->AddRef();
    if (FAILED(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(&nullRenderer)))) {
        nullRenderer = nullptr;
        return fail("MP3変換用 NullRender の作成に失敗しました");
    }
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                IID_IGraphBuilder, reinterpret_cast<void**>(&graph)))) {
        graph = nullptr;
        return fail("MP3変換用 IGraphBuilder の作成に失敗しました");
    }
    grabber = CreateSampleGrabber(nullptr, &hr);
    if (grabber && FAILED(hr)) {
        delete grabber;
        grabber = nullptr;
    }
    if (!grabber) return fail("MP3変換用 D_CSampleGrabber の作成に失敗しました");

    AM_MEDIA_TYPE accepted = {};
    accepted.majortype = MEDIATYPE_Audio;
    accepted.subtype = MEDIASUBTYPE_PCM;
    accepted.formattype = GUID_NULL;
    if (grabber->SetAcceptedType(&accepted) != S_OK)
        return fail("サンプルグラバフィルタのメディアタイプの設定に失敗しました");
    if (graph->AddFilter(grabber, u"SampleGrabber") != S_OK)
        return fail("サンプルグラバフィルタのグラフへの追加に失敗しました");
    grabberInGraph = true;
    if (graph->AddFilter(reader, u"MemFile") != S_OK)
        return fail("メモリファイルフィルタのグラフへの追加に失敗しました");
    if (graph->Render(reader->GetPin(0)) != S_OK) return fail("グラフの構築に失敗しました");
    if (graph->AddFilter(nullRenderer, u"File Renderer") != S_OK)
        return fail("ヌルレンダラーフィルタのグラフへの追加に失敗しました");
    if (!ReplaceRenderer(graph, nullRenderer))
        return fail("既存レンダラーをNullレンダラーと交換する処理が失敗しました");

    AM_MEDIA_TYPE connected = {};
    if (grabber->GetConnectedType(&connected) != S_OK)
        return fail("音声が含まれていないか、オーディオフォーマットの取得に失敗しました。");
    if (connected.formattype != FORMAT_WaveFormatEx || !connected.pbFormat ||
        connected.cbFormat < offsetof(WAVEFORMATEX, cbSize)) {
        FreeMediaType(connected);
        return fail("サポート外のストリームフォーマットです。");
    }
    WAVEFORMATEX got = {};
    std::memcpy(&got, connected.pbFormat, connected.cbFormat < sizeof got ? connected.cbFormat : sizeof got);
    FreeMediaType(connected);
    // A format without channels or block size describes no PCM that can be played.
    if (got.wFormatTag != WAVE_FORMAT_PCM || got.nChannels == 0 || got.nBlockAlign == 0)
        return fail("サポート外のオーディオフォーマットです。");
    WAVEFORMATEX& f = c->format;
    std::memset(&f, 0, sizeof f);
    f.wFormatTag = got.wFormatTag;
    f.nChannels = got.nChannels;
    f.nSamplesPerSec = got.nSamplesPerSec;
    f.nBlockAlign = got.nBlockAlign;
    f.nAvgBytesPerSec = DWORD(got.nBlockAlign) * got.nSamplesPerSec;
    f.wBitsPerSample = WORD(got.nBlockAlign * 8 / got.nChannels);
    f.cbSize = 0;
    // The output buffer is sized from this format: a damaged header's rate would make it gigabytes.
    if (!DirectSoundPlaysPcm(f)) {
        char line[128];
        std::snprintf(line, sizeof line,
                      "MP3変換の PCM(%u Hz、%u チャンネル、%u ビット)はサウンドデバイスで再生できません",
                      uint32_t(f.nSamplesPerSec), uint32_t(f.nChannels), uint32_t(f.wBitsPerSample));
        return fail(line);
    }

    if (grabber->SetSampleCallback(CollectGrabbedSample, c) != S_OK)
        return fail("コールバック関数を設定できません");
    const uint64_t capacity = uint64_t(size) * 10;
    c->pcm.capacity = uint32_t(capacity < 0x7FFFFFFFu ? capacity : 0x7FFFFFFFu);
    c->pcm.block = static_cast<uint8_t*>(TRACKED_ALLOC(c->pcm.capacity));
    if (!c->pcm.block) return fail("PCMデータを格納するメモリ領域の確保に失敗しました");
    c->pcm.size = 0;

    if (FAILED(graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&mediaFilter))))
        return fail("IMediaFilter の取得に失敗しました");
    mediaFilter->SetSyncSource(nullptr);
    if (FAILED(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control))))
        return fail("IMediaControl の取得に失敗しました");
    if (FAILED(graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events))))
        return fail("IMediaEvent の取得に失敗しました");
    control->Run();
    for (;;) {
        if (DispatchPendingMessages() < 0) return fail("MP3変換の途中でソフトが終了しました");
        LONG code = 0;
        if (events->WaitForCompletion(100, &code) != S_OK) continue;
        if (code == EC_COMPLETE) break;
        // An aborted graph never completes: waiting on would never end.
        if (code == EC_ERRORABORT || code == EC_USERABORT) return fail("MP3変換の途中でエラーが発生しました");
    }
    if (!c->pcm.block) return fail("PCMデータを格納するメモリ領域の再確保に失敗しました");
    c->method = ConverterMethod_DecodedPcm;
    c->outSize = f.nAvgBytesPerSec;
    c->pcm.readOffset = 0;
    tearDown();
    return 0;
}
