#include "hw/sysconf.h"
#include "tests/hw/ios_fixture.h"

namespace {

using namespace ios_test;

class DefaultFilesTest : public IosTest {
 protected:
  std::string sysconf, settingTxt;
  void SetUp() override {
    IosTest::SetUp();
    sysconf = host("/shared2/sys/SYSCONF");
    settingTxt = host("/title/00000001/00000002/data/setting.txt");
    fs::create_directories(host("/shared2/sys"));
  }
  // Every name in the folder of path.
  static std::set<std::string> namesBeside(const std::string& path) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(fs::path(path).parent_path())) names.insert(e.path().filename());
    return names;
  }
};

TEST_F(DefaultFilesTest, WritesBothFilesIntoAnEmptyNand) {
  writeDefaultSysconf();
  EXPECT_EQ(readHostFile(sysconf), buildDefaultSysconf());
  EXPECT_EQ(readHostFile(settingTxt), buildSettingTxt());
  EXPECT_EQ(harness::loggedText(), "[nand] wrote default SYSCONF\n");
  EXPECT_EQ(namesBeside(sysconf), std::set<std::string>{"SYSCONF"});
  EXPECT_EQ(namesBeside(settingTxt), std::set<std::string>{"setting.txt"});
}

TEST_F(DefaultFilesTest, SoundFilesAreLeftAlone) {
  Bytes changed = buildDefaultSysconf();
  changed[0x100] ^= 0xFF;  // the guest's own settings
  writeHostFile(sysconf, changed);
  writeDefaultSysconf();
  EXPECT_EQ(readHostFile(sysconf), changed);
  EXPECT_TRUE(fs::exists(settingTxt));
  EXPECT_EQ(harness::loggedText(), "");

  Bytes text(256, 'x');
  writeHostFile(settingTxt, text);
  writeDefaultSysconf();
  EXPECT_EQ(readHostFile(settingTxt), text);
  EXPECT_EQ(readHostFile(sysconf), changed);
}

TEST_F(DefaultFilesTest, DamagedFilesAreSetAsideAndWrittenAfresh) {
  struct Case {
    const char* what;
    Bytes content;
  };
  const Bytes image = buildDefaultSysconf();
  Bytes wrongHead = image;
  wrongHead[3] = '1';
  Bytes wrongTail = image;
  wrongTail[0x3FFF] = 0;
  const Case cases[] = {
      {"truncated", Bytes(image.begin(), image.begin() + 0x1000)},
      {"empty", {}},
      {"wrong head magic", wrongHead},
      {"wrong tail magic", wrongTail},
  };
  std::string aside = sysconf + ".bad";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    harness::clearLoggedText();
    writeHostFile(sysconf, c.content);
    writeDefaultSysconf();
    EXPECT_EQ(readHostFile(sysconf), buildDefaultSysconf());
    EXPECT_EQ(readHostFile(aside), c.content);
    EXPECT_EQ(harness::loggedText(), "[nand] " + sysconf + " was damaged; kept as " + aside +
                                         "\n[nand] wrote default SYSCONF\n");
    aside = sysconf + ".bad" + std::to_string(&c - cases + 1);
  }

  writeHostFile(settingTxt, Bytes(100, 'x'));
  harness::clearLoggedText();
  writeDefaultSysconf();
  EXPECT_EQ(readHostFile(settingTxt), buildSettingTxt());
  EXPECT_EQ(readHostFile(settingTxt + ".bad"), Bytes(100, 'x'));
  EXPECT_EQ(harness::loggedText(), "[nand] " + settingTxt + " was damaged; kept as " + settingTxt + ".bad\n");
}

TEST_F(DefaultFilesTest, FilesThatCannotBeMadeAreSkippedSilently) {
  fs::remove_all(host("/shared2"));
  writeHostFile(host("/shared2"), {1});  // no folder can be made under a file
  writeHostFile(host("/title"), {1});
  writeDefaultSysconf();
  EXPECT_EQ(harness::loggedText(), "");
  EXPECT_EQ(readHostFile(host("/shared2")), Bytes({1}));
}

}  // namespace
