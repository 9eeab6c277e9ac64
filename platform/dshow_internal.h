// Layer-internal helpers shared by the DirectShow stand-in's sources.
#pragma once

#include <cstddef>

#include "platform/dshow.h"

struct IMemAllocator;

namespace dshow_detail {

void CountObject(long delta);

size_t WideLength(LPCWSTR s);
WCHAR* WideDuplicate(LPCWSTR s); // new[]-allocated copy
bool WideEqual(LPCWSTR a, LPCWSTR b);
void WideCopyBounded(WCHAR* dst, size_t capacity, LPCWSTR src);
HRESULT TaskMemWide(LPCWSTR s, LPWSTR* out); // CoTaskMemAlloc'ed copy

// A new CMemAllocator with one reference.
HRESULT CreateMemoryAllocator(IMemAllocator** ppAllocator);

// Classes of the layer (one reference in *ppv).
HRESULT CreateFilterGraph(REFIID riid, void** ppv);
HRESULT CreateSystemClock(REFIID riid, void** ppv);
HRESULT CreateNullRenderer(REFIID riid, void** ppv);
HRESULT CreateAudioRenderer(REFIID riid, void** ppv);
HRESULT CreateAsyncFileSource(REFIID riid, void** ppv);

} // namespace dshow_detail
