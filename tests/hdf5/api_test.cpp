#include "hdf5/api.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vrk {
namespace {

namespace fs = std::filesystem;
using test::TScopedEnv;

const std::string kMissingBareName = "libvrk_no_such_library.so";

std::string Join(const std::vector<std::string>& AItems) {
  std::string text;
  for (const auto& item : AItems) text += (text.empty() ? "" : "\n") + item;
  return text;
}

TEST(TH5LibSearch, CandidatesFollowTheSearchOrder) {
  test::TTempDir explicitDir, envDir;
  const TScopedEnv env("VRK_HDF5_LIB_DIR", envDir.Path().string());
  const fs::path exeDir = ExecutablePath().parent_path();

  const auto list =
      TH5Lib::CandidatePaths(explicitDir.Path().string(), "/build/h5", {"a.so", "b.so"});

  std::vector<std::string> expected = {(explicitDir.Path() / "libhdf5.so").string(),
                                       (envDir.Path() / "libhdf5.so").string(),
                                       "/build/h5/libhdf5.so"};
  expected.push_back((exeDir / "lib" / "libhdf5.so").string());
  expected.push_back((exeDir / "libhdf5.so").string());
  expected.push_back("a.so");
  expected.push_back("b.so");
  EXPECT_EQ(list, expected);
}

TEST(TH5LibSearch, TrailingDelimiterGivesTheSamePath) {
  const auto plain = TH5Lib::CandidatePaths("/opt/h5", "", {});
  const auto withDelimiter = TH5Lib::CandidatePaths("/opt/h5/", "", {});
  ASSERT_FALSE(plain.empty());
  EXPECT_EQ(plain.front(), "/opt/h5/libhdf5.so");
  EXPECT_EQ(withDelimiter.front(), plain.front());
}

TEST(TH5LibSearch, EmptyDirectoriesAreLeftOut) {
  const TScopedEnv env("VRK_HDF5_LIB_DIR", "");
  const fs::path exeDir = ExecutablePath().parent_path();
  const std::vector<std::string> expected = {(exeDir / "lib" / "libhdf5.so").string(),
                                             (exeDir / "libhdf5.so").string(), kMissingBareName};
  EXPECT_EQ(TH5Lib::CandidatePaths("", "", {kMissingBareName}), expected);
}

// What a failed search reports. The last error is that of the last candidate
// that existed; a bare name always counts as existing.
TEST(TH5LibSearch, FailedSearchListsEveryCandidateAndTheLastError) {
  struct TCase {
    const char* Name;
    std::string FileContent;              // non-empty: a file of this content
    std::string SymlinkTarget;            // non-empty: a link to this library
    std::vector<std::string> BareNames;
    std::string LastError;                // "{}" stands for the candidate's path
  };
  const TCase cases[] = {
      {"empty directory, bare name unavailable", "", "", {kMissingBareName},
       "Could not load the HDF5 library \"" + kMissingBareName + "\"."},
      {"not a library", "this is not a shared object", "", {},
       "Could not load the HDF5 library \"{}\"."},
      {"library without the functions", "", "/lib/x86_64-linux-gnu/libz.so.1", {},
       "HDF5 symbol not found in the loaded DLL: H5open"},
  };
  TH5Lib::UnloadDll();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (!c.SymlinkTarget.empty() && !fs::exists(c.SymlinkTarget)) continue;
    test::TTempDir dir;
    const TScopedEnv env("VRK_HDF5_LIB_DIR", dir.Path().string());
    const std::string candidate = (dir.Path() / "libhdf5.so").string();
    if (!c.FileContent.empty()) dir.WriteFile("libhdf5.so", c.FileContent);
    if (!c.SymlinkTarget.empty()) fs::create_symlink(c.SymlinkTarget, candidate);
    // The build's directory holds a working library, so it stays out here.
    const auto list = TH5Lib::CandidatePaths("", "", c.BareNames);
    ASSERT_EQ(list.front(), candidate);

    std::string lastError = c.LastError;
    if (const auto at = lastError.find("{}"); at != std::string::npos) {
      lastError.replace(at, 2, candidate);
    }
    try {
      TH5Lib::LoadFirstOf(list);
      FAIL() << "expected EHdf5DllNotLoaded";
    } catch (const EHdf5DllNotLoaded& e) {
      EXPECT_EQ(e.Message(), "libhdf5.so could not be located. Paths tried:\n" + Join(list) +
                                 "\nLast error: " + lastError);
    }
    EXPECT_FALSE(TH5Lib::Loaded());
  }
}

TEST(TH5LibSearch, NoExistingCandidateMeansNoLastError) {
  TH5Lib::UnloadDll();
  const std::vector<std::string> list = {"/nonexistent/dir/libhdf5.so"};
  try {
    TH5Lib::LoadFirstOf(list);
    FAIL() << "expected EHdf5DllNotLoaded";
  } catch (const EHdf5DllNotLoaded& e) {
    EXPECT_EQ(e.Message(),
              "libhdf5.so could not be located. Paths tried:\n/nonexistent/dir/libhdf5.so");
  }
}

TEST(TH5Lib, LoadsOnceAndServesTheTables) {
  TH5Lib::EnsureLoaded("");
  ASSERT_TRUE(TH5Lib::Loaded());
  const TH5Ids& ids = TH5Lib::Ids();
  EXPECT_GT(ids.H5T_STD_I64LE, 0);
  EXPECT_GT(ids.H5T_NATIVE_DOUBLE, 0);
  EXPECT_GT(ids.H5P_CLS_LINK_CREATE_ID, 0);
  EXPECT_NE(ids.H5T_STD_I8LE, ids.H5T_STD_U8LE);
  EXPECT_GE(TH5Lib::LibverHighBound(), H5F_LIBVER_V110);
  EXPECT_LE(TH5Lib::LibverHighBound(), H5F_LIBVER_V114);

  // Once loaded, a later call does not search: a directory holding a
  // broken library file is never looked at.
  test::TTempDir dir;
  dir.WriteFile("libhdf5.so", "broken");
  EXPECT_NO_THROW(TH5Lib::EnsureLoaded(dir.Path().string()));
  EXPECT_TRUE(TH5Lib::Loaded());
}

TEST(TH5Lib, ReloadsAfterUnload) {
  TH5Lib::EnsureLoaded("");
  TH5Lib::UnloadDll();
  EXPECT_FALSE(TH5Lib::Loaded());
  EXPECT_THROW(TH5Lib::Api(), EHdf5DllNotLoaded);
  TH5Lib::EnsureLoaded("");
  EXPECT_TRUE(TH5Lib::Loaded());
  EXPECT_GT(TH5Lib::Ids().H5T_C_S1, 0);
}

TEST(H5Check, NegativeCodesRaiseWithTheCallName) {
  EXPECT_NO_THROW(H5Check(0, "H5Dwrite"));
  EXPECT_EQ(H5CheckId(42, "H5Dcreate2"), 42);
  try {
    H5Check(-1, "H5Dwrite");
    FAIL();
  } catch (const EHdf5ApiError& e) {
    EXPECT_EQ(e.Message(), "HDF5 call H5Dwrite failed (return code -1).");
  }
  try {
    H5CheckId(-1, "H5Dcreate2");
    FAIL();
  } catch (const EHdf5ApiError& e) {
    EXPECT_EQ(e.Message(), "HDF5 call H5Dcreate2 returned an invalid identifier (-1).");
    EXPECT_STREQ(e.ClassName(), "EHdf5ApiError");
  }
}

}  // namespace
}  // namespace vrk
