/*
 * Maps an area number to its place list through a fixed table of pointers to the per-area arrays;
 * GetPlaceList checks the number against the table's length and returns the matching array, or
 * null outside it.
 */
#include "game/places/place_tables.h"

#include "game/places/area_lists.h"

namespace {

// A list's position here is its area number, so inserting or moving an entry renumbers every later
// area.
const PlaceEntry* const kPlaceLists[] = {
    kHokkaidoPlaces,  kAomoriPlaces,   kIwatePlaces,    kMiyagiPlaces,    kAkitaPlaces,     kYamagataPlaces,
    kFukushimaPlaces, kIbarakiPlaces,  kTochigiPlaces,  kGunmaPlaces,     kSaitamaPlaces,   kChibaPlaces,
    kTokyoPlaces,     kKanagawaPlaces, kNiigataPlaces,  kToyamaPlaces,    kIshikawaPlaces,  kFukuiPlaces,
    kYamanashiPlaces, kNaganoPlaces,   kGifuPlaces,     kShizuokaPlaces,  kAichiPlaces,     kMiePlaces,
    kShigaPlaces,     kKyotoPlaces,    kOsakaPlaces,    kHyogoPlaces,     kNaraPlaces,      kWakayamaPlaces,
    kTottoriPlaces,   kShimanePlaces,  kOkayamaPlaces,  kHiroshimaPlaces, kYamaguchiPlaces, kTokushimaPlaces,
    kKagawaPlaces,    kEhimePlaces,    kKochiPlaces,    kFukuokaPlaces,   kSagaPlaces,      kNagasakiPlaces,
    kKumamotoPlaces,  kOitaPlaces,     kMiyazakiPlaces, kKagoshimaPlaces, kOkinawaPlaces,   kWorldPlaces,
};

} // namespace

const PlaceEntry* GetPlaceList(int area) {
    // The bound is taken from the table's own length: with its 48 entries, -1 and 48 give null,
    // and 0 through 47 index it.
    if (area < 0 || area >= static_cast<int>(sizeof(kPlaceLists) / sizeof(kPlaceLists[0]))) return nullptr;
    return kPlaceLists[area];
}
