// Start-up, frame loop and the shared services of the scenes.
#include "game/game_main.h"

#include "game/data_folder_lock.h"
#include "game/elapsed_time.h"
#include "game/progress_file.h"
#include "lifecycle/engine_api.h"
#include "game/scenes.h"

#include <cstdio>
#include <cstring>

namespace game {

GameGraphs g_graphs;

namespace {

int32_t g_scene = kSceneWarning;
int32_t g_previousScene = -1;
uint8_t g_quit = 0;
int32_t g_frameStart = 0;
uint8_t g_currentKeys[256];
uint8_t g_previousKeys[256];
int32_t g_keyPhases[256];
uint8_t g_typedChar = 0;
char g_typedText[2] = "";
// This frame's typed characters in the order they were typed, and how many were read.
constexpr int32_t kMaxFrameChars = 1024;
uint8_t g_frameChars[kMaxFrameChars];
int32_t g_frameCharCount = 0;
int32_t g_frameCharsRead = 0;
int32_t g_effects[100];
int32_t g_tunes[100];

constexpr int32_t kFrameMilliseconds = 16;

// The character a typing key gives ('a'-'z', '0'-'9', '-'), or 0 for anything else.
// Shift and Caps Lock do not matter: a letter is always taken in lower case.
uint8_t TypingCharacter(uint8_t c) {
    if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') return c;
    return 0;
}

// Takes every character waiting in the engine's typed-character queue, so that keys pressed
// several to a frame, or pressed and released within one frame, all count, in the order typed.
// The queue is emptied every frame whether or not a scene reads the characters.
void CollectTypedChars() {
    g_frameCharCount = 0;
    g_frameCharsRead = 0;
    uint8_t c[2];
    int n;
    while ((n = GetTypedChar(c, 1)) > 0) {
        const uint8_t typed = n == 1 ? TypingCharacter(c[0]) : 0;
        if (typed != 0 && g_frameCharCount < kMaxFrameChars) g_frameChars[g_frameCharCount++] = typed;
    }
}

void LoadGrid(const char* file, int32_t columns, int32_t rows, int32_t width, int32_t height,
              int32_t* handles) {
    LoadGraphGrid(file, columns * rows, columns, rows, width, height, handles, 0);
}

void LoadEverything() {
    GameGraphs& g = g_graphs;
    g.mapJapan = LoadPictureToGraph("./data/mapjapan.dat", 0);
    g.taxiTitle = LoadPictureToGraph("./data/TaxiTitle.dat", 0);
    LoadGrid("./data/Cursor.dat", 4, 10, 16, 16, g.cursor);
    LoadGrid("./data/Character.dat", 4, 8, 32, 32, g.character);
    LoadGrid("./data/Label.dat", 1, 8, 128, 32, g.label);
    LoadGrid("./data/TaxiFrame.dat", 1, 4, 160, 120, g.taxiFrame);
    LoadGrid("./data/StringFrame.dat", 3, 3, 16, 16, g.stringFrame);
    LoadGrid("./data/Person.dat", 3, 5, 160, 120, g.person);
    g.backScene = LoadPictureToGraph("./data/BackScene.dat", 0);
    g.backSceneSea = LoadPictureToGraph("./data/BackSceneSea.dat", 0);
    LoadGrid("./data/BeltBack.dat", 1, 10, 256, 48, g.beltBack);
    LoadGrid("./data/TaxiBurst.dat", 8, 1, 32, 32, g.taxiBurst);
    LoadGrid("./data/TaxiFly.dat", 2, 1, 64, 32, g.taxiFly);
    LoadGrid("./data/BackLeft.dat", 1, 13, 48, 48, g.backLeft);
    LoadGrid("./data/BackSceneSky.dat", 1, 5, 160, 48, g.backSceneSky);
    LoadGrid("./data/Fire.dat", 2, 1, 64, 64, g.fire);
    g.start = LoadPictureToGraph("./data/start.dat", 0);
    g.ok = LoadPictureToGraph("./data/ok.dat", 0);
    g.miss = LoadPictureToGraph("./data/miss.dat", 0);
    g.gameOver = LoadPictureToGraph("./data/gameover.dat", 0);
    g.clear = LoadPictureToGraph("./data/clear.dat", 0);

    ClearEffectSlots();
    LoadEffect(0, "./data/sound/on01.wav");
    LoadEffect(1, "./data/sound/power14.wav");
    LoadEffect(2, "./data/sound/puu01.wav");
    LoadEffect(3, "./data/sound/clap01.wav");
    LoadEffect(4, "./data/sound/soft-001.wav");
    ClearTuneSlots();
    LoadTune(0, "./data/bgm/zelco01.ogg");
    LoadTune(1, "./data/bgm/zel-n03.ogg");
    LoadTune(2, "./data/bgm/zelco07.ogg");
    LoadTune(3, "./data/bgm/zel-n13.ogg");
    LoadTune(4, "./data/bgm/zelco06.ogg");
}

void CallScene(int32_t scene, uint8_t changed) {
    switch (scene) {
    case kSceneWarning:
        UpdateWarningScene(changed);
        break;
    case kSceneTitle:
        UpdateTitleScene(changed);
        break;
    case kSceneSelect:
        UpdateSelectScene(changed);
        break;
    case kSceneIntro:
        UpdateIntroScene(changed);
        break;
    case kScenePlay:
        UpdatePlayScene(changed);
        break;
    case kSceneArrival:
        UpdateArrivalScene(changed);
        break;
    case kSceneRules:
        UpdateRulesScene(changed);
        break;
    case kSceneReset:
        UpdateResetScene(changed);
        break;
    default:
        break;
    }
}

// A start-up that found no display to show on says so on the terminal too: the player has no
// window to look at, and the log names the display as well.
void ReportUnopenedDisplay() {
    char display[512];
    const DWORD n = GetDisplayFailureA(sizeof display, display);
    if (n > 0 && n < sizeof display)
        std::fprintf(stderr, "quillorn: the display could not be opened (%s); the game ends\n", display);
}

} // namespace

void SetScene(int32_t number) {
    g_scene = number;
}
int32_t GetScene() {
    return g_scene;
}
void SetQuitFlag(uint8_t flag) {
    g_quit = flag;
}
uint8_t IsQuitFlagSet() {
    return g_quit;
}

void UpdateKeyStates() {
    CopyAllKeyStates(g_currentKeys);
    for (int code = 0; code < 256; ++code) {
        const bool was = g_previousKeys[code] != 0, is = g_currentKeys[code] != 0;
        g_keyPhases[code] = (!was && is)   ? kKeyPressed
                            : (was && is)  ? kKeyHeld
                            : (was && !is) ? kKeyReleased
                                           : kKeyUp;
        g_previousKeys[code] = g_currentKeys[code];
    }
    CollectTypedChars();
}

int32_t GetKeyState(int32_t code) {
    return (code >= 0 && code < 256) ? g_keyPhases[code] : kKeyUp;
}

uint8_t IsDecidePressed() {
    return (GetKeyState(DIK_RETURN) == kKeyPressed || GetKeyState(DIK_SPACE) == kKeyPressed) ? 1 : 0;
}

void ClearTypedChar() {
    g_typedChar = 0;
    g_typedText[0] = 0;
}

void ReadTypedChar() {
    ClearTypedChar();
    if (g_frameCharsRead < g_frameCharCount) g_typedChar = g_frameChars[g_frameCharsRead++];
    g_typedText[0] = static_cast<char>(g_typedChar);
    g_typedText[1] = 0;
}

uint8_t HasTypedChar() {
    return g_typedChar != 0 ? 1 : 0;
}
const char* GetTypedText() {
    return g_typedText;
}

void SetDefaultFontStyle(int32_t size, int32_t thickness, int32_t kind) {
    ChangeDefaultFontSize(size);
    ChangeDefaultFontThickness(thickness);
    ChangeDefaultFontKind(kind);
}

void ClearEffectSlots() {
    std::memset(g_effects, 0, sizeof g_effects);
}
void LoadEffect(int32_t slot, const char* file) {
    if (slot >= 0 && slot < 100) g_effects[slot] = LoadSoundFile(file, 3, -1);
}
void PlayEffect(int32_t slot) {
    if (slot >= 0 && slot < 100) PlaySoundByHandle(g_effects[slot], 1, 1);
}

int32_t GetEffectHandle(int32_t slot) {
    return (slot >= 0 && slot < 100) ? g_effects[slot] : -1;
}

void ClearTuneSlots() {
    std::memset(g_tunes, 0, sizeof g_tunes);
}
void LoadTune(int32_t slot, const char* file) {
    if (slot >= 0 && slot < 100) g_tunes[slot] = LoadSoundFile(file, 3, -1);
}
void StopAllTunes() {
    for (int32_t tune : g_tunes) {
        if (IsSoundPlaying(tune) == 1) StopSoundByHandle(tune);
    }
}
void PlayTune(int32_t slot) {
    StopAllTunes();
    if (slot >= 0 && slot < 100) PlaySoundByHandle(g_tunes[slot], 3, 1);
}

bool GameStartUp() {
    ChangeWindowIcon(101);
    g_quit = 0;
    ChangeWindowTitle("Quillorn version 1.0.0");
    ChangeWindowMode(1);
    // A second copy on this data folder ends here, before the engine re-creates the running copy's
    // Log.txt or anything reads its progress files.
    if (!LockDataFolder()) {
        OutputDebugStringA("ソフトの二重起動検査... 二重起動されています、ソフトを終了します\r\n");
        return false;
    }
    if (InitEngine() == -1) {
        ReportUnopenedDisplay();
        UnlockDataFolder();
        return false;
    }
    LogDataFolderLock();
    RequestScreenMode(640, 480, 16, 60);
    SelectDrawTarget(DrawTarget_BackScreen);
    SetVSyncWait(1);
    g_frameStart = GetMillisecondCount();
    ShowMouseCursor(0);
    g_scene = kSceneWarning;
    g_previousScene = -1;
    std::memset(g_previousKeys, 0, sizeof g_previousKeys);
    std::memset(g_keyPhases, 0, sizeof g_keyPhases);
    g_frameCharCount = 0;
    g_frameCharsRead = 0;
    ClearTypedChar();
    SetTransparentColorRGB(0, 0, 0);
    LoadEverything();
    return true;
}

bool GameRunFrame() {
    if (ServiceMessages() != 0) return false;
    ClearTargetScreen();
    while (ElapsedSince(g_frameStart) < kFrameMilliseconds) {
    }
    g_frameStart = GetMillisecondCount();
    UpdateKeyStates();
    const uint8_t changed = g_previousScene != g_scene ? 1 : 0;
    g_previousScene = g_scene;
    CallScene(g_scene, changed);
    if (g_quit != 0) return false;
    ShowBackScreen();
    return true;
}

void GameShutDown() {
    // Rides that no save could store are lost now: the player hears of it here, not only in the log.
    ReportUnsavedProgress();
    EndEngine();
    UnlockDataFolder();
}

} // namespace game
