/*
 * Serves a block of bytes held in memory to DirectShow as an asynchronous source filter.
 * D_CMemStream keeps the bytes, a read position and an optional byte rate that paces reads against
 * the time since it was created. AsyncRequestQueue turns reads into requests: Request puts them on
 * a work list served by a worker thread that the first Queue starts, finished ones move to a done
 * list that WaitForNext empties, and the sync reads complete on the caller's thread through
 * CompleteReadRequest. AsyncSourceOutputPin exposes IAsyncReader, turning each sample's times into
 * a byte range for the queue, and AsyncSourceFilter owns the queue and the pin. BeginFlush and
 * EndFlush bracket a flush, during which new requests are refused.
 */
#include "sound/memory_source_filter.h"

#include "platform/win32_kernel.h"

#include <cstring>
#include <new>

namespace {

// Sample times carry byte offsets scaled by this factor: a sample from 0 to 40960000000 asks for
// bytes 0 to 4096.
constexpr LONGLONG kUnitsPerByte = 10000000;

} // namespace

// ---- D_CMemStream

D_CMemStream::D_CMemStream(const BYTE* data, LONGLONG size, DWORD rate)
    : data_(data), size_(size), position_(0), rate_(rate), startTime_(timeGetTime()) {}

// The stream only points at its bytes; destroying it leaves them to whoever created it.
D_CMemStream::~D_CMemStream() = default;

HRESULT D_CMemStream::SetStreamPosition(LONGLONG position) {
    // A position equal to the size is allowed; a read from there yields zero bytes.
    if (position < 0 || position > size_) return S_FALSE;
    position_ = position;
    return S_OK;
}

HRESULT D_CMemStream::ReadStream(BYTE* buffer, DWORD count, BOOL, DWORD* actual) {
    // CompleteReadRequest already holds this lock when it calls here, so the lock must let the
    // same thread take it again.
    LockStream();
    // The count is clamped to what is left: at position 90 of 100 bytes, a count of 32 becomes 10.
    if (LONGLONG(count) > size_ - position_) count = DWORD(size_ - position_);
    // A rate of 0 would never make a byte due; it means no limit, as the largest rate does.
    if (rate_ != 0) {
        // The rate is in bytes per millisecond: at rate 100, reading 1000 bytes from position 0 is
        // due at 10 ms, so after 4 ms the read sleeps 6 ms. The largest rate makes every read
        // under 4 GB due at once.
        const DWORD due = (DWORD(position_) + count) / rate_;
        // The unsigned difference stays right across a wrap of the millisecond counter.
        const DWORD passed = timeGetTime() - startTime_;
        if (passed < due) Sleep(due - passed);
    }
    if (count > 0) std::memcpy(buffer, data_ + position_, count);
    position_ += count;
    if (actual) *actual = count;
    UnlockStream();
    return S_OK;
}

LONGLONG D_CMemStream::GetStreamSize(LONGLONG* available) {
    if (available) {
        // What is available grows with the elapsed milliseconds times the rate, capped at the
        // size: rate 100 after 50 ms gives 5000 bytes.
        const uint64_t ready = rate_ == 0 ? uint64_t(size_) : uint64_t(timeGetTime() - startTime_) * rate_;
        *available = ready < uint64_t(size_) ? LONGLONG(ready) : size_;
    }
    return size_;
}

// This stream needs no particular alignment of positions, lengths or buffers.
DWORD D_CMemStream::GetStreamAlignment() {
    return 1;
}

void D_CMemStream::LockStream() {
    lock_.Lock();
}

void D_CMemStream::UnlockStream() {
    lock_.Unlock();
}

D_CMemStream* CreateMemStream(const BYTE* data, DWORD sizeLow, DWORD sizeHigh, DWORD rate) {
    // The two halves make one size, e.g. high 0 and low 5000 give 5000; a size with the top bit
    // set comes out negative and is refused.
    const LONGLONG size = LONGLONG((uint64_t(sizeHigh) << 32) | sizeLow);
    if (size < 0) return nullptr;
    return new (std::nothrow) D_CMemStream(data, size, rate);
}

void DeleteMemStream(D_CMemStream* stream) {
    delete stream;
}

// ---- requests

HRESULT CompleteReadRequest(AsyncReadRequest* r) {
    // The lock covers both the seek and the read, so no other reader can move the position between
    // them. A start past the end fails the seek: the result stays S_FALSE with the length
    // unchanged, which WaitForNext later turns into E_FAIL.
    r->stream->LockStream();
    HRESULT hr = r->stream->SetStreamPosition(r->position);
    if (hr == S_OK) {
        DWORD actual = 0;
        hr = r->stream->ReadStream(r->buffer, DWORD(r->length), r->aligned, &actual);
        // D_CMemStream itself always answers S_OK; this branch serves other stream types that flag
        // a discontinuity.
        if (hr == OLE_S_FIRST) {
            if (r->context) r->context->SetDiscontinuity(TRUE);
            hr = S_OK;
        } else if (SUCCEEDED(hr)) {
            // A short read shrinks the request: asking 4096 and getting 1000 leaves length 1000
            // and S_FALSE.
            if (LONG(actual) != r->length) {
                r->length = LONG(actual);
                hr = S_FALSE;
            } else {
                hr = S_OK;
            }
        }
    }
    r->result = hr;
    r->stream->UnlockStream();
    return hr;
}

// ---- AsyncRequestQueue

AsyncRequestQueue::AsyncRequestQueue(AsyncSourceStream* stream) : stream_(stream) {
    // The work, done and stop events stay set until reset; the all-done event resets itself as one
    // wait takes it.
    workEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    doneEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    allDoneEvent_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    stopEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

AsyncRequestQueue::~AsyncRequestQueue() {
    // Flushing first means no read is still running, stopping the worker comes next, and the
    // requests left on the done list, never collected, are freed last.
    BeginFlush();
    CloseThread();
    while (AsyncReadRequest* r = TakeDone())
        delete r;
    for (HANDLE h : {workEvent_, doneEvent_, allDoneEvent_, stopEvent_})
        if (h) CloseHandle(h);
}

HRESULT AsyncRequestQueue::StartThread() {
    // Queue calls this for every request; only the first starts a thread.
    if (thread_) return S_OK;
    ResetEvent(stopEvent_);
    DWORD id = 0;
    thread_ = CreateThread(nullptr, 0, Worker, this, 0, &id);
    if (!thread_) {
        const DWORD error = GetLastError();
        // A Win32 error becomes an HRESULT in the Win32 facility: error 8 gives 0x80070008.
        return error == 0 ? S_OK : HRESULT(0x80070000u | (error & 0xFFFFu));
    }
    return S_OK;
}

void AsyncRequestQueue::CloseThread() {
    if (!thread_) return;
    SetEvent(stopEvent_);
    SetEvent(workEvent_); // wakes the worker, which looks at the stop event first
    // The worker checks the stop event only between passes, and a pass drains the whole work list,
    // so this waits for any queued reads too.
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    thread_ = nullptr;
}

DWORD WINAPI AsyncRequestQueue::Worker(LPVOID self) {
    auto* q = static_cast<AsyncRequestQueue*>(self);
    for (;;) {
        // The stop event is looked at before each wait as well: running out of work resets the work
        // event, which can swallow the wake-up that came with the stop.
        if (WaitForSingleObject(q->stopEvent_, 0) == WAIT_OBJECT_0) return 0;
        WaitForSingleObject(q->workEvent_, INFINITE);
        if (WaitForSingleObject(q->stopEvent_, 0) == WAIT_OBJECT_0) return 0;
        q->PerformQueued();
    }
}

void AsyncRequestQueue::PerformQueued() {
    // Each request is taken under the list lock but read outside it, so Queue and WaitForNext are
    // not held up by a slow read; inProgress_ counts those reads so BeginFlush knows whether to
    // wait.
    for (;;) {
        listLock_.Lock();
        AsyncReadRequest* r = TakeWork();
        if (!r) {
            listLock_.Unlock();
            return;
        }
        ++inProgress_;
        listLock_.Unlock();
        CompleteReadRequest(r);
        listLock_.Lock();
        PutDone(r);
        // The all-done event is signalled only when a flush is waiting on it.
        if (--inProgress_ == 0 && waiting_) SetEvent(allDoneEvent_);
        listLock_.Unlock();
    }
}

AsyncReadRequest* AsyncRequestQueue::TakeWork() {
    AsyncReadRequest* r = workHead_;
    if (r) {
        workHead_ = r->next;
        if (!workHead_) workTail_ = nullptr;
        r->next = nullptr;
    }
    // The work event is reset as soon as the list is empty, including after taking its last
    // request.
    if (!workHead_) ResetEvent(workEvent_);
    return r;
}

AsyncReadRequest* AsyncRequestQueue::TakeDone() {
    AsyncReadRequest* r = doneHead_;
    if (r) {
        doneHead_ = r->next;
        if (!doneHead_) doneTail_ = nullptr;
        r->next = nullptr;
    }
    // While a flush runs and no longer waits, the done event stays set so that waiters in
    // WaitForNext wake and get VFW_E_WRONG_STATE rather than block.
    if (!doneHead_ && (!flushing_ || waiting_)) ResetEvent(doneEvent_);
    return r;
}

// Callers must hold listLock_; PerformQueued and BeginFlush both do.
HRESULT AsyncRequestQueue::PutDone(AsyncReadRequest* r) {
    r->next = nullptr;
    if (doneTail_)
        doneTail_->next = r;
    else
        doneHead_ = r;
    doneTail_ = r;
    SetEvent(doneEvent_);
    return S_OK;
}

HRESULT AsyncRequestQueue::Queue(AsyncReadRequest* r) {
    listLock_.Lock();
    if (flushing_) {
        listLock_.Unlock();
        return VFW_E_WRONG_STATE;
    }
    r->next = nullptr;
    if (workTail_)
        workTail_->next = r;
    else
        workHead_ = r;
    workTail_ = r;
    SetEvent(workEvent_);
    // The thread is started under the list lock, so two requests queued at once cannot both create
    // one.
    const HRESULT hr = StartThread();
    listLock_.Unlock();
    return hr;
}

HRESULT AsyncRequestQueue::Request(LONGLONG position, LONG length, BOOL aligned, BYTE* buffer,
                                   IMediaSample* context, DWORD_PTR user) {
    if (aligned && (!IsAligned(position) || !IsAligned(length) || !IsAligned(LONGLONG(uintptr_t(buffer)))))
        return VFW_E_BADALIGN;
    // The result starts as VFW_E_TIMEOUT; a request flushed before it was read keeps that result
    // when collected.
    auto* r = new (std::nothrow) AsyncReadRequest{this,   stream_, position, aligned,       length,
                                                  buffer, context, user,     VFW_E_TIMEOUT, nullptr};
    if (!r) return E_OUTOFMEMORY;
    const HRESULT hr = Queue(r);
    if (FAILED(hr)) delete r;
    return hr;
}

HRESULT AsyncRequestQueue::WaitForNext(DWORD timeout, IMediaSample** context, DWORD_PTR* user, LONG* actual) {
    if (!context || !user || !actual) return E_POINTER;
    *context = nullptr;
    // After the first wait the loop may find the list empty, as another waiter may have taken the
    // request, and then waits again.
    if (WaitForSingleObject(doneEvent_, timeout) != WAIT_OBJECT_0) return VFW_E_TIMEOUT;
    AsyncReadRequest* r = nullptr;
    for (;;) {
        listLock_.Lock();
        r = TakeDone();
        const bool wrongState = !r && flushing_ && !waiting_;
        listLock_.Unlock();
        if (r) break;
        if (wrongState) return VFW_E_WRONG_STATE;
        if (WaitForSingleObject(doneEvent_, timeout) != WAIT_OBJECT_0) return VFW_E_TIMEOUT;
    }
    HRESULT hr = r->result;
    if (hr == S_FALSE) {
        // A short read is fine only where the data ends.
        LONGLONG available = 0;
        // A short read that ends exactly at the stream's size is a success: position 4096, length
        // 904 and size 5000 give S_OK.
        hr = r->position + r->length == stream_->GetStreamSize(&available) ? S_OK : E_FAIL;
    }
    *actual = r->length;
    *context = r->context;
    *user = r->user;
    // The request is freed here; the caller gets back only its sample, user value and length.
    delete r;
    return hr;
}

HRESULT AsyncRequestQueue::SyncReadAligned(LONGLONG position, LONG length, BYTE* buffer, LONG* actual,
                                           IMediaSample* sample) {
    if (!actual) return E_POINTER;
    if (!IsAligned(position) || !IsAligned(length) || !IsAligned(LONGLONG(uintptr_t(buffer))))
        return VFW_E_BADALIGN;
    // A sync request lives on the stack and never enters the lists.
    AsyncReadRequest r{this, stream_, position, TRUE, length, buffer, sample, 0, VFW_E_TIMEOUT, nullptr};
    const HRESULT hr = CompleteReadRequest(&r);
    *actual = r.length;
    return hr;
}

HRESULT AsyncRequestQueue::SyncRead(LONGLONG position, LONG length, BYTE* buffer) {
    // Any of the three values out of alignment sends the read down the unaligned path; either path
    // can return S_FALSE for a short read.
    if (IsAligned(position) && IsAligned(length) && IsAligned(LONGLONG(uintptr_t(buffer)))) {
        LONG actual = 0;
        return SyncReadAligned(position, length, buffer, &actual, nullptr);
    }
    AsyncReadRequest r{this, stream_, position, FALSE, length, buffer, nullptr, 0, VFW_E_TIMEOUT, nullptr};
    return CompleteReadRequest(&r);
}

HRESULT AsyncRequestQueue::Length(LONGLONG* total, LONGLONG* available) {
    if (!total) return E_POINTER;
    LONGLONG ignored = 0;
    *total = stream_->GetStreamSize(available ? available : &ignored);
    return S_OK;
}

HRESULT AsyncRequestQueue::BeginFlush() {
    listLock_.Lock();
    flushing_ = TRUE;
    // Pending work moves to the done list unread, keeping its VFW_E_TIMEOUT result.
    while (AsyncReadRequest* r = TakeWork())
        PutDone(r);
    if (inProgress_ > 0) {
        waiting_ = TRUE;
        // The lock is dropped during the wait so the worker can finish and move its request; the
        // count is checked again after each wake.
        for (;;) {
            listLock_.Unlock();
            WaitForSingleObject(allDoneEvent_, INFINITE);
            listLock_.Lock();
            if (inProgress_ == 0) break;
        }
        waiting_ = FALSE;
    }
    // Setting the done event wakes every waiter in WaitForNext.
    SetEvent(doneEvent_);
    listLock_.Unlock();
    return S_OK;
}

HRESULT AsyncRequestQueue::EndFlush() {
    listLock_.Lock();
    flushing_ = FALSE;
    // After the flush the done event again shows whether anything waits to be collected.
    if (doneHead_)
        SetEvent(doneEvent_);
    else
        ResetEvent(doneEvent_);
    listLock_.Unlock();
    return S_OK;
}

// ---- AsyncSourceOutputPin

AsyncSourceOutputPin::AsyncSourceOutputPin(HRESULT* result, AsyncSourceFilter* filter,
                                           AsyncRequestQueue* queue, CCritSec* lock)
    : CBasePin("Async output pin", filter, lock, result, u"Output", PINDIR_OUTPUT), queue_(queue),
      filter_(filter) {}

AsyncSourceOutputPin::~AsyncSourceOutputPin() = default;

HRESULT STDMETHODCALLTYPE AsyncSourceOutputPin::NonDelegatingQueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (iid == IID_IAsyncReader) {
        // Remembers that the connecting pin asked for IAsyncReader; CompleteConnect refuses the
        // connection otherwise.
        queried_ = TRUE;
        return GetInterface(static_cast<IAsyncReader*>(this), out);
    }
    return CBasePin::NonDelegatingQueryInterface(iid, out);
}

HRESULT AsyncSourceOutputPin::CheckMediaType(const CMediaType* type) {
    CAutoLock lock(filter_->FilterLock());
    const CMediaType* offered = filter_->OfferedType();
    // An offered subtype of GUID_NULL accepts any subtype of the major type; otherwise both must
    // match.
    if (type && type->majortype == offered->majortype &&
        (offered->subtype == GUID_NULL || offered->subtype == type->subtype))
        return S_OK;
    return S_FALSE;
}

HRESULT AsyncSourceOutputPin::CheckConnect(IPin* pin) {
    queried_ = FALSE;
    return CBasePin::CheckConnect(pin);
}

HRESULT AsyncSourceOutputPin::BreakConnect() {
    queried_ = FALSE;
    return CBasePin::BreakConnect();
}

HRESULT AsyncSourceOutputPin::CompleteConnect(IPin* receivePin) {
    if (!queried_) return E_FAIL;
    return CBasePin::CompleteConnect(receivePin);
}

HRESULT AsyncSourceOutputPin::GetMediaType(int position, CMediaType* type) {
    if (position < 0) return E_INVALIDARG;
    // The pin offers exactly one media type, at position 0.
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    if (!type) return E_POINTER;
    if (!filter_) return E_UNEXPECTED;
    *type = *filter_->OfferedType();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE AsyncSourceOutputPin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) {
    // Going through the filter, which calls the base Connect, keeps this override from calling
    // itself.
    return filter_->ConnectOutputPin(receivePin, type);
}

HRESULT AsyncSourceOutputPin::CreatePinAllocator(IMemAllocator** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    HRESULT hr = S_OK;
    auto* allocator = new (std::nothrow) CMemAllocator(nullptr, nullptr, &hr);
    if (!allocator) return E_OUTOFMEMORY;
    if (FAILED(hr)) {
        delete allocator;
        return hr;
    }
    hr = allocator->QueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(out));
    if (FAILED(hr)) {
        delete allocator;
        return E_NOINTERFACE;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE AsyncSourceOutputPin::RequestAllocator(IMemAllocator* preferred,
                                                                 ALLOCATOR_PROPERTIES* properties,
                                                                 IMemAllocator** actual) {
    if (!preferred || !properties || !actual) return E_POINTER;
    const LONG alignment = LONG(queue_->Alignment());
    // An alignment of 0, or one that is not a multiple of the queue's, is replaced by the queue's
    // own.
    if (properties->cbAlign == 0 || (alignment > 0 && properties->cbAlign % alignment != 0))
        properties->cbAlign = alignment;
    ALLOCATOR_PROPERTIES got = {};
    HRESULT hr = preferred->SetProperties(properties, &got);
    // The downstream allocator is kept only if it agreed to an alignment the queue can use;
    // otherwise the pin's own allocator is tried.
    if (SUCCEEDED(hr) && (alignment <= 0 || got.cbAlign % alignment == 0)) {
        preferred->AddRef();
        *actual = preferred;
        return S_OK;
    }
    IMemAllocator* own = nullptr;
    hr = CreatePinAllocator(&own);
    if (FAILED(hr)) return hr;
    hr = own->SetProperties(properties, &got);
    if (SUCCEEDED(hr) && (alignment <= 0 || got.cbAlign % alignment == 0)) {
        *actual = own;
        return S_OK;
    }
    own->Release();
    return FAILED(hr) ? hr : VFW_E_BADALIGN;
}

HRESULT AsyncSourceOutputPin::SampleRange(IMediaSample* sample, LONGLONG* position, LONG* length) {
    REFERENCE_TIME start = 0, stop = 0;
    HRESULT hr = sample->GetTime(&start, &stop);
    if (FAILED(hr)) return hr;
    *position = start / kUnitsPerByte;
    LONGLONG wanted = (stop - start) / kUnitsPerByte;
    LONGLONG total = 0, available = 0;
    queue_->Length(&total, &available);
    // A range past the end is clamped to the end rounded up to the alignment, and the sample's
    // stop time is rewritten to match: with 5000 bytes and alignment 1, position 4096 asking for
    // 4096 bytes is cut to 904.
    if (*position + wanted > total) {
        const LONGLONG alignment = LONGLONG(queue_->Alignment());
        const LONGLONG aligned = alignment > 1 ? (total + alignment - 1) / alignment * alignment : total;
        if (*position + wanted > aligned) {
            wanted = aligned - *position;
            REFERENCE_TIME newStart = start, newStop = aligned * kUnitsPerByte;
            sample->SetTime(&newStart, &newStop);
        }
    }
    // A request starting past the data reads nothing (and fails when it completes); one that no
    // buffer can hold is refused rather than read past the sample.
    if (wanted < 0) wanted = 0;
    // A negative start or a length larger than the sample's buffer is refused.
    if (*position < 0 || wanted > sample->GetSize()) return E_INVALIDARG;
    *length = LONG(wanted);
    return S_OK;
}

HRESULT AsyncSourceOutputPin::SampleRead(IMediaSample* sample, LONGLONG* position, LONG* length, BYTE** buffer) {
    if (!sample) return E_POINTER;
    const HRESULT hr = SampleRange(sample, position, length);
    return FAILED(hr) ? hr : sample->GetPointer(buffer);
}

HRESULT STDMETHODCALLTYPE AsyncSourceOutputPin::Request(IMediaSample* sample, DWORD_PTR user) {
    LONGLONG position = 0;
    LONG length = 0;
    BYTE* buffer = nullptr;
    const HRESULT hr = SampleRead(sample, &position, &length, &buffer);
    if (FAILED(hr)) return hr;
    // Requests through the pin are always checked for alignment.
    return queue_->Request(position, length, TRUE, buffer, sample, user);
}

HRESULT STDMETHODCALLTYPE AsyncSourceOutputPin::WaitForNext(DWORD timeout, IMediaSample** sample,
                                                            DWORD_PTR* user) {
    if (!sample) return E_POINTER;
    LONG actual = 0;
    IMediaSample* context = nullptr;
    DWORD_PTR ignored = 0;
    const HRESULT hr = queue_->WaitForNext(timeout, &context, user ? user : &ignored, &actual);
    // The sample's data length is set only when the read succeeded.
    if (SUCCEEDED(hr) && context) context->SetActualDataLength(actual);
    *sample = context;
    return hr;
}

HRESULT STDMETHODCALLTYPE AsyncSourceOutputPin::SyncReadAligned(IMediaSample* sample) {
    LONGLONG position = 0;
    LONG length = 0;
    BYTE* buffer = nullptr;
    HRESULT hr = SampleRead(sample, &position, &length, &buffer);
    if (FAILED(hr)) return hr;
    LONG actual = 0;
    hr = queue_->SyncReadAligned(position, length, buffer, &actual, sample);
    sample->SetActualDataLength(actual);
    return hr;
}

HRESULT STDMETHODCALLTYPE AsyncSourceOutputPin::SyncRead(LONGLONG position, LONG length, BYTE* buffer) {
    // A null buffer or a negative length is refused.
    if (!buffer || length < 0) return E_POINTER;
    return queue_->SyncRead(position, length, buffer);
}

HRESULT STDMETHODCALLTYPE AsyncSourceOutputPin::Length(LONGLONG* total, LONGLONG* available) {
    return queue_->Length(total, available);
}

HRESULT STDMETHODCALLTYPE AsyncSourceOutputPin::BeginFlush() {
    return queue_->BeginFlush();
}

HRESULT STDMETHODCALLTYPE AsyncSourceOutputPin::EndFlush() {
    return queue_->EndFlush();
}

// ---- AsyncSourceFilter and D_CMemReader

AsyncSourceFilter::AsyncSourceFilter(const char* name, LPUNKNOWN outer, AsyncSourceStream* stream,
                                     HRESULT* result)
    : CBaseFilter(name, outer, &filterLock_, CLSID_AsyncSourceFilter), queue_(stream),
      pin_(result, this, &queue_, &filterLock_) {}

AsyncSourceFilter::~AsyncSourceFilter() = default;

CBasePin* AsyncSourceFilter::GetPin(int n) {
    return n == 0 && GetPinCount() >= 1 ? &pin_ : nullptr;
}

HRESULT AsyncSourceFilter::ConnectOutputPin(IPin* receivePin, const AM_MEDIA_TYPE* type) {
    // Calling the base Connect directly bypasses the pin's own Connect, which leads here.
    return pin_.CBasePin::Connect(receivePin, type);
}

D_CMemReader::D_CMemReader(AsyncSourceStream* stream, const CMediaType* offered, HRESULT* result)
    : AsyncSourceFilter("Mem Reader", nullptr, stream, result) {
    // Without an offered type, offered_ keeps its default value.
    if (offered) offered_ = *offered;
}

D_CMemReader::~D_CMemReader() = default;

D_CMemReader* CreateMemReader(AsyncSourceStream* stream, const CMediaType* offered, HRESULT* result) {
    HRESULT local = S_OK;
    if (!result) result = &local;
    *result = S_OK;
    // The constructor can report a failure in *result and still yield an object, so callers must
    // check both.
    auto* reader = new (std::nothrow) D_CMemReader(stream, offered, result);
    if (!reader) *result = E_OUTOFMEMORY;
    return reader;
}

void DeleteFilterObject(CBaseFilter* filter) {
    delete filter;
}
