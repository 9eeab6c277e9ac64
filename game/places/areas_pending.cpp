// Areas whose lists are not written yet: empty lists.
#include "game/places/area_lists.h"

const PlaceEntry kKumamotoPlaces[] = {{"", ""}};
const PlaceEntry kOitaPlaces[] = {{"", ""}};
const PlaceEntry kMiyazakiPlaces[] = {{"", ""}};
const PlaceEntry kKagoshimaPlaces[] = {{"", ""}};
const PlaceEntry kOkinawaPlaces[] = {{"", ""}};
const PlaceEntry kWorldPlaces[] = {{"", ""}};
