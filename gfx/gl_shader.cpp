#include "gfx/gl_shader.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "runtime/log.h"

namespace {

ProgramSource lastSource = ProgramSource::Compiled;

GLuint compileStage(GLenum kind, std::string_view entry) {
  std::string text = shaderStageSource(entry);
  const char* src = text.c_str();
  GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 1, &src, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[4096] = "?";
    GLsizei n = 0;
    glGetShaderInfoLog(shader, sizeof log, &n, log);
    if (n == 0) std::strcpy(log, "?");
    fatalError("shader %s: %s", std::string(entry).c_str(), log);
  }
  return shader;
}

bool readCache(const std::string& path, uint64_t key, std::vector<uint8_t>& binary, GLenum& format) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  uint8_t header[12];
  bool ok = std::fread(header, 1, sizeof header, f) == sizeof header;
  uint64_t stored = 0;
  uint32_t fmt = 0;
  if (ok) {
    for (int i = 0; i < 8; ++i) stored |= uint64_t(header[i]) << (8 * i);
    for (int i = 0; i < 4; ++i) fmt |= uint32_t(header[8 + i]) << (8 * i);
    ok = stored == key;
  }
  if (ok) {
    binary.clear();
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) binary.insert(binary.end(), chunk, chunk + n);
    ok = !binary.empty();
    format = fmt;
  }
  std::fclose(f);
  return ok;
}

void writeCache(const std::string& path, uint64_t key, const std::vector<uint8_t>& binary, GLenum format) {
  std::string temp = path + ".tmp";
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (f == nullptr) return;
  uint8_t header[12];
  for (int i = 0; i < 8; ++i) header[i] = uint8_t(key >> (8 * i));
  for (int i = 0; i < 4; ++i) header[8 + i] = uint8_t(uint32_t(format) >> (8 * i));
  bool ok = std::fwrite(header, 1, sizeof header, f) == sizeof header &&
            std::fwrite(binary.data(), 1, binary.size(), f) == binary.size();
  ok = std::fclose(f) == 0 && ok;
  if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) std::remove(temp.c_str());
}

bool linked(GLuint program) {
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  return ok != 0;
}

}  // namespace

std::string shaderStageSource(std::string_view entry) {
  std::string text = "#version 450 core\n#define ENTRY_";
  text += entry;
  text += "\n";
  text += kShaderSource;
  return text;
}

uint64_t shaderSourceHash(std::string_view text) {
  uint64_t hash = 0xCBF29CE484222325ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001B3ull;
  }
  return hash;
}

uint64_t shaderCacheKey(std::string_view source, std::string_view glRenderer, std::string_view glVersion) {
  std::string all(source);
  all += '\0';
  all += glRenderer;
  all += '\0';
  all += glVersion;
  return shaderSourceHash(all);
}

std::string shaderCachePath(const std::string& folder, std::string_view entry) {
  std::string path = folder;
  path += "/shader_";
  path += entry;
  path += ".bin";
  return path;
}

GLuint buildProgram(std::string_view vertexEntry, std::string_view fragmentEntry, const std::string& cacheFolder) {
  GLint formats = 0;
  glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
  auto glString = [](GLenum name) {
    const GLubyte* s = glGetString(name);
    return std::string_view(s != nullptr ? reinterpret_cast<const char*>(s) : "");
  };
  uint64_t key = shaderCacheKey(kShaderSource, glString(GL_RENDERER), glString(GL_VERSION));
  std::string path = shaderCachePath(cacheFolder, fragmentEntry);

  GLuint program = glCreateProgram();
  if (formats > 0) {
    std::vector<uint8_t> binary;
    GLenum format = 0;
    if (readCache(path, key, binary, format)) {
      glProgramBinary(program, format, binary.data(), GLsizei(binary.size()));
      if (linked(program)) {
        lastSource = ProgramSource::Cache;
        return program;
      }
      // A rejected or damaged binary: build from source instead.
      glDeleteProgram(program);
      program = glCreateProgram();
    }
  }

  GLuint vs = compileStage(GL_VERTEX_SHADER, vertexEntry);
  GLuint fs = compileStage(GL_FRAGMENT_SHADER, fragmentEntry);
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  if (formats > 0) glProgramParameteri(program, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_TRUE);
  glLinkProgram(program);
  glDetachShader(program, vs);
  glDetachShader(program, fs);
  glDeleteShader(vs);
  glDeleteShader(fs);
  if (!linked(program)) {
    char log[4096] = "?";
    GLsizei n = 0;
    glGetProgramInfoLog(program, sizeof log, &n, log);
    if (n == 0) std::strcpy(log, "?");
    fatalError("shader %s: %s", std::string(fragmentEntry).c_str(), log);
  }
  lastSource = ProgramSource::Compiled;

  if (formats > 0) {
    GLint length = 0;
    glGetProgramiv(program, GL_PROGRAM_BINARY_LENGTH, &length);
    if (length > 0) {
      std::vector<uint8_t> binary(static_cast<size_t>(length));
      GLenum format = 0;
      GLsizei written = 0;
      glGetProgramBinary(program, length, &written, &format, binary.data());
      binary.resize(size_t(written));
      if (!binary.empty()) writeCache(path, key, binary, format);
    }
  }
  return program;
}

ProgramSource lastProgramSource() { return lastSource; }
