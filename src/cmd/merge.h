#pragma once

#include "cmd/command.h"

namespace vrk {

// "merge": scans a directory tree, keeps the recordings that overlap an
// interval and merges them into one output file, with a progress display,
// an optional log file and a closing summary.
class TVrkMergeCommand final : public TBaseCommand {
 public:
  std::string Name() const override { return "merge"; }
  std::string ShortDescription() const override {
    return "Merge VRK files from a directory over a time interval";
  }
  const TCommandSyntax& Syntax() const override;

 protected:
  int DoExecute() override;
};

}  // namespace vrk
