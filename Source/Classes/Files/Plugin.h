#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Files/Asset.h"
#include "Core/LoadFlags.h"
#include "Core/String.h"
#include "Core/WString.h"
#include "Files/TextureBlock.h"
#include "PluginSDK/PluginEntryPoints.h"

namespace Veltrane
{
    class Buffer;
    class BufferStream;
    class Mutex;
    class Pixmap;
    class Stream;

    namespace Core
    {
        // An image as plugins see it: its size, pixel format and bytes. The
        // pixmap code converts its pixmaps to and from this form.
        struct PluginImage
        {
            int width = 0;
            int height = 0;
            int format = 0;
            std::shared_ptr<Buffer> buffer;
        };

        // The arrays of a mesh that a plugin's mesh filter works on. The mesh
        // code implements it over its own vertex and index lists.
        class MeshFilterTarget
        {
        public:
            virtual ~MeshFilterTarget() = default;
            // Contiguous vertex records of PluginVertexSize bytes each.
            virtual void* Vertices() = 0;
            virtual int VertexCount() = 0;
            virtual uint32_t* Indices() = 0;
            virtual int IndexCount() = 0;
            // MESH_POINTS 1, MESH_LINES 2, MESH_TRIANGLES 3, MESH_QUADS 4.
            virtual int Primitive() = 0;
            // Resizes both arrays; Vertices and Indices then give the new ones.
            virtual void Resize(int vertexcount, int indexcount) = 0;
        };

        // The size of the vertex record meshes store and filters receive.
        constexpr int PluginVertexSize = 116;

        // Bytes a plugin can read through a plain pointer: the buffer itself,
        // or for a buffer without memory of its own (a window onto a stream)
        // a copy of its bytes.
        std::shared_ptr<Buffer> PluginBytes(const std::shared_ptr<Buffer>& buffer);
    }

    // A shared library that extends the engine with file formats: model,
    // texture and material loading, model and texture saving, pixel-format
    // conversion, mesh filters and archive formats. Its entry points are
    // looked up once, by name. Calls into a plugin that does not declare
    // itself thread-safe are made under the plugin's own lock, from taking a
    // context to freeing it; what a call returns is copied before the
    // context is freed. The asset path is the library's absolute path.
    class Plugin : public Asset
    {
    public:
        // Read-only views of what loading found. functions: every symbol
        // looked up, found or not; info: the plugin's object from its
        // information text (null before loading).
        const int32_t& loaded;
        void* const& library;
        const bool& threadsafe;
        const std::map<std::string, void*>& functions;
        const std::vector<std::string>& modelextensions;
        const std::string& filter;
        const WString& title;
        const WString& author;
        const std::string& description;
        const std::shared_ptr<Mutex>& mutex;
        const std::unique_ptr<nlohmann::json>& info;

        // One pointer per entry point, named after it: LoadModelFunc, ...;
        // null when the plugin does not export it.
#define VELTRANE_PLUGIN_FUNCTION_VIEW(name, type) const PluginSDK::type& name##Func;
        VELTRANE_PLUGIN_ENTRY_POINTS(VELTRANE_PLUGIN_FUNCTION_VIEW)
#undef VELTRANE_PLUGIN_FUNCTION_VIEW

        Plugin();
        Plugin(const Plugin&) = delete;
        Plugin& operator=(const Plugin&) = delete;
        ~Plugin() override;

        void Clear() override;
        // Loads the library and reads its information; a loaded plugin
        // cannot be reloaded.
        bool Reload(LoadFlags flags = LOAD_DEFAULT) override;
        // Libraries are loaded from their path only: false.
        bool Load(std::shared_ptr<Stream> stream, LoadFlags flags = LOAD_DEFAULT) override;
        // Plugins cannot be copied: null.
        std::shared_ptr<Asset> Copy() override;

        // Plugins cannot create packages: always 0.
        virtual uint64_t CreatePackageFile(const WString& path);
        virtual std::vector<WString> LoadDir(uint64_t handle, const WString& path);
        // Neither takes the lock: their callers hold it.
        virtual void* CreateContext();
        virtual bool WriteStream(uint64_t handle, const WString& path, std::shared_ptr<Buffer> buffer);
        virtual int FreeContext(void* context);
        virtual bool FilterMesh(const std::string& name, Core::MeshFilterTarget& mesh);
        // Saves the images through the plugin into the stream, as the
        // extension of the stream's path asks. `convert` turns an image into
        // another pixel format (false when it cannot). The width and height
        // arguments are not used: the first image's are passed.
        virtual bool SaveTexture(std::shared_ptr<Stream> stream, int type, int width, int height, int format,
                                 std::vector<Core::PluginImage> images, int layers, int flags,
                                 const std::function<bool(Core::PluginImage& image, int format)>& convert);
        // Converts the image into `format`. Without a destination buffer one
        // of the format's size is made (this needs the texture data size of
        // the image services).
        virtual bool ConvertPixmap(const Core::PluginImage& source, int format, Core::PluginImage& destination);
        // Converts into the destination's format and bytes.
        virtual bool ConvertPixmap(const Core::PluginImage& source, Core::PluginImage& destination);

        // The same three calls on pixmaps. They are defined with the
        // pixmaps (Graphics/PluginPixmaps.cpp), which sit above this layer.
        // The images go as they are: SaveTexture converts a pixmap the
        // plugin does not take with Pixmap::Convert. The pixmap converted
        // into `format`: into the destination, which must have the source's
        // size, or into a new pixmap when it is null; null when the plugin
        // cannot convert it.
        virtual bool SaveTexture(std::shared_ptr<Stream> stream, int type, int width, int height, int format,
                                 const std::vector<std::shared_ptr<Pixmap>>& pixmaps, int layers, int flags);
        virtual std::shared_ptr<Pixmap> ConvertPixmap(std::shared_ptr<Pixmap> pixmap, int format,
                                                      std::shared_ptr<Pixmap> destination);
        // Into the destination's format and bytes.
        virtual bool ConvertPixmap(std::shared_ptr<Pixmap> source, std::shared_ptr<Pixmap> destination);
        virtual std::shared_ptr<Pixmap> LoadTexture(std::shared_ptr<Buffer> buffer, const WString& path, int mipmap,
                                                    int face, int ignored, int minsize);
        // The entry point's address (cached, null included) or null.
        virtual void* GetFunction(const std::string& name);
        virtual std::shared_ptr<Pixmap> ReadTextureBlock(std::shared_ptr<Stream> stream, int mipmap, int face,
                                                         int ignored, int minsize);
        virtual int FileType(uint64_t handle, const WString& path);
        virtual int FileSize(uint64_t handle, const WString& path);

        // Pixmap loading names it so.
        std::shared_ptr<Pixmap> LoadPixmap(std::shared_ptr<Buffer> buffer, const WString& path, int mipmap, int face,
                                           int ignored, int minsize)
        {
            return LoadTexture(buffer, path, mipmap, face, ignored, minsize);
        }

        // The engine-neutral forms the asset code builds on. Each takes a
        // context (and the lock), copies what the plugin returned and frees
        // the context; null or false when the entry point is missing or
        // returns nothing.

        // The one image of the plugin's texture block that LoadTexture picks.
        bool LoadTextureImage(std::shared_ptr<Buffer> buffer, const WString& path, int mipmap, int face, int minsize,
                              Core::TextureBlockImage& image);
        // The plugin's whole texture block, copied, its image addresses
        // moved onto the copy.
        std::shared_ptr<Buffer> LoadTextureFile(std::shared_ptr<Buffer> buffer, const WString& path);
        std::shared_ptr<Buffer> LoadModelFile(std::shared_ptr<Buffer> buffer, const WString& path);
        std::shared_ptr<Buffer> LoadMaterialFile(std::shared_ptr<Buffer> buffer, const WString& path);
        // The saved file's bytes for a model given as scene-file JSON and its data block.
        std::shared_ptr<Buffer> SaveModelFile(const std::string& json, std::shared_ptr<Buffer> data,
                                              const WString& path, int flags);

        // Takes the plugin's lock unless it is thread-safe; also when the
        // plugin is cleared meanwhile, the lock taken is the one released.
        class CallLock
        {
        public:
            explicit CallLock(Plugin& plugin);
            ~CallLock();
            CallLock(const CallLock&) = delete;
            CallLock& operator=(const CallLock&) = delete;

        private:
            std::shared_ptr<Mutex> held;
        };

        // A context taken for one call into the plugin and freed when the
        // call is done, also when it ends in an exception.
        class CallContext
        {
        public:
            explicit CallContext(Plugin& plugin) : plugin(plugin), context(plugin.CreateContext()) {}
            ~CallContext() { plugin.FreeContext(context); }
            CallContext(const CallContext&) = delete;
            CallContext& operator=(const CallContext&) = delete;
            void* Get() const { return context; }

        private:
            Plugin& plugin;
            void* context;
        };

    private:
        std::shared_ptr<Buffer> LoadFileThrough(PluginSDK::LoadFileFunction function, const std::shared_ptr<Buffer>& buffer,
                                                const WString& path);

        int32_t loaded_ = 0;
        void* library_ = nullptr;
        bool threadsafe_ = false;
        std::map<std::string, void*> functions_;
        std::vector<std::string> modelextensions_;
        std::string filter_;
        WString title_;
        WString author_;
        std::string description_;
        std::shared_ptr<Mutex> mutex_;
        std::unique_ptr<nlohmann::json> info_;
#define VELTRANE_PLUGIN_FUNCTION_MEMBER(name, type) PluginSDK::type name##Func_ = nullptr;
        VELTRANE_PLUGIN_ENTRY_POINTS(VELTRANE_PLUGIN_FUNCTION_MEMBER)
#undef VELTRANE_PLUGIN_FUNCTION_MEMBER
    };

    // Loads a plugin library. A path without an extension gets ".so"; the
    // path names the file, no folder is searched. A library whose plugin is
    // alive gives that plugin (null when the asset cached there is of another
    // kind); LOAD_UNMANAGED loads it anew, uncached. Null on failure.
    std::shared_ptr<Plugin> LoadPlugin(const WString& path, LoadFlags flags = LOAD_DEFAULT);
}
