// What only Windows has, as a Windows user meets it: console lines ending
// with CR LF, paths with backslashes and drive letters, names and arguments
// outside ASCII, paths longer than 260 characters, file names after the
// last backslash, slash or colon, and the user's PATH in the registry.

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/recording_builder.h"
#include "support/run_vrktool.h"
#include "support/temp_dir.h"

namespace vrk::test {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kT0 = 1'715'936'400'000'000'000;  // 2024-05-17T09:00:00Z

// UTF-8 text of a path, and a path from UTF-8 text, whatever the code page.
std::string Utf8(const fs::path& APath) {
  const std::u8string text = APath.u8string();
  return std::string(text.begin(), text.end());
}
fs::path FromUtf8(const std::string& AText) { return fs::path(std::u8string(AText.begin(), AText.end())); }

// The path with the prefix that lets the test itself create and read paths
// of any length.
fs::path Long(const fs::path& APath) { return fs::path(L"\\\\?\\" + fs::absolute(APath).make_preferred().wstring()); }

void SaveRecording(const fs::path& APath) {
  TRecordingBuilder b;
  b.AddChannel(1, "Speed", "double", 2, 10'000'000);
  b.StartBlock(1, kT0, 100, {1, 2, 3});
  b.SaveTo(APath);
}

TEST(WindowsConsole, EveryLineEndsWithCrLf) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"export", "--help"}, {"info", "Z:\\no\\such\\file.vrk"}}) {
    std::vector<std::string> argv{VrktoolPath().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const TRunResult r = RunProgram(argv);
    for (const std::string* text : {&r.Out, &r.Err}) {
      for (size_t i = text->find('\n'); i != std::string::npos; i = text->find('\n', i + 1)) {
        ASSERT_TRUE(i > 0 && (*text)[i - 1] == '\r') << args[0] << ": " << text->substr(0, i);
      }
    }
    EXPECT_EQ(r.Out.substr(r.Out.size() - 2), "\r\n") << args[0];
  }
}

// The file name the program reports for each spelling of a path to the same
// kind of recording.
TEST(WindowsPaths, EverySpellingOfAPathReachesTheFile) {
  TTempDir dir;
  const fs::path base = fs::absolute(dir.Path()).make_preferred();
  const std::string longFolder(120, 'd');
  const std::string umlauts = "Messung \xC3\xA4\xC3\xB6\xC3\xBC \xE2\x82\xAC \xE6\xB8\xAC";  // äöü € 測
  struct TCase {
    const char* Name;
    fs::path File;         // where the recording is
    std::string Argument;  // how the user names it
    std::string Shown;     // file name in the report
  };
  const fs::path plain = base / "plain.vrk";
  const fs::path named = base / FromUtf8(umlauts + ".vrk");
  const fs::path deep = base / FromUtf8(longFolder) / FromUtf8(longFolder) / FromUtf8(umlauts + " lang.vrk");
  const TCase cases[] = {
      {"backslashes and drive letter", plain, Utf8(plain), "plain.vrk"},
      {"forward slashes", plain, Utf8(fs::path(plain).generic_wstring()), "plain.vrk"},
      {"mixed separators", plain, Utf8(base) + "/" + "plain.vrk", "plain.vrk"},
      {"drive letter and a name relative to that drive's folder", plain, Utf8(base.root_name()) + "plain.vrk",
       "plain.vrk"},
      {"non-ASCII name", named, Utf8(named), umlauts + ".vrk"},
      {"path over 260 characters", deep, Utf8(deep), umlauts + " lang.vrk"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::create_directories(Long(c.File.parent_path()));
    SaveRecording(Long(c.File));
    // The working folder is the recordings' folder.
    TRunOptions options;
    options.WorkDir = base;
    const TRunResult r = RunVrktool({"info", c.Argument}, options);
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Out.substr(0, r.Out.find('\n') + 1), "File:        " + c.Shown + "\n");
  }
  ASSERT_GT(Utf8(deep).size(), 260u);
}

TEST(WindowsPaths, OutputsReachLongAndNonAsciiPaths) {
  TTempDir dir;
  const fs::path base = fs::absolute(dir.Path()).make_preferred();
  const fs::path input = base / FromUtf8("\xC3\xA9t\xC3\xA9.vrk");  // été.vrk
  const fs::path folder = base / FromUtf8(std::string(150, 'o')) / FromUtf8(std::string(100, 'p'));
  const fs::path output = folder / FromUtf8("Ausgabe \xC3\x9F.vrk");  // Ausgabe ß.vrk
  SaveRecording(input);
  fs::create_directories(Long(folder));
  const TRunResult r = RunVrktool({"convert", Utf8(input), Utf8(output), "--vrk4"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_NE(r.Out.find("Reading: \xC3\xA9t\xC3\xA9.vrk  (VRK5)\n"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("Writing: Ausgabe \xC3\x9F.vrk  (VRK4)\n"), std::string::npos) << r.Out;
  EXPECT_TRUE(fs::exists(Long(output)));
  const TRunResult back = RunVrktool({"info", Utf8(output)});
  EXPECT_EQ(back.ExitCode, 0) << back.Err;
  EXPECT_NE(back.Out.find("Version:     VRK4\n"), std::string::npos) << back.Out;
}

// config install-path and uninstall-path on a registry key of the test's
// own, read back with the system's reg program. A value of the user's that
// refers to a variable stays unexpanded.
class WindowsUserPath : public ::testing::Test {
 protected:
  WindowsUserPath() : FKey("Software\\vrktool-tests\\" + std::to_string(std::random_device{}())) {}
  ~WindowsUserPath() override { RunProgram({"reg", "delete", "HKCU\\" + FKey, "/f"}); }

  TRunResult Run(const std::vector<std::string>& AArgs) const {
    TRunOptions options;
    options.Env = {{"VRK_TEST_USER_PATH_KEY", FKey}};
    return RunVrktool(AArgs, options);
  }
  std::string Query() const { return RunProgram({"reg", "query", "HKCU\\" + FKey, "/v", "PATH"}).Out; }
  static std::string ProgramDir() { return Utf8(fs::path(VrktoolPath()).make_preferred().parent_path()); }

  std::string FKey;
};

TEST_F(WindowsUserPath, InstallAndUninstallChangeOnlyTheChosenKey) {
  const std::string userEnvironment = RunProgram({"reg", "query", "HKCU\\Environment"}).Out;
  ASSERT_EQ(RunProgram({"reg", "add", "HKCU\\" + FKey, "/v", "PATH", "/t", "REG_EXPAND_SZ", "/d",
                        "%SystemRoot%\\tools", "/f"})
                .ExitCode,
            0);
  const std::string dir = ProgramDir();

  TRunResult r = Run({"config", "install-path"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out, "Added to PATH: " + dir + "\nRestart your terminal for the change to take effect.\n\n");
  std::string value = Query();
  EXPECT_NE(value.find("REG_EXPAND_SZ"), std::string::npos) << value;
  EXPECT_NE(value.find("%SystemRoot%\\tools;" + dir), std::string::npos) << value;

  r = Run({"config", "install-path"});
  EXPECT_EQ(r.Out, "vrktool is already in PATH: " + dir + "\nNo changes made.\n\n");

  r = Run({"config", "uninstall-path"});
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out, "Removed from PATH: " + dir + "\nRestart your terminal for the change to take effect.\n\n");
  value = Query();
  EXPECT_NE(value.find("%SystemRoot%\\tools"), std::string::npos) << value;
  EXPECT_EQ(value.find(dir), std::string::npos) << value;

  EXPECT_EQ(RunProgram({"reg", "query", "HKCU\\Environment"}).Out, userEnvironment)
      << "the user's own PATH is never touched";
}

}  // namespace
}  // namespace vrk::test
