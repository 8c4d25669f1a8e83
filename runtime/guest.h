// Everything translated code uses. A translated source file includes this
// header (and its own subsystem's callee addresses) and nothing else of the
// runtime. See docs/translating.md.
#pragma once

#include "runtime/cpu_context.h"
#include "runtime/dispatch.h"
#include "runtime/guest_call.h"
#include "runtime/guest_fpu.h"
#include "runtime/guest_memory.h"
#include "runtime/log.h"
#include "runtime/poll.h"
#include "runtime/psq.h"
#include "runtime/timebase.h"
