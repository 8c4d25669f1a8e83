// The virtual disc built from the extracted disc folder: a sorted table of
// extents, each a range of disc bytes served by one host file from its first
// byte on. Disc offset 0 is the disc header (sys/boot.bin); the game files
// lie where the disc's file table (sys/fst.bin) places them.
//
// mapDiscImage, getDiscHeader and getDiscFst are declared in
// runtime/devices.h.
//
// A file table whose entries or names do not lie inside fst.bin, with a
// name that is empty, "." or ".." or holds a "/" or "\\", or with a
// directory whose end index lies outside its parent ends start-up like a
// missing disc.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/devices.h"

struct DiscExtent {
  uint64_t discOffset = 0;  // first disc byte served
  uint64_t length = 0;      // bytes served
  std::string hostPath;     // disc byte discOffset + k is byte k of this file
};

// The extent table, sorted by discOffset once mapping is complete.
const std::vector<DiscExtent>& discExtents();

// Fills destination[0 .. length) with the disc's bytes from discOffset on;
// bytes that no extent (or no readable file) serves are zero. Every extent
// that overlaps the range is consulted in table order (a later one writes
// shared bytes last); zero-length extents serve nothing. Keeps the last
// host file open for the next read. Game thread only.
void readDiscExtent(uint64_t discOffset, uint32_t length, uint8_t* destination);

// The bytes of sys/tmd.bin; empty when the file is missing.
const std::vector<uint8_t>& getDiscTmd();
