// The hard-edge pass. Tessellation pushes vertices along a direction; where
// two surfaces meet at a hard edge, or a hard edge of one mesh runs along a
// smooth edge of another, vertices at the same place would be pushed apart
// and open cracks. The pass marks each primitive's hard edges in its flags
// and gives every vertex on a hard edge a direction both sides agree on.
//
// Flags of a triangle (c0, c1, c2): 4 the edge c0-c1, 1 c1-c2, 2 c2-c0; of
// a quad: 5 the edges c0-c1 and c2-c3, 10 c1-c2 and c3-c0; 16 a primitive
// none of whose corners has a direction with a real component along its
// face normal.
//
// The pass reads everything it needs before it writes anything, so a mesh
// with an index out of range raises before any mesh changes.

#include "Models/EdgeNormals.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>

#include "Core/Print.h"
#include "Math/Plane.h"
#include "Models/Lod.h"
#include "Models/Mesh.h"

namespace Veltrane::Core
{
    namespace EdgeNormalsDetail
    {
        // One mesh while the pass runs: what it reads once, and the edge
        // normals and flags it computes, written back at the end.
        struct MeshState
        {
            Mesh* mesh = nullptr;
            uint32_t corners = 0;
            // Two vertices per edge.
            std::vector<uint32_t> ends;
            // corners vertices per primitive.
            std::vector<uint32_t> primitivecorners;
            std::vector<Vec3> positions;
            std::vector<Vec3> facenormals;
            std::vector<Vec3> edgenormals;
            std::vector<uint32_t> flags;
            // The directions smooth vertices take over, per level.
            std::vector<Vec3> taken;

            uint32_t CountEdges() const { return uint32_t(ends.size() / 2); }
        };

        bool IsZero(const Vec3& v)
        {
            return v == Vec3();
        }

        // The flag bits of the edge at a position within its primitive.
        uint32_t EdgeBits(uint32_t corners, uint32_t position)
        {
            static constexpr uint32_t triangle[3] = {4, 1, 2};
            if (corners == 3) return triangle[position];
            return position % 2 == 0 ? 5u : 10u;
        }

        void ReadMesh(MeshState& state)
        {
            Mesh& mesh = *state.mesh;
            state.corners = uint32_t(mesh.GetPrimitiveSize());
            const uint32_t vertices = mesh.CountVertices();
            const uint32_t primitives = mesh.CountPrimitives();
            state.primitivecorners.resize(size_t(primitives) * state.corners);
            for (uint32_t p = 0; p < primitives; ++p)
                for (uint32_t c = 0; c < state.corners; ++c)
                    state.primitivecorners[size_t(p) * state.corners + c] = mesh.GetPrimitiveVertex(p, c);
            const uint32_t edges = mesh.CountEdges();
            state.ends.resize(size_t(edges) * 2);
            for (uint32_t e = 0; e < edges; ++e)
                for (uint32_t j = 0; j < 2; ++j)
                {
                    const uint32_t v = mesh.GetEdgeVertex(e, j);
                    Assert(v < vertices);
                    state.ends[size_t(e) * 2 + j] = v;
                }
            state.positions.resize(vertices);
            for (uint32_t v = 0; v < vertices; ++v) state.positions[v] = mesh.GetVertexPosition(v);
            state.facenormals.resize(primitives);
            for (uint32_t p = 0; p < primitives; ++p) state.facenormals[p] = mesh.GetPrimitiveNormal(p, 0);
            state.edgenormals.assign(vertices, Vec3());
            state.flags.assign(primitives, 15u);
        }

        // Each primitive's hard edges from its corners' normals; a later
        // primitive sharing a corner starts that corner over.
        void MarkHardEdges(MeshState& state, float threshold)
        {
            const uint32_t k = state.corners;
            for (size_t p = 0; p < state.flags.size(); ++p)
            {
                const uint32_t* c = &state.primitivecorners[p * k];
                for (uint32_t n = 0; n < k; ++n) state.edgenormals[c[n]] = Vec3();
                uint32_t flags = 0;
                for (uint32_t n = 0; n < k; ++n)
                {
                    const uint32_t a = c[n], b = c[(n + 1) % k];
                    if (!state.mesh->NormalsDiffer(a, b, threshold)) continue;
                    flags |= EdgeBits(k, n);
                    state.edgenormals[a] = state.mesh->GetVertexNormal(a);
                    state.edgenormals[b] = state.mesh->GetVertexNormal(b);
                }
                state.flags[p] = flags;
            }
        }

        // A candidate edge: its mesh's place in the level's list (high 32
        // bits) and its number. Sorted, candidates run in list order.
        using Candidate = uint64_t;

        Candidate MakeCandidate(size_t member, uint32_t edge)
        {
            return (uint64_t(member) << 32) | edge;
        }

        // The level's edges filed by the grid cells of their ends. Two ends
        // closer than the distance lie in the same or neighbouring cells,
        // as the cells are a little wider than the distance.
        class EdgeGrid
        {
        public:
            // False when no grid fits the distance and positions (the
            // search then visits every edge).
            bool Build(const std::vector<MeshState*>& members, float distance)
            {
                if (!(distance > 0.0f)) return true;
                size = double(distance) * 1.01;
                for (size_t m = 0; m < members.size(); ++m)
                {
                    const MeshState& state = *members[m];
                    for (uint32_t e = 0; e < state.CountEdges(); ++e)
                    {
                        Cell a, b;
                        const bool finite = CellOf(state.positions[state.ends[size_t(e) * 2]], a) &&
                                            CellOf(state.positions[state.ends[size_t(e) * 2 + 1]], b);
                        if (overflow) return false;
                        // An edge with an end at no finite place lies nowhere
                        // near another.
                        if (!finite) continue;
                        cells[a].push_back(MakeCandidate(m, e));
                        if (!(b == a)) cells[b].push_back(MakeCandidate(m, e));
                    }
                }
                return true;
            }

            // The edges that may coincide with edge e of state, in order.
            void Find(const MeshState& state, uint32_t e, std::vector<Candidate>& found) const
            {
                found.clear();
                Cell centre, other;
                if (cells.empty() || !CellOf(state.positions[state.ends[size_t(e) * 2]], centre) ||
                    !CellOf(state.positions[state.ends[size_t(e) * 2 + 1]], other))
                    return;
                for (int64_t x = -1; x <= 1; ++x)
                    for (int64_t y = -1; y <= 1; ++y)
                        for (int64_t z = -1; z <= 1; ++z)
                        {
                            auto cell = cells.find(Cell{centre.x + x, centre.y + y, centre.z + z});
                            if (cell == cells.end()) continue;
                            found.insert(found.end(), cell->second.begin(), cell->second.end());
                        }
                std::sort(found.begin(), found.end());
                found.erase(std::unique(found.begin(), found.end()), found.end());
            }

        private:
            struct Cell
            {
                int64_t x = 0, y = 0, z = 0;
                bool operator==(const Cell& c) const { return x == c.x && y == c.y && z == c.z; }
            };
            struct CellHash
            {
                size_t operator()(const Cell& c) const
                {
                    return size_t(uint64_t(c.x) * 73856093u ^ uint64_t(c.y) * 19349663u ^ uint64_t(c.z) * 83492791u);
                }
            };

            // Cell numbers beyond this lose their meaning as integers.
            static constexpr double Limit = 1e15;

            double size = 1.0;
            mutable bool overflow = false;
            std::unordered_map<Cell, std::vector<Candidate>, CellHash> cells;

            bool CellOf(const Vec3& p, Cell& cell) const
            {
                const double x = std::floor(double(p.x) / size), y = std::floor(double(p.y) / size),
                             z = std::floor(double(p.z) / size);
                if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return false;
                if (std::fabs(x) > Limit || std::fabs(y) > Limit || std::fabs(z) > Limit)
                {
                    overflow = true;
                    return false;
                }
                cell = Cell{int64_t(x), int64_t(y), int64_t(z)};
                return true;
            }
        };

        bool Coincide(const MeshState& m, uint32_t e, const MeshState& n, uint32_t f, float s)
        {
            const Vec3& e0 = m.positions[m.ends[size_t(e) * 2]];
            const Vec3& e1 = m.positions[m.ends[size_t(e) * 2 + 1]];
            const Vec3& f0 = n.positions[n.ends[size_t(f) * 2]];
            const Vec3& f1 = n.positions[n.ends[size_t(f) * 2 + 1]];
            return ((e0 - f0).Length() < s && (e1 - f1).Length() < s) ||
                   ((e0 - f1).Length() < s && (e1 - f0).Length() < s);
        }

        // The end of edge f nearer to the point (the first end on a tie)
        // and its distance.
        struct Nearest
        {
            uint32_t vertex;
            float distance;
        };

        Nearest NearerEnd(const MeshState& state, uint32_t f, const Vec3& point)
        {
            const uint32_t o = state.ends[size_t(f) * 2], p = state.ends[size_t(f) * 2 + 1];
            const float toO = (point - state.positions[o]).Length(), toP = (point - state.positions[p]).Length();
            return toP < toO ? Nearest{p, toP} : Nearest{o, toO};
        }

        class LevelPass
        {
        public:
            LevelPass(std::vector<MeshState*> members, float distance, float threshold, EdgeSearch search)
                : members(std::move(members)), distance(distance), threshold(threshold)
            {
                hashed = search == EdgeSearch::Hashed && grid.Build(this->members, distance);
                if (hashed) return;
                for (size_t m = 0; m < this->members.size(); ++m)
                    for (uint32_t f = 0; f < this->members[m]->CountEdges(); ++f)
                        everything.push_back(MakeCandidate(m, f));
            }

            void Run()
            {
                MeetSmoothFaces();
                TakeOverHardDirections();
                for (MeshState* state : members)
                    for (size_t v = 0; v < state->edgenormals.size(); ++v)
                        if (IsZero(state->edgenormals[v])) state->edgenormals[v] = state->taken[v];
                MarkFlatPrimitives();
            }

        private:
            std::vector<MeshState*> members;
            float distance, threshold;
            bool hashed = false;
            EdgeGrid grid;
            std::vector<Candidate> everything;
            std::vector<Candidate> found;

            const std::vector<Candidate>& CandidatesOf(const MeshState& state, uint32_t e)
            {
                if (!hashed) return everything;
                grid.Find(state, e, found);
                return found;
            }

            // A hard vertex along a smooth face of the same place bends its
            // direction into that face's plane.
            void MeetSmoothFaces()
            {
                for (MeshState* m : members)
                    for (uint32_t e = 0; e < m->CountEdges(); ++e)
                    {
                        const std::vector<Candidate>* candidates = nullptr;
                        for (uint32_t j = 0; j < 2; ++j)
                        {
                            const uint32_t v = m->ends[size_t(e) * 2 + j];
                            if (IsZero(m->edgenormals[v])) continue;
                            if (!candidates) candidates = &CandidatesOf(*m, e);
                            const Vec3& position = m->positions[v];
                            float best = 10.0f * distance;
                            bool accepted = false;
                            Vec3 normal, place;
                            for (Candidate candidate : *candidates)
                            {
                                const MeshState& n = *members[size_t(candidate >> 32)];
                                const uint32_t f = uint32_t(candidate);
                                if (&n == m && f == e) continue;
                                if (!Coincide(*m, e, n, f, distance)) continue;
                                if (!IsZero(n.edgenormals[n.ends[size_t(f) * 2]]) ||
                                    !IsZero(n.edgenormals[n.ends[size_t(f) * 2 + 1]]))
                                    continue;
                                const Nearest w = NearerEnd(n, f, position);
                                if (&n == m && w.vertex == v) continue;
                                if (w.distance <= distance && w.distance <= best)
                                {
                                    best = w.distance;
                                    accepted = true;
                                    normal = n.facenormals[f / n.corners];
                                    place = n.positions[w.vertex];
                                }
                            }
                            if (!accepted) continue;
                            const Vec3 q = position + m->edgenormals[v];
                            Vec3 hit;
                            if (Plane(place, normal).IntersectsLine(q - normal, q + normal, hit, true, true))
                                m->edgenormals[v] = (hit - position).Normalize();
                        }
                    }
            }

            // A smooth vertex where a hard edge of the same place runs takes
            // that edge's direction, and its edge is marked hard.
            void TakeOverHardDirections()
            {
                for (MeshState* state : members) state->taken.assign(state->positions.size(), Vec3());
                for (MeshState* n : members)
                    for (uint32_t e = 0; e < n->CountEdges(); ++e)
                    {
                        const std::vector<Candidate>* candidates = nullptr;
                        uint32_t bits = 0;
                        for (uint32_t j = 0; j < 2; ++j)
                        {
                            const uint32_t a = n->ends[size_t(e) * 2 + j];
                            if (!IsZero(n->edgenormals[a])) continue;
                            if (!candidates) candidates = &CandidatesOf(*n, e);
                            const Vec3& position = n->positions[a];
                            float best = 10.0f * distance;
                            for (Candidate candidate : *candidates)
                            {
                                const MeshState& i = *members[size_t(candidate >> 32)];
                                const uint32_t f = uint32_t(candidate);
                                if (&i == n && f == e) continue;
                                if (!Coincide(*n, e, i, f, distance)) continue;
                                const uint32_t s = i.ends[size_t(f) * 2], t = i.ends[size_t(f) * 2 + 1];
                                if (IsZero(i.edgenormals[s]) || IsZero(i.edgenormals[t]) ||
                                    !i.mesh->NormalsDiffer(s, t, threshold))
                                    continue;
                                const Nearest w = NearerEnd(i, f, position);
                                if (&i == n && w.vertex == a) continue;
                                if (w.distance <= distance && w.distance <= best)
                                {
                                    best = w.distance;
                                    n->taken[a] = i.edgenormals[w.vertex];
                                    bits |= EdgeBits(n->corners, e % n->corners);
                                }
                            }
                        }
                        if (bits) n->flags[e / n->corners] |= bits;
                    }
            }

            void MarkFlatPrimitives()
            {
                for (MeshState* state : members)
                {
                    const uint32_t k = state->corners;
                    for (size_t p = 0; p < state->flags.size(); ++p)
                    {
                        const Vec3& face = state->facenormals[p];
                        bool flat = true;
                        for (uint32_t c = 0; c < k && flat; ++c)
                            flat = std::fabs(state->edgenormals[state->primitivecorners[p * k + c]].Dot(face)) <
                                   threshold;
                        if (flat) state->flags[p] |= 16;
                    }
                }
            }
        };
    }

    void UpdateEdgeNormals(const std::vector<std::shared_ptr<Lod>>& lods, float distance, float threshold,
                           EdgeSearch search)
    {
        using namespace EdgeNormalsDetail;
        // One state per mesh object, however often the levels list it.
        std::unordered_map<Mesh*, size_t> index;
        std::vector<MeshState> states;
        std::vector<std::vector<MeshState*>> levels(lods.size());
        for (const auto& lod : lods)
            for (const auto& mesh : lod->meshes)
            {
                if (!mesh || (mesh->GetPrimitiveSize() != MESH_TRIANGLES && mesh->GetPrimitiveSize() != MESH_QUADS))
                    continue;
                if (index.emplace(mesh.get(), states.size()).second)
                {
                    states.emplace_back();
                    states.back().mesh = mesh.get();
                }
            }
        for (MeshState& state : states) ReadMesh(state);
        for (size_t level = 0; level < lods.size(); ++level)
            for (const auto& mesh : lods[level]->meshes)
            {
                auto found = mesh ? index.find(mesh.get()) : index.end();
                if (found != index.end()) levels[level].push_back(&states[found->second]);
            }

        for (MeshState& state : states) MarkHardEdges(state, threshold);
        for (auto& members : levels) LevelPass(std::move(members), distance, threshold, search).Run();

        for (MeshState& state : states)
        {
            for (size_t v = 0; v < state.edgenormals.size(); ++v)
                state.mesh->SetVertexEdgeNormal(uint32_t(v), state.edgenormals[v]);
            for (size_t p = 0; p < state.flags.size(); ++p) state.mesh->SetPrimitiveFlags(uint32_t(p), state.flags[p]);
            state.mesh->MarkModified();
        }
    }
}
