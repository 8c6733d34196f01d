/*
 * Opens a plugin's shared library, finds its entry points by name and wraps them in methods that
 * deal in buffers, streams and meshes. LoadPlugin sets the path and calls Reload, which opens the
 * library, fills the function pointers and reads the plugin's JSON description; only then is the
 * plugin registered. Later calls test their pointer, and the calls for files, meshes and images
 * take a CallLock, which serialises them unless the plugin declares itself thread-safe. Input
 * reaches the plugin as plain memory through Core::PluginBytes, and file data it returns is copied
 * before the call's context ends. Clear closes the library and forgets every address taken from
 * it.
 */
#include "Files/Plugin.h"

#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "Core/Mutex.h"
#include "Core/Print.h"
#include "Files/Buffer.h"
#include "Files/BufferStream.h"
#include "Files/EngineLists.h"
#include "Files/FileSystem.h"
#include "Files/PathText.h"
#include "Files/Stream.h"
#include "Platform/Library.h"

namespace Veltrane
{
    namespace PluginDetail
    {
        // Splits at every comma, keeping empty pieces.
        std::vector<std::string> SplitCommas(const std::string& text)
        {
            std::vector<std::string> pieces;
            size_t start = 0;
            for (;;)
            {
                size_t comma = text.find(',', start);
                pieces.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
                // A text without a comma comes back as one piece, and an empty text as one empty
                // piece.
                if (comma == std::string::npos) return pieces;
                start = comma + 1;
            }
        }

        WString Quoted(const WString& text)
        {
            return WString(u"\"") + text + u"\"";
        }

        // Gives the caller a buffer independent of the plugin's memory. A size of 0 gives an empty
        // buffer and leaves the source pointer untouched.
        std::shared_ptr<Buffer> CopyBytes(const void* data, uint64_t size)
        {
            auto copy = CreateBuffer(size);
            if (size > 0) std::memcpy(copy->Data(), data, size);
            return copy;
        }
    }

    Plugin::CallLock::CallLock(Plugin& plugin)
    {
        if (plugin.threadsafe) return;
        // Keeps hold of the very mutex that gets locked, so the destructor unlocks that one even
        // if Clear has put a new one in mutex_ meanwhile.
        held = plugin.mutex;
        held->Lock();
    }

    Plugin::CallLock::~CallLock()
    {
        // held stays empty for a thread-safe plugin, which was never locked.
        if (held) held->Unlock();
    }

// Expands to one initializer for each entry point. The leading comma continues the constructor's
// list, so the list of entry points can grow without a change here.
#define VELTRANE_PLUGIN_FUNCTION_VIEW(name, type) , name##Func(name##Func_)
    // The public members are bound to their underscored counterparts, so a value that Reload
    // stores in library_ shows at once through library. Binding reads nothing, which is why mutex
    // can be bound before mutex_ is created.
    Plugin::Plugin()
        : loaded(loaded_), library(library_), threadsafe(threadsafe_), functions(functions_),
          modelextensions(modelextensions_), filter(filter_), title(title_), author(author_),
          description(description_), mutex(mutex_), info(info_)
          VELTRANE_PLUGIN_ENTRY_POINTS(VELTRANE_PLUGIN_FUNCTION_VIEW), mutex_(CreateMutex())
    {
    }
#undef VELTRANE_PLUGIN_FUNCTION_VIEW

    Plugin::~Plugin()
    {
        // The message is for plugins that finished loading. Clear runs for the others as well,
        // since a failed Reload can leave the library open.
        if (!path.empty() && loaded == 1)
            Print(WString(u"Unloading plugin ") + PluginDetail::Quoted(RelativePath(path)) + u".");
        Clear();
    }

    void Plugin::Clear()
    {
        mutex_ = CreateMutex();
        if (library)
        {
            Platform::CloseLibrary(library_);
            library_ = nullptr;
        }
        // The cached addresses and the entry points below lead into the library that was just
        // closed, so they must go with it. A null pointer is what the other methods take as "not
        // offered".
        functions_.clear();
#define VELTRANE_FORGET_PLUGIN_FUNCTION(name, type) name##Func_ = nullptr;
        VELTRANE_PLUGIN_ENTRY_POINTS(VELTRANE_FORGET_PLUGIN_FUNCTION)
#undef VELTRANE_FORGET_PLUGIN_FUNCTION
        modelextensions_.clear();
        title_.clear();
        description_.clear();
    }

    bool Plugin::Reload(LoadFlags flags)
    {
        const bool quiet = (flags & LOAD_QUIET) != 0;
        // An open library is never replaced. This also refuses a second try after a Reload that
        // opened the library but failed at a later step, because those steps return without
        // closing it.
        if (library)
        {
            Print(WString(u"Error: Plugins cannot be reloaded."));
            return false;
        }
        Clear();
        if (!quiet)
            Print(WString(u"Loading plugin ") + PluginDetail::Quoted(path.Replace(AppDir() + u"/", WString())));

        // The library's folder is the working folder while it loads, as
        // plugins expect to find their neighbours there.
        WString saved = CurrentDir();
        if (!ChangeDir(ExtractDir(path)))
            Print(WString(u"Folder does not exist."));
        else
        {
            // Resolved while the plugin's folder is the working folder. When CasedPath finds
            // nothing, the resolved path is used as it is.
            WString full = RealPath(path);
            WString cased = CasedPath(full);
            path_ = cased.empty() ? full : cased;
            if (Veltrane::FileType(path, false) == 1 && ExtractExt(path).Lower() == u"so")
            {
                std::string error;
                // The detailed reason below is printed even for a quiet load; the quiet flag
                // silences just the general message that follows.
                library_ = Platform::OpenLibrary(Core::SystemPath(path), error);
                if (!library)
                    Print(WString(u"Failed to load plugin ") + PluginDetail::Quoted(RelativePath(path)) + u" (error " +
                          Core::DecodeMessage(error) + u")");
            }
            // Reached whether or not the library opened, so a failed load also returns to the
            // earlier folder, be it a web folder or a directory.
            ChangeDir(saved);
        }
        if (!library)
        {
            if (!quiet)
                Print(WString(u"Error: Failed to load library ") + PluginDetail::Quoted(RelativePath(path)) + u".");
            return false;
        }

#define VELTRANE_FIND_PLUGIN_FUNCTION(name, type) name##Func_ = reinterpret_cast<PluginSDK::type>(GetFunction(#name));
        // The macro looks up each entry point under its own name and casts the address to its
        // declared type. Nothing checks that the library's function really has that signature.
        VELTRANE_PLUGIN_ENTRY_POINTS(VELTRANE_FIND_PLUGIN_FUNCTION)
#undef VELTRANE_FIND_PLUGIN_FUNCTION

        if (LoadPackageFunc)
        {
            if (!ReadStreamFunc)
            {
                Print(WString(u"Error: Required plugin function LoadPackageFile is missing."));
                return false;
            }
            if (!FreePackageFunc)
            {
                Print(WString(u"Error: Required plugin function FreePackage is missing."));
                return false;
            }
        }

        // The description is mandatory: without it a library is refused whatever else it exports.
        if (!GetPluginInfoFunc)
        {
            if (!quiet) Print(WString(u"Error: Plugin info function not found."));
            return false;
        }

        std::vector<char> text(1024, 0);
        // One byte less than the buffer holds is offered, which leaves room for the closing zero.
        // A result above 1023 is taken as the length the text needs.
        int length = GetPluginInfoFunc(text.data(), 1023);
        if (length > 1023)
        {
            text.assign(static_cast<size_t>(length) + 1, 0);
            // For a first answer of 1500 the buffer has 1501 bytes and the limit is 1500. A second
            // answer of 1400 shortens the text, a negative one empties it, and a larger one leaves
            // length at 1500, still inside the buffer.
            int again = GetPluginInfoFunc(text.data(), length);
            // A plugin that answers the second call with a longer text still
            // gets no more than the buffer it was given.
            if (again < length) length = again < 0 ? 0 : again;
        }
        // A negative answer becomes an empty text, which the parser rejects, so it ends as invalid
        // plugin information.
        if (length < 0) length = 0;
        text[static_cast<size_t>(length)] = 0;

        nlohmann::json parsed;
        try
        {
            // Building the string from a char pointer stops at the first zero byte, so anything
            // the plugin wrote behind one is not parsed.
            parsed = nlohmann::json::parse(std::string(text.data()));
        }
        catch (const nlohmann::json::exception& e)
        {
            Print(WString(text.data()));
            std::fputs(e.what(), stdout);
            std::fputs("\n", stdout);
            std::fflush(stdout);
            if (!quiet) Print(WString(u"Warning: Invalid plugin information."));
            return false;
        }

        // Starts as a JSON null, so if neither key below holds an object the is_object test fails
        // and the load is refused.
        nlohmann::json object;
        if (parsed.is_object())
        {
            auto found = parsed.find("KessrinPlugin");
            // The second key is tried when the first is absent and also when it holds something
            // other than an object.
            if (found != parsed.end() && found->is_object())
                object = *found;
            else if ((found = parsed.find("plugin")) != parsed.end() && found->is_object())
                object = *found;
        }
        if (!object.is_object())
        {
            Print(WString(u"Warning: Invalid plugin information."));
            return false;
        }
        info_ = std::make_unique<nlohmann::json>(std::move(object));

        // The reference stays good for the rest of the method because info_ is not assigned again.
        const nlohmann::json& j = *info;
        // A key that is missing or not a string leaves its target as it was, so a wrong type never
        // fails the load.
        auto text_of = [&](const char* key, auto& target) {
            auto found = j.find(key);
            if (found != j.end() && found->is_string()) target = found->template get<std::string>();
        };
        text_of("title", title_);
        text_of("filter", filter_);
        text_of("description", description_);
        text_of("author", author_);
        if (auto found = j.find("threadSafe"); found != j.end() && found->is_boolean()) threadsafe_ = found->get<bool>();
        if (auto found = j.find("loadModelExtensions"); found != j.end() && found->is_array() && !found->empty())
        {
            for (const auto& element : *found)
            {
                if (!element.is_object()) continue;
                auto extension = element.find("extension");
                if (extension == element.end() || !extension->is_string()) continue;
                // "obj,gltf" adds two entries. Pieces are not trimmed, so "obj, gltf" would add
                // the second with its leading space.
                for (auto& piece : PluginDetail::SplitCommas(extension->get<std::string>()))
                    modelextensions_.push_back(piece);
            }
        }

        // weak_from_this yields a pointer only when a shared_ptr owns the plugin, as LoadPlugin
        // arranges; otherwise a null loader would be handed over. It comes after the last step
        // that can fail, so a refused plugin is not added.
        if (LoadModelFunc) Core::AddPluginLoader(std::static_pointer_cast<Plugin>(weak_from_this().lock()));
        loaded_ = 1;
        return true;
    }

    bool Plugin::Load(std::shared_ptr<Stream>, LoadFlags)
    {
        // A plugin is a library opened by its path, so loading one from a stream is refused.
        // Reload does the real work.
        return false;
    }

    std::shared_ptr<Asset> Plugin::Copy()
    {
        return nullptr;
    }

    uint64_t Plugin::CreatePackageFile(const WString& path)
    {
        return 0;
    }

    std::vector<WString> Plugin::LoadDir(uint64_t handle, const WString& folder)
    {
        std::vector<WString> names;
        if (!LoadDirFunc || !GetLoadedFileFunc) return names;
        // Held across the listing and all the name lookups, so no other locked call on this plugin
        // can come between them. A count of zero or less gives an empty list.
        CallLock lock(*this);
        int count = LoadDirFunc(handle, folder.c_str(), 3);
        for (int i = 0; i < count; ++i)
        {
            const char16_t* name = GetLoadedFileFunc(handle, i);
            names.push_back(WString(name));
        }
        return names;
    }

    void* Plugin::CreateContext()
    {
        // Neither this nor FreeContext takes the lock. A plugin without contexts gets null here
        // and 0 there.
        return CreateContextFunc ? CreateContextFunc() : nullptr;
    }

    bool Plugin::WriteStream(uint64_t handle, const WString& entry, std::shared_ptr<Buffer> buffer)
    {
        if (!WriteStreamFunc || !buffer) return false;
        // bytes may be a temporary copy, and holding it here keeps the memory alive until the
        // plugin returns.
        auto bytes = Core::PluginBytes(buffer);
        CallLock lock(*this);
        return WriteStreamFunc(handle, entry.c_str(), bytes->Data(), bytes->GetSize()) != 0;
    }

    int Plugin::FreeContext(void* context)
    {
        return FreeContextFunc ? FreeContextFunc(context) : 0;
    }

    bool Plugin::FilterMesh(const std::string& name, Core::MeshFilterTarget& mesh)
    {
        if (!FilterMeshFunc) return false;
        CallLock lock(*this);
        // Declared after the lock, so it is destroyed first, while the lock is still held. The
        // other methods that use a context keep the same order.
        CallContext context(*this);
        // Remembered to tell afterwards whether the plugin edited the mesh's arrays in place or
        // pointed the variables at arrays of its own.
        void* const ownVertices = mesh.Vertices();
        uint32_t* const ownIndices = mesh.Indices();
        void* vertices = ownVertices;
        uint32_t* indices = ownIndices;
        int vertexCount = mesh.VertexCount();
        int indexCount = mesh.IndexCount();
        if (FilterMeshFunc(context.Get(), name.c_str(), 0, &vertices, &vertexCount, &indices, &indexCount,
                           mesh.Primitive()) != 1)
            return false;
        // Negative counts, or counts without arrays, cannot be copied.
        if (vertexCount < 0 || indexCount < 0 || (vertexCount > 0 && !vertices) || (indexCount > 0 && !indices))
            return false;
        // From here the mesh is changed; each refusal above returns before Resize.
        mesh.Resize(vertexCount, indexCount);
        // An unchanged pointer means the work was done in place and needs no copy. The mesh is
        // asked for its array again because ownVertices was taken before Resize.
        if (vertices != ownVertices && vertexCount > 0)
            std::memmove(mesh.Vertices(), vertices, static_cast<size_t>(vertexCount) * Core::PluginVertexSize);
        if (indices != ownIndices && indexCount > 0)
            std::memmove(mesh.Indices(), indices, static_cast<size_t>(indexCount) * sizeof(uint32_t));
        return true;
    }

    bool Plugin::SaveTexture(std::shared_ptr<Stream> stream, int type, int width, int height, int format,
                             std::vector<Core::PluginImage> images, int layers, int flags,
                             const std::function<bool(Core::PluginImage& image, int format)>& convert)
    {
        if (images.empty() || !stream || !SaveTextureFunc) return false;
        // Noted before any conversion, since convert may change the image's format and the flag
        // test further down needs the one the caller brought.
        const int originalFormat = images[0].format;
        // Lower-cased on the stream's side only, so an extension in the plugin's list matches when
        // it is written in lower case.
        const WString extension = ExtractExt(stream->path).Lower();
        const std::string narrowExtension = extension.ToUtf8();

        if (info)
        {
            auto list = info->find("saveTextureExtensions");
            if (list != info->end() && list->is_array())
            {
                for (const auto& element : *list)
                {
                    if (!element.is_object()) continue;
                    auto names = element.find("extension");
                    if (names == element.end() || !names->is_string()) continue;
                    for (const auto& piece : PluginDetail::SplitCommas(names->get<std::string>()))
                    {
                        if (piece != narrowExtension) continue;
                        auto mipmaps = element.find("mipmaps");
                        // Only an explicit false drops the smaller images. The list is this
                        // method's own copy, so the caller keeps all of its entries.
                        if (mipmaps != element.end() && mipmaps->is_boolean() && !mipmaps->get<bool>())
                            images.resize(1);
                        auto formats = element.find("formats");
                        // Without a list of formats the images go to the plugin in the format they
                        // have.
                        if (formats == element.end() || !formats->is_array()) continue;
                        bool listed = false;
                        for (const auto& number : *formats)
                            if (number.is_number() && number.get<double>() == format) listed = true;
                        if (listed) continue;
                        if (formats->empty() || !(*formats)[0].is_number()) return false;
                        // The first listed format is the fallback: with formats [7, 9] and a
                        // requested 5, every image is converted to 7. One image that cannot be
                        // converted ends the save before anything is written.
                        int target = (*formats)[0].get<int>();
                        for (auto& image : images)
                            if (!convert || !convert(image, target)) return false;
                    }
                }
            }
        }

        // One data pointer per size, in list order: an image without plain
        // memory is copied so that the two arrays stay paired.
        std::vector<std::shared_ptr<Buffer>> kept;
        std::vector<void*> data;
        std::vector<int> sizes;
        for (auto& image : images)
        {
            auto bytes = Core::PluginBytes(image.buffer);
            // data holds bare pointers, so kept has to own the buffers, temporary copies included,
            // until SaveTextureFunc returns.
            kept.push_back(bytes);
            data.push_back(bytes ? bytes->Data() : nullptr);
            // An image without a buffer still takes its place in both arrays, as a null pointer
            // with size 0.
            sizes.push_back(bytes ? static_cast<int>(bytes->GetSize()) : 0);
        }

        CallLock lock(*this);
        CallContext context(*this);
        // Two-channel formats.
        if (originalFormat == 16 || originalFormat == 17 || originalFormat == 141 || originalFormat == 142)
            flags |= 0x400;
        uint64_t resultSize = 0;
        void* result = SaveTextureFunc(context.Get(), extension.c_str(), type, images[0].width, images[0].height,
                                       images[0].format, data.data(), sizes.data(), static_cast<int>(data.size()),
                                       layers, &resultSize, flags);
        if (!result) return false;
        // A result that is not null but has no bytes counts as success and writes nothing.
        if (resultSize > 0) stream->Write(result, resultSize);
        return true;
    }

    bool Plugin::ConvertPixmap(const Core::PluginImage& source, int format, Core::PluginImage& destination)
    {
        if (!ConvertPixmapFunc || !source.buffer) return false;
        auto bytes = Core::PluginBytes(source.buffer);
        CallLock lock(*this);
        // A first call without a destination asks whether the plugin can do this conversion. It
        // comes before any allocation, so a refusal leaves destination untouched.
        if (ConvertPixmapFunc(source.width, source.height, source.format, bytes->Data(), bytes->GetSize(), format,
                              nullptr, 0) != 1)
            return false;
        if (!destination.buffer)
        {
            // The size of the new buffer comes from a service that may not be installed. Without
            // it no destination can be made and the conversion fails.
            auto dataSize = Core::GetPluginImageServices().textureDataSize;
            if (!dataSize) return false;
            destination.width = source.width;
            destination.height = source.height;
            destination.format = format;
            destination.buffer = CreateBuffer(dataSize(source.width, source.height, 1, format));
        }
        auto target = destination.buffer;
        // The plugin writes straight into this memory. A copy from PluginBytes would not do here,
        // because the result would end up in the copy and not in destination.
        if (!target->Data() && target->GetSize() > 0) return false;
        return ConvertPixmapFunc(source.width, source.height, source.format, bytes->Data(), bytes->GetSize(), format,
                                 target->Data(), target->GetSize()) == 1;
    }

    bool Plugin::ConvertPixmap(const Core::PluginImage& source, Core::PluginImage& destination)
    {
        // The target format is read from destination, so the caller must already have filled in
        // both its format and its buffer.
        if (!destination.buffer) return false;
        return ConvertPixmap(source, destination.format, destination);
    }

    std::shared_ptr<Buffer> Plugin::LoadFileThrough(PluginSDK::LoadFileFunction function,
                                                    const std::shared_ptr<Buffer>& buffer, const WString& file)
    {
        if (!function || !buffer) return nullptr;
        auto bytes = Core::PluginBytes(buffer);
        CallLock lock(*this);
        CallContext context(*this);
        uint64_t size = 0;
        void* result = function(context.Get(), bytes->Data(), bytes->GetSize(), file.c_str(), &size);
        // A null result and an empty one both count as failure. A valid one is copied inside the
        // return expression, before the context and the lock are destroyed.
        if (!result || size == 0) return nullptr;
        // Texture blocks point into themselves: their copy must point into the copy.
        if (function == LoadTextureFunc) return Core::CopyTextureBlock(result, size);
        return PluginDetail::CopyBytes(result, size);
    }

    std::shared_ptr<Buffer> Plugin::LoadTextureFile(std::shared_ptr<Buffer> buffer, const WString& file)
    {
        return LoadFileThrough(LoadTextureFunc, buffer, file);
    }

    std::shared_ptr<Buffer> Plugin::LoadModelFile(std::shared_ptr<Buffer> buffer, const WString& file)
    {
        return LoadFileThrough(LoadModelFunc, buffer, file);
    }

    std::shared_ptr<Buffer> Plugin::LoadMaterialFile(std::shared_ptr<Buffer> buffer, const WString& file)
    {
        return LoadFileThrough(LoadMaterialFunc, buffer, file);
    }

    std::shared_ptr<Buffer> Plugin::SaveModelFile(const std::string& json, std::shared_ptr<Buffer> data,
                                                  const WString& file, int flags)
    {
        if (!SaveModelFunc) return nullptr;
        // data may be null: the plugin then gets a null pointer and size 0 and works from the JSON
        // alone.
        auto bytes = Core::PluginBytes(data);
        CallLock lock(*this);
        CallContext context(*this);
        uint64_t size = 0;
        void* result = SaveModelFunc(context.Get(), json.data(), json.size(), bytes ? bytes->Data() : nullptr,
                                     bytes ? bytes->GetSize() : 0, file.c_str(), &size, flags);
        if (!result) return nullptr;
        // Unlike loading, a result of size 0 is accepted and gives an empty buffer.
        return PluginDetail::CopyBytes(result, size);
    }

    bool Plugin::LoadTextureImage(std::shared_ptr<Buffer> buffer, const WString& file, int mipmap, int face,
                                  int minsize, Core::TextureBlockImage& image)
    {
        auto block = LoadTextureFile(buffer, file);
        if (!block) return false;
        return Core::ReadTextureBlockImage(block->Data(), block->GetSize(), mipmap, face, minsize,
                                           [&](Core::TextureBlockImage& picked) {
                                               // image is assigned only when the reader hands over
                                               // a picture, so it keeps its old value if none is
                                               // found.
                                               image = picked;
                                               return true;
                                           });
    }

    std::shared_ptr<Pixmap> Plugin::LoadTexture(std::shared_ptr<Buffer> buffer, const WString& file, int mipmap,
                                                int face, int ignored, int minsize)
    {
        // Checked before the plugin runs, since without createPixmap the decoded block could not
        // be turned into a pixmap.
        if (!LoadTextureFunc || !Core::GetPluginImageServices().createPixmap) return nullptr;
        auto block = LoadTextureFile(buffer, file);
        if (!block) return nullptr;
        // The block is wrapped in a memory stream because ReadTextureBlock accepts no other kind.
        return ReadTextureBlock(CreateBufferStream(block), mipmap, face, ignored, minsize);
    }

    void* Plugin::GetFunction(const std::string& name)
    {
        auto found = functions.find(name);
        if (found != functions.end()) return found->second;
        void* address = Platform::FindSymbol(library_, name.c_str());
        // The address is stored as found, null included, so a missing name is searched for once.
        // Clear empties this cache together with the library.
        functions_[name] = address;
        return address;
    }

    std::shared_ptr<Pixmap> Plugin::ReadTextureBlock(std::shared_ptr<Stream> stream, int mipmap, int face, int ignored,
                                                     int minsize)
    {
        // Records hold addresses: they are followed only for a block in
        // memory (a plugin's answer or its copy), never one read from a file.
        auto memory = std::dynamic_pointer_cast<BufferStream>(stream);
        auto createPixmap = Core::GetPluginImageServices().createPixmap;
        if (!memory || !memory->data || !memory->data->Data() || !createPixmap) return nullptr;
        uint64_t start = memory->GetPosition();
        uint64_t size = memory->data->GetSize();
        // The position may lie past the end of the data, and size - start would then wrap round to
        // a huge unsigned length.
        if (start > size) return nullptr;
        std::shared_ptr<Pixmap> pixmap;
        uint64_t consumed = 0;
        Core::ReadTextureBlockImage(static_cast<const uint8_t*>(memory->data->Data()) + start, size - start, mipmap,
                                    face, minsize,
                                    [&](Core::TextureBlockImage& image) {
                                        pixmap = createPixmap(image);
                                        return pixmap != nullptr;
                                    },
                                    &consumed);
        // Leaves the stream just behind the block: from position 100 with 120 bytes consumed it
        // goes to 220. This happens without a pixmap too, and if nothing was consumed the position
        // is unchanged.
        memory->Seek(start + consumed);
        return pixmap;
    }

    int Plugin::FileType(uint64_t handle, const WString& entry)
    {
        // 0 is the answer when the plugin lacks the function, before any lock is taken; FileSize
        // does the same.
        if (!FileTypeFunc) return 0;
        CallLock lock(*this);
        return FileTypeFunc(handle, entry.c_str());
    }

    int Plugin::FileSize(uint64_t handle, const WString& entry)
    {
        if (!FileSizeFunc) return 0;
        CallLock lock(*this);
        return FileSizeFunc(handle, entry.c_str());
    }

    std::shared_ptr<Plugin> LoadPlugin(const WString& path, LoadFlags flags)
    {
        WString real = RealPath(path);
        // A name without an extension gets ".so": "/app/tool" becomes "/app/tool.so". StripExt
        // also removes a bare closing dot, so "/app/tool." gives the same name.
        if (ExtractExt(real).empty()) real = StripExt(real) + u".so";
        // Plugins are not entered in the asset cache: each load makes a plugin.
        auto plugin = std::make_shared<Plugin>();
        // Reload takes both the folder and the library name from the path, so it must be set
        // first.
        plugin->SetPath(real);
        if (plugin->Reload(flags))
        {
            // Added to the list only after Reload has succeeded, so a plugin that failed to load
            // is not listed.
            Core::AddPlugin(plugin);
            return plugin;
        }
        if (!(flags & LOAD_QUIET))
            Print(WString(u"Error: Failed to load plugin ") + PluginDetail::Quoted(RelativePath(plugin->path)));
        return nullptr;
    }

    namespace Core
    {
        std::shared_ptr<Buffer> PluginBytes(const std::shared_ptr<Buffer>& buffer)
        {
            // The same buffer comes back when it is null, empty or already plain memory. Only one
            // that has a size but no data pointer is copied through Peek, and writes to that copy
            // do not reach the original.
            if (!buffer || buffer->Data() || buffer->GetSize() == 0) return buffer;
            auto copy = CreateBuffer(buffer->GetSize());
            buffer->Peek(0, copy->Data(), copy->GetSize());
            return copy;
        }
    }
}
