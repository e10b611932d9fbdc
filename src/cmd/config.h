#pragma once

// "config": shows, sets and resets the default settings, and adds the
// program's own directory to, or removes it from, the user's PATH.

#include <functional>
#include <string>

#include "cmd/command.h"

namespace vrk {

class TVrkToolConfig;

class TVrkConfigCommand final : public TBaseCommand {
 public:
  std::string Name() const override { return "config"; }
  std::string ShortDescription() const override { return "View and edit default settings"; }
  const TCommandSyntax& Syntax() const override;

 protected:
  // Exit codes: 0 done (also when nothing had to change), 1 unknown
  // subcommand, missing arguments or a value a known key does not allow,
  // 2 "get" of a key that is not set, 3 the settings or the PATH could not
  // be written (also over a settings file that could not be read).
  int DoExecute() override;

 private:
  // Loads the stored settings; warns when the file could not be read.
  void LoadSettings(TVrkToolConfig& AConfig) const;
  int ShowSettings();
  int GetSetting(const TArgs& APositional);
  int SetSetting(const TArgs& APositional);
  int ResetSettings();
  // Refuses (message, false) a value a known key does not allow; warns
  // about a key the program does not read, naming the closest known key.
  bool CheckSetting(const std::string& AKey, const std::string& AValue) const;
  // Applies the change to the stored settings under their lock and prints
  // ADone; exit code 3 (after the message) when they cannot be saved.
  int SaveChange(const std::function<void(TVrkToolConfig&)>& AChange, const std::string& ADone);
  int InstallPath();
  int UninstallPath();
  // Writes the new PATH value; prints the failure and returns false.
  bool StoreUserPath(const std::string& AValue);
};

// Directory of the running program, without a trailing separator.
std::string ProgramDirectory();
// The form of a PATH entry used for comparing: ASCII letters in lower case,
// "/" as "\", and one trailing separator removed (before and after the swap).
std::string NormalizePathEntry(const std::string& AText);

}  // namespace vrk
