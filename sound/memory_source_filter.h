// The memory source filter: serves a block of memory to a filter graph in pull mode through the
// IAsyncReader of its single output pin. Queued reads are performed by a worker thread, synchronous
// ones at once; a stream may limit how fast its bytes become readable.
#pragma once

#include <cstdint>

#include "platform/dshow_base.h"
#include "platform/win32_kernel.h"

DEFINE_GUID(CLSID_AsyncSourceFilter, 0xc553f2c0, 0x1529, 0x11d0, 0xb4, 0xd1, 0x00, 0x80, 0x5f, 0x6c, 0xbb,
            0xea);

// The byte source behind the filter.
class AsyncSourceStream {
  public:
    virtual ~AsyncSourceStream() = default;
    // S_FALSE, the position unchanged, for a position outside the data.
    virtual HRESULT SetStreamPosition(LONGLONG position) = 0;
    virtual HRESULT ReadStream(BYTE* buffer, DWORD count, BOOL aligned, DWORD* actual) = 0;
    // The size; `available` the bytes readable now.
    virtual LONGLONG GetStreamSize(LONGLONG* available) = 0;
    virtual DWORD GetStreamAlignment() = 0;
    virtual void LockStream() = 0;
    virtual void UnlockStream() = 0;
};

// A stream over a memory block that stays its creator's. `rate` bytes become readable per
// millisecond from creation on; 4,294,967,295 (or 0) means no limit in practice.
class D_CMemStream : public AsyncSourceStream {
  public:
    D_CMemStream(const BYTE* data, LONGLONG size, DWORD rate);
    ~D_CMemStream() override;
    HRESULT SetStreamPosition(LONGLONG position) override;
    HRESULT ReadStream(BYTE* buffer, DWORD count, BOOL aligned, DWORD* actual) override;
    LONGLONG GetStreamSize(LONGLONG* available) override;
    DWORD GetStreamAlignment() override;
    void LockStream() override;
    void UnlockStream() override;

  private:
    CCritSec lock_;
    const BYTE* data_;
    LONGLONG size_;
    LONGLONG position_;
    DWORD rate_;
    DWORD startTime_;
};

class AsyncRequestQueue;

// One read.
struct AsyncReadRequest {
    AsyncRequestQueue* queue;
    AsyncSourceStream* stream;
    LONGLONG position;
    BOOL aligned;
    LONG length; // replaced by the count actually read
    BYTE* buffer;
    IMediaSample* context; // the sample of an IAsyncReader::Request, else null
    DWORD_PTR user;
    HRESULT result; // VFW_E_TIMEOUT until completed
    AsyncReadRequest* next;
};

// Performs one request under the stream's lock; its result.
HRESULT CompleteReadRequest(AsyncReadRequest* request);

// The reads of one filter and the worker thread that performs the queued ones.
class AsyncRequestQueue {
  public:
    explicit AsyncRequestQueue(AsyncSourceStream* stream);
    ~AsyncRequestQueue();

    HRESULT Request(LONGLONG position, LONG length, BOOL aligned, BYTE* buffer, IMediaSample* context,
                    DWORD_PTR user);
    HRESULT WaitForNext(DWORD timeout, IMediaSample** context, DWORD_PTR* user, LONG* actual);
    HRESULT SyncReadAligned(LONGLONG position, LONG length, BYTE* buffer, LONG* actual, IMediaSample* sample);
    HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer);
    HRESULT Length(LONGLONG* total, LONGLONG* available);
    HRESULT BeginFlush();
    HRESULT EndFlush();
    DWORD Alignment() { return stream_->GetStreamAlignment(); }
    bool IsAligned(LONGLONG value) {
        const DWORD a = Alignment();
        return a <= 1 || (DWORD(value) & (a - 1)) == 0;
    }

  private:
    HRESULT StartThread();
    void CloseThread();
    static DWORD WINAPI Worker(LPVOID self);
    void PerformQueued();
    HRESULT Queue(AsyncReadRequest* request);
    AsyncReadRequest* TakeWork();
    AsyncReadRequest* TakeDone();
    HRESULT PutDone(AsyncReadRequest* request);

    CCritSec readLock_;
    AsyncSourceStream* stream_;
    CCritSec listLock_;
    BOOL flushing_ = FALSE;
    AsyncReadRequest* workHead_ = nullptr;
    AsyncReadRequest* workTail_ = nullptr;
    AsyncReadRequest* doneHead_ = nullptr;
    AsyncReadRequest* doneTail_ = nullptr;
    HANDLE workEvent_;
    HANDLE doneEvent_;
    LONG inProgress_ = 0;
    BOOL waiting_ = FALSE;
    HANDLE allDoneEvent_;
    HANDLE stopEvent_;
    HANDLE thread_ = nullptr;
};

class AsyncSourceFilter;

// The filter's output pin ("Output"), reached by the downstream pin through IAsyncReader.
class AsyncSourceOutputPin : public IAsyncReader, public CBasePin {
  public:
    AsyncSourceOutputPin(HRESULT* result, AsyncSourceFilter* filter, AsyncRequestQueue* queue,
                         CCritSec* lock);
    ~AsyncSourceOutputPin() override;

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID iid, void** out) override;

    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT STDMETHODCALLTYPE Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;

    HRESULT STDMETHODCALLTYPE RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* properties,
                                               IMemAllocator** actual) override;
    HRESULT STDMETHODCALLTYPE Request(IMediaSample* sample, DWORD_PTR user) override;
    HRESULT STDMETHODCALLTYPE WaitForNext(DWORD timeout, IMediaSample** sample, DWORD_PTR* user) override;
    HRESULT STDMETHODCALLTYPE SyncReadAligned(IMediaSample* sample) override;
    HRESULT STDMETHODCALLTYPE SyncRead(LONGLONG position, LONG length, BYTE* buffer) override;
    HRESULT STDMETHODCALLTYPE Length(LONGLONG* total, LONGLONG* available) override;
    HRESULT STDMETHODCALLTYPE BeginFlush() override;
    HRESULT STDMETHODCALLTYPE EndFlush() override;

  private:
    HRESULT CreatePinAllocator(IMemAllocator** out);
    // Position and length of a sample's byte range, cut at the aligned end of the data.
    HRESULT SampleRange(IMediaSample* sample, LONGLONG* position, LONG* length);
    // The sample's range as SampleRange gives it, and the buffer the read goes into.
    HRESULT SampleRead(IMediaSample* sample, LONGLONG* position, LONG* length, BYTE** buffer);

    BOOL queried_ = FALSE;
    AsyncRequestQueue* queue_;
    AsyncSourceFilter* filter_;
};

class AsyncSourceFilter : public CBaseFilter {
  public:
    AsyncSourceFilter(const char* name, LPUNKNOWN outer, AsyncSourceStream* stream, HRESULT* result);
    ~AsyncSourceFilter() override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;
    virtual HRESULT ConnectOutputPin(IPin* receivePin, const AM_MEDIA_TYPE* type);

    const CMediaType* OfferedType() const { return &offered_; }
    CCritSec* FilterLock() { return &filterLock_; }

  protected:
    CCritSec filterLock_;
    AsyncRequestQueue queue_;
    AsyncSourceOutputPin pin_;
    CMediaType offered_;
};

// The source over a memory stream, announcing the offered type.
class D_CMemReader : public AsyncSourceFilter {
  public:
    D_CMemReader(AsyncSourceStream* stream, const CMediaType* offered, HRESULT* result);
    ~D_CMemReader() override;
    HRESULT STDMETHODCALLTYPE Register() { return S_OK; }
    HRESULT STDMETHODCALLTYPE Unregister() { return S_OK; }
};

// size = low | high << 32. Null when memory runs out.
D_CMemStream* CreateMemStream(const BYTE* data, DWORD sizeLow, DWORD sizeHigh, DWORD rate);
void DeleteMemStream(D_CMemStream* stream);
// Reference count 0; null, and E_OUTOFMEMORY in the result, when memory runs out.
D_CMemReader* CreateMemReader(AsyncSourceStream* stream, const CMediaType* offered, HRESULT* result);
void DeleteFilterObject(CBaseFilter* filter);
