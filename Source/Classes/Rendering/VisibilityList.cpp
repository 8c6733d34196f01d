#include "Rendering/VisibilityList.h"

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
        skeletons = std::make_shared<std::set<uint16_t>>();
        for (auto& [camera, list] : cameralists)
        {
            list->frameflag = frameflag;
            list->BuildDrawData(camera, *this);
            skeletons->insert(list->skeletons.begin(), list->skeletons.end());
        }
        records.resize((records.size() + 3) / 4 * 4, 0);
    }
}
