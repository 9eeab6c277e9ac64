// Ride scenes: intro, typing ride and arrival.
#include "game/anim_counter.h"
#include "game/destination_catalog.h"
#include "game/elapsed_time.h"
#include "lifecycle/engine_api.h"
#include "game/game_main.h"
#include "game/game_random.h"
#include "game/progress_file.h"
#include "game/romaji_matcher.h"
#include "game/scenes.h"

#include <cstring>
#include <initializer_list>

namespace game {

namespace {

// Passenger chosen at the intro: 3 on the world area, otherwise a random prefecture passenger from
// 0 to 2. It picks graphs by formula, for example character[4 + 4 * p] and person[3 + 3 * p +
// mood], so adding a passenger shifts those indices.
int32_t g_passenger = 0;
// Millisecond count when the intro began; the intro moves on to the ride after 5000 ms, or 7000 ms
// for passenger 3.
int32_t g_introStart = 0;
// Ride step: 0 opening wait, 1 start banner, 2 pause before a question, 3 typing, 4 correct, 5
// missed, 6 cleared. Change it only through SetPlaySubState so the step timer restarts with it.
int32_t g_playSubState = 0;
// Time of the last SetPlaySubState; PlayTimerExceeds measures each step's wait from here.
int32_t g_subStateStart = 0;
// Position in the catalog's questions and answered arrays; every use checks its range before
// indexing.
int32_t g_questionIndex = 0;
// Letters accepted so far for the current question, shown under the reading; LoadQuestion empties
// it.
char g_typedLine[260] = "";
// Driver pose, person[0] to person[2]; it is picked again on every typed key so the driver moves
// while the player types.
int32_t g_pose = 0;
// Sky layer drawn over backSceneSky[0] in prefecture rides, set from SkyIndexOf when the ride
// starts.
int32_t g_skyIndex = 3;
// Graph handles for the 16 roadside slots on each side, filled when the ride starts.
int32_t g_roadsideLeft[16];
int32_t g_roadsideRight[16];

// Animation counters, each set up when its scene starts. A scene reads frame and done only after
// stepping the counter in the same frame.
AnimCounter g_passengerWait;
AnimCounter g_wheels;
AnimCounter g_drive;
AnimCounter g_burst;
AnimCounter g_flyingFrames;
AnimCounter g_flight;
AnimCounter g_bounce;
AnimCounter g_flames;
AnimCounter g_countdown;
AnimCounter g_newPlaceMarker;
AnimCounter g_roadsideLeftCounters[16];
AnimCounter g_roadsideRightCounters[16];

// backLeft cell for each roadside slot, one table for prefecture rides and one for the world ride;
// slot i on both sides uses the same cell.
const int32_t kRoadsidePrefecture[16] = {8, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7};
const int32_t kRoadsideWorld[16] = {10, 11, 12, 10, 11, 12, 10, 11, 12, 10, 11, 12, 10, 11, 12, 0};

const char kSkip[] = "Enterキーでスキップ";

// The listed areas get sky 1, area 12 gets sky 2, and every other area gets sky 3. For example,
// area 9 gives 1 and area 13 gives 3.
int32_t SkyIndexOf(int32_t area) {
    switch (area) {
    case 0:
    case 8:
    case 9:
    case 10:
    case 18:
    case 19:
    case 20:
    case 24:
    case 28:
        return 1;
    case 12:
        return 2;
    default:
        return 3;
    }
}

// Centres on the 640-pixel screen with the font style already set by the caller. For example, a
// width of 200 draws at x 220.
void DrawCentred(int32_t y, const char* text, uint32_t colour) {
    const int32_t width = MeasureDefaultFontText(text, static_cast<int32_t>(std::strlen(text)), 0);
    RenderDefaultFontText((640 - width) / 2, y, text, colour, 0);
}

// Grey hint at the bottom right; it sets its own font style, so callers must set theirs again
// after it.
void DrawSkipHint() {
    SetDefaultFontStyle(12, 2, 0);
    RenderDefaultFontText(512, 464, kSkip, PackScreenColor(100, 100, 100), 0);
}

// The taxi driving in from `startX`, and a prefecture passenger waiting at (280, 208).
void DrawArrivingTaxi(int32_t startX) {
    // Both counters step on every call, so call this once per frame. While driving, the taxi moves
    // 2 px left per frame. Once done, it rests at startX - 170, the spot 85 steps of 2 px reach.
    // For example, startX 440 at frame 40 gives x 360, and once stopped x is 270.
    g_drive.StepAnimCounter();
    g_wheels.StepAnimCounter();
    const int32_t x = g_drive.done ? startX - 170 : startX - 2 * g_drive.frame;
    DrawGraphAtPoint(x, 209, g_graphs.character[g_wheels.frame], 1);
}

// Each passenger has four character graphs from 4 + 4 * p. While the taxi drives, the wait
// counter's frame is added to that base; once it stops, graph 6 + 4 * p is shown. For example, p =
// 1 gives 8 plus the frame, then 10.
void DrawIntroPassenger() {
    const int32_t p = g_passenger;
    if (g_drive.done) {
        DrawGraphAtPoint(280, 208, g_graphs.character[6 + 4 * p], 1);
    } else {
        g_passengerWait.StepAnimCounter();
        DrawGraphAtPoint(280, 208, g_graphs.character[4 + 4 * p + g_passengerWait.frame], 1);
    }
}

// An out-of-range current area falls back to area 0, so the areas array is never indexed outside
// its bounds.
const AreaRecord& CurrentArea() {
    DestinationCatalog& catalog = GetDestinationCatalog();
    const int32_t a =
        (catalog.currentArea >= 0 && catalog.currentArea < kAreaCount) ? catalog.currentArea : 0;
    return catalog.areas[a];
}

// Place 0 is used when the question index or the stored place is out of range.
int32_t CurrentPlace() {
    if (g_questionIndex < 0 || g_questionIndex >= kQuestionCount) return 0;
    const int32_t q = GetDestinationCatalog().questions[g_questionIndex];
    return (q >= 0 && q < kMaxPlaces) ? q : 0;
}

// After the last question, music stops, effect 4 plays and the ride enters the clear step.
// Otherwise the ride goes back to the pause before the next question.
void NextQuestionOrFinish() {
    if (IsLastQuestion()) {
        StopAllTunes();
        PlayEffect(4);
        SetPlaySubState(6);
    } else {
        AdvanceQuestionIndex();
        SetPlaySubState(2);
    }
}

// Handing the reading to the matcher resets its progress. The countdown started here ends the
// question as a miss if it runs out.
void LoadQuestion() {
    GetRomajiMatcher().SetMatcherQuestion(CurrentArea().placeReadings[CurrentPlace()]);
    g_typedLine[0] = 0;
    g_countdown.InitAnimCounter(0, 18, 50, 1);
    SetPlaySubState(3);
}

// Runs every frame of step 3: the countdown, the name frame and texts, then the keys typed since
// the last frame.
void UpdateTyping() {
    const AreaRecord& area = CurrentArea();
    const int32_t place = CurrentPlace();
    DestinationCatalog& catalog = GetDestinationCatalog();

    g_countdown.StepAnimCounter();
    // Countdown frames 14 to 17 show cursor graphs 16 to 19 in the middle of the screen.
    if (g_countdown.frame >= 14 && g_countdown.frame <= 17) {
        DrawGraphStretched(288, 208, 352, 272, g_graphs.cursor[16 + g_countdown.frame - 14], 1);
    }
    // The rest of this frame still runs, so a key that completes the reading in the same frame
    // replaces the miss with step 4.
    if (g_countdown.done) SetPlaySubState(5);

    const char* name = area.placeNames[place];
    // The test uses byte length, not characters. Names over 30 bytes get a 40-column frame from x
    // 0, the full 640 px. Others get 30 columns from x 80, centred.
    const bool wide = std::strlen(name) > 30;
    const int32_t columns = wide ? 40 : 30;
    const int32_t xStart = wide ? 0 : 80;
    const int32_t rows = 6;
    SetBlendModeAndParam(1, 192);
    for (int32_t c = 0; c < columns; ++c) {
        for (int32_t r = 0; r < rows; ++r) {
            const bool first = c == 0, last = c == columns - 1, top = r == 0, bottom = r == rows - 1;
            // Frame piece in a 3 by 3 layout: corners 0, 2, 6, 8; top and bottom edges 1 and 7;
            // left and right edges 3 and 5; inside 4.
            int32_t k = 4;
            if (first && top)
                k = 0;
            else if (last && top)
                k = 2;
            else if (first && bottom)
                k = 6;
            else if (last && bottom)
                k = 8;
            else if (top)
                k = 1;
            else if (bottom)
                k = 7;
            else if (first)
                k = 3;
            else if (last)
                k = 5;
            // Cells are 16 px square; rows 6 to 11 cover y 96 to 191.
            DrawGraphAtPoint(xStart + 16 * c, 16 * (r + 6), g_graphs.stringFrame[k], 1);
        }
    }
    SetBlendModeAndParam(0, 0);

    const uint32_t dark = PackScreenColor(10, 10, 10);
    SetDefaultFontStyle(16, 2, 0);
    // In mode 1 the reading stays hidden until countdown frame 16, so the player must type from
    // the name alone until then.
    if (g_progress.mode == 0 || (g_progress.mode == 1 && g_countdown.frame >= 16)) {
        DrawCentred(112, area.placeReadings[place], dark);
    }
    DrawCentred(164, g_typedLine, dark);
    SetDefaultFontStyle(26, 2, 0);
    DrawCentred(132, name, dark);

    // A place not yet cleared gets the marker over the frame's last two columns.
    if (area.cleared[place] == 0) {
        g_newPlaceMarker.StepAnimCounter();
        DrawGraphStretched(xStart + 16 * (columns - 2), 64, xStart + 16 * columns, 96,
                           g_graphs.cursor[20 + g_newPlaceMarker.frame], 1);
    }

    // Every character typed since the last frame, in order; those after the one that completes the
    // reading belong to no question and are dropped.
    for (ReadTypedChar(); HasTypedChar(); ReadTypedChar()) {
        g_pose = static_cast<int32_t>(GameRandomUpTo(2) % 3);
        const int32_t result = GetRomajiMatcher().FeedMatcherKey(GetTypedText()[0]);
        // 0 means the letter was accepted, 1 means it was accepted and ends the reading, and -1
        // means it was wrong.
        if (result == 0 || result == 1) {
            const size_t length = std::strlen(g_typedLine);
            // One byte stays free for the terminator; letters past that are still judged and
            // sounded but not shown.
            if (length + 1 < sizeof g_typedLine) {
                g_typedLine[length] = GetTypedText()[0];
                g_typedLine[length + 1] = 0;
            }
            PlayEffect(3);
        } else if (result == -1) {
            PlayEffect(2);
        }
        // Result 2, an extra N after a finished ん, is ignored: nothing was wrong, so no error sound.
        if (result == 1) {
            SetPlaySubState(4);
            PlayEffect(1);
            // Only answered questions are marked here; ApplyRideResults reads them later, at
            // arrival.
            if (g_questionIndex >= 0 && g_questionIndex < kQuestionCount)
                catalog.answered[g_questionIndex] = 1;
            break;
        }
    }
}

// Each slot's counter frame d moves its item away from about (312, 186): down by about 4.26 px per
// frame, outward with d squared, and growing with (d + 1) squared. For example, on the left side d
// = 10 gives x 221, y 143 and size 43.
void DrawRoadside() {
    for (int i = 0; i < 16; ++i) {
        g_roadsideLeftCounters[i].StepAnimCounter();
        const double d = g_roadsideLeftCounters[i].frame;
        const int32_t x = static_cast<int32_t>(312 - 1032 * d * d * 0.07 / 80);
        const int32_t y = static_cast<int32_t>(186 - 426 * d * 0.8 / 80);
        const int32_t size = static_cast<int32_t>(36 * (d + 1) * (d + 1) * 0.01);
        DrawGraphStretched(x, y, x + size, y + size, g_roadsideLeft[i], 1);
    }
    for (int i = 0; i < 16; ++i) {
        g_roadsideRightCounters[i].StepAnimCounter();
        const double d = g_roadsideRightCounters[i].frame;
        const int32_t y = static_cast<int32_t>(186 - 426 * d * 0.8 / 80);
        const int32_t size = static_cast<int32_t>(36 * (d + 1) * (d + 1) * 0.01);
        // The right side grows to the right, so x is its left edge; the swapped x arguments below
        // draw the shared backLeft graph mirrored.
        const int32_t x = static_cast<int32_t>(1048 * d * d * 0.07 / 80 + 328 - size);
        DrawGraphStretched(x + size, y, x, y + size, g_roadsideRight[i], 1);
    }
}

} // namespace

void SetPassenger(int32_t passenger) {
    g_passenger = passenger;
}
int32_t GetPassenger() {
    return g_passenger;
}

void StartPlayTimer() {
    g_subStateStart = GetMillisecondCount();
}
// Strictly greater than; returns 1 or 0.
uint8_t PlayTimerExceeds(int32_t milliseconds) {
    return ElapsedSince(g_subStateStart) > milliseconds ? 1 : 0;
}
// Every step change restarts the step timer, so each step's wait counts from its own start.
void SetPlaySubState(int32_t n) {
    g_playSubState = n;
    StartPlayTimer();
}
int32_t GetPlaySubState() {
    return g_playSubState;
}

void ResetQuestionIndex() {
    g_questionIndex = 0;
}
void AdvanceQuestionIndex() {
    ++g_questionIndex;
}
// True from index kQuestionCount - 1 onward.
uint8_t IsLastQuestion() {
    return g_questionIndex >= kQuestionCount - 1 ? 1 : 0;
}
int32_t GetQuestionIndex() {
    return g_questionIndex;
}
// Points at the shared buffer, which changes as typing goes on and is emptied by the next
// question.
const char* GetTypedLine() {
    return g_typedLine;
}

// On entry, resets the intro counters and picks the passenger. Passenger 3 then drives in, bursts
// and flies off, while the others only drive in. Either way, the Decide key skips to the ride.
void UpdateIntroScene(uint8_t sceneChanged) {
    if (sceneChanged) {
        g_introStart = GetMillisecondCount();
        g_passengerWait.InitAnimCounter(0, 2, 9, 0);
        g_wheels.InitAnimCounter(0, 4, 9, 0);
        g_drive.InitAnimCounter(0, 85, 1, 1);
        g_burst.InitAnimCounter(0, 8, 6, 1);
        g_flyingFrames.InitAnimCounter(0, 2, 3, 0);
        g_flight.InitAnimCounter(0, 100, 1, 1);
        SetPassenger(GetDestinationCatalog().currentArea == kWorldArea
                         ? 3
                         : static_cast<int32_t>(GameRandomUpTo(2) % 3));
        StopAllTunes();
    }
    if (g_passenger != 3) {
        for (int cell : {0, 1, 6})
            DrawGraphAtPoint(216, 192, g_graphs.beltBack[cell], 1);
        DrawArrivingTaxi(440);
        DrawIntroPassenger();
        if (ElapsedSince(g_introStart) > 5000 || IsDecidePressed()) SetScene(kScenePlay);
    } else {
        for (int cell : {0, 1})
            DrawGraphAtPoint(216, 192, g_graphs.beltBack[cell], 1);
        if (!g_drive.done) {
            DrawArrivingTaxi(440);
            DrawIntroPassenger();
        } else if (!g_burst.done) {
            g_burst.StepAnimCounter();
            DrawGraphAtPoint(270, 209, g_graphs.taxiBurst[g_burst.frame], 1);
        } else if (!g_flight.done) {
            g_flyingFrames.StepAnimCounter();
            const int32_t f = g_flight.frame;
            // The position uses the flight frame before this frame's step. For example, f = 0
            // draws at (270, 209) and f = 10 at (170, 189).
            DrawGraphAtPoint((27 - f) * 10, 209 - 2 * f, g_graphs.taxiFly[g_flyingFrames.frame], 1);
            g_flight.StepAnimCounter();
        }
        if (ElapsedSince(g_introStart) > 7000 || IsDecidePressed()) SetScene(kScenePlay);
    }
    DrawSkipHint();
}

// On entry, resets the counters, the question index and the step, and sets up the sky, the
// roadside and the music. Every frame then draws the scene and runs the current ride step.
void UpdatePlayScene(uint8_t sceneChanged) {
    const int32_t selected = g_progress.selectedArea;
    if (sceneChanged) {
        g_bounce.InitAnimCounter(0, 3, 9, 0);
        g_flames.InitAnimCounter(0, 2, 2, 0);
        g_newPlaceMarker.InitAnimCounter(0, 4, 6, 0);
        ResetQuestionIndex();
        SetPlaySubState(0);
        g_skyIndex = SkyIndexOf(selected);
        const int32_t* cells = g_passenger == 3 ? kRoadsideWorld : kRoadsidePrefecture;
        for (int i = 0; i < 16; ++i) {
            // Starting frames 0, 5, ..., 75 spread the 16 items along the road instead of starting
            // them together.
            g_roadsideLeftCounters[i].InitAnimCounter(5 * i, 80, 6, 0);
            g_roadsideRightCounters[i].InitAnimCounter(5 * i, 80, 6, 0);
            g_roadsideLeft[i] = g_graphs.backLeft[cells[i]];
            g_roadsideRight[i] = g_graphs.backLeft[cells[i]];
        }
        if (g_passenger == 3)
            PlayTune(2);
        else
            PlayTune(selected % 2 == 0 ? 3 : 4);
    }

    if (g_passenger == 3) {
        DrawGraphStretched(0, 0, 640, 240, g_graphs.backSceneSky[4], 1);
        DrawGraphStretched(0, 0, 640, 480, g_graphs.backSceneSea, 1);
    } else {
        DrawGraphStretched(0, 0, 640, 180, g_graphs.backSceneSky[0], 1);
        DrawGraphStretched(0, 0, 640, 180, g_graphs.backSceneSky[g_skyIndex], 1);
        DrawGraphStretched(0, 0, 640, 480, g_graphs.backScene, 1);
    }
    DrawRoadside();

    g_bounce.StepAnimCounter();
    // The bounce frame shifts the whole taxi down; the world ride is drawn 60 px higher.
    const int32_t top = g_bounce.frame + 42 - (g_passenger == 3 ? 60 : 0);
    // Passenger face: 1 after a correct answer, 2 after a miss, otherwise 0. For example,
    // passenger 3 after a miss uses person[14].
    const int32_t mood = g_playSubState == 4 ? 1 : g_playSubState == 5 ? 2 : 0;
    // Layer order matters: frame, driver, frame, passenger, then the front frame for this ride.
    DrawGraphStretched(0, top, 640, 480, g_graphs.taxiFrame[0], 1);
    DrawGraphStretched(0, top, 640, 480, g_graphs.person[g_pose], 1);
    DrawGraphStretched(0, top, 640, 480, g_graphs.taxiFrame[1], 1);
    DrawGraphStretched(0, top, 640, 480, g_graphs.person[3 + 3 * g_passenger + mood], 1);
    if (g_passenger == 3) {
        DrawGraphStretched(0, top, 640, 480, g_graphs.taxiFrame[3], 1);
        g_flames.StepAnimCounter();
        DrawGraphStretched(2, 352, 258, 608, g_graphs.fire[g_flames.frame], 1);
        DrawGraphStretched(382, 352, 638, 608, g_graphs.fire[g_flames.frame], 1);
    } else {
        DrawGraphStretched(0, top, 640, 480, g_graphs.taxiFrame[2], 1);
    }

    // Waits per step: 1 s, then 2 s with the start banner, then 1.5 s before each question, 3 s on
    // each result, and 6 s on the clear screen before the arrival.
    switch (g_playSubState) {
    case 0:
        if (PlayTimerExceeds(1000)) SetPlaySubState(1);
        break;
    case 1:
        DrawGraphStretched(136, 160, 496, 256, g_graphs.start, 1);
        if (PlayTimerExceeds(2000)) SetPlaySubState(2);
        break;
    case 2:
        if (PlayTimerExceeds(1500)) LoadQuestion();
        break;
    case 3:
        UpdateTyping();
        break;
    case 4:
        DrawGraphStretched(190, 160, 430, 256, g_graphs.ok, 1);
        if (PlayTimerExceeds(3000)) NextQuestionOrFinish();
        break;
    case 5:
        DrawGraphStretched(220, 160, 380, 256, g_graphs.miss, 1);
        if (PlayTimerExceeds(3000)) NextQuestionOrFinish();
        break;
    case 6:
        DrawGraphStretched(136, 160, 496, 256, g_graphs.clear, 1);
        if (PlayTimerExceeds(6000)) SetScene(kSceneArrival);
        break;
    default:
        break;
    }

    SetDefaultFontStyle(18, 2, 0);
    // Same area fallback as CurrentArea, but keyed on the saved selection.
    const int32_t nameArea = (selected >= 0 && selected < kAreaCount) ? selected : 0;
    RenderDefaultFontFormatted(0, 0, PackScreenColor(0, 0, 200), "エリア : %s",
                               GetDestinationCatalog().areas[nameArea].name);
    // Escape returns to the area selection; results are applied only in the arrival scene, so this
    // ride's answers are not applied.
    if (GetKeyState(DIK_ESCAPE) == kKeyPressed) SetScene(kSceneSelect);
}

// On entry, applies the ride's answers, may unlock the mode and saves. Each frame then shows the
// taxi arriving with the passenger turned around.
void UpdateArrivalScene(uint8_t sceneChanged) {
    ProgressValues& v = g_progress;
    if (sceneChanged) {
        g_passengerWait.InitAnimCounter(0, 2, 9, 0);
        g_wheels.InitAnimCounter(0, 4, 9, 0);
        g_drive.InitAnimCounter(0, 85, 1, 1);
        DestinationCatalog& catalog = GetDestinationCatalog();
        catalog.ApplyRideResults();
        // An unlock is never taken back; it is granted once the world area is complete.
        if (!v.modeUnlocked) v.modeUnlocked = catalog.areas[kWorldArea].complete ? 1 : 0;
        // The save result is not checked here. The load right after it, per its contract, keeps
        // the values in memory while a save has failed.
        SaveProgress(v.selectedArea, v.firstRow, v.modeUnlocked, v.mode);
        LoadProgress(&v.selectedArea, &v.firstRow, &v.modeUnlocked, &v.mode);
        StopAllTunes();
    }
    if (g_passenger == 3) {
        DrawGraphAtPoint(216, 192, g_graphs.beltBack[7], 1);
    } else {
        for (int cell : {0, 1, 6})
            DrawGraphAtPoint(216, 192, g_graphs.beltBack[cell], 1);
    }
    DrawArrivingTaxi(392);
    g_passengerWait.StepAnimCounter();
    DrawGraphMirrored(408, 208, g_graphs.character[4 + 4 * g_passenger + g_passengerWait.frame], 1);
    // Leaves when the taxi has stopped or on Decide.
    if (g_drive.done || IsDecidePressed()) SetScene(kSceneSelect);
    DrawSkipHint();
}

} // namespace game
