#pragma once

// Per-user folders.

#include <filesystem>

namespace vrk {

// The user's home folder: HOME when set and not empty, else the account's
// home from the user database. Empty when neither is known.
std::filesystem::path UserHomeDirectory();

// The folder for per-user settings: an absolute APPDATA, else an absolute
// XDG_CONFIG_HOME, else <home>/.config. Empty when no home is known;
// never a path relative to the working directory.
std::filesystem::path UserSettingsDirectory();

}  // namespace vrk
