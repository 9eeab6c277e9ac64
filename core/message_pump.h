// The engine's message pump and the wait while the window is inactive.
#pragma once

int DispatchPendingMessages();
void WaitWhileInactive();
int GetEndRequested();
