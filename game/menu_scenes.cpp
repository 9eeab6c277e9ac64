// Menu scenes: warning, title, area selection, rules and record reset.
#include "game/anim_counter.h"
#include "game/destination_catalog.h"
#include "lifecycle/engine_api.h"
#include "game/game_main.h"
#include "game/game_random.h"
#include "game/progress_file.h"
#include "game/scenes.h"

#include <cstdio>
#include <cstring>

namespace game {

namespace {

// Grows by 0.9 a frame from 0 on each entry; the text starts to fade once it passes 100.
double g_warningTime = 0.0;
int32_t g_titleTaxiX = 0;
// Runs 0 to 3 for the four title items. It is not reset on entry, so the cursor comes back where
// it was left.
int32_t g_titleItem = 0;
const int32_t g_titleItemCount = 4;
// The number of rows the area list shows. With 48 areas and 12 rows, the top row ranges over 0 ...
// 36.
int32_t g_visibleRows = 12;
// Set on entering the selection from the complete flags of all 48 areas, the world area's own
// included. While it is 0, the world area cannot be started.
uint8_t g_worldUnlocked = 0;
const char* g_tipLine = "";
// 0 picks yes, 1 picks no.
int32_t g_resetChoice = 0;
// 0 while asking, 1 after the file was reset, 2 when it could not be.
int32_t g_resetState = 0;

AnimCounter g_titleTaxi;
// Shared by the title and reset scenes; only the title scene initialises it.
AnimCounter g_menuCursor;
AnimCounter g_mapMarker;
AnimCounter g_listCursor;
AnimCounter g_completedMarker;
// Stepped only after the reset question is answered; its done flag then sends the reset scene back
// to the title.
AnimCounter g_resetDelay;

const char* const kWarningLines[7] = {
    "　　　　　　 警　告",
    "",
    "　この物語はフィクションであり、",
    "",
    "実在する場所、人物、団体名などとは",
    "",
    "　　一切関係がございません。",
};

const char* const kRulesLines[8] = {
    "おやくそく",
    " ・ローマ字で入力してください。",
    " ・「ん」は「nn」。「n」を２回入力してね。",
    " ・読み方がいろいろな場合もあるだろうけど、",
    "   このゲームでは上に表示される「ひらがな」表記を",
    "   回答として入力してください。",
    " ・広い心で楽しくタイピングしてね。",
    " ・疲れたら休憩しよう。",
};

// The rules scene picks one of these at random on each entry and shows it below the eight rule
// lines.
const char* const kTips[7] = {
    " ・ブルーベリーは目にイイらしいよ。",
    " ・疲れたら遠くの「緑」を見るんだよ。",
    " ・肩の力は抜いておいてください。",
    " ・キーボードをいたわりましょう。",
    " ・この際、47都道府県の位置を覚えましょう。",
    " ・慌てずに！でも、速やかに！！",
    " ・健闘を祈りますっ！！",
};

// Text of the area list's rows, for the first row (the others follow 32 pixels apart).
constexpr int32_t kNameX = 446, kNameY = 53;       // the name; its shadow one pixel right and down
// The right edge of each count: the count's measured width is taken from it, so counts of any
// length end at x 562.
constexpr int32_t kCountRight = 562, kCountY = 64; // the count, right-aligned

const char kBackToTitle[] = "Escキーでタイトル画面へ戻ります。";

uint32_t White() {
    return PackScreenColor(255, 255, 255);
}
uint32_t Grey() {
    return PackScreenColor(100, 100, 100);
}

void DrawText(int32_t x, int32_t y, const char* text, uint32_t colour) {
    RenderDefaultFontText(x, y, text, colour, 0);
}

// Keeps the area list's top row within the list and the selected area among the visible rows.
void KeepSelectionVisible() {
    // Clamps the top row into 0 ... 36 first, then moves it to follow the selection. Example:
    // selectedArea 40 with firstRow 20 gives firstRow 40 - 11 = 29, showing areas 29 ... 40.
    const int32_t lastFirstRow = kAreaCount - g_visibleRows;
    ProgressValues& v = g_progress;
    if (v.firstRow > lastFirstRow) v.firstRow = lastFirstRow;
    if (v.firstRow < 0) v.firstRow = 0;
    if (v.selectedArea < v.firstRow) v.firstRow = v.selectedArea;
    if (v.selectedArea > v.firstRow + g_visibleRows - 1) v.firstRow = v.selectedArea - (g_visibleRows - 1);
}

} // namespace

void UpdateWarningScene(uint8_t sceneChanged) {
    if (sceneChanged) g_warningTime = 0.0;
    SetDefaultFontStyle(24, 2, 3);
    int32_t level = 230;
    // Worked fade: level stays 230 until the time passes 100, then drops by one per unit of time.
    // It reaches 0 at time 330, about 367 frames after entry, and the scene moves on to the title.
    if (g_warningTime > 100.0) level = 230 - static_cast<int32_t>(g_warningTime - 100.0);
    // Clamped because level turns negative past time 330 and the colour channels hold only 0 ...
    // 255.
    const uint8_t grey = static_cast<uint8_t>(level < 0 ? 0 : level);
    for (int line = 0; line < 7; ++line)
        DrawText(104, 104 + 24 * line, kWarningLines[line], PackScreenColor(grey, grey, grey));
    g_warningTime += 0.9;
    if (level <= 0 || IsDecidePressed()) SetScene(kSceneTitle);
}

void UpdateTitleScene(uint8_t sceneChanged) {
    ProgressValues& v = g_progress;
    if (sceneChanged) {
        g_titleTaxi.InitAnimCounter(0, 4, 9, 0);
        g_menuCursor.InitAnimCounter(0, 4, 6, 0);
        // Each entry reloads the saved selection, top row, mode unlock and mode into g_progress,
        // so the selection scene starts where the last save left it.
        LoadProgress(&v.selectedArea, &v.firstRow, &v.modeUnlocked, &v.mode);
        PlayTune(1);
        g_titleTaxiX = 480;
    }
    DrawGraphStretched(0, 0, 640, 480, g_graphs.taxiTitle, 1);
    g_titleTaxi.StepAnimCounter();
    DrawGraphAtPoint(g_titleTaxiX, 128, g_graphs.character[g_titleTaxi.frame], 1);

    SetDefaultFontStyle(16, 2, 3);
    DrawText(280, 300, "はじめる", White());
    DrawText(280, 332, "おやくそく", White());
    DrawText(280, 364, "おぷしょん", White());
    DrawText(280, 396, "おわる", White());
    DrawText(16, 452, "音楽・効果音：Quillorn サウンド工房", White());

    g_menuCursor.StepAnimCounter();
    DrawGraphAtPoint(256, 300 + 32 * g_titleItem, g_graphs.cursor[g_menuCursor.frame], 1);

    if (GetKeyState(DIK_UP) == kKeyPressed && g_titleItem > 0) {
        PlayEffect(0);
        --g_titleItem;
    }
    if (GetKeyState(DIK_DOWN) == kKeyPressed && g_titleItem < g_titleItemCount - 1) {
        PlayEffect(0);
        ++g_titleItem;
    }
    // Checks held, not pressed, so the taxi moves 2 pixels a frame only from the frame after the
    // press. It wraps between -32 and 640.
    if (GetKeyState(DIK_RIGHT) == kKeyHeld) {
        g_titleTaxiX += 2;
        if (g_titleTaxiX > 640) g_titleTaxiX = -32;
    }
    if (GetKeyState(DIK_LEFT) == kKeyHeld) {
        g_titleTaxiX -= 2;
        if (g_titleTaxiX < -32) g_titleTaxiX = 640;
    }
    if (IsDecidePressed()) {
        switch (g_titleItem) {
        case 0:
            SetScene(kSceneSelect);
            break;
        case 1:
            SetScene(kSceneRules);
            break;
        case 2:
            SetScene(kSceneReset);
            break;
        // Item 3 sets the quit flag, which makes GameRunFrame end the loop without presenting this
        // frame.
        default:
            SetQuitFlag(1);
            break;
        }
    }
}

void UpdateSelectScene(uint8_t sceneChanged) {
    DestinationCatalog& catalog = GetDestinationCatalog();
    ProgressValues& v = g_progress;
    if (sceneChanged) {
        g_visibleRows = 12;
        g_mapMarker.InitAnimCounter(0, 4, 9, 0);
        g_listCursor.InitAnimCounter(0, 4, 6, 0);
        g_completedMarker.InitAnimCounter(0, 4, 6, 0);
        int complete = 0;
        for (const AreaRecord& area : catalog.areas)
            complete += area.complete != 0;
        g_worldUnlocked = complete >= 47 ? 1 : 0;
        PlayTune(0);
    }
    KeepSelectionVisible();

    SetDefaultFontStyle(14, 2, 3);
    DrawText(16, 16, "上下カーソルキーで目的地を選んで、Enterキーでゲーム開始！！", White());
    if (v.modeUnlocked) {
        DrawGraphAtPoint(64, 416, g_graphs.cursor[24], 1);
        DrawText(80, 416, v.mode == 1 ? "「ひらがな」なしモード" : "　ノーマルモード", White());
        DrawGraphAtPoint(272, 416, g_graphs.cursor[25], 1);
    }
    DrawGraphAtPoint(32, 48, g_graphs.mapJapan, 1);
    // The map picture is drawn at 32, 48, so the marker adds that offset to the area's map
    // position; the world area gets no marker.
    if (v.selectedArea != kWorldArea) {
        g_mapMarker.StepAnimCounter();
        const AreaRecord& area = catalog.areas[v.selectedArea];
        DrawGraphAtPoint(area.mapX + 32, area.mapY + 48, g_graphs.cursor[4 + g_mapMarker.frame], 1);
    }

    // List rows: a 128 x 32 label at (440, 48 + 32i) with a border band a few pixels wide; the area's
    // name (with its shadow) in the upper left and its count in the lower right stay inside the band.
    const int32_t cursorRow = v.selectedArea - v.firstRow;
    SetDefaultFontStyle(16, 2, 0);
    // The first pass draws every label and every black shadow, so the white names of the second
    // pass land on top of all shadows.
    for (int i = 0; i < g_visibleRows; ++i) {
        DrawGraphAtPoint(440, 48 + 32 * i, g_graphs.label[i == cursorRow ? 1 : 0], 1);
        DrawText(kNameX + 1, kNameY + 1 + 32 * i, catalog.areas[v.firstRow + i].name,
                 PackScreenColor(0, 0, 0));
    }
    for (int i = 0; i < g_visibleRows; ++i) {
        const int32_t a = v.firstRow + i;
        DrawText(kNameX, kNameY + 32 * i, catalog.areas[a].name, White());
        // A locked world-area row gets label 2 drawn over its name.
        if (!g_worldUnlocked && a == kWorldArea) DrawGraphAtPoint(440, 48 + 32 * i, g_graphs.label[2], 1);
    }
    SetDefaultFontStyle(11, 2, 0);
    // One animation step per frame, however many completed rows show the marker.
    g_completedMarker.StepAnimCounter();
    for (int i = 0; i < g_visibleRows; ++i) {
        const AreaRecord& area = catalog.areas[v.firstRow + i];
        char count[32];
        std::snprintf(count, sizeof count, "%d / %d", area.clearedCount, area.placeCount);
        const int32_t width = MeasureDefaultFontText(count, static_cast<int32_t>(std::strlen(count)), 0);
        DrawText(kCountRight - width, kCountY + 32 * i, count, White());
        if (area.complete)
            DrawGraphAtPoint(548, 48 + 32 * i, g_graphs.cursor[12 + g_completedMarker.frame], 1);
    }
    // Scroll arrows: the upper one changes cell when the list is at its top, and the lower one
    // when the top row is past 35, that is, when the last rows are shown.
    DrawGraphAtPoint(488, 32, g_graphs.cursor[v.firstRow == 0 ? 9 : 8], 1);
    DrawGraphAtPoint(488, 48 + 32 * 12, g_graphs.cursor[v.firstRow > 35 ? 11 : 10], 1);
    g_listCursor.StepAnimCounter();
    DrawGraphAtPoint(416, 56 + 32 * cursorRow, g_graphs.cursor[g_listCursor.frame], 1);

    // Both pressed and held move the selection, so holding a key repeats every frame. Sleep(50)
    // stretches each such frame, even when the selection is already at the end.
    const int32_t up = GetKeyState(DIK_UP), down = GetKeyState(DIK_DOWN);
    if (up == kKeyPressed || up == kKeyHeld) {
        if (v.selectedArea > 0) {
            PlayEffect(0);
            --v.selectedArea;
            // cursorRow was taken before the move, so leaving the top or bottom visible row
            // scrolls the list by one.
            if (cursorRow == 0) --v.firstRow;
        }
        Sleep(50);
    }
    if (down == kKeyPressed || down == kKeyHeld) {
        if (v.selectedArea < kWorldArea) {
            PlayEffect(0);
            ++v.selectedArea;
            if (cursorRow == g_visibleRows - 1) ++v.firstRow;
        }
        Sleep(50);
    }
    KeepSelectionVisible();

    SetDefaultFontStyle(14, 2, 3);
    DrawText(80, 448, kBackToTitle, Grey());

    if (v.modeUnlocked && (GetKeyState(DIK_RIGHT) == kKeyPressed || GetKeyState(DIK_LEFT) == kKeyPressed)) {
        v.mode = v.mode == 0 ? 1 : 0;
    }
    if (IsDecidePressed()) {
        // A locked world area ignores the decide key; the return also skips this frame's Escape
        // check.
        if (!g_worldUnlocked && v.selectedArea == kWorldArea) return;
        catalog.currentArea = v.selectedArea;
        // The questions are chosen after currentArea is set, because ChooseQuestions reads it.
        catalog.ChooseQuestions();
        SaveProgress(v.selectedArea, v.firstRow, v.modeUnlocked, v.mode);
        SetScene(kSceneIntro);
    }
    if (GetKeyState(DIK_ESCAPE) == kKeyPressed) {
        SaveProgress(v.selectedArea, v.firstRow, v.modeUnlocked, v.mode);
        SetScene(kSceneTitle);
    }
}

void UpdateRulesScene(uint8_t sceneChanged) {
    if (sceneChanged) {
        StopAllTunes();
        // GameRandomUpTo(6) gives 0 ... 6; the % 7 keeps the index within the seven tips even with
        // a replacement source.
        g_tipLine = kTips[GameRandomUpTo(6) % 7];
    }
    SetDefaultFontStyle(16, 2, 3);
    for (int i = 0; i < 8; ++i)
        DrawText(80, 80 + 32 * i, kRulesLines[i], White());
    DrawText(80, 336, g_tipLine, White());
    DrawText(80, 448, kBackToTitle, Grey());
    if (GetKeyState(DIK_ESCAPE) == kKeyPressed) SetScene(kSceneTitle);
}

void UpdateResetScene(uint8_t sceneChanged) {
    if (sceneChanged) {
        // Starts on the no line, so a decide key pressed straight away returns to the title.
        g_resetChoice = 1;
        g_resetState = 0;
        g_resetDelay.InitAnimCounter(0, 10, 10, 1);
        StopAllTunes();
    }
    SetDefaultFontStyle(16, 2, 3);
    if (g_resetState == 0) {
        DrawText(80, 100, "記録を初期化しますか？", White());
        DrawText(80, 132, "  はい", White());
        DrawText(80, 164, "  やめとく", White());
        g_menuCursor.StepAnimCounter();
        DrawGraphAtPoint(72, 132 + 32 * g_resetChoice, g_graphs.cursor[g_menuCursor.frame], 1);
        DrawText(80, 448, kBackToTitle, Grey());
    } else if (g_resetState == 1) {
        g_resetDelay.StepAnimCounter();
        DrawText(80, 100, "データを消去しました。", White());
    } else {
        g_resetDelay.StepAnimCounter();
        DrawText(80, 100, "消せませんでした。（すでになかったのかもしれません）", White());
    }
    if (GetKeyState(DIK_UP) == kKeyPressed && g_resetChoice > 0) {
        PlayEffect(0);
        --g_resetChoice;
    }
    if (GetKeyState(DIK_DOWN) == kKeyPressed && g_resetChoice < 1) {
        PlayEffect(0);
        ++g_resetChoice;
    }
    if (IsDecidePressed()) {
        if (g_resetChoice == 0) {
            ClearProgress();
            // ClearProgress runs whatever ResetProgressFile answers; that answer only picks the
            // message, state 1 or 2.
            g_resetState = ResetProgressFile() ? 1 : 2;
        } else {
            SetScene(kSceneTitle);
        }
    }
    // Ends the message screens once the delay counter reports done; Escape leaves from any state.
    if (g_resetDelay.done) SetScene(kSceneTitle);
    if (GetKeyState(DIK_ESCAPE) == kKeyPressed) SetScene(kSceneTitle);
}

} // namespace game
