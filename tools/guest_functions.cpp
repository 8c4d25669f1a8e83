// Lists every registered guest address with its function's name, one per
// line, for reviews.
#include <cstdio>

#include "tools/guest_function_names.h"

int main() {
  for (unsigned i = 0; i < guestFunctionNameCount; ++i)
    std::printf("%08x %s\n", guestFunctionNames[i].address, guestFunctionNames[i].name);
  return 0;
}
