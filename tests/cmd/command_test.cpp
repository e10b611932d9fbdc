#include "cmd/command.h"

#include <gtest/gtest.h>

#include "support/console_capture.h"

namespace vrk {
namespace {

// A command whose body records what the frame's helpers return.
class TProbeCommand final : public TBaseCommand {
 public:
  std::string Name() const override { return "probe"; }
  std::string ShortDescription() const override { return "probe"; }
  void PrintHelp() override {}

  std::function<void(TProbeCommand&)> Body;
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
  EXPECT_EQ(c.RawArgs(), (TArgs{"--JSON", "x", "--Quiet"}));
  EXPECT_TRUE(c.HasFlag("--json"));
  c.Execute({"file"});
  EXPECT_FALSE(c.Json());
}

TEST(BaseCommand, GetOptionValue) {
  struct TCase {
    TArgs Args;
    std::string Expected;
  };
  const TCase cases[] = {
      {{"--start", "--json"}, "--json"},
      {{"file.vrk", "--start"}, ""},
      {{"--START", "a", "--start", "b"}, "a"},
      {{"x"}, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Args[0]);
    TProbeCommand cmd;
    cmd.Execute(c.Args);
    EXPECT_EQ(cmd.GetOptionValue("--start", ""), c.Expected);
  }
}

TEST(BaseCommand, GetPositionalArgs) {
  struct TCase {
    TArgs Args;
    bool WithFilterOption;
    TArgs Expected;
  };
  const TCase cases[] = {
      {{"--filter", "GPS.*", "file.vrk"}, true, {"file.vrk"}},
      {{"file.vrk", "--filter"}, true, {"file.vrk"}},
      {{"--start", "2024-01-01", "file.vrk"}, false, {"2024-01-01", "file.vrk"}},
      {{"-x", "-5", "--", "a"}, false, {"-x", "-5", "a"}},
      {{"--FILTER", "v", "b"}, true, {"b"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Args[0]);
    TProbeCommand cmd;
    cmd.Execute(c.Args);
    const TArgs actual = c.WithFilterOption ? cmd.GetPositionalArgs({"--filter"}) : cmd.GetPositionalArgs();
    EXPECT_EQ(actual, c.Expected);
  }
}

TEST(BaseCommand, QuietAndVerboseDecideWhatIsPrinted) {
  struct TCase {
    TArgs Args;
    std::string Out;
    std::string Err;
  };
  const TCase cases[] = {
      {{}, "out\n{}\n", "err\n[INFO ] info\n[WARN ] warn\n[ERROR] error\n"},
      {{"--quiet"}, "{}\n", "err\n[WARN ] warn\n[ERROR] error\n"},
      {{"--verbose"}, "out\n{}\n", "err\n[DEBUG] debug\n[INFO ] info\n[WARN ] warn\n[ERROR] error\n"},
      {{"--quiet", "--verbose"}, "{}\n", "err\n[DEBUG] debug\n[WARN ] warn\n[ERROR] error\n"},
  };
  for (const TCase& c : cases) {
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
