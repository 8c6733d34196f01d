#pragma once

#include <string>
#include <vector>

#include "Core/String.h"
#include "Core/WString.h"

namespace Veltrane
{
    // Special folders for GetPath.
    enum PathId
    {
        PATH_DESKTOP = 0,
        PATH_DOCUMENTS = 1,
        PATH_PROGRAMDATA = 2
    };

    // Path text. "/" and "\" are both accepted; results use "/" (StripExt
    // keeps its argument's separators). An absolute path starts with "/".
    // Web paths ("http://", "https://", "ftp://") pass RealPath unchanged.

    // The text after the last separator, or the whole text.
    WString StripDir(const WString& path);
    String StripDir(const String& path);
    // The path without the extension of its last component.
    WString StripExt(const WString& path);
    String StripExt(const String& path);
    WString StripAll(const WString& path);
    // The text before the last separator (no trailing "/"); "/" for a file at
    // the root; empty when there is no separator.
    WString ExtractDir(const WString& path);
    String ExtractDir(const String& path);
    // The extension of the last component without its dot, or empty. The
    // narrow form takes the text after the last dot without that check.
    WString ExtractExt(const WString& path);
    String ExtractExt(const String& path);
    // "\" made "/" and one trailing "/" removed (a lone "/" stays).
    WString FixPath(const WString& path);
    bool IsUrl(const WString& path);
    // The absolute path with "." and ".." resolved; relative paths are taken
    // from CurrentDir(). Empty when a ".." climbs above the root or the
    // working folder is unknown.
    WString RealPath(const WString& path);
    // The path relative to the base (empty base: the working folder); a path
    // outside the base comes back absolute. The base is a plain text prefix
    // compared ignoring case.
    WString RelativePath(const WString& path, const WString& base = WString());

    // The web working folder when one is set, else the process's working
    // directory; empty (after a warning) when it cannot be read.
    WString CurrentDir();
    // A web path becomes the web working folder; any other path clears it and
    // becomes the process's working directory.
    bool ChangeDir(const WString& path);

    // A special folder (PATH_DESKTOP, PATH_DOCUMENTS, PATH_PROGRAMDATA: the
    // user's data folder, created when missing); empty for anything else.
    WString GetPath(int kind);
    // The running executable and its folder.
    WString AppPath();
    WString AppDir();

    namespace Core
    {
        // A path as the system's calls take it: UTF-8 with "\" made "/".
        std::string SystemPath(const WString& path);
        // A name from the system; false when it is not valid UTF-8.
        bool FromSystemPath(const std::string& text, WString& path);
        // The pieces between the "/" separators, empty ones included ("/a" gives "" and "a").
        std::vector<WString> SplitPath(const WString& path);
        // folder + "/" + name, without doubling the separator of a root folder.
        WString JoinPath(const WString& folder, const WString& name);
    }
}
