// The main window, owned by the window thread. The renderer calls these three
// functions; the window thread publishes the client size, the renderer the
// rectangle of the 16:9 picture in which the mouse maps to the pointer.
#pragma once

#include <cstdint>

struct SDL_Window;

// Creates the window on its own thread (class "ZandoroRecomp", 1280x720
// client area, made for an OpenGL 4.5 core context that the renderer creates
// on the game thread) and returns it once it exists. Called once, by the
// renderer's initialisation.
SDL_Window* createMainWindow();

// The client area's current width and height in pixels.
void getClientSize(int32_t* width, int32_t* height);

// The picture rectangle inside the client area, set at each present.
void setPointerViewport(float x, float y, float width, float height);
