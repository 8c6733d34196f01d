#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Core/Object.h"
#include "Math/iVec2.h"
#include "Math/iVec3.h"
#include "Math/iVec4.h"

namespace Veltrane
{
    // One monitor of the desktop: where it lies in the virtual screen, its
    // size, work area, DPI scale and the graphics modes offered to
    // fullscreen windows. Displays come from GetDisplays; a display object
    // survives re-enumeration while its monitor stays.
    class Display : public Object
    {
    public:
        // Tells one monitor from another.
        struct Monitor
        {
            int index = -1; // -1: none
            std::string name;
            bool operator==(const Monitor& other) const { return index == other.index && name == other.name; }
        };

        Display();

        // Read-only views.
        const std::vector<iVec3>& graphicsmodes; // (width, height, refresh rate), ascending
        const iVec2& position;
        const iVec2& size;
        const float& scale;

        // Recompute position and size from the monitor rectangle, store and return them.
        iVec2 GetPosition();
        iVec2 GetSize();
        // The DPI scale (DPI / 96), queried again; 1 when the system cannot tell.
        float GetScale();
        // The work area (the monitor less panels and task bars): left, top, width, height.
        iVec4 ClientArea();

        const Monitor& GetMonitor() const { return monitor; }
        bool IsPrimary() const { return primary; }

        // Two displays are equal when they stand for the same monitor.
        bool operator==(const Display& other) const { return monitor == other.monitor; }

    private:
        friend std::vector<std::shared_ptr<Display>> GetDisplays();

        Monitor monitor;
        bool primary = false;
        iVec4 rect;     // left, top, right, bottom
        iVec4 workarea; // left, top, width, height
        iVec2 position_;
        iVec2 size_;
        int dpi = 96;
        float scale_ = 1.0f;
        std::vector<iVec3> graphicsmodes_;
    };

    // Enumerates the monitors, primary first, refreshing the display cache,
    // and returns a copy of it. Empty when there is no monitor.
    std::vector<std::shared_ptr<Display>> GetDisplays();

    // The first cached display containing the point (right and bottom edges
    // excluded), or null. Does not enumerate: GetDisplays fills the cache.
    std::shared_ptr<Display> GetDisplayAtPoint(int x, int y);

    namespace Core
    {
        // The fullscreen modes a display offers, from the system's list of
        // 32-bit modes as (width, height, refresh rate): landscape ones only,
        // without duplicates, ordered by width, height and refresh rate.
        std::vector<iVec3> UsableGraphicsModes(const std::vector<iVec3>& modes);
    }
}
