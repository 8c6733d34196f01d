#pragma once

// Where the demo's things land in its 1280 x 720 window. The perspective
// camera looks down at 45 degrees with a 90-degree vertical view, so its top
// edge looks along the horizon and the grid's far row starts well below the
// top band; the overlay reaches only the label (top left) and the few
// characters standing inside its 1280 x 720 unit box (bottom left, a
// handful of pixels). The scene tests check these regions against the
// cameras' own projections; the program tests look at the pixels in them.
namespace VeltraneDemoTest
{
    struct Region
    {
        int left, top, right, bottom;

        constexpr bool Holds(float x, float y) const { return x >= left && x < right && y >= top && y < bottom; }
        constexpr int Area() const { return (right - left) * (bottom - top); }
    };

    // Neither camera draws here: only the clear colour shows.
    constexpr Region OutOfReach = {300, 8, 1272, 110};
    // Well inside the grid as the perspective camera sees it.
    constexpr Region Grid = {440, 200, 840, 460};
    // The frame-rate label.
    constexpr Region Label = {0, 0, 120, 30};
}
