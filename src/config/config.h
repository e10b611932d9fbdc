#pragma once

// The program's persistent settings: a flat map from dotted key names to text
// values, kept on disk as a nested JSON document (config.json in the folder
// "vrktool" of the user's settings directory). Commands create a store, Load
// it, read what they need and let it go; nothing is shared or cached.

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vrk {

// The keys the program reads.
constexpr const char* kConfigOutputFormat = "output.format";      // "vrk4" (any case) or VRK5
constexpr const char* kConfigOutputOverlap = "output.overlap";    // "overwrite" (any case) or skip
constexpr const char* kConfigExportDecimalSep = "export.decimal_sep";
constexpr const char* kConfigExportEncoding = "export.encoding";
constexpr const char* kConfigCacheEnabled = "cache.enabled";       // "false" (any case): no sidecars
constexpr const char* kConfigCacheAutoBuild = "cache.auto_build";
constexpr const char* kConfigMergeMaxMemory = "merge.max_memory";  // a size such as "512M"

class TVrkToolConfig {
 public:
  // Holds the known keys with their defaults.
  TVrkToolConfig();

  // Removes every entry, then adds the known keys with their defaults.
  void Reset();

  // Path of the settings file: <settings directory>/vrktool/config.json,
  // where the settings directory is an absolute APPDATA, else
  // XDG_CONFIG_HOME, else ~/.config. Empty when no such directory is known.
  static std::filesystem::path ConfigFilePath();

  // The stored value; empty when the key is absent. Keys are case-sensitive.
  std::string Get(const std::string& AKey) const;
  // Adds the key or replaces its value. Neither is validated.
  void SetValue(const std::string& AKey, const std::string& AValue);
  bool ContainsKey(const std::string& AKey) const;
  // The known keys in their fixed order, then every other key in
  // ascending ordinal order of UTF-16 code units.
  std::vector<std::string> Keys() const;

  // Resets to defaults, then overlays the settings file when it exists.
  // Never fails: an unreadable, non-UTF-8 or malformed file, or one whose
  // root is not an object, leaves the defaults and is named by LoadError.
  void Load();
  // Why the existing settings file could not be taken over by the last
  // Load ("<path>: <reason>"); empty when it was, or when there is none.
  // Reset clears it.
  const std::string& LoadError() const { return FLoadError; }
  // Writes the whole content to the settings file, creating its folder when
  // needed. The new file is written beside the old one and renamed over it,
  // so a failure leaves the previous settings intact. Refuses (EInOutError)
  // while LoadError is set, so a file that could not be read is never
  // replaced by defaults. Raises EInOutError (or EFileNotFound) with the
  // system's message.
  void Save() const;
  // Loads, applies AChange and saves while holding the lock on the settings
  // folder, so that changes of other processes in between are not lost.
  // Raises as Save.
  void Modify(const std::function<void(TVrkToolConfig&)>& AChange);
  // True unless the setting "cache.enabled" is "false" (any case): without
  // it, commands neither read nor write sidecars.
  bool CacheEnabled() const;
  // The document Save writes (pretty JSON, two-space indentation, no final
  // line break), with ALineBreak between lines; the file uses CR LF.
  std::string AsJson(std::string_view ALineBreak = "\r\n") const;

  // Known keys, their defaults and what they mean, in their fixed order.
  struct TKnownKey {
    const char* Key;
    const char* Default;
    const char* Description;
    // The values the program understands, in lower case; empty when any
    // text will do. Values are compared ignoring case.
    std::vector<std::string> Allowed;
  };
  static const std::vector<TKnownKey>& KnownKeys();

 private:
  // Stores full key -> text for every member of a JSON object text, nested
  // objects flattened to dotted keys, in document order. Does nothing when
  // the text is not a JSON document whose root is an object, and returns
  // why; empty when it was taken over.
  std::string ImportText(const std::string& AText);

  std::map<std::string, std::string> FValues;
  std::string FLoadError;
};

}  // namespace vrk
