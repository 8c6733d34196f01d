#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Core/Object.h"
#include "Math/Vec3.h"
#include "Graphics/GPUVertex.h"

namespace Veltrane
{
    namespace Core
    {
        class IDHandle;
        class IDSystem;
    }
    namespace Culling
    {
        class CullingSurface;
    }

    namespace Render
    {
        class RenderMaterial;

        // The render thread's mirror of a mesh: one range in each of the
        // device's shared vertex, index and element buffers, holding the
        // mesh's arrays as its last upload wrote them (quad meshes also hold
        // a second index range with the quads split into triangles). The
        // mesh makes it, writes its primitive size before handing it over,
        // and afterwards reaches it only through commands. Its culling
        // surface, made with it, learns the ranges, counts and tessellation
        // variant by command after each upload, which makes it drawable.
        //
        // Render thread only once made.
        class RenderMesh : public Object
        {
        public:
            RenderMesh();
            ~RenderMesh() override;

            std::shared_ptr<Culling::CullingSurface> surface;
            // A value the mesh forwards for its surface.
            float parameter = 1.0f;
            Vec3 boundsMin, boundsMax;
            // Indices per primitive (1 to 4).
            int32_t primitives = 3;
            bool skinned = false;
            // 0 every camera, 3 only cameras that do not tessellate (quads
            // then get no triangle list), 4 only cameras that tessellate.
            int tessellationvariant = 0;
            // The default material after Initialize.
            std::shared_ptr<RenderMaterial> material;
            uint32_t renderlayers = 0xFFFFFFFF;

            std::shared_ptr<Core::IDHandle> vertexrange;
            int vertexcount = 0;
            std::shared_ptr<Core::IDHandle> elementrange;
            int elementcount = 0;
            int indexrangestart = -1;
            int indexcount = 0;
            int trianglerangestart = -1;
            int triangleindexcount = 0;
            std::vector<uint32_t> trianglelist;
            int uploadedvertexcount = 0;
            int uploadedindexcount = 0;

            virtual void SetParameter(float value);
            virtual void SetRenderLayers(uint32_t layers);
            virtual void SetRecordValue(int value);
            virtual void SetSkinned(bool skinned);
            virtual void SetTessellationVariant(int variant);
            virtual int CountVertices();
            // Sent once by the mesh after it is made.
            virtual void Initialize();
            // Called before uploads whose counts changed.
            virtual void Resize(int vertexcount);
            // Sent when the mesh is gone: data not yet uploaded is dropped,
            // and the mirror lives until the next visibility list.
            virtual void Release();
            // Null: the default material, while the surface gets none.
            virtual void SetMaterial(std::shared_ptr<RenderMaterial> material);
            virtual int CountIndices();
            // The mesh's converted arrays and bounds: the arrays wait in the
            // pending uploads, replacing those not yet uploaded.
            virtual void SetData(GPUVertexArray vertices, std::vector<uint32_t> indices, const Vec3& boundsmin,
                                 const Vec3& boundsmax, std::vector<GPUPrimitive> elements);
            // Writes the arrays into the mesh's ranges, taking new ranges when
            // the counts changed, then tells the surface.
            virtual void Upload(const GPUVertexArray& vertices, const std::vector<uint32_t>& indices,
                                const std::vector<GPUPrimitive>& elements);

        private:
            // Frees the index range that starts there, if any.
            void FreeIndices(int& start);
            // Takes the ranges for new counts; false when a buffer is full.
            bool AllocateRanges(int vertices, int indices);
            void AllocateElements(int count);

            // Where the two index ranges came from; they go back there.
            std::shared_ptr<Core::IDSystem> indexallocator;
        };
    }
}
