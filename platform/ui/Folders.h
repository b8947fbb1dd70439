// The settings folders of the panel's framework on this system.
//
// The framework keeps machine-wide settings in the platform's common application-data folder
// and per-user settings in the local application-data folder, each with its own company and
// product folders below. Here:
//   - common: the machine-state folder the package already keeps its machine-wide data in
//     ($MACHINE_STATE_DIR, else $XDG_STATE_HOME/driverpackage, else
//     ~/.local/state/driverpackage), writable by the user who runs the package, as the
//     framework writes its renderer choice there;
//   - local: $XDG_CONFIG_HOME, else ~/.config (the settings files are configuration);
//   - user data: $XDG_DATA_HOME, else ~/.local/share, for per-user files that are not
//     settings.
// An XDG variable counts only when it holds an absolute path (the base directory rules); the
// home folder is $HOME, else the user's entry in the password database. With `create` the
// folder is made when missing (mode 0700, parents as needed), as the platform's call with
// its create flag does. A folder that cannot be had gives an empty text, never "/" or a
// relative path, so callers cannot take the root or the working folder for it.
#pragma once

#include <string>

namespace ui {

std::string CommonAppDataFolder(bool create = false);
std::string LocalAppDataFolder(bool create = false);
std::string UserDataFolder(bool create = false);

}  // namespace ui
