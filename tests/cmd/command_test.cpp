/*
 * Runs a small probe command through the shared command frame and checks how the frame parses
 * arguments, refuses bad ones and filters output. Execute checks the arguments against the table
 * from Syntax and sets the shared flags before it reaches DoExecute, which calls the Body a test
 * has set. Exit code 7 means that the probe ran, 1 that the frame refused the arguments first.
 * Tests of printed text create a console capture before they call Execute.
 */
#include "cmd/command.h"

#include <optional>

#include <gtest/gtest.h>

#include "support/console_capture.h"

namespace vrk {
namespace {

// A command whose body records what the frame's helpers return.
class TProbeCommand final : public TBaseCommand {
 public:
  std::string Name() const override { return "probe"; }
  std::string ShortDescription() const override { return "probe"; }
  // The table is a function-local static because the method returns a reference, which must stay
  // valid after the call.
  const TCommandSyntax& Syntax() const override {
    static const TCommandSyntax syntax{
        .Usage = "vrktool probe <file> [options]",
        .Options =
            {
                {.Name = "--start", .Placeholder = "<time>", .Help = "From this time"},
                {.Name = "--filter", .Placeholder = "<pattern>", .Help = "Channels to show"},
                {.Name = "--no-cache", .Help = "No sidecars"},
                QuietOption(),
                VerboseOption(),
            },
    };
    return syntax;
  }

  // Runs inside DoExecute, when arguments and flags are already set. The using declarations below
  // let tests call the base class helpers from outside.
  std::function<void(TProbeCommand&)> Body;
  using TBaseCommand::FindOptionValue;
  using TBaseCommand::GetOptionValue;
  using TBaseCommand::GetPositionalArgs;
  using TBaseCommand::HandleLog;
  using TBaseCommand::HasFlag;
  using TBaseCommand::WriteErr;
  using TBaseCommand::WriteJson;
  using TBaseCommand::WriteOut;
  bool Json() const { return FJson; }
  bool Quiet() const { return FQuiet; }
  bool Verbose() const { return FVerbose; }

 protected:
  int DoExecute() override {
    // Body may be left unset; calling an empty std::function would throw.
    if (Body) Body(*this);
    return 7;
  }
};

TEST(BaseCommand, SharedFlagsIgnoreCaseAndStayInArgs) {
  TProbeCommand c;
  EXPECT_EQ(c.Execute({"--JSON", "x", "--Quiet"}), 7);
  EXPECT_TRUE(c.Json());
  EXPECT_TRUE(c.Quiet());
  EXPECT_FALSE(c.Verbose());
  // Parsing leaves the arguments as typed, capitals included, while HasFlag finds them by the
  // lower-case name.
  EXPECT_EQ(c.RawArgs(), (TArgs{"--JSON", "x", "--Quiet"}));
  EXPECT_TRUE(c.HasFlag("--json"));
  // A command object can run twice: flags from the first call must not carry over into the second.
  c.Execute({"file"});
  EXPECT_FALSE(c.Json());
}

TEST(BaseCommand, OptionsAndArgumentsByTheTable) {
  struct TCase {
    TArgs Args;
    std::optional<std::string> Start;
    TArgs Positional;
    bool NoCache = false;
  };
  // An option takes the next argument as its value even if that looks like an option. The first of
  // two equal options wins. With an equals sign the value begins after the first one, so
  // "--Start=a=b" gives "a=b", and "--start=" gives an empty value, which differs from no value. A
  // lone dash and negative numbers such as "-5" are positional. "--" is dropped itself and makes
  // everything after it positional.
  const TCase cases[] = {
      {{"--start", "--json"}, "--json", {}},
      {{"--START", "a", "--start", "b"}, "a", {}},
      {{"--start=2024-01-01T00:00:00", "file.vrk"}, "2024-01-01T00:00:00", {"file.vrk"}},
      {{"--Start=a=b"}, "a=b", {}},
      {{"--start="}, "", {}},
      {{"x"}, std::nullopt, {"x"}},
      {{"--filter", "GPS.*", "file.vrk", "--No-Cache"}, std::nullopt, {"file.vrk"}, true},
      {{"file.vrk", "-", "-5", "-.5"}, std::nullopt, {"file.vrk", "-", "-5", "-.5"}},
      {{"a", "--", "--start", "-q"}, std::nullopt, {"a", "--start", "-q"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Args[0]);
    TProbeCommand cmd;
    ASSERT_EQ(cmd.Execute(c.Args), 7);
    EXPECT_EQ(cmd.FindOptionValue("--start"), c.Start);
    // The default applies only when the option is absent: "--start=" yields the empty string, not
    // "dflt".
    EXPECT_EQ(cmd.GetOptionValue("--start", "dflt"), c.Start.value_or("dflt"));
    EXPECT_EQ(cmd.GetPositionalArgs(), c.Positional);
    EXPECT_EQ(cmd.HasFlag("--no-cache"), c.NoCache);
  }
}

TEST(BaseCommand, RefusesWhatTheTableDoesNotAllow) {
  struct TCase {
    TArgs Args;
    std::string Err;
  };
  // A near miss gets a suggestion, as "--fiter" does for "--filter"; "--frobnicate" is too far
  // from any name and gets none. For "--sta=1" the message names just the part before the equals
  // sign. A missing value is reported with the placeholder from the table.
  const TCase cases[] = {
      {{"f", "--fiter", "x"}, "vrktool probe: unknown option --fiter; did you mean --filter?\n"},
      {{"--nocache"}, "vrktool probe: unknown option --nocache; did you mean --no-cache?\n"},
      {{"--frobnicate"}, "vrktool probe: unknown option --frobnicate\n"},
      {{"--sta=1"}, "vrktool probe: unknown option --sta; did you mean --start?\n"},
      {{"-x"}, "vrktool probe: unknown option -x\n"},
      {{"-z"}, "vrktool probe: unknown option -z\n"},
      {{"f", "--start"}, "vrktool probe: option --start needs a value <time>\n"},
      {{"--no-cache=yes"}, "vrktool probe: option --no-cache takes no value\n"},
  };
  for (const TCase& c : cases) {
    // The last argument names the case, because the first may be just the file "f".
    SCOPED_TRACE(c.Args.back());
    test::TConsoleCapture capture;
    TProbeCommand cmd;
    // Set only by the body, so it proves that a refused command line never gets as far as
    // DoExecute.
    bool ran = false;
    cmd.Body = [&ran](TProbeCommand&) { ran = true; };
    EXPECT_EQ(cmd.Execute(c.Args), 1);
    EXPECT_FALSE(ran);
    EXPECT_EQ(capture.Out(), "");
    EXPECT_EQ(capture.Err(), c.Err);
  }
}

TEST(BaseCommand, ShortAliasesSetTheSharedFlags) {
  TProbeCommand cmd;
  cmd.Execute({"-q", "-V", "f"});
  EXPECT_TRUE(cmd.Quiet());
  EXPECT_TRUE(cmd.Verbose());
  EXPECT_EQ(cmd.GetPositionalArgs(), TArgs{"f"});
}

TEST(BaseCommand, QuietAndVerboseDecideWhatIsPrinted) {
  struct TCase {
    TArgs Args;
    std::string Out;
    std::string Err;
  };
  // --quiet drops plain output and info lines but keeps JSON, direct error text, warnings and
  // errors. --verbose adds debug lines. With both, debug is printed while info stays hidden, so
  // neither flag simply overrides the other.
  const TCase cases[] = {
      {{}, "out\n{}\n", "err\n[INFO ] info\n[WARN ] warn\n[ERROR] error\n"},
      {{"--quiet"}, "{}\n", "err\n[WARN ] warn\n[ERROR] error\n"},
      {{"--verbose"}, "out\n{}\n", "err\n[DEBUG] debug\n[INFO ] info\n[WARN ] warn\n[ERROR] error\n"},
      {{"--quiet", "--verbose"}, "{}\n", "err\n[DEBUG] debug\n[WARN ] warn\n[ERROR] error\n"},
  };
  for (const TCase& c : cases) {
    // The first case has no arguments, and back() on an empty vector is undefined.
    SCOPED_TRACE(c.Args.empty() ? "none" : c.Args.back());
    test::TConsoleCapture capture;
    TProbeCommand cmd;
    cmd.Body = [](TProbeCommand& self) {
      self.WriteOut("out");
      self.WriteJson("{}");
      self.WriteErr("err");
      self.HandleLog(TVRKLogLevel::llDebug, "debug");
      self.HandleLog(TVRKLogLevel::llInfo, "info");
      self.HandleLog(TVRKLogLevel::llWarning, "warn");
      self.HandleLog(TVRKLogLevel::llError, "error");
    };
    cmd.Execute(c.Args);
    EXPECT_EQ(capture.Out(), c.Out);
    EXPECT_EQ(capture.Err(), c.Err);
  }
}

}  // namespace
}  // namespace vrk
