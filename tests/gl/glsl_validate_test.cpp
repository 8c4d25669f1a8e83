// The shader source through the reference GLSL front end: every program the
// renderer links, each stage exactly as the renderer hands it to the driver,
// compiled and linked by glslangValidator. The tool is required: without it
// the test fails (tools/install-deps installs it).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "gfx/gl_shader.h"

namespace {

namespace fs = std::filesystem;

const char kValidator[] = ZANDORO_GLSLANG_VALIDATOR;

struct RunResult {
  int status;
  std::string output;
};

RunResult run(const std::string& command) {
  RunResult r{-1, {}};
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) r.output.append(buffer, n);
  r.status = pclose(p);
  return r;
}

class GlslValidateTest : public ::testing::Test {
 protected:
  fs::path folder;

  void SetUp() override {
    ASSERT_TRUE(kValidator[0] != '\0' && fs::exists(kValidator))
        << "glslangValidator was not found when the build was configured; tools/install-deps installs it "
           "(package glslang-tools)";
    folder = fs::temp_directory_path() / ("zandoro_glsl_" + std::to_string(getpid()));
    fs::create_directories(folder);
  }
  void TearDown() override { fs::remove_all(folder); }

  // Writes one stage's text under the name whose extension tells the tool
  // the stage.
  std::string write(const std::string& name, const std::string& text) const {
    fs::path path = folder / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  // Compiles both stages and links them as one program.
  RunResult validate(const std::string& vertexText, const std::string& fragmentText, const std::string& tag) const {
    std::string vs = write(tag + ".vert", vertexText);
    std::string fs = write(tag + ".frag", fragmentText);
    return run(std::string("'") + kValidator + "' -l '" + vs + "' '" + fs + "'");
  }
};

TEST_F(GlslValidateTest, EveryProgramCompilesAndLinks) {
  for (const ShaderProgramEntries& program : kShaderPrograms) {
    RunResult r = validate(shaderStageSource(program.vertex), shaderStageSource(program.fragment),
                           std::string(program.vertex) + "_" + program.fragment);
    EXPECT_EQ(r.status, 0) << program.vertex << " + " << program.fragment << ":\n" << r.output;
  }
}

TEST_F(GlslValidateTest, AnErrorInAStageFailsTheCheck) {
  // The check must notice a broken stage, or a pass above would mean nothing.
  std::string broken = shaderStageSource(kMainProgram.fragment);
  broken.replace(broken.rfind("discard;"), 8, "discard_everything;");
  RunResult r = validate(shaderStageSource(kMainProgram.vertex), broken, "broken");
  EXPECT_NE(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("discard_everything"), std::string::npos) << r.output;
}

}  // namespace
