// The links between layers that a lower layer cannot make itself: each lower layer offers a hook,
// and this list fills them with the layers above. Run once before anything starts (the start-up
// does it); running it again changes nothing.
#pragma once

void ConnectEngineModules();
