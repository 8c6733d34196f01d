/*
 * Turns the platform's monitor list into Display objects held in a process-wide cache. GetDisplays
 * rebuilds that cache from a fresh enumeration, reusing the object of a monitor it already knows,
 * so pointers held elsewhere see the new values. GetDisplayAtPoint searches the cache as it
 * stands, so its answers are only as recent as the last GetDisplays call.
 */
#include "Window/Display.h"

#include <set>

#include "Platform/Video.h"

namespace Veltrane
{
    namespace DisplayDetail
    {
        constexpr float BaseDpi = 96.0f;

        // Main thread only, like the windows that use it.
        std::vector<std::shared_ptr<Display>>& Cache()
        {
            static auto* cache = new std::vector<std::shared_ptr<Display>>;
            return *cache;
        }
    }

    // The public references are bound to the private members once, so later writes to those show
    // through without a copy.
    Display::Display() : graphicsmodes(graphicsmodes_), position(position_), size(size_), scale(scale_)
    {
    }

    iVec2 Display::GetPosition()
    {
        position_ = iVec2(rect.x, rect.y);
        return position_;
    }

    iVec2 Display::GetSize()
    {
        size_ = iVec2(rect.z - rect.x, rect.w - rect.y);
        return size_;
    }

    float Display::GetScale()
    {
        if (monitor.index < 0)
        {
            dpi = 96;
            scale_ = 1.0f;
            return 1.0f;
        }
        float measured = 0;
        if (!Platform::MonitorDpi(monitor.index, measured)) return 1.0f;
        // Rounds to a whole DPI before dividing: 143.7 becomes 144, a scale of 1.5.
        dpi = static_cast<int>(measured + 0.5f);
        scale_ = static_cast<float>(dpi) / DisplayDetail::BaseDpi;
        return scale_;
    }

    iVec4 Display::ClientArea()
    {
        return workarea;
    }

    std::vector<std::shared_ptr<Display>> GetDisplays()
    {
        auto& cache = DisplayDetail::Cache();
        std::vector<std::shared_ptr<Display>> known;
        // Empties the cache for rebuilding while the old displays stay alive here for matching;
        // one whose monitor is gone drops out of the cache.
        known.swap(cache);
        std::vector<std::shared_ptr<Display>> enumerated;
        for (const Platform::MonitorInfo& info : Platform::EnumerateMonitors())
        {
            Display::Monitor monitor{info.index, info.name};
            std::shared_ptr<Display> display;
            for (const auto& candidate : known)
                if (candidate->monitor == monitor) display = candidate;
            if (!display) display = std::make_shared<Display>();

            display->monitor = monitor;
            display->primary = info.primary;
            // Bounds become edges: x 1920 and width 1280 give a right edge of 3200, from which
            // GetSize gets 1280 back.
            display->rect = iVec4(info.bounds.x, info.bounds.y, info.bounds.x + info.bounds.width,
                                  info.bounds.y + info.bounds.height);
            display->workarea = iVec4(info.workArea.x, info.workArea.y, info.workArea.width, info.workArea.height);
            display->GetSize();
            display->GetPosition();

            std::vector<iVec3> modes;
            for (const Platform::MonitorMode& mode : info.modes)
                modes.push_back(iVec3(mode.width, mode.height, mode.refresh));
            display->graphicsmodes_ = Core::UsableGraphicsModes(modes);

            float measured = 0;
            if (Platform::MonitorDpi(info.index, measured))
            {
                display->dpi = static_cast<int>(measured + 0.5f);
                display->scale_ = static_cast<float>(display->dpi) / DisplayDetail::BaseDpi;
            }
            enumerated.push_back(std::move(display));
        }
        // The primary display first, then the others in the system's order.
        for (const auto& display : enumerated)
            if (display->primary)
            {
                cache.push_back(display);
                break;
            }
        // Without a primary, the empty cache takes the first display, and the others follow
        // because they differ from it.
        for (const auto& display : enumerated)
            if (cache.empty() || display != cache.front()) cache.push_back(display);
        return cache;
    }

    std::vector<iVec3> Core::UsableGraphicsModes(const std::vector<iVec3>& modes)
    {
        std::set<iVec3> usable;
        // The strict comparison drops square modes as well as portrait ones; the set sorts and
        // removes duplicates.
        for (const iVec3& mode : modes)
            if (mode.x > mode.y) usable.insert(mode);
        return std::vector<iVec3>(usable.begin(), usable.end());
    }

    std::shared_ptr<Display> GetDisplayAtPoint(int x, int y)
    {
        for (const auto& display : DisplayDetail::Cache())
        {
            const iVec2& p = display->position;
            const iVec2& s = display->size;
            // Half-open ranges keep adjoining displays apart: from x 0 with width 1920, 1919 is
            // inside and 1920 is not.
            if (x >= p.x && y >= p.y && x < p.x + s.x && y < p.y + s.y) return display;
        }
        return nullptr;
    }
}
