// The registered guest addresses with their function names (generated).
#pragma once

struct GuestFunctionName {
  unsigned address;
  const char* name;
};

extern const GuestFunctionName guestFunctionNames[];
extern const unsigned guestFunctionNameCount;
