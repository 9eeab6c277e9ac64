// The system filters of the DirectShow stand-in: the asynchronous file source, the null renderer
// and the audio renderer; and the registration of the layer's DirectShow classes.
#include "platform/audio_messages.h"
#include "platform/dshow_base.h"
#include "platform/dshow_internal.h"
#include "platform/dshow_thread.h"
#include "platform/stand_ins.h"
#include "platform/testing_dshow.h"
#include "platform/text_codec.h"
#include "platform/win32_file.h"
#include "platform/win32_kernel.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

namespace {

// The temporary reference keeps the count above zero while the query runs, so a query that adds
// its own reference leaves the caller holding the only one once the temporary is released.
template <class T> HRESULT MakeAndQuery(T* object, REFIID riid, void** ppv) {
    object->NonDelegatingAddRef();
    HRESULT hr = object->NonDelegatingQueryInterface(riid, ppv);
    object->NonDelegatingRelease();
    return hr;
}

// ---- Asynchronous file source ----
class AsyncFileSource;

// Reads of one open file; queued requests are performed by a worker thread.
class FileReader {
  public:
    // The worker is joined before the handle is closed because a worker thread still inside Read
    // would otherwise use a closed file_.
    ~FileReader() {
        StopWorker();
        if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    }

    // The name arrives already converted to code-page bytes for CreateFileA; any open failure is
    // reported as VFW_E_NOT_FOUND, and a failed or negative size query as E_FAIL.
    HRESULT Open(const std::string& sjisName) {
        file_ =
            CreateFileA(sjisName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file_ == INVALID_HANDLE_VALUE) return VFW_E_NOT_FOUND;
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(file_, &size) || size.QuadPart < 0) return E_FAIL;
        size_ = size.QuadPart;
        return S_OK;
    }

    LONGLONG Size() const { return size_; }

    // Reads up to `length` bytes at `position`: S_OK for all of them, S_FALSE for fewer.
    HRESULT Read(LONGLONG position, LONG length, BYTE* buffer, LONG* actual) {
        *actual = 0;
        if (position < 0 || length < 0) return E_INVALIDARG;
        // fileMutex_ is separate from mutex_ so a seek and its read stay paired even though the
        // worker calls Read without holding mutex_, and synchronous readers call it from other
        // threads.
        std::lock_guard<std::mutex> lock(fileMutex_);
        // At or past the end, a zero-length read counts as complete; any other read there gets
        // nothing and reports S_FALSE.
        if (position >= size_) return length == 0 ? S_OK : S_FALSE;
        LONGLONG left = size_ - position;
        // The read is cut at the end of the file: with size_ 1000, position 900 and length 200,
        // want is 100, and 100 bytes read against 200 asked gives S_FALSE.
        LONG want = LONG(std::min<LONGLONG>(length, left));
        LARGE_INTEGER to{};
        to.QuadPart = position;
        if (!SetFilePointerEx(file_, to, nullptr, FILE_BEGIN)) return E_FAIL;
        DWORD got = 0;
        // want is zero only when length is zero, because position < size_ leaves left positive;
        // ReadFile is then skipped.
        if (want > 0 && !ReadFile(file_, buffer, DWORD(want), &got, nullptr)) return E_FAIL;
        *actual = LONG(got);
        return *actual == length ? S_OK : S_FALSE;
    }

    // Queuing is refused while flushing. Each request starts with VFW_E_TIMEOUT as its result,
    // which is what a request handed back unread by BeginFlush reports. The worker is started on
    // demand whenever none is joinable, with stop_ cleared first so the new thread does not exit
    // at once.
    HRESULT Queue(IMediaSample* sample, DWORD_PTR user, LONGLONG position, LONG length, BYTE* buffer) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (flushing_) return VFW_E_WRONG_STATE;
        work_.push_back({sample, user, position, length, buffer, VFW_E_TIMEOUT, 0});
        if (!worker_.Joinable()) {
            stop_ = false;
            worker_.Start([this] { Work(); });
        }
        cond_.notify_all();
        return S_OK;
    }

    // The wait ends when a finished request is ready or when a flush has drained both the queue
    // and the worker; 0xFFFFFFFF waits without limit.
    HRESULT WaitForNext(DWORD timeout, IMediaSample** sample, DWORD_PTR* user) {
        std::unique_lock<std::mutex> lock(mutex_);
        auto ready = [this] { return !done_.empty() || (flushing_ && inProgress_ == 0 && work_.empty()); };
        if (timeout == 0xFFFFFFFF)
            cond_.wait(lock, ready);
        else if (!cond_.wait_for(lock, std::chrono::milliseconds(timeout), ready))
            return VFW_E_TIMEOUT;
        if (done_.empty()) return VFW_E_WRONG_STATE; // flushing with nothing left to hand back
        Request r = done_.front();
        done_.pop_front();
        *sample = r.sample;
        if (user) *user = r.user;
        // The sample's data length is set from the bytes actually read.
        if (r.sample) r.sample->SetActualDataLength(r.actual);
        // A short read is a success only if it ended exactly at the end of the file: with size_
        // 1000, a request at 0 for 512 that got 300 ends at 300 and becomes E_FAIL.
        if (r.result == S_FALSE) r.result = r.position + r.actual == size_ ? S_OK : E_FAIL;
        return r.result;
    }

    // Pending requests move to done_ unread, and the call then blocks until no read is in
    // progress, so after it returns no worker is writing into a caller's buffer. The worker's own
    // finished request also lands in done_. The final notify wakes WaitForNext callers whose drain
    // condition now holds.
    void BeginFlush() {
        std::unique_lock<std::mutex> lock(mutex_);
        flushing_ = true;
        while (!work_.empty()) {
            done_.push_back(work_.front()); // handed back uncompleted
            work_.pop_front();
        }
        cond_.notify_all();
        cond_.wait(lock, [this] { return inProgress_ == 0; });
        cond_.notify_all();
    }

    // Requests already in done_ stay there to be collected by WaitForNext after the flush ends.
    void EndFlush() {
        std::lock_guard<std::mutex> lock(mutex_);
        flushing_ = false;
    }

    // stop_ is set under the lock so the worker's wait sees it. The join happens outside the lock
    // because the worker needs mutex_ to leave its wait. Requests still in work_ are not read and
    // stay queued.
    void StopWorker() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
            cond_.notify_all();
        }
        worker_.Join();
    }

  private:
    // One read: the caller's sample, user value and target buffer, plus the HRESULT and byte count
    // filled in when it completes.
    struct Request {
        IMediaSample* sample;
        DWORD_PTR user;
        LONGLONG position;
        LONG length;
        BYTE* buffer;
        HRESULT result;
        LONG actual;
    };

    // The lock is dropped around the file read so Queue, WaitForNext and BeginFlush are not held
    // up by disk I/O; inProgress_ tells BeginFlush when no read is still touching a buffer.
    void Work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            cond_.wait(lock, [this] { return stop_ || !work_.empty(); });
            if (stop_) return;
            Request r = work_.front();
            work_.pop_front();
            ++inProgress_;
            lock.unlock();
            r.result = Read(r.position, r.length, r.buffer, &r.actual);
            lock.lock();
            --inProgress_;
            done_.push_back(r);
            cond_.notify_all();
        }
    }

    HANDLE file_ = INVALID_HANDLE_VALUE;
    LONGLONG size_ = 0;
    std::mutex fileMutex_;
    std::mutex mutex_;
    std::condition_variable cond_;
    // work_ holds requests not yet started; done_ holds finished requests and those handed back by
    // a flush, in order, for WaitForNext.
    std::deque<Request> work_, done_;
    // Counts reads the worker has taken off work_ but not yet put on done_; it is only ever 0 or 1
    // with the single worker.
    int inProgress_ = 0;
    bool flushing_ = false;
    bool stop_ = false;
    DShowThread worker_;
};

// Output pin of the file source. Its data goes out only through IAsyncReader, which the downstream
// pin pulls from, rather than by pushing samples.
class AsyncFileOutputPin : public CBasePin, public IAsyncReader {
  public:
    AsyncFileOutputPin(AsyncFileSource* filter, CCritSec* lock, FileReader* reader,
                       const CMediaType* offered);

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        // Recording the query lets CompleteConnect tell whether the peer pin asked for the reader
        // interface during this connection attempt.
        if (riid == IID_IAsyncReader) {
            queried_ = true;
            return GetInterface(static_cast<IAsyncReader*>(this), ppv);
        }
        return CBasePin::NonDelegatingQueryInterface(riid, ppv);
    }

    // The major type must match the offered type; an offered subtype of GUID_NULL accepts any
    // subtype.
    HRESULT CheckMediaType(const CMediaType* pmt) override {
        if (!pmt) return E_POINTER;
        if (*pmt->Type() != offered_->majortype) return S_FALSE;
        if (offered_->subtype != GUID_NULL && *pmt->Subtype() != offered_->subtype) return S_FALSE;
        return S_OK;
    }
    // The pin offers a single type, at position 0.
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override {
        if (iPosition < 0) return E_INVALIDARG;
        if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
        if (!pMediaType) return E_POINTER;
        return pMediaType->Set(*offered_);
    }
    // The flag is cleared at the start of each attempt and on disconnect, so an earlier query does
    // not satisfy a new connection.
    HRESULT CheckConnect(IPin* pPin) override {
        queried_ = false;
        return CBasePin::CheckConnect(pPin);
    }
    HRESULT BreakConnect() override {
        queried_ = false;
        return CBasePin::BreakConnect();
    }
    // Only a pin that reads through IAsyncReader can take this pin's data.
    HRESULT CompleteConnect(IPin* pReceivePin) override {
        if (!queried_) return E_FAIL;
        return CBasePin::CompleteConnect(pReceivePin);
    }

    // Flushing is passed to the reader, which hands back queued requests and waits for the one in
    // progress.
    HRESULT STDMETHODCALLTYPE BeginFlush() override {
        reader_->BeginFlush();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EndFlush() override {
        reader_->EndFlush();
        return S_OK;
    }

    // A zero alignment is raised to 1 before any allocator sees it. The caller's preferred
    // allocator is used if it accepts the properties, with a reference added for the returned
    // pointer. Otherwise a new memory allocator is created, and its creation reference is handed
    // out.
    HRESULT STDMETHODCALLTYPE RequestAllocator(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps,
                                               IMemAllocator** ppActual) override {
        if (!pProps || !ppActual) return E_POINTER;
        *ppActual = nullptr;
        if (pProps->cbAlign == 0) pProps->cbAlign = 1;
        ALLOCATOR_PROPERTIES actual{};
        if (pPreferred && SUCCEEDED(pPreferred->SetProperties(pProps, &actual))) {
            pPreferred->AddRef();
            *ppActual = pPreferred;
            return S_OK;
        }
        IMemAllocator* own = nullptr;
        HRESULT hr = dshow_detail::CreateMemoryAllocator(&own);
        if (FAILED(hr)) return hr;
        hr = own->SetProperties(pProps, &actual);
        if (FAILED(hr)) {
            own->Release();
            return hr;
        }
        *ppActual = own;
        return S_OK;
    }

    // The sample's times give the byte span; the read is queued and its result is collected later
    // through WaitForNext.
    HRESULT STDMETHODCALLTYPE Request(IMediaSample* pSample, DWORD_PTR dwUser) override {
        LONGLONG position = 0;
        LONG length = 0;
        BYTE* buffer = nullptr;
        HRESULT hr = Span(pSample, &position, &length, &buffer);
        if (FAILED(hr)) return hr;
        return reader_->Queue(pSample, dwUser, position, length, buffer);
    }

    // Both out pointers are required. The sample pointer is cleared first so a timeout or a
    // drained flush returns null.
    HRESULT STDMETHODCALLTYPE WaitForNext(DWORD dwTimeout, IMediaSample** ppSample,
                                          DWORD_PTR* pdwUser) override {
        if (!ppSample || !pdwUser) return E_POINTER;
        *ppSample = nullptr;
        return reader_->WaitForNext(dwTimeout, ppSample, pdwUser);
    }

    // The read runs on the calling thread. The sample's length is set even on failure, when Read
    // leaves actual at 0, and a short read returns S_FALSE.
    HRESULT STDMETHODCALLTYPE SyncReadAligned(IMediaSample* pSample) override {
        LONGLONG position = 0;
        LONG length = 0;
        BYTE* buffer = nullptr;
        HRESULT hr = Span(pSample, &position, &length, &buffer);
        if (FAILED(hr)) return hr;
        LONG actual = 0;
        hr = reader_->Read(position, length, buffer, &actual);
        pSample->SetActualDataLength(actual);
        return hr;
    }

    // A null buffer is accepted only for a zero-length read.
    HRESULT STDMETHODCALLTYPE SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) override {
        if (!pBuffer && lLength > 0) return E_POINTER;
        LONG actual = 0;
        return reader_->Read(llPosition, lLength, pBuffer, &actual);
    }

    // The whole file is readable at once, so the available length equals the total.
    HRESULT STDMETHODCALLTYPE Length(LONGLONG* pTotal, LONGLONG* pAvailable) override {
        if (!pTotal) return E_POINTER;
        *pTotal = reader_->Size();
        if (pAvailable) *pAvailable = reader_->Size();
        return S_OK;
    }

  private:
    // The byte span a sample asks for by its times, cut at the end of the file.
    HRESULT Span(IMediaSample* sample, LONGLONG* position, LONG* length, BYTE** buffer) {
        if (!sample) return E_POINTER;
        REFERENCE_TIME start = 0, stop = 0;
        if (FAILED(sample->GetTime(&start, &stop))) return VFW_E_SAMPLE_TIME_NOT_SET;
        if (start < 0 || stop < start) return E_INVALIDARG;
        *position = start / UNITS;
        LONGLONG want = (stop - start) / UNITS;
        // A span larger than the sample's buffer cannot be read into it.
        if (want > sample->GetSize()) return E_INVALIDARG;
        // A span past the end is trimmed, and the sample's stop time is rewritten to match. With a
        // 6000-byte file, position 4096 and length 4096 become length 1904, and the stop time
        // becomes 6000*UNITS. A position past the end gives length 0.
        if (*position + want > reader_->Size()) {
            want = std::max<LONGLONG>(reader_->Size() - *position, 0);
            REFERENCE_TIME end = (*position + want) * UNITS;
            sample->SetTime(&start, &end);
        }
        *length = LONG(want);
        return sample->GetPointer(buffer);
    }

    // Owned by the filter, which deletes it after this pin.
    FileReader* reader_;
    // Points at the filter's offered_, which lives as long as the filter.
    const CMediaType* offered_;
    // Atomic because the query and the connection checks may run on different threads.
    std::atomic<bool> queried_{false};
};

// Until Load succeeds the filter has no pin and no reader. Load opens the file, fixes the offered
// type and creates the one output pin that reads through the FileReader.
class AsyncFileSource : public CBaseFilter, public IFileSourceFilter {
  public:
    AsyncFileSource() : CBaseFilter("File Source (Async.)", nullptr, &lock_, CLSID_AsyncReader) {}
    ~AsyncFileSource() override {
        // The pin is deleted before the reader because it holds a pointer to it.
        delete pin_;
        delete reader_;
    }

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IFileSourceFilter) return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
        return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
    }

    int GetPinCount() override { return pin_ ? 1 : 0; }
    CBasePin* GetPin(int n) override { return n == 0 ? pin_ : nullptr; }

    // The worker is stopped after the base filter stops; the next queued request starts a new one.
    HRESULT STDMETHODCALLTYPE Stop() override {
        HRESULT hr = CBaseFilter::Stop();
        if (reader_) reader_->StopWorker();
        return hr;
    }

    // Only one file per filter: a second Load fails with E_UNEXPECTED. The UTF-16 name is
    // converted to CP932 for the file API, and a failed conversion is reported as not found. A
    // caller-supplied type is used as given; otherwise the type is a stream whose subtype is
    // sniffed from the file's first bytes.
    HRESULT STDMETHODCALLTYPE Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) override {
        if (!pszFileName) return E_POINTER;
        CAutoLock lock(&lock_);
        if (reader_) return E_UNEXPECTED;
        // WideLength counts UTF-16 units, so the byte view covers units * sizeof(WCHAR) bytes.
        const size_t units = dshow_detail::WideLength(pszFileName);
        std::string sjis;
        if (!ConvertText("CP932", "UTF-16LE",
                         std::string_view(reinterpret_cast<const char*>(pszFileName), units * sizeof(WCHAR)),
                         &sjis))
            return VFW_E_NOT_FOUND;
        auto* reader = new FileReader;
        HRESULT hr = reader->Open(sjis);
        if (FAILED(hr)) {
            delete reader;
            return hr;
        }
        // reader_ must be set before Sniff, which reads through it.
        reader_ = reader;
        name_.assign(pszFileName, units);
        if (pmt) {
            offered_ = *pmt;
        } else {
            offered_.InitMediaType();
            offered_.majortype = MEDIATYPE_Stream;
            offered_.subtype = Sniff();
        }
        pin_ = new AsyncFileOutputPin(this, &lock_, reader_, &offered_);
        // Bumping the pin version lets pin enumerators see the newly created pin.
        IncrementPinVersion();
        return S_OK;
    }

    // The name is handed back in task memory for the caller to free; E_FAIL before any Load.
    HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override {
        if (!ppszFileName) return E_POINTER;
        CAutoLock lock(&lock_);
        *ppszFileName = nullptr;
        if (!reader_) return E_FAIL;
        HRESULT hr = dshow_detail::TaskMemWide(name_.c_str(), ppszFileName);
        if (SUCCEEDED(hr) && pmt) hr = CopyMediaType(pmt, &offered_);
        return hr;
    }

  private:
    // The stream's subtype from its first bytes, GUID_NULL when none is recognised.
    GUID Sniff() {
        BYTE head[12] = {};
        LONG got = 0;
        // The read's result is ignored; each test checks got, so a short file skips the tests that
        // need more bytes. A 3-byte file holding "ID3" still matches the MPEG audio test below.
        reader_->Read(0, sizeof head, head, &got);
        // A RIFF container names its form type at offset 8.
        if (got >= 12 && std::memcmp(head, "RIFF", 4) == 0) {
            if (std::memcmp(head + 8, "AVI ", 4) == 0) return MEDIASUBTYPE_Avi;
            if (std::memcmp(head + 8, "WAVE", 4) == 0) return MEDIASUBTYPE_WAVE;
        }
        // An MPEG start-code prefix followed by a pack header or a video sequence header.
        if (got >= 4 && head[0] == 0 && head[1] == 0 && head[2] == 1) {
            if (head[3] == 0xBA) return MEDIASUBTYPE_MPEG1System;
            if (head[3] == 0xB3) return MEDIASUBTYPE_MPEG1Video;
        }
        if (got >= 3 && std::memcmp(head, "ID3", 3) == 0) return MEDIASUBTYPE_MPEG1Audio;
        // An MPEG audio frame sync: 0xFF followed by a byte with its top three bits set.
        if (got >= 2 && head[0] == 0xFF && (head[1] & 0xE0) == 0xE0) return MEDIASUBTYPE_MPEG1Audio;
        return GUID_NULL;
    }

    CCritSec lock_;
    FileReader* reader_ = nullptr;
    AsyncFileOutputPin* pin_ = nullptr;
    // The pin keeps a pointer to this, so it must not be reassigned after the pin is created.
    CMediaType offered_;
    std::u16string name_;
};

AsyncFileOutputPin::AsyncFileOutputPin(AsyncFileSource* filter, CCritSec* lock, FileReader* reader,
                                       const CMediaType* offered)
    : CBasePin("Async output pin", filter, lock, nullptr, u"Output", PINDIR_OUTPUT), reader_(reader),
      offered_(offered) {}

// ---- Null renderer: takes every type and drops every sample ----
class NullRenderer : public CBaseRenderer {
  public:
    NullRenderer() : CBaseRenderer(CLSID_NullRenderer, "Null Renderer", nullptr, nullptr) {}
    // Any non-null type is accepted, which is why this filter is never offered to intelligent
    // connect.
    HRESULT CheckMediaType(const CMediaType* pmt) override { return pmt ? S_OK : E_POINTER; }
    HRESULT DoRenderSample(IMediaSample*) override { return S_OK; }
};

// ---- Audio renderer: 8- and 16-bit PCM through an SDL audio device ----
std::atomic<bool> g_noAudioDevice{false};

class AudioRenderer : public CBaseRenderer, public IBasicAudio {
  public:
    AudioRenderer() : CBaseRenderer(CLSID_DSoundRender, "Audio Renderer", nullptr, nullptr) {}
    ~AudioRenderer() override { CloseDevice(); }

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IBasicAudio) return GetInterface(static_cast<IBasicAudio*>(this), ppv);
        return CBaseRenderer::NonDelegatingQueryInterface(riid, ppv);
    }

    // Only PCM with a WAVEFORMATEX block of at least its first 16 bytes is taken; the copy is
    // clamped to the struct, so a 16-byte block leaves cbSize zero. The format must be 1 or 2
    // channels, 8 or 16 bits, and 1000 to 192000 Hz, with a block alignment matching the frame
    // size; stereo 16-bit needs nBlockAlign 4.
    HRESULT CheckMediaType(const CMediaType* pmt) override {
        if (!pmt) return E_POINTER;
        if (*pmt->Type() != MEDIATYPE_Audio || *pmt->Subtype() != MEDIASUBTYPE_PCM) return E_FAIL;
        if (*pmt->FormatType() != FORMAT_WaveFormatEx || !pmt->Format() || pmt->FormatLength() < 16)
            return E_INVALIDARG;
        WAVEFORMATEX wf{};
        std::memcpy(&wf, pmt->Format(), std::min<size_t>(pmt->FormatLength(), sizeof wf));
        const bool ok = wf.wFormatTag == WAVE_FORMAT_PCM && wf.nChannels >= 1 && wf.nChannels <= 2 &&
                        (wf.wBitsPerSample == 8 || wf.wBitsPerSample == 16) && wf.nSamplesPerSec >= 1000 &&
                        wf.nSamplesPerSec <= 192000 && wf.nBlockAlign == wf.nChannels * wf.wBitsPerSample / 8;
        return ok ? S_OK : E_FAIL;
    }

    // Runs after CheckMediaType has accepted the type; format_ then drives the device format, the
    // volume scaling and the queue limit.
    HRESULT SetMediaType(const CMediaType* pmt) override {
        std::memcpy(&format_, pmt->Format(), std::min<size_t>(pmt->FormatLength(), sizeof format_));
        return S_OK;
    }

    // A machine without an audio device cannot take audio.
    HRESULT CompleteConnect(IPin*) override {
        if (g_noAudioDevice) return VFW_E_NO_AUDIO_HARDWARE;
        // A successful start of the audio system is balanced by the quit that follows; the device
        // itself opens only when the filter becomes active.
        if (!StartAudioSystem()) return VFW_E_NO_AUDIO_HARDWARE;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return S_OK;
    }

    // A device that fails to open is not an error here; DoRenderSample then drops samples.
    HRESULT Active() override {
        OpenDevice();
        return S_OK;
    }
    HRESULT Inactive() override {
        CloseDevice();
        return S_OK;
    }
    // SDL opens devices paused, so playback begins only when streaming starts.
    HRESULT OnStartStreaming() override {
        std::lock_guard<std::mutex> lock(deviceMutex_);
        if (device_) SDL_PauseAudioDevice(device_, 0);
        return S_OK;
    }
    HRESULT OnStopStreaming() override {
        std::lock_guard<std::mutex> lock(deviceMutex_);
        if (device_) SDL_PauseAudioDevice(device_, 1);
        return S_OK;
    }

    // The sample is copied so volume scaling does not alter the caller's buffer; empty samples and
    // samples without data are skipped. After queuing, the thread waits while more than the limit
    // is queued, leaving early when the filter stops running or flushes so state changes are not
    // held up. It makes at most 1000 waits of up to 10 ms each.
    HRESULT DoRenderSample(IMediaSample* sample) override {
        if (!sample) return E_POINTER;
        BYTE* data = nullptr;
        LONG length = sample->GetActualDataLength();
        if (FAILED(sample->GetPointer(&data)) || !data || length <= 0) return S_OK;
        std::vector<BYTE> scaled(data, data + length);
        ApplyVolume(scaled);
        {
            std::lock_guard<std::mutex> lock(deviceMutex_);
            if (!device_) return S_OK; // no device opened: the sound goes nowhere, as on a silent machine
            SDL_QueueAudio(device_, scaled.data(), Uint32(scaled.size()));
        }
        // Keep about half a second queued: the device's pace holds the stream back.
        const Uint32 limit = std::max<Uint32>(format_.nAvgBytesPerSec / 2, 4096);
        for (int guard = 0; guard < 1000; ++guard) {
            {
                std::lock_guard<std::mutex> lock(deviceMutex_);
                if (!device_ || SDL_GetQueuedAudioSize(device_) <= limit) break;
            }
            if (m_State != State_Running || m_pInputPin->IsFlushing()) break;
            m_RenderEvent.Wait(10);
        }
        return S_OK;
    }

    // IDispatch
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override {
        // No type information is provided, and the other IDispatch calls return E_NOTIMPL.
        if (!pctinfo) return E_POINTER;
        *pctinfo = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, void*, void*, void*, UINT*) override {
        return E_NOTIMPL;
    }
    // IBasicAudio: volume in hundredths of a decibel (-10000 silent to 0), balance -10000 to 10000.
    HRESULT STDMETHODCALLTYPE put_Volume(LONG lVolume) override {
        // Values outside -10000..0 are refused and leave the current volume unchanged.
        if (lVolume < -10000 || lVolume > 0) return E_INVALIDARG;
        volume_ = lVolume;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Volume(LONG* plVolume) override {
        if (!plVolume) return E_POINTER;
        *plVolume = volume_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Balance(LONG lBalance) override {
        if (lBalance < -10000 || lBalance > 10000) return E_INVALIDARG;
        balance_ = lBalance;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Balance(LONG* plBalance) override {
        if (!plBalance) return E_POINTER;
        *plBalance = balance_;
        return S_OK;
    }

  private:
    // The device is opened at most once, and not at all when the no-device flag is set. The
    // requested format copies format_ with a 1024-sample buffer; allowed changes of 0 has SDL
    // convert if the hardware differs. On failure the audio system is quit to balance its start.
    void OpenDevice() {
        std::lock_guard<std::mutex> lock(deviceMutex_);
        if (device_ || g_noAudioDevice) return;
        if (!StartAudioSystem()) return;
        SDL_AudioSpec want{}, have{};
        want.freq = int(format_.nSamplesPerSec);
        want.format = format_.wBitsPerSample == 8 ? AUDIO_U8 : AUDIO_S16LSB;
        want.channels = Uint8(format_.nChannels);
        want.samples = 1024;
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (!device_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    // Each successful open is matched by exactly one close and one subsystem quit.
    void CloseDevice() {
        std::lock_guard<std::mutex> lock(deviceMutex_);
        if (!device_) return;
        SDL_CloseAudioDevice(device_);
        device_ = 0;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    // Volume in hundredths of a decibel becomes an amplitude gain of 10^(v/2000): -600 gives about
    // 0.501 and -10000 gives 1e-5. Zero leaves the data as it is. The gain is never above 1, so
    // results stay in range.
    void ApplyVolume(std::vector<BYTE>& pcm) const {
        LONG v = volume_;
        if (v >= 0) return;
        const double gain = std::pow(10.0, double(v) / 2000.0);
        if (format_.wBitsPerSample == 16) {
            // 16-bit samples are signed little-endian; an odd trailing byte is left as it is.
            for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
                int16_t s = int16_t(pcm[i] | (pcm[i + 1] << 8));
                s = int16_t(std::lround(s * gain));
                pcm[i] = BYTE(s & 0xFF);
                pcm[i + 1] = BYTE((s >> 8) & 0xFF);
            }
        } else {
            // 8-bit samples are unsigned and centred on 128, so scaling works on the distance from
            // 128.
            for (BYTE& b : pcm)
                b = BYTE(128 + std::lround((int(b) - 128) * gain));
        }
    }

    WAVEFORMATEX format_{};
    std::mutex deviceMutex_;
    // 0 means no device is open; guarded by deviceMutex_.
    SDL_AudioDeviceID device_ = 0;
    // Atomic because the streaming thread reads the volume while application threads set it.
    std::atomic<LONG> volume_{0};
    std::atomic<LONG> balance_{0};
};

// Fits the audio renderer's factory to the filter registry's signature, which hands back an
// IBaseFilter.
HRESULT MakeAudioRendererFilter(IBaseFilter** out) {
    return dshow_detail::CreateAudioRenderer(IID_IBaseFilter, reinterpret_cast<void**>(out));
}

} // namespace

// The flag is read by CompleteConnect and OpenDevice; a device that is already open stays open.
void SetDShowNoAudioDevice(bool noDevice) {
    g_noAudioDevice = noDevice;
}

// A null ppv is rejected before the filter is allocated, so no object is created for a call that
// cannot return it.
HRESULT dshow_detail::CreateNullRenderer(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    return MakeAndQuery(new NullRenderer, riid, ppv);
}

HRESULT dshow_detail::CreateAudioRenderer(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    return MakeAndQuery(new AudioRenderer, riid, ppv);
}

HRESULT dshow_detail::CreateAsyncFileSource(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    return MakeAndQuery(new AsyncFileSource, riid, ppv);
}

namespace {
// The demultiplexing and decoding filter's class id in the layer's registry.
DEFINE_GUID(CLSID_LayerMediaDecoder, 0x6D5C0E21, 0x3B7A, 0x4F0B, 0x9C, 0x41, 0x51, 0x75, 0x69, 0x6C, 0x6C,
            0x01);
} // namespace

void RegisterDirectShowStandIn() {
    // These five classes become creatable by class id through the layer's COM registry.
    RegisterComClass(CLSID_FilterGraph, dshow_detail::CreateFilterGraph);
    RegisterComClass(CLSID_SystemClock, dshow_detail::CreateSystemClock);
    RegisterComClass(CLSID_NullRenderer, dshow_detail::CreateNullRenderer);
    RegisterComClass(CLSID_DSoundRender, dshow_detail::CreateAudioRenderer);
    RegisterComClass(CLSID_AsyncReader, dshow_detail::CreateAsyncFileSource);
    // Intelligent connect tries the decoder first, then the audio renderer. The null renderer is
    // never inserted on its own: it would take any stream.
    RegisterDShowFilter(CLSID_LayerMediaDecoder, CreateFfmpegDecoderFilter, u"Decoder");
    RegisterDShowFilter(CLSID_DSoundRender, MakeAudioRendererFilter, u"Audio Renderer");
}
