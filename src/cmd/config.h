#pragma once

// "config": shows, sets and resets the default settings, and adds the
// program's own directory to, or removes it from, the user's PATH.

#include <string>

#include "cmd/command.h"

namespace vrk {

class TVrkConfigCommand final : public TBaseCommand {
 public:
  std::string Name() const override { return "config"; }
  std::string ShortDescription() const override { return "View and edit default settings"; }
  const TCommandSpec& Spec() const override;

 protected:
  // Exit codes: 0 done (also when nothing had to change), 1 unknown
  // subcommand or missing arguments, 3 the settings or the PATH could not
  // be written.
  int DoExecute() override;

 private:
  int ShowSettings();
  int SetSetting(const TArgs& APositional);
  int ResetSettings();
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
