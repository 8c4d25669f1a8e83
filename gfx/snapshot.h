// Snapshots of presented frames and dumps of EFB copies as 24-bit BMP files
// in the root folder: ZANDORO_SNAP_EVERY=N saves the EFB rectangle of every
// N-th presented frame, ZANDORO_DUMP_COPIES the first 40 texture copies.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Writes a 24-bit BMP; `row`(y, bgr) fills image row y (0 = top) as
// blue, green, red triples. False when the file cannot be written.
bool writeBmp24(const std::string& path, uint32_t width, uint32_t height,
                const std::function<void(uint32_t y, uint8_t* bgr)>& row);

// Called by the present path before anything is drawn to the window, with
// the copy's source rectangle in EFB pixels.
void snapshotIfDue(uint32_t x, uint32_t y, uint32_t w, uint32_t h);

// Called by the texture-copy path after the copy was rendered into `tex`.
void dumpEfbCopy(uint32_t tex, uint32_t dest, uint32_t format, uint32_t w, uint32_t h);

// Tests: the snapshot interval is read again and the dump counter restarts.
void resetSnapshots();
