// Interpreting an MDL chunk tree into a model asset's prototype.

#include "Loaders/MDLModelLoader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "Core/Print.h"
#include "Files/FileSystem.h"
#include "Files/Stream.h"
#include "Loaders/Chunk.h"
#include "Animation/AnimBone.h"
#include "Animation/AnimSkeleton.h"
#include "Models/Bone.h"
#include "Models/Material.h"
#include "Models/Mesh.h"
#include "Models/Model.h"
#include "Models/ModelBase.h"
#include "Animation/Sequence.h"
#include "Models/Skeleton.h"
#include "Graphics/Vertex.h"

namespace Veltrane::Core
{
    namespace MDLChunksDetail
    {
        // These numbers are the ids stored in the file, so they cannot be renumbered. An id
        // without a name here, such as 9, ends in the default case of ReadChunks and is only
        // reported.
        enum ChunkId : int32_t
        {
            ROOT = 1,
            NODE = 2,
            NODE_ALT = 3,
            BONE = 4,
            VERTEXARRAY = 5,
            INDEXARRAY = 6,
            PROPERTIES = 7,
            ANIMATION = 8,
            SURFACE = 10,
        };

        // Load flag: hierarchy, bones and animations without geometry.
        constexpr int SkipGeometry = 2048;

        // A surface while its arrays are read: the mesh is made from them
        // once they are all there and agree.
        class Surface : public Object
        {
        public:
            // The values of each attribute as the file holds them (the last
            // array of an attribute wins, except texture coordinates, where
            // the first does), inside the chunk data kept below; the
            // vertices are made from them in one pass once the surface is
            // read.
            const uint8_t* positions = nullptr;
            // A null pointer means the surface has no array for that attribute, and its vertices
            // then keep what Vertex starts with.
            const uint8_t* normals = nullptr;
            const uint8_t* texcoords = nullptr;
            const uint8_t* boneindices = nullptr;
            const uint8_t* boneweights = nullptr;
            // Owns the chunk buffers the pointers above lead into, so it must live until
            // MakeVertices has run. A buffer whose array was replaced by a later one stays here
            // too.
            std::vector<std::unique_ptr<uint8_t[]>> kept;
            std::vector<uint32_t> indices;
            // Belongs to the index array held in indices. It is 0 for an empty array as well, so
            // test indices for being empty before relying on it.
            uint32_t highestindex = 0;
            // -1 until a vertex array gives it.
            int64_t count = -1;
            bool skinned = false;
            WString material;

            // Relies on ReadVertexArray having checked that every kept array holds count entries
            // of the size copied here; nothing is checked again.
            std::vector<Vertex> MakeVertices() const
            {
                std::vector<Vertex> vertices;
                if (count <= 0) return vertices;
                // Each vertex made and filled in one pass over the array.
                vertices.reserve(size_t(count));
                for (size_t n = 0; n < size_t(count); ++n)
                {
                    Vertex& v = vertices.emplace_back();
                    // The fixed strides are those of AttributeBytes: 12 bytes for three floats, 8
                    // for two, 4 for four single bytes. Change both together, or the copy could
                    // run past the chunk.
                    if (positions) std::memcpy(&v.position, positions + n * 12, 12);
                    if (normals) std::memcpy(&v.normal, normals + n * 12, 12);
                    if (texcoords) std::memcpy(&v.texcoords.x, texcoords + n * 8, 8);
                    if (boneindices) std::memcpy(v.boneindices, boneindices + n * 4, 4);
                    if (boneweights)
                    {
                        // Weights are stored as bytes and spread over 0 to 1: 255 becomes 1.0 and
                        // 51 becomes 0.2. They are not normalised to a sum of 1.
                        const uint8_t* w = boneweights + n * 4;
                        v.boneweights = Vec4(w[0] / 255.0f, w[1] / 255.0f, w[2] / 255.0f, w[3] / 255.0f);
                    }
                }
                return vertices;
            }
        };

        // Reads a chunk's own data, never past it.
        class DataReader
        {
        public:
            DataReader(const uint8_t* data, size_t size) : at(data), left(size) {}

            // All or nothing: when fewer than count bytes are left, neither the target nor the
            // read position changes.
            bool Bytes(void* target, size_t count)
            {
                if (count > left) return false;
                if (count) std::memcpy(target, at, count);
                at += count;
                left -= count;
                return true;
            }
            bool Int(int32_t& value) { return Bytes(&value, 4); }
            // Takes 64 bytes, sixteen floats in the order of Mat4's constructor. The matrix is
            // left as it was when they are not all there.
            bool Matrix(Mat4& m)
            {
                float v[16];
                if (!Bytes(v, sizeof(v))) return false;
                m = Mat4(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12], v[13],
                         v[14], v[15]);
                return true;
            }
            // Up to a zero byte or a line end (the end of the data ends it too).
            std::string Text(bool lineends)
            {
                size_t n = 0;
                while (n < left && at[n] != 0 && !(lineends && at[n] == '\n')) ++n;
                std::string text(reinterpret_cast<const char*>(at), n);
                // Lines ended by a carriage return and a line feed give the same text as those
                // with a line feed alone.
                if (lineends && !text.empty() && text.back() == '\r') text.pop_back();
                // The terminator is consumed with the text, unless the data ended first. With line
                // ends on, "name\r\n" has n = 5, gives "name" and uses 6 bytes.
                const size_t used = std::min(left, n + 1);
                at += used;
                left -= used;
                return text;
            }
            const uint8_t* Here() const { return at; }
            size_t Left() const { return left; }

        private:
            const uint8_t* at;
            size_t left;
        };

        // Returns false so that a caller can report and give up in one statement.
        bool Fail(const char* message)
        {
            Print(WString(message));
            return false;
        }

        // Names in the file are UTF-8; anything else is a damaged file.
        bool Decode(const std::string& text, WString& result)
        {
            try
            {
                result = WString(Core::Utf8ToUtf16(text));
                return true;
            }
            catch (const std::range_error&)
            {
                return Fail("Error: Text in model file is not UTF-8.");
            }
        }

        // The matrix's fourth row cleared to an affine 0, 0, 0, 1.
        Mat4 Affine(Mat4 m)
        {
            // These four slots carry a node's colour in the file, so the colour has to be taken
            // from the matrix as read. The parameter is a copy, which leaves the caller's matrix
            // intact for that.
            m.i.w = 0.0f;
            m.j.w = 0.0f;
            m.k.w = 0.0f;
            m.t.w = 1.0f;
            return m;
        }

        // Bytes per vertex an attribute's values take as they are read.
        size_t AttributeBytes(int32_t attribute)
        {
            switch (attribute)
            {
            case 1:
            case 2: return 12;
            case 3: return 8;
            case 7:
            case 8: return 4;
            // An attribute that is not used needs no bytes of its own, but the block its header
            // declares must still fit the chunk.
            default: return 0;
            }
        }

        // Bytes per component for the type a vertex array declares; a type not listed counts as
        // one byte. Index arrays have their own table in ReadIndexArray.
        size_t ElementSize(int32_t type)
        {
            switch (type)
            {
            case 4: return 2;
            case 7:
            case 8: return 4;
            case 9: return 8;
            default: return 1;
            }
        }

        // Keeps the chunk's data (bytes, which data reads) when the surface
        // uses an array from it, rather than copying the array.
        bool ReadVertexArray(DataReader& data, std::unique_ptr<uint8_t[]>& bytes, Surface& surface)
        {
            int32_t count = 0, attribute = 0, type = 0, components = 0;
            if (!data.Int(count) || !data.Int(attribute) || !data.Int(type) || !data.Int(components))
                return Fail("Error: Vertex array cut short in model file.");
            if (count < 0 || components < 0) return Fail("Error: Vertex array cut short in model file.");
            // Two sizes have to fit: the block the header declares, and the bytes MakeVertices
            // will copy whatever the header says. For 100 positions declared as 2 components of
            // type 7 the block is 800 bytes, but 1200 are copied, so checking the block alone
            // would let the copy run past the data.
            const uint64_t block = uint64_t(count) * uint64_t(components) * ElementSize(type);
            const uint64_t needed = uint64_t(count) * AttributeBytes(attribute);
            if (block > data.Left() || needed > data.Left()) return Fail("Error: Vertex array cut short in model file.");
            if (surface.count >= 0 && surface.count != count)
                return Fail("Error: Vertex arrays of a surface differ in count in model file.");
            // The first array fixes the count for the whole surface, even when its attribute is
            // one that is not used.
            surface.count = count;
            const uint8_t* values = data.Here();
            // Moving the buffer into the surface does not move the bytes themselves, so the
            // pointer into them stays valid. The caller's bytes is null afterwards; an array
            // nobody keeps is freed with the chunk.
            auto keep = [&](const uint8_t*& target) {
                target = values;
                if (bytes) surface.kept.push_back(std::move(bytes));
            };
            switch (attribute)
            {
            case 1: keep(surface.positions); break;
            case 2: keep(surface.normals); break;
            // Only the first set of texture coordinates counts.
            case 3:
                if (!surface.texcoords && count > 0) keep(surface.texcoords);
                break;
            case 7:
                keep(surface.boneindices);
                // Bone indices alone decide that the mesh is skinned; weights without them do not.
                surface.skinned = true;
                break;
            case 8: keep(surface.boneweights); break;
            default: break;
            }
            return true;
        }

        // Widens the file's indices and finds the highest in the same pass.
        template <class Index>
        uint32_t CopyIndices(const uint8_t* values, uint32_t* target, size_t count)
        {
            uint32_t highest = 0;
            for (size_t n = 0; n < count; ++n)
            {
                Index value;
                // Copied byte by byte because the values may not be aligned for Index.
                std::memcpy(&value, values + n * sizeof(Index), sizeof(Index));
                target[n] = value;
                highest = std::max<uint32_t>(highest, value);
            }
            return highest;
        }

        // Replaces the surface's indices and highest index together, so a second array in a
        // surface takes the place of the first. The indices cannot be checked against the vertices
        // here, as the vertex arrays may come later; ReadChunks does it once the children are
        // read.
        bool ReadIndexArray(DataReader& data, Surface& surface, bool& occlusion)
        {
            int32_t count = 0, unused = 0, type = 0;
            if (!data.Int(count) || !data.Int(unused) || !data.Int(type))
                return Fail("Error: Index array cut short in model file.");
            size_t size = 0;
            switch (type)
            {
            case 2: size = 1; break;
            case 3:
            case 4: size = 2; break;
            case 7: size = 4; break;
            default: return Fail("Error: Unknown index type in model file.");
            }
            // Checked before the resize, so a damaged count cannot ask for a huge allocation.
            if (count < 0 || uint64_t(count) * size > data.Left())
                return Fail("Error: Index array cut short in model file.");
            // The flag is only ever raised here, so one array above 8000 indices is enough for the
            // whole model; exactly 8000 does not raise it.
            if (count > 8000) occlusion = true;
            surface.indices.resize(size_t(count));
            const uint8_t* values = data.Here();
            uint32_t* target = surface.indices.data();
            switch (size)
            {
            case 1: surface.highestindex = CopyIndices<uint8_t>(values, target, size_t(count)); break;
            case 2: surface.highestindex = CopyIndices<uint16_t>(values, target, size_t(count)); break;
            default: surface.highestindex = CopyIndices<uint32_t>(values, target, size_t(count)); break;
            }
            return true;
        }

        // What the walk keeps beside the prototype: the bones' rest
        // matrices (bind pose, global once the parent's is applied) and
        // whether the chunk being read is the tree's top.
        struct ChunkWalk
        {
            std::unordered_map<const Bone*, Mat4> rest;
            bool top = true;
        };

        // Declared ahead because ReadMDLChunks below starts the walk before the function is
        // defined.
        bool ReadChunks(ModelBase& model, const Chunk& chunk, Stream& stream, std::shared_ptr<Object> parent,
                        LoadFlags flags, std::shared_ptr<Skeleton>& skeleton, ChunkWalk& walk);
    }

    bool ReadMDLChunks(ModelBase& model, const Chunk& chunk, Stream& stream, std::shared_ptr<Object> parent,
                       LoadFlags flags, std::shared_ptr<Skeleton>& skeleton)
    {
        // Made anew for each call, so the rest matrices and the top mark never carry over from one
        // model to the next.
        MDLChunksDetail::ChunkWalk walk;
        return MDLChunksDetail::ReadChunks(model, chunk, stream, std::move(parent), flags, skeleton, walk);
    }

    // Handles one chunk in three steps: it builds the object the id calls for, reads the children
    // with that object as their parent, then finishes surfaces and nodes on the way back up, when
    // everything beneath them is known. A false from any depth ends the whole walk.
    bool MDLChunksDetail::ReadChunks(ModelBase& model, const Chunk& chunk, Stream& stream,
                                     std::shared_ptr<Object> parent, LoadFlags flags,
                                     std::shared_ptr<Skeleton>& skeleton, ChunkWalk& walk)
    {
        // Taken and cleared before any child is read, so only the first chunk of the walk can be
        // accepted as ROOT.
        const bool top = walk.top;
        walk.top = false;
        // Not zero-filled first: the read fills it.
        const size_t size = size_t(chunk.size);
        // An empty chunk still gets one byte, which gives the reader a buffer to point at.
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[size ? size : 1]);
        // Each chunk seeks to its own data, so the position a previous chunk left the stream at
        // does not matter.
        stream.Seek(chunk.dataposition);
        if (size && stream.Read(bytes.get(), size) != size) return Fail("Error: Chunk data cut short in model file.");
        DataReader data(bytes.get(), size);

        // A cast gives null when the parent is of another kind or missing. The cases below use
        // that to decide whether a chunk may stand where it does.
        auto parentmodel = std::dynamic_pointer_cast<Model>(parent);
        auto parentbone = std::dynamic_pointer_cast<Bone>(parent);
        auto parentsurface = std::dynamic_pointer_cast<Surface>(parent);
        const bool geometry = !(int(flags) & SkipGeometry);

        std::shared_ptr<Object> childparent;
        std::shared_ptr<Model> node;
        std::shared_ptr<Surface> surface;
        bool skipchildren = false;

        switch (chunk.id)
        {
        case ROOT:
        {
            if (!top) return Fail("Error: Misplaced chunk in model file.");
            int32_t version = 0;
            if (!data.Int(version)) return Fail("Error: Chunk data cut short in model file.");
            // Kept in the model because the animation chunks further down read a name only in
            // version 2.
            model.fileversion = version;
            if (version != 1 && version != 2) return false;
            break;
        }
        case NODE:
        case NODE_ALT:
        {
            // A missing parent is allowed: ROOT passes none to its children, and a node directly
            // below it starts a model of its own.
            if (parent && !parentmodel) return Fail("Error: Misplaced chunk in model file.");
            Mat4 m;
            if (!data.Matrix(m)) return Fail("Error: Chunk data cut short in model file.");
            node = CreateModel(nullptr);
            if (parentmodel)
            {
                node->SetParent(parentmodel, false);
                node->modelnode = true;
                node->modelroot = false;
            }
            // The colour sits in the matrix's fourth row, inverted for the first three parts so
            // that a plain affine matrix means opaque white: 0, 0, 0, 1 gives 1, 1, 1, 1, and an
            // i.w of 0.25 gives 0.75.
            node->SetColor(Vec4(1.0f - m.i.w, 1.0f - m.j.w, 1.0f - m.k.w, m.t.w));
            node->SetMatrix(Affine(m), false);
            if (parentmodel && parentmodel->kids.empty()) Print(WString("Error: Entity hierarchy error."));
            childparent = node;
            break;
        }
        case BONE:
        {
            if (!parentmodel && !parentbone) return Fail("Error: Misplaced chunk in model file.");
            Mat4 m;
            int32_t id = -1;
            if (!data.Matrix(m) || !data.Int(id)) return Fail("Error: Chunk data cut short in model file.");
            // A skeleton's bone data has room for 256 bones.
            if (id < 0 || id >= Skeleton::MaxBones) return Fail("Error: Bone id out of range in model file.");
            // A bone directly under a model node starts a new skeleton; a bone under a bone joins
            // the current one. The skeleton is passed by reference, so the deeper calls see the
            // one made here.
            if (parentmodel || !skeleton)
            {
                skeleton = CreateSkeleton(nullptr);
                parentbone = nullptr;
            }
            auto bone = std::make_shared<Bone>(parentbone, skeleton);
            if (parentbone)
                parentbone->kids.push_back(bone);
            else
            {
                bone->model = parentmodel;
                skeleton->root = bone;
                skeleton->animationskeleton->root = bone->animationbone;
                if (parentmodel) parentmodel->SetSkeleton(skeleton);
            }
            const Mat4 local = Affine(m);
            // The file holds matrices relative to the parent bone. Multiplying by the parent's
            // stored rest matrix gives the global one, and it works because a parent is always
            // handled before its children.
            Mat4 rest = local;
            if (parentbone)
            {
                auto above = walk.rest.find(parentbone.get());
                if (above != walk.rest.end()) rest = above->second * local;
            }
            walk.rest[bone.get()] = rest;
            // Only the x part of the scale is handed on, as a single factor for the bone.
            bone->Place(local.GetTranslation(), local.GetQuaternion(), local.GetScale().x, rest);
            Animation::AnimBone& twin = *bone->animationbone;
            // Taken back from the bone after Place, so the animation bone starts with the values
            // the bone really holds.
            twin.position = bone->LocalPosition();
            twin.rotation = bone->LocalRotation();
            twin.scale = bone->LocalScale();
            twin.matrix = local;
            twin.id = id;
            bone->id = id;
            // Both lists are indexed by bone id, not by order of reading, and grow as needed: ids
            // 0 and 5 alone leave six slots, four of them null. A repeated id replaces the earlier
            // entry.
            if (skeleton->bones.size() <= size_t(id)) skeleton->bones.resize(size_t(id) + 1);
            skeleton->bones[size_t(id)] = bone;
            auto& twins = skeleton->animationskeleton->bones;
            if (twins.size() <= size_t(id)) twins.resize(size_t(id) + 1);
            twins[size_t(id)] = bone->animationbone;
            childparent = bone;
            break;
        }
        case VERTEXARRAY:
            if (!geometry) break;
            if (!parentsurface) return Fail("Error: Misplaced chunk in model file.");
            if (!ReadVertexArray(data, bytes, *parentsurface)) return false;
            break;
        case INDEXARRAY:
            if (!geometry) break;
            if (!parentsurface) return Fail("Error: Misplaced chunk in model file.");
            if (!ReadIndexArray(data, *parentsurface, model.occlusionculling)) return false;
            break;
        case PROPERTIES:
        {
            // Properties directly below ROOT have no object to belong to and are skipped.
            if (!parent) break;
            int32_t count = 0;
            if (!data.Int(count)) return Fail("Error: Chunk data cut short in model file.");
            // Fewer lines than the count promises is not an error; the loop ends with the data.
            for (int32_t n = 0; n < count && data.Left() > 0; ++n)
            {
                const std::string key = data.Text(true);
                const std::string value = data.Text(true);
                WString text;
                // Only values that will be used are decoded, so text of another encoding under
                // other keys does not fail the load.
                if ((key == "name" && (parentmodel || parentbone)) || (key == "material" && parentsurface))
                    if (!Decode(value, text)) return false;
                if (key == "name")
                {
                    if (parentmodel)
                        parentmodel->name = text;
                    else if (parentbone)
                        parentbone->name = text;
                }
                else if (key == "material" && parentsurface && !value.empty())
                    parentsurface->material = text;
            }
            break;
        }
        case ANIMATION:
        {
            if (!parentbone) return Fail("Error: Misplaced chunk in model file.");
            int32_t frames = 0;
            if (!data.Int(frames)) return Fail("Error: Chunk data cut short in model file.");
            model.occlusionculling = true;
            // Each frame is one 64-byte matrix. With the total checked here, the Matrix calls
            // below cannot run short and their results need no test.
            if (frames > 0 && uint64_t(frames) * 64 > data.Left())
                return Fail("Error: Animation cut short in model file.");
            std::shared_ptr<Sequence> sequence;
            if (frames > 0)
            {
                sequence = std::make_shared<Sequence>();
                sequence->keyframes.resize(size_t(frames));
                // Each frame lasts about 1/60, so 120 frames give a length of 2.0.
                sequence->length = float(frames) * 0.016666668f;
                for (KeyFrame& key : sequence->keyframes)
                {
                    Mat4 m;
                    data.Matrix(m);
                    key.position = m.GetTranslation();
                    key.rotation = m.GetQuaternion();
                    // The scale comes from the bone's rest pose, not from the frame's matrix.
                    key.scale = parentbone->LocalScale();
                }
            }
            // In version 2 the name follows the last matrix, so it can only be read after the
            // frames. With no frames it is still read and must still decode, but no sequence is
            // made.
            const std::string name = model.fileversion == 2 ? data.Text(false) : std::string();
            WString text;
            if (!Decode(name, text)) return false;
            if (sequence)
            {
                sequence->name = text;
                // The bone and its animation bone share one Sequence object, so a change through
                // either is seen by both.
                parentbone->animations.push_back(sequence);
                parentbone->animationbone->sequences.push_back(sequence);
            }
            break;
        }
        case SURFACE:
            if (!geometry)
            {
                // The arrays below would find no surface as their parent, so the whole subtree is
                // left out.
                skipchildren = true;
                break;
            }
            if (!parentmodel) return Fail("Error: Misplaced chunk in model file.");
            surface = std::make_shared<Surface>();
            childparent = surface;
            break;
        default:
            Print(WString("Unknown chunk in model file."));
            break;
        }

        // Must come before the children are read: the first node met, the outermost, becomes the
        // prototype. Done afterwards, the innermost node would find the place still empty and take
        // it.
        if (node && !model.prototype)
        {
            model.prototype = node;
            node->modelroot = true;
            node->modelnode = false;
        }
        if (!skipchildren)
            for (const auto& child : chunk.children)
                if (!ReadChunks(model, *child, stream, childparent, flags, skeleton, walk)) return false;

        if (surface)
        {
            std::vector<Vertex> vertices = surface->MakeVertices();
            // An empty index list passes, as its highest index of 0 means nothing. Indices without
            // any vertices fail here.
            if (!surface->indices.empty() && surface->highestindex >= vertices.size())
                return Fail("Error: Vertex index out of range in model file.");
            // Indices past the last whole triangle draw nothing.
            surface->indices.resize(surface->indices.size() - surface->indices.size() % 3);
            // The vertices and indices are moved out, so the surface holds no usable arrays from
            // here on.
            auto mesh = CreateMesh(MESH_TRIANGLES, std::move(vertices), std::move(surface->indices));
            if (!mesh) return Fail("Error: Surface could not be made in model file.");
            if (surface->skinned) mesh->SetSkinned(true);
            if (!surface->material.empty())
            {
                // A missing file leaves the mesh without a material;
                // LoadMaterial speaks only of a file that fails.
                const WString file = FindModelMaterial(surface->material, model.path,
                                                             [](const WString& name) { return FileType(name) == 1; });
                if (!file.empty())
                    if (auto material = LoadMaterial(file, flags)) mesh->SetMaterial(material);
            }
            // CreateMesh has just set the bounds.
            mesh->UpdateTangents();
            // The SURFACE case has already refused a surface without a model parent, so
            // parentmodel is set here.
            parentmodel->AddMesh(mesh, 0);
        }
        if (node)
        {
            // Runs after all children have been added and finished, so the new order and the
            // bounds cover the complete subtree.
            node->ReverseKids();
            node->UpdateBounds(BOUNDS_LOCAL | BOUNDS_GLOBAL | BOUNDS_RECURSIVE);
            node->UpdateOctreePlacement(false);
            if (auto owned = node->skeleton)
            {
                if (owned->root) owned->root->UpdateMatrix(true);
                for (const auto& bone : owned->bones)
                {
                    // Ids the file never used leave null slots in the list.
                    if (!bone) continue;
                    auto rest = walk.rest.find(bone.get());
                    // The inverse comes from the rest matrix gathered during the walk; the bone's
                    // global matrix serves only when none was recorded. The animation bone gets
                    // the same matrix, which keeps the two in step.
                    bone->inversebind = (rest != walk.rest.end() ? rest->second : bone->GlobalMatrix()).Inverse();
                    bone->animationbone->inversebind = bone->inversebind;
                }
                if (owned->root) owned->root->UpdateBoneData();
                owned->UpdateBoneData();
            }
        }
        return true;
    }
}
