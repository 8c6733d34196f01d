#include "Window/Events.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <map>
#include <mutex>
#include <vector>

#include "Window/EventState.h"
#include "Core/GameEngine.h"
#include "Core/Print.h"
#include "Core/Thread.h"
#include "Platform/MessagePump.h"

namespace Veltrane
{
    namespace EventQueueDetail
    {
        constexpr size_t QueueLimit = 1000;

        using Core::EventState;
        using Listener = Core::EventListener;
        using Pending = Core::PendingDelivery;
        using Core::SourceListeners;

        // One per process, like the engine; never destroyed, as threads and
        // exit handlers may still emit.
        EventState& State()
        {
            static EventState* state = new EventState;
            return *state;
        }

        // The event state, after making the engine; null only while the
        // engine is being made (events emitted then are dropped).
        EventState* EngineState()
        {
            return Core::GameEngine::Get() ? &State() : nullptr;
        }

        void Post(Pending&& item)
        {
            // Waits for the engine another thread is making, or makes it. A
            // worker's item must not be lost, even while the engine is being
            // made.
            Core::GameEngine::Get();
            auto& state = State();
            {
                std::lock_guard lock(state.mutex);
                state.pending.push_back(std::move(item));
                state.anyPending.store(true, std::memory_order_release);
            }
            Platform::WakeMessageWait();
        }

        // Returns whether a thread waits for the queue (the state's lock held).
        bool AppendLocked(EventState& state, const Event& event)
        {
            if (state.queue.size() >= QueueLimit) state.queue.pop_front();
            state.queue.push_back(event);
            return state.offMainWaiters > 0;
        }

        void Append(EventState& state, const Event& event)
        {
            bool wake;
            {
                std::lock_guard lock(state.mutex);
                wake = AppendLocked(state, event);
            }
            if (wake) state.queued.notify_all();
        }

        // The listeners an event reaches, newest first, appended to `out`
        // (the state's lock held). Each list is in registration order, so
        // the lists are merged from their ends by serial.
        void CollectLocked(EventState& state, const Event& event, std::vector<Listener*>& out)
        {
            if (state.listeners.empty()) return;
            // A list's listeners not yet taken are those before `next`.
            struct Run
            {
                std::deque<Listener>::const_iterator first, next;
            };
            Run runs[4];
            int count = 0;
            auto add = [&](const SourceListeners& sources, const std::shared_ptr<Object>& key) {
                auto found = sources.find(key);
                if (found != sources.end() && !found->second.empty())
                    runs[count++] = Run{found->second.begin(), found->second.end()};
            };
            const std::shared_ptr<Object> anySource;
            const bool withSource = event.source != nullptr;
            auto forId = event.id != 0 ? state.listeners.find(event.id) : state.listeners.end();
            if (forId != state.listeners.end())
            {
                if (withSource) add(forId->second, event.source);
                add(forId->second, anySource);
            }
            auto forAll = state.listeners.find(0);
            if (forAll != state.listeners.end())
            {
                if (withSource) add(forAll->second, event.source);
                add(forAll->second, anySource);
            }
            auto take = [&out](Run& run) { out.push_back(const_cast<Listener*>(&*--run.next)); };
            if (count == 1)
            {
                while (runs[0].next != runs[0].first) take(runs[0]);
                return;
            }
            for (;;)
            {
                Run* newest = nullptr;
                uint64_t newestSerial = 0;
                for (int i = 0; i < count; ++i)
                {
                    if (runs[i].next == runs[i].first) continue;
                    uint64_t serial = std::prev(runs[i].next)->serial;
                    if (!newest || serial > newestSerial)
                    {
                        newest = &runs[i];
                        newestSerial = serial;
                    }
                }
                if (!newest) return;
                take(*newest);
            }
        }

        bool EmitOnMainThread(const Event& event, bool queue)
        {
            Core::DeliverPendingEvents();
            EventState* target = EngineState();
            if (!target) return true;
            auto& state = *target;
            // This emission's listeners are the tail of the shared list from
            // `first` on; emissions made by a listener add theirs after them
            // and take them off again, so the list is read by index.
            std::vector<Listener*>& calling = state.calling;
            const size_t first = calling.size();
            struct Release
            {
                std::vector<Listener*>& calling;
                size_t first;
                ~Release() { calling.resize(first); }
            } release{calling, first};
            {
                std::unique_lock lock(state.mutex);
                CollectLocked(state, event, calling);
                // Without listeners the event goes straight in, under the same lock.
                if (calling.size() == first)
                {
                    bool wake = queue && AppendLocked(state, event);
                    lock.unlock();
                    if (wake) state.queued.notify_all();
                    return true;
                }
            }
            const size_t end = calling.size();
            for (size_t i = first; i < end; ++i)
            {
                Listener* listener = calling[i];
                if (!listener->callback(event, listener->extra)) return false;
            }
            if (queue) Append(state, event);
            return true;
        }

        void Register(Listener&& listener, const std::shared_ptr<Object>& source)
        {
            EventState* target = EngineState();
            if (!target) return;
            auto& state = *target;
            std::lock_guard lock(state.mutex);
            listener.serial = state.nextSerial++;
            listener.source = source;
            std::weak_ptr<Object> key = source;
            state.listeners[listener.id][key].push_back(std::move(listener));
        }
    }

    bool EmitEvent(EventId id, std::shared_ptr<Object> source, int data, int x, int y, int width, int height,
                   std::shared_ptr<Object> extra, const WString& text)
    {
        return EmitEvent(Event(id, std::move(source), data, iVec2(x, y), iVec2(width, height), std::move(extra), text));
    }

    bool EmitEvent(const Event& event, bool queue)
    {
        using namespace EventQueueDetail;
        if (Core::IsMainThread()) return EmitOnMainThread(event, queue);
        Pending item;
        item.kind = Pending::Emit;
        item.event = event;
        item.flag = queue;
        Post(std::move(item));
        return true;
    }

    void ListenEvent(EventId id, std::shared_ptr<Object> source, EventCallback callback, std::shared_ptr<Object> extra)
    {
        if (!callback) return;
        EventQueueDetail::Listener listener;
        listener.id = id;
        listener.callback = std::move(callback);
        listener.extra = std::move(extra);
        EventQueueDetail::Register(std::move(listener), source);
    }

    bool PeekEvent()
    {
        EventQueueDetail::EventState* target = EventQueueDetail::EngineState();
        if (!target) return false;
        auto& state = *target;
        if (Core::IsMainThread())
        {
            Core::DeliverPendingEvents();
            Platform::PumpMessages();
        }
        std::lock_guard lock(state.mutex);
        return !state.queue.empty();
    }

    Event WaitEvent()
    {
        EventQueueDetail::EventState* target = EventQueueDetail::EngineState();
        if (!target) return Event();
        auto& state = *target;
        if (!Core::IsMainThread())
        {
            // Only the main thread fills the queue; wait for it to do so.
            std::unique_lock lock(state.mutex);
            ++state.offMainWaiters;
            state.queued.wait(lock, [&] { return !state.queue.empty(); });
            --state.offMainWaiters;
            Event event = std::move(state.queue.front());
            state.queue.pop_front();
            return event;
        }
        for (;;)
        {
            Core::DeliverPendingEvents();
            {
                std::lock_guard lock(state.mutex);
                if (!state.queue.empty())
                {
                    Event event = std::move(state.queue.front());
                    state.queue.pop_front();
                    return event;
                }
            }
            Platform::WaitForMessage(-1);
        }
    }

    namespace Core
    {
        void DeliverPendingEvents()
        {
            using namespace EventQueueDetail;
            if (!GameEngine::Existing()) return;
            auto& state = State();
            if (!state.anyPending.load(std::memory_order_acquire) || state.delivering || !IsMainThread()) return;
            // One item at a time, and never nested: a listener that emits or
            // prints while an item is delivered must not deliver the items
            // behind it first, or they would overtake it.
            state.delivering = true;
            struct Reset
            {
                bool& flag;
                ~Reset() { flag = false; }
            } reset{state.delivering};
            for (;;)
            {
                Pending item;
                {
                    std::lock_guard lock(state.mutex);
                    if (state.pending.empty())
                    {
                        state.anyPending.store(false, std::memory_order_relaxed);
                        return;
                    }
                    item = std::move(state.pending.front());
                    state.pending.pop_front();
                }
                // Another thread's item is no part of an error report that
                // may be running here.
                ErrorReportScope independent(false);
                switch (item.kind)
                {
                case Pending::Emit: EmitOnMainThread(item.event, item.flag); break;
                case Pending::Print: Print(item.event.text, item.flag); break;
                case Pending::Error: ReportRuntimeError(item.event.text); break;
                }
            }
        }

        void PostPrint(const WString& text, bool newline)
        {
            EventQueueDetail::Pending item;
            item.kind = EventQueueDetail::Pending::Print;
            item.event.text = text;
            item.flag = newline;
            EventQueueDetail::Post(std::move(item));
        }

        void PostRuntimeError(const WString& message)
        {
            EventQueueDetail::Pending item;
            item.kind = EventQueueDetail::Pending::Error;
            item.event.text = message;
            EventQueueDetail::Post(std::move(item));
        }
    }
}
