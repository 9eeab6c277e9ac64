// Scene functions (one call per frame; `sceneChanged` is 1 on the first frame of a scene) and ride state.
#pragma once

#include <cstdint>

namespace game {

void UpdateWarningScene(uint8_t sceneChanged);
void UpdateTitleScene(uint8_t sceneChanged);
void UpdateSelectScene(uint8_t sceneChanged);
void UpdateRulesScene(uint8_t sceneChanged);
void UpdateResetScene(uint8_t sceneChanged);
void UpdateIntroScene(uint8_t sceneChanged);
void UpdatePlayScene(uint8_t sceneChanged);
void UpdateArrivalScene(uint8_t sceneChanged);

void SetPassenger(int32_t passenger);
int32_t GetPassenger();

void StartPlayTimer();
uint8_t PlayTimerExceeds(int32_t milliseconds);
void SetPlaySubState(int32_t n);
int32_t GetPlaySubState();

void ResetQuestionIndex();
void AdvanceQuestionIndex();
uint8_t IsLastQuestion();
int32_t GetQuestionIndex();

// The typing ride's accepted letters of the current question.
const char* GetTypedLine();

} // namespace game
