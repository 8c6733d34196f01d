// The culling thread's copies of nodes, cameras and octree cells, used
// directly: what a camera's walk gathers, what the cells skip, and what
// the commands of their render mirrors leave behind.

#include <algorithm>
#include <list>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/GameEngine.h"
#include "Core/IDSystem.h"
#include "Math/ConvexHull.h"
#include "Culling/CameraVisibilityList.h"
#include "Culling/CullingBuffer.h"
#include "Culling/CullingCamera.h"
#include "Culling/CullingModel.h"
#include "Culling/CullingNode.h"
#include "Culling/CullingOctreeNode.h"
#include "Culling/CullingSurface.h"
#include "Culling/CullingThreadManager.h"
#include "Culling/CullingWorld.h"
#include "Render/RenderCamera.h"
#include "Render/RenderMesh.h"
#include "Render/RenderNode.h"
#include "Render/RenderOctreeNode.h"
#include "Culling/SurfaceBatch.h"
#include "Culling/VisibilityList.h"
#include "Scene/Camera.h"
#include "Support/CommandRecorder.h"
#include "Support/RenderThreadSupport.h"

using namespace Veltrane;
using namespace VeltraneTest;
using Culling::CullingNode;
using Culling::CullingOctreeNode;

namespace
{
    // half is half an edge: BoxAt(0, 0, 10) spans 9 to 11 in z and -1 to 1 in x and y.
    Aabb BoxAt(float x, float y, float z, float half = 1.0f)
    {
        return Aabb(Vec3(x - half, y - half, z - half), Vec3(x + half, y + half, z + half));
    }

    // Culling nodes each tagged by a render node of its own, so a camera's
    // list tells which were gathered.
    class Nodes
    {
    public:
        // The culling node holds its render node weakly, so tags keeps the render nodes alive as
        // long as this object lives; without it Gathered would report them as expired. IDs count
        // up from 1 in the order of creation, which the batching test relies on.
        std::shared_ptr<CullingNode> Make(const std::string& name, const Aabb& box, int renderable = 1,
                                          uint32_t layers = 1)
        {
            auto tag = std::make_shared<Render::RenderNode>();
            tags.push_back(tag);
            names[tag.get()] = name;
            auto node = std::make_shared<CullingNode>();
            node->rendernode = tag;
            node->renderablecount = renderable;
            node->renderlayers = layers;
            node->id = int(tags.size());
            // The octree tests read kind 1, but all three kinds get the same box, so a node is
            // placed alike whichever kind is read.
            for (int kind = 0; kind < 3; ++kind) node->SetBounds(box, kind);
            return node;
        }

        // Sorted by name, so a comparison of the result says nothing about the order of the walk.
        // A node gathered twice is listed twice.
        std::vector<std::string> Gathered(const Culling::CameraVisibilityList& list)
        {
            std::vector<std::string> gathered;
            for (const auto& node : list.visiblerendernodes) gathered.push_back(node ? names[node.get()] : "expired");
            std::sort(gathered.begin(), gathered.end());
            return gathered;
        }

    private:
        std::vector<std::shared_ptr<Render::RenderNode>> tags;
        std::map<const Render::RenderNode*, std::string> names;
    };

    // A camera at the origin looking along +z through a square target; its
    // list and the context of a walk.
    struct View
    {
        // The members' initializers have run before this body, so rendercamera, buffer and world
        // exist; camera is the culling half that the render camera already carries. The steps
        // depend on each other: the buffer needs its size before UpdateFrustum, which takes the
        // aspect from it, and the frustum must be made before the context is given it.
        explicit View(int mode = PROJECTION_PERSPECTIVE)
        {
            camera = std::static_pointer_cast<Culling::CullingCamera>(rendercamera->cullingnode);
            camera->rendercamera = rendercamera;
            camera->projectionmode = mode;
            buffer->SetSize(100, 100);
            camera->UpdateFrustum(*buffer);
            world->cameras.push_back(camera);
            // The context keeps raw pointers into this View, so the context of a copied View would
            // still fill the list of the first one.
            context.list = &list;
            context.batches = &list.surfacebatches;
            context.world = world.get();
            context.buffer = buffer.get();
            context.camera = camera.get();
            context.SetFrustum(camera->frustum.get());
            context.renderlayers = camera->renderlayers;
        }

        // The camera's list after a pass over the world's octree.
        const Culling::CameraVisibilityList& Cull()
        {
            // What comes back is the list the camera made in this pass. The list member is filled
            // by the tests that call Gather with the context themselves.
            auto made = camera->Cull(*world, *buffer, framelist);
            return *made;
        }

        std::shared_ptr<Render::RenderCamera> rendercamera = std::make_shared<Render::RenderCamera>();
        std::shared_ptr<Culling::CullingCamera> camera;
        std::shared_ptr<Culling::CullingBuffer> buffer = std::make_shared<Culling::CullingBuffer>();
        std::shared_ptr<Culling::CullingWorld> world = std::make_shared<Culling::CullingWorld>();
        Culling::VisibilityList framelist;
        Culling::CameraVisibilityList list;
        Culling::GatherContext context;
    };

    // Goes through SetParent so that both the child's link and the parent's list of children are
    // set. Returns the child, which lets a case set a flag on it in the same statement.
    std::shared_ptr<CullingNode> attach(CullingNode& parent, const std::shared_ptr<CullingNode>& child)
    {
        child->SetParent(std::static_pointer_cast<CullingNode>(parent.Self()));
        return child;
    }

    // Takes the names by value, so the caller's vector keeps its order.
    std::vector<std::string> Sorted(std::vector<std::string> names)
    {
        std::sort(names.begin(), names.end());
        return names;
    }
}

// Each case hangs children under a parent that is itself gathered, then calls Gather on the parent
// and compares names. The parent's box reaches from -40 to 60 in z, behind the camera as well as
// ahead, so it is only partly in view and its children are still tested.
TEST(CullingNode, AGatherTakesTheChildrenThatPassEveryTest)
{
    struct Case
    {
        const char* name;
        // Builds the children of the parent; the names gathered besides it.
        std::vector<std::string> (*build)(Nodes& nodes, CullingNode& parent, const Culling::CullingCamera& camera);
        // -1 is the plain camera; the cases that set it use 1 for a light and 0 for a probe.
        int lightkind = -1;
    };
    const Case cases[] = {
        {"renderable count 0 hides the subtree",
         [](Nodes& nodes, CullingNode& parent, const Culling::CullingCamera&) {
             // The grandchild is renderable and in view and would pass by itself; it is lost only
             // because the walk stops at its parent.
             auto child = attach(parent, nodes.Make("child", BoxAt(0, 0, 10), 0));
             attach(*child, nodes.Make("grandchild", BoxAt(0, 0, 10)));
             return std::vector<std::string>{};
         }},
        {"a layer miss with children is descended without an entry",
         [](Nodes& nodes, CullingNode& parent, const Culling::CullingCamera&) {
             // Layer mask 2 misses the camera's mask, while the default mask 1 meets it. The child
             // gets no entry, but the grandchild still has its turn.
             auto child = attach(parent, nodes.Make("child", BoxAt(0, 0, 10), 1, 2));
             attach(*child, nodes.Make("grandchild", BoxAt(0, 0, 10)));
             return std::vector<std::string>{"grandchild"};
         }},
        {"a layer miss without children is skipped",
         [](Nodes& nodes, CullingNode& parent, const Culling::CullingCamera&) {
             attach(parent, nodes.Make("child", BoxAt(0, 0, 10), 1, 2));
             return std::vector<std::string>{};
         }},
        {"a hidden child is skipped with its subtree",
         [](Nodes& nodes, CullingNode& parent, const Culling::CullingCamera&) {
             auto child = attach(parent, nodes.Make("child", BoxAt(0, 0, 10)));
             // Unlike a layer miss, this takes the grandchild along, though its own flag isn't
             // set.
             child->SetHidden(true);
             attach(*child, nodes.Make("grandchild", BoxAt(0, 0, 10)));
             return std::vector<std::string>{};
         }},
        {"an occluded child is skipped",
         [](Nodes& nodes, CullingNode& parent, const Culling::CullingCamera& camera) {
             auto child = attach(parent, nodes.Make("child", BoxAt(0, 0, 10)));
             // The state is keyed by the camera's address, so it counts for this camera alone.
             child->occlusion[&camera] = 1;
             return std::vector<std::string>{};
         }},
        {"wholly inside: its children are not tested",
         [](Nodes& nodes, CullingNode& parent, const Culling::CullingCamera&) {
             auto child = attach(parent, nodes.Make("child", BoxAt(0, 0, 10)));
             // Lies behind the camera, so a test of its box would reject it. It is gathered
             // because the child's box is wholly in view and the walk stops testing below it.
             attach(*child, nodes.Make("grandchild behind", BoxAt(0, 0, -10)));
             return std::vector<std::string>{"child", "grandchild behind"};
         }},
        {"partly inside: its children are tested",
         [](Nodes& nodes, CullingNode& parent, const Culling::CullingCamera&) {
             // Half extent 20 about z = 10 reaches from -10 to 30, across the camera, so the child
             // is partly in view and each grandchild is tested by itself.
             auto child = attach(parent, nodes.Make("child", BoxAt(0, 0, 10, 20)));
             attach(*child, nodes.Make("grandchild behind", BoxAt(0, 0, -10)));
             attach(*child, nodes.Make("grandchild ahead", BoxAt(0, 0, 10)));
             return std::vector<std::string>{"child", "grandchild ahead"};
         }},
        {"wholly outside: skipped",
         [](Nodes& nodes, CullingNode& parent, const Culling::CullingCamera&) {
             attach(parent, nodes.Make("child", BoxAt(0, 0, -10)));
             return std::vector<std::string>{};
         }},
        {"a light sees only shadow casters",
         [](Nodes& nodes, CullingNode& parent, const Culling::CullingCamera&) {
             attach(parent, nodes.Make("child", BoxAt(0, 0, 10)));
             // The node without shadows is in view too, so only the missing flag can keep it out.
             attach(parent, nodes.Make("caster", BoxAt(0, 0, 12)))->SetShadows(true);
             return std::vector<std::string>{"caster"};
         },
         1},
        {"a probe sees only reflected shadow casters",
         [](Nodes& nodes, CullingNode& parent, const Culling::CullingCamera&) {
             attach(parent, nodes.Make("caster", BoxAt(0, 0, 12)))->SetShadows(true);
             auto unreflected = attach(parent, nodes.Make("unreflected", BoxAt(0, 0, 14)));
             unreflected->SetShadows(true);
             // Reflection is on unless switched off: the caster above is gathered without setting
             // it.
             unreflected->SetReflection(false);
             return std::vector<std::string>{"caster"};
         },
         0},
    };
    for (const Case& c : cases)
    {
        View view;
        // Set before Gather, which reads it from the context. A new View and new Nodes for each
        // case keep lists and occlusion states from carrying over.
        view.context.lightkind = c.lightkind;
        Nodes nodes;
        auto parent = nodes.Make("parent", BoxAt(0, 0, 10, 50));
        parent->SetShadows(true);
        auto expected = c.build(nodes, *parent, *view.camera);
        expected.push_back("parent");
        parent->Gather(view.context, true, 0);
        EXPECT_EQ(nodes.Gathered(view.list), Sorted(expected)) << c.name;
    }
}

TEST(CullingNode, HierarchyHiddenFlagsAndOcclusionStates)
{
    Nodes nodes;
    auto grandparent = nodes.Make("grandparent", BoxAt(0, 0, 0));
    auto parent = nodes.Make("parent", BoxAt(0, 0, 0));
    auto node = nodes.Make("node", BoxAt(0, 0, 0));
    parent->SetParent(grandparent);
    node->SetParent(parent);
    grandparent->SetHidden(true);
    node->SetHidden(false);
    // The node's own flag is false and parent's wasn't touched, so the answer has to come from
    // climbing both links.
    EXPECT_TRUE(node->GetHidden()) << "hidden through its grandparent";
    grandparent->SetHidden(false);
    EXPECT_FALSE(node->GetHidden());

    // A null parent undoes both sides, the old parent's list of children and the node's own link.
    node->SetParent(nullptr);
    EXPECT_TRUE(parent->children.empty());
    EXPECT_TRUE(node->parent.expired());
    node->SetParent(parent);
    node->SetParent(parent);
    EXPECT_EQ(parent->children, std::vector<std::shared_ptr<CullingNode>>{node}) << "listed once";

    View view;
    node->SetOcclusionCulling(true);
    // State 1 makes the node culled for this camera. Switching occlusion culling off empties the
    // map, so an old state can't keep the node culled afterwards.
    node->SetOccluded(view.camera, 1);
    EXPECT_TRUE(node->IsCulled(*view.camera));
    node->SetOcclusionCulling(true);
    EXPECT_EQ(node->occlusion.size(), 1u) << "switching on keeps the states";
    node->SetOcclusionCulling(false);
    EXPECT_TRUE(node->occlusion.empty());
    EXPECT_FALSE(node->IsCulled(*view.camera)) << "at the origin, in front of the near plane's corners";
}

// Frame numbers decide what counts as the previous transform. Frame 5 sets first; in frame 6
// second makes first the previous one, and third, set in the same frame, must leave it there.
// Otherwise the previous transform would be second, a placement no frame ended with.
TEST(CullingNode, TwoMatricesInOneFrameKeepTheTransformBeforeTheFirst)
{
    auto culling = std::make_shared<Culling::CullingThreadManager>();
    // The node gets the frame number through the manager installed in the engine, so this has to
    // be in place before the first SetMatrix.
    Core::GameEngine::Get()->cullingthreadmanager = culling;
    culling->SetFrameNumber(5);
    CullingNode node;
    Mat4 first, second, third;
    first.MakeTranslation(1, 0, 0);
    second.MakeTranslation(2, 0, 0);
    third.MakeTranslation(3, 0, 0);
    node.SetMatrix(first, true);
    culling->SetFrameNumber(6);
    node.SetMatrix(second, true);
    node.SetMatrix(third, true);
    EXPECT_EQ(node.previousmatrix, first);
    EXPECT_EQ(node.position, Vec3(3, 0, 0));
    // Moved speaks of the frame before: it is false in frame 6, while the matrices are being set,
    // and true in frame 7.
    EXPECT_FALSE(node.Moved());
    culling->SetFrameNumber(7);
    EXPECT_TRUE(node.Moved());
    node.SyncPrevious();
    EXPECT_EQ(node.previousmatrix, first) << "a moved node keeps its previous transform";
    culling->SetFrameNumber(8);
    // In frame 8 the last move is two frames back, so the previous transform catches up with
    // third.
    node.SyncPrevious();
    EXPECT_EQ(node.previousmatrix, third);
}

// The parent takes ID 1, the child at z = 20 ID 2 and the one at z = 10 ID 3. Both children share
// a mesh and so land in one batch. The farther one is attached first, so nearest first isn't the
// order they were attached in.
TEST(CullingNode, CamerasThatDrawNodeSurfacesBatchThemByMesh)
{
    View view;
    view.context.nodesurfaces = true;
    Nodes nodes;
    auto mesh = std::make_shared<Render::RenderMesh>();
    // Batches are filed under the surface's mesh, so the surface has to know its mesh before the
    // gather.
    mesh->surface->mesh = mesh;
    auto parent = nodes.Make("parent", BoxAt(0, 0, 10, 50));
    for (float z : {20.0f, 10.0f})
    {
        auto child = nodes.Make("child", BoxAt(0, 0, z));
        child->SetSurface(mesh->surface);
        child->SetParent(parent);
    }
    parent->Gather(view.context, true, 0);
    auto& batches = view.list.surfacebatches[0];
    ASSERT_EQ(batches.size(), 1u);
    auto& batch = *batches.at(mesh);
    EXPECT_EQ(batch.surface, mesh->surface);
    // Puts the IDs in order and returns how many there are, so instanceids is read only after this
    // call.
    ASSERT_EQ(batch.SortInstances(), 2);
    EXPECT_EQ(batch.instanceids, (std::vector<uint16_t>{3, 2})) << "nearest first";
    // 10 is the distance to the nearer child's center; its box already begins at 9.
    EXPECT_FLOAT_EQ(batch.nearestdistance, 10.0f);
}

// The render cells pass their changes on as commands, so the culling cells are looked at only
// after the recorder's Take. Children are indexed with 4 for x, 2 for y and 1 for z, so (1, 0, 1)
// is child 5.
TEST(CullingOctree, ChildrenAndContentsReachTheCullingCellsAndStayNowhereElse)
{
    auto culling = std::make_shared<CommandRecorderOf<Culling::CullingThreadManager>>();
    Core::GameEngine::Get()->cullingthreadmanager = culling;
    auto root = std::make_shared<Render::RenderOctreeNode>();
    auto child = std::make_shared<Render::RenderOctreeNode>();
    root->SetChild(1, 0, 1, child);
    // A coordinate of 2 is refused: an error is printed and no command is sent, which is why Take
    // below finds a single SetChild.
    auto lines = PrintedLinesBy([&] { root->SetChild(2, 0, 0, child); });
    EXPECT_EQ(lines, std::vector<std::string>{"Error: Octree child index out of range."});
    EXPECT_EQ(root->children[5], child);
    EXPECT_EQ(culling->Take(), std::vector<std::string>{"SetChild"});
    EXPECT_EQ(root->cullingnode->children[5], child->cullingnode);
    EXPECT_EQ(child->cullingnode->parent.lock(), root->cullingnode);
    // Level 0 makes the child a leaf, and the root answers HasLeaves from its children. The cell
    // that replaces it further down keeps its default level and doesn't count as one.
    child->level = 0;
    EXPECT_TRUE(root->HasLeaves());

    // A child replaced on both sides is gone once nothing holds it.
    std::weak_ptr<CullingOctreeNode> oldcell = child->cullingnode;
    child.reset();
    root->SetChild(1, 0, 1, std::make_shared<Render::RenderOctreeNode>());
    // The culling root gives up the old cell when the queued SetChild runs, so the check for
    // expiry has to come after Take.
    culling->Take();
    EXPECT_TRUE(oldcell.expired());
    EXPECT_FALSE(root->HasLeaves());

    // Contents: the render side keeps none of the nodes it relays.
    std::vector<std::shared_ptr<Render::RenderNode>> rendernodes;
    Render::OctreeContents contents;
    contents.counts = {1, 0, 0, 1, 1, 0, 0, 0};
    for (int n = 0; n < 4; ++n)
    {
        rendernodes.push_back(std::make_shared<Render::RenderNode>());
        contents.Append(rendernodes.back());
    }
    // Each entry is where a list ends in the order of appending: 1, 1, 1, 2, 3, 4 gives node 0 to
    // list 0, nothing to lists 1 and 2, node 1 to list 3, node 2 to list 4 and node 3 to a sixth
    // list.
    contents.ends = {1, 1, 1, 2, 3, 4};
    root->SetContents(std::move(contents));
    // The count of 1 is the vector's own hold. It is checked before Take, so a queued command that
    // kept the render nodes would be caught too.
    for (const auto& node : rendernodes) EXPECT_EQ(node.use_count(), 1);
    EXPECT_EQ(culling->Take(), std::vector<std::string>{"SetContents"});
    const auto& lists = root->cullingnode->nodelists;
    EXPECT_EQ(lists[0], std::vector<std::shared_ptr<CullingNode>>{rendernodes[0]->cullingnode});
    EXPECT_EQ(lists[3], std::vector<std::shared_ptr<CullingNode>>{rendernodes[1]->cullingnode});
    EXPECT_EQ(lists[4], std::vector<std::shared_ptr<CullingNode>>{rendernodes[2]->cullingnode});
    EXPECT_EQ(root->cullingnode->counts[3], 1);
    // Filing also links the node back to its cell; the shadow switch tested further down reaches
    // the cell through that link.
    EXPECT_EQ(rendernodes[0]->cullingnode->octreecell.lock(), root->cullingnode);
}

// A node with ID 0 adds nothing to the cell's own bounds. If that leaves no node, the bounds fall
// back to the cell's box, -100 to 100 here, and noownbounds is set.
TEST(CullingOctree, OwnBoundsComeFromTheNodesWithIds)
{
    Nodes nodes;
    auto cell = std::make_shared<CullingOctreeNode>();
    cell->SetBounds(BoxAt(0, 0, 0, 100));
    auto unnumbered = nodes.Make("a", BoxAt(500, 0, 0));
    unnumbered->id = 0;
    cell->SetContents(std::vector<int>(8, 0), {{unnumbered}, {}, {}, {}, {}}, {});
    EXPECT_EQ(cell->ownbounds.min, Vec3(-100.0f));
    EXPECT_EQ(cell->ownbounds.max, Vec3(100.0f));
    EXPECT_TRUE(cell->noownbounds);

    auto numbered = nodes.Make("b", BoxAt(500, 0, 0));
    auto other = nodes.Make("c", BoxAt(0, 500, 0));
    // The numbered nodes at x = 500 and y = 500 sit in different lists and still join to one box,
    // from -1 to 501 in x and y and from -1 to 1 in z.
    cell->SetContents(std::vector<int>(8, 0), {{unnumbered, numbered}, {}, {}, {other}, {}}, {});
    EXPECT_EQ(cell->ownbounds.min, Vec3(-1, -1, -1));
    EXPECT_EQ(cell->ownbounds.max, Vec3(501, 501, 1));
    EXPECT_FALSE(cell->noownbounds);

    // Two counts and no lists are turned away before anything is stored, so the contents from the
    // call above remain.
    auto lines = PrintedLinesBy([&] { cell->SetContents({1, 2}, {}, {}); });
    EXPECT_EQ(lines, std::vector<std::string>{"Error: Octree cell contents are incomplete."});
    EXPECT_EQ(cell->nodelists[3].size(), 1u) << "left as it was";
}

// The first part gives the root's box a distance and its counts, and the names gathered show which
// class the walk began with. The second part sets occlusion states on a child cell.
TEST(CullingOctree, AWalkSkipsCellsByViewVolumeDistanceClassAndOcclusion)
{
    struct Case
    {
        const char* name;
        int mode;
        // Where the cell's box lies along +z and its counts of classes 0 to 4.
        float cellz;
        // These only decide whether the cell is walked at all; its lists hold one node of each
        // class in every case, even where the count is 0.
        std::vector<int> counts;
        std::vector<std::string> gathered;
    };
    // The nodes themselves sit right in front of the camera; the cell's box
    // gives the walk its distance class (15, 30, 100, then the far range 1000).
    const Case cases[] = {
        {"a near cell gathers every class", PROJECTION_PERSPECTIVE, 5, {1, 0, 0, 0, 0},
         {"class 0", "class 1", "class 2", "class 3", "class 4", "in the child"}},
        {"a far cell starts at class 2", PROJECTION_PERSPECTIVE, 60, {0, 0, 1, 0, 1},
         {"class 2", "class 3", "class 4", "in the child"}},
        {"counts only below the class skip the cell and its children", PROJECTION_PERSPECTIVE, 60,
         {1, 1, 0, 0, 0}, {}},
        {"a count of the unlimited class keeps it", PROJECTION_PERSPECTIVE, 60, {1, 1, 0, 0, 1},
         {"class 2", "class 3", "class 4", "in the child"}},
        {"beyond the far range: class 4 only; the near child cell takes its own class", PROJECTION_PERSPECTIVE, 1500,
         {0, 0, 0, 0, 0}, {"class 4", "in the child"}},
        {"orthographic: every list, whatever the counts", PROJECTION_ORTHOGRAPHIC, 1500, {0, 0, 0, 0, 0},
         {"class 0", "class 1", "class 2", "class 3", "class 4", "in the child"}},
    };
    for (const Case& c : cases)
    {
        View view(c.mode);
        Nodes nodes;
        auto root = std::make_shared<CullingOctreeNode>();
        // The distance is to the box, not its center: at 60 with half extent 2 it is 58, past 30
        // but short of 100, so class 2. At 1500 it is 1498, beyond 1000, so class 4.
        root->SetBounds(BoxAt(0, 0, c.cellz, 2));
        std::vector<std::vector<std::shared_ptr<CullingNode>>> lists(5);
        for (int k = 0; k < 5; ++k) lists[k].push_back(nodes.Make("class " + std::to_string(k), BoxAt(0, 0, 5, 0.5f)));
        std::vector<int> counts = c.counts;
        // SetContents gets eight counts, the number the other calls pass as well; the cases name
        // the five that matter here.
        counts.resize(8, 0);
        root->SetContents(counts, lists, {});
        // A child cell in front of the camera, its node in class 4.
        auto child = std::make_shared<CullingOctreeNode>();
        child->SetBounds(BoxAt(0, 0, 5, 2));
        // At distance 3 this cell is in class 0, and its count of 1 in class 4 keeps it from being
        // skipped.
        child->SetContents({0, 0, 0, 0, 1, 0, 0, 0}, {{}, {}, {}, {}, {nodes.Make("in the child", BoxAt(0, 0, 5))}}, {});
        root->SetChild(0, 0, 0, child);
        view.world->SetOctree(root);
        EXPECT_EQ(nodes.Gathered(view.Cull()), Sorted(c.gathered)) << c.name;
    }

    // Occlusion: a child cell with state 1 is skipped with its subtree, and
    // its occlusion nodes and child cells forget their own states; -1 is
    // only stored.
    View view;
    Nodes nodes;
    auto root = std::make_shared<CullingOctreeNode>();
    root->SetBounds(BoxAt(0, 0, 0, 100));
    auto cell = std::make_shared<CullingOctreeNode>();
    cell->SetBounds(BoxAt(0, 0, 10, 5));
    auto occluder = nodes.Make("occluder", BoxAt(0, 0, 10));
    occluder->occlusionculling = true;
    // The occluder's own state hides it while its cell is still walked, so plain alone comes back
    // from the first pass.
    occluder->occlusion[view.camera.get()] = 1;
    cell->SetContents({0, 0, 0, 0, 2, 0, 0, 0}, {{}, {}, {}, {}, {occluder, nodes.Make("plain", BoxAt(0, 0, 10))}}, {});
    auto grandchild = std::make_shared<CullingOctreeNode>();
    grandchild->occlusion[view.camera.get()] = 1;
    cell->SetChild(0, 0, 0, grandchild);
    root->SetChild(1, 1, 1, cell);
    // The root has no nodes itself but must count the two below it. The camera stands inside its
    // box, which makes it class 0, and with all counts at 0 it would be skipped along with the
    // cell.
    root->SetContents({0, 0, 0, 0, 2, 0, 0, 0}, {{}, {}, {}, {}, {}}, {});
    view.world->SetOctree(root);
    EXPECT_EQ(nodes.Gathered(view.Cull()), std::vector<std::string>{"plain"}) << "the occluder is occluded";

    cell->SetOccluded(view.camera, -1);
    EXPECT_EQ(cell->occlusion.at(view.camera.get()), -1);
    EXPECT_EQ(occluder->occlusion.at(view.camera.get()), 1) << "nothing reset for -1";
    EXPECT_EQ(grandchild->occlusion.at(view.camera.get()), 1);
    // The states below go back to 0, so when the cell is visible again its nodes start afresh:
    // both are gathered at the end, which a leftover 1 on the occluder would prevent.
    cell->SetOccluded(view.camera, 1);
    EXPECT_EQ(occluder->occlusion.at(view.camera.get()), 0);
    EXPECT_EQ(grandchild->occlusion.at(view.camera.get()), 0);
    EXPECT_TRUE(nodes.Gathered(view.Cull()).empty());
    cell->SetOccluded(view.camera, 0);
    EXPECT_EQ(nodes.Gathered(view.Cull()), (std::vector<std::string>{"occluder", "plain"}));
}

TEST(CullingOctree, AWalkFindsWhatMeetsTheViewVolumeAndNothingItsSphereMisses)
{
    // Three levels of cells, each node filed in class 4 of a cell holding
    // its box; a cell gets its box after its parent took it as a child. For any camera, a node whose box meets the view volume is
    // gathered (every cell holding it meets it too) and a node whose sphere
    // misses it is not; moving nodes inside their cells keeps that.
    std::mt19937 random(7);
    // The generator's fixed seed gives the same numbers on each run, so a failing round can be
    // repeated.
    auto uniform = [&](float low, float high) { return std::uniform_real_distribution<float>(low, high)(random); };
    View view;
    Nodes nodes;
    std::vector<std::shared_ptr<CullingNode>> all;
    // A lambda can't name itself, so it is passed in as self to recurse. Depths 0 to 2 give 1 + 8
    // + 64 = 73 cells with 6 nodes each, 438 nodes in all.
    auto makecell = [&](auto& self, const Aabb& box, int depth) -> std::shared_ptr<CullingOctreeNode> {
        auto cell = std::make_shared<CullingOctreeNode>();
        if (depth < 2)
            for (int index = 0; index < 8; ++index)
            {
                Vec3 half = box.size * 0.25f;
                // Bits 4, 2 and 1 pick the side in x, y and z: index 5 lies at +x, -y, +z, which
                // matches SetChild(1, 0, 1) below.
                Vec3 center = box.center + Vec3(index & 4 ? half.x : -half.x, index & 2 ? half.y : -half.y,
                                                index & 1 ? half.z : -half.z);
                Aabb childbox(center - half, center + half);
                auto child = self(self, childbox, depth + 1);
                cell->SetChild((index >> 2) & 1, (index >> 1) & 1, index & 1, child);
                child->SetBounds(childbox);
            }
        std::vector<std::shared_ptr<CullingNode>> own;
        for (int n = 0; n < 6; ++n)
        {
            // Room for the later move of up to 1 along each axis.
            float radius = uniform(0.5f, 3.0f), reach = box.size.x * 0.5f - radius - 1.0f;
            // In a leaf of half size 16 a node of radius 3 may have its center up to 12 from the
            // middle: 12 + 3 + 1 is 16, just at the wall. With less room a moved node could leave
            // its cell, and a walk that skips the cell would rightly miss it.
            Vec3 at = box.center + Vec3(uniform(-reach, reach), uniform(-reach, reach), uniform(-reach, reach));
            own.push_back(nodes.Make("node " + std::to_string(all.size()), BoxAt(at.x, at.y, at.z, radius)));
            all.push_back(own.back());
        }
        cell->SetContents({0, 0, 0, 0, int(own.size()), 0, 0, 0}, {{}, {}, {}, {}, own}, {});
        return cell;
    };
    auto root = makecell(makecell, BoxAt(0, 0, 0, 64), 0);
    root->SetBounds(BoxAt(0, 0, 0, 64));
    view.world->SetOctree(root);

    for (int round = 0; round < 40; ++round)
    {
        if (round == 20)
            // Every node moves within its cell after it was filed.
            for (const auto& node : all)
            {
                const Aabb& box = node->bounds[1];
                Vec3 shift(uniform(-1, 1), uniform(-1, 1), uniform(-1, 1));
                // Only kind 1 moves, the one the checks below read. The cells aren't sent their
                // contents again, so the walk must not lose a node that has left the place it was
                // filed with.
                node->SetBounds(Aabb(box.min + shift, box.max + shift), 1);
            }
        Vec3 position(uniform(-40, 40), uniform(-40, 40), uniform(-40, 40));
        view.camera->matrix = Mat4(position, Quat(Vec3(uniform(-80, 80), uniform(-180, 180), 0)), Vec3(1));
        std::vector<std::string> gathered = nodes.Gathered(view.Cull());
        std::set<std::string> seen(gathered.begin(), gathered.end());
        EXPECT_EQ(seen.size(), gathered.size()) << "round " << round << ": a node gathered twice";
        // The matrix was assigned directly, so until Cull has run the frustum still belongs to the
        // earlier placement.
        Core::ConvexHull& frustum = *view.camera->frustum;
        for (std::size_t n = 0; n < all.size(); ++n)
        {
            const Aabb& box = all[n]->bounds[1];
            std::string name = "node " + std::to_string(n);
            // The sphere reaches past the box, to sqrt(3) times its half extent. A node whose
            // sphere meets the view volume while its box doesn't may be gathered or not; neither
            // check speaks of it.
            if (frustum.IntersectsAabb(box))
                EXPECT_TRUE(seen.count(name)) << "round " << round << ": " << name << " meets the view volume";
            if (!frustum.IntersectsPoint(box.center, box.radius))
                EXPECT_FALSE(seen.count(name)) << "round " << round << ": " << name << "'s sphere misses it";
        }
    }
}

namespace
{
    // A camera's walk done the plain way, every test on the view volume's
    // hull: what the culling cells must gather, in their order.
    void ReferenceWalk(const CullingOctreeNode& cell, Core::ConvexHull& hull, const Culling::CullingCamera& camera,
                       const Culling::CullingWorld& world, bool test, std::vector<const CullingNode*>& gathered)
    {
        // When the bounds of the cell's own nodes lie inside the hull, neither its children's
        // boxes nor its own box is tested. Those bounds say nothing about the children, so a child
        // whose box is out of view is walked in that case, and the culling cells have to do the
        // same.
        bool owntest = test && !hull.ContainsAabb(cell.ownbounds);
        int viewclass = 0;
        if (camera.projectionmode == PROJECTION_PERSPECTIVE)
        {
            // With ranges of 15, 30, 100 and 1000 a distance of 58 gives class 2. Orthographic
            // cameras don't come here and keep class 0, which takes every list.
            float distance = cell.cellbox.DistanceToPoint(camera.matrix.GetTranslation());
            viewclass = distance < world.viewranges[0]   ? 0
                        : distance < world.viewranges[1] ? 1
                        : distance < world.viewranges[2] ? 2
                        : distance < camera.range.y      ? 3
                                                         : 4;
            // Class 4 counts at any distance, the others only from the chosen class up. With class
            // 2 and counts 1, 1, 0, 0, 0 nothing is left and the whole subtree is dropped. In
            // class 4 the walk goes on even if the counts are all 0.
            bool any = cell.counts[4] > 0;
            for (int k = viewclass; k <= 3; ++k) any = any || cell.counts[k] > 0;
            if (viewclass < 4 && !any) return;
        }
        for (const auto& child : cell.children)
        {
            if (!child) continue;
            if (owntest && !hull.IntersectsAabb(child->cellbox)) continue;
            auto occluded = child->occlusion.find(&camera);
            if (occluded != child->occlusion.end() && occluded->second == 1) continue;
            // Children are gathered before the cell's own nodes, and that order is part of what is
            // compared. Each child starts with testing on again and decides by its own bounds.
            ReferenceWalk(*child, hull, camera, world, true, gathered);
        }
        // The root has no parent and is let through, so a node filed there outside the root's box
        // can still be gathered.
        if (owntest && !cell.parent.expired() && !hull.IntersectsAabb(cell.cellbox)) return;
        // Lists below the cell's class are left out. Each remaining node must pass by its own
        // sphere, even in a cell that needed no test.
        for (int k = viewclass; k < CullingOctreeNode::ViewRangeClasses; ++k)
            for (const auto& node : cell.nodelists[k])
                if (hull.IntersectsPoint(node->bounds[1].center, node->bounds[1].radius)) gathered.push_back(node.get());
    }
}

// Builds one random tree, puts a few nodes and a cell out of place, then sends each camera through
// both walks and compares the names they yield.
TEST(CullingOctree, AWalkGathersWhatThePlainWalkGathersInItsOrder)
{
    // Three levels of cells, some missing, with nodes of every view-range
    // class; and the irregular: nodes outside their cell's box, at the root
    // and below, a cell whose box leaves its parent's, an occluded cell.
    // The cameras include one that takes in the whole cube but not the
    // stray node and cell, so a walk that takes a cell's box for its nodes'
    // or its children's gathers too much.
    std::mt19937 random(11);
    auto uniform = [&](float low, float high) { return std::uniform_real_distribution<float>(low, high)(random); };
    Nodes nodes;
    std::map<const CullingNode*, std::string> names;
    std::vector<std::shared_ptr<CullingOctreeNode>> cells, leaves;
    // names is keyed by the culling node, which is what ReferenceWalk collects. Its size before
    // the insert gives the number, so the first is node 0.
    auto node = [&](const Vec3& at, float radius) {
        std::string name = "node " + std::to_string(names.size());
        auto made = nodes.Make(name, BoxAt(at.x, at.y, at.z, radius));
        names[made.get()] = name;
        return made;
    };
    // Returns the subtree's counts by class.
    auto fill = [&](auto& self, const std::shared_ptr<CullingOctreeNode>& cell, const Aabb& box,
                    int depth) -> std::array<int, 5> {
        // Adds up the cell's own nodes and what each child returns, because a cell's counts have
        // to cover its subtree: a parent with too low a count could be skipped while its children
        // still have nodes to show.
        std::array<int, 5> counts{};
        cells.push_back(cell);
        if (depth == 2) leaves.push_back(cell);
        if (depth < 2)
            for (int index = 0; index < 8; ++index)
            {
                // Leaves out about one child in five, so the walk meets null entries.
                if (uniform(0, 1) < 0.2f) continue;
                Vec3 half = box.size * 0.25f;
                Vec3 center = box.center + Vec3(index & 4 ? half.x : -half.x, index & 2 ? half.y : -half.y,
                                                index & 1 ? half.z : -half.z);
                Aabb childbox(center - half, center + half);
                auto child = std::make_shared<CullingOctreeNode>();
                // Half the cells get their box before they are taken as a
                // child, half after.
                if (index % 2) child->SetBounds(childbox);
                cell->SetChild((index >> 2) & 1, (index >> 1) & 1, index & 1, child);
                if (index % 2 == 0) child->SetBounds(childbox);
                std::array<int, 5> below = self(self, child, childbox, depth + 1);
                for (int k = 0; k < 5; ++k) counts[k] += below[k];
            }
        std::vector<std::vector<std::shared_ptr<CullingNode>>> lists(5);
        int own = int(uniform(0, 6));
        for (int n = 0; n < own; ++n)
        {
            float radius = uniform(0.5f, box.size.x * 0.1f), reach = box.size.x * 0.5f - radius;
            Vec3 at = box.center + Vec3(uniform(-reach, reach), uniform(-reach, reach), uniform(-reach, reach));
            int k = int(uniform(0, 5));
            lists[k].push_back(node(at, radius));
            ++counts[k];
        }
        std::vector<int> sent(counts.begin(), counts.end());
        sent.resize(8, 0);
        cell->SetContents(sent, lists, {});
        return counts;
    };

    auto root = std::make_shared<CullingOctreeNode>();
    root->SetBounds(BoxAt(0, 0, 0, 64));
    fill(fill, root, root->cellbox, 0);
    // SetContents replaces everything, so the lists and counts are copied, extended by one node
    // and sent back whole. The counts of the cells above stay as they were; both walks read the
    // same ones and still have to agree.
    auto refill = [&](CullingOctreeNode& cell, std::shared_ptr<CullingNode> extra, int k) {
        std::vector<std::vector<std::shared_ptr<CullingNode>>> lists(cell.nodelists.begin(), cell.nodelists.end());
        lists[k].push_back(std::move(extra));
        std::vector<int> counts(cell.counts.begin(), cell.counts.end());
        counts[k] += 1;
        cell.SetContents(counts, lists, {});
    };
    // The first and the last leaf are put out of place in different ways below, so they must not
    // be the same cell.
    ASSERT_GE(leaves.size(), 2u);
    // This node and the next lie outside the root's box, which ends at 64 on each side. They are
    // filed in classes 4 and 3, so distance can drop the second but not the first.
    refill(*root, node(Vec3(0, 0, -1000), 2), 4);
    refill(*root, node(Vec3(-30, 90, 0), 2), 3);
    CullingOctreeNode& leaf = *leaves.front();
    refill(leaf, node(leaf.cellbox.center + Vec3(600, 0, 0), 1), 4);
    CullingOctreeNode& stray = *leaves.back();
    // Its parent's own nodes reach out of the view, so the parent tests
    // its children.
    refill(*stray.parent.lock(), node(Vec3(0, 0, -1000), 1), 4);
    // Only the box moves by 600 in x. The nodes filed in the cell stay where they were, so box and
    // contents no longer agree.
    stray.SetBounds(Aabb(stray.cellbox.min + Vec3(600, 0, 0), stray.cellbox.max + Vec3(600, 0, 0)));

    struct Case
    {
        const char* name;
        int mode;
        Vec3 position;
        // Pitch and yaw in degrees.
        float pitch, yaw;
    };
    // From z = -400 the cube's near side is 336 away, where the square view reaches 336 to each
    // side, so its 64 fit easily. What was moved by 600 lies at x above 500, while the view
    // reaches only 464 at the cube's far side.
    std::vector<Case> cases = {
        {"inside, looking along +z", PROJECTION_PERSPECTIVE, Vec3(0, 0, 0), 0, 0},
        {"inside, looking up and aside", PROJECTION_PERSPECTIVE, Vec3(10, -20, 5), -50, 130},
        {"outside, looking at the world", PROJECTION_PERSPECTIVE, Vec3(0, 0, -150), 0, 0},
        {"far enough to take in the whole world", PROJECTION_PERSPECTIVE, Vec3(0, 0, -400), 0, 0},
        {"along an edge of the world", PROJECTION_PERSPECTIVE, Vec3(64, 64, -100), 20, -20},
        {"looking away from the world", PROJECTION_PERSPECTIVE, Vec3(0, 0, -100), 0, 180},
        {"orthographic, inside", PROJECTION_ORTHOGRAPHIC, Vec3(0, 0, 0), 0, 0},
        {"orthographic, from above", PROJECTION_ORTHOGRAPHIC, Vec3(0, 80, 0), 90, 0},
    };
    // Every fourth placement is orthographic, 10 of the 40. With positions up to 90 from the
    // middle the cameras may stand inside or outside the cube.
    for (int n = 0; n < 40; ++n)
        cases.push_back({"a random placement", n % 4 ? PROJECTION_PERSPECTIVE : PROJECTION_ORTHOGRAPHIC,
                         Vec3(uniform(-90, 90), uniform(-90, 90), uniform(-90, 90)), uniform(-90, 90),
                         uniform(-180, 180)});
    bool occluded = false;
    for (const Case& c : cases)
    {
        View view(c.mode);
        view.world->SetOctree(root);
        if (!occluded)
        {
            // Another camera's occlusion state is ignored.
            cells[3]->occlusion[view.camera.get()] = 1;
            occluded = true;
        }
        view.camera->matrix = Mat4(c.position, Quat(Vec3(c.pitch, c.yaw, 0)), Vec3(1));
        const auto& list = view.Cull();
        std::vector<const CullingNode*> expected;
        // Runs after Cull, because it needs the frustum that belongs to the new matrix.
        ReferenceWalk(*root, *view.camera->frustum, *view.camera, *view.world, true, expected);
        std::vector<std::string> want, got;
        for (const CullingNode* gathered : expected) want.push_back(names[gathered]);
        for (const auto& gathered : list.visiblerendernodes)
        {
            // The list holds render nodes and names holds culling nodes, so they are matched
            // through the render node. One that isn't found becomes unknown and shows up as a
            // difference.
            auto found = std::find_if(names.begin(), names.end(), [&](const auto& entry) {
                return entry.first->rendernode.lock() == gathered;
            });
            got.push_back(found == names.end() ? "unknown" : found->second);
        }
        // Neither side is sorted here, unlike in the tests that use Gathered, so the order has to
        // match as well.
        EXPECT_EQ(got, want) << c.name << " at " << c.position.x << ", " << c.position.y << ", " << c.position.z;
    }
}

TEST(CullingOctree, SubtreesMergeTheirBatchesAndInvalidationClimbsOnce)
{
    auto root = std::make_shared<CullingOctreeNode>();
    auto child = std::make_shared<CullingOctreeNode>();
    root->SetChild(0, 1, 0, child);
    auto surface = std::make_shared<Culling::CullingSurface>();
    root->ownbatches[2][surface].instanceids = {3};
    child->ownbatches[2][surface].instanceids = {1, 2};
    child->ownbatches[0][surface].skeletonslots = {9};
    // Marks the batches filled in by hand as current. A dirty cell rebuilds its batches from its
    // nodes, and these cells have none, so the IDs would be lost.
    root->owndirty = child->owndirty = false;
    root->MergeSubtree();
    // The root's own ID comes first and the child's follow unsorted: 3, then 1 and 2. The child's
    // slot in batch list 0 arrives too, though the root has no batch of its own there.
    EXPECT_EQ(root->subtreebatches[2].at(surface).instanceids, (std::vector<uint16_t>{3, 1, 2}));
    EXPECT_EQ(root->subtreebatches[0].at(surface).skeletonslots, std::vector<uint16_t>{9});
    EXPECT_FALSE(root->subtreedirty);
    EXPECT_FALSE(child->subtreedirty);

    child->InvalidateSubtree();
    EXPECT_TRUE(child->subtreedirty);
    EXPECT_TRUE(root->subtreedirty);
    EXPECT_TRUE(root->subtreebatches[2].empty());
    // Plants an entry in a root that is already dirty. If the second call climbed up again it
    // would clear the root's batches, and this entry with them.
    root->subtreebatches[2][surface];
    child->InvalidateSubtree();
    EXPECT_EQ(root->subtreebatches[2].size(), 1u) << "an already dirty cell stops the walk";

    // A node's shadow switch rebuilds its cell's batches lazily.
    auto node = std::make_shared<CullingNode>();
    // Linked directly instead of through SetContents, so the child's lists stay empty and
    // UpdateBounds below finds no node.
    node->octreecell = child;
    node->SetShadows(true);
    EXPECT_TRUE(child->owndirty);
    EXPECT_TRUE(child->ownbatches[2].empty());
    EXPECT_TRUE(root->UpdateBounds() == false) << "no node anywhere";
    EXPECT_FALSE(child->owndirty) << "rebuilt on the way";
}

// The settings are changed on one camera and carry over from step to step, so their order matters:
// the zoom of 2 set halfway still halves the last size.
TEST(CullingCamera, TheViewVolumeFollowsViewsViewportZoomAndFixedSize)
{
    View view;
    Culling::CullingBuffer wide;
    wide.SetSize(1280, 720);
    // Two views split the width, 1280 / 2 = 640, while the height stays whole.
    view.camera->views = 2;
    EXPECT_FLOAT_EQ(view.camera->GetAspect(wide), 640.0f / 720.0f);
    view.camera->views = 1;
    EXPECT_FLOAT_EQ(view.camera->GetAspect(wide), 1280.0f / 720.0f);

    // The orthographic cross-section, measured on the hull's near corners.
    auto crosssection = [&] {
        // Worked out anew at each call, so the hull reflects the fields the test has just
        // assigned. Corners 0 and 1 lie a width apart in x, corners 0 and 3 a height apart in y.
        view.camera->UpdateFrustum(*view.buffer);
        const auto& p = view.camera->frustum->points;
        return Vec2(std::fabs(p[1].x - p[0].x), std::fabs(p[0].y - p[3].y));
    };
    view.camera->SetProjectionMode(PROJECTION_ORTHOGRAPHIC);
    EXPECT_EQ(crosssection(), Vec2(100.0f, 100.0f)) << "the buffer's size";
    view.camera->SetViewport(10, 20, 200, 100);
    view.camera->SetZoom(2.0f);
    // The viewport takes the place of the buffer's size: 200 x 100 divided by the zoom of 2. Its
    // offset of 10, 20 has no part in it.
    EXPECT_EQ(crosssection(), Vec2(100.0f, 50.0f));
    view.camera->usefixedsize = true;
    view.camera->fixedorthosize = 30.0f;
    // The fixed size ignores the zoom, which would make it 15, and the viewport's two to one
    // shape.
    EXPECT_EQ(crosssection(), Vec2(30.0f, 30.0f));
    view.camera->usefixedsize = false;
    // A viewport without size switches it off, so the buffer's 100 counts again and the zoom makes
    // it 50.
    view.camera->SetViewport(0, 0, 0, 0);
    EXPECT_FALSE(view.camera->hasviewport);
    EXPECT_EQ(crosssection(), Vec2(50.0f, 50.0f)) << "the buffer again, zoomed";
}

TEST(CullingCamera, ProjectAndUnprojectMapBetweenWorldAndScreen)
{
    for (int mode : {PROJECTION_PERSPECTIVE, PROJECTION_ORTHOGRAPHIC})
    {
        View view(mode);
        // The camera is moved to x = 5, so a point at x = 5 has to land in the middle of the
        // buffer; with the move left out it would be off to one side in both modes.
        Mat4 placed;
        placed.MakeTranslation(5.0f, 0.0f, 0.0f);
        view.camera->SetMatrix(placed, false);
        view.camera->viewmatrix = placed;
        Vec3 ahead = view.camera->Project(Vec3(5.0f, 0.0f, 100.0f), *view.buffer);
        EXPECT_NEAR(ahead.x, 50.0f, 1e-3f) << mode;
        EXPECT_NEAR(ahead.y, 50.0f, 1e-3f) << mode;
        // Depth comes out as a fraction of the far range, 100 / 1000, in both modes.
        EXPECT_NEAR(ahead.z, 0.1f, 1e-6f) << mode;
        Vec3 point(7.0f, -3.0f, 40.0f);
        // Project gives pixels but Unproject takes fractions of the buffer, so x and y are divided
        // by its 100 pixels. The depth is a fraction already and is divided by 1.
        Vec3 back = view.camera->Unproject(view.camera->Project(point, *view.buffer) / Vec3(100.0f, 100.0f, 1.0f),
                                           *view.buffer);
        EXPECT_NEAR(back.x, point.x, 1e-3f) << mode;
        EXPECT_NEAR(back.y, point.y, 1e-3f) << mode;
        EXPECT_NEAR(back.z, point.z, 1e-3f) << mode;
    }

    // Behind a perspective camera: the edge of the buffer on the point's side.
    View view;
    // The signs of x and y pick the edge: x = 3 gives 100 and y = -1 gives 0. The next point has
    // depth 0, where a division by depth would fail, and is handled the same way.
    EXPECT_EQ(view.camera->Project(Vec3(3.0f, -1.0f, -10.0f), *view.buffer), Vec3(100.0f, 0.0f, 0.0f));
    EXPECT_EQ(view.camera->Project(Vec3(-3.0f, 1.0f, 0.0f), *view.buffer), Vec3(0.0f, 100.0f, 0.0f));

    view.camera->SetProjectionMode(0);
    // Starts at 1 so that the zeros checked below must come from Project.
    Vec3 projected(1.0f);
    std::vector<std::string> printed = PrintedLinesBy([&] { projected = view.camera->Project(Vec3(0, 0, 10), *view.buffer); });
    EXPECT_EQ(printed, std::vector<std::string>{"Error: Invalid projection mode."});
    EXPECT_EQ(projected, Vec3(0.0f));
}

TEST(CullingCamera, AModelsScreenSizeIsTheHeightItsBoundingSphereProjectsTo)
{
    View view;
    Culling::CullingModel model;
    // A unit box about the origin, scaled by 2 and moved 20 units ahead:
    // its sphere's radius becomes 0.866 x |(2, 2, 2)| = 3.
    model.SetBounds(Aabb(Vec3(-0.5f), Vec3(0.5f)), 2);
    // The scale has to reach the sphere as well as the position: without it the radius would stay
    // 0.866 and the size come to about 2.2 pixels.
    model.SetMatrix(Mat4(Vec3(0.0f, 0.0f, 20.0f), Quat(), Vec3(2.0f)), false);
    // At depth 20 with f = 1 a height h covers h / 20 x 0.5 of the 100 pixels.
    EXPECT_NEAR(model.ScreenSize(*view.camera, *view.buffer), 3.0f / 20.0f * 0.5f * 100.0f, 1e-3f);
}
