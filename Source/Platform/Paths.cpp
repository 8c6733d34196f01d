/*
 * Finds the process's own paths and the user's folders from the system, the environment and the
 * XDG configuration. Failure is reported as an empty string, or false from ChangeDirectory.
 * HomeFolder is the base for the defaults: GetUserFolder tries the user-dirs.dirs file before
 * falling back on it, while DataFolder and CacheFolder try their own variable first. Nothing is
 * cached, so a changed environment shows at the next call. DataFolder is the one lookup that also
 * creates what it returns.
 */
#include "Platform/Paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace Veltrane::Platform
{
    std::string ExecutablePath()
    {
        std::vector<char> buffer(4096);
        for (;;)
        {
            // readlink adds no terminator and cuts a long path without an error. A result that
            // fills the buffer may be cut, so only a shorter one is accepted: 4096 bytes read
            // leads to another try with 8192.
            ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
            if (n < 0) return {};
            if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
            buffer.resize(buffer.size() * 2);
        }
    }

    std::string CurrentDirectory()
    {
        std::vector<char> buffer(1024);
        for (;;)
        {
            if (getcwd(buffer.data(), buffer.size())) return std::string(buffer.data());
            // ERANGE means the buffer was too small; other errors would not go away with a larger
            // one. Doubling from 1024 passes the limit at 2 MiB, which is the last size tried.
            if (errno != ERANGE || buffer.size() > (1u << 20)) return {};
            buffer.resize(buffer.size() * 2);
        }
    }

    bool ChangeDirectory(const std::string& path)
    {
        // The working directory belongs to the whole process, so relative paths used elsewhere
        // change meaning after this call.
        return !path.empty() && chdir(path.c_str()) == 0;
    }

    std::string HomeFolder()
    {
        const char* home = std::getenv("HOME");
        // A relative HOME is passed over, since the result would depend on the working directory.
        if (home && home[0] == '/') return home;
        struct passwd entry;
        struct passwd* found = nullptr;
        // Holds the strings that entry points to, so pw_dir must be copied into the returned
        // string before the buffer goes away. A user without an entry gives a result of 0 with
        // found still null, so both are tested.
        std::vector<char> buffer(16384);
        if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
            found->pw_dir[0] == '/')
            return found->pw_dir;
        return {};
    }

    // Works line by line and skips what does not fit the format. A malformed later line therefore
    // leaves an earlier good value in place.
    std::string ParseUserDirs(std::string_view text, std::string_view key, const std::string& home)
    {
        std::string result;
        size_t start = 0;
        while (start <= text.size())
        {
            size_t end = text.find('\n', start);
            if (end == std::string_view::npos) end = text.size();
            std::string_view line = text.substr(start, end - start);
            // Moved on before the checks, so each continue below goes to the next line. After the
            // last line start is past the end of the text, which stops the loop.
            start = end + 1;

            size_t first = line.find_first_not_of(" \t");
            if (first == std::string_view::npos || line[first] == '#') continue;
            line.remove_prefix(first);
            // The '=' must follow the key directly, so "XDG_DESKTOP_DIR_OLD=" does not match
            // XDG_DESKTOP_DIR. The first test also rejects lines shorter than the key, for which
            // the second substr would throw.
            if (line.substr(0, key.size()) != key || line.substr(key.size(), 1) != "=") continue;
            line.remove_prefix(key.size() + 1);
            while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
            // The length test keeps a lone quote from counting as both the opening and the closing
            // one.
            if (line.size() < 2 || line.front() != '"' || line.back() != '"') continue;
            line = line.substr(1, line.size() - 2);

            // The format allows only "$HOME/..." or an absolute path; backslash escapes a character.
            std::string value;
            if (line.substr(0, 5) == "$HOME")
            {
                if (home.empty()) continue;
                value = home;
                line.remove_prefix(5);
                // Rejects names that merely begin with $HOME, such as "$HOMES/x". A bare "$HOME"
                // passes and gives the home folder itself.
                if (!line.empty() && line.front() != '/') continue;
            }
            else if (line.empty() || line.front() != '/')
                continue;
            for (size_t i = 0; i < line.size(); ++i)
            {
                // Skips the backslash and takes the next character as it is; a backslash at the
                // very end is kept. With home /home/u, "$HOME/My\$Desk/" becomes /home/u/My$Desk
                // once the closing slash is dropped.
                if (line[i] == '\\' && i + 1 < line.size()) ++i;
                value += line[i];
            }
            while (value.size() > 1 && value.back() == '/') value.pop_back();
            result = value; // the last assignment wins, as in a shell
        }
        return result;
    }

    namespace
    {
        std::string ConfigFolder(const std::string& home)
        {
            const char* config = std::getenv("XDG_CONFIG_HOME");
            if (config && config[0] == '/') return config;
            return home.empty() ? std::string() : home + "/.config";
        }

        // Creates the missing parents from the top down: for /a/b/c it tries /a, /a/b and /a/b/c.
        // The search starts at 1 to pass over the root slash. New folders are open to their owner
        // only.
        bool MakeFolders(const std::string& path)
        {
            struct stat st;
            if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
            for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1))
            {
                std::string part = path.substr(0, slash);
                // EEXIST is normal for the upper folders, and also covers another process creating
                // one at the same moment. It is reported for plain files too, hence the final
                // check that the path is a folder.
                if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
                if (slash == std::string::npos) break;
            }
            return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
    }

    std::string GetUserFolder(UserFolder kind)
    {
        std::string home = HomeFolder();
        const char* key = kind == UserFolder::Desktop ? "XDG_DESKTOP_DIR" : "XDG_DOCUMENTS_DIR";
        std::string config = ConfigFolder(home);
        if (!config.empty())
        {
            std::ifstream file(config + "/user-dirs.dirs");
            if (file)
            {
                std::stringstream text;
                text << file.rdbuf();
                std::string found = ParseUserDirs(text.str(), key, home);
                if (!found.empty()) return found;
            }
        }
        // Tested only after the file, because XDG_CONFIG_HOME may lead to an absolute entry even
        // when no home folder is known.
        if (home.empty()) return {};
        return home + (kind == UserFolder::Desktop ? "/Desktop" : "/Documents");
    }

    namespace PathsDetail
    {
        // An XDG base folder: the variable when it holds an absolute path
        // (relative ones are ignored, as the XDG rules say), else the
        // default below the home folder; empty without either.
        std::string XdgFolder(const char* variable, const char* belowHome)
        {
            // Closing slashes are dropped before the return, so "/data//" gives "/data", while "/"
            // alone stays.
            std::string folder;
            const char* value = std::getenv(variable);
            if (value && value[0] == '/')
                folder = value;
            else
            {
                std::string home = HomeFolder();
                if (home.empty()) return {};
                folder = home + belowHome;
            }
            while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
            return folder;
        }
    }

    std::string DataFolder()
    {
        std::string folder = PathsDetail::XdgFolder("XDG_DATA_HOME", "/.local/share");
        return !folder.empty() && MakeFolders(folder) ? folder : std::string();
    }

    std::string CacheFolder()
    {
        return PathsDetail::XdgFolder("XDG_CACHE_HOME", "/.cache");
    }
}
