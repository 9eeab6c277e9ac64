// Layer-internal: registers the "d3d9.dll" exports and the DirectDraw class.
#pragma once

void RegisterGraphicsStandIns();
