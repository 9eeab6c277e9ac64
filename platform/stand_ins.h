// The stand-in interfaces that programs reach by name (COM classes, exports of system modules),
// registered from one list the first time a program looks one up.
#pragma once

void RegisterStandIns();

// Each stand-in's own registration, in its source file.
void RegisterGraphicsStandIns(); // the Direct3D 9 export and the DirectDraw class
void RegisterDirectInputStandIn();
void RegisterDirectSoundStandIn();
void RegisterDirectShowStandIn(); // the filter graph, its clock and the system filters
