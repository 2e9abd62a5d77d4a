// Shell-folder stand-in: the per-user folders and the temporary folder, found by the XDG
// base-directory rules as the desktop's own lookup does (the program itself reads no environment).
//   local application data:   $XDG_DATA_HOME, else ~/.local/share
//   roaming application data: $XDG_CONFIG_HOME, else ~/.config
//   temporary folder:         $TMPDIR, else /tmp
// A variable that is unset, empty or not an absolute path is ignored. The home folder is $HOME, else
// the user database's entry. Paths are Linux paths in UTF-16, without a trailing '/'.
#pragma once

#include <string>

namespace platform {

enum class ShellFolder { LocalAppData, RoamingAppData };

// The folder, created with all its levels when `create` is set and it is missing. Empty when no home
// folder is known or the creation fails.
std::u16string shellFolderPath(ShellFolder folder, bool create);

// The temporary folder.
std::u16string tempFolderPath();

}  // namespace platform
