// A package-format plugin for the package tests. Its archives are text
// files: a first line "VPAK", then one entry per line as name=content.
// Built in three kinds (PACKAGE_KIND): a full one, one without WriteStream,
// and one whose PackageValid turns every file down.

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "PluginSDK/PluginEntryPoints.h"

#define PACKAGE_FULL 1
#define PACKAGE_READONLY 2
#define PACKAGE_REJECT 3

namespace
{
    // One loaded package, kept wholly in memory. Both maps use the same lower-case keys and must
    // be changed together, since lookups use the first and listings the second.
    struct Archive
    {
        std::map<std::string, std::string> entries; // by lower-case name
        std::map<std::string, std::string> names;   // lower-case name to stored name
        // Result of the last LoadDir or ListFiles. GetLoadedFile returns pointers into these
        // strings, so they hold only until the next listing or FreePackage.
        std::vector<std::u16string> listing;
    };

    int opened = 0;
    int freed = 0;

    // Each UTF-16 unit outside ASCII becomes "?", so a surrogate pair gives two. Null gives an
    // empty text.
    std::string Narrow(const char16_t* text)
    {
        std::string result;
        for (; text && *text; ++text) result.push_back(*text < 128 ? static_cast<char>(*text) : '?');
        return result;
    }

    // Changes ASCII letters only and keeps the length, which LoadDir relies on when it cuts a
    // stored name by the length of a lower-case prefix.
    std::string Lower(std::string text)
    {
        for (char& c : text)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return text;
    }

    std::u16string Wide(const std::string& text)
    {
        return std::u16string(text.begin(), text.end());
    }

    bool ReadText(const char16_t* path, std::string& text)
    {
        // Binary mode keeps line breaks as they are stored, so the check for "VPAK\n" sees the
        // file's real bytes.
        std::FILE* file = std::fopen(Narrow(path).c_str(), "rb");
        if (!file) return false;
        char block[4096];
        size_t count;
        while ((count = std::fread(block, 1, sizeof block, file)) > 0) text.append(block, count);
        std::fclose(file);
        return true;
    }

    // A handle is the address of an Archive stored as an integer, so it must come from LoadPackage
    // and not be used after FreePackage.
    Archive* Of(uint64_t handle)
    {
        return reinterpret_cast<Archive*>(handle);
    }
}

extern "C"
{
    void PackagePluginState(int* openedPackages, int* freedPackages)
    {
        *openedPackages = opened;
        *freedPackages = freed;
    }

    int GetPluginInfo(char* buffer, int capacity)
    {
        // Static, so the text is put together once, on the first call. The kind in the title tells
        // the builds apart.
        static const std::string text =
            std::string(R"({"KessrinPlugin": {"title": "Test packages )") + std::to_string(PACKAGE_KIND) +
            R"(", "package": {"createFileExtensions": ["pak"]}}})";
        int length = static_cast<int>(text.size());
        if (length <= capacity) text.copy(buffer, text.size());
        return length;
    }

    int PackageValid(const char16_t* path)
    {
        if (PACKAGE_KIND == PACKAGE_REJECT) return 0;
        std::string text;
        // Searching backwards from position 0 can only match at the start, which makes this a
        // prefix test.
        return ReadText(path, text) && text.rfind("VPAK\n", 0) == 0;
    }

    uint64_t LoadPackage(const char16_t* path)
    {
        std::string text;
        // 0 stands for failure; a real handle is never 0, as it comes from new.
        if (!ReadText(path, text) || text.rfind("VPAK\n", 0) != 0) return 0;
        auto* archive = new Archive;
        // Skips the five characters of "VPAK\n".
        size_t start = 5;
        while (start < text.size())
        {
            size_t end = text.find('\n', start);
            // The last line may end without a line break.
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(start, end - start);
            // The first "=" splits the line, so content may contain more of them: "a=b=c" is entry
            // "a" with "b=c". Lines without one are skipped.
            size_t equals = line.find('=');
            if (equals != std::string::npos)
            {
                std::string name = line.substr(0, equals);
                // Names that differ only in case share a key, and the later line wins.
                archive->entries[Lower(name)] = line.substr(equals + 1);
                archive->names[Lower(name)] = name;
            }
            start = end + 1;
        }
        ++opened;
        return reinterpret_cast<uint64_t>(archive);
    }

    void FreePackage(uint64_t handle)
    {
        ++freed;
        delete Of(handle);
    }

    int FileType(uint64_t handle, const char16_t* path)
    {
        std::string name = Lower(Narrow(path));
        // 2 means folder, 1 file and 0 neither. The empty path is the root.
        if (name.empty()) return 2;
        if (Of(handle)->entries.count(name)) return 1;
        // Folders are not stored but follow from the names: "Dir/a.txt" makes "dir" a folder. The
        // added slash keeps "di" from matching.
        for (const auto& entry : Of(handle)->entries)
            if (entry.first.rfind(name + "/", 0) == 0) return 2;
        return 0;
    }

    int FileSize(uint64_t handle, const char16_t* path)
    {
        std::string name = Lower(Narrow(path));
        // A fixed name that reports a size below zero, whether or not the package has such an
        // entry.
        if (name == "negative") return -5;
        auto found = Of(handle)->entries.find(name);
        return found == Of(handle)->entries.end() ? 0 : static_cast<int>(found->second.size());
    }

    int ReadStream(uint64_t handle, const char16_t* path, void* data, uint64_t size)
    {
        auto found = Of(handle)->entries.find(Lower(Narrow(path)));
        // The caller must ask for exactly the entry's size; any other size fails and copies
        // nothing.
        if (found == Of(handle)->entries.end() || found->second.size() != size) return 0;
        found->second.copy(static_cast<char*>(data), size);
        return 1;
    }

#if PACKAGE_KIND != PACKAGE_READONLY
    // Adds or replaces the entry in memory only; the archive file is not written.
    int WriteStream(uint64_t handle, const char16_t* path, const void* data, uint64_t size)
    {
        std::string name = Narrow(path);
        Of(handle)->entries[Lower(name)] = std::string(static_cast<const char*>(data), size);
        Of(handle)->names[Lower(name)] = name;
        return 1;
    }
#endif

    int LoadDir(uint64_t handle, const char16_t* path, int flags)
    {
        std::string folder = Lower(Narrow(path));
        // An empty prefix matches every name, so the root needs no separate case.
        std::string prefix = folder.empty() ? "" : folder + "/";
        std::map<std::string, std::string> children;
        for (const auto& entry : Of(handle)->names)
        {
            if (entry.first.rfind(prefix, 0) != 0) continue;
            std::string rest = entry.second.substr(prefix.size());
            // Keeps the part up to the next slash; the map merges repeats. Listing the root with
            // "a/x", "a/y" and "b" gives "a" and "b".
            children[Lower(rest.substr(0, rest.find('/')))] = rest.substr(0, rest.find('/'));
        }
        Of(handle)->listing.clear();
        for (const auto& child : children) Of(handle)->listing.push_back(Wide(child.second));
        return static_cast<int>(Of(handle)->listing.size());
    }

    // Lists every entry by its full stored name, in the order of the lower-case keys.
    int ListFiles(uint64_t handle)
    {
        Of(handle)->listing.clear();
        for (const auto& entry : Of(handle)->names) Of(handle)->listing.push_back(Wide(entry.second));
        return static_cast<int>(Of(handle)->listing.size());
    }

    const char16_t* GetLoadedFile(uint64_t handle, int index)
    {
        auto& listing = Of(handle)->listing;
        // An index out of range gives an empty text, not null.
        return index >= 0 && index < static_cast<int>(listing.size()) ? listing[size_t(index)].c_str() : u"";
    }
}
