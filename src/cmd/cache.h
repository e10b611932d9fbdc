#pragma once

// "cache": builds, rebuilds, deletes and reports the sidecar files of all
// recordings (*.vrk, *.vrkz) under a directory tree.

#include <filesystem>
#include <string>
#include <vector>

#include "cmd/command.h"

namespace vrk {

class TVrkCacheCommand final : public TBaseCommand {
 public:
  std::string Name() const override { return "cache"; }
  std::string ShortDescription() const override { return "Manage .json sidecar cache files"; }
  const TCommandSyntax& Syntax() const override;

 protected:
  // Exit codes: 0 done, 1 bad arguments, 2 root directory not found,
  // 3 build or rebuild with at least one failed file, or a folder that
  // could not be listed.
  int DoExecute() override;

 private:
  // Builds on AJobs worker threads; what is printed does not depend on AJobs.
  int RunBuild(const std::string& ARoot, bool AForce, int AJobs);
  int RunClean(const std::string& ARoot);
  int RunStatus(const std::string& ARoot);
  // Recordings below ARoot (only in ARoot with --no-recursive), sorted by
  // path ignoring ASCII case. Folders that cannot be listed are reported
  // and counted in FListingErrors; raises EInOutError when ARoot cannot be.
  std::vector<std::filesystem::path> GatherRecordings(const std::string& ARoot);

  int FListingErrors = 0;
};

}  // namespace vrk
