// The game's spine: start-up, the frame loop and the services every scene uses.
#pragma once

#include <cstdint>

namespace game {

enum SceneNumber : int32_t {
    kSceneWarning = 2,
    kSceneTitle = 3,
    kSceneSelect = 4,
    kSceneIntro = 5,
    kScenePlay = 6,
    kSceneArrival = 7,
    kSceneRules = 10,
    kSceneReset = 11,
};

// KeyPhase values.
enum KeyPhase : int32_t { kKeyUp = 0, kKeyPressed = 1, kKeyHeld = 2, kKeyReleased = 3 };

// Graph handles of every picture and grid cell.
struct GameGraphs {
    int32_t mapJapan, taxiTitle, backScene, backSceneSea, start, ok, miss, gameOver, clear;
    int32_t cursor[40];
    int32_t character[32];
    int32_t label[8];
    int32_t taxiFrame[4];
    int32_t stringFrame[9];
    int32_t person[15];
    int32_t beltBack[10];
    int32_t taxiBurst[8];
    int32_t taxiFly[2];
    int32_t backLeft[13];
    int32_t backSceneSky[5];
    int32_t fire[2];
};
extern GameGraphs g_graphs;

void SetScene(int32_t number);
int32_t GetScene();
void SetQuitFlag(uint8_t flag);
uint8_t IsQuitFlagSet();

// Once per frame: the key phases, and this frame's typed characters.
void UpdateKeyStates();
int32_t GetKeyState(int32_t code);
uint8_t IsDecidePressed();

// Takes the next of this frame's typed characters, in the order they were typed; after the
// last one, HasTypedChar answers 0.
void ReadTypedChar();
uint8_t HasTypedChar();
const char* GetTypedText();
void ClearTypedChar();

void SetDefaultFontStyle(int32_t size, int32_t thickness, int32_t kind);

void ClearEffectSlots();
void LoadEffect(int32_t slot, const char* file);
void PlayEffect(int32_t slot);
// The sound handle in an effect slot (-1 outside the slots).
int32_t GetEffectHandle(int32_t slot);
void ClearTuneSlots();
void LoadTune(int32_t slot, const char* file);
void StopAllTunes();
void PlayTune(int32_t slot);

// WinMain in three steps, so tests can run frames one by one.
// GameStartUp: settings, InitEngine, screen mode, every load; false when the engine cannot start.
bool GameStartUp();
// One frame; false when the loop must end (window closed, or the quit flag set: that frame is not presented).
bool GameRunFrame();
void GameShutDown();

} // namespace game
