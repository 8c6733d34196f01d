/*
 * Turns what was gathered for one camera or light into draw data that is appended to the arrays of
 * a shared VisibilityList. BuildDrawData sends the surface batches and sorted objects through
 * AddToShaderBatch, which groups them by pipeline key, then walks the groups to write one record
 * and one command per drawn batch. WriteClusterTable flattens the light clusters into a table that
 * BuildDrawData copies at its end, so it has to run first. The groups grow with each build, so
 * Clear belongs between two builds of the same list.
 */
#include "Culling/CameraVisibilityList.h"

#include <algorithm>
#include <atomic>

#include "Core/IDSystem.h"
#include "Math/MathFunctions.h"
#include "Culling/CullingCamera.h"
#include "Culling/CullingLight.h"
#include "Culling/CullingMaterial.h"
#include "Culling/CullingSurface.h"
#include "Culling/CullingThreadManager.h"
#include "Culling/CullingWorld.h"
#include "Culling/SortedObject.h"
#include "Culling/SurfaceBatch.h"
#include "Culling/VisibilityList.h"
#include "Graphics/CameraModes.h"

namespace Veltrane::Culling
{
    namespace CameraVisibilityListDetail
    {
        // Shared by all lists, so each build takes a number of its own; the first is 1.
        std::atomic<uint64_t> sequencecounter{1};

        // Counted in 16-bit entries. AppendRecord fills the first ten and leaves the other six
        // zero.
        constexpr int RecordHeader = 16;

        // Rounds the length up with zeros: 5 values become 8, while 8 or none stay as they are, so
        // padding twice does no harm.
        void PadToFour(std::vector<int32_t>& values)
        {
            values.resize((values.size() + 3) / 4 * 4, 0);
        }

        // The header of a batch's draw record, then its ids nearest first,
        // zeros up to a multiple of 8 entries so every record starts on 16
        // bytes.
        void AppendRecord(std::vector<uint16_t>& records, int materialid, const CullingSurface& surface,
                          const SurfaceBatch& batch)
        {
            const SurfaceGeometry& g = surface.geometry;
            std::size_t start = records.size();
            records.resize(start + RecordHeader, 0);
            // Valid only until records grows again, so the whole header is written before the ids
            // are inserted.
            uint16_t* r = records.data() + start;
            r[0] = uint16_t(materialid);
            r[1] = uint16_t(surface.recordvalue);
            r[2] = FloatToHalf(surface.parameter);
            r[3] = FloatToHalf(g.boundsmin.y);
            r[4] = FloatToHalf(g.boundsmin.z);
            r[5] = FloatToHalf(g.boundsmax.x);
            r[6] = FloatToHalf(g.boundsmax.y);
            r[7] = FloatToHalf(g.boundsmax.z);
            // A mesh without primitive records has no range to point at.
            uint32_t elements = g.elementcount > 0 && g.elementstart >= 0 ? uint32_t(g.elementstart) : 0u;
            // The start is split over two entries, low half first: 70000 is stored as 4464 and 1.
            r[8] = uint16_t(elements & 0xFFFF);
            r[9] = uint16_t(elements >> 16);
            records.insert(records.end(), batch.instanceids.begin(), batch.instanceids.end());
            // The length is rounded relative to this record's start: a header with 3 ids is 19
            // entries and grows to 24.
            records.resize((records.size() - start + 7) / 8 * 8 + start, 0);
        }
    }

    // Files the batch under its pipeline key in the map chosen by index. A batch without a
    // surface, a material or a live shader family is dropped before the map is touched, so no
    // empty group is created for it.
    void CameraVisibilityList::AddToShaderBatch(int index, const std::shared_ptr<SurfaceBatch>& batch,
                                                const CullingCamera& camera, bool sorted)
    {
        if (!batch->surface) return;
        const CullingSurface& surface = *batch->surface;
        const CullingMaterial* material = CullingThreadManager::ResolveMaterial(surface.material.get());
        if (!material) return;
        const std::weak_ptr<Render::RenderShaderFamily>* family = &material->pipelinesettings.shaderfamily;
        if (family->expired())
        {
            family = &CullingThreadManager::DefaultShaderFamily();
            if (family->expired()) return;
        }
        bool tessellating = camera.tessellation > 0.0f;
        int variant = surface.geometry.tessellationvariant;
        // Variant 3 is left out when the camera tessellates, variant 4 when it does not. Sorted
        // batches pass here and meet the same test in BuildDrawData.
        if (!sorted && variant != 0 && ((tessellating && variant == 3) || (!tessellating && variant == 4))) return;
        if (camera.refraction && material->pipelinesettings.refraction) needsrefraction = true;

        // A copy, because the material's own settings must not take on values that belong to this
        // camera and batch.
        RenderPipelineSettings key = material->pipelinesettings;
        key.shaderfamily = *family;
        key.draworder = batch->draworder;
        key.sorted = sorted;
        // An override of -1 keeps the material's setting; 0 forces it off and other values force
        // it on.
        if (camera.pipelineflagoverride != -1) key.cameraoverridelock = camera.pipelineflagoverride != 0;
        if (surface.skinned) key.skinning = true;
        key.distance = batch->sortdistance;
        key.tessellation = tessellating && material->pipelinesettings.tessellation;
        key.primitives = surface.geometry.primitives;
        // Quads drawn without tessellation count as triangles. BuildDrawData picks the
        // triangulated index range under the same condition, so the two tests must stay in step.
        if (key.primitives == 4 && !key.tessellation) key.primitives = 3;

        ShaderBatch& shaderbatch = shaderbatches[std::size_t(index)][key];
        shaderbatch.surfacebatches.push_back(batch);
        // Kept only to tell the render thread which material the run binds;
        // the culling thread never locks it.
        shaderbatch.material = material->rendermaterial;
        shaderbatch.tessellated = key.tessellation;
        shaderbatch.tessellationlevel = key.tessellation ? camera.tessellation : 0.0f;
        if (key.tessellation) tessellationlevel = camera.tessellation;
    }

    // Sorts the slots in ascending order and removes duplicates. The size test also sends an empty
    // list down the first path, so the maximum below always has an element to find.
    void SortSlots(std::vector<uint16_t>& slots)
    {
        if (slots.size() < 64)
        {
            std::sort(slots.begin(), slots.end());
            slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
            return;
        }
        // A crowd's slots: a bit per possible slot, read back in order.
        std::array<uint64_t, 65536 / 64> bits;
        // Only the words up to the highest slot are cleared and read; a highest slot of 130 needs
        // 3. The rest of the array stays uninitialised.
        const std::size_t words = std::size_t(*std::max_element(slots.begin(), slots.end()) >> 6) + 1;
        std::fill_n(bits.begin(), words, 0);
        for (uint16_t slot : slots) bits[slot >> 6] |= uint64_t(1) << (slot & 63);
        slots.clear();
        // Each round takes the lowest set bit and clears it, so the slots come out ascending. Slot
        // 130 is bit 2 of word 2: 2 * 64 + 2. The loop ends at zero, for which the bit count is
        // undefined.
        for (std::size_t word = 0; word < words; ++word)
            for (uint64_t w = bits[word]; w != 0; w &= w - 1)
                slots.push_back(uint16_t(word * 64 + std::size_t(__builtin_ctzll(w))));
    }

    // Entry 0 holds the offset of the directional list, the next 3072 entries hold one offset per
    // cell, or -1 for a cell without an entry in the map. The lists follow, each led by its count,
    // so the first starts at 3073.
    void CameraVisibilityList::WriteClusterTable()
    {
        // The grid is written (16, 8, 24) but its keys run x < 24, y < 8,
        // z < 16.
        constexpr int DimX = 16, DimY = 8, DimZ = 24;
        constexpr int Cells = DimX * DimY * DimZ;
        auto& table = clustertable;
        table.assign(1 + Cells, -1);
        for (const auto& [key, cell] : clustermap)
        {
            if (key.x < 0 || key.x >= DimZ || key.y < 0 || key.y >= DimY || key.z < 0 || key.z >= DimX) continue;
            // The offset is taken before the count is pushed and so points at the count. Key (1,
            // 2, 3) lands in entry 1 + (1 * 8 + 2) * 16 + 3 = 164.
            table[std::size_t(1 + (key.x * DimY + key.y) * DimX + key.z)] = int32_t(table.size());
            std::size_t count = 0;
            for (const auto& lights : cell) count += lights.size();
            table.push_back(int32_t(count));
            for (const auto& lights : cell) table.insert(table.end(), lights.begin(), lights.end());
        }
        // Written even without directional lights; the offset then leads to a count of 0.
        table[0] = int32_t(table.size());
        table.push_back(int32_t(directionalids.size()));
        table.insert(table.end(), directionalids.begin(), directionalids.end());
        CameraVisibilityListDetail::PadToFour(table);
    }

    void CameraVisibilityList::Clear()
    {
        visiblerendernodes.clear();
        visiblehandles.clear();
        skeletons.clear();
        sortedobjects.clear();
        for (auto& map : shaderbatches) map.clear();
        shadowviews.clear();
        directionalids.clear();
        for (auto& map : surfacebatches) map.clear();
        clustermap.clear();
        for (auto& kind : lights) kind.clear();
        lastbatches.fill({nullptr, nullptr});
        // Zeroed but not shortened, so a build without a new WriteClusterTable still copies a
        // table of the same length.
        std::fill(clustertable.begin(), clustertable.end(), 0);
        needsrefraction = false;
    }

    // Appends to the frame's arrays and leaves their earlier content in place. Without a camera or
    // a live world it returns with only the sequence number changed.
    void CameraVisibilityList::BuildDrawData(VisibilityList& framelist)
    {
        using namespace CameraVisibilityListDetail;
        sequence = sequencecounter.fetch_add(1);
        CullingCamera* camera = cullingcamera;
        if (!camera) return;
        auto world = camera->world.lock();
        if (!world) return;
        PadToFour(clustertable);
        int lightkind = camera->GetLightKind();
        // A negative kind means the list belongs to a camera, not a light.
        bool light = lightkind >= 0;
        RenderStats& stats = framelist.statistics;
        if (!light) ++stats.cameras;

        if (!light && camera->drawsky && (camera->clearmode & CLEAR_COLOR) && world->skymaterial)
            if (auto sky = world->skymesh.lock())
            {
                // The sky has to enter the map before the grouping loop below reads it. If its
                // surface has expired, AddToShaderBatch drops the batch.
                auto& batch = surfacebatches[0][sky];
                if (!batch)
                {
                    batch = std::make_shared<SurfaceBatch>();
                    batch->mesh = sky;
                    batch->surface = world->skysurface.lock();
                    batch->draworder = -1;
                }
                batch->AddInstance(0, 0.0f);
                batch->SortInstances();
            }

        bool tessellating = camera->tessellation > 0.0f;
        tessellationlevel = 0.0f;
        int maps = light ? 2 : 1;
        for (int i = 0; i < maps; ++i)
        {
            for (const auto& entry : surfacebatches[std::size_t(i)]) AddToShaderBatch(i, entry.second, *camera, false);
            for (const auto& sorted : sortedobjects)
            {
                // Sorted before grouping, since the key copies the batch's sort distance and
                // AppendRecord later copies the ids in their current order.
                sorted->batch->SortInstances();
                AddToShaderBatch(i, sorted->batch, *camera, true);
            }
        }

        // Probes and point lights draw six faces.
        int faces = lightkind == 0 || lightkind == 4 ? 6 : 1;
        auto& records = framelist.records;
        auto& commands = framelist.commands;
        for (int q = 0; q < maps; ++q)
            for (auto& [key, shaderbatch] : shaderbatches[std::size_t(q)])
            {
                ++stats.pipelines;
                stats.meshbatches += int(shaderbatch.surfacebatches.size());
                shaderbatch.firstcommand = int(commands.size());
                // Starts as the full number and drops by one for each batch skipped below. Skipped
                // batches push no command, so the group's commands stay contiguous: 5 batches with
                // 2 skipped give 3 commands from firstcommand.
                shaderbatch.commandcount = int(shaderbatch.surfacebatches.size());
                recordstart = int(records.size());
                for (const auto& batch : shaderbatch.surfacebatches)
                {
                    const CullingSurface& surface = *batch->surface;
                    const SurfaceGeometry& g = surface.geometry;
                    int variant = g.tessellationvariant;
                    // A quad mesh drawn without tessellation draws its
                    // triangulated copy.
                    bool triangulated = g.primitives == 4 && !key.tessellation;
                    int32_t indexcount = triangulated ? g.triangleindexcount : g.indexcount;
                    int32_t firstindex = triangulated ? g.trianglestart : g.indexstart;
                    if ((tessellating && variant == 3) || (!tessellating && variant == 4) || !surface.ready ||
                        indexcount <= 0)
                    {
                        --shaderbatch.commandcount;
                        --stats.meshbatches;
                        continue;
                    }
                    int record = int(records.size());
                    // Counted in 16-bit entries, not bytes, and taken before AppendRecord
                    // lengthens the array.
                    batch->recordoffset = record;
                    shaderbatch.drawnmeshes.push_back(batch->mesh);
                    int n = batch->instancecount;
                    stats.instances += n;
                    // Keeps the division below valid when the key has 0 primitives.
                    int primitivesize = std::max(1, key.primitives);
                    // The product is formed in 64 bits because instances times indices can exceed
                    // an int. 10 instances of 36 triangle indices give 120 polygons, or 720 over
                    // six faces.
                    int polygons = int(int64_t(n) * indexcount / primitivesize) * faces;
                    stats.polygons += polygons;
                    if (light) stats.shadowpolygons += polygons;
                    stats.vertices += n * g.vertexcount;
                    const CullingMaterial* material = CullingThreadManager::ResolveMaterial(surface.material.get());
                    AppendRecord(records, material ? material->GetMaterialID() : 0, surface, *batch);
                    commands.push_back(DrawCommand{uint32_t(indexcount), uint32_t(n), uint32_t(firstindex),
                                                   g.vertexstart, uint32_t(record)});
                }
            }

        if (!light || lightkind == 0)
        {
            // Offsets inside the table count from its own start, so a reader of the shared array
            // has to add this one. Lights of other kinds leave it unchanged.
            clusteroffset = int(framelist.clusters.size());
            framelist.clusters.insert(framelist.clusters.end(), clustertable.begin(), clustertable.end());
        }
    }
}
