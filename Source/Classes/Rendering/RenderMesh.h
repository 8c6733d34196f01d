#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Core/Object.h"
#include "Math/Vec3.h"
#include "Models/GPUVertex.h"

namespace Veltrane::Render
{
    class RenderMaterial;

    // The render thread's mirror of a mesh. The mesh makes it, writes its
    // primitive size before handing it over, and afterwards reaches it only
    // through commands, which run on the render thread in posting order.
    // For now it keeps what it is sent and leaves the geometry in the
    // pending uploads; placing it in the shared GPU buffers, the culling
    // surface and the default material come with the render side.
    class RenderMesh : public Object
    {
    public:
        // A value the mesh forwards for its surface.
        float parameter = 1.0f;
        Vec3 boundsMin, boundsMax;
        // Indices per primitive (1 to 4).
        int32_t primitives = 3;
        bool skinned = false;
        // Null: the default material.
        std::shared_ptr<RenderMaterial> material;
        // Kept here until the surface that filters by them exists.
        uint32_t renderlayers = 0xFFFFFFFF;

        // Sent once by the mesh after it is made.
        virtual void Initialize();
        // The mesh's converted arrays and bounds: the arrays wait in the
        // pending uploads, replacing those not yet uploaded.
        virtual void SetData(GPUVertexArray vertices, std::vector<uint32_t> indices, const Vec3& boundsmin,
                             const Vec3& boundsmax, std::vector<GPUPrimitive> elements);
        virtual void SetMaterial(std::shared_ptr<RenderMaterial> material);
        virtual void SetRenderLayers(uint32_t layers);
        virtual void SetSkinned(bool skinned);
        virtual void SetParameter(float value);
        // Sent when the mesh is gone: data not yet uploaded is dropped.
        virtual void Release();
    };
}
