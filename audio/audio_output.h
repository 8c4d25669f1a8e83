// The host side of audio: every AI DMA buffer that starts is converted to
// host 16-bit stereo, queued on the sound device with the playback rate
// steered from the depth of the device's queue, and optionally appended to
// a WAV file (ZANDORO_WAV). ZANDORO_NO_AUDIO turns all of it off.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Hands one guest buffer of big-endian stereo frames (right, left) to the
// output. `bytes` is a multiple of 32.
void audioSubmitBlock(uint32_t address, uint32_t bytes);

// The sound device as the submission logic sees it: a stream of converted
// blocks played at a rate times a steering ratio.
class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  // (Re)creates the stream at `rate` Hz, dropping whatever was queued;
  // false when no stream could be created (the block is then dropped).
  virtual bool open(uint32_t rate) = 0;
  // Blocks submitted and not yet played.
  virtual uint32_t queuedBlocks() = 0;
  // Queues host frames (left, right); `bytes` is a multiple of 4.
  virtual void submit(const int16_t* frames, size_t bytes) = 0;
  virtual void start() = 0;
  virtual void stop() = 0;
  // Playback speed relative to the stream's rate (1.0 = as is).
  virtual void setFrequencyRatio(float ratio) = 0;
};

// The SDL2 device (created on first use). With no device available it logs
// once and stays silent.
AudioOutput& sdlAudioOutput();

// ---- Tests ----------------------------------------------------------------

// Replaces the device (nullptr: back to SDL) and forgets all output state,
// closing any capture file.
void setAudioOutput(AudioOutput* output);
// The steering ratio in force.
float audioFrequencyRatio();
// Largest number of sample bytes one capture file takes before the capture
// goes on in a numbered next file (the RIFF limit unless changed).
void setWavCaptureLimit(uint32_t bytes);
// The file name of capture file `index` for the path in ZANDORO_WAV
// ("out.wav", then "out.1.wav", "out.2.wav", ...).
std::string wavCapturePath(const std::string& base, int index);
