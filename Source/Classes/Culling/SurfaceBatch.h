#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Core/Object.h"

namespace Veltrane
{
    namespace Render
    {
        class RenderMesh;
    }

    namespace Culling
    {
        class CullingSurface;

        // Every instance of one mesh a camera (or an octree cell) draws, so
        // one indirect command can draw them all. Instances are collected
        // with their distances and sorted nearest first by SortInstances.
        //
        // Culling thread only. The mesh is held strongly for the pass: the
        // visibility list that holds the batch goes back to the render
        // thread, where the mesh may die.
        class SurfaceBatch : public Object
        {
        public:
            struct Instance
            {
                float distance;
                uint32_t id;
            };

            // Of the first instance after SortInstances.
            float nearestdistance = 0.0f;
            std::vector<Instance> pending;
            // Where the batch's draw record starts in the frame's record buffer.
            int recordoffset = -1;
            std::shared_ptr<Render::RenderMesh> mesh;
            std::shared_ptr<CullingSurface> surface;
            // Nearest first after SortInstances.
            std::vector<uint16_t> instanceids;
            std::vector<uint16_t> skeletonslots;
            int instancecount = 0;
            // 0, 1 or 2: the map of the camera list the batch came from.
            int shadowclass = 0;
            // A transparent object's distance; 0 otherwise.
            float sortdistance = 0.0f;
            // -1 for the sky.
            int draworder = 0;

            // Returns the instance's index among those pending.
            virtual int AddInstance(int id, float distance);
            virtual int AddSkeletonSlot(int slot);
            // The index of the last one.
            virtual int AddSkeletonSlots(const std::vector<int>& slots);
            // The sorted instances and skeleton slots go; pending ones stay.
            virtual void Clear();
            // Moves the pending instances, nearest first, into the instance
            // ids (low 16 bits); returns the instance count.
            virtual int SortInstances();
        };
    }
}
