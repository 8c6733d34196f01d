#include "Culling/VisibilityList.h"

#include <algorithm>
#include <vector>

#include "Culling/CameraVisibilityList.h"

namespace Veltrane::Culling
{
    namespace VisibilityListDetail
    {
        // The skeleton set this thread handed out last. A crowd that stays
        // in view gives the same slots pass after pass, and a new set of a
        // thousand slots costs a thousand allocations; sets are only read
        // once handed out, so an equal one is handed out again.
        thread_local std::shared_ptr<std::set<uint16_t>> lastskeletons;
    }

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
            list->BuildDrawData(*this);
            slots.insert(slots.end(), list->skeletons.begin(), list->skeletons.end());
        }
        // Built from ascending slots, each insertion goes at the end without
        // a search.
        SortSlots(slots);
        auto& last = VisibilityListDetail::lastskeletons;
        if (last && last->size() == slots.size() && std::equal(slots.begin(), slots.end(), last->begin()))
            skeletons = last;
        else
        {
            skeletons = std::make_shared<std::set<uint16_t>>(slots.begin(), slots.end());
            last = skeletons;
        }
        records.resize((records.size() + 3) / 4 * 4, 0);
    }
}
