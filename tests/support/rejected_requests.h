#pragma once

// Table-driven checks of the requests a command refuses.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/run_vrktool.h"

namespace vrk::test {

// A request the command refuses: its arguments, the exit code and the whole
// of standard error.
struct TRejectedRequest {
  std::vector<std::string> Args;
  int ExitCode;
  std::string Err;
};

// Runs every request through ARun and checks its exit code and standard
// error, and that standard output holds only the closing line break (none
// after an unhandled error, exit code 3).
inline void ExpectRejected(const std::function<TRunResult(std::vector<std::string>)>& ARun,
                           const std::vector<TRejectedRequest>& ARequests) {
  for (const TRejectedRequest& request : ARequests) {
    SCOPED_TRACE(request.Err);
    const TRunResult r = ARun(request.Args);
    EXPECT_EQ(r.ExitCode, request.ExitCode);
    EXPECT_EQ(r.Out, request.ExitCode == 3 ? "" : "\n");
    EXPECT_EQ(r.Err, request.Err);
  }
}

}  // namespace vrk::test
