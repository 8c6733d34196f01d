/*
 * Holds the render thread's state of a scene node, blends its movement and packs it into the
 * record the GPU reads. Setters store a value and, where culling needs it, post it to the culling
 * node. SetTransform keeps a previous and a current placement, Interpolate mixes them into
 * rendermatrix and rendercolor, and Snap ends the blend at the current one. MarkChanged enters the
 * node in its world's changed nodes. UploadGPURecord packs the fields through WriteGPURecord and
 * writes them at the node's id, so it needs both an id and a world.
 */
#include "Render/RenderNode.h"

#include "Render/RenderSkeleton.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "Core/IDSystem.h"
#include "Core/Print.h"
#include "Math/MathFunctions.h"
#include "Culling/CullingNode.h"
#include "Culling/CullingSurface.h"
#include "Culling/CullingThreadManager.h"
#include "Culling/CullingWorld.h"
#include "Render/RenderMesh.h"
#include "Render/RenderWorld.h"
#include "Render/RenderingThreadManager.h"
#include "Render/Vulkan/GPUBuffer.h"
#include "Render/Vulkan/GPUDevice.h"

namespace Veltrane::Render
{
    namespace RenderNodeDetail
    {
        using Culling::CullingNode;
        using Culling::PostCullingCommand;

        // The record is an array of floats, so integer words are stored by bit pattern. An
        // ordinary conversion would change the bits.
        float Bits(uint32_t value)
        {
            return std::bit_cast<float>(value);
        }

        // The first value takes bits 0 to 15 and the second bits 16 to 31.
        uint32_t HalfPair(float low, float high)
        {
            return uint32_t(FloatToHalf(low)) | uint32_t(FloatToHalf(high)) << 16;
        }

        // Drops the fraction and keeps the low 8 bits, so a value past 255 wraps instead of
        // clamping: 270.9 becomes 14.
        uint32_t Byte(double value)
        {
            return uint32_t(int64_t(value)) & 0xFF;
        }

        // Compares the squared length, which needs no square root; lengths from about 0.9995 to
        // 1.0005 pass.
        bool UnitLength(const Vec4& axis)
        {
            return std::fabs(axis.xyz().Dot(axis.xyz()) - 1.0f) <= 0.001f;
        }
    }

    RenderNode::RenderNode() : cullingnode(std::make_shared<Culling::CullingNode>()) {}

    RenderNode::RenderNode(std::shared_ptr<Culling::CullingNode> node) : cullingnode(std::move(node)) {}

    RenderNode::~RenderNode()
    {
        // The command holds the culling node, so the culling node dies on
        // its own thread once the command has run.
        if (Core::GameEngine::Existing()) RenderNodeDetail::PostCullingCommand(cullingnode, "Hide", &Culling::CullingNode::Hide);
        id = -1;
        idhandle.reset();
    }

    void RenderNode::SetViewMode(int mode)
    {
        viewmode = mode;
        MarkChanged();
    }

    // Changes only the stored bits; they reach the GPU when the record is next packed.
    void RenderNode::SetNodeFlag(bool on)
    {
        flags = on ? flags | FLAG_NODE : flags & ~FLAG_NODE;
    }

    // The stored bit has the opposite sense: it is set while fog is off.
    void RenderNode::SetFogMode(bool on)
    {
        flags = on ? flags & ~FLAG_FOG : flags | FLAG_FOG;
    }

    void RenderNode::SetMesh(std::shared_ptr<RenderMesh> value)
    {
        mesh = std::move(value);
        std::shared_ptr<Culling::CullingSurface> surface = mesh ? mesh->surface : nullptr;
        RenderNodeDetail::PostCullingCommand(cullingnode, "SetSurface", &Culling::CullingNode::SetSurface, surface);
    }

    void RenderNode::SetReflection(bool reflection)
    {
        RenderNodeDetail::PostCullingCommand(cullingnode, "SetReflection", &Culling::CullingNode::SetReflection,
                                             reflection);
    }

    void RenderNode::SetInstanceWords(int first, int second)
    {
        instancewords = {first, second};
    }

    void RenderNode::SetClipRegion(bool enable, int x, int y, int width, int height)
    {
        std::array<int, 4> region{x, y, width, height};
        // An unchanged region returns early, so repeating the call does not cause the record to be
        // written again.
        if (enable == clipregion && region == clip) return;
        clipregion = enable;
        clip = region;
        MarkChanged();
    }

    // The values are kept whole here and reduced to one byte each in WriteGPURecord.
    void RenderNode::SetPackedParameters(float a, float b, float c, float d)
    {
        packedparameters = {a, b, c, d};
        MarkChanged();
    }

    void RenderNode::SetRenderLayers(uint32_t layers)
    {
        renderlayers = layers;
        RenderNodeDetail::PostCullingCommand(cullingnode, "SetRenderLayers", &Culling::CullingNode::SetRenderLayers,
                                             layers);
    }

    void RenderNode::Remove()
    {
        RenderNodeDetail::PostCullingCommand(cullingnode, "Hide", &Culling::CullingNode::Hide);
        if (RenderingThreadManager* manager = RenderingThreadManager::Get()) manager->KeepAlive(Self());
    }

    void RenderNode::SetRenderOrder(int64_t order)
    {
        renderorder = order;
        RenderNodeDetail::PostCullingCommand(cullingnode, "SetRenderOrder", &Culling::CullingNode::SetRenderOrder, order);
    }

    // Only this node's culling node is told. Children keep their own flag, and IsHidden finds a
    // hidden ancestor by walking up.
    void RenderNode::SetHidden(bool value)
    {
        if (hidden == value) return;
        hidden = value;
        RenderNodeDetail::PostCullingCommand(cullingnode, "SetHidden", &Culling::CullingNode::SetHidden, value);
    }

    // SnapLocal ends a blend under way, so the node rests at its target. While the flag is set,
    // SetTransform leaves the target matrix and the stored placement alone.
    void RenderNode::SetStatic(bool value)
    {
        isstatic = value;
        RenderNodeDetail::PostCullingCommand(cullingnode, "SetStatic", &Culling::CullingNode::SetStatic, value);
        SnapLocal();
    }

    void RenderNode::SetShadows(bool value)
    {
        if (shadows == value) return;
        shadows = value;
        RenderNodeDetail::PostCullingCommand(cullingnode, "SetShadows", &Culling::CullingNode::SetShadows, value);
    }

    // Culling gets the bone block number, or -1 without a skeleton; the record carries the same
    // number in word 9 unless another use of that word replaces it.
    void RenderNode::SetSkeleton(std::shared_ptr<RenderSkeleton> value)
    {
        skeleton = std::move(value);
        RenderNodeDetail::PostCullingCommand(cullingnode, "SetSkeletonSlot", &Culling::CullingNode::SetSkeletonSlot,
                                             skeleton ? int(skeleton->boneblock) : -1);
        MarkChanged();
    }

    void RenderNode::SetRenderableCount(int count)
    {
        renderablecount = count;
        RenderNodeDetail::PostCullingCommand(cullingnode, "SetRenderableCount",
                                             &Culling::CullingNode::SetRenderableCount, count);
    }

    // Setting renderable makes a first placement mark the node as changed, which SetTransform
    // otherwise leaves out.
    void RenderNode::AddRenderable()
    {
        ++renderablecount;
        renderable = true;
        RenderNodeDetail::PostCullingCommand(cullingnode, "SetRenderableCount",
                                             &Culling::CullingNode::SetRenderableCount, renderablecount);
    }

    void RenderNode::SetBounds(const Aabb& box, int kind)
    {
        if (kind < 0 || kind >= int(bounds.size()))
        {
            Print("Error: Bounds index out of range.");
            return;
        }
        bounds[kind] = box;
        RenderNodeDetail::PostCullingCommand(cullingnode, "SetBounds", &Culling::CullingNode::SetBounds, box, kind);
    }

    // Stores a new placement in one of two ways. A node that was placed before, has had its record
    // packed and is in a world keeps its old placement as the start of a blend. Any other node has
    // no drawn position to start from, so previous and current are set alike and it appears in
    // place at once.
    void RenderNode::SetTransform(const Mat4& matrix, const Vec3& p, const Quat& q, const Vec3& s, const Vec4& c,
                                  const Vec3& v)
    {
        velocity = v;
        if (!isstatic) targetmatrix = matrix;
        auto renderworld = world.lock();
        if (movedframe != 0 && recordwritten && renderworld)
        {
            // Only the first change in a pass saves the start. With passcount 10, the first call
            // sets movedframe to 11 and later calls find it equal, so a node at x 0 moved to 1 and
            // then to 2 blends from 0 to 2. Adding 1 also keeps the value off 0, which means not
            // yet placed, when passcount is 0.
            if (movedframe != renderworld->passcount + 1)
            {
                // The first change in this pass: interpolation runs from here.
                movedframe = renderworld->passcount + 1;
                AddToMovedList();
                if (!isstatic)
                {
                    previousposition = position;
                    previousrotation = rotation;
                    previousscale = scale;
                }
                previouscolor = color;
            }
            // rendermatrix is left alone on this path; Interpolate or Snap brings it up to date.
            if (!isstatic)
            {
                position = p;
                rotation = q;
                scale = s;
            }
            color = c;
            rendercolor = c;
        }
        else
        {
            if (!isstatic)
            {
                position = previousposition = p;
                rotation = previousrotation = q;
                scale = previousscale = s;
                rendermatrix = matrix;
            }
            color = previouscolor = rendercolor = c;
            if (renderworld) movedframe = renderworld->passcount + 1;
            RenderNodeDetail::PostCullingCommand(cullingnode, "SetMatrix", &Culling::CullingNode::SetMatrix, matrix, true);
            if (renderable) MarkChanged();
            return;
        }
        RenderNodeDetail::PostCullingCommand(cullingnode, "SetMatrix", &Culling::CullingNode::SetMatrix, matrix, true);
        MarkChanged();
    }

    // Placements are applied in list order, so the last one for a node wins.
    void RenderNode::SetTransforms(NodePlacements& list)
    {
        for (const NodePlacement& p : list.placements)
            p.node->SetTransform(p.matrix, p.position, p.rotation, p.scale, p.color, p.velocity);
        list.placements.clear();
        // Must come after the clear. The release store lets a thread that reads false with acquire
        // see the list already emptied and fill it again.
        list.posted.store(false, std::memory_order_release);
    }

    // The world is stored first because SetTransform looks it up to choose its path and to mark
    // the node as changed.
    void RenderNode::SetWorld(std::shared_ptr<RenderWorld> value)
    {
        world = value;
        SetTransform(rendermatrix, Vec3(0.0f), Quat(), Vec3(1.0f), Vec4(1.0f), Vec3(0.0f));
        std::shared_ptr<Culling::CullingWorld> cullingworld = value ? value->cullingworld : nullptr;
        // Culling hands the node to the cameras' lists by this link.
        std::weak_ptr<RenderNode> self = std::static_pointer_cast<RenderNode>(Self());
        RenderNodeDetail::PostCullingCommand(cullingnode, "SetRenderNode", &Culling::CullingNode::SetRenderNode, self);
        RenderNodeDetail::PostCullingCommand(cullingnode, "SetWorld", &Culling::CullingNode::SetWorld, cullingworld);
    }

    // A parent holds its children strongly and a child holds its parent weakly, so the two do not
    // keep each other alive. The node leaves the old parent's list before it joins the new one;
    // null only detaches it.
    void RenderNode::SetParent(std::shared_ptr<RenderNode> value)
    {
        if (auto old = parent.lock())
            std::erase_if(old->children, [this](const std::shared_ptr<RenderNode>& child) { return child.get() == this; });
        parent = value;
        if (value) value->children.push_back(std::static_pointer_cast<RenderNode>(Self()));
        std::shared_ptr<Culling::CullingNode> cullingparent = value ? value->cullingnode : nullptr;
        RenderNodeDetail::PostCullingCommand(cullingnode, "SetParent", &Culling::CullingNode::SetParent, cullingparent);
    }

    void RenderNode::SetOcclusionCulling(bool enable)
    {
        occlusionculling = enable;
        RenderNodeDetail::PostCullingCommand(cullingnode, "SetOcclusionCulling",
                                             &Culling::CullingNode::SetOcclusionCulling, enable);
    }

    // Kept on the render side only; culling is not told.
    void RenderNode::SetColliderMesh(std::shared_ptr<RenderMesh> value)
    {
        collidermesh = std::move(value);
    }

    // Takes a run of idcount ids and uses the first as the node's id. On failure id stays as it
    // was, and UploadGPURecord skips a node whose id is negative.
    void RenderNode::AllocateID()
    {
        RenderingThreadManager* manager = RenderingThreadManager::Get();
        if (!manager) return;
        auto handle = manager->renderobjectids->AllocateHandle(idcount);
        if (!handle)
        {
            Print("Error: No render-object ids are left.");
            return;
        }
        idhandle = handle;
        id = handle->first;
        RenderNodeDetail::PostCullingCommand(cullingnode, "SetIDHandle", &Culling::CullingNode::SetIDHandle, handle);
    }

    // Does nothing without a world. The changed values are not lost, since packing reads the
    // fields as they are at that time.
    void RenderNode::MarkChanged()
    {
        if (auto renderworld = world.lock()) renderworld->changednodes.insert(std::static_pointer_cast<RenderNode>(Self()));
    }

    // movedlisted keeps the node from being listed twice. Code that empties the list has to clear
    // the flag as well, or the node is not listed again.
    void RenderNode::AddToMovedList()
    {
        if (movedlisted) return;
        auto renderworld = world.lock();
        if (!renderworld) return;
        renderworld->movednodes.push_back(std::static_pointer_cast<RenderNode>(Self()));
        movedlisted = true;
    }

    // Blends from the previous placement at t 0 to the current one at t 1: from x 0 to x 2, t 0.25
    // gives 0.5. At exactly 1 the target matrix is used as it was given, with no rebuilding from
    // parts.
    void RenderNode::Interpolate(float t)
    {
        MarkChanged();
        if (t == 1.0f)
        {
            rendermatrix = targetmatrix;
            rendercolor = color;
        }
        else
        {
            Vec3 p = previousposition * (1.0f - t) + position * t;
            Quat q = previousrotation.Slerp(rotation, t);
            Vec3 s = previousscale * (1.0f - t) + scale * t;
            rendercolor = previouscolor * Vec4(1.0f - t) + color * Vec4(t);
            rendermatrix = Mat4(p, q, s);
            // The blended parts are relative to the parent, so the parent's matrix must already be
            // blended for this t. The recursion below ensures that by finishing a node before its
            // children.
            if (auto owner = parent.lock()) rendermatrix = owner->rendermatrix * rendermatrix;
        }
        // Children are visited even if they did not move themselves, because their matrices depend
        // on this one. A hidden child is skipped with everything below it.
        for (const auto& child : children)
            if (!child->hidden) child->Interpolate(t);
    }

    void RenderNode::Snap()
    {
        SnapLocal();
        RenderNodeDetail::PostCullingCommand(cullingnode, "SetMatrix", &Culling::CullingNode::SetMatrix, rendermatrix,
                                             true);
    }

    // Making the previous placement equal to the current one leaves a later Interpolate nothing to
    // blend, whatever its t. Unlike Snap, it does not send the matrix to culling.
    void RenderNode::SnapLocal()
    {
        previousposition = position;
        previousrotation = rotation;
        previousscale = scale;
        previouscolor = color;
        rendercolor = color;
        rendermatrix = targetmatrix;
        MarkChanged();
    }

    // Hidden if the node or any ancestor is. A parent that no longer exists counts as none.
    bool RenderNode::IsHidden()
    {
        if (hidden) return true;
        auto owner = parent.lock();
        return owner && owner->IsHidden();
    }

    // Uses the box of kind 1, so the answer depends on that one having been set through SetBounds.
    // A distance of exactly 0 counts as a hit.
    bool RenderNode::IntersectsSphere(const Vec3& center, float radius)
    {
        return bounds[1].DistanceToPoint(center, radius) <= 0.0f;
    }

    // Packs 16 words. The i and j axes and the translation take three words each, and the fourth
    // word of each group carries colour or flags. An instance source replaces the colour with the
    // two instance words.
    void RenderNode::WriteGPURecord()
    {
        using RenderNodeDetail::Bits;
        using RenderNodeDetail::Byte;
        using RenderNodeDetail::HalfPair;
        const Mat4& m = rendermatrix;
        auto source = instancesource.lock();
        float* w = gpurecord.data();
        w[0] = m.i.x;
        w[1] = m.i.y;
        w[2] = m.i.z;
        w[3] = source ? Bits(uint32_t(instancewords[0])) : Bits(HalfPair(rendercolor.x, rendercolor.y));
        w[4] = m.j.x;
        w[5] = m.j.y;
        w[6] = m.j.z;
        w[7] = source ? Bits(uint32_t(instancewords[1])) : Bits(HalfPair(rendercolor.z, rendercolor.w));
        // The k axis is rebuilt from i x j with this signed scale.
        Vec3 cross = m.i.xyz().Cross(m.j.xyz());
        // With i (2,0,0), j (0,1,0) and k (0,0,3) the cross product has length 2 and the scale is
        // 1.5, which restores 3. A k pointing the other way gives -1.5. Only the length and side
        // of k survive, so a skewed k is not kept, and parallel or zero axes give 0.
        float crosslength = cross.Length();
        float kscale = crosslength > 0.0f ? m.k.xyz().Length() / crosslength : 0.0f;
        w[8] = cross.Dot(m.k.xyz()) < 0.0f ? -kscale : kscale;
        // One word serves four uses and the last match wins: clip region, then instance source,
        // then sprite, then skeleton.
        int32_t word9 = skeleton ? skeleton->boneblock : -1;
        if (sprite) word9 = viewmode;
        if (source) word9 = source->id;
        if (clipregion) word9 = int32_t(uint32_t(clip[0] & 0xFFFF) | uint32_t(clip[1] & 0xFFFF) << 16);
        w[9] = Bits(uint32_t(word9));
        auto fraction = [](float v) { return double(v) - std::floor(double(v)); };
        // The first two parameters keep only their fraction: 0.25 and 1.25 both give 63, and -0.25
        // gives 191. The last two lose their sign: 2 gives 31 and 16 gives 255.
        uint32_t packed = Byte(fraction(packedparameters[0]) * 255.0) | Byte(fraction(packedparameters[1]) * 255.0) << 8 |
                          Byte(std::fabs(double(packedparameters[2])) * 15.9375) << 16 |
                          Byte(std::fabs(double(packedparameters[3])) * 15.9375) << 24;
        w[10] = Bits(packed);
        uint32_t word11 = Byte(double(scalevalue) * 4.8481368e-5) << 24;
        // Word 9 holds the region's near corner and this word its far one. Region 10, 20, 100, 50
        // puts 10 and 20 there and 110 and 70 here, each cut to 16 bits.
        if (clipregion)
            word11 = uint32_t((clip[0] + clip[2]) & 0xFFFF) | uint32_t((clip[1] + clip[3]) & 0xFFFF) << 16;
        w[11] = Bits(word11);
        w[12] = m.t.x;
        w[13] = m.t.y;
        w[14] = m.t.z;
        // Only bits 0 to 7 survive the shift into the top byte below. 0x04 is set only when all
        // three axes have unit length.
        uint32_t flagbyte = uint32_t(flags & FLAG_FOG) | (isstatic ? 0x02u : 0u) |
                            (RenderNodeDetail::UnitLength(m.i) && RenderNodeDetail::UnitLength(m.j) &&
                                     RenderNodeDetail::UnitLength(m.k)
                                 ? 0x04u
                                 : 0u) |
                            (source ? 0x08u : 0u) | uint32_t(flags & FLAG_NODE) | (sprite ? 0x80u : 0u);
        w[15] = Bits(flagbyte << 24);
        // From now on SetTransform may blend, since there is a packed placement to start from.
        recordwritten = true;
    }

    void RenderNode::UploadGPURecord()
    {
        // Returning before the record is packed leaves recordwritten as it was, so a node that has
        // never been packed still takes its next placement without a blend.
        if (id < 0 || world.expired()) return;
        WriteGPURecord();
        RenderingThreadManager* manager = RenderingThreadManager::Get();
        if (!manager || !manager->device) return;
        const auto& objects = manager->device->GetSharedBuffer(GPUDevice::SHAREDBUFFER_OBJECTS);
        if (!objects) return;
        uint64_t offset = uint64_t(id) * RecordUnit;
        uint64_t bytes = gpurecord.size() * sizeof(float);
        // Grown ahead, so a run of new ids does not grow it every time.
        if (objects->GetSize() < offset + bytes) objects->SetSize(uint64_t(double(offset + bytes) * 1.3));
        objects->Write(gpurecord.data(), offset, bytes);
    }

    void RenderNode::Prepare()
    {
    }
}
