#pragma once

#include <string>
#include <string_view>

namespace Veltrane::Platform
{
    // All paths here are UTF-8 with forward slashes.

    // Absolute path of the running executable.
    std::string ExecutablePath();

    // The process's working directory; empty when the system cannot report it.
    std::string CurrentDirectory();
    bool ChangeDirectory(const std::string& path);

    // $HOME, else the home folder of the password database; empty when neither is known.
    std::string HomeFolder();

    enum class UserFolder
    {
        Desktop,
        Documents
    };

    // The desktop or documents folder of the XDG user directories, else
    // $HOME/Desktop or $HOME/Documents; empty without a home folder.
    std::string GetUserFolder(UserFolder kind);

    // The value of a key ("XDG_DESKTOP_DIR") in the text of a user-dirs.dirs
    // file, with a leading "$HOME" replaced by the home folder. Empty when the
    // key is missing or its value is neither absolute nor under $HOME.
    std::string ParseUserDirs(std::string_view text, std::string_view key, const std::string& home);

    // The per-user data folder ($XDG_DATA_HOME, else ~/.local/share), created
    // when missing; empty when it cannot be formed or created.
    std::string DataFolder();

    // The per-user cache folder ($XDG_CACHE_HOME when it is absolute, else
    // ~/.cache), not created here; empty without a home folder.
    std::string CacheFolder();
}
