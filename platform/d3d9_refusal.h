// Why the layer's adapter made no Direct3D 9 device, for the engine's log.
#pragma once

// Why the last CreateDevice was refused (a line of Shift-JIS text without its newline: the GL's
// renderer and what to set to have the device over a software GL; no GL context; a GL whose
// check hung or failed), empty when none was refused since the last call. Reading it clears it,
// so each refusal is reported once.
const char* TakeDeviceRefusal();
