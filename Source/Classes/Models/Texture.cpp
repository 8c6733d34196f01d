/*
 * Keeps the main thread's description of a texture (type, size, format, flags, mipmaps) and posts
 * commands that make its render-thread mirror match. A load runs from LoadTexture through Reload
 * and Load to the registered loaders, then to the plugins, whose images go through Initialize and
 * SetPixels. CreateTexture builds one from pixmaps by the same two calls. The type must be set
 * before Initialize, which reads it to tell depth from faces. Clear swaps the mirror for a new
 * one, so Reload afterwards hands the texture to its materials again.
 */
#include "Models/Texture.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include <nlohmann/json.hpp>

#include "Core/GameEngine.h"
#include "Core/Print.h"
#include "Files/Buffer.h"
#include "Files/BufferStream.h"
#include "Files/EngineLists.h"
#include "Files/FileSystem.h"
#include "Files/JsonFiles.h"
#include "Files/PathText.h"
#include "Files/Plugin.h"
#include "Files/Stream.h"
#include "Files/Loader.h"
#include "Graphics/Pixmap.h"
#include "Math/MathFunctions.h"
#include "Models/AssetMessages.h"
#include "Models/Material.h"
#include "Render/RenderTexture.h"
#include "Render/RenderingThreadManager.h"
#include "Graphics/RenderCommands.h"

namespace Veltrane
{
    namespace TextureDetail
    {
        bool PowerOfTwo(int value)
        {
            return Pow2(value) == value;
        }

        // The formats the renderer does not take, widened to one it does.
        TextureFormat Widened(int format)
        {
            // A result that differs from the input tells LoadFromPlugins to convert each image
            // before uploading it: 23 gives 37, while a format not listed comes back unchanged and
            // its pixels are used as they are.
            switch (format)
            {
            case 23:
            case 30:
                return TextureFormat(37);
            case 84:
                return TextureFormat(91);
            case 90:
                return TextureFormat(97);
            case 106:
                return TextureFormat(109);
            default:
                return TextureFormat(format);
            }
        }

        // Both ends are included. Initialize and the plugin header check share this test, so an
        // image the plugin path accepts is not refused later for its sides.
        bool ValidSide(int side)
        {
            return side >= 1 && side <= Texture::MaxSize;
        }
    }

    // The mirror exists from the start, so commands posted before Initialize, such as SetSampler
    // or Release, have an object to go to.
    Texture::Texture() : rendertexture(std::make_shared<Render::RenderTexture>()) {}

    Texture::~Texture()
    {
        // Just textures with a path are announced; LoadTexture empties the path of one that failed
        // to load to keep this quiet.
        if (!path.empty()) Print(WString(u"Deleting texture ") + Core::ShownPath(path));
        PostToRenderThread("Release", rendertexture, &Render::RenderTexture::Release);
    }

    // Gives up the old mirror and starts a new one, with the type back at 2D, so a loader must set
    // the type again for a cube or 3D texture. Width, height, format, flags and mipmapcount keep
    // their old values until Initialize replaces them.
    void Texture::Clear()
    {
        PostToRenderThread("Release", rendertexture, &Render::RenderTexture::Release);
        rendertexture = std::make_shared<Render::RenderTexture>();
        blocksize = 1;
        faces = 1;
        type = TEXTURE_2D;
        filter = TEXTUREFILTER_NEAREST;
        size.z = 1;
        samples = 0;
        clamp = {};
    }

    bool Texture::Initialize(int width, int height, TextureFormat newformat, int newflags, int newsamples, int layers,
                             int newfilter, int newmipmapcount)
    {
        using namespace TextureDetail;
        // The render thread would only assert on these, where nobody can
        // catch it.
        if (!ValidSide(width) || !ValidSide(height) || (type == TEXTURE_3D && !ValidSide(layers)))
        {
            Print(WString(u"Error: Texture size must lie between 1 and 16384."));
            return false;
        }
        if (layers < 1)
        {
            Print(WString(u"Error: Texture must have at least one layer."));
            return false;
        }
        filter = newfilter;
        mipmapcount = newmipmapcount;
        // The layers argument means depth for a 3D texture and faces for the others: 32 layers
        // give a 3D texture size.z 32 and one face, while 6 layers give a cube size.z 1 and six
        // faces.
        size = iVec3(width, height, type == TEXTURE_3D ? layers : 1);
        format = newformat;
        samples = newsamples;
        faces = type == TEXTURE_3D ? 1 : layers;
        flags = newflags;
        // Has to be set before the command below is posted, because CountMipmaps divides by it;
        // the same goes for the size, flags and mipmapcount.
        blocksize = Core::IsBlockCompressed(format) ? 4 : 1;
        clamp = {(flags & TEXTURE_CLAMP_U) != 0, (flags & TEXTURE_CLAMP_V) != 0, (flags & TEXTURE_CLAMP_W) != 0};
        // The count computed here travels with the command, so both threads
        // agree on the chain whatever their own rules would give.
        PostToRenderThread("Initialize", rendertexture, &Render::RenderTexture::Initialize, type, int(format), size.x, size.y, size.z,
             samples, (flags & TEXTURE_MIPMAPS) != 0, faces, TextureFlags(flags), filter, CountMipmaps());
        // True means that the arguments were accepted and the command posted; it does not report
        // how the command itself went.
        return true;
    }

    void Texture::Submit()
    {
    }

    // Puts the texture on the list that SubmitModifiedTextures empties. Without an engine nothing
    // is recorded.
    void Texture::MarkModified()
    {
        if (Core::GameEngine* engine = Core::GameEngine::Get())
            engine->modifiedtextures.insert(std::static_pointer_cast<Texture>(Self()));
    }

    uint64_t Texture::GetNativeImage()
    {
        // The value belongs to the present mirror. Clear, and so every Reload that gets as far as
        // loading, puts another mirror in place, so callers should fetch it again afterwards.
        return reinterpret_cast<uint64_t>(rendertexture->GetCore()->image);
    }

    uint64_t Texture::GetNativeHandle()
    {
        return reinterpret_cast<uint64_t>(rendertexture->GetCore()->view);
    }

    // The level matters just for 3D textures, where the slices halve with it: depth 32 has 8 at
    // level 2, and a level outside the chain has 0.
    int Texture::CountLayers(int level)
    {
        if (type == TEXTURE_3D) return level < 0 || level >= CountMipmaps() ? 0 : size.z >> level;
        return type == TEXTURE_CUBE ? 6 : 1;
    }

    iVec3 Texture::GetSize(int level)
    {
        return iVec3(GetWidth(level), GetHeight(level), GetDepth(level));
    }

    int Texture::CountMipmaps()
    {
        // A count given to Initialize wins over the flags, which is how a plugin image cut down to
        // one level stays at one even with TEXTURE_MIPMAPS set.
        if (mipmapcount > 0) return mipmapcount;
        if (!(flags & TEXTURE_MIPMAPS)) return 1;
        // Block formats stop at one block.
        const unsigned largest = unsigned(std::max({size.x / blocksize, size.y / blocksize, 1}));
        // The bit width of the larger side counts the halvings down to 1: 256 x 64 gives 9 levels.
        // Block formats measure in blocks, so 256 x 256 becomes 64 and gives 7, the last being 4 x
        // 4. The 1 in the maximum keeps a block texture smaller than a block at one level.
        return std::bit_width(largest);
    }

    int Texture::GetSamples()
    {
        return samples;
    }

    // The bytes of one face at that level, with all slices of a 3D texture; CreateTexture holds
    // each given image to this size.
    uint64_t Texture::GetDataSize(int level)
    {
        return GetTextureDataSize(uint64_t(GetWidth(level)), uint64_t(GetHeight(level)), uint64_t(GetDepth(level)),
                                  format);
    }

    int Texture::GetWidth(int level)
    {
        // The shift stops at 31 because shifting an int by its full width is undefined. The result
        // never falls below 1: a width of 20 is 5 at level 2 and 1 at level 5. Negative levels
        // count as level 0.
        return level <= 0 ? size.x : std::max(1, size.x >> std::min(level, 31));
    }

    int Texture::GetHeight(int level)
    {
        return level <= 0 ? size.y : std::max(1, size.y >> std::min(level, 31));
    }

    int Texture::GetDepth(int level)
    {
        return level <= 0 ? size.z : std::max(1, size.z >> std::min(level, 31));
    }

    TextureType Texture::GetType()
    {
        return type;
    }

    TextureFormat Texture::GetFormat()
    {
        return format;
    }

    void Texture::SetFilter(int value)
    {
        filter = value;
        // The sampler command takes clamp and filter together, so the unchanged clamp goes along.
        PostToRenderThread("SetSampler", rendertexture, &Render::RenderTexture::SetSampler, clamp, filter);
    }

    void Texture::AddMaterial(const std::shared_ptr<Material>& material)
    {
        // Held weakly, so being listed here keeps no material alive; Reload drops the entries
        // whose material is gone.
        if (material) materials.insert(material);
    }

    // Lends the stream to Reload for one call. It is let go afterwards, so that a later Reload
    // opens the path again instead of reading a used stream.
    bool Texture::ReloadFrom(std::shared_ptr<Stream> stream, LoadFlags loadflags)
    {
        loadstream_ = std::move(stream);
        const bool loaded = Reload(loadflags);
        loadstream_.reset();
        return loaded;
    }

    std::shared_ptr<Asset> Texture::Copy()
    {
        // Turns the stored shape back into the one layers argument that Initialize takes: depth
        // for a 3D texture, faces for the others.
        const int layers = type == TEXTURE_3D ? size.z : faces;
        return CreateTexture(type, size.x, size.y, format, {}, layers, flags, filter, samples);
    }

    // Needs a lent stream or a path, and without either returns false before touching anything.
    // Past that point the old contents are given up first, so a failed read or load leaves the
    // texture cleared, with loadtime_ unchanged and the materials not updated.
    bool Texture::Reload(LoadFlags loadflags)
    {
        if (!loadstream && path.empty()) return false;
        Clear();
        // A texture without a name takes the stream's path, which gives later reloads a file to go
        // to.
        if (path.empty() && loadstream) path_ = loadstream->path;
        // Taken before the file is read, so a file written during the load still has a later time
        // than the one stored in loadtime_.
        const int64_t filetime = path.empty() ? 0 : FileTime(path);
        if (!(loadflags & LOAD_QUIET) && !path.empty()) Print(WString(u"Loading texture ") + Core::ShownPath(path));
        std::shared_ptr<Stream> stream = loadstream ? loadstream : ReadFile(path, loadflags);
        if (!stream) return false;
        if (!Load(stream, loadflags)) return false;
        loadtime_ = filetime;

        // The materials that hold the texture take its new mirror.
        auto self = std::static_pointer_cast<Texture>(Self());
        // Expired materials are dropped on the way. erase already returns the next entry, so that
        // branch continues without the increment.
        for (auto entry = materials.begin(); entry != materials.end();)
        {
            std::shared_ptr<Material> material = entry->lock();
            if (!material)
            {
                entry = materials.erase(entry);
                continue;
            }
            ++entry;
            for (int slot = 0; slot < Material::TextureSlots; ++slot)
            {
                if (material->GetTexture(slot) != self) continue;
                // The material already holds this same Texture object, as just the mirror inside
                // it was replaced. Emptying the slot first turns the second call into a real
                // change of texture. A material may use the texture in several slots, so the loop
                // goes through them all.
                material->SetTexture(nullptr, slot);
                material->SetTexture(self, slot);
            }
        }
        return true;
    }

    // Offers the stream to the registered loaders first and to the plugins second. It clears again
    // because it can also be called without Reload.
    bool Texture::Load(std::shared_ptr<Stream> stream, LoadFlags loadflags)
    {
        if (!stream) return false;
        Clear();
        package_ = stream->GetPackage();
        const uint64_t start = stream->GetPosition();
        if (Core::TryLoaders(Core::GetLoaders(Core::LoaderList::Textures), stream, Self(), loadflags)) return true;
        // A loader that gave up may have read part of the stream; the plugins must see it from
        // where the load began.
        stream->Seek(start);
        return LoadFromPlugins(stream, start, loadflags);
    }

    // Gives the bytes to one plugin after another. No block, an empty one or one of another
    // version passes the turn on, but a block that is too short or fails a check ends the load
    // with false, without asking the remaining plugins. A block is a header followed by levels x
    // faces records, each with the address and size of one image.
    bool Texture::LoadFromPlugins(const std::shared_ptr<Stream>& stream, uint64_t start, LoadFlags loadflags)
    {
        using namespace TextureDetail;
        using PluginSDK::TextureBlockHeader;
        using PluginSDK::TextureBlockRecord;

        const uint64_t total = stream->GetSize();
        // Also keeps the subtraction below from wrapping, since both values are unsigned.
        if (start >= total) return false;
        const uint64_t remaining = total - start;
        std::shared_ptr<Buffer> data;
        auto memory = std::dynamic_pointer_cast<BufferStream>(stream);
        // A memory stream at its start already has the bytes in one buffer, so they need not be
        // read through the stream. From any other position the buffer would begin with bytes that
        // are not part of the texture, so the rest is read into a new one.
        if (memory && memory->data && start == 0)
            data = Core::PluginBytes(memory->data);
        else
        {
            data = Core::CreateZeroedBuffer(remaining);
            if (!data) return false;
            const uint64_t read = stream->Read(data->Data(), remaining);
            // Goes back before the length is checked, so the position is restored after a short
            // read too.
            stream->Seek(start);
            if (read != remaining) return false;
        }

        for (const std::shared_ptr<Plugin>& plugin : Core::GetPlugins())
        {
            if (!plugin || !plugin->LoadTextureFunc) continue;
            // The block belongs to the plugin's context: both stay until
            // the texture has taken its images.
            Plugin::CallLock lock(*plugin);
            // Declared after the lock and so destroyed before it: on every way out of this turn of
            // the loop the context ends while the lock is still held.
            Plugin::CallContext context(*plugin);
            uint64_t blocksize = 0;
            const auto* block = static_cast<const uint8_t*>(plugin->LoadTextureFunc(
                context.Get(), data->GetSize() > 0 ? data->Data() : nullptr, data->GetSize(), stream->path.c_str(),
                &blocksize));
            if (!block || blocksize == 0) continue;
            if (blocksize < sizeof(TextureBlockHeader))
            {
                Print(WString(u"Error: Plugin texture block is too short."));
                return false;
            }
            TextureBlockHeader header;
            // Copied out instead of cast, so the block may start at any alignment; the records
            // below are read the same way.
            std::memcpy(&header, block, sizeof header);
            if (header.version != TEXTUREBLOCK_VERSION) continue;

            // The header comes from outside: its counts decide what is read.
            const int width = header.width, height = header.height, faces = header.faces;
            int levels = header.mipmaps;
            // The sides are tested first, so the bit width is taken of a positive number. It
            // limits the levels to a full chain: 256 x 64 allows 9, the last being 1 x 1.
            const bool sane = ValidSide(width) && ValidSide(height) && (faces == 1 || faces == 6) &&
                              (header.type != 4 || faces == 6) && levels >= 1 &&
                              levels <= int(std::bit_width(unsigned(std::max(width, height))));
            // Evaluated just for counts that passed, at most 15 levels of 6 faces, so the product
            // cannot overflow. It ensures that each record read below lies inside the block.
            if (!sane || blocksize < sizeof header + sizeof(TextureBlockRecord) * uint64_t(levels) * uint64_t(faces))
            {
                Print(WString(u"Error: Plugin texture block is invalid."));
                return false;
            }
            if ((!PowerOfTwo(width) || !PowerOfTwo(height)) &&
                ((header.flags & (TEXTURE_GENMIPMAPS | TEXTURE_MIPMAPS)) || levels > 1))
            {
                Print(WString(u"Error: Plugin uses mipmaps but image is not power-of-two sized"));
                // The records are stored level by level, so the faces of level 0 come first and
                // the later levels can be dropped without moving anything.
                levels = 1;
            }
            // Must come before Initialize, which reads the type to decide what the faces argument
            // means. Any type other than 3 and 4 is taken as 2D.
            SetType(header.type == 3 ? TEXTURE_3D : header.type == 4 ? TEXTURE_CUBE : TEXTURE_2D);
            const TextureFormat sourceformat = TextureFormat(header.format);
            // The source format describes the plugin's bytes and sets the sizes expected of them;
            // the target format is what the texture is made with.
            const TextureFormat targetformat = Widened(header.format);
            if (!Core::IsKnownFormat(sourceformat) || !Core::IsKnownFormat(targetformat))
            {
                Print(WString(u"Error: Plugin texture block is invalid."));
                return false;
            }

            int textureflags = header.flags;
            int texturefilter = header.filter;
            const WString metapath = stream->path + u".meta";
            if (!stream->path.empty() && FileType(metapath) == 1)
            {
                const nlohmann::json meta = LoadJson(metapath);
                const nlohmann::json* info = nullptr;
                // Each step down is tested for presence and type first, because indexing a const
                // json object with a missing key is undefined and reading a wrong type throws.
                // Metadata of another shape is ignored and the header's values stand.
                if (meta.is_object() && meta.contains("metaInfo") && meta["metaInfo"].is_object() &&
                    meta["metaInfo"].contains("texture") && meta["metaInfo"]["texture"].is_object())
                    info = &meta["metaInfo"]["texture"];
                if (info && info->contains("clamp") && (*info)["clamp"].is_array())
                {
                    const nlohmann::json& axes = (*info)["clamp"];
                    const int bits[3] = {TEXTURE_CLAMP_U, TEXTURE_CLAMP_V, TEXTURE_CLAMP_W};
                    // True switches clamping on for its axis, but false does not take away a flag
                    // the header set: [true, false, true] adds U and W and leaves V as it was.
                    for (size_t axis = 0; axis < 3 && axis < axes.size(); ++axis)
                        if (axes[axis].is_boolean() && axes[axis].get<bool>()) textureflags |= bits[axis];
                }
                // Replaces the header's filter. A number written with a fraction is cut to an
                // integer, so 1.0 gives 1.
                if (info && info->contains("filter") && (*info)["filter"].is_number())
                    texturefilter = (*info)["filter"].is_number_integer() ? (*info)["filter"].get<int>()
                                                                          : int((*info)["filter"].get<double>());
            }

            // The level count is passed on explicitly, so the texture has as many levels as there
            // are images to fill them, whatever the flags say.
            if (!Initialize(width, height, targetformat, textureflags, 0, faces, texturefilter, levels)) return false;
            // Sized in advance because the loop below goes level by level and does not fill the
            // chain from front to back.
            if (loadflags & LOAD_MIPCHAIN) mipchain.assign(size_t(levels) * size_t(faces), nullptr);
            const uint8_t* records = block + sizeof header;
            for (int level = 0; level < levels; ++level)
            {
                const int w = std::max(1, width >> level), h = std::max(1, height >> level);
                const uint64_t expected = GetTextureDataSize(uint64_t(w), uint64_t(h), 1, sourceformat);
                for (int face = 0; face < faces; ++face)
                {
                    TextureBlockRecord record;
                    // With 6 faces, level 2 of face 3 is record 2 * 6 + 3 = 15.
                    std::memcpy(&record, records + sizeof record * size_t(level * faces + face), sizeof record);
                    // The sign is tested before the cast, which would turn a negative size into a
                    // huge one.
                    if (record.size < 0 || uint64_t(record.size) != expected)
                    {
                        Print(WString(u"Error: Texture reader expected mipmap to be a size of ") + WString(expected) +
                              u" but was given a size of " + WString(record.size));
                        return false;
                    }
                    // The image may lie anywhere in the plugin's memory (its
                    // context is still held): the size checked above is what
                    // keeps the copy to the level's bytes.
                    if (record.address == 0)
                    {
                        Print(WString(u"Error: Plugin texture image has no address."));
                        return false;
                    }
                    // The copy lets the pixmap, and a chain that keeps it, outlive the plugin's
                    // context, which ends with this turn of the loop.
                    auto bytes = Core::CreateZeroedBuffer(expected);
                    if (!bytes) return false;
                    std::memcpy(bytes->Data(), reinterpret_cast<const void*>(uintptr_t(record.address)), expected);
                    std::shared_ptr<Pixmap> image = CreatePixmap(w, h, sourceformat, bytes);
                    if (image && targetformat != sourceformat) image = image->Convert(targetformat);
                    if (!image) return false;
                    // The chain runs face by face, unlike the records: with 9 levels, level 2 of
                    // face 3 goes to 2 + 3 * 9 = 29. CreateTexture reads its chain in the same
                    // order.
                    if (loadflags & LOAD_MIPCHAIN) mipchain[size_t(level + face * levels)] = image;
                    SetPixels(image->pixels, level, face);
                }
            }
            return true;
        }
        return false;
    }

    // Makes a texture from a chain of images, or a zeroed one when the chain is empty. Refused
    // arguments give null, mostly with a printed message, but a 2D texture with several layers or
    // an image of the wrong size raises a runtime error.
    std::shared_ptr<Texture> CreateTexture(TextureType type, int width, int height, TextureFormat format,
                                           const std::vector<std::shared_ptr<Pixmap>>& chain, int layers, int flags,
                                           int filter, int samples)
    {
        // Three-channel 8-bit images have no GPU format of their own.
        if (format == 23 || format == 30) return nullptr;
        if (type == TEXTURE_CUBE && layers != 6)
        {
            Print(WString(u"Error: Texture type TEXTURE_CUBE must have 6 layers"));
            return nullptr;
        }
        // The render thread binds 2D textures as single images and would
        // assert on more layers, where nobody could catch it.
        if (type == TEXTURE_2D && layers > 1) RuntimeError(WString(u"Texture type TEXTURE_2D must have 1 layer"));
        Assert(samples == 0);
        auto texture = std::make_shared<Texture>();
        texture->SetType(type);
        // -1 lets the function choose: 1 for mipmapped and 3D textures, 0 for the others.
        if (filter == -1) filter = (flags & TEXTURE_MIPMAPS) || type == TEXTURE_3D ? 1 : 0;
        // The last argument, 0, leaves the number of levels to the flags and the size, as
        // CountMipmaps works them out.
        if (!texture->Initialize(width, height, format, flags, samples, layers, filter, 0)) return nullptr;
        texture->mipchain = chain;

        const int faces = texture->CountFaces();
        const int levels = texture->CountMipmaps();
        if (chain.empty())
        {
            for (int face = 0; face < faces; ++face)
                for (int level = 0; level < levels; ++level)
                    texture->SetPixels(Core::CreateZeroedBuffer(texture->GetDataSize(level)), level, face);
        }
        else
        {
            // For a cube, 54 images over 6 layers are 9 per face, and level 2 of face 3 is
            // chain[29].
            const int perface = int(chain.size()) / std::max(layers, 1);
            // A mipmapped texture needs its full chain unless the levels are to be generated: a
            // 256 x 256 image in a format without blocks must come with 9 images per face.
            if ((flags & TEXTURE_MIPMAPS) && !(flags & TEXTURE_GENMIPMAPS) && levels != perface)
            {
                Print(WString(u"Error: Mipmap chain is incorrect size and TEXTURE_GENMIPMAPS is not included in "
                              u"texture flags."));
                return nullptr;
            }
            for (int face = 0; face < faces; ++face)
            {
                for (int level = 0; level < perface; ++level)
                {
                    const std::shared_ptr<Pixmap>& image = chain[size_t(face * perface + level)];
                    // A gap in the chain is allowed; nothing is uploaded for that level.
                    if (!image || !image->pixels) continue;
                    if (texture->GetDataSize(level) != image->pixels->GetSize())
                        RuntimeError(WString("Mipmap is incorrect size."));
                    texture->SetPixels(image->pixels, level, face);
                }
            }
        }
        // Comes last, when the images given for the chain have already been passed to SetPixels.
        if (flags & TEXTURE_GENMIPMAPS) texture->BuildMipmaps();
        return texture;
    }

    std::shared_ptr<Texture> Pixmap::GetTexture(int filter)
    {
        // One texture per filter value, held weakly. The texture keeps this pixmap in its
        // mipchain, so a strong reference here would make a cycle and neither would ever be freed.
        // Once the last user lets go, the next call makes a new texture.
        std::weak_ptr<Texture>& entry = textures[filter];
        if (std::shared_ptr<Texture> texture = entry.lock()) return texture;
        std::shared_ptr<Texture> texture =
            CreateTexture(TEXTURE_2D, size.x, size.y, format, {std::static_pointer_cast<Pixmap>(Self())}, 1,
                          TEXTURE_CLAMP_U | TEXTURE_CLAMP_V, filter, 0);
        entry = texture;
        return texture;
    }

    std::shared_ptr<Texture> LoadTexture(const WString& file, LoadFlags flags)
    {
        if (file.empty()) return nullptr;
        // A managed load returns the cached asset of that path; if it is some other kind of asset,
        // the cast gives null and no load is tried. LOAD_UNMANAGED goes round the cache both here
        // and after loading.
        if (!(flags & LOAD_UNMANAGED))
            if (std::shared_ptr<Asset> cached = FindCachedAsset(file)) return std::dynamic_pointer_cast<Texture>(cached);
        auto texture = std::make_shared<Texture>();
        texture->SetPath(file);
        if (texture->Reload(flags))
        {
            // Added after a successful load only, so a failed one leaves nothing in the cache and
            // the next call tries the file again.
            if (!(flags & LOAD_UNMANAGED)) texture->AddToCache();
            return texture;
        }
        if (!(flags & LOAD_QUIET)) Print(WString(u"Error: Failed to load texture ") + Core::ShownPath(file));
        // A texture that never loaded says nothing when it goes.
        texture->SetPath(WString());
        return nullptr;
    }

    // Neither looks in the cache nor adds to it, so each call makes a texture of its own.
    std::shared_ptr<Texture> LoadTexture(std::shared_ptr<Stream> stream, LoadFlags flags)
    {
        if (!stream) return nullptr;
        auto texture = std::make_shared<Texture>();
        const bool loaded = texture->ReloadFrom(stream, flags);
        return loaded ? texture : nullptr;
    }

    namespace Core
    {
        void SubmitModifiedTextures()
        {
            GameEngine* engine = GameEngine::Existing();
            if (!engine) return;
            // Submit may mark the texture again: the walk sees a copy.
            auto modified = std::move(engine->modifiedtextures);
            // A moved-from container may still hold something, so it is emptied explicitly.
            // Textures marked during the walk then wait in it for the next call.
            engine->modifiedtextures.clear();
            for (const std::weak_ptr<Texture>& entry : modified)
                if (std::shared_ptr<Texture> texture = entry.lock()) texture->Submit();
        }
    }
}
