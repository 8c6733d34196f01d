#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "Files/Asset.h"
#include "Graphics/TextureFormat.h"
#include "Graphics/TextureTypes.h"
#include "Math/iVec2.h"
#include "Math/iVec3.h"

namespace Veltrane
{
    class Buffer;
    class Material;
    class Pixmap;

    namespace Render
    {
        class RenderTexture;
    }

    // The main thread's description of a GPU image: kind, format, size,
    // layers, mip chain, flags and filter. The pixels live only in its render
    // mirror; every request is checked here against the description, so a
    // bad argument raises on the calling thread, and what is sent is a copy
    // the render thread owns. Level sizes follow max(1, size >> level) on
    // every axis, as the GPU's do.
    //
    // Main thread only.
    class Texture : public Asset
    {
    public:
        // The sides a texture may have.
        static constexpr int MaxSize = 16384;

        // The images the texture was made from or loaded into, with
        // LOAD_MIPCHAIN: index face x levels + level.
        std::vector<std::shared_ptr<Pixmap>> mipchain;

        Texture();
        Texture(const Texture&) = delete;
        Texture& operator=(const Texture&) = delete;
        // Prints "Deleting texture " with a loaded texture's path.
        ~Texture() override;

        // Hands the mirror to the render thread to release and starts a new
        // one; size, format, flags, mip count and mipchain stay.
        void Clear() override;
        bool Reload(LoadFlags flags) override;
        // Reload from the open stream rather than the path; a texture without
        // a path takes the stream's.
        bool ReloadFrom(std::shared_ptr<Stream> stream, LoadFlags flags);
        // The engine's texture loaders, then plugins' texture blocks.
        bool Load(std::shared_ptr<Stream> stream, LoadFlags flags) override;
        // The same description with zeroed pixels; no mipchain.
        std::shared_ptr<Asset> Copy() override;

        // Describes the image and posts it to the mirror; the type is set
        // before. For a 3D texture the layers are its depth. False, with an
        // "Error: " line, for a side outside 1 to 16384 or no layers.
        virtual bool Initialize(int width, int height, TextureFormat format, int flags, int samples, int layers,
                                int filter, int mipmapcount);
        // Nothing in a plain texture; kinds with CPU-side changes send them.
        virtual void Submit();
        // Submit runs once at the next World::Render.
        virtual void MarkModified();
        // The mirror's image and its sampled view as numbers; 0 until the
        // render thread has made them.
        virtual uint64_t GetNativeImage();
        virtual uint64_t GetNativeHandle();
        // Images per level: 1 for 2D, 6 for a cube, the level's depth for
        // 3D (0 for a level outside the chain).
        virtual int CountLayers(int level);
        // A whole level of a face, copied. A level outside the chain, a face
        // outside the texture or a buffer not of the level's size raise
        // "Assert failed.".
        virtual void SetPixels(std::shared_ptr<Buffer> data, int level = 0, int face = 0);
        // The same from a pixmap of the texture's format and the level's size.
        virtual void SetPixels(std::shared_ptr<Pixmap> pixmap, int level = 0, int face = 0);
        // A rectangle of the pixmap placed at (dstx, dsty) of the level,
        // clipped to both; block formats move by whole blocks.
        virtual void SetSubPixels(std::shared_ptr<Pixmap> pixmap, int x, int y, int width, int height, int dstx,
                                  int dsty, int level = 0, int face = 0);
        virtual iVec3 GetSize(int level = 0);
        virtual int CountMipmaps();
        virtual int GetSamples();
        // Bytes of one image of the level.
        virtual uint64_t GetDataSize(int level = 0);
        virtual int GetWidth(int level = 0);
        virtual int GetHeight(int level = 0);
        virtual int GetDepth(int level = 0);
        // Keeps the clamping.
        virtual void SetFilter(int filter);
        virtual TextureType GetType();
        virtual TextureFormat GetFormat();
        // The GPU builds the levels below 0: only for power-of-two sides and
        // more than one level, else nothing.
        virtual void BuildMipmaps(int face);
        virtual void BuildMipmaps();

        int GetFlags() const { return flags; }
        // The size as made (GetSize gives each side at least 1).
        const iVec3& GetStoredSize() const { return size; }
        int GetFilter() const { return filter; }
        // Images per level as made: 6 for a cube, the layers of 2D, 1 for 3D.
        int CountFaces() const { return faces; }
        const std::array<bool, 3>& GetClamp() const { return clamp; }
        // Set before Initialize by whoever describes the texture.
        void SetType(TextureType value) { type = value; }
        // Never null.
        const std::shared_ptr<Render::RenderTexture>& GetRenderTexture() const { return rendertexture; }

        // Materials holding the texture in a slot; a reload sets it again in
        // each. Material keeps it.
        void AddMaterial(const std::shared_ptr<Material>& material);

    private:
        bool LoadFromPlugins(const std::shared_ptr<Stream>& stream, uint64_t start, LoadFlags flags);

        TextureType type = TEXTURE_2D;
        iVec3 size = iVec3(0, 0, 1);
        TextureFormat format = TEXTURE_RGBA;
        int flags = 0;
        int faces = 1;
        int samples = 0;
        int filter = TEXTUREFILTER_NEAREST;
        std::array<bool, 3> clamp{};
        int mipmapcount = 0;
        int blocksize = 1;
        std::shared_ptr<Render::RenderTexture> rendertexture;
        std::set<std::weak_ptr<Material>, std::owner_less<>> materials;
    };

    // A texture described and filled in code. Filter -1 is linear with
    // TEXTURE_MIPMAPS (and always for 3D), else nearest. An empty chain
    // zero-fills every level; a chain gives chain length / layers levels
    // per face. Null for the 24-bit formats (silently), a cube without 6
    // layers, a side outside 1 to 16384, and a short mipmapped chain without
    // TEXTURE_GENMIPMAPS (each with an "Error: " line). A 2D texture of more
    // than one layer raises "Texture type TEXTURE_2D must have 1 layer".
    std::shared_ptr<Texture> CreateTexture(TextureType type, int width, int height, TextureFormat format = TEXTURE_RGBA,
                                           const std::vector<std::shared_ptr<Pixmap>>& mipchain = {}, int layers = 1,
                                           int flags = 0, int filter = -1, int samples = 0);
    // The cached texture of the path, or one read from the file and cached
    // (neither with LOAD_UNMANAGED). Null when it cannot be read, and when
    // another kind of asset is cached under the path.
    std::shared_ptr<Texture> LoadTexture(const WString& path, LoadFlags flags = LOAD_DEFAULT);
    // From an open stream: not cached, nothing printed.
    std::shared_ptr<Texture> LoadTexture(std::shared_ptr<Stream> stream, LoadFlags flags = LOAD_DEFAULT);

    namespace Core
    {
        // A rectangle of a pixmap at (x, y) going to (dstx, dsty) of a level.
        struct SubPixelRegion
        {
            int x = 0, y = 0, width = 0, height = 0, dstx = 0, dsty = 0;
        };
        // Fits the rectangle to the source pixmap and the target level, whole
        // blocks for block formats; false when nothing is left to copy.
        bool ClipSubPixels(SubPixelRegion& region, const iVec2& source, const iVec2& target, int blocksize);

        // Submits every live texture marked modified once, then forgets them.
        void SubmitModifiedTextures();
    }
}
