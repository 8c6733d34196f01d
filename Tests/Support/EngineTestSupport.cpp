/*
 * Replaces the engine's message boxes with a recorder and gives tests help with events and thread
 * exits. RecordBox stores each box and returns the current answer; tests collect the boxes with
 * TakeRecordedBoxes, and BoxReset clears both before each test. One mutex guards the list and the
 * answer, so boxes can be raised from more than one thread.
 */
#include "Support/EngineTestSupport.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

namespace VeltraneTest
{
    namespace BoxRecorderDetail
    {
        std::mutex boxMutex;
        std::vector<RecordedBox> boxes;
        int boxAnswer = 0;

        int RecordBox(const Veltrane::WString& text, const Veltrane::WString& title,
                      Veltrane::Platform::MessageBoxButtons buttons, bool warning)
        {
            std::lock_guard lock(boxMutex);
            boxes.push_back({text, title, buttons, warning});
            return boxAnswer;
        }

        // Globals in one file are initialized in order of definition, so the mutex and list above
        // exist before the function that uses them is installed.
        const bool recorderInstalled = (Veltrane::Core::SetMessageBoxFunction(&RecordBox), true);

        // Each case starts with no boxes recorded and the first answer,
        // whatever the case before it in the same process left.
        class BoxReset : public ::testing::EmptyTestEventListener
        {
            void OnTestStart(const ::testing::TestInfo&) override
            {
                std::lock_guard lock(boxMutex);
                boxes.clear();
                boxAnswer = 0;
            }
        };
        // GoogleTest's listener list owns the appended object and deletes it.
        const bool resetInstalled = (::testing::UnitTest::GetInstance()->listeners().Append(new BoxReset), true);
    }
    using namespace BoxRecorderDetail;

    std::vector<RecordedBox> TakeRecordedBoxes()
    {
        std::lock_guard lock(boxMutex);
        return std::exchange(boxes, {});
    }

    void SetBoxAnswer(int answer)
    {
        std::lock_guard lock(boxMutex);
        boxAnswer = answer;
    }

    void DrainEvents()
    {
        while (Veltrane::PeekEvent()) Veltrane::WaitEvent();
    }

    void MarkThreadExit(std::atomic<bool>& ended)
    {
        struct Marker
        {
            std::atomic<bool>* flag = nullptr;
            ~Marker()
            {
                if (!flag) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                flag->store(true);
            }
        };
        thread_local Marker marker;
        marker.flag = &ended;
    }

    ListenerHandle Listen(Veltrane::EventId id, std::shared_ptr<Veltrane::Object> source,
                          Veltrane::EventCallback callback)
    {
        // The registration captures a weak pointer, so the returned handle is what keeps the
        // callback alive. Once it is dropped, lock gives null and the listener answers true.
        auto live = std::make_shared<Veltrane::EventCallback>(std::move(callback));
        Veltrane::ListenEvent(id, std::move(source),
            [weak = std::weak_ptr<Veltrane::EventCallback>(live)](const Veltrane::Event& event,
                                                                   std::shared_ptr<Veltrane::Object> extra) {
                // The locked pointer holds the callback for the length of the call, even if the
                // handle is dropped meanwhile.
                auto callback = weak.lock();
                return callback ? (*callback)(event, extra) : true;
            });
        return live;
    }
}
