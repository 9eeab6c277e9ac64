// How the program's heap treats freed memory.
#pragma once

// Keeps freed memory in the process instead of handing it back to the system at once. A frame
// frees and takes back the same large blocks (a re-created font's caches, the GL driver's vertex
// and pixel stores); returned to the system, each comes back on the next frame as fresh pages
// that fault in one by one. Called once by the program's entry before anything allocates much;
// benchmarks of the running game call it too.
void KeepFreedMemoryInProcess();
