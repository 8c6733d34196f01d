#pragma once

#include <cstdint>
#include <memory>

#include "Core/Object.h"
#include "Math/Vec3.h"

namespace Veltrane
{
    namespace Render
    {
        class RenderMesh;
    }

    namespace Culling
    {
        class CullingMaterial;

        // Where a mesh's uploaded geometry lies in the shared GPU buffers and
        // what a draw of it needs, as the render mesh sends it with its ready
        // command after each upload. Culling writes draw records and commands
        // from this copy alone, so it never reads the render mesh's fields
        // while the render thread changes them.
        struct SurfaceGeometry
        {
            int32_t indexcount = 0;
            // In the shared index buffer.
            int32_t firstindex = 0;
            // The first id of the vertex range.
            int32_t vertexoffset = 0;
            int32_t vertexcount = 0;
            // A quad mesh's triangulated copy, drawn by pipelines without
            // tessellation; 0 indices: none.
            int32_t triangleindexcount = 0;
            int32_t trianglefirstindex = 0;
            // The first id of the primitive-record range; 0 without records.
            int32_t elementfirst = 0;
            // Indices per primitive, 1 to 4.
            int32_t primitives = 3;
            // 0 every camera draws the mesh, 3 only cameras that do not
            // tessellate, 4 only cameras that do.
            int32_t tessellationvariant = 0;
            Vec3 boundsmin, boundsmax;
            float parameter = 1.0f;
        };

        // What the culling thread knows of a mesh it may draw: its layers,
        // material and geometry, and the mesh itself (weakly: the render
        // mesh owns the surface, not the other way round). The render mesh
        // makes it and keeps it current by commands.
        //
        // Culling thread only once made.
        class CullingSurface : public Object
        {
        public:
            float parameter = 1.0f;
            // The mesh's geometry has been uploaded: geometry holds its ranges.
            bool ready = false;
            bool skinned = false;
            std::weak_ptr<Render::RenderMesh> mesh;
            // Null: drawn with the default material.
            std::shared_ptr<CullingMaterial> material;
            // Written into every draw record of the surface.
            int recordvalue = 0;
            uint32_t renderlayers = 0xFFFFFFFF;
            SurfaceGeometry geometry;

            // Commands, from the render mesh.
            virtual void SetParameter(float value);
            virtual void SetRenderLayers(uint32_t layers);
            // The references go to the render thread, which drops them.
            virtual void SetReferences(std::shared_ptr<Object> first, std::shared_ptr<Object> second,
                                       std::shared_ptr<Object> third);
            virtual void SetMaterial(std::shared_ptr<CullingMaterial> material);
            virtual void Refresh();
            virtual void SetRecordValue(int value);
            virtual void SetSkinned(bool skinned);
            virtual void SetMesh(std::weak_ptr<Render::RenderMesh> mesh);
            // After an upload: the geometry's ranges, and the surface is drawn
            // from now on. Its parameter comes along.
            virtual void SetReady(const SurfaceGeometry& geometry);
        };
    }
}
