// Playing the whole game from a test: frames, keys through the test controls, the letters that
// answer a question, and a folder the game can run in.
#pragma once

#include "game/destination_catalog.h"
#include "game/game_main.h"
#include "game/romaji_matcher.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "tests/support/game_folder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>

namespace game_play {

// One frame of the game; the test fails when the game ends.
inline void Frame() {
    ASSERT_TRUE(game::GameRunFrame());
}

inline void Frames(int n) {
    for (int i = 0; i < n; ++i)
        Frame();
}

// A key down for one frame, then up for the next.
inline void Tap(UINT vk) {
    TestPressKey(vk);
    Frame();
    TestReleaseKey(vk);
    Frame();
}

inline UINT KeyFor(char c) {
    return c == '-' ? VK_OEM_MINUS : static_cast<UINT>(std::toupper(c));
}

// A typing key as the keyboard gives it: down, its character, up (no frame runs in between).
inline void TypeKey(char c) {
    const char text[2] = {c, 0};
    TestPressKey(KeyFor(c));
    TestTypeText(text);
    TestReleaseKey(KeyFor(c));
}

// A typing key held over two frames, as a slow typist presses it.
inline void TapChar(char c) {
    const char text[2] = {c, 0};
    TestPressKey(KeyFor(c));
    TestTypeText(text);
    Frame();
    TestReleaseKey(KeyFor(c));
    Frame();
}

// Letters that type the reading, each accepted by the matcher.
inline std::string RomajiFor(const char* reading) {
    RomajiMatcher m;
    m.SetMatcherQuestion(reading);
    std::string keys;
    const std::string letters = "abcdefghijklmnopqrstuvwxyz-";
    while (!m.IsComplete() && keys.size() < 200) {
        for (char c : letters) {
            RomajiMatcher trial = m;
            int r = trial.FeedMatcherKey(c);
            if (r == 0 || r == 1) {
                m.FeedMatcherKey(c);
                keys += c;
                break;
            }
        }
    }
    return keys;
}

// From the game's first frame through the warning, the title, the area selection (fourteen rows
// down) and the intro into the ride, with `shot(name)` at "warning", "title", "select" and "intro".
template <class Shot> void PlayIntoTheRide(Shot shot) {
    Frames(2);
    shot("warning");
    Tap(VK_RETURN);
    Frames(30);
    shot("title");
    for (int i = 0; i < 3; ++i)
        Tap(VK_UP); // "はじめる", wherever a game run earlier in this process left the title's cursor
    Tap(VK_RETURN);
    Frames(5);
    for (int i = 0; i < 14; ++i)
        Tap(VK_DOWN);
    shot("select");
    Tap(VK_RETURN);
    Frames(60);
    shot("intro");
    Tap(VK_RETURN);
}

// On the ride's first question: a wrong key, then the answer's first letters (four at most, never
// the last one). Gives the whole answer.
inline std::string TypeAMissAndTheFirstLetters() {
    const DestinationCatalog& catalog = GetDestinationCatalog();
    const std::string keys =
        RomajiFor(catalog.areas[catalog.currentArea].placeReadings[catalog.questions[0]]);
    TapChar('q');
    for (size_t i = 0; i + 1 < keys.size() && i < 4; ++i)
        TapChar(keys[i]);
    return keys;
}

} // namespace game_play
