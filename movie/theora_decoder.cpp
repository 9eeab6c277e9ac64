#include "movie/theora_decoder.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/log.h"
#include "core/tracked_memory.h"
#include "movie/theora_frames.h"
#include "platform/win32_kernel.h"

namespace {

constexpr int32_t kChunkSize = 4096;
constexpr int32_t kGrowStep = 1000;
constexpr uint32_t kMaxFrameSide = 4096;

int32_t ReadTheoraFileChunk(TheoraDecoder* d, int32_t n) {
    char* buffer = ogg_sync_buffer(&d->syncState, n);
    if (buffer == nullptr) return 0;
    uint32_t got = d->fileFunctions.read(buffer, 1, uint32_t(n), d->file);
    if (got > uint32_t(n)) got = 0;
    ogg_sync_wrote(&d->syncState, long(got));
    return int32_t(got);
}

// Notes a stream's first page that begins a Vorbis stream (its identification header).
void NoteVorbisStream(TheoraDecoder* d, ogg_page* page) {
    if (ogg_page_bos(page) && page->body_len >= 7 && memcmp(page->body, "\x01vorbis", 7) == 0)
        d->vorbisStream = 1;
}

// Finds the Theora stream and decodes its three headers: 1, or -1 when the file holds none. Every
// stream's first page comes before the Theora stream's second header, so the pages read on the
// way also tell whether a Vorbis stream is there.
int ReadTheoraHeaders(TheoraDecoder* d) {
    ogg_page page;
    bool found = false;
    bool searching = true;
    while (searching) {
        int r = ogg_sync_pageout(&d->syncState, &page);
        if (r == 0) {
            if (ReadTheoraFileChunk(d, kChunkSize) == 0) break;
            continue;
        }
        if (r < 0) continue;             // resynchronised past damaged bytes
        if (!ogg_page_bos(&page)) break; // past the streams' first pages: no Theora stream
        NoteVorbisStream(d, &page);
        ogg_stream_state trial;
        ogg_stream_init(&trial, ogg_page_serialno(&page));
        ogg_stream_pagein(&trial, &page);
        ogg_packet packet;
        if (ogg_stream_packetout(&trial, &packet) == 1 &&
            theora_decode_header(&d->info, &d->comment, &packet) >= 0) {
            d->serialNumber = ogg_page_serialno(&page);
            d->headerCount = 1;
            d->streamState = trial;
            d->streamReady = 1;
            found = true;
            searching = false;
        } else {
            ogg_stream_clear(&trial);
        }
    }
    if (!found) return -1;

    while (d->headerCount < 3) {
        ogg_packet packet;
        int r = ogg_stream_packetout(&d->streamState, &packet);
        if (r < 0) return -1;
        if (r == 1) {
            if (theora_decode_header(&d->info, &d->comment, &packet) < 0) return -1;
            ++d->headerCount;
            continue;
        }
        if (ogg_sync_pageout(&d->syncState, &page) > 0) {
            NoteVorbisStream(d, &page);
            ogg_stream_pagein(&d->streamState, &page);
        } else if (ReadTheoraFileChunk(d, kChunkSize) == 0) {
            // End of file while searching for codec headers.
            return -1;
        }
    }
    return 1;
}

// Takes the next packet of the Theora stream, reading the file as needed: 1, or 0 at its end.
int NextTheoraPacket(TheoraDecoder* d) {
    for (;;) {
        if (ogg_stream_packetout(&d->streamState, &d->packet) == 1) return 1;
        if (ogg_sync_pageout(&d->syncState, &d->page) > 0) {
            ogg_stream_pagein(&d->streamState, &d->page);
            continue;
        }
        if (d->fileFunctions.endTest(d->file)) return 0;
        if (ReadTheoraFileChunk(d, kChunkSize) == 0) return 0;
    }
}

// Decodes n frames past the held one (packets before the last key frame among them are only
// read). -1 when the file ends first.
int DecodeTheoraFrames(TheoraDecoder* d, int32_t n) {
    int32_t h = d->heldFrame.load();
    int64_t lastKey = -1;
    for (int32_t k = 0; k < n; ++k) {
        int64_t f = int64_t(h) + k;
        if (f >= 0 && f < d->frameCount && d->keyFrameFlags[f]) lastKey = f;
    }
    int result = 0;
    for (int32_t i = 0; i < n;) {
        if (!NextTheoraPacket(d)) return -1;
        int key = theora_packet_iskeyframe(&d->packet);
        if (key < 0) continue; // header packets are not frames
        if (lastKey == -1 || lastKey <= int64_t(h) + 1) theora_decode_packetin(&d->decoderState, &d->packet);
        ++h;
        d->heldFrame.store(h);
        result = key == 1;
        ++i;
    }
    return result;
}

void RewindTheoraStream(TheoraDecoder* d, uint32_t offset) {
    ogg_sync_reset(&d->syncState);
    ogg_stream_reset(&d->streamState);
    d->fileFunctions.seek(d->file, int32_t(offset), SEEK_SET);
}

// Frees slot i unless the main thread is reading it. Each side stores first and then reads the
// other's word (slot valid, reading slot), so at least one of them sees the other: the main thread
// goes on reading only a slot it saw still valid after naming it, and this thread gives the slot
// back when it finds it named.
bool FreeStockSlot(TheoraDecoder* d, int32_t i) {
    d->stock[i].valid.store(0);
    if (d->readingSlot.load() != i) return true;
    d->stock[i].valid.store(1);
    return false;
}

void InvalidateStock(TheoraDecoder* d) {
    for (int32_t i = 0; i < d->stockSize; ++i)
        d->stock[i].valid.store(0);
}

// Decodes frame 0 from the start of the file: the held frame becomes 0, or the end flag is set.
int RestartTheoraStream(TheoraDecoder* d) {
    RewindTheoraStream(d, d->pageIndex[0].fileOffset);
    d->heldFrame.store(-1);
    if (DecodeTheoraFrames(d, 1) < 0) return -1;
    return 0;
}

void SeekOnThread(TheoraDecoder* d) {
    int32_t target = d->seekTarget.load();
    int32_t e = 0;
    while (e < d->pageIndexCount - 1 &&
           int64_t(d->pageIndex[e].firstFrame) + d->pageIndex[e].frameCount <= target)
        ++e;
    if (e != 0) {
        --e;
        while (e > 0 && !d->pageIndex[e].keyFlag)
            --e;
        if (e > 0) --e;
    }
    RewindTheoraStream(d, d->pageIndex[e].fileOffset);
    int32_t f = d->pageIndex[e].firstFrame;
    bool ended = false;
    if (e != 0) {
        for (;;) {
            if (ogg_sync_pageout(&d->syncState, &d->page) > 0) {
                if (ogg_page_continued(&d->page) && ogg_page_serialno(&d->page) == d->serialNumber) ++f;
                ogg_stream_pagein(&d->streamState, &d->page);
                break;
            }
            if (ReadTheoraFileChunk(d, kChunkSize) == 0) {
                ended = true;
                break;
            }
        }
    }
    // The decoder holds frame f - 1 once the packets before f are behind us.
    d->heldFrame.store(f - 1);
    if (!ended && target >= f && DecodeTheoraFrames(d, target - f + 1) < 0) ended = true;
    InvalidateStock(d);
    d->heldFrame.store(target);
    d->endFlag.store(ended ? 1 : 0);
    d->seekRequest.store(0);
}

// Copies one plane row by row (libtheora's stride may be negative) into a top-down block.
void CopyPlane(uint8_t* dst, int32_t dstStride, const unsigned char* src, int32_t srcStride, int32_t height) {
    for (int32_t y = 0; y < height; ++y)
        memcpy(dst + size_t(y) * dstStride, src + ptrdiff_t(y) * srcStride, size_t(dstStride));
}

bool StoreHeldFrame(TheoraDecoder* d, TheoraFrameSlot* slot) {
    yuv_buffer yuv;
    if (theora_decode_YUVout(&d->decoderState, &yuv) != 0) return false;
    int32_t yStride = std::abs(yuv.y_stride), cStride = std::abs(yuv.uv_stride);
    if (yuv.y_width <= 0 || yuv.y_height <= 0 || yStride < yuv.y_width || yuv.uv_width <= 0 ||
        yuv.uv_height <= 0 || cStride < yuv.uv_width)
        return false;
    if (slot->yStride != yStride || slot->yWidth != yuv.y_width || slot->yHeight != yuv.y_height) {
        if (slot->yPlane) FreeTrackedMemory(slot->yPlane);
        slot->yPlane = nullptr;
    }
    if (slot->chromaStride != cStride || slot->chromaWidth != yuv.uv_width ||
        slot->chromaHeight != yuv.uv_height) {
        if (slot->cbPlane) FreeTrackedMemory(slot->cbPlane);
        if (slot->crPlane) FreeTrackedMemory(slot->crPlane);
        slot->cbPlane = slot->crPlane = nullptr;
    }
    slot->yWidth = yuv.y_width;
    slot->yHeight = yuv.y_height;
    slot->yStride = yStride;
    slot->chromaWidth = yuv.uv_width;
    slot->chromaHeight = yuv.uv_height;
    slot->chromaStride = cStride;
    uint32_t ySize = uint32_t(yStride) * uint32_t(yuv.y_height);
    uint32_t cSize = uint32_t(cStride) * uint32_t(yuv.uv_height);
    if (!slot->yPlane) slot->yPlane = static_cast<uint8_t*>(TRACKED_ALLOC(ySize));
    if (!slot->cbPlane) slot->cbPlane = static_cast<uint8_t*>(TRACKED_ALLOC(cSize));
    if (!slot->crPlane) slot->crPlane = static_cast<uint8_t*>(TRACKED_ALLOC(cSize));
    // Out of memory: the slot stays free and the pass is tried again.
    if (!slot->yPlane || !slot->cbPlane || !slot->crPlane) return false;
    CopyPlane(slot->yPlane, yStride, yuv.y, yuv.y_stride, yuv.y_height);
    CopyPlane(slot->cbPlane, cStride, yuv.u, yuv.uv_stride, yuv.uv_height);
    CopyPlane(slot->crPlane, cStride, yuv.v, yuv.uv_stride, yuv.uv_height);
    slot->frame = d->heldFrame.load();
    slot->valid.store(1);
    return true;
}

// One decoding pass; false when the end of the file was hit.
bool DecodingPass(TheoraDecoder* d) {
    const int32_t c = d->currentFrame.load(), n = d->stockSize, N = int32_t(d->frameCount);
    int32_t h = d->heldFrame.load();
    if (d->endFlag.load() == 0) {
        for (int32_t i = 0; i < n; ++i) {
            TheoraFrameSlot& s = d->stock[i];
            if (!s.valid.load()) continue;
            if (s.frame < c) {
                if (!(int64_t(c) + n >= N && int64_t(s.frame) <= int64_t(c) + n - N)) FreeStockSlot(d, i);
            } else if (s.frame > h && int64_t(s.frame) > int64_t(c) + n) {
                FreeStockSlot(d, i);
            }
        }
    }
    TheoraFrameSlot *heldSlot = nullptr, *currentSlot = nullptr, *freeSlot = nullptr, *farthest = nullptr;
    int64_t farthestAhead = -1;
    for (int32_t i = 0; i < n; ++i) {
        TheoraFrameSlot& s = d->stock[i];
        if (!s.valid.load()) {
            if (!freeSlot) freeSlot = &s;
            continue;
        }
        // A second copy of a frame (decoded again after a wrap) only takes room.
        bool copy = false;
        for (int32_t j = 0; j < i && !copy; ++j)
            copy = d->stock[j].valid.load() && d->stock[j].frame == s.frame;
        if (copy && FreeStockSlot(d, i)) {
            if (!freeSlot) freeSlot = &s;
            continue;
        }
        if (s.frame == h) heldSlot = &s;
        if (s.frame == c) currentSlot = &s;
        int64_t ahead = ((int64_t(s.frame) - c) % N + N) % N;
        if (ahead > farthestAhead) farthestAhead = ahead, farthest = &s;
    }
    const bool decodeOn = heldSlot || c > h;
    // A full stock without the wanted frame would never make room for it (frames kept from before a
    // wrap can fill it): the frame farthest ahead of the wanted one gives way.
    if (!freeSlot && !currentSlot && farthest && FreeStockSlot(d, int32_t(farthest - d->stock)))
        freeSlot = farthest;
    if (!freeSlot) {
        d->state.store(kTheoraIdle);
        return true;
    }
    d->state.store(kTheoraDecoding);
    if (decodeOn) {
        int32_t k = (!currentSlot && c > h) ? c - h : 1;
        if (int64_t(h) + k < N) {
            if (DecodeTheoraFrames(d, k) < 0) {
                d->endFlag.store(1);
                return false;
            }
        } else {
            if (RestartTheoraStream(d) < 0) {
                d->endFlag.store(1);
                return false;
            }
            int32_t rest = int32_t(int64_t(h) + k - N);
            if (rest > 0 && DecodeTheoraFrames(d, rest) < 0) {
                d->endFlag.store(1);
                return false;
            }
        }
    }
    // A picture that cannot be stored will not come: waiters give up instead of waiting for ever.
    if (!StoreHeldFrame(d, freeSlot)) {
        d->endFlag.store(1);
        return false;
    }
    return true;
}

DWORD WINAPI TheoraDecodeThread(LPVOID parameter) {
    TheoraDecoder* d = static_cast<TheoraDecoder*>(parameter);
    while (d->quitRequest.load() == 0) {
        if (d->pauseRequest.load() == 1) {
            d->state.store(kTheoraPaused);
            Sleep(1);
        } else if (d->seekRequest.load() == 1) {
            d->state.store(kTheoraSeeking);
            SeekOnThread(d);
        } else {
            bool more = DecodingPass(d);
            Sleep(more && d->endFlag.load() == 0 ? 0 : 1);
        }
    }
    d->state.store(kTheoraExited);
    return 0;
}

template <typename T> bool Grow(T** block, int32_t* capacity) {
    uint32_t bytes = uint32_t(*capacity + kGrowStep) * sizeof(T);
    T* grown = static_cast<T*>(TRACKED_REALLOC(*block, bytes));
    if (!grown) return false;
    *block = grown;
    *capacity += kGrowStep;
    return true;
}

// One pass over the whole file: an index entry per page after which video packets complete, and
// a key-frame flag per frame.
int IndexTheoraPages(TheoraDecoder* d) {
    uint32_t consumed = 0, lastPageStart = 0;
    bool newPage = false;
    for (;;) {
        while (ogg_stream_packetout(&d->streamState, &d->packet) != 1) {
            if (ogg_sync_pageout(&d->syncState, &d->page) > 0) {
                lastPageStart = consumed;
                consumed += uint32_t(d->page.header_len + d->page.body_len);
                newPage = true;
                ogg_stream_pagein(&d->streamState, &d->page);
            } else if (ReadTheoraFileChunk(d, kChunkSize) == 0) {
                return 0;
            }
        }
        int key = theora_packet_iskeyframe(&d->packet);
        if (key < 0) continue;
        if (d->frameCount >= INT32_MAX - 1) return 0;
        if (newPage) {
            if (d->pageIndexCount == d->pageIndexCapacity && !Grow(&d->pageIndex, &d->pageIndexCapacity)) {
                AppendLogText("Theora ページ情報格納用メモリの確保に失敗しました\n");
                return -1;
            }
            d->pageIndex[d->pageIndexCount++] = {lastPageStart, int32_t(d->frameCount), 0, 0};
            newPage = false;
        }
        if (d->frameCount >= d->keyFrameCapacity && !Grow(&d->keyFrameFlags, &d->keyFrameCapacity)) {
            AppendLogText("Theora キーフレーム情報格納用メモリの確保に失敗しました\n");
            return -1;
        }
        TheoraPageIndexEntry& last = d->pageIndex[d->pageIndexCount - 1];
        if (key == 1) last.keyFlag = 1;
        d->keyFrameFlags[d->frameCount] = key == 1 ? 1 : 0;
        ++d->frameCount;
        ++last.frameCount;
    }
}

TheoraDecoder* FailOpen(TheoraDecoder* d, const char* line) {
    if (line) AppendLogText(line);
    CloseTheoraMovie(d);
    return nullptr;
}

} // namespace

TheoraDecoder* OpenTheoraMovie(const FileFunctionTable* table, EngineFileHandle file, int32_t stockSize) {
    char signature[4] = {};
    if (table->read(signature, 1, 4, file) != 4 || memcmp(signature, "OggS", 4) != 0) return nullptr;
    table->seek(file, 0, SEEK_SET);
    void* memory = TRACKED_ALLOC(sizeof(TheoraDecoder));
    if (!memory) {
        AppendLogText("Theora ムービーデコード処理用のメモリ確保に失敗しました\n");
        return nullptr;
    }
    memset(memory, 0, sizeof(TheoraDecoder));
    TheoraDecoder* d = new (memory) TheoraDecoder();
    d->currentFrame.store(-1);
    d->readingSlot.store(-1);
    d->headerCount = 0;
    ogg_sync_init(&d->syncState);
    theora_info_init(&d->info);
    theora_comment_init(&d->comment);
    d->fileFunctions = *table;
    d->file = file;
    BuildYuvTables();

    if (ReadTheoraHeaders(d) < 0) return FailOpen(d, nullptr);
    // Damaged headers can claim pictures of gigabytes; no movie of this system comes near the limit.
    if (d->info.width == 0 || d->info.height == 0 || d->info.width > kMaxFrameSide ||
        d->info.height > kMaxFrameSide)
        return FailOpen(d, "Theora movie: frame size out of range\n");
    if (stockSize < 1) stockSize = 1;

    d->pauseRequest.store(1);
    d->state.store(kTheoraIdle);
    d->thread = CreateThread(nullptr, 0, TheoraDecodeThread, d, 0, &d->threadId);
    if (!d->thread) return FailOpen(d, "Theora ムービーデコード用スレッドの作成に失敗しました\n");

    if (theora_decode_init(&d->decoderState, &d->info) != 0)
        return FailOpen(d, "Theora movie: the decoder refused the stream's headers\n");
    d->decoderReady = 1;
    RewindTheoraStream(d, 0);

    d->pageIndex =
        static_cast<TheoraPageIndexEntry*>(TRACKED_ALLOC(kGrowStep * sizeof(TheoraPageIndexEntry)));
    if (!d->pageIndex) return FailOpen(d, "Theora ページ情報格納用メモリの確保に失敗しました\n");
    d->pageIndexCapacity = kGrowStep;
    d->keyFrameFlags = static_cast<uint8_t*>(TRACKED_ALLOC(kGrowStep));
    if (!d->keyFrameFlags) return FailOpen(d, "Theora キーフレーム情報格納用メモリの確保に失敗しました\n");
    d->keyFrameCapacity = kGrowStep;
    d->frameCount = 0;

    if (IndexTheoraPages(d) < 0) return FailOpen(d, nullptr);
    // A movie without a single picture has nothing to show and nothing to seek to.
    if (d->frameCount == 0 || d->pageIndexCount == 0)
        return FailOpen(d, "Theora movie has no video frames\n");
    d->pageIndex[0].fileOffset = 0;

    CreateTheoraSurface(d);
    if (CreateXrgbLoadedImage(int(d->info.width), int(d->info.height), &d->frameImage) < 0 ||
        !d->frameImage.pixels)
        return FailOpen(d, "Theora ムービーデコードフレームストック用画像バッファの確保に失敗しました\n");

    d->stock =
        static_cast<TheoraFrameSlot*>(TRACKED_ALLOC_ZEROED(uint32_t(stockSize) * sizeof(TheoraFrameSlot)));
    if (!d->stock)
        return FailOpen(d, "Theora ムービーデコードフレームストック用のメモリ確保に失敗しました\n");
    for (int32_t i = 0; i < stockSize; ++i)
        new (&d->stock[i]) TheoraFrameSlot();
    d->stockSize = stockSize;

    SeekTheoraMovie(d, 0);
    DeliverTheoraFrame(d, 1, 1);
    return d;
}

int CloseTheoraMovie(TheoraDecoder* d) {
    if (!d) return 0;
    if (d->thread) {
        d->quitRequest.store(1);
        while (d->state.load() != kTheoraExited)
            Sleep(1);
        CloseHandle(d->thread);
        d->thread = nullptr;
    }
    if (d->stock) {
        for (int32_t i = 0; i < d->stockSize; ++i) {
            TheoraFrameSlot& s = d->stock[i];
            if (s.yPlane) FreeTrackedMemory(s.yPlane);
            if (s.cbPlane) FreeTrackedMemory(s.cbPlane);
            if (s.crPlane) FreeTrackedMemory(s.crPlane);
        }
        FreeTrackedMemory(d->stock);
    }
    if (d->surface) d->surface->Release();
    if (d->pageIndex) FreeTrackedMemory(d->pageIndex);
    if (d->keyFrameFlags) FreeTrackedMemory(d->keyFrameFlags);
    if (d->frameImage.pixels) FreeLoadedImage(&d->frameImage);
    if (d->streamReady) ogg_stream_clear(&d->streamState);
    if (d->decoderReady) theora_clear(&d->decoderState);
    theora_comment_clear(&d->comment);
    theora_info_clear(&d->info);
    ogg_sync_clear(&d->syncState);
    d->~TheoraDecoder();
    FreeTrackedMemory(d);
    return 0;
}

int GetTheoraMovieInfo(TheoraDecoder* d, TheoraMovieInfo* out) {
    uint64_t num = d->info.fps_numerator, den = d->info.fps_denominator;
    out->framesPerSecond = double(num) / double(den);
    out->frameCount = int32_t(d->frameCount);
    out->width = int32_t(d->info.width);
    out->height = int32_t(d->info.height);
    out->vorbisStream = d->vorbisStream;
    return 0;
}

int GetTheoraCurrentFrame(TheoraDecoder* d) {
    return d->currentFrame.load();
}

int SeekTheoraMovie(TheoraDecoder* d, int32_t frame) {
    if (frame == d->currentFrame.load()) return 0;
    d->imageUpdated = 0;
    d->surfaceUpdated = 0;
    d->pauseRequest.store(1);
    while (d->state.load() != kTheoraPaused)
        Sleep(0);
    if (frame < 0) frame = 0;
    if (frame > d->frameCount - 1) frame = int32_t(d->frameCount - 1);
    d->currentFrame.store(frame);
    d->seekTarget.store(frame);
    d->seekRequest.store(1);
    d->pauseRequest.store(0);
    return 0;
}

int AdvanceTheoraMovie(TheoraDecoder* d, int32_t frames) {
    if (frames < 1) return 0;
    int64_t next = int64_t(d->currentFrame.load()) + frames;
    if (next >= d->frameCount) next -= d->frameCount;
    // A step of more than the whole movie still lands inside it.
    if (next >= d->frameCount) next %= d->frameCount;
    d->currentFrame.store(int32_t(next));
    d->imageUpdated = 0;
    d->surfaceUpdated = 0;
    return 0;
}
