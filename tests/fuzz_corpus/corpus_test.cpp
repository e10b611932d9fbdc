// Replays every stored input of every fuzz target (the seed corpora and the
// saved reproducers of past findings) through the targets' own entry code in
// the normal build. Each entry point is compiled under its own name.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// All five share one signature so that they fit TEntry. C linkage means the linker matches them by
// bare name, so each needs a name of its own within this one program.
extern "C" int VrkFuzzReader(const uint8_t* AData, size_t ASize);
extern "C" int VrkFuzzManager(const uint8_t* AData, size_t ASize);
extern "C" int VrkFuzzMetaCache(const uint8_t* AData, size_t ASize);
extern "C" int VrkFuzzConfig(const uint8_t* AData, size_t ASize);
extern "C" int VrkFuzzCli(const uint8_t* AData, size_t ASize);

namespace {

namespace fs = std::filesystem;
using TEntry = int (*)(const uint8_t*, size_t);

// Name is both the folder under corpus and regressions and the suffix of the test's name, so it
// must keep to letters, digits and underscores, as "meta_cache" does.
struct TTarget {
  const char* Name;
  TEntry Entry;
};

const TTarget kTargets[] = {
    {"reader", VrkFuzzReader},         {"manager", VrkFuzzManager}, {"meta_cache", VrkFuzzMetaCache},
    {"config", VrkFuzzConfig},         {"cli", VrkFuzzCli},
};

std::vector<fs::path> StoredInputs(const std::string& ATarget) {
  std::vector<fs::path> files;
  for (const char* folder : {"corpus", "regressions"}) {
    const fs::path dir = fs::path(VRK_SOURCE_DIR) / "fuzz" / folder / ATarget;
    // A target without one of the folders is normal and skipped. If both are missing the list
    // stays empty, which the test reports as a failure, so a misspelt name cannot pass unnoticed.
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
  }
  return files;
}

class FuzzCorpus : public testing::TestWithParam<TTarget> {};

TEST_P(FuzzCorpus, EveryStoredInputRunsCleanly) {
  const TTarget& target = GetParam();
  const std::vector<fs::path> files = StoredInputs(target.Name);
  EXPECT_FALSE(files.empty()) << "no seed inputs for " << target.Name;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An empty file is passed as size 0 with a pointer that is not null. A crash or an escaping
    // exception fails the test just as a result other than 0 does.
    EXPECT_EQ(target.Entry(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzCorpus, testing::ValuesIn(kTargets),
                         [](const testing::TestParamInfo<TTarget>& AInfo) { return std::string(AInfo.param.Name); });

}  // namespace
