#pragma once

#include <array>
#include <map>
#include <memory>
#include <vector>

#include "Core/Object.h"
#include "Math/Vec3.h"
#include "Rendering/RenderStats.h"

namespace Veltrane
{
    class World;
}

namespace Veltrane::Render
{
    class RenderOctreeNode;
    class RenderTexture;
    struct VkRenderer;

    // The render thread's mirror of a world, made with the world. Render
    // nodes join it by command; for now it keeps the world's values it is
    // given, and drawing comes with the render thread.
    class RenderWorld : public Object
    {
    public:
        // A function the render thread calls at one point of its frame.
        struct Hook
        {
            void (*callback)(const VkRenderer& renderer, std::shared_ptr<Object> extra) = nullptr;
            int flag = 0;
            std::weak_ptr<Object> extra;
            bool hasextra = false;
        };

        // Set once by the world before anything is sent to the render thread.
        std::weak_ptr<World> world;
        // Two colours the world gives it when both are made.
        std::array<Vec3, 2> colors;
        Vec3 ambientlight = Vec3(0.25f);
        float iblintensity = 1.0f;
        // 0 background, 1 diffuse, 2 specular, 3 to 6 further maps.
        std::array<std::shared_ptr<RenderTexture>, 7> environmentmaps;
        // The world's render parameters, stored.
        float worldscalar = 0.0f;
        int worldinteger = 8;
        // The root cell of the world's octree.
        std::shared_ptr<RenderOctreeNode> octree;
        // Drawn with this one.
        std::vector<std::shared_ptr<RenderWorld>> linkedworlds;
        RenderStats statistics;
        bool recordstats = false;
        // By hook id, 1 or 2.
        std::map<int, std::vector<Hook>> hooks;

        ~RenderWorld() override;

        virtual void SetAmbientLight(const Vec3& color);
        virtual void SetOctree(std::shared_ptr<RenderOctreeNode> root);
        virtual void SetIblIntensity(float intensity);
        // Index 0 to 6; another prints an "Error: " line and is skipped.
        virtual void SetEnvironmentMap(std::shared_ptr<RenderTexture> texture, int index);
        virtual void SetWorldScalars(float scalar, int integer);
        virtual void AddWorld(std::shared_ptr<RenderWorld> world);
        // A change clears the statistics.
        virtual void RecordStats(bool enable);
        virtual void AddHook(int id, void (*callback)(const VkRenderer&, std::shared_ptr<Object>),
                             std::shared_ptr<Object> extra, bool flag);
    };
}
