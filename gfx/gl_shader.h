// The fixed shader program on OpenGL: one GLSL source with five entry points,
// linked into three programs (main, copy, clear), and a cache of linked
// program binaries on disk, "shader_<entry>.bin" in the folder bin of the
// root folder, named after each program's fragment entry.
#pragma once

#include <epoxy/gl.h>

#include <cstdint>
#include <string>
#include <string_view>

extern const char kShaderSource[];

// The programs the renderer links, each of a vertex and a fragment entry.
struct ShaderProgramEntries {
  const char* vertex;
  const char* fragment;
};
inline constexpr ShaderProgramEntries kMainProgram{"vs_main", "ps_main"};
inline constexpr ShaderProgramEntries kCopyProgram{"vs_quad", "ps_copy"};
inline constexpr ShaderProgramEntries kClearProgram{"vs_quad", "ps_clear"};
inline constexpr ShaderProgramEntries kShaderPrograms[] = {kMainProgram, kCopyProgram, kClearProgram};

// The source of one entry point as the compiler sees it.
std::string shaderStageSource(std::string_view entry);

// The 64-bit hash of the source text: FNV-style over every byte.
uint64_t shaderSourceHash(std::string_view text);

// The key a cached binary must carry: the source hash mixed with the GL
// renderer and version strings, so a driver change recompiles.
uint64_t shaderCacheKey(std::string_view source, std::string_view glRenderer, std::string_view glVersion);

// The cache file of a program, under `folder` (normally rootFolder + "/bin").
std::string shaderCachePath(const std::string& folder, std::string_view entry);

// Links the program of a vertex and a fragment entry, from the binary cache
// when it holds a binary of this source that the driver accepts; otherwise
// compiles, links and writes the binary (atomically; a folder that cannot be
// written is skipped). A compile or link error is fatal ("shader %s: %s").
GLuint buildProgram(std::string_view vertexEntry, std::string_view fragmentEntry, const std::string& cacheFolder);

// Tests: how the last buildProgram got its program.
enum class ProgramSource { Compiled, Cache };
ProgramSource lastProgramSource();
