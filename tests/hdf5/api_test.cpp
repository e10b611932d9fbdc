/*
 * Checks how the HDF5 library is found, loaded and unloaded at run time, and how failed calls are
 * reported. CandidatePaths builds an ordered list of places, LoadFirstOf works through such a
 * list, and EnsureLoaded loads the library unless that is already done. The loaded state belongs
 * to the whole process and is shared by the tests, so those that need a clean start call UnloadDll
 * first. Paths and messages are compared as exact text.
 */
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

// A bare name is left to the system's own library search, so this one must not exist anywhere on
// the machine.
const std::string kMissingBareName = "libvrk_no_such_library.so";

// The library's file in a folder, spelled as the search spells it.
std::string InFolder(const fs::path& ADir) {
  // Converts the separators to the platform's own, because the tests compare paths as strings: on
  // Windows "/build/h5" has to appear with backslashes.
  return Utf8FromPath((ADir / PathFromUtf8(TH5Lib::LibraryFileName())).make_preferred());
}

// A loadable library of the system's that has no HDF5 functions.
fs::path LibraryWithoutHdf5() {
  // Without SystemRoot the path leads nowhere useful; the test that copies the library leaves out
  // its case when the file does not exist.
  if (VRK_ON_WINDOWS) return PathFromUtf8(GetEnvironmentVariable("SystemRoot").value_or("")) / "system32" / "version.dll";
  return "/lib/x86_64-linux-gnu/libz.so.1";
}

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

  // The order is the explicit directory, the environment variable, the build's directory, "lib"
  // beside the program, the program's own directory and finally the bare names. Each source has a
  // different value, so a swap of any two would show.
  std::vector<std::string> expected = {InFolder(explicitDir.Path()), InFolder(envDir.Path()), InFolder("/build/h5")};
  expected.push_back(InFolder(exeDir / "lib"));
  expected.push_back(InFolder(exeDir));
  expected.push_back("a.so");
  expected.push_back("b.so");
  EXPECT_EQ(list, expected);
}

TEST(TH5LibSearch, TrailingDelimiterGivesTheSamePath) {
  const auto plain = TH5Lib::CandidatePaths("/opt/h5", "", {});
  const auto withDelimiter = TH5Lib::CandidatePaths("/opt/h5/", "", {});
  ASSERT_FALSE(plain.empty());
  // Only the first entry is compared, because the following ones depend on the environment and on
  // where the program lies.
  EXPECT_EQ(plain.front(), InFolder("/opt/h5"));
  EXPECT_EQ(withDelimiter.front(), plain.front());
}

TEST(TH5LibSearch, EmptyDirectoriesAreLeftOut) {
  // Sets the variable to an empty value for this test, so a directory configured on the machine
  // cannot add an entry to the list.
  const TScopedEnv env("VRK_HDF5_LIB_DIR", "");
  const fs::path exeDir = ExecutablePath().parent_path();
  const std::vector<std::string> expected = {InFolder(exeDir / "lib"), InFolder(exeDir), kMissingBareName};
  EXPECT_EQ(TH5Lib::CandidatePaths("", "", {kMissingBareName}), expected);
}

// What a failed search reports. The last error is that of the last candidate
// that existed; a bare name always counts as existing.
TEST(TH5LibSearch, FailedSearchListsEveryCandidateAndTheLastError) {
  struct TCase {
    const char* Name;
    std::string FileContent;              // non-empty: a file of this content
    fs::path LibraryCopy;                 // non-empty: a copy of this library
    std::vector<std::string> BareNames;
    std::string LastError;                // "{}" stands for the candidate's path
  };
  const TCase cases[] = {
      {"empty directory, bare name unavailable", "", "", {kMissingBareName},
       "Could not load the HDF5 library \"" + kMissingBareName + "\"."},
      {"not a library", "this is not a shared object", "", {},
       "Could not load the HDF5 library \"{}\"."},
      {"library without the functions", "", LibraryWithoutHdf5(), {},
       "HDF5 symbol not found in the loaded DLL: H5open"},
  };
  // Another test in this process may have loaded the library already, and the check at the end of
  // each case needs it unloaded.
  TH5Lib::UnloadDll();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Leaves out the case on systems where the library to copy is not at the expected place.
    if (!c.LibraryCopy.empty() && !fs::exists(c.LibraryCopy)) continue;
    test::TTempDir dir;
    // Makes the temporary directory the first candidate, since the explicit and the build
    // directory are passed as empty.
    const TScopedEnv env("VRK_HDF5_LIB_DIR", dir.Path().string());
    const std::string candidate = InFolder(dir.Path());
    if (!c.FileContent.empty()) dir.WriteFile(TH5Lib::LibraryFileName(), c.FileContent);
    if (!c.LibraryCopy.empty()) fs::copy_file(c.LibraryCopy, PathFromUtf8(candidate));
    // The build's directory holds a working library, so it stays out here.
    const auto list = TH5Lib::CandidatePaths("", "", c.BareNames);
    ASSERT_EQ(list.front(), candidate);

    std::string lastError = c.LastError;
    if (const auto at = lastError.find("{}"); at != std::string::npos) {
      // The directory is created anew for each case, so the table cannot name it and the path is
      // filled in here. A text without "{}" stays unchanged.
      lastError.replace(at, 2, candidate);
    }
    try {
      TH5Lib::LoadFirstOf(list);
      FAIL() << "expected EHdf5DllNotLoaded";
    } catch (const EHdf5DllNotLoaded& e) {
      EXPECT_EQ(e.Message(), TH5Lib::LibraryFileName() + " could not be located. Paths tried:\n" + Join(list) +
                                 "\nLast error: " + lastError);
    }
    // Matters most for the library without the functions: it can be opened, but a missing function
    // must still leave the state at not loaded.
    EXPECT_FALSE(TH5Lib::Loaded());
  }
}

// A full path to a missing file is listed but yields no error of its own, so the message ends
// after the list of paths, without a "Last error" line.
TEST(TH5LibSearch, NoExistingCandidateMeansNoLastError) {
  TH5Lib::UnloadDll();
  const std::vector<std::string> list = {"/nonexistent/dir/libhdf5.so"};
  try {
    TH5Lib::LoadFirstOf(list);
    FAIL() << "expected EHdf5DllNotLoaded";
  } catch (const EHdf5DllNotLoaded& e) {
    EXPECT_EQ(e.Message(),
              TH5Lib::LibraryFileName() + " could not be located. Paths tried:\n/nonexistent/dir/libhdf5.so");
  }
}

TEST(TH5Lib, LoadsOnceAndServesTheTables) {
  TH5Lib::EnsureLoaded("");
  ASSERT_TRUE(TH5Lib::Loaded());
  const TH5Ids& ids = TH5Lib::Ids();
  EXPECT_GT(ids.H5T_STD_I64LE, 0);
  EXPECT_GT(ids.H5T_NATIVE_DOUBLE, 0);
  EXPECT_GT(ids.H5P_CLS_LINK_CREATE_ID, 0);
  // Two neighbouring types must have different identifiers; equal ones would mean that two entries
  // were filled from the same symbol.
  EXPECT_NE(ids.H5T_STD_I8LE, ids.H5T_STD_U8LE);
  EXPECT_GE(TH5Lib::LibverHighBound(), H5F_LIBVER_V110);
  EXPECT_LE(TH5Lib::LibverHighBound(), H5F_LIBVER_V114);

  // Once loaded, a later call does not search: a directory holding a
  // broken library file is never looked at.
  test::TTempDir dir;
  dir.WriteFile(TH5Lib::LibraryFileName(), "broken");
  EXPECT_NO_THROW(TH5Lib::EnsureLoaded(dir.Path().string()));
  EXPECT_TRUE(TH5Lib::Loaded());
}

TEST(TH5Lib, ReloadsAfterUnload) {
  TH5Lib::EnsureLoaded("");
  TH5Lib::UnloadDll();
  EXPECT_FALSE(TH5Lib::Loaded());
  // After unloading, asking for the function table raises an exception, so no caller gets pointers
  // into a library that is gone.
  EXPECT_THROW(TH5Lib::Api(), EHdf5DllNotLoaded);
  TH5Lib::EnsureLoaded("");
  EXPECT_TRUE(TH5Lib::Loaded());
  EXPECT_GT(TH5Lib::Ids().H5T_C_S1, 0);
}

// Zero counts as success and -1 as failure. H5CheckId hands back a valid identifier unchanged, 42
// for 42, so it can wrap a call inside an expression. The two functions word their messages
// differently, but both name the failed call.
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
