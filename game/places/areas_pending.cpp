// Areas whose lists are not written yet: empty lists.
#include "game/places/area_lists.h"

const PlaceEntry kKagawaPlaces[] = {{"", ""}};
const PlaceEntry kEhimePlaces[] = {{"", ""}};
const PlaceEntry kKochiPlaces[] = {{"", ""}};
const PlaceEntry kFukuokaPlaces[] = {{"", ""}};
const PlaceEntry kSagaPlaces[] = {{"", ""}};
const PlaceEntry kNagasakiPlaces[] = {{"", ""}};
const PlaceEntry kKumamotoPlaces[] = {{"", ""}};
const PlaceEntry kOitaPlaces[] = {{"", ""}};
const PlaceEntry kMiyazakiPlaces[] = {{"", ""}};
const PlaceEntry kKagoshimaPlaces[] = {{"", ""}};
const PlaceEntry kOkinawaPlaces[] = {{"", ""}};
const PlaceEntry kWorldPlaces[] = {{"", ""}};
