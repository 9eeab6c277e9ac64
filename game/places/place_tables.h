// Place lists of the destination areas: display names and hiragana readings (Shift-JIS).
#pragma once

struct PlaceEntry {
    const char* name;
    const char* reading;
};

// The list of area 0-47 in area order, ended by an entry whose name is "";
// null for an area out of range.
const PlaceEntry* GetPlaceList(int area);
