#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "Window/Event.h"
#include "Window/Events.h"

namespace Veltrane::Core
{
    // The engine's event queue and listener table: one per process, made
    // and touched only by the event functions (Window/Events.cpp).

    struct EventListener
    {
        uint64_t serial = 0;
        EventId id = EventId(0);
        std::weak_ptr<Object> source;
        EventCallback callback;
        std::shared_ptr<Object> extra;
    };

    // Registrations are never removed, and a deque never moves its elements
    // when it grows: a listener stays at one address for the life of the
    // process, so emitting can call it without holding the lock while other
    // threads register more.
    using SourceListeners = std::map<std::weak_ptr<Object>, std::deque<EventListener>, std::owner_less<>>;

    // What another thread sent for the main thread to carry out.
    struct PendingDelivery
    {
        enum Kind
        {
            Emit,
            Print,
            Error,
        };
        Kind kind = Emit;
        Event event;      // the event, or the text of a print or error in event.text
        bool flag = true; // Emit: queue it; Print: add a line feed
    };

    struct EventState
    {
        std::mutex mutex;
        std::condition_variable queued; // for waiters off the main thread
        int offMainWaiters = 0;
        std::deque<Event> queue;
        std::map<int32_t, SourceListeners> listeners;
        uint64_t nextSerial = 0;
        std::deque<PendingDelivery> pending;
        std::atomic<bool> anyPending{false};
        bool delivering = false; // main thread only
        // The listeners of the emissions under way, an emission's own after
        // those of the emission it runs inside. Kept between emissions so
        // that emitting allocates nothing once it has grown (main thread only).
        std::vector<EventListener*> calling;
    };
}
