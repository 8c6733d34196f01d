/*
 * Registers the path, file and system functions as Lua globals, in three groups that
 * BindFileFunctions runs one after another on the same state. The bindings are thin lambdas: their
 * parameter types tell the binding layer what to read from the script, and std::optional marks
 * arguments that a script may leave out. The defaults for those are chosen here, so a change to
 * one changes what existing scripts get.
 */
#include "Files/FileBindings.h"

#include <optional>

#include "Core/Time.h"
#include "Files/FileSystem.h"
#include "Files/JsonFiles.h"
#include "Files/PathText.h"
#include "Files/Stream.h"
#include "Files/SystemServices.h"
#include "Scripting/LuaBinding.h"

namespace Veltrane::Core
{
    namespace FileBindingsDetail
    {
        void BindPathText(lua_State* L)
        {
            Lua::Function(L, "CurrentDir", [] { return CurrentDir(); });
            Lua::Function(L, "AppDir", [] { return AppDir(); });
            Lua::Function(L, "AppPath", [] { return AppPath(); });
            // Lists a folder for each named part of the path to find its stored spelling; the
            // result is empty as soon as one part matches nothing.
            Lua::Function(L, "CasedPath", [](const WString& path) { return CasedPath(path); });
            Lua::Function(L, "RealPath", [](const WString& path) { return RealPath(path); });
            Lua::Function(L, "StripDir", [](const WString& path) { return StripDir(path); });
            Lua::Function(L, "StripExt", [](const WString& path) { return StripExt(path); });
            Lua::Function(L, "StripAll", [](const WString& path) { return StripAll(path); });
            // The narrow form: the bytes come back exactly as given.
            Lua::Function(L, "ExtractDir", [](const String& path) { return ExtractDir(path); });
            Lua::Function(L, "ExtractExt", [](const WString& path) { return ExtractExt(path); });
            // Without a base, RelativePath receives an empty one.
            Lua::Function(L, "RelativePath", [](const WString& path, std::optional<WString> base) {
                return RelativePath(path, base.value_or(WString()));
            });
            // Takes one of the PATH_ constants registered below.
            Lua::Function(L, "GetPath", [](int kind) { return GetPath(kind); });
            Lua::Constant(L, "PATH_DOCUMENTS", static_cast<lua_Integer>(PATH_DOCUMENTS));
            Lua::Constant(L, "PATH_PROGRAMDATA", static_cast<lua_Integer>(PATH_PROGRAMDATA));
            Lua::Constant(L, "PATH_DESKTOP", static_cast<lua_Integer>(PATH_DESKTOP));
        }

        void BindFileSystem(lua_State* L)
        {
            // Packages are searched unless the script passes false, so FileType("a.txt") can
            // report a file that is not on disk.
            Lua::Function(L, "FileType", [](const WString& path, std::optional<bool> packages) {
                return FileType(path, packages.value_or(true));
            });
            // Returns 0 for a missing file as well as for an empty one, so a script has to ask
            // FileType to tell them apart.
            Lua::Function(L, "FileSize", [](const WString& path) { return static_cast<lua_Integer>(FileSize(path, true)); });
            // An entry found in a package reports the time of the package file itself.
            Lua::Function(L, "FileTime", [](const WString& path) { return static_cast<lua_Integer>(FileTime(path, true)); });
            // Names come back without their folder, sorted ignoring case.
            Lua::Function(L, "LoadDir", [](const WString& path, std::optional<bool> packages) {
                return LoadDir(path, packages.value_or(true));
            });
            // The flags are fixed at 0 and scripts cannot set them: bit 0x20000 would keep the
            // read out of packages.
            Lua::Function(L, "ReadFile", [](const WString& path) { return ReadFile(path, 0); });
            Lua::Function(L, "WriteFile", [](const WString& path) { return WriteFile(path); });
            // Creates the file first when the name is not a file yet. A name held only by a
            // package gives null, because the stream is opened on disk.
            Lua::Function(L, "OpenFile", [](const WString& path) { return OpenFile(path); });
            Lua::Function(L, "CreateFile", [](const WString& path) { return CreateFile(path); });
            // Raises a runtime error when both names lead to the same file on disk; failing to
            // open either file only returns false.
            Lua::Function(L, "CopyFile", [](const WString& from, const WString& to) { return CopyFile(from, to); });
            // The bytes exactly as stored.
            Lua::Function(L, "LoadString", [](const WString& path) { return LoadString(path); });
            // True only for something on disk whose name begins with a dot.
            Lua::Function(L, "FileHidden", [](const WString& path) { return FileHidden(path); });
            // This and ShowFile report failure for every path; they stay registered so that
            // scripts can call them.
            Lua::Function(L, "HideFile", [](const WString& path) { return HideFile(path); });
            Lua::Function(L, "ShowFile", [](const WString& path) { return ShowFile(path); });
            Lua::Function(L, "DeleteFile", [](const WString& path) { return DeleteFile(path); });
            Lua::Function(L, "RenameFile", [](const WString& from, const WString& to) { return RenameFile(from, to); });
            // By default only the last folder is made. With recursive set, "a/b/c" makes a, then
            // a/b, then a/b/c, passing over those that exist.
            Lua::Function(L, "CreateDir", [](const WString& path, std::optional<bool> recursive) {
                return CreateDir(path, recursive.value_or(false));
            });
            // Scripts remove only empty folders.
            Lua::Function(L, "DeleteDir", [](const WString& path) { return DeleteDir(path, false); });
            Lua::Function(L, "OpenDir", [](const WString& path) { return OpenDir(path); });
            Lua::Function(L, "RunFile", [](const WString& file, std::optional<WString> parameters) {
                return RunFile(file, parameters.value_or(WString()));
            });
        }

        void BindSystem(lua_State* L)
        {
            Lua::Function(L, "RequestDir", [](std::optional<WString> title, std::optional<WString> folder) {
                return RequestDir(title.value_or(WString(u"Open Folder")), folder.value_or(WString()));
            });
            // Filters count from 1 in scripts.
            Lua::Function(L, "RequestFile",
                          [](std::optional<WString> title, std::optional<WString> file, std::optional<WString> filter,
                             std::optional<int> defaultfilter, std::optional<bool> save) {
                              // A script's filter 1 becomes index 0 and 3 becomes 2; leaving it
                              // out selects the same filter as passing 1.
                              return RequestFile(title.value_or(WString(u"Open File")), file.value_or(WString()),
                                                 filter.value_or(WString(u"All Files:*")),
                                                 defaultfilter ? *defaultfilter - 1 : 0, save.value_or(false));
                          });
            // A second argument that is no stream counts as none.
            Lua::Function(
                L, "Command", [](const WString& command) { return Command(command); },
                [](const WString& command, std::shared_ptr<Stream> stream) { return Command(command, stream); },
                [](const WString& command, LuaReference) { return Command(command); });
            Lua::Function(L, "Uuid", [] { return Uuid(); });
            // No return in the body, so the script gets no result.
            Lua::Function(L, "Sleep", [](int milliseconds) { Sleep(milliseconds); });
            Lua::Function(L, "GetMemoryUsage", [] { return static_cast<lua_Integer>(GetMemoryUsage()); });
            Lua::Function(L, "Millisecs", [] { return static_cast<lua_Integer>(Millisecs()); });
            // Calls Millisecs too, so both names give scripts the same count.
            Lua::Function(L, "CurrentTime", [] { return static_cast<lua_Integer>(Millisecs()); });
        }
    }

    void BindFileFunctions(lua_State* L)
    {
        FileBindingsDetail::BindPathText(L);
        FileBindingsDetail::BindFileSystem(L);
        FileBindingsDetail::BindSystem(L);
    }
}
