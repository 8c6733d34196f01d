#pragma once

#include "MDLWriter.h"

// The demo's character, built in code: a low-poly walking figure about 0.9
// units tall (feet at y 0, facing +z), boxes for pelvis, belly, chest, neck,
// head, upper arms, forearms, hands, thighs, shins and feet, 21 bones and
// one looping walk named "walk" whose last key repeats the first.
namespace VeltraneTools
{
    struct CharacterShape
    {
        static constexpr int Bones = 21;
        static constexpr int Boxes = 17;
        static constexpr int Triangles = Boxes * 12;
        // Keys of the walk: one cycle of 60 frames plus the first again.
        static constexpr int Keys = 61;
        // Ids of the feet, for those who watch them swing.
        static constexpr int LeftFoot = 15;
        static constexpr int RightFoot = 18;
    };

    // The whole file: version 2 root, the model node, its surface (material
    // "merc_diff.dds") and the skeleton with the walk.
    MDLChunk BuildCharacter();
}
