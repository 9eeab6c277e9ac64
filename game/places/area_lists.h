// One list per area, defined in the areas_*.cpp files.
#pragma once

#include "game/places/place_tables.h"

// Declares the forty-eight per-area place lists, which place_tables.cpp gathers in this order into
// the table that GetPlaceList indexes by area number, so area 0 is kHokkaidoPlaces and area 47 is
// kWorldPlaces. Each array is declared without a bound, so code using it cannot take its length
// with sizeof and has to walk it up to its terminating entry.
extern const PlaceEntry kHokkaidoPlaces[];
extern const PlaceEntry kAomoriPlaces[];
extern const PlaceEntry kIwatePlaces[];
extern const PlaceEntry kMiyagiPlaces[];
extern const PlaceEntry kAkitaPlaces[];
extern const PlaceEntry kYamagataPlaces[];
extern const PlaceEntry kFukushimaPlaces[];
extern const PlaceEntry kIbarakiPlaces[];
extern const PlaceEntry kTochigiPlaces[];
extern const PlaceEntry kGunmaPlaces[];
extern const PlaceEntry kSaitamaPlaces[];
extern const PlaceEntry kChibaPlaces[];
extern const PlaceEntry kTokyoPlaces[];
extern const PlaceEntry kKanagawaPlaces[];
extern const PlaceEntry kNiigataPlaces[];
extern const PlaceEntry kToyamaPlaces[];
extern const PlaceEntry kIshikawaPlaces[];
extern const PlaceEntry kFukuiPlaces[];
extern const PlaceEntry kYamanashiPlaces[];
extern const PlaceEntry kNaganoPlaces[];
extern const PlaceEntry kGifuPlaces[];
extern const PlaceEntry kShizuokaPlaces[];
extern const PlaceEntry kAichiPlaces[];
extern const PlaceEntry kMiePlaces[];
extern const PlaceEntry kShigaPlaces[];
extern const PlaceEntry kKyotoPlaces[];
extern const PlaceEntry kOsakaPlaces[];
extern const PlaceEntry kHyogoPlaces[];
extern const PlaceEntry kNaraPlaces[];
extern const PlaceEntry kWakayamaPlaces[];
extern const PlaceEntry kTottoriPlaces[];
extern const PlaceEntry kShimanePlaces[];
extern const PlaceEntry kOkayamaPlaces[];
extern const PlaceEntry kHiroshimaPlaces[];
extern const PlaceEntry kYamaguchiPlaces[];
extern const PlaceEntry kTokushimaPlaces[];
extern const PlaceEntry kKagawaPlaces[];
extern const PlaceEntry kEhimePlaces[];
extern const PlaceEntry kKochiPlaces[];
extern const PlaceEntry kFukuokaPlaces[];
extern const PlaceEntry kSagaPlaces[];
extern const PlaceEntry kNagasakiPlaces[];
// From here to kWorldPlaces the lists are defined in areas_pending.cpp with only the terminating
// entry, so a walk over any of them finds no places.
extern const PlaceEntry kKumamotoPlaces[];
extern const PlaceEntry kOitaPlaces[];
extern const PlaceEntry kMiyazakiPlaces[];
extern const PlaceEntry kKagoshimaPlaces[];
extern const PlaceEntry kOkinawaPlaces[];
// Index 47, the last area; GetPlaceList's range comes from the length of kPlaceLists, not from
// this file.
extern const PlaceEntry kWorldPlaces[];
