#pragma once

// Logging base of the format layer and its clients: a level, a callback and
// the delivery rule (debug messages only when enabled, formatted only when
// delivered, and a failing callback never disturbs the caller).

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace vrk {

enum class TVRKLogLevel : uint8_t { llDebug = 0, llInfo = 1, llWarning = 2, llError = 3 };

// Five-character tag of a level in console and log-file lines: "DEBUG",
// "INFO ", "WARN ", "ERROR".
std::string_view LogLevelTag(TVRKLogLevel ALevel);

using TVRKLogEvent = std::function<void(TVRKLogLevel, const std::string&)>;

// Holds a log callback and a debug switch and delivers messages by the rule
// above. Classes that report diagnostics derive from it or embed it.
class TVRKLoggable {
 public:
  const TVRKLogEvent& OnLog() const { return FOnLog; }
  void SetOnLog(TVRKLogEvent AValue) { FOnLog = std::move(AValue); }
  bool DebugEnabled() const { return FDebugEnabled; }
  void SetDebugEnabled(bool AValue) { FDebugEnabled = AValue; }

  // Delivers AText at ALevel to the callback, if any and if enabled.
  void Log(TVRKLogLevel ALevel, const std::string& AText) const;

  // Formats (fmt syntax) only once the message will be delivered.
  template <typename... TArgs>
  void LogFmt(TVRKLogLevel ALevel, fmt::format_string<TArgs...> AFormat, TArgs&&... AArgs) const {
    if (!WillDeliver(ALevel)) return;
    try {
      Deliver(ALevel, fmt::format(AFormat, std::forward<TArgs>(AArgs)...));
    } catch (...) {
      // Logging never fails the operation that logs.
    }
  }

  // True when a message at ALevel would reach the callback.
  bool WillDeliver(TVRKLogLevel ALevel) const {
    return FOnLog && (ALevel != TVRKLogLevel::llDebug || FDebugEnabled);
  }

 private:
  void Deliver(TVRKLogLevel ALevel, const std::string& AText) const;

  TVRKLogEvent FOnLog;
  bool FDebugEnabled = false;
};

// Messages kept to be delivered later, in their order: work done on a worker
// thread records its messages, and the thread that shows results replays
// them at the item's turn.
class TVRKLogRecord {
 public:
  // A callback that appends to this record; the record must outlive it.
  TVRKLogEvent Recorder();
  // Delivers every kept message to AOnLog in order; a raising callback is
  // ignored, as TVRKLoggable ignores it.
  void Replay(const TVRKLogEvent& AOnLog) const;

 private:
  std::vector<std::pair<TVRKLogLevel, std::string>> FMessages;
};

}  // namespace vrk
