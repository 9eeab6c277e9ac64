#include "movie/movie_handles.h"

#include "core/log.h"
#include "core/time_functions.h"
#include "core/tracked_memory.h"
#include "movie/movie_directshow.h"
#include "movie/theora_decoder.h"
#include "movie/theora_frames.h"

#include <cmath>
#include <cstring>

namespace {

HandleSlot g_movieSlots[kMaxMovieHandles];

int NoSoundType() {
    return 0;
}
int NoSoundCall(int32_t) {
    return -1;
}
void NoAudioFlag(int32_t) {}
int NoSoundLoad(const char*, int32_t, int32_t) {
    return -1;
}
int NoSoundPlay(int32_t, int32_t, int32_t) {
    return -1;
}

MovieSoundLinks g_sound = {NoSoundType, NoSoundCall, NoAudioFlag, NoSoundLoad, NoSoundCall,
                           NoSoundCall, NoSoundPlay, NoSoundCall, NoSoundCall};

template <typename F> void Take(F& slot, F value) {
    if (value) slot = value;
}

bool Loops(const MovieRecord* r) {
    return (r->playType & 2) != 0;
}

// The frame due after `elapsedUs` microseconds at `fps`, clamped to 0 .. limit (in double, so a
// damaged rate or a clock running backwards cannot overflow the conversion).
double DueFrame(double elapsedUs, double fps) {
    double f = std::trunc(elapsedUs * fps / 1000000.0);
    return f >= 0 ? f : 0; // also NaN
}

// Sets the clock so that the frame on show is due now. The time since frame 0 is rounded up: cut
// down, it would make the frame before the one on show due at rates whose frames do not last a
// whole number of microseconds (30 per second), and the movie would go round to reach it.
void ContinueClockFromFrameOnShow(MovieRecord* r, double framesPerSecond) {
    const double since = std::ceil(1000000.0 / framesPerSecond * GetTheoraCurrentFrame(r->decoder));
    r->startTime = GetMicrosecondCount(0) - (std::isfinite(since) ? int64_t(since) : 0);
}

void SyncTheora(MovieRecord* r) {
    TheoraMovieInfo info = {};
    GetTheoraMovieInfo(r->decoder, &info);
    const int32_t n = info.frameCount;
    if (r->paused == 0 && n > 0) {
        int32_t f = 0;
        bool byTrack = r->audioTrack != -1 && !r->audioEnded;
        if (byTrack) {
            const int64_t t = int64_t(g_sound.currentTime(r->audioTrack)) * 1000;
            // A track that played to its end stops and rewinds: its position no longer says where
            // the movie is. The position is read first, so a track that ends between the two
            // reads counts as ended and is never taken as back at 0.
            if (!Loops(r) && g_sound.isPlaying(r->audioTrack) == 0) {
                r->audioEnded = 1;
                ContinueClockFromFrameOnShow(r, info.framesPerSecond);
                byTrack = false;
            } else {
                const double due = DueFrame(double(t), info.framesPerSecond);
                f = due >= double(n) ? n - 1 : int32_t(due);
            }
        }
        if (!byTrack) {
            const int64_t e = GetMicrosecondCount(0) - r->startTime;
            const double due = DueFrame(double(e), info.framesPerSecond);
            if (due < double(n))
                f = int32_t(due);
            else if (Loops(r))
                f = int32_t(std::fmod(due, double(n)));
            else
                f = n - 1;
        }
        const int32_t c = GetTheoraCurrentFrame(r->decoder);
        if (f != c) {
            AdvanceTheoraMovie(r->decoder, f > c ? f - c : n - c + f);
        } else if (f == n - 1 && !Loops(r) && r->audioTrack == -1) {
            r->playing = 0;
            r->paused = 1;
        }
    }
    if (r->frameCallback) {
        r->frameCallback(r, r->callbackContext);
        r->frameUpdated = 1;
    }
}

} // namespace

HandleTable g_movieHandles = MakeHandleTable(HandleType_Movie, kMaxMovieHandles, g_movieSlots, 0);

void SetMovieSoundLinks(const MovieSoundLinks& links) {
    Take(g_sound.getCreateType, links.getCreateType);
    Take(g_sound.setCreateType, links.setCreateType);
    Take(g_sound.setMovieAudioFlag, links.setMovieAudioFlag);
    Take(g_sound.loadSoundFile, links.loadSoundFile);
    Take(g_sound.deleteSound, links.deleteSound);
    Take(g_sound.currentTime, links.currentTime);
    Take(g_sound.play, links.play);
    Take(g_sound.stop, links.stop);
    Take(g_sound.isPlaying, links.isPlaying);
}

MovieHandle OpenMovie(const char* fileName, int32_t* width, int32_t* height, int32_t) {
    if (!fileName || g_movieHandles.count >= kMaxMovieHandles) return -1;
    auto* r = static_cast<MovieRecord*>(TRACKED_ALLOC_ZEROED(sizeof(MovieRecord)));
    if (!r) {
        AppendLogText("メモリの確保に失敗しました in OpenMovie\n");
        return -1;
    }
    r->option = 0; // the engine setting it copies is never set
    r->audioTrack = -1;
    r->file = OpenEngineFile(fileName, 0, 1, 0);
    if (r->file != 0) {
        r->decoder = OpenTheoraMovie(&g_fileFunctions, r->file, 10);
        if (!r->decoder) {
            CloseEngineFile(r->file);
            r->file = 0;
        }
    }
    if (r->decoder) {
        TheoraMovieInfo info = {};
        GetTheoraMovieInfo(r->decoder, &info);
        // Only a movie with a Vorbis stream has a track to load: anything else would be read
        // through every sound decoder in vain.
        if (info.vorbisStream) {
            const int savedType = g_sound.getCreateType();
            g_sound.setMovieAudioFlag(1);
            g_sound.setCreateType(3);
            r->audioTrack = g_sound.loadSoundFile(fileName, 1, -1);
            g_sound.setMovieAudioFlag(0);
            g_sound.setCreateType(savedType);
        }
        r->width = info.width;
        r->height = info.height;
        if (width) *width = info.width;
        if (height) *height = info.height;
        r->theora = 1;
        r->frame = GetTheoraFrameImage(r->decoder);
        r->overlay = 0;
    } else {
        r->temporaryCopy = 0;
        if (BuildDirectShowGraph(r, fileName, width, height) == -1) {
            FreeTrackedMemory(r);
            AppendLogText("ムービーファイルオープン処理時にエラーが発生しました\n");
            return -1;
        }
        r->frame = &r->frameImage;
    }
    r->paused = 1;
    r->playing = 0;
    r->playType = 1;
    const int32_t handle = AddHandle(&g_movieHandles, r);
    r->check = uint32_t(HandleCheckOf(handle));
    return handle;
}

MovieRecord* GetMovieRecord(MovieHandle movie) {
    return static_cast<MovieRecord*>(ValidateHandle(&g_movieHandles, movie));
}

int CloseMovieHandle(MovieHandle movie) {
    const int32_t index = ValidateHandleIndex(&g_movieHandles, movie);
    if (index < 0) return -1;
    auto* r = static_cast<MovieRecord*>(HandleRecordAt(&g_movieHandles, index));
    if (r->theora) {
        // The decode thread reads the movie file: it stops before the file closes.
        CloseTheoraMovie(r->decoder);
        if (r->file) CloseEngineFile(r->file);
        if (r->audioTrack != -1) g_sound.deleteSound(r->audioTrack);
        r->file = 0;
        r->decoder = nullptr;
        r->audioTrack = -1;
        r->theora = 0;
    }
    CloseDirectShowMovie(r);
    for (IUnknown*& i : r->windowInterfaces)
        if (i) i->Release(), i = nullptr;
    if (r->overlaySurface) r->overlaySurface->Release(), r->overlaySurface = nullptr;
    ReleaseDirectShowInterfaces(r);
    FreeTrackedMemory(r);
    FreeHandleSlot(&g_movieHandles, index);
    return 0;
}

int SetMovieFrameCallback(MovieHandle movie, MovieFrameCallback callback, uint32_t context) {
    MovieRecord* r = GetMovieRecord(movie);
    if (!r) return -1;
    r->frameCallback = callback;
    r->callbackContext = context;
    return 0;
}

int SyncMovieFrame(MovieHandle movie, int32_t) {
    MovieRecord* r = GetMovieRecord(movie);
    if (!r) return 0;
    if (r->theora)
        SyncTheora(r);
    else
        SyncDirectShowFrame(r);
    return 0;
}

int PauseMovie(MovieHandle movie, int32_t keepPlaying) {
    MovieRecord* r = GetMovieRecord(movie);
    if (!r) return -1;
    if (r->paused) return 0;
    if (r->theora) {
        // The frame on show is brought up to date while the track still runs: a track stopped
        // under a running movie would look as if it had played to its end.
        SyncMovieFrame(movie, 0);
        if (r->audioTrack != -1) g_sound.stop(r->audioTrack);
    } else if (PauseDirectShowGraph(r) != 0) {
        return 0; // no control interface: nothing to pause
    }
    r->paused = 1;
    if (keepPlaying == 0) r->playing = 0;
    return 0;
}

int SuspendAllMovies() {
    for (int32_t i = 0; i < kMaxMovieHandles; ++i)
        if (HandleRecordAt(&g_movieHandles, i)) PauseMovie(HandleAt(&g_movieHandles, i), 1);
    return 0;
}

int ResumeSuspendedMovies() {
    for (int32_t i = 0; i < kMaxMovieHandles; ++i) {
        auto* r = static_cast<MovieRecord*>(HandleRecordAt(&g_movieHandles, i));
        if (!r || !r->playing || !r->paused) continue;
        const int32_t p = r->playType != 0 ? r->playType : 1;
        if (r->theora) {
            TheoraMovieInfo info = {};
            GetTheoraMovieInfo(r->decoder, &info);
            ContinueClockFromFrameOnShow(r, info.framesPerSecond);
            if (r->audioTrack != -1 && !r->audioEnded) g_sound.play(r->audioTrack, p, 0);
        } else {
            RunDirectShowGraph(r);
        }
        r->paused = 0;
        r->playType = p;
        r->playing = 1;
    }
    return 0;
}

int RedrawMovieOverlays() {
    for (int32_t i = 0; i < kMaxMovieHandles; ++i) {
        auto* r = static_cast<MovieRecord*>(HandleRecordAt(&g_movieHandles, i));
        if (r && !r->theora && r->overlay == 1)
            PlaceMovieOverlay(r->overlayX, r->overlayY, r->overlayScale, HandleAt(&g_movieHandles, i),
                              r->overlayShown);
    }
    return 0;
}

int PlaceMovieOverlay(int32_t x, int32_t y, int32_t scale, MovieHandle movie, int32_t show) {
    MovieRecord* r = GetMovieRecord(movie);
    if (!r) return -1;
    if (r->overlay != 1 || !r->frameUpdated) return 0;
    // No DirectDraw overlay surface exists on this platform, so nothing ever turns the overlay flag
    // on; the placement is only recorded.
    r->overlaySource = RECT{0, 0, r->width, r->height};
    r->overlayDestination = RECT{x, y, x + r->width * scale, y + r->height * scale};
    r->overlayX = x;
    r->overlayY = y;
    r->overlayScale = scale;
    r->overlayShown = show;
    return 0;
}

int DescribeMovieFrame(MovieRecord* r, MovieFrameView* out) {
    if (!r || !out) return -1;
    out->theora = r->theora;
    out->width = r->width;
    out->height = r->height;
    out->alphaPacked = r->alphaPacked;
    out->mode = r->option;
    out->frame = r->frame;
    return 0;
}

int DeliverMovieTheoraFrame(MovieRecord* r, int32_t wantImage, int32_t useSurface) {
    if (!r || !r->theora || !r->decoder) return 0;
    return DeliverTheoraFrame(r->decoder, wantImage, useSurface);
}

IDirect3DSurface9* GetMovieTheoraSurface(MovieRecord* r) {
    if (!r || !r->theora || !r->decoder) return nullptr;
    return GetTheoraSurface(r->decoder);
}
