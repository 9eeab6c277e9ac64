// Destination catalogue: the 48 areas with their places, the player's cleared flags and the ride's questions.
#pragma once

#include <cstdint>

constexpr int kAreaCount = 48;
constexpr int kWorldArea = 47;
constexpr int kMaxPlaces = 100;
constexpr int kQuestionCount = 10;

struct AreaRecord {
    char name[10];
    char capital[10];
    int32_t mapX;
    int32_t mapY;
    int32_t placeCount;
    int32_t placeIds[kMaxPlaces];
    char placeNames[kMaxPlaces][100];
    char placeReadings[kMaxPlaces][100];
    uint8_t cleared[kMaxPlaces];
    int32_t clearedCount;
    uint8_t complete;

    AreaRecord(); // InitArea
    void ResetArea();
    void AddPlace(int32_t id, const char* name, const char* reading);
    // Cleared count and complete flag from the cleared flags.
    void RecountCleared();
};

struct DestinationCatalog {
    int32_t currentArea;
    int32_t questions[kQuestionCount];
    AreaRecord areas[kAreaCount];
    uint8_t answered[kQuestionCount];

    DestinationCatalog(); // InitDestinationCatalog
    void FillDestinationTable();
    void ChooseQuestions();
    void ApplyRideResults();
};

DestinationCatalog& GetDestinationCatalog();
