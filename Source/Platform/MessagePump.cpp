/*
 * Turns SDL events into the engine's window messages and hands each one to a single registered
 * handler on the thread that pumps. It also lets other threads end a wait. A wake-up sets a shared
 * flag and then signals both possible sleepers: a condition variable, used while SDL's loop is not
 * available to the waiting thread, and a private SDL event, used when it is. The flag is what
 * counts; the event only gets SDL's wait to return. AttachMessagePump must have run before the SDL
 * path is taken.
 */
#include "Platform/MessagePump.h"

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "Platform/Input.h"
#include "Platform/Threads.h"
#include "Platform/Timers.h"
#include "Platform/Video.h"

namespace Veltrane::Platform
{
    namespace MessagePumpDetail
    {
        // The flag stays set until a waiter takes it, so a wake-up sent before the wait begins is
        // not lost, and several sent in a row count as one.
        struct WakeSignal
        {
            std::mutex mutex;
            std::condition_variable condition;
            bool woken = false;
        };

        WakeSignal& Signal()
        {
            // Never destroyed: workers may still wake the loop while the process exits.
            static WakeSignal* signal = new WakeSignal;
            return *signal;
        }

        // Null until a handler is set; messages are dropped meanwhile.
        std::atomic<MessageHandler> handler{nullptr};
        // The windowing system's event type of a wake-up; 0 until it runs.
        std::atomic<Uint32> wakeEventType{0};

        // Reads and clears under one lock, so a wake-up from another thread falls either before
        // this call or after it and cannot vanish in between.
        bool TakeWake()
        {
            auto& signal = Signal();
            std::lock_guard lock(signal.mutex);
            return std::exchange(signal.woken, false);
        }

        // The engine's window type is only another name for SDL's pointer, so no object of that
        // type is ever created here.
        NativeWindow* ToNative(SDL_Window* window)
        {
            return reinterpret_cast<NativeWindow*>(window);
        }

        void Send(const WindowMessage& message)
        {
            // Loaded once into a local, so a handler cleared by another thread between the test
            // and the call does no harm.
            if (MessageHandler h = handler.load(std::memory_order_acquire)) h(message);
        }

        void TranslateWindowEvent(const SDL_WindowEvent& event)
        {
            WindowMessage message;
            // Events carry an id and not a pointer. One still queued for a window already
            // destroyed finds nothing and is dropped.
            message.window = ToNative(SDL_GetWindowFromID(event.windowID));
            if (!message.window) return;
            switch (event.event)
            {
            case SDL_WINDOWEVENT_MOVED:
                message.kind = MessageKind::Moved;
                message.x = event.data1;
                message.y = event.data2;
                break;
            // SDL sends this for each change of size, whether by the user or by the program. Its
            // RESIZED event is left to the default case, otherwise a resize by the user would be
            // reported twice.
            case SDL_WINDOWEVENT_SIZE_CHANGED:
                message.kind = MessageKind::SizeChanged;
                message.width = event.data1;
                message.height = event.data2;
                break;
            case SDL_WINDOWEVENT_MINIMIZED: message.kind = MessageKind::Minimized; break;
            case SDL_WINDOWEVENT_MAXIMIZED: message.kind = MessageKind::Maximized; break;
            case SDL_WINDOWEVENT_RESTORED: message.kind = MessageKind::Restored; break;
            case SDL_WINDOWEVENT_FOCUS_GAINED: message.kind = MessageKind::FocusGained; break;
            case SDL_WINDOWEVENT_FOCUS_LOST: message.kind = MessageKind::FocusLost; break;
            case SDL_WINDOWEVENT_CLOSE: message.kind = MessageKind::Close; break;
            case SDL_WINDOWEVENT_EXPOSED: message.kind = MessageKind::Exposed; break;
            case SDL_WINDOWEVENT_ENTER: message.kind = MessageKind::MouseEnter; break;
            case SDL_WINDOWEVENT_LEAVE: message.kind = MessageKind::MouseLeave; break;
            // Returns instead of breaking, so an event without a translation is not sent under the
            // default kind.
            default: return;
            }
            Send(message);
        }

        // A message for the window with the id; false when there is no such window.
        bool Address(WindowMessage& message, MessageKind kind, Uint32 windowID)
        {
            message.kind = kind;
            message.window = ToNative(SDL_GetWindowFromID(windowID));
            return message.window != nullptr;
        }

        // Works from the physical key, not the character it types, which arrives separately as a
        // Text message. Repeats of a held key are not filtered and come as further KeyDown
        // messages.
        void TranslateKey(const SDL_KeyboardEvent& event)
        {
            WindowMessage message;
            if (!Address(message, event.type == SDL_KEYDOWN ? MessageKind::KeyDown : MessageKind::KeyUp, event.windowID))
                return;
            message.data = KeyCodeOfScancode(event.keysym.scancode);
            if (message.data == 0) return;
            // The modifiers are those recorded with the event, which may differ from the
            // keyboard's state by the time it is handled.
            message.control = (event.keysym.mod & KMOD_CTRL) != 0;
            message.alt = (event.keysym.mod & KMOD_ALT) != 0;
            Send(message);
        }

        void TranslateButton(const SDL_MouseButtonEvent& event)
        {
            // Touches come as touch events of their own.
            if (event.which == SDL_TOUCH_MOUSEID) return;
            WindowMessage message;
            if (!Address(message, event.type == SDL_MOUSEBUTTONDOWN ? MessageKind::MouseDown : MessageKind::MouseUp,
                         event.windowID))
                return;
            message.data = MouseButtonOfNative(event.button);
            if (message.data == 0) return;
            message.x = event.x;
            message.y = event.y;
            message.clicks = event.clicks;
            Send(message);
        }

        void TranslateWheel(const SDL_MouseWheelEvent& event)
        {
            if (event.which == SDL_TOUCH_MOUSEID) return;
            WindowMessage message;
            if (!Address(message, MessageKind::MouseWheel, event.windowID)) return;
            // The precise value carries fractions of a notch; the whole-number one is used when it
            // is zero.
            float turn = event.preciseY != 0.0f ? event.preciseY : static_cast<float>(event.y);
            // A flipped direction means the system has already reversed the values, so this turns
            // them back.
            if (event.direction == SDL_MOUSEWHEEL_FLIPPED) turn = -turn;
            // One notch is 120 units: a turn of 0.25 gives 30, while 0.004 rounds to 0 and is
            // dropped below.
            message.data = static_cast<int>(std::lround(turn * 120.0f));
            if (message.data == 0) return;
            message.x = event.mouseX;
            message.y = event.mouseY;
            Send(message);
        }

        void Translate(const SDL_Event& event)
        {
            switch (event.type)
            {
            case SDL_WINDOWEVENT: TranslateWindowEvent(event.window); break;
            case SDL_QUIT:
            {
                // Quit concerns the whole program, so the message names no window.
                WindowMessage message;
                message.kind = MessageKind::Quit;
                Send(message);
                break;
            }
            case SDL_KEYDOWN:
            case SDL_KEYUP: TranslateKey(event.key); break;
            case SDL_TEXTINPUT:
            {
                WindowMessage message;
                if (!Address(message, MessageKind::Text, event.text.windowID)) break;
                message.text = event.text.text;
                Send(message);
                break;
            }
            case SDL_MOUSEMOTION:
            {
                if (event.motion.which == SDL_TOUCH_MOUSEID) break;
                WindowMessage message;
                if (!Address(message, MessageKind::MouseMove, event.motion.windowID)) break;
                message.x = event.motion.x;
                message.y = event.motion.y;
                message.dx = static_cast<float>(event.motion.xrel);
                message.dy = static_cast<float>(event.motion.yrel);
                Send(message);
                break;
            }
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP: TranslateButton(event.button); break;
            case SDL_MOUSEWHEEL: TranslateWheel(event.wheel); break;
            case SDL_DROPFILE:
            {
                WindowMessage message;
                if (event.drop.file && Address(message, MessageKind::DropFile, event.drop.windowID))
                {
                    // Dropped where the pointer is, in client coordinates.
                    int left = 0, top = 0;
                    // A pointer at 500, 300 over a window placed at 400, 250 gives 100, 50.
                    SDL_GetWindowPosition(SDL_GetWindowFromID(event.drop.windowID), &left, &top);
                    GetPointerPosition(message.x, message.y);
                    message.x -= left;
                    message.y -= top;
                    message.text = event.drop.file;
                    Send(message);
                }
                // SDL leaves the string to the receiver, so it is freed even when no window was
                // found, and only after Send, as the handler may be reading it.
                SDL_free(event.drop.file);
                break;
            }
            default:
                // This type is obtained by a call, so it is compared here and not in a case label.
                // Wake-up events also end up here and match nothing: their work was done when they
                // ended the wait.
                if (event.type == TimersDetail::TimerMessageType())
                {
                    WindowMessage message;
                    message.kind = MessageKind::Timer;
                    message.data = event.user.code;
                    // The serial number travels inside the pointer field itself; data1 is never
                    // followed as an address.
                    message.serial = static_cast<unsigned>(reinterpret_cast<uintptr_t>(event.user.data1));
                    Send(message);
                }
                break;
            }
        }

        // SDL's events may be pumped only on the thread that set up its video, so other threads,
        // and the time before AttachMessagePump, fall back on the condition variable.
        bool SystemLoopRuns()
        {
            return VideoReady() && wakeEventType.load(std::memory_order_acquire) != 0 && IsProcessMainThread();
        }
    }

    void SetMessageHandler(MessageHandler handler)
    {
        // The release pairs with the acquire in Send, so whatever was set up before this call is
        // visible to the handler when it runs.
        MessagePumpDetail::handler.store(handler, std::memory_order_release);
    }

    void AttachMessagePump()
    {
        Uint32 type = SDL_RegisterEvents(1);
        // SDL returns -1 when it has no event numbers left; the type then stays 0 and waits keep
        // to the condition variable.
        if (type != static_cast<Uint32>(-1)) MessagePumpDetail::wakeEventType.store(type, std::memory_order_release);
    }

    void PumpMessages()
    {
        // Called from another thread, or too early, this does nothing.
        if (!MessagePumpDetail::SystemLoopRuns()) return;
        SDL_Event event;
        while (SDL_PollEvent(&event)) MessagePumpDetail::Translate(event);
    }

    // Returns true after a wake-up or after handling one event, and false when the time ran out. A
    // negative timeout waits without limit. Further queued events are left for PumpMessages or the
    // next wait.
    bool WaitForMessage(int timeoutMs)
    {
        using namespace MessagePumpDetail;
        auto& signal = Signal();
        if (!SystemLoopRuns())
        {
            std::unique_lock lock(signal.mutex);
            // Tested before sleeping and again after each wake, which covers both an earlier
            // wake-up and a spurious return.
            auto woken = [&] { return signal.woken; };
            if (timeoutMs < 0)
                signal.condition.wait(lock, woken);
            else if (!signal.condition.wait_for(lock, std::chrono::milliseconds(timeoutMs), woken))
                return false;
            signal.woken = false;
            return true;
        }
        // A wake-up that is already pending must end the call before SDL is asked to block.
        if (TakeWake()) return true;
        SDL_Event event;
        int got = timeoutMs < 0 ? SDL_WaitEvent(&event) : SDL_WaitEventTimeout(&event, timeoutMs);
        // The flag is checked once more, since a wake-up may have come without its event being
        // delivered.
        if (!got) return TakeWake();
        Translate(event);
        // The event just handled may have been the wake-up itself. Left set, its flag would end
        // the next wait for nothing.
        TakeWake();
        return true;
    }

    void WakeMessageWait()
    {
        using namespace MessagePumpDetail;
        auto& signal = Signal();
        bool first;
        {
            std::lock_guard lock(signal.mutex);
            // True only for the call that turns the flag on; calls made before a waiter takes it
            // push no further event.
            first = !signal.woken;
            signal.woken = true;
        }
        // Done after the lock is released, so the woken thread does not at once block on the
        // mutex.
        signal.condition.notify_one();
        // One wake-up event at a time is enough, and keeps a busy worker from
        // filling the system's queue and crowding out window messages.
        Uint32 type = wakeEventType.load(std::memory_order_acquire);
        if (first && type != 0)
        {
            SDL_Event event{};
            event.type = type;
            SDL_PushEvent(&event);
        }
    }
}
