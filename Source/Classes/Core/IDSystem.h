#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "Core/Object.h"

namespace Veltrane
{
    class Mutex;

    namespace Core
    {
        class IDHandle;

        // Hands out runs of consecutive ids and takes them back: first fit
        // over the freed runs, else from a high-water mark. Callers size
        // arrays by the mark, so keeping it low matters more than speed.
        // Safe to use from several threads at once.
        class IDSystem : public Object
        {
        public:
            // limit: the largest allowed high-water mark; 0 or less for none.
            explicit IDSystem(int limit = 0);

            // The first id of count consecutive ids, or -1 when the limit
            // forbids it. A count below 1 raises "Assert failed.".
            int Allocate(int count = 1);
            // The run in a handle that frees it when it dies; null when
            // Allocate gives -1. The handle keeps the allocator alive.
            std::shared_ptr<IDHandle> AllocateHandle(int count = 1);
            // Frees the run that starts at first (-1 is ignored). Freeing an id
            // that is not in use raises "Assert failed.".
            void Free(int first);
            int GetHighWaterMark();

            // Freed runs below the high-water mark, by first id: (first, count).
            std::map<int, int> GetFreeRuns();

        private:
            std::shared_ptr<Mutex> lock;
            int highwatermark = 0;
            int limit;
            std::map<int, int> freeruns;
            // Every allocated run of more than one id, so Free by the first id
            // frees the whole run.
            std::map<int, int> longruns;
        };

        // Owns one run of an IDSystem and frees it when it dies.
        class IDHandle : public Object
        {
        public:
            IDHandle(std::shared_ptr<IDSystem> system, int first, int count);
            ~IDHandle() override;
            IDHandle(const IDHandle&) = delete;
            IDHandle& operator=(const IDHandle&) = delete;

            // Read-only views: the run the handle frees when it dies.
            const std::shared_ptr<IDSystem>& system;
            const int& first;
            const int& count;

        private:
            std::shared_ptr<IDSystem> system_;
            int first_;
            int count_;
        };

        std::shared_ptr<IDSystem> CreateIDSystem();
    }
}
