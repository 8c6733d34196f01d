/*
 * Cuts and resolves paths as plain text, with the templates in PathTextDetail shared by the wide
 * and narrow overloads. RealPath is the centre: it makes a path absolute through CurrentDir and
 * Core::JoinPath, and resolves dots through Core::SplitPath. RelativePath, ChangeDir and AppPath
 * build on it. The one piece of state is webWorkingFolder, which ChangeDir sets or clears and
 * CurrentDir consults first, so a call to ChangeDir alters what every later relative path resolves
 * to. Nothing here locks that state.
 */
#include "Files/PathText.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Core/Print.h"
#include "Platform/Paths.h"

namespace Veltrane
{
    namespace PathTextDetail
    {
        // Takes the text by value, so the replacement works on a private copy and the caller's
        // string keeps its backslashes.
        template <class S>
        S Slashed(S text)
        {
            for (auto& c : text)
                if (c == '\\') c = '/';
            return text;
        }

        template <class S>
        S StripDirOf(const S& path)
        {
            S text = Slashed(path);
            // Searching after the slashes are unified lets one rfind cover both separators:
            // "maps\old/start.map" gives "start.map", and "maps/" gives an empty name.
            size_t slash = text.rfind('/');
            return slash == S::npos ? text : text.substr(slash + 1);
        }

        template <class S>
        S ExtractDirOf(const S& path)
        {
            S text = Slashed(path);
            size_t slash = text.rfind('/');
            if (slash == S::npos) return S();
            if (slash == 0) return text.substr(0, 1); // a file at the root lies in "/"
            return text.substr(0, slash);
        }

        // Position of the last dot of the last component, or npos.
        template <class S>
        size_t ExtensionDot(const S& text)
        {
            size_t dot = text.rfind('.');
            if (dot == S::npos) return S::npos;
            // A separator after the dot means the dot belongs to a folder: in "dir.v2/readme" the
            // dot at 3 is followed by the "/" at 6, so there is no extension.
            for (size_t i = dot + 1; i < text.size(); ++i)
                if (text[i] == '/' || text[i] == '\\') return S::npos;
            return dot;
        }

        template <class S>
        S StripExtOf(const S& path)
        {
            size_t dot = ExtensionDot(path);
            return dot == S::npos ? path : path.substr(0, dot);
        }

        // Whether a "/"-separated path has a "." or ".." component.
        bool HasDotComponent(std::u16string_view text)
        {
            // The bound is <= so that the piece after a trailing "/" is visited too. With no
            // further slash, start becomes size + 1 and the loop ends.
            for (size_t start = 0; start <= text.size();)
            {
                size_t slash = text.find(u'/', start);
                if (slash == std::u16string_view::npos) slash = text.size();
                std::u16string_view part = text.substr(start, slash - start);
                if (part == u"." || part == u"..") return true;
                start = slash + 1;
            }
            return false;
        }

        // Set by ChangeDir with a web path: relative paths then resolve to web paths.
        WString webWorkingFolder;
    }

    WString StripDir(const WString& path) { return PathTextDetail::StripDirOf(static_cast<const std::u16string&>(path)); }
    String StripDir(const String& path) { return PathTextDetail::StripDirOf(static_cast<const std::string&>(path)); }
    WString StripExt(const WString& path) { return PathTextDetail::StripExtOf(static_cast<const std::u16string&>(path)); }
    String StripExt(const String& path) { return PathTextDetail::StripExtOf(static_cast<const std::string&>(path)); }
    // Only the last extension goes: "/maps/start.tar.gz" becomes "start.tar.gz" and then
    // "start.tar".
    WString StripAll(const WString& path) { return StripExt(StripDir(path)); }
    WString ExtractDir(const WString& path) { return PathTextDetail::ExtractDirOf(static_cast<const std::u16string&>(path)); }
    String ExtractDir(const String& path) { return PathTextDetail::ExtractDirOf(static_cast<const std::string&>(path)); }

    WString ExtractExt(const WString& path)
    {
        size_t dot = PathTextDetail::ExtensionDot(static_cast<const std::u16string&>(path));
        return dot == WString::npos ? WString() : WString(path.substr(dot + 1));
    }

    String ExtractExt(const String& path)
    {
        size_t dot = path.rfind('.');
        return dot == String::npos ? String() : String(path.substr(dot + 1));
    }

    WString FixPath(const WString& path)
    {
        std::u16string text = PathTextDetail::Slashed(static_cast<const std::u16string&>(path));
        // The size test keeps a lone "/" from becoming empty. Only one separator is removed, so
        // "a//" becomes "a/".
        if (text.size() > 1 && text.back() == u'/') text.pop_back();
        return text;
    }

    bool IsUrl(const WString& path)
    {
        std::u16string_view text(path);
        return text.starts_with(u"http://") || text.starts_with(u"https://") || text.starts_with(u"ftp://");
    }

    WString RealPath(const WString& path)
    {
        // Web paths leave before Slashed can touch them, so a backslash or ".." inside one
        // survives.
        if (IsUrl(path)) return path;
        WString text = PathTextDetail::Slashed(static_cast<const std::u16string&>(path));

        if (!text.starts_with(u"/"))
        {
            // "./x" and "x" both hang below the working folder.
            if (text.starts_with(u"./")) text.erase(0, 2);
            WString folder = CurrentDir();
            // Without a folder JoinPath would hand the relative text back as it is, so an unknown
            // working folder has to end here as a failure.
            if (folder.empty()) return WString();
            text = Core::JoinPath(folder, text);
        }

        // Most paths have nothing to resolve: only a trailing "/" goes.
        if (text.starts_with(u"/") && !PathTextDetail::HasDotComponent(text))
        {
            // The root is a single character and must keep its slash.
            if (text.size() > 1 && text.back() == u'/') text.pop_back();
            return text;
        }

        std::vector<WString> parts = Core::SplitPath(text);
        // A trailing "/" yields an empty last piece, which would otherwise put the slash back. The
        // size test spares the single piece of a text without separators.
        if (parts.size() > 1 && parts.back().empty()) parts.pop_back();

        // Walking backwards, each ".." removes the next real component before it.
        std::vector<const WString*> kept;
        // Counts the ".." pieces still waiting for a component to remove. For "/a/b/../c" the walk
        // keeps "c", counts one, drops "b", then keeps "a" and the empty piece before the first
        // "/", giving "/a/c".
        int skip = 0;
        bool rootEaten = false;
        for (size_t i = parts.size(); i-- > 0;)
        {
            const WString& part = parts[i];
            if (part == u".") continue;
            if (part == u"..")
            {
                ++skip;
                continue;
            }
            if (skip > 0)
            {
                --skip;
                // Piece 0 of an absolute path is the empty text before its leading "/". Removing
                // it means climbing above the root, as "/a/../.." does.
                if (i == 0) rootEaten = true;
                continue;
            }
            kept.push_back(&part);
        }
        if (rootEaten || kept.empty()) return WString();

        WString result;
        // kept was filled from the end of the path, so it is read backwards to restore the order.
        for (size_t i = kept.size(); i-- > 0;)
        {
            result += *kept[i];
            if (i > 0) result += u"/";
        }
        // For "/a/.." only the empty first piece is left, and joining it adds no slash.
        if (result.empty()) return WString(u"/"); // the root itself
        // Only an absolute or web path is a result: a ".." that ate the
        // scheme of a web folder leaves neither.
        if (!result.starts_with(u"/") && !IsUrl(result)) return WString();
        return result;
    }

    WString RelativePath(const WString& path, const WString& base)
    {
        WString folder = base.empty() ? CurrentDir() : RealPath(base);
        WString full = RealPath(path);
        // Only the part below the base loses its leading "/": a path outside
        // the base stays absolute.
        if (!folder.empty() && full.Lower().starts_with(folder.Lower()))
        {
            // With the folder "/data", "/data/maps/a.txt" first becomes "/maps/a.txt" and then
            // "maps/a.txt". The folder itself gives an empty text.
            full.erase(0, folder.size());
            if (full.starts_with(u"/")) full.erase(0, 1);
        }
        return full;
    }

    WString CurrentDir()
    {
        // A web folder hides the process's directory until ChangeDir is given a path that is not a
        // web path.
        if (!PathTextDetail::webWorkingFolder.empty()) return PathTextDetail::webWorkingFolder;
        WString folder;
        std::string system = Platform::CurrentDirectory();
        if (system.empty() || !Core::FromSystemPath(system, folder))
        {
            Print(WString(u"Warning: Failed to get current directory. Check directory permissions."));
            return WString();
        }
        return folder;
    }

    bool ChangeDir(const WString& path)
    {
        if (IsUrl(path))
        {
            // The web folder is stored as text without being checked, and the process's own
            // directory stays where it is.
            PathTextDetail::webWorkingFolder = path;
            return true;
        }
        // Cleared before RealPath runs, so that a relative path is taken from the process's
        // directory and not from the old web folder. It stays cleared when the change fails.
        PathTextDetail::webWorkingFolder.clear();
        WString full = RealPath(path);
        if (full.empty()) return false;
        return Platform::ChangeDirectory(Core::SystemPath(full));
    }

    WString GetPath(int kind)
    {
        std::string folder;
        switch (kind)
        {
        case PATH_DESKTOP: folder = Platform::GetUserFolder(Platform::UserFolder::Desktop); break;
        case PATH_DOCUMENTS: folder = Platform::GetUserFolder(Platform::UserFolder::Documents); break;
        case PATH_PROGRAMDATA: folder = Platform::DataFolder(); break;
        default: return WString();
        }
        WString result;
        if (folder.empty() || !Core::FromSystemPath(folder, result)) return WString();
        return result;
    }

    WString AppPath()
    {
        WString path;
        // FromSystemPath has to succeed before the path is resolved, otherwise RealPath would turn
        // the cleared text into the working folder.
        if (!Core::FromSystemPath(Platform::ExecutablePath(), path)) return WString();
        return RealPath(path);
    }

    WString AppDir() { return ExtractDir(AppPath()); }

    namespace Core
    {
        std::string SystemPath(const WString& path)
        {
            return Utf16ToUtf8(PathTextDetail::Slashed(static_cast<const std::u16string&>(path)));
        }

        bool FromSystemPath(const std::string& text, WString& path)
        {
            try
            {
                path = WString(text);
            }
            catch (const std::range_error&)
            {
                // Cleared so that a caller who ignores the result finds an empty path and not an
                // earlier value.
                path.clear();
                return false;
            }
            return true;
        }

        std::vector<WString> SplitPath(const WString& path)
        {
            std::vector<WString> parts;
            size_t start = 0;
            for (;;)
            {
                // There is one more piece than there are separators, so the result is never empty:
                // an empty path gives one empty piece. RealPath relies on the empty pieces to
                // rebuild the leading "/".
                size_t slash = path.find(u'/', start);
                if (slash == WString::npos)
                {
                    parts.emplace_back(path.substr(start));
                    break;
                }
                parts.emplace_back(path.substr(start, slash - start));
                start = slash + 1;
            }
            return parts;
        }

        WString JoinPath(const WString& folder, const WString& name)
        {
            if (folder.empty()) return name;
            if (folder.ends_with(u"/")) return folder + name;
            return folder + u"/" + name;
        }
    }
}
