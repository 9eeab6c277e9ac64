// How graphics reacts to the main window: activation, painting, display changes, a moved client area.
#pragma once

// Registers graphics' entries of the window's reactions.
void RegisterGraphicsWindowReactions();
