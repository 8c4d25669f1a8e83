// Input scripts of any text, parsed and applied at the frames they name;
// the resulting motion and pointer go through the report encoders.
#include <string>

#include "input/input_script.h"
#include "input/remote_reports.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<ScriptEvent> events = parseInputScript(std::string(reinterpret_cast<const char*>(data), size));
  std::vector<uint64_t> frames;
  for (const ScriptEvent& e : events) frames.insert(frames.end(), {e.startFrame, e.startFrame + e.length / 2});
  setScriptEvents(std::move(events));
  // The passes read the presented-frame clock; the events are shifted so
  // that each named frame is the current one in turn.
  std::vector<ScriptEvent> base = scriptEvents();
  for (uint64_t frame : frames) {
    std::vector<ScriptEvent> shifted = base;
    for (ScriptEvent& e : shifted) e.startFrame -= frame;
    setScriptEvents(std::move(shifted));
    applyScriptFirstPass();
    RemoteState state;
    state.accelZ = 1.0f;
    applyScriptSecondPass(state);
    std::vector<uint8_t> report;
    appendBasicIrBytes(report, state);
    appendExtendedIrBytes(report, state);
    accelerometerCounts(state.accelX);
    accelerometerCounts(state.accelY);
    accelerometerCounts(state.accelZ);
  }
  return 0;
}
