// Destination catalogue and question picker.
#include "game/destination_catalog.h"

#include "game/game_random.h"
#include "game/places/place_tables.h"

#include <cstring>
#include <vector>

namespace {

// One row of the constant source table. FillDestinationTable copies its texts, cut by CopyText to
// fit the record's 10-byte fields, and its map position into the AreaRecord of the same index. The
// last row, index 47, is the world area kWorldArea; the selection map never draws a marker at its
// 0, 0 position.
struct AreaInfo {
    const char* name;
    const char* capital;
    int32_t mapX;
    int32_t mapY;
};

// clang-format off: one area a line
const AreaInfo kAreaTable[kAreaCount] = {
    {"北海道", "札幌", 255, 50},     {"青森県", "青森", 227, 106},     {"岩手県", "盛岡", 238, 132},
    {"宮城県", "仙台", 233, 163},    {"秋田県", "秋田", 217, 132},     {"山形県", "山形", 216, 157},
    {"福島県", "福島", 221, 183},    {"茨城県", "水戸", 226, 206},     {"栃木県", "宇都宮", 213, 198},
    {"群馬県", "前橋", 198, 202},    {"埼玉県", "さいたま", 206, 212}, {"千葉県", "千葉", 223, 227},
    {"東京都", "東京", 207, 220},    {"神奈川県", "横浜", 206, 229},   {"新潟県", "新潟", 195, 178},
    {"富山県", "富山", 169, 198},    {"石川県", "金沢", 152, 200},     {"福井県", "福井", 144, 215},
    {"山梨県", "甲府", 192, 221},    {"長野県", "長野", 182, 208},     {"岐阜県", "岐阜", 163, 220},
    {"静岡県", "静岡", 186, 239},    {"愛知県", "名古屋", 166, 235},   {"三重県", "津", 154, 247},
    {"滋賀県", "大津", 148, 231},    {"京都府", "京都", 136, 230},     {"大阪府", "大阪", 135, 244},
    {"兵庫県", "神戸", 124, 235},    {"奈良県", "奈良", 143, 251},     {"和歌山県", "和歌山", 132, 263},
    {"鳥取県", "鳥取", 107, 223},    {"島根県", "松江", 79, 230},      {"岡山県", "岡山", 106, 238},
    {"広島県", "広島", 88, 243},     {"山口県", "山口", 64, 253},      {"徳島県", "徳島", 116, 259},
    {"香川県", "高松", 106, 250},    {"愛媛県", "松山", 84, 262},      {"高知県", "高知", 97, 270},
    {"福岡県", "福岡", 48, 264},     {"佐賀県", "佐賀", 37, 266},      {"長崎県", "長崎", 27, 274},
    {"熊本県", "熊本", 45, 286},     {"大分県", "大分", 62, 272},      {"宮崎県", "宮崎", 61, 294},
    {"鹿児島県", "鹿児島", 42, 306}, {"沖縄県", "那覇", 112, 59},      {"？？？", "？？", 0, 0},
};
// clang-format on

// Copies at most size - 1 bytes and always ends the text.
void CopyText(char* dest, size_t size, const char* src) {
    // A null source copies as empty text. Example: with size 10, a 12-byte source copies 9 bytes
    // and ends at dest[9].
    size_t n = src != nullptr ? std::strlen(src) : 0;
    if (n > size - 1) n = size - 1;
    if (n > 0) std::memcpy(dest, src, n);
    dest[n] = 0;
}

} // namespace

AreaRecord::AreaRecord() : name{}, capital{}, mapX(0), mapY(0), cleared{} {
    ResetArea();
}

// Resets only the counts. The place slots and their cleared flags stay as they are, and AddPlace
// resets each slot's flag as it refills it.
void AreaRecord::ResetArea() {
    placeCount = 0;
    clearedCount = 0;
    complete = 0;
}

void AreaRecord::AddPlace(int32_t id, const char* placeName, const char* reading) {
    // Places past the 100th are dropped without notice. Each place takes the next free slot, so
    // its slot is its order of arrival.
    if (placeCount >= kMaxPlaces) return;
    placeIds[placeCount] = id;
    CopyText(placeNames[placeCount], sizeof placeNames[0], placeName);
    CopyText(placeReadings[placeCount], sizeof placeReadings[0], reading);
    cleared[placeCount] = 0;
    ++placeCount;
}

void AreaRecord::RecountCleared() {
    clearedCount = 0;
    // All 100 flags are counted, not only the first placeCount. An area with no places counts as
    // complete, since 0 >= 0.
    for (int p = 0; p < kMaxPlaces; ++p) {
        if (cleared[p] != 0) ++clearedCount;
    }
    complete = clearedCount >= placeCount ? 1 : 0;
}

DestinationCatalog::DestinationCatalog() : currentArea(0), questions{}, answered{} {
    FillDestinationTable();
}

// An area's place list ends at its first null or empty name, or after 100 entries. A null list
// leaves the area without places. Each place's id is its position in that list.
void DestinationCatalog::FillDestinationTable() {
    for (int a = 0; a < kAreaCount; ++a) {
        CopyText(areas[a].name, sizeof areas[a].name, kAreaTable[a].name);
        CopyText(areas[a].capital, sizeof areas[a].capital, kAreaTable[a].capital);
        areas[a].mapX = kAreaTable[a].mapX;
        areas[a].mapY = kAreaTable[a].mapY;
    }
    for (int a = 0; a < kAreaCount; ++a) {
        areas[a].ResetArea();
        const PlaceEntry* list = GetPlaceList(a);
        if (list == nullptr) continue;
        for (int k = 0; k < kMaxPlaces && list[k].name != nullptr && list[k].name[0] != 0; ++k) {
            areas[a].AddPlace(k, list[k].name, list[k].reading);
        }
    }
}

void DestinationCatalog::ChooseQuestions() {
    for (int32_t& q : questions)
        q = 0;
    // Every question is set to place 0 first. So an invalid area, or one with fewer than ten
    // places, leaves ten zeros and leaves the answered flags as they were.
    if (currentArea < 0 || currentArea >= kAreaCount) return;
    AreaRecord& area = areas[currentArea];
    const int n = area.placeCount;
    if (n < kQuestionCount) return;

    std::vector<int32_t> order(n);
    for (int i = 0; i < n; ++i)
        order[i] = i;
    // Makes 100 swaps of two random positions in 0 ... n-1. The check below drops any value that a
    // replacement random source gives out of range.
    for (int s = 0; s < 100; ++s) {
        uint32_t a = GameRandomUpTo(static_cast<uint32_t>(n - 1));
        uint32_t b = GameRandomUpTo(static_cast<uint32_t>(n - 1));
        if (a >= static_cast<uint32_t>(n) || b >= static_cast<uint32_t>(n)) continue;
        std::swap(order[a], order[b]);
    }
    // Put uncleared places from beyond the first ten into the 4th, 7th and 10th questions.
    static const int kFreshSlots[] = {3, 6, 9};
    // Example with 15 places: if order[3] is cleared and order[10] is not, they swap. Now
    // order[10] is cleared, so slots 6 and 9 keep theirs unless a later j brings an uncleared
    // place.
    for (int j = kQuestionCount; j < n; ++j) {
        for (int slot : kFreshSlots) {
            if (area.cleared[order[slot]] == 1 && area.cleared[order[j]] == 0)
                std::swap(order[slot], order[j]);
        }
    }
    // The questions hold slot indexes into the area's place arrays. Each answered flag starts at 0
    // for the new ride.
    for (int k = 0; k < kQuestionCount; ++k) {
        questions[k] = order[k];
        answered[k] = 0;
    }
}

// Expects the currentArea that ChooseQuestions used: each answered question's slot is marked
// cleared, and the counts are then rebuilt.
void DestinationCatalog::ApplyRideResults() {
    if (currentArea < 0 || currentArea >= kAreaCount) return;
    AreaRecord& area = areas[currentArea];
    for (int k = 0; k < kQuestionCount; ++k) {
        if (answered[k] != 0 && questions[k] >= 0 && questions[k] < kMaxPlaces)
            area.cleared[questions[k]] = 1;
    }
    area.RecountCleared();
}

namespace {
// The single catalogue: GetDestinationCatalog hands out this instance, so every scene shares its
// areas, current area and questions.
DestinationCatalog g_catalog;
}

DestinationCatalog& GetDestinationCatalog() {
    return g_catalog;
}
