#include "lifecycle/module_links.h"

#include "core/engine.h"
#include "core/window_reactions.h"
#include "font/font_handle.h"
#include "graphics/presentation.h"
#include "graphics/screen_state.h"
#include "graphics/window_events.h"
#include "image/memimg.h"
#include "lifecycle/engine_lifecycle.h"
#include "lifecycle/screen_log.h"
#include "movie/movie_handles.h"
#include "sound/music.h"
#include "sound/sound_converter.h"
#include "sound/sound_handles.h"
#include "sound/sound_loading.h"

void ConnectEngineModules() {
    // core: the fatal exit shuts the engine down first.
    SetFatalErrorShutdown(ShutDownEngine);
    // core: what the window procedure asks of graphics, movies and music.
    RegisterGraphicsWindowReactions();
    WindowReactions music = {};
    music.musicNotify = HandleMidiNotify;
    music.updateMusic = UpdateMusicPlayState;
    RegisterWindowReactions(music);
    // movies: paused and resumed with the window, opened by graphics for graphs fed by a movie,
    // with a Theora movie's audio track as a stream sound.
    WindowReactions movies = {};
    movies.suspendMovies = SuspendAllMovies;
    movies.resumeMovies = ResumeSuspendedMovies;
    movies.redrawMovieOverlays = RedrawMovieOverlays;
    RegisterWindowReactions(movies);
    SetMoviePlayerLinks({OpenMovie, CloseMovieHandle, SyncMovieFrame, GetMovieRecord, SetMovieFrameCallback,
                         DescribeMovieFrame, DeliverMovieTheoraFrame, GetMovieTheoraSurface});
    SetMovieSoundLinks({GetSoundCreateType, SetSoundCreateType, [](int32_t on) { MovieAudioFlag = on; },
                        LoadSoundFile, DeleteSoundHandle, GetSoundCurrentTime, PlaySoundByHandle,
                        StopSoundByHandle, IsSoundPlaying});
    // image: memory images made in the screen's layout.
    SetMemImgScreenDepthQuery(GetScreenBitDepth);
    // graphics: fonts start and end with graphics; the on-screen log is drawn over each frame.
    GraphicsFollower fonts = {};
    fonts.started = StartFontSystem;
    fonts.ending = EndFontSystem;
    fonts.modeChangeBegins = NoteDefaultFontForModeChange;
    fonts.modeChangeEnds = ReapplyDefaultFontAfterModeChange;
    fonts.graphsRestored = RecreateAllFonts;
    SetGraphicsFollower(fonts);
    SetScreenOverlay(GetScreenLogEnabled, DrawScreenLog);
}
