// Runs the input as one command line through the dispatcher. The input is
// split at line feeds into arguments. Every run starts in a fresh working
// folder holding a few small recordings, with the settings folder and the
// home folder confined beside it; arguments cannot name anything outside
// (absolute paths and ".." inside a path lose their slashes). Console output
// is captured and dropped. A run may fail with any exit code or with an
// exception (the entry point would print it); it must not crash or hang.
// With VRK_FUZZ_SHOW_UNHANDLED set, exceptions are printed on standard error.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/dispatcher.h"
#include "base/error.h"
#include "platform/console.h"
#include "scratch_dir.h"
#include "support/recording_builder.h"
#include "support/scoped_env.h"

namespace fs = std::filesystem;
using vrk::TVRKVersion;
using vrk::test::TRecordingBuilder;

namespace {

constexpr size_t kMaxArgs = 16;
constexpr int64_t kT0 = 1'715'936'621'000'000'000;  // 2024-05-17T09:03:41Z

class TDropWriter final : public vrk::TLineWriter {
 public:
  void WriteLine(std::string_view) override {}
  void WriteRaw(std::string_view) override {}
};

TRecordingBuilder First() {
  TRecordingBuilder b(TVRKVersion::osvVRK4);
  b.SetFileAttr("creator", "fuzz").SetFileAttr("created_utc", "2024-05-17T09:03:41.000Z");
  b.AddChannel(1, "Speed", "double", 2, 10'000'000).AddChannel(2, "Note", "string", 4);
  b.AddChannel(3, "Count", "int16", 4);
  b.StartBlock(1, kT0, 100.0, {1.5, 2.5, 3.5, 4.5}).ContinuedBlock(1, {5.5, 6.5});
  b.AbsStringBlock(2, {kT0, kT0 + 5'000'000}, {"start", "stop"});
  b.RelBlock(3, {0, 10'000'000, 10'000'000}, {-1, 0, 7});
  return b;
}

TRecordingBuilder Second() {
  TRecordingBuilder b(TVRKVersion::osvVRK5);
  b.SetFileAttr("created_utc", "2024-05-17T09:03:42.000Z");
  b.AddChannel(1, "speed", "double", 2, 10'000'000).AddChannel(5, "Temp", "float", 2);
  b.StartBlock(1, kT0 + 1'000'000'000, 100.0, {7.5, 8.5, 9.5});
  b.AbsBlock(5, {kT0 + 1'000'000'000, kT0 + 2'000'000'000}, {21.5, 22.0});
  b.InfoBlock(0x03, "status");
  return b;
}

// Relative path -> bytes of the files every run starts with.
std::vector<std::pair<std::string, std::string>> MakeStartFiles(const fs::path& ATemplate) {
  fs::create_directories(ATemplate);
  First().SaveTo(ATemplate / "a.vrk");
  Second().SaveTo(ATemplate / "b.vrk");
  Second().SaveGzipped(ATemplate / "c.vrkz");
  std::vector<std::pair<std::string, std::string>> files;
  const auto read = [&ATemplate](const char* AName) {
    std::ifstream in(ATemplate / AName, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  files.emplace_back("a.vrk", read("a.vrk"));
  files.emplace_back("b.vrk", read("b.vrk"));
  files.emplace_back("sub/c.vrkz", read("c.vrkz"));
  const std::string cut = files[0].second.substr(0, files[0].second.size() - 3);
  files.emplace_back("sub/cut.vrk", cut);
  return files;
}

struct TSandbox {
  fs::path Work;
  std::vector<std::pair<std::string, std::string>> Files;
};

TSandbox& Sandbox() {
  static TSandbox box = [] {
    const fs::path root = vrk::fuzz::ScratchDir("cli");
    TSandbox result;
    result.Work = root / "work";
    fs::create_directories(result.Work);
    fs::create_directories(root / "appdata");
    fs::create_directories(root / "home");
    vrk::test::SetProcessEnv("APPDATA", (root / "appdata").string());
    vrk::test::SetProcessEnv("HOME", (root / "home").string());
    vrk::test::SetProcessEnv("XDG_CONFIG_HOME", std::nullopt);
    vrk::test::SetProcessEnv("VRK_HDF5_LIB_DIR", std::nullopt);
    // The user's PATH is changed on a key of the fuzzer's own (Windows).
    vrk::test::SetProcessEnv("VRK_TEST_USER_PATH_KEY", "Software\\vrktool-fuzz\\Environment");
    result.Files = MakeStartFiles(root / "template");
    fs::current_path(result.Work);
    return result;
  }();
  return box;
}

// Empties the working, settings and home folders and writes the start files.
void ResetSandbox(const TSandbox& ABox) {
  const fs::path root = ABox.Work.parent_path();
  for (const fs::path& dir : {ABox.Work, root / "appdata", root / "home"}) {
    for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
  }
  for (const auto& [name, bytes] : ABox.Files) {
    const fs::path path = ABox.Work / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
}

// Keeps an argument inside the working folder.
std::string Confine(std::string AArg) {
  for (char& c : AArg) {
    if (c == '\0') c = '_';
  }
  if (!AArg.empty() && (AArg[0] == '/' || AArg.find("..") != std::string::npos)) {
    for (char& c : AArg) {
      if (c == '/') c = '_';
    }
  }
  return AArg;
}

std::vector<std::string> SplitArgs(std::string_view AInput) {
  std::vector<std::string> args;
  size_t start = 0;
  while (start <= AInput.size() && args.size() < kMaxArgs) {
    size_t end = AInput.find('\n', start);
    if (end == std::string_view::npos) end = AInput.size();
    args.push_back(Confine(std::string(AInput.substr(start, end - start))));
    start = end + 1;
  }
  return args;
}

void ShowUnhandled(const std::string& AText) {
  static const bool show = ::getenv("VRK_FUZZ_SHOW_UNHANDLED") != nullptr;
  if (show) std::fprintf(stderr, "unhandled: %s\n", AText.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize > 4096) return 0;
  TSandbox& box = Sandbox();
  ResetSandbox(box);
  const std::vector<std::string> args =
      SplitArgs(std::string_view(reinterpret_cast<const char*>(AData), ASize));
  TDropWriter drop;
  vrk::TLineWriter* oldOut = vrk::SetStdoutWriter(&drop);
  vrk::TLineWriter* oldErr = vrk::SetStderrWriter(&drop);
  try {
    vrk::TVrkToolDispatcher dispatcher;
    const int exitCode = dispatcher.Run(args);
    if (exitCode < 0 || exitCode > 4) __builtin_trap();
  } catch (const vrk::EVrkError& e) {
    ShowUnhandled(std::string(e.ClassName()) + ": " + e.Message());
  } catch (const std::exception& e) {
    ShowUnhandled(std::string("std::exception: ") + e.what());
  }
  vrk::SetStdoutWriter(oldOut);
  vrk::SetStderrWriter(oldErr);
  return 0;
}
