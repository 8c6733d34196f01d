// glTF skins and animations: the skeleton of a loaded hierarchy, skinned
// vertices re-posed into its rest pose, and clips resampled into sequences.

#include "Loaders/GLTFModelLoader.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "Animation/AnimBone.h"
#include "Animation/AnimSkeleton.h"
#include "Animation/Sequence.h"
#include "Core/Print.h"
#include "Files/Stream.h"
#include "Graphics/Vertex.h"
#include "Math/TransformFunctions.h"
#include "Models/Bone.h"
#include "Models/Lod.h"
#include "Models/Mesh.h"
#include "Models/Model.h"
#include "Models/Skeleton.h"

namespace Veltrane::Core
{
    namespace GLTFSkinDetail
    {
        // The X mirror of node matrices, for a skin's inverse bind matrix.
        Mat4 MirroredBind(Mat4 m)
        {
            // Mirroring x on both sides of a matrix changes the sign of just those entries that
            // mix x with another axis, so i.x and the block of y and z entries stay as they are.
            // An offset t of (2, 5, 1) becomes (-2, 5, 1). Doing it twice gives the first matrix
            // back.
            m.i.y = -m.i.y;
            m.i.z = -m.i.z;
            m.j.x = -m.j.x;
            m.k.x = -m.k.x;
            m.t.x = -m.t.x;
            return m;
        }

        // A key value's component, scaled as its type says; false for a
        // type keys cannot have.
        bool KeyComponent(const uint8_t* p, int type, float& value)
        {
            // Integer types are read as normalized values, so an unsigned byte of 255 gives 1. The
            // signed ranges reach one step further down than up: -128 / 127 is about -1.008, which
            // the max brings back to -1. The bytes are copied out because p need not be aligned
            // for the type, and p must have 1, 2 or 4 readable bytes to match it. For an unknown
            // type value is left untouched.
            switch (type)
            {
            case 5120:
            {
                int8_t c;
                std::memcpy(&c, p, 1);
                value = std::max(float(c) / 127.0f, -1.0f);
                return true;
            }
            case 5121: value = float(*p) / 255.0f; return true;
            case 5122:
            {
                int16_t c;
                std::memcpy(&c, p, 2);
                value = std::max(float(c) / 32767.0f, -1.0f);
                return true;
            }
            case 5123:
            {
                uint16_t c;
                std::memcpy(&c, p, 2);
                value = float(c) / 65535.0f;
                return true;
            }
            case 5126: std::memcpy(&value, p, 4); return true;
            default: return false;
            }
        }

        using Keys = std::map<float, Vec4>;

        // The keys enclosing t and how far t lies from the first to the second.
        void Around(const Keys& keys, float t, const Vec4*& a, const Vec4*& b, float& f)
        {
            // The map must hold at least one key, because the branch for a time past the last key
            // steps back from end().
            auto high = keys.lower_bound(t);
            if (high == keys.end())
            {
                a = b = &std::prev(high)->second;
                f = 1.0f;
                return;
            }
            // A time on a key, or before the first one, gives that key twice with f at 1, so
            // blending returns it unchanged. Times outside the keyed range therefore hold the
            // nearest key and nothing is extrapolated.
            if (high->first == t || high == keys.begin())
            {
                a = b = &high->second;
                f = 1.0f;
                return;
            }
            auto low = std::prev(high);
            a = &low->second;
            b = &high->second;
            // With keys at 0 and 2 and t at 0.5, lower_bound finds 2, the step back finds 0, and f
            // is (0.5 - 0) / (2 - 0) = 0.25.
            f = high->first > low->first ? (t - low->first) / (high->first - low->first) : 1.0f;
        }
    }

    using namespace GLTFSkinDetail;

    // Fills each skin's matrices, still in glTF space; BuildSkeleton mirrors them when it uses
    // them. A skin without matrices, or with an accessor that fails a check, keeps an empty list
    // and the load goes on. BuildSkeleton then registers no bind matrix for its joints, and
    // BindSkin takes the vertices of that skin as they stand.
    void GLTFModelLoader::ReadSkinMatrices(GLTFDocument& document, const std::shared_ptr<Stream>& stream)
    {
        for (GLTFSkin& skin : document.skins)
        {
            if (skin.inversebindmatrices == -1) continue;
            if (skin.inversebindmatrices < 0 || size_t(skin.inversebindmatrices) >= document.accessors.size())
            {
                Print(WString("Error: Accessor index out of range."));
                continue;
            }
            const GLTFAccessor& accessor = document.accessors[size_t(skin.inversebindmatrices)];
            if (accessor.type != "MAT4")
            {
                Print(WString("Error: Skin inverse bind matrices must be stored as a Mat4 value."));
                continue;
            }
            // Matrices and joints are paired by position in their lists, so a differing count
            // would leave it unclear which matrix belongs to which joint.
            if (int64_t(skin.joints.size()) != int64_t(accessor.count))
            {
                Print(WString("Error: Skin inverse bind matrices does not match skin joint count."));
                continue;
            }
            if (accessor.componenttype != 5126)
            {
                Print(WString("Error: Skin inverse bind matrices using wrong component type (") +
                      WString(accessor.componenttype) + u").");
                continue;
            }
            GLTFAccessorData data;
            if (!document.ReadAccessor(skin.inversebindmatrices, stream, document.buffercache, scratch, data))
                continue;
            // The matrices are copied out before the next skin is read, since each read is handed
            // the same scratch buffer. Each one takes 16 floats, 64 bytes, starting at a multiple
            // of the stride, which may be larger than that.
            skin.matrices.resize(data.count);
            for (size_t n = 0; n < data.count; ++n)
            {
                float v[16];
                std::memcpy(v, data.bytes + n * data.stride, sizeof(v));
                skin.matrices[n] = Mat4(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11],
                                        v[12], v[13], v[14], v[15]);
            }
        }
    }

    // The steps depend on each other. Bones need the entity hierarchy, re-posing needs the bones'
    // global matrices, the inverse binds belong to the re-posed vertices, and clips start from the
    // rest pose held in the bones. Only the bone limit makes it return false, and that is tested
    // before the prototype is given a skeleton.
    bool GLTFModelLoader::BuildSkeleton(GLTFDocument& document, const std::shared_ptr<Model>& prototype,
                                        const std::shared_ptr<Stream>& stream)
    {
        // Bone ids are node indices: vertices name bones in one byte and a
        // skeleton's bone data holds 256 of them.
        for (const auto& [entity, index] : document.nodeindices)
            if (index >= Skeleton::MaxBones)
            {
                Print(WString("Error: glTF skeleton would have more than 256 bones."));
                return false;
            }
        // The skeleton is attached before the bones are built because BindSkin reaches the bones
        // through prototype->skeleton.
        auto skeleton = CreateSkeleton(nullptr);
        prototype->SetSkeleton(skeleton);
        BuildBones(document, skeleton, prototype, prototype, nullptr);
        if (skeleton->root) skeleton->root->UpdateMatrix(true);
        skeleton->UpdateBoneData();

        for (size_t n = 0; n < document.skins.size(); ++n)
        {
            const GLTFSkin& skin = document.skins[n];
            // Running to the shorter of the two lists makes a skin without matrices fall through
            // with nothing registered, while BindSkin is still called for it.
            for (size_t p = 0; p < skin.joints.size() && p < skin.matrices.size(); ++p)
            {
                const int joint = skin.joints[p];
                // Joints come straight from the file, so one that is negative or past the bone
                // list is passed over. The list can also have empty places, for nodes that are not
                // part of the loaded hierarchy. The root bone gets no bind matrix, so BindSkin
                // uses a vertex as it is for the root's share.
                if (joint < 0 || joint > 255 || size_t(joint) >= skeleton->bones.size()) continue;
                const auto& bone = skeleton->bones[size_t(joint)];
                if (!bone || bone == skeleton->root) continue;
                document.bindmatrices[bone] = MirroredBind(skin.matrices[p]);
            }
            BindSkin(prototype, prototype, document, int(n));
            // Two skins may use the same joint with different bind matrices, so the table holds
            // one skin at a time. Left uncleared, matrices of an earlier skin would be applied to
            // vertices of the next.
            document.bindmatrices.clear();
        }

        // The file's own inverse bind matrices have done their work once BindSkin has moved the
        // vertices into the rest pose. From here a bone's inverse bind is the inverse of its rest
        // matrix, so the two cancel out and an unanimated skeleton leaves the vertices where they
        // are. The animation bone has to carry the same matrix.
        for (const auto& bone : skeleton->bones)
        {
            if (!bone) continue;
            bone->inversebind = bone->GlobalMatrix().Inverse();
            bone->animationbone->inversebind = bone->inversebind;
            bone->UpdateBoneData();
        }
        BuildAnimations(document, skeleton, stream);
        // This comes last because BuildBones and BindSkin look up nodes through their entities,
        // and because BuildBones empties the models whose meshes it moves, which can leave more
        // branches without a mesh.
        RemoveEmptyNodes(prototype);
        return true;
    }

    // Walks the hierarchy depth first, making the bone of an entity before those of its children,
    // so a parent is placed by the time a child is. The first call, with no root set yet, makes
    // the root bone. Later calls also move unskinned meshes into the prototype, so they follow
    // their bone.
    void GLTFModelLoader::BuildBones(GLTFDocument& document, const std::shared_ptr<Skeleton>& skeleton,
                                     const std::shared_ptr<Model>& prototype, const std::shared_ptr<Entity>& entity,
                                     const std::shared_ptr<Bone>& parent)
    {
        auto bone = std::make_shared<Bone>(parent, skeleton);
        if (parent) parent->kids.push_back(bone);
        bone->name = entity->name;
        auto found = document.nodeindices.find(entity);
        // An entity that stands for no glTF node gets the id -1. It is part of the bone tree but
        // has no place in the list by id, so no vertex or channel can name it.
        const int id = found != document.nodeindices.end() ? found->second : -1;
        bone->id = id;
        bone->animationbone->id = id;
        if (id >= 0)
        {
            // Ids arrive in hierarchy order, not in ascending order, so the list grows as needed
            // and leaves null places. If node 5 comes first the list gets six entries with 0 to 4
            // empty, to be filled later or not at all. Code that walks the list must test for
            // null. The animation skeleton's list is kept in step.
            if (skeleton->bones.size() <= size_t(id)) skeleton->bones.resize(size_t(id) + 1);
            skeleton->bones[size_t(id)] = bone;
            auto& twins = skeleton->animationskeleton->bones;
            if (twins.size() <= size_t(id)) twins.resize(size_t(id) + 1);
            twins[size_t(id)] = bone->animationbone;
        }
        // The root bone is still unset while the first bone is made, so that bone is not placed
        // and keeps the pose it was created with. Other bones hold a single scale factor, the mean
        // of the three axes: a scale of (1, 2, 3) becomes 2.
        if (skeleton->root)
        {
            const Vec3 scale = entity->GetScale(false);
            bone->Place(entity->GetPosition(false), entity->GetQuaternion(false), (scale.x + scale.y + scale.z) / 3.0f,
                        entity->GetMatrix(true));
        }
        // The animation bone is a separate object with its own copy of the pose, so it is filled
        // after Place. Filled earlier, it would hold the pose from before the bone was placed.
        Animation::AnimBone& twin = *bone->animationbone;
        twin.position = bone->LocalPosition();
        twin.rotation = bone->LocalRotation();
        twin.scale = bone->LocalScale();
        twin.matrix = bone->GlobalMatrix();
        twin.inversebind = bone->inversebind;

        // Setting the root has to wait until the test above has run, as that test tells the first
        // bone from the rest. The root is also kept out of the mesh move below, which would
        // otherwise add meshes to the very lists it is looping over.
        if (!skeleton->root)
        {
            skeleton->root = bone;
            skeleton->animationskeleton->root = bone->animationbone;
            bone->model = prototype;
        }
        else if (auto model = std::dynamic_pointer_cast<Model>(entity); model && id >= 0)
        {
            const GLTFNode& node = document.nodes[size_t(id)];
            if (node.skin == -1)
            {
                // A rigid part of a joint rides on its bone: its meshes move
                // into the prototype, fully weighted to the bone.
                bool moved = false;
                // Vertices are stored relative to their model, so they are carried from this
                // model's global matrix to the prototype's. The part then looks the same at rest
                // although its mesh has changed owner.
                const Mat4 from = model->GetMatrix(true);
                const Mat4 to = prototype->GetMatrix(true);
                for (const auto& lod : model->lods)
                    for (const auto& mesh : lod->meshes)
                    {
                        std::vector<Vertex> vertices = mesh->GetVertices();
                        for (Vertex& v : vertices)
                        {
                            v.position = TransformPoint(v.position, from, to);
                            v.normal = TransformNormal(v.normal, from, to);
                            // An id fits in one byte because BuildSkeleton has refused node
                            // indices of 256 and above. The full weight sits in the first place,
                            // so the zeros in the other three indices have no effect.
                            v.boneindices[0] = uint8_t(id & 0xFF);
                            v.boneindices[1] = v.boneindices[2] = v.boneindices[3] = 0;
                            v.boneweights = Vec4(1.0f, 0.0f, 0.0f, 0.0f);
                        }
                        mesh->SetVertices(vertices);
                        mesh->SetSkinned(true);
                        mesh->UpdateTangents();
                        mesh->MarkModified();
                        prototype->AddMesh(mesh, 0);
                        moved = true;
                    }
                // The model is emptied only after the loops, which are still reading its lists
                // while the meshes are handed over. Without this step the meshes would belong to
                // both models.
                if (moved) model->Clear();
            }
        }
        const std::vector<std::shared_ptr<Entity>> kids = entity->kids;
        for (const auto& kid : kids) BuildBones(document, skeleton, prototype, kid, bone);
    }

    // Searches the whole hierarchy for nodes that use this skin and rewrites their vertices. It
    // expects BuildSkeleton to have filled bindmatrices for the same skin and to have updated the
    // bones' global matrices.
    void GLTFModelLoader::BindSkin(const std::shared_ptr<Model>& prototype, const std::shared_ptr<Entity>& entity,
                                   GLTFDocument& document, int skin)
    {
        auto model = std::dynamic_pointer_cast<Model>(entity);
        auto found = model ? document.nodeindices.find(entity) : document.nodeindices.end();
        if (model && found != document.nodeindices.end() && document.nodes[size_t(found->second)].skin == skin)
        {
            const auto& bones = prototype->skeleton->bones;
            const Mat4 root = document.rootmatrix.Inverse();
            std::set<int> missing;
            for (const auto& lod : model->lods)
                for (const auto& mesh : lod->meshes)
                {
                    std::vector<Vertex> vertices = mesh->GetVertices();
                    const bool weighted = std::any_of(vertices.begin(), vertices.end(), [](const Vertex& v) {
                        return v.boneweights.x > 0 || v.boneweights.y > 0 || v.boneweights.z > 0 ||
                               v.boneweights.w > 0;
                    });
                    // A mesh without a single positive weight is left alone, since the weighted
                    // sums below would put its vertices at the origin.
                    if (!weighted) continue;
                    for (Vertex& v : vertices)
                    {
                        Vec3 position, normal;
                        for (int l = 0; l < 4; ++l)
                        {
                            const float w = v.boneweights[l];
                            if (w == 0.0f) continue;
                            const int b = v.boneindices[l];
                            if (size_t(b) >= bones.size() || !bones[size_t(b)])
                            {
                                // The set makes a missing bone be reported once per node, not once
                                // for each vertex that names it.
                                if (missing.insert(b).second)
                                    Print(WString(u"Bone ") + WString(b) + u" is missing.");
                                continue;
                            }
                            const auto& bone = bones[size_t(b)];
                            Vec3 p = v.position;
                            Vec3 n = v.normal;
                            // A bone without a bind matrix adds the vertex unchanged, scaled by
                            // its weight. With one, the vertex first goes into the joint's space:
                            // a bind offset of -2 in y takes a height of 5 to 3. The bone's rest
                            // matrix then carries it back out to where the joint stands in the
                            // hierarchy.
                            auto bind = document.bindmatrices.find(bone);
                            if (bind != document.bindmatrices.end())
                            {
                                const Mat4 inverse = bind->second.Inverse();
                                p = TransformPoint(TransformPoint(p, Mat4(), inverse), bone->GlobalMatrix(), root);
                                n = TransformNormal(TransformNormal(n, Mat4(), inverse), bone->GlobalMatrix(), root);
                            }
                            // The shares are summed without dividing by the total weight, so the
                            // weights are expected to add up to 1. With weights 0.75 and 0.25 and
                            // x values 4 and 8 the result is 3 + 2 = 5.
                            position = position + p * w;
                            normal = normal + n * w;
                        }
                        v.position = position;
                        // A blend of unit normals that point in different directions is shorter
                        // than 1, so its length has to be restored.
                        v.normal = normal.Normalize();
                    }
                    mesh->SetVertices(vertices);
                    mesh->UpdateTangents();
                }
        }
        const std::vector<std::shared_ptr<Entity>> kids = entity->kids;
        for (const auto& kid : kids) BindSkin(prototype, kid, document, skin);
    }

    // Works in two passes per clip. The first gathers the keys of the usable channels by bone and
    // finds the clip's length and its largest key count. The second gives the bones sequences that
    // all have the same number of evenly spaced frames. A faulty channel is skipped and the rest
    // of the clip is kept.
    void GLTFModelLoader::BuildAnimations(GLTFDocument& document, const std::shared_ptr<Skeleton>& skeleton,
                                          const std::shared_ptr<Stream>& stream)
    {
        const auto& bones = skeleton->bones;
        for (const GLTFAnimation& animation : document.animations)
        {
            std::map<const Bone*, Keys> translations, rotations, scales;
            float length = 0.0f;
            size_t keycount = 0;
            for (const GLTFChannel& channel : animation.channels)
            {
                // A channel whose node has no bone or whose sampler is not
                // there has nothing to drive.
                if (channel.node < 0 || size_t(channel.node) >= bones.size() || !bones[size_t(channel.node)]) continue;
                const Bone* bone = bones[size_t(channel.node)].get();
                int32_t flag = 0;
                Keys* target = nullptr;
                // Looking up the bone creates an empty key map at once, before the sampler has
                // been checked. A channel that is refused further down leaves that empty map
                // behind, which is why the second pass tests for empty maps as well as absent
                // ones.
                if (channel.path == "translation")
                    flag = Sequence::CHANNEL_POSITION, target = &translations[bone];
                else if (channel.path == "rotation")
                    flag = Sequence::CHANNEL_ROTATION, target = &rotations[bone];
                else if (channel.path == "scale")
                    flag = Sequence::CHANNEL_SCALE, target = &scales[bone];
                else
                {
                    Print(WString(u"Unsupported animation type \"") + GLTFText(channel.path) + u"\"");
                    continue;
                }
                if (channel.sampler < 0 || size_t(channel.sampler) >= animation.samplers.size()) continue;
                const GLTFAnimationSampler& sampler = animation.samplers[size_t(channel.sampler)];
                if (sampler.input < 0 || size_t(sampler.input) >= document.accessors.size() || sampler.output < 0 ||
                    size_t(sampler.output) >= document.accessors.size())
                    continue;
                const GLTFAccessor& input = document.accessors[size_t(sampler.input)];
                if (input.type != "SCALAR")
                {
                    Print(WString("Error: Keyframe times should be stored as scalar values."));
                    continue;
                }
                GLTFAccessorData data;
                if (!document.ReadAccessor(sampler.input, stream, document.buffercache, scratch, data)) continue;
                // The times are copied into their own list because reading the values reuses both
                // data and the scratch buffer. Times of a wrong type leave the list empty, and the
                // count check below then drops the channel if it has values.
                std::vector<float> times;
                times.reserve(data.count);
                if (data.componenttype != 5126)
                    Print(WString("Error: Invalid keyframe time component type (") + WString(data.componenttype) +
                          u")");
                else
                    for (size_t n = 0; n < data.count; ++n)
                    {
                        float t;
                        std::memcpy(&t, data.bytes + n * data.stride, 4);
                        length = std::max(length, t);
                        times.push_back(t);
                    }
                // The channel with the most keys sets the number of frames for the whole clip, so
                // channels with fewer keys are filled in by blending.
                keycount = std::max(keycount, times.size());

                const GLTFAccessor& output = document.accessors[size_t(sampler.output)];
                const bool rotation = flag == Sequence::CHANNEL_ROTATION;
                if (rotation && output.type != "VEC4")
                {
                    Print(WString(u"Error: Invalid accessor type for rotation \"") + GLTFText(output.type) + u"\"");
                    continue;
                }
                if (!rotation && output.type != "VEC3")
                {
                    Print(WString(u"Error: Invalid accessor type for ") + GLTFText(channel.path) + u" \"" +
                          GLTFText(output.type) + u"\"");
                    continue;
                }
                if (!document.ReadAccessor(sampler.output, stream, document.buffercache, scratch, data)) continue;
                const int components = rotation ? 4 : 3;
                const int size = output.ComponentSize();
                std::vector<Vec4> values;
                values.reserve(data.count);
                bool reported = false;
                for (size_t n = 0; n < data.count; ++n)
                {
                    Vec4 value;
                    bool valid = true;
                    for (int c = 0; c < components && valid; ++c)
                        valid = KeyComponent(data.bytes + n * data.stride + size_t(c * size), data.componenttype,
                                             value[c]);
                    if (!valid)
                    {
                        if (!reported)
                            Print(WString("Error: Invalid key time component type (") + WString(data.componenttype) +
                                  u")");
                        reported = true;
                        continue;
                    }
                    values.push_back(value);
                }
                // Times and values are paired by index, so there must be one value per time.
                // Values dropped for a bad type end up here too, as does a cubic spline sampler,
                // whose glTF form stores three values for each key: 5 times come with 15 values.
                if (values.size() != times.size())
                {
                    Print(WString("Error: Keyframe time and frame count do not match."));
                    continue;
                }
                // The map sorts the keys, so times may arrive in any order. Where a time occurs
                // twice, the later value replaces the earlier one.
                for (size_t n = 0; n < times.size(); ++n) (*target)[times[n]] = values[n];
            }

            // A clip plays in its own duration, like any other: speed 1
            // over its longest key time. One whose keys all sit at 0 is a
            // held pose of one frame.
            const bool held = !(length > 0.0f) || keycount == 0;
            // The extra frame puts a sample on both ends of the clip, and the held case keeps the
            // division by keycount below from meeting a zero.
            const size_t frames = held ? 1 : keycount + 1;
            const float duration = held ? 1.0f / 60.0f : length;
            // A bone gets a sequence even if the clip does not touch it. This keeps the lists in
            // step, so the same position in every bone's list means the same clip.
            for (const auto& bone : bones)
            {
                if (!bone) continue;
                auto sequence = std::make_shared<Sequence>();
                sequence->name = GLTFText(animation.name);
                sequence->length = duration;
                sequence->speed = 1.0f;
                const Keys* moves = translations.count(bone.get()) ? &translations[bone.get()] : nullptr;
                const Keys* turns = rotations.count(bone.get()) ? &rotations[bone.get()] : nullptr;
                const bool scaled = scales.count(bone.get()) && !scales[bone.get()].empty();
                // Around cannot work on an empty map, so one is treated like no keys at all. The
                // channel flags then also leave that part out.
                if (moves && moves->empty()) moves = nullptr;
                if (turns && turns->empty()) turns = nullptr;
                sequence->channels = (moves ? Sequence::CHANNEL_POSITION : 0) |
                                     (turns ? Sequence::CHANNEL_ROTATION : 0) | (scaled ? Sequence::CHANNEL_SCALE : 0);
                sequence->keyframes.resize(frames);
                for (size_t k = 0; k < frames; ++k)
                {
                    KeyFrame& key = sequence->keyframes[k];
                    // With 4 keys and a length of 2 there are 5 frames, at 0, 0.5, 1, 1.5 and 2.
                    // The last frame falls on the full length.
                    const float t = held ? 0.0f : float(k) / float(keycount) * length;
                    // A frame starts as the bone's rest pose, so a position or rotation that the
                    // clip does not drive stays at rest.
                    key.position = bone->LocalPosition();
                    key.scale = bone->LocalScale();
                    key.rotation = bone->LocalRotation();
                    const Vec4 *a = nullptr, *b = nullptr;
                    float f = 1.0f;
                    if (turns)
                    {
                        Around(*turns, t, a, b, f);
                        const Quat qa(-a->x, a->y, a->z, a->w);
                        const Quat qb(-b->x, b->y, b->z, b->w);
                        key.rotation = qa.Slerp(qb, f);
                    }
                    if (moves)
                    {
                        Around(*moves, t, a, b, f);
                        // Key values are still in glTF space, so x is negated here just as the
                        // node matrices were mirrored. With x going from 2 to 4 and f at 0.25, the
                        // result is -2 * 0.75 - 4 * 0.25 = -2.5.
                        const Vec3 pa(-a->x, a->y, a->z);
                        const Vec3 pb(-b->x, b->y, b->z);
                        key.position = pa * (1.0f - f) + pb * f;
                    }
                }
                // Both lists hold the same sequence object, so a change made through one is seen
                // through the other.
                bone->animations.push_back(sequence);
                bone->animationbone->sequences.push_back(sequence);
            }
            // The container of a scene with several roots is no node; it
            // holds still, but keeps the clip's name so it can be found.
            if (skeleton->root && skeleton->root->id == -1)
            {
                auto still = std::make_shared<Sequence>();
                still->name = GLTFText(animation.name);
                still->length = duration;
                still->keyframes.resize(frames);
                skeleton->root->animations.push_back(still);
                skeleton->root->animationbone->sequences.push_back(still);
            }
        }
        if (skeleton->root) skeleton->root->UpdateMatrix(true);
    }
}
