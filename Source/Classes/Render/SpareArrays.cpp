/*
 * Recycles large vertex and index arrays so their memory is reused instead of being allocated
 * again. Taking hands out an empty array with room for the requested count, and giving one back
 * stores its capacity for a later take. Both kinds share one lock, while their lists stay
 * separate.
 */
#include "Render/SpareArrays.h"

#include <algorithm>
#include <utility>

namespace Veltrane::Render
{
    namespace
    {
        template <class Array>
        Array Take(std::mutex& lock, std::vector<Array>& kept, std::size_t count)
        {
            Array taken;
            if (count * sizeof(typename Array::value_type) >= SpareArrays::MinimumBytes)
            {
                std::lock_guard guard(lock);
                auto best = kept.end();
                // Best fit: the smallest capacity that holds count without being more than about
                // double. For count 1000, capacities 1000 to 2001 qualify, so a small request
                // can't tie up a huge array.
                for (auto it = kept.begin(); it != kept.end(); ++it)
                    if (it->capacity() >= count && it->capacity() / 2 <= count &&
                        (best == kept.end() || it->capacity() < best->capacity()))
                        best = it;
                if (best != kept.end())
                {
                    taken = std::move(*best);
                    kept.erase(best);
                }
            }
            // Old elements go but capacity stays, so the reserve allocates only when no kept array
            // fitted.
            taken.clear();
            taken.reserve(count);
            return taken;
        }

        template <class Array>
        void Give(std::mutex& lock, std::vector<Array>& kept, Array&& given)
        {
            if (given.capacity() * sizeof(typename Array::value_type) < SpareArrays::MinimumBytes) return;
            // Freed outside the lock.
            Array dropped;
            {
                std::lock_guard guard(lock);
                if (kept.size() < SpareArrays::Kept)
                {
                    kept.push_back(std::move(given));
                    return;
                }
                auto smallest = std::min_element(kept.begin(), kept.end(), [](const Array& a, const Array& b) {
                    return a.capacity() < b.capacity();
                });
                // When full, only a larger array displaces the smallest; otherwise the given one
                // stays untouched with the caller.
                if (smallest->capacity() >= given.capacity()) return;
                dropped = std::exchange(*smallest, std::move(given));
            }
        }
    }

    GPUVertexArray SpareArrays::TakeVertices(std::size_t count)
    {
        return Take(lock, vertices, count);
    }

    std::vector<uint32_t> SpareArrays::TakeIndices(std::size_t count)
    {
        return Take(lock, indices, count);
    }

    void SpareArrays::Give(GPUVertexArray&& array)
    {
        // Qualified because the member Give hides the helper template of the same name.
        Render::Give(lock, vertices, std::move(array));
    }

    void SpareArrays::Give(std::vector<uint32_t>&& array)
    {
        Render::Give(lock, indices, std::move(array));
    }

    SpareArrays& GetSpareArrays()
    {
        // Never destroyed: at process exit the render thread may still run
        // commands that reach it after the statics are gone.
        static SpareArrays& spares = *new SpareArrays;
        return spares;
    }
}
