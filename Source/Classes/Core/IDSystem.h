#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "Core/Object.h"

namespace Veltrane
{
    class Mutex;
}

namespace Veltrane::Core
{
    // Hands out runs of consecutive non-negative ids and takes them back:
    // first fit over the freed runs, then from a high-water mark that grows.
    // Callers size their arrays by the mark, so it is kept as low as it can be.
    class IDSystem : public Object
    {
    public:
        // A limit of 0 or less means none.
        explicit IDSystem(int32_t limit = 0);

        // The first id of a run of count ids; -1 when the limit forbids it.
        int32_t Allocate(int32_t count = 1);
        // Frees the run that starts at the id; -1 is ignored.
        void Free(int32_t first);
        int32_t GetHighWaterMark();

    private:
        std::shared_ptr<Mutex> lock;
        int32_t highwatermark = 0;
        int32_t limit = 0;
        std::map<int32_t, int32_t> freeruns;
        std::map<int32_t, int32_t> longruns;
    };

    std::shared_ptr<IDSystem> CreateIDSystem();
}
