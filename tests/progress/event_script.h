#pragma once

#include "progress/reporter.h"

namespace vrk::test {

// One call of every event, in the order a merge sends them, with a path that
// holds a backslash and a non-ASCII letter and a two-line error text.
inline void SendEveryEvent(IProgressReporter& AReporter) {
  AReporter.ScanStarted("/data/run\\7");
  AReporter.ScanFinished(3);
  AReporter.SidecarStarted(3);
  AReporter.SidecarProgress(1, 3);
  AReporter.SidecarFinished(2);
  AReporter.ReadStarted(2);
  AReporter.FileStarted(1, 2, "/data/r\xC3\xBC" "n/a.vrk");
  AReporter.FileFinished(1, 4, 5000000000);
  AReporter.FileError(2, "/data/run/c.vrk", "bad \"header\"\nsecond line");
  AReporter.WriteStarted("/out/m.vrk");
  AReporter.StartProgress("ch", 0, 4);
  AReporter.DoProgress("ch", 2, 4);
  AReporter.EndProgress();
  AReporter.WriteFinished("/out/m.vrk", 4096);
  AReporter.Log(TVRKLogLevel::llDebug, "dbg");
  AReporter.Log(TVRKLogLevel::llInfo, "inf");
  AReporter.Log(TVRKLogLevel::llWarning, "wrn");
  AReporter.Log(TVRKLogLevel::llError, "err");
  AReporter.Summary(1, 3, 1500, 1, 0);
}

}  // namespace vrk::test
