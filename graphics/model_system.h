// The model runtime's start and end. Models are not built yet: both succeed doing nothing.
#pragma once

int StartModelSystem();
int EndModelSystem();
