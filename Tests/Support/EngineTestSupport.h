#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "Window/Events.h"
#include "Core/Print.h"

namespace VeltraneTest
{
    // Every test program replaces the system message boxes with a recorder
    // before main: a test must never block on a real box.
    struct RecordedBox
    {
        Veltrane::WString text;
        Veltrane::WString title;
        Veltrane::Platform::MessageBoxButtons buttons;
        bool warning;
    };

    // The boxes shown since the last call, or since the test began.
    std::vector<RecordedBox> TakeRecordedBoxes();
    // The answer the next boxes of the test give (1, -1 or 0; 0 at first).
    void SetBoxAnswer(int answer);

    // Empties the event queue.
    void DrainEvents();

    // The text of the RuntimeError the call raises, or empty when it raises
    // none. The error's event and box are taken away.
    template <class F>
    std::string RuntimeErrorOf(F&& call)
    {
        try
        {
            call();
        }
        catch (const Veltrane::Core::RuntimeErrorException& e)
        {
            TakeRecordedBoxes();
            DrainEvents();
            return e.what();
        }
        return {};
    }

    // Called on a thread: as that thread exits, after its function has
    // returned, a thread-local object's destructor waits a little, then sets
    // the flag. Whoever saw the thread end before the flag was set did not
    // wait for the thread itself to be gone.
    void MarkThreadExit(std::atomic<bool>& ended);

    // Registers a listener that takes part only while the returned handle
    // lives; afterwards it lets every event through. Registrations are never
    // removed, so tests must not leave live listeners behind.
    using ListenerHandle = std::shared_ptr<void>;
    ListenerHandle Listen(Veltrane::EventId id, std::shared_ptr<Veltrane::Object> source,
                          Veltrane::EventCallback callback);
}
