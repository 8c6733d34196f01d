#include "Rendering/VisibilityList.h"

#include <algorithm>
#include <vector>

#include "Rendering/CameraVisibilityList.h"
#include "Rendering/RenderCamera.h"

namespace Veltrane::Culling
{
    // Out of line, so the class has one home for its virtual table.
    VisibilityList::~VisibilityList() = default;

    void VisibilityList::Reset()
    {
        statistics.Reset();
        records.clear();
        clusters.clear();
        commands.clear();
        for (auto& [camera, list] : cameralists) list->Clear();
        cameralists.clear();
    }

    void VisibilityList::Finish()
    {
        records.clear();
        commands.clear();
        std::vector<uint16_t> slots;
        for (auto& [camera, list] : cameralists)
        {
            list->frameflag = frameflag;
            list->BuildDrawData(camera, *this);
            slots.insert(slots.end(), list->skeletons.begin(), list->skeletons.end());
        }
        // Built from ascending slots, each insertion goes at the end without
        // a search.
        SortSlots(slots);
        skeletons = std::make_shared<std::set<uint16_t>>(slots.begin(), slots.end());
        records.resize((records.size() + 3) / 4 * 4, 0);
    }
}
