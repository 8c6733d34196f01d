// The script faces of the file layer: streams, buffers, processes,
// packages, plugins and folder watchers, and the path, file, system and
// web globals.

#include "Scripting/FileBindings.h"

#include <optional>

#include "Files/Buffer.h"
#include "Files/BufferStream.h"
#include "Files/FileSystem.h"
#include "Files/FileSystemWatcher.h"
#include "Files/JsonFiles.h"
#include "Files/Package.h"
#include "Files/PathText.h"
#include "Files/PipeStream.h"
#include "Files/Plugin.h"
#include "Files/Process.h"
#include "Files/Stream.h"
#include "Files/StreamBuffer.h"
#include "Files/SystemServices.h"
#include "Files/WebPaths.h"
#include "Core/IntegerArithmetic.h"
#include "Math/MathFunctions.h"
#include "Scripting/LuaBinding.h"

namespace Veltrane
{
    // "StreamClass", "BufferStreamClass" and the globals "Stream" and
    // "CreateBufferStream".
    void BindStream(lua_State* L)
    {
        using BufferPtr = std::shared_ptr<Buffer>;
        // Each name becomes an entry in the StreamClass table, where IndexHandler finds it when a
        // script calls a method on a stream. Engine methods whose arguments suit Lua as they are
        // get bound directly; a lambda stands in where an argument may be left out or has to
        // arrive as another type. ReadString() without a length, for instance, calls
        // ReadString(0).
        Lua::Class<Stream>(L, "StreamClass")
            .Method("Align", &Stream::Align)
            .Method("ReadInt", &Stream::ReadInt)
            .Method("ReadByte", &Stream::ReadByte)
            .Method("ReadShort", &Stream::ReadShort)
            .Method("ReadFloat", &Stream::ReadFloat)
            .Method("ReadDouble", &Stream::ReadDouble)
            .Method("ReadString", [](Stream& self, std::optional<int> length) { return self.ReadString(length.value_or(0)); })
            .Method("ReadLine", &Stream::ReadLine)
            // Scripts pass buffers, never raw addresses, so every write is
            // checked against the buffer's size.
            .Method("Write", [](Stream& self, const BufferPtr& buffer, uint64_t offset, uint64_t count) {
                return self.Write(buffer, offset, count);
            })
            .Method("WriteInt", &Stream::WriteInt)
            .Method("WriteFloat", &Stream::WriteFloat)
            .Method("WriteDouble", &Stream::WriteDouble)
            .Method("WriteShort", &Stream::WriteShort)
            .Method("WriteByte", &Stream::WriteByte)
            .Method("WriteString", [](Stream& self, const String& text, std::optional<bool> terminate) {
                // Termination is on unless the script passes false, so WriteString("ab") and
                // WriteString("ab", true) do the same.
                self.WriteString(text, terminate.value_or(true));
            })
            .Method("WriteLine", [](Stream& self, const String& text) { self.WriteLine(text); })
            .Method("GetPosition", &Stream::GetPosition)
            .Method("GetSize", &Stream::GetSize)
            .Method("Eof", &Stream::Eof)
            .Method("Seek", &Stream::Seek)
            .Method("Close", &Stream::Close)
            .Method("Flush", &Stream::Flush)
            .Method("GetPackage", &Stream::GetPackage);

        // Must follow StreamClass: naming a base whose class table does not exist yet throws
        // std::logic_error. The base link gives a BufferStream all the methods above, and it also
        // makes this class one level deeper, so RealClass prefers it when such an object reaches
        // Lua through a plain Stream pointer.
        Lua::Class<BufferStream>(L, "BufferStreamClass")
            .Base<Stream>()
            .Field("data", &BufferStream::data);

        // A conversion rather than a constructor: it hands back the stream its argument already
        // holds. The variadic parameter lets a script call Stream() with nothing at all and get
        // nil instead of an argument error.
        Lua::Function(L, "Stream", [](Lua::Variadic value) -> std::shared_ptr<Stream> {
            // The count is tested first because with no arguments there is no stack slot to read.
            // A null pointer reaches the script as nil, since PushObject pushes nil for an empty
            // shared_ptr.
            return value.count > 0 ? Lua::ToShared<Stream>(value.L, value.first) : nullptr;
        });
        // Two forms under one name: without arguments the engine makes the stream on its own, with
        // one argument the stream is made from the script's buffer.
        Lua::Function(L, "CreateBufferStream",
            []() { return CreateBufferStream(); },
            [](const BufferPtr& buffer) { return CreateBufferStream(buffer); });
    }

    // Builds what a debugger shows for a buffer. DebugTableOf walks from an object's class towards
    // its bases and stops at the first one with such a function, so a StreamBuffer, which has none
    // of its own, ends up here as well.
    LuaReference BufferDebug(Buffer& self, lua_State* L)
    {
        // Starts from Object's table, which holds the script fields. Asking for the table of
        // Buffer itself would lead straight back into this function and never end.
        LuaReference table = Lua::DebugTableAs<Object>(self, L);
        // Set after the script fields are in place, so a script field that is also called "size"
        // gives way to the real size.
        Lua::SetField(table, "size", self.GetSize());
        return table;
    }

    // "BufferClass", "StreamBufferClass" and the buffer globals.
    void BindBuffer(lua_State* L)
    {
        using std::optional;
        using BufferPtr = std::shared_ptr<Buffer>;
        // Scripts never see raw addresses: "Data" hands out the buffer itself,
        // and whatever takes an address takes a buffer instead.
        Lua::Class<Buffer>(L, "BufferClass")
            .DebugTable<&BufferDebug>()
            .Method("Data", [](Buffer& self) { return self.Data() ? self.Cast<Buffer>() : nullptr; })
            .Method("GetSize", &Buffer::GetSize)
            .Method("Resize", [](Buffer& self, uint64_t newsize) { return self.Resize(newsize, false); })
            .Method("PokeByte", &Buffer::PokeByte)
            .Method("PokeShort", &Buffer::PokeShort)
            .Method("PokeInt", &Buffer::PokeInt)
            .Method("PokeFloat", &Buffer::PokeFloat)
            .Method("PokeString", [](Buffer& self, uint64_t offset, const String& text) { self.PokeString(offset, text); })
            .Method("PeekByte", &Buffer::PeekByte)
            .Method("PeekShort", &Buffer::PeekShort)
            .Method("PeekInt", &Buffer::PeekInt)
            .Method("PeekFloat", &Buffer::PeekFloat)
            .Method("PeekString", &Buffer::PeekString)
            .Method("Save", &Buffer::Save);
        // Adds no members of its own. The base link supplies the peek, poke and size methods as
        // well as the debug table, so BufferClass has to be registered first.
        Lua::Class<StreamBuffer>(L, "StreamBufferClass").Base<Buffer>();

        // CreateBuffer() is the same as CreateBuffer(0), and a script can grow the buffer later
        // with Resize.
        Lua::Function(L, "CreateBuffer", [](optional<uint64_t> size) { return CreateBuffer(size.value_or(0)); });
        Lua::Function(L, "CreateStaticBuffer",
                      [](const BufferPtr& source, uint64_t size) { return Core::CreateCheckedView(source, size); });
        // The flags travel as a plain int with 0 as the default, unlike LoadPackage and
        // LoadPlugin, which convert theirs to LoadFlags and fall back on LOAD_DEFAULT.
        Lua::Function(L, "LoadBuffer", [](const WString& path, optional<int> flags) { return LoadBuffer(path, flags.value_or(0)); });
        // Either the stream alone or the stream with both offset and length. There is no form for
        // an offset without a length.
        Lua::Function(L, "CreateStreamBuffer",
            [](const std::shared_ptr<Stream>& stream) { return CreateStreamBuffer(stream); },
            [](const std::shared_ptr<Stream>& stream, uint64_t offset, uint64_t length) {
                return CreateStreamBuffer(stream, offset, length);
            });
    }

    // "ProcessClass", the global "CreateProcess" and the PROCESS_ constants.
    void BindProcess(lua_State* L)
    {
        // The three streams belong to the process object, so scripts may read the properties but
        // not replace them; an assignment raises the "is read-only" error in NewIndexWork.
        // GetStatus is converted to int because scripts compare it with the PROCESS_ constants,
        // which are plain numbers.
        Lua::Class<Process>(L, "ProcessClass")
            .ReadOnly("readstream", &Process::readstream)
            .ReadOnly("writestream", &Process::writestream)
            .ReadOnly("errorstream", &Process::errorstream)
            .Method("GetStatus", [](Process& p) { return static_cast<int>(p.GetStatus()); })
            .Method("Wait", &Process::Wait)
            .Method("Close", &Process::Close);
        // Without arguments the one-parameter call is made, which leaves the choice of a default
        // to the engine function instead of repeating it here.
        Lua::Function(L, "CreateProcess",
            [](const WString& path) { return CreateProcess(path); },
            [](const WString& path, const WString& arguments) { return CreateProcess(path, arguments); });
        // Converted in the same way as the result of GetStatus, so that process:GetStatus() ==
        // PROCESS_RUNNING compares two integers. Changing one conversion without the other would
        // break that test.
        Lua::Constant(L, "PROCESS_RUNNING", static_cast<int>(PROCESS_RUNNING));
        Lua::Constant(L, "PROCESS_FINISHED", static_cast<int>(PROCESS_FINISHED));
    }

    // "PackageClass" and the globals CreatePackage, LoadPackage and Package.
    void BindPackage(lua_State* L)
    {
        using std::optional;
        // Asset has to be registered before this runs, and nothing in BindFiles does that. The
        // lambdas give every method one fixed signature, with the optional arguments filled in on
        // this side.
        Lua::Class<Package>(L, "PackageClass")
            .Base<Asset>()
            .Method("Close", [](Package& self) { return self.Close(); })
            .Method("Flush", [](Package& self) { return self.Flush(); })
            .Method("DeleteFile", [](Package& self, const WString& entry, optional<bool> flush) {
                // Flushing is off unless asked for, as in AddFile. A script that changes several
                // entries can leave the argument out and call Flush once after the last change.
                return self.DeleteFile(entry, flush.value_or(false));
            })
            .Method("ExtractFile", [](Package& self, const WString& entry, const WString& destination) {
                return self.ExtractFile(entry, destination);
            })
            .Method("FileType", [](Package& self, const WString& entry) { return self.FileType(entry); })
            .Method("FileSize", [](Package& self, const WString& entry) { return static_cast<int64_t>(self.FileSize(entry)); })
            .Method("LoadDir", [](Package& self, const WString& folder) {
                // The engine's names are wide text, while a Lua string is a run of bytes, so each
                // name is converted to UTF-8 first.
                std::vector<std::string> names;
                // Keeps the order in which LoadDir returned the names. A folder without entries
                // gives an empty list, not nil.
                for (const auto& name : self.LoadDir(folder)) names.push_back(name.ToUtf8());
                return names;
            })
            .Method("SetPassword", [](Package& self, const WString& text) { self.SetPassword(text); })
            .Method("ReadFile", [](Package& self, const WString& entry) { return self.ReadFile(entry); })
            .Method("AddFile", [](Package& self, const WString& entry, const std::shared_ptr<Buffer>& buffer,
                                  optional<bool> flush) { return self.AddFile(entry, buffer, flush.value_or(false)); })
            .ScriptFields();
        Lua::Function(L, "CreatePackage", [](const WString& path) { return CreatePackage(path); });
        // Scripts know the load flags as plain integers, so the number is turned back into
        // LoadFlags before the call. Leaving it out means LOAD_DEFAULT.
        Lua::Function(L, "LoadPackage", [](const WString& path, optional<int> flags) {
            return LoadPackage(path, static_cast<LoadFlags>(flags.value_or(LOAD_DEFAULT)));
        });
        // Tests and converts at once: an object of another class, or no object, gives a null
        // pointer and so nil in Lua. On success the result shares ownership with the argument, and
        // PushObject finds the existing userdata by address, so the script gets the very same
        // value back and can compare the two with ==.
        Lua::Function(L, "Package", [](const std::shared_ptr<Object>& object) {
            return std::dynamic_pointer_cast<Package>(object);
        });
    }

    // "PluginClass" and the global LoadPlugin.
    void BindPlugin(lua_State* L)
    {
        // Derives from Asset and therefore needs it registered first, like PackageClass. The
        // getters run again on each read, so a script sees the current text; only the title needs
        // converting to UTF-8, as the description is passed on as it is stored.
        Lua::Class<Plugin>(L, "PluginClass")
            .Base<Asset>()
            .ReadOnly("title", [](Plugin& self) { return self.title.ToUtf8(); })
            .ReadOnly("description", [](Plugin& self) { return self.description; });
        // The flags follow the same rule as in LoadPackage: an integer from the script,
        // LOAD_DEFAULT when it is missing.
        Lua::Function(L, "LoadPlugin", [](const WString& path, std::optional<int> flags) {
            return LoadPlugin(path, static_cast<LoadFlags>(flags.value_or(LOAD_DEFAULT)));
        });
    }

    // "FileSystemWatcherClass" and the global "CreateFileSystemWatcher".
    void BindFileSystemWatcher(lua_State* L)
    {
        // No methods or properties are added under this name; apart from what ScriptFields sets
        // up, the class table starts out empty.
        Lua::Class<FileSystemWatcher>(L, "FileSystemWatcherClass").ScriptFields();
        // The one-argument form leaves the choice between recursive and flat watching to the
        // engine function.
        Lua::Function(L, "CreateFileSystemWatcher",
            [](const WString& path) { return CreateFileSystemWatcher(path); },
            [](const WString& path, bool recursive) { return CreateFileSystemWatcher(path, recursive); });
    }

    namespace Core
    {
        namespace FileBindingsDetail
        {
            // The lambda's parameter type decides which overload of an engine function is called
            // and how the Lua string is converted. Most take wide text, so changing a parameter
            // type here also changes the function that runs.
            void BindPathText(lua_State* L)
            {
                Lua::Function(L, "CurrentDir", [] { return CurrentDir(); });
                Lua::Function(L, "AppDir", [] { return AppDir(); });
                Lua::Function(L, "AppPath", [] { return AppPath(); });
                Lua::Function(L, "CasedPath", [](const WString& path) { return CasedPath(path); });
                Lua::Function(L, "RealPath", [](const WString& path) { return RealPath(path); });
                Lua::Function(L, "StripDir", [](const WString& path) { return StripDir(path); });
                Lua::Function(L, "StripExt", [](const WString& path) { return StripExt(path); });
                Lua::Function(L, "StripAll", [](const WString& path) { return StripAll(path); });
                // The narrow form: the bytes come back exactly as given.
                Lua::Function(L, "ExtractDir", [](const String& path) { return ExtractDir(path); });
                Lua::Function(L, "ExtractExt", [](const WString& path) { return ExtractExt(path); });
                // A missing base is passed on as empty text, which leaves its treatment to
                // RelativePath.
                Lua::Function(L, "RelativePath", [](const WString& path, std::optional<WString> base) {
                    return RelativePath(path, base.value_or(WString()));
                });
                // The kind goes through the engine's single-precision Round.
                Lua::Function(L, "GetPath", [](double kind) {
                    // The number arrives as a double so that fractions are accepted: 2.6 is
                    // rounded to 3 and asks for kind 3. SaturatingInteger then holds the result
                    // within the range of int, because converting a larger double directly would
                    // be undefined.
                    return GetPath(Core::SaturatingInteger<int>(static_cast<double>(Round(kind))));
                });
            }

            // Scripts can leave packages out of FileType and LoadDir by passing false. FileSize
            // and FileTime always include them, as their flag is fixed to true.
            void BindFileSystem(lua_State* L)
            {
                Lua::Function(L, "FileType", [](const WString& path, std::optional<bool> packages) {
                    return FileType(path, packages.value_or(true));
                });
                // Converted to Lua's own integer type, so a size beyond the range of a 32-bit int
                // still arrives as an exact integer.
                Lua::Function(L, "FileSize", [](const WString& path) { return static_cast<lua_Integer>(FileSize(path, true)); });
                Lua::Function(L, "FileTime", [](const WString& path) { return static_cast<lua_Integer>(FileTime(path, true)); });
                Lua::Function(L, "LoadDir", [](const WString& path, std::optional<bool> packages) {
                    return LoadDir(path, packages.value_or(true));
                });
                // The second argument is fixed at 0, so scripts cannot pass flags of their own.
                Lua::Function(L, "ReadFile", [](const WString& path) { return ReadFile(path, 0); });
                Lua::Function(L, "WriteFile", [](const WString& path) { return WriteFile(path); });
                Lua::Function(L, "OpenFile", [](const WString& path) { return OpenFile(path); });
                Lua::Function(L, "CreateFile", [](const WString& path) { return CreateFile(path); });
                Lua::Function(L, "CopyFile", [](const WString& from, const WString& to) { return CopyFile(from, to); });
                // The bytes exactly as stored.
                Lua::Function(L, "LoadString", [](const WString& path) { return LoadString(path); });
                Lua::Function(L, "FileHidden", [](const WString& path) { return FileHidden(path); });
                Lua::Function(L, "HideFile", [](const WString& path) { return HideFile(path); });
                Lua::Function(L, "ShowFile", [](const WString& path) { return ShowFile(path); });
                Lua::Function(L, "DeleteFile", [](const WString& path) { return DeleteFile(path); });
                Lua::Function(L, "RenameFile", [](const WString& from, const WString& to) { return RenameFile(from, to); });
                // Here the optional flag defaults to false, the opposite of the package flags
                // above, so a script has to ask for recursive creation.
                Lua::Function(L, "CreateDir", [](const WString& path, std::optional<bool> recursive) {
                    return CreateDir(path, recursive.value_or(false));
                });
                // Scripts remove only empty folders.
                Lua::Function(L, "DeleteDir", [](const WString& path) { return DeleteDir(path, false); });
                Lua::Function(L, "OpenDir", [](const WString& path) { return OpenDir(path); });
                // Missing parameters become empty text, so the engine function always receives
                // both arguments.
                Lua::Function(L, "RunFile", [](const WString& file, std::optional<WString> parameters) {
                    return RunFile(file, parameters.value_or(WString()));
                });
            }

            void BindSystem(lua_State* L)
            {
                // Both arguments may be missing or nil, which lets a script give a folder and
                // still keep the standard title by passing nil first.
                Lua::Function(L, "RequestDir", [](std::optional<WString> title, std::optional<WString> folder) {
                    return RequestDir(title.value_or(WString(u"Open Folder")), folder.value_or(WString()));
                });
                // Filters count from 1 in scripts.
                Lua::Function(L, "RequestFile",
                              [](std::optional<WString> title, std::optional<WString> file, std::optional<WString> filter,
                                 std::optional<int> defaultfilter, std::optional<bool> save) {
                                  // Each argument has its own default, so nil can stand in for any
                                  // of them. The filter number is shifted for the engine, which
                                  // counts from 0: a script's 3 becomes 2. A missing number
                                  // becomes 0 without the shift, the same filter a script selects
                                  // with 1.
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
                // The count is converted to Lua's integer type, which keeps it out of floating
                // point.
                Lua::Function(L, "GetMemoryUsage", [] { return static_cast<lua_Integer>(GetMemoryUsage()); });
                Lua::Function(L, "DebugBreak", [] { DebugBreak(); });
            }

            void BindWebFunctions(lua_State* L)
            {
                Lua::Function(L, "DownloadFile",
                              [](const WString& url, const WString& destination) { return DownloadFile(url, destination); });
            }
        }

        // BindCore's Asset table has to exist before this call, because PackageClass and
        // PluginClass name Asset as their base. If it is missing, the exception leaves from
        // BindPackage, and whatever comes after that in the list stays unbound.
        void BindFiles(lua_State* L)
        {
            BindStream(L);
            BindBuffer(L);
            BindProcess(L);
            FileBindingsDetail::BindPathText(L);
            FileBindingsDetail::BindFileSystem(L);
            FileBindingsDetail::BindSystem(L);
            BindPackage(L);
            BindPlugin(L);
            FileBindingsDetail::BindWebFunctions(L);
            BindFileSystemWatcher(L);
        }
    }
}
