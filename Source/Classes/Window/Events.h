#pragma once

#include <functional>
#include <memory>

#include "Window/Event.h"

namespace Veltrane
{
    // A native listener: sees the event and the extra object it was
    // registered with; returning false stops the event.
    using EventCallback = std::function<bool(const Event& event, std::shared_ptr<Object> extra)>;

    // Calls the listeners of the event, newest first, and queues it unless one
    // of them returns false; returns false in that case. The event queue keeps
    // the newest 1000 events. Listeners always run on the main thread: an event
    // emitted on another thread is handed to the main thread, which calls its
    // listeners and queues it the next time it emits, prints, peeks or waits;
    // such a call returns true.
    bool EmitEvent(EventId id, std::shared_ptr<Object> source = nullptr, int data = 0, int x = 0, int y = 0,
                   int width = 0, int height = 0, std::shared_ptr<Object> extra = nullptr,
                   const WString& text = WString());
    // The same for a ready record; with queue false the listeners are called
    // but the event is not queued.
    bool EmitEvent(const Event& event, bool queue = true);

    // Registers a listener for an id (0: every id) from a source (null: every
    // source). The listener keeps its extra object alive, but only a weak
    // reference to the source: once the source dies it is never called again.
    void ListenEvent(EventId id, std::shared_ptr<Object> source, EventCallback callback,
                     std::shared_ptr<Object> extra = nullptr);

    // Handles pending window messages, then tells whether an event is queued.
    bool PeekEvent();

    // Removes and returns the oldest queued event, waiting for one when the
    // queue is empty.
    Event WaitEvent();

    namespace Core
    {
        // Delivers on the main thread what other threads emitted, printed or
        // raised since the last delivery, in the order they sent it. Does
        // nothing on other threads. The engine's loop points call it; the
        // engine's shutdown routine at exit once more.
        void DeliverPendingEvents();

        // Hands a print or a runtime error raised on another thread to the
        // main thread (Print and RuntimeError do this themselves).
        void PostPrint(const WString& text, bool newline);
        void PostRuntimeError(const WString& message);
    }
}
