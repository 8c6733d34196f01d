#include "Culling/VisibilityList.h"

#include <algorithm>
#include <stdexcept>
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

    std::shared_ptr<CameraVisibilityList>& CameraLists::Slot(const std::shared_ptr<Render::RenderCamera>& camera,
                                                             int number)
    {
        const auto found = find(camera);
        if (found != end()) return found->second;
        const auto place = std::upper_bound(numbers.begin(), numbers.end(), number);
        const auto at = place - numbers.begin();
        numbers.insert(place, number);
        return entries.insert(entries.begin() + at, Entry(camera, nullptr))->second;
    }

    CameraLists::iterator CameraLists::find(const std::shared_ptr<Render::RenderCamera>& camera)
    {
        return std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.first == camera; });
    }

    CameraLists::const_iterator CameraLists::find(const std::shared_ptr<Render::RenderCamera>& camera) const
    {
        return std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.first == camera; });
    }

    std::shared_ptr<CameraVisibilityList>& CameraLists::at(const std::shared_ptr<Render::RenderCamera>& camera)
    {
        const auto found = find(camera);
        if (found == end()) throw std::out_of_range("CameraLists::at");
        return found->second;
    }

    const std::shared_ptr<CameraVisibilityList>& CameraLists::at(
        const std::shared_ptr<Render::RenderCamera>& camera) const
    {
        const auto found = find(camera);
        if (found == end()) throw std::out_of_range("CameraLists::at");
        return found->second;
    }

    void CameraLists::clear()
    {
        entries.clear();
        numbers.clear();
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
