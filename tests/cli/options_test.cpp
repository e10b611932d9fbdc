// Command lines as users mistype them: every command refuses an option it
// does not know instead of taking it, or its value, for an argument, and
// accepts "--name=value" and the short forms of the shared flags.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/recording_builder.h"
#include "support/run_vrktool.h"
#include "support/temp_dir.h"

namespace vrk::test {
namespace {

// Runs several vrktool commands against one small recording and checks how their options are
// parsed: refusals with the exact message, "=" against a space before a value, and a stored
// setting against its flag. Run points APPDATA at a folder below the test's temporary directory
// that is not created in advance. If that folder exists after a run, the command wrote settings.
// Settings stored by one Run are seen by the next Run of the same test.
constexpr int64_t kSecond = 1'000'000'000;
constexpr int64_t kT0 = 1'700'000'000 * kSecond;  // 2023-11-14T22:13:20Z

class CommandLineOptions : public ::testing::Test {
 protected:
  // Speed has samples at 22:13:20 and, 600 seconds later, at 22:23:20, so an interval starting at
  // 22:20 separates them. The folder tree/ holds just the recording, which lets merge and cache
  // take it as their input directory.
  CommandLineOptions() {
    TRecordingBuilder b;
    b.AddChannel(1, "Speed", "double").AddChannel(2, "Temp", "double");
    b.AbsBlock(1, {kT0, kT0 + 600 * kSecond}, {1.5, 2.5});
    b.AbsBlock(2, {kT0}, {20.0});
    std::filesystem::create_directories(FDir / "tree");
    b.SaveTo(Input());
  }

  TRunResult Run(const std::vector<std::string>& AArgs) const {
    TRunOptions options;
    options.Env = {{"APPDATA", (FDir / "appdata").string()}};
    return RunVrktool(AArgs, options);
  }
  std::string Input() const { return (FDir / "tree" / "in.vrk").string(); }
  std::string Out(const char* AName) const { return (FDir / AName).string(); }

  TTempDir FDir;
};

TEST_F(CommandLineOptions, UnknownOptionsAreRefusedWithTheClosestKnownOne) {
  struct TCase {
    std::vector<std::string> Args;
    std::string Err;
  };
  const std::string tree = (FDir / "tree").string();
  // The message repeats the option as typed, while the suggestion uses the known spelling:
  // --Timestamp-Fromat leads to --timestamp-format. When nothing is close, as with -x or --force,
  // there is no suggestion. The last two rows use known options wrongly: --start stands at the end
  // with no value after it, and --exclude-empty is given one.
  const TCase cases[] = {
      {{"export", Input(), Out("out.h5"), "--fmt", "hdf5"},
       "vrktool export: unknown option --fmt; did you mean --format?\n"},
      {{"export", Input(), Out("out.h5"), "--Timestamp-Fromat", "ns"},
       "vrktool export: unknown option --Timestamp-Fromat; did you mean --timestamp-format?\n"},
      {{"export", Input(), Out("out.h5"), "-x"}, "vrktool export: unknown option -x\n"},
      {{"stat", Input(), "--strat", "2023-11-14T22:20:00"}, "vrktool stat: unknown option --strat; did you mean --start?\n"},
      {{"merge", tree, Out("out.h5"), "--no-cach"}, "vrktool merge: unknown option --no-cach; did you mean --no-cache?\n"},
      {{"info", Input(), "--jsn"}, "vrktool info: unknown option --jsn; did you mean --json?\n"},
      {{"channels", Input(), "--filtr", "S*"}, "vrktool channels: unknown option --filtr; did you mean --filter?\n"},
      {{"verify", Input(), "--stirct"}, "vrktool verify: unknown option --stirct; did you mean --strict?\n"},
      {{"convert", Input(), Out("out.h5"), "--vrk6"}, "vrktool convert: unknown option --vrk6; did you mean --vrk4?\n"},
      {{"cache", "build", tree, "--no-recurse"},
       "vrktool cache: unknown option --no-recurse; did you mean --no-recursive?\n"},
      {{"config", "set", "a.b", "1", "--force"}, "vrktool config: unknown option --force\n"},
      {{"merge", tree, Out("out.h5"), "--start"}, "vrktool merge: option --start needs a value <ts>\n"},
      {{"export", Input(), Out("out.h5"), "--exclude-empty=yes"},
       "vrktool export: option --exclude-empty takes no value\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Err);
    const TRunResult r = Run(c.Args);
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Err, c.Err);
    EXPECT_EQ(r.Out, "\n");
    // Nothing was written: neither the output nor a settings file.
    EXPECT_FALSE(std::filesystem::exists(Out("out.h5")));
    // Matters most for "config set", which would create this folder if it stored the value before
    // noticing --force.
    EXPECT_FALSE(std::filesystem::exists(FDir / "appdata"));
  }
}

TEST_F(CommandLineOptions, ValuesJoinedWithEqualsAndShortFlagsAreOptions) {
  // The run with values after a space serves as the reference; the joined form, which also varies
  // the case of the names, must produce the same bytes.
  const TRunResult spaced = Run({"export", Input(), Out("a.csv"), "--start", "2023-11-14T22:20:00", "--end",
                                 "2023-11-14T22:30:00", "--format", "unified-csv"});
  ASSERT_EQ(spaced.ExitCode, 0) << spaced.Err;
  const TRunResult joined = Run({"export", Input(), Out("b.csv"), "--START=2023-11-14T22:20:00",
                                 "--end=2023-11-14T22:30:00", "--Format=unified-csv", "-q"});
  ASSERT_EQ(joined.ExitCode, 0) << joined.Err;
  // Only the sample at 22:23:20 lies inside; -q is quiet, not a channel.
  EXPECT_EQ(ReadFileBytes(Out("b.csv")), ReadFileBytes(Out("a.csv")));
  // The value 2.5 is written with a decimal comma in this format. The 1.5 at 22:13:20 lies before
  // the start, so its text must be absent.
  EXPECT_NE(ReadFileBytes(Out("b.csv")).find("2,5"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(Out("b.csv")).find("1,5"), std::string::npos);
  EXPECT_EQ(joined.Out, "\n");
}

TEST_F(CommandLineOptions, DisabledCacheSettingActsAsNoCache) {
  // Stores the setting for the runs that follow, and the capital letter shows that the value is
  // read without regard to case.
  ASSERT_EQ(Run({"config", "set", "cache.enabled", "False"}).ExitCode, 0);
  const TRunResult merged = Run({"merge", (FDir / "tree").string(), Out("m.vrk"), "--quiet"});
  ASSERT_EQ(merged.ExitCode, 0) << merged.Err;
  // A merge normally leaves in.json beside in.vrk, so its absence shows that the setting was
  // obeyed.
  EXPECT_FALSE(std::filesystem::exists(FDir / "tree" / "in.json"));
  for (const char* command : {"channels", "info"}) {
    SCOPED_TRACE(command);
    // Both runs see the disabled cache, so adding the flag must not change what is printed.
    EXPECT_EQ(Run({command, Input()}).Out, Run({command, Input(), "--no-cache"}).Out);
  }
  // Checked again because channels and info ran after the first check and could have written the
  // sidecar themselves.
  EXPECT_FALSE(std::filesystem::exists(FDir / "tree" / "in.json"));
}

}  // namespace
}  // namespace vrk::test
