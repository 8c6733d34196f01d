#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "Core/Object.h"
#include "Math/Aabb.h"
#include "Math/Mat4.h"
#include "Math/Quat.h"
#include "Math/Vec3.h"
#include "Math/Vec4.h"
#include "Graphics/NodePlacement.h"

namespace Veltrane
{
    namespace Core
    {
        class IDHandle;
    }
    namespace Culling
    {
        class CullingNode;
    }

    namespace Render
    {
        class RenderMesh;
        class RenderNode;
        class RenderSkeleton;
        class RenderWorld;

        // The render thread's mirror of an entity, and the base of the
        // mirrors of cameras, models, lights and terrain. The entity makes
        // it on the main thread and afterwards reaches it only through
        // commands, which run on the render thread in posting order. It
        // keeps the transform before and after the last change, so the
        // render thread can move the node smoothly between main-thread
        // updates, builds the node's 64-byte record for the GPU, and tells
        // its culling node what visibility needs, by commands on the
        // culling thread.
        //
        // Render thread only once made; the culling node is fixed at
        // construction.
        class RenderNode : public Object
        {
        public:
            // Flag bits of the record's flag byte the senders control.
            static constexpr int FLAG_FOG = 0x01;
            static constexpr int FLAG_NODE = 0x40;
            // One record unit per render-object id.
            static constexpr int RecordUnit = 64;

            RenderNode();
            // Hides the culling node once more and frees the id.
            ~RenderNode() override;

            // Its record lives at id x 64 in the object buffer; -1 without one.
            int id = -1;
            // Consecutive ids AllocateID takes, one per record unit.
            int idcount = 1;
            std::shared_ptr<Core::IDHandle> idhandle;
            bool sprite = false;
            std::shared_ptr<Culling::CullingNode> cullingnode;
            std::weak_ptr<RenderWorld> world;
            std::weak_ptr<RenderNode> parent;
            std::vector<std::shared_ptr<RenderNode>> children;
            // The node this one is drawn as an instance of.
            std::weak_ptr<RenderNode> instancesource;
            std::shared_ptr<RenderMesh> mesh;
            std::shared_ptr<RenderSkeleton> skeleton;
            // The geometry of the entity's collider, shown for the node.
            std::shared_ptr<RenderMesh> collidermesh;
            // The global matrix last sent.
            Mat4 targetmatrix;
            // Local values after and before the last change.
            Vec3 position, previousposition;
            Quat rotation, previousrotation;
            Vec3 scale = Vec3(1.0f), previousscale = Vec3(1.0f);
            Vec4 color = Vec4(1.0f), previouscolor = Vec4(1.0f);
            // Units per second, carried with the transform for the shaders to come.
            Vec3 velocity;
            // What is drawn this frame.
            Mat4 rendermatrix;
            Vec4 rendercolor = Vec4(1.0f);
            // 0 global, 1 recursive, 2 local.
            std::array<Aabb, 3> bounds;
            // Transform commands change only the colour.
            bool isstatic = false;
            bool shadows = false;
            bool hidden = false;
            bool occlusionculling = false;
            uint32_t renderlayers = 1;
            int64_t renderorder = 0;
            // FLAG_FOG and FLAG_NODE.
            int flags = 0;
            int viewmode = 0;
            std::array<float, 4> packedparameters{0.0f, 0.0f, 1.0f, 1.0f};
            float scalevalue = 0.0f;
            bool clipregion = false;
            // x, y, width, height.
            std::array<int, 4> clip{};
            // Stand in for the colour while an instance source is set.
            std::array<int, 2> instancewords{};
            int renderablecount = 0;
            // The node itself draws something.
            bool renderable = false;
            // The render world's pass count + 1 at the last change; 0 never moved.
            uint64_t movedframe = 0;
            bool movedlisted = false;
            bool recordwritten = false;
            // 16 floats per record unit; int words hold the integer's bits.
            std::vector<float> gpurecord = std::vector<float>(16, 0.0f);

            // Commands, from the main thread.
            virtual void SetViewMode(int mode);
            // FLAG_NODE, which cameras set for the shaders.
            virtual void SetNodeFlag(bool on);
            // True clears FLAG_FOG, false sets it: the bit marks a node drawn
            // without fog.
            virtual void SetFogMode(bool on);
            virtual void SetMesh(std::shared_ptr<RenderMesh> mesh);
            // Queued on to the culling node.
            virtual void SetReflection(bool reflection);
            virtual void SetInstanceWords(int first, int second);
            virtual void SetClipRegion(bool enable, int x, int y, int width, int height);
            virtual void SetPackedParameters(float a, float b, float c, float d);
            virtual void SetRenderLayers(uint32_t layers);
            // The entity is gone: the culling node hides, and the node waits
            // in the render manager's keep-alive list for the next visibility
            // list, which no longer names it.
            virtual void Remove();
            virtual void SetRenderOrder(int64_t order);
            virtual void SetHidden(bool hidden);
            virtual void SetStatic(bool isstatic);
            virtual void SetShadows(bool shadows);
            // The skeleton whose bone-buffer row skins the node's meshes;
            // the culling node hears its slot (-1 for none).
            virtual void SetSkeleton(std::shared_ptr<RenderSkeleton> skeleton);
            virtual void SetRenderableCount(int count);
            virtual void AddRenderable();
            // A kind other than 0, 1 or 2 prints an "Error: " line and is skipped.
            virtual void SetBounds(const Aabb& box, int kind);
            // The global matrix, the local values, the colour and the
            // velocity. The first transform
            // jumps; later ones are interpolated over the next passes, all
            // changes of one pass from the state before the first.
            virtual void SetTransform(const Mat4& matrix, const Vec3& position, const Quat& rotation, const Vec3& scale,
                                      const Vec4& color, const Vec3& velocity);
            // SetTransform for each placement, in their order; then the list
            // is emptied and handed back.
            static void SetTransforms(NodePlacements& list);
            virtual void SetWorld(std::shared_ptr<RenderWorld> world);
            // Null makes the node a root.
            virtual void SetParent(std::shared_ptr<RenderNode> parent);
            virtual void SetOcclusionCulling(bool enable);
            // Null shows none.
            virtual void SetColliderMesh(std::shared_ptr<RenderMesh> mesh);
            // Takes idcount ids; when none are left an "Error: " line is
            // printed and the id stays -1.
            virtual void AllocateID();

            void AddToWorld(std::shared_ptr<RenderWorld> renderworld) { SetWorld(std::move(renderworld)); }
            void AllocateInstance() { AllocateID(); }
            void SetRenderParameters(float a, float b, float c, float d) { SetPackedParameters(a, b, c, d); }

            // Render-thread operations.
            // The record is uploaded this frame.
            virtual void MarkChanged();
            virtual void AddToMovedList();
            virtual void Interpolate(float t);
            // The previous state and what is drawn catch up with the target,
            // and culling learns the matrix.
            virtual void Snap();
            // The same without telling culling; the record is uploaded.
            virtual void SnapLocal();
            virtual bool IsHidden();
            // Whether the sphere touches the recursive box.
            virtual bool IntersectsSphere(const Vec3& center, float radius);
            virtual void WriteGPURecord();
            // Writes the record into the object buffer at id x 64, growing
            // the buffer by a factor 1.3 when it is too small.
            virtual void UploadGPURecord();
            virtual void Prepare();

        protected:
            // For the mirrors of cameras and the like, which bring their own
            // culling node.
            explicit RenderNode(std::shared_ptr<Culling::CullingNode> cullingnode);
        };
    }
}
