/*
 * Builds a blocky, skinned figure with a looping walk as a tree of model chunks. Two constant
 * tables drive it: the joints give the skeleton, and the boxes, tied to joints by index, give the
 * mesh. BuildCharacter turns the boxes into vertex arrays, then BuildBone goes down the skeleton
 * from the hips and gives each bone its offset, its walk keys and its children. The joint's index
 * is the one link between vertices and bones, so the order of the joint table must match the
 * numbers used in the box table and in Swing.
 */
#include "Character.h"

#include <array>
#include <cmath>
#include <string>

namespace VeltraneTools
{
    namespace
    {
        struct Joint
        {
            const char* name;
            // Index into the same table, or -1 for the root. The order of rows carries no other
            // meaning: the toes stand last and still hang from the feet at 15 and 18.
            int parent;
            float x, y, z;
        };

        // Joint positions in the bind pose, model space.
        constexpr std::array<Joint, CharacterShape::Bones> Joints{{
            {"hips", -1, 0.0f, 0.44f, 0.0f},
            {"spine", 0, 0.0f, 0.52f, 0.0f},
            {"chest", 1, 0.0f, 0.60f, 0.0f},
            {"neck", 2, 0.0f, 0.70f, 0.0f},
            {"head", 3, 0.0f, 0.74f, 0.0f},
            {"clavicle_l", 2, 0.05f, 0.67f, 0.0f},
            {"upperarm_l", 5, 0.14f, 0.66f, 0.0f},
            {"forearm_l", 6, 0.14f, 0.52f, 0.0f},
            {"hand_l", 7, 0.14f, 0.40f, 0.0f},
            {"clavicle_r", 2, -0.05f, 0.67f, 0.0f},
            {"upperarm_r", 9, -0.14f, 0.66f, 0.0f},
            {"forearm_r", 10, -0.14f, 0.52f, 0.0f},
            {"hand_r", 11, -0.14f, 0.40f, 0.0f},
            {"thigh_l", 0, 0.06f, 0.42f, 0.0f},
            {"shin_l", 13, 0.06f, 0.23f, 0.0f},
            {"foot_l", 14, 0.06f, 0.04f, 0.0f},
            {"thigh_r", 0, -0.06f, 0.42f, 0.0f},
            {"shin_r", 16, -0.06f, 0.23f, 0.0f},
            {"foot_r", 17, -0.06f, 0.04f, 0.0f},
            {"toe_l", 15, 0.06f, 0.01f, 0.08f},
            {"toe_r", 18, -0.06f, 0.01f, 0.08f},
        }};

        // A box from (x0, y0, z0) to (x1, y1, z1) on a bone; its top face
        // (y1) also follows the parent bone by half where blend is set.
        struct Box
        {
            // Index into the joint table. The clavicles and toes have no box, yet they are still
            // written as bones.
            int bone;
            float x0, y0, z0, x1, y1, z1;
            bool blend;
        };

        // The array's size comes from a constant elsewhere. Extra rows won't compile, while
        // missing ones are filled with zeros and become empty boxes on the hips.
        constexpr std::array<Box, CharacterShape::Boxes> Boxes{{
            {0, -0.09f, 0.39f, -0.05f, 0.09f, 0.50f, 0.05f, false},
            {1, -0.08f, 0.50f, -0.045f, 0.08f, 0.60f, 0.045f, false},
            {2, -0.11f, 0.60f, -0.055f, 0.11f, 0.70f, 0.055f, true},
            {3, -0.025f, 0.70f, -0.025f, 0.025f, 0.74f, 0.025f, false},
            {4, -0.055f, 0.74f, -0.06f, 0.055f, 0.90f, 0.065f, false},
            {6, 0.11f, 0.52f, -0.03f, 0.17f, 0.67f, 0.03f, true},
            {7, 0.115f, 0.40f, -0.028f, 0.165f, 0.52f, 0.028f, true},
            {8, 0.12f, 0.34f, -0.03f, 0.16f, 0.40f, 0.03f, false},
            {10, -0.17f, 0.52f, -0.03f, -0.11f, 0.67f, 0.03f, true},
            {11, -0.165f, 0.40f, -0.028f, -0.115f, 0.52f, 0.028f, true},
            {12, -0.16f, 0.34f, -0.03f, -0.12f, 0.40f, 0.03f, false},
            {13, 0.02f, 0.23f, -0.04f, 0.10f, 0.43f, 0.04f, true},
            {14, 0.025f, 0.04f, -0.035f, 0.095f, 0.23f, 0.035f, true},
            {15, 0.025f, 0.0f, -0.04f, 0.095f, 0.04f, 0.11f, false},
            {16, -0.10f, 0.23f, -0.04f, -0.02f, 0.43f, 0.04f, true},
            {17, -0.095f, 0.04f, -0.035f, -0.025f, 0.23f, 0.035f, true},
            {18, -0.095f, 0.0f, -0.04f, -0.025f, 0.04f, 0.11f, false},
        }};

        // The arrays run in step: one vertex adds 3 positions, 3 normals, 2 texture coordinates, 4
        // bone indices and 4 weights. Triangles hold vertex numbers, so leaving out one array
        // shifts everything after it.
        struct Geometry
        {
            std::vector<float> positions, normals, texcoords;
            std::vector<uint8_t> indices, weights;
            std::vector<uint32_t> triangles;
        };

        // Adds 24 vertices and 12 triangles. The 8 corners aren't shared between faces, since each
        // face needs its own normal and texture coordinates.
        void AddBox(const Box& box, Geometry& g)
        {
            const float lo[3] = {box.x0, box.y0, box.z0};
            const float hi[3] = {box.x1, box.y1, box.z1};
            // Each face: its normal axis and sign; corners walk counter-clockwise seen from outside.
            for (int axis = 0; axis < 3; ++axis)
                for (int side = 0; side < 2; ++side)
                {
                    // The other two axes are taken in cyclic order, x to y to z, so that u, v and
                    // the face's axis are right-handed. That is what makes the corners run
                    // counter-clockwise seen from the positive side.
                    const int u = (axis + 1) % 3, v = (axis + 2) % 3;
                    // Must be read before the corners are added, as the triangles below count from
                    // it.
                    const uint32_t first = uint32_t(g.positions.size() / 3);
                    const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
                    for (const auto& c : corners)
                    {
                        float p[3];
                        p[axis] = side ? hi[axis] : lo[axis];
                        p[u] = c[0] ? hi[u] : lo[u];
                        p[v] = c[1] ? hi[v] : lo[v];
                        g.positions.insert(g.positions.end(), p, p + 3);
                        float n[3] = {0, 0, 0};
                        n[axis] = side ? 1.0f : -1.0f;
                        g.normals.insert(g.normals.end(), n, n + 3);
                        g.texcoords.push_back(c[0]);
                        g.texcoords.push_back(c[1]);
                        const int parent = Joints[size_t(box.bone)].parent;
                        // The exact comparison works because the height was copied from the box
                        // and not computed. It also catches the upper corners of the side faces,
                        // so corners at the same place get the same weights and the box doesn't
                        // tear open at its top edge.
                        const bool top = p[1] == box.y1;
                        if (box.blend && top && parent >= 0)
                        {
                            // The weights are bytes that must add up to 255, hence 128 and 127 for
                            // the half-and-half blend.
                            g.indices.insert(g.indices.end(), {uint8_t(box.bone), uint8_t(parent), 0, 0});
                            g.weights.insert(g.weights.end(), {128, 127, 0, 0});
                        }
                        else
                        {
                            g.indices.insert(g.indices.end(), {uint8_t(box.bone), 0, 0, 0});
                            g.weights.insert(g.weights.end(), {255, 0, 0, 0});
                        }
                    }
                    // Outward winding: flip on the negative side.
                    if (side)
                        g.triangles.insert(g.triangles.end(), {first, first + 1, first + 2, first, first + 2, first + 3});
                    else
                        g.triangles.insert(g.triangles.end(), {first, first + 2, first + 1, first, first + 3, first + 2});
                }
        }

        // T(x, y, z) x Rx(degrees).
        Matrix Pose(float x, float y, float z, float degrees)
        {
            const float a = degrees * 3.14159265f / 180.0f;
            const float c = std::cos(a), s = std::sin(a);
            // Four rows with the translation in the last. The y axis goes to (0, c, s), so a
            // positive angle swings a limb that hangs down towards -z, away from the toes.
            return {1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, x, y, z, 1};
        }

        // The bone's swing at phase (radians) of the walk, about x.
        float Swing(int bone, float phase)
        {
            const float s = std::sin(phase);
            // The numbers are rows of the joint table. Left and right thigh swing against each
            // other, and each upper arm against the thigh on its own side.
            switch (bone)
            {
            case 13: return 30.0f * s;
            case 16: return -30.0f * s;
            // Runs from 0 to 40 degrees and so bends the knee one way only. It lags the thigh by
            // 1.2 radians; the right shin gets the same curve half a cycle later.
            case 14: return 20.0f * (1.0f + std::sin(phase - 1.2f));
            case 17: return 20.0f * (1.0f - std::sin(phase - 1.2f));
            case 6: return -25.0f * s;
            case 10: return 25.0f * s;
            case 7:
            // Both forearms keep a fixed bend.
            case 11: return -15.0f;
            default: return 0.0f;
            }
        }

        // Returns the bone with its whole branch below it. The parent links must form a tree, or
        // the recursion wouldn't end.
        MDLChunk BuildBone(int id, int parent)
        {
            const Joint& joint = Joints[size_t(id)];
            float ox = joint.x, oy = joint.y, oz = joint.z;
            if (parent >= 0)
            {
                // The table is in model space, but a bone is placed relative to its parent: the
                // left forearm gets 0.52 - 0.66 = -0.14 on y.
                ox -= Joints[size_t(parent)].x;
                oy -= Joints[size_t(parent)].y;
                oz -= Joints[size_t(parent)].z;
            }
            MDLChunk bone = BoneChunk(Translation(ox, oy, oz), id);
            bone.Add(Properties({{"name", joint.name}}));
            std::vector<Matrix> frames;
            for (int f = 0; f < CharacterShape::Keys - 1; ++f)
            {
                // Divided by the number of keys less one, so the last key falls on a full turn,
                // where the pose is that of the first.
                const float phase = 2.0f * 3.14159265f * float(f) / float(CharacterShape::Keys - 1);
                // The hips bob twice per cycle.
                const float bob = id == 0 ? 0.012f * std::cos(2.0f * phase) : 0.0f;
                // Starts from the bind offset, so a bone without swing keeps its place. At phase 0
                // the hips stand at 0.44 + 0.012 = 0.452 and a quarter cycle later at 0.428.
                frames.push_back(Pose(ox, oy + bob, oz, Swing(id, phase)));
            }
            // Copies the first key to the end instead of computing it, which closes the loop
            // without rounding error. There must be at least two keys, as front() needs a frame to
            // return.
            frames.push_back(frames.front());
            bone.Add(AnimationChunk(frames, "walk", 2));
            // Searches the whole table for children, so a child may stand anywhere in it. Its
            // index goes along as its id, whatever order the branches are written in.
            for (int kid = 0; kid < CharacterShape::Bones; ++kid)
                if (Joints[size_t(kid)].parent == id) bone.Add(BuildBone(kid, id));
            return bone;
        }
    }

    MDLChunk BuildCharacter()
    {
        Geometry g;
        for (const Box& box : Boxes) AddBox(box, g);
        MDLChunk surface = Surface();
        // These five arrays describe the same vertices in the same order, and the triangles index
        // into them.
        surface.Add(FloatArray(1, 3, g.positions));
        surface.Add(FloatArray(2, 3, g.normals));
        surface.Add(FloatArray(3, 2, g.texcoords));
        surface.Add(ByteArray(7, g.indices));
        surface.Add(ByteArray(8, g.weights));
        surface.Add(IndexArray(g.triangles));
        surface.Add(Properties({{"material", "merc_diff.dds"}}));

        MDLChunk node = Node(Translation(0, 0, 0));
        node.Add(Properties({{"name", "merc"}}));
        node.Add(std::move(surface));
        // The skeleton hangs from the same node as the surface and starts at the hips, the one
        // joint without a parent.
        node.Add(BuildBone(0, -1));
        // Add works on a temporary root that lasts until the end of the statement; the move takes
        // its contents into the result before then.
        return std::move(Root(2).Add(std::move(node)));
    }
}
