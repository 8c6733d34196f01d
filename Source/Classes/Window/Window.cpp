/*
 * Implements windows on top of the native ones: creation, geometry, cursor, focus, painting, and
 * keyboard and mouse input. Native messages enter through HandleNativeMessage, which finds the
 * window in the engine's table and passes them to Handle; that updates the window's flags and
 * cached rectangles and emits events. The polling methods, such as KeyDown and MouseHit, pump
 * messages first and then read the flags the handlers have set. Initialize must succeed before a
 * window has a native handle, and many methods check for the handle, because they may run without
 * one.
 */
#include "Window/Window.h"

#include <optional>

#include "Window/Display.h"
#include "Window/Events.h"
#include "Core/GameEngine.h"
#include "Core/IntegerArithmetic.h"
#include "Window/KeyCodes.h"
#include "Core/Mutex.h"
#include "Core/Print.h"
#include "Core/Time.h"
#include "Window/Timer.h"
#include "Window/WindowDrawing.h"
#include "Math/MathFunctions.h"
#include "Platform/Input.h"
#include "Platform/MessagePump.h"
#include "Platform/NativeWindow.h"
#include "Platform/Video.h"

namespace Veltrane
{
    namespace WindowDetail
    {
        // Holds the window's mutex for a scope and releases it on early returns and exceptions
        // too. The mutex must allow the same thread to lock it again: SetHidden paints while
        // holding it, and a paint listener that asks for the position locks it once more.
        struct Locked
        {
            Mutex& mutex;
            explicit Locked(Mutex& m) : mutex(m) { mutex.Lock(); }
            ~Locked() { mutex.Unlock(); }
        };

        // Input events without a name of their own.
        constexpr int EventDroppedFile = 24;
        // Carries the wheel's movement in hundredths, so movements smaller than a whole step are
        // reported as well.
        constexpr int EventFineWheel = 25;
        // Sent in place of EVENT_KEYDOWN while a key is held.
        constexpr int EventKeyRepeat = 31;
        // Marks a cursor passed in as a native pointer; it lies outside the kinds 0 to 12 that
        // SetCursor handles by number.
        constexpr int NativeCursorKind = 13;
    }
    using WindowDetail::Locked;

    // Only binds the public views to the private fields and makes the mutex and drawing state. The
    // native window is left to Initialize, which can report failure and which stores shared
    // pointers to the window.
    Window::Window()
        : text(text_), display(display_), children(children_), size(size_), position(position_), style(style_),
          mutex(CreateMutex()), drawing(std::make_unique<Core::WindowDrawingState>())
    {
    }

    Window::~Window()
    {
        // The canvases may show the native window's pixels: they go first.
        drawing.reset();
        Core::GameEngine* engine = Core::GameEngine::Existing();
        // Fullscreen is left while the handle is still valid, and the engine's pointer is cleared
        // so that it does not outlive the native window.
        if (engine && handle && engine->fullscreenwindow == handle)
        {
            Platform::LeaveFullscreen(handle);
            engine->fullscreenwindow = nullptr;
        }
        if (handle)
        {
            Platform::DestroyNativeWindow(handle);
            handle = nullptr;
        }
    }

    // Returns false without an engine or video, for a fullscreen size the display does not offer,
    // or when the native window cannot be made or switched to fullscreen; a null display is a
    // runtime error. The native window is made first and entered in the engine's table, then its
    // shape is corrected, and only at the end is it marked ready and listed among the engine's
    // windows.
    bool Window::Initialize(std::shared_ptr<Display> display, const WString& title, int x, int y, int width,
                            int height, int style, std::shared_ptr<Window> parent)
    {
        Core::GameEngine* engine = Core::GameEngine::Get();
        if (engine && !engine->windowclassesregistered)
        {
            // Installed once per engine, before the first native window exists, so that no message
            // of a window goes past the handler.
            Platform::SetMessageHandler(&Window::HandleNativeMessage);
            engine->windowclassesregistered = true;
        }
        if (!display) RuntimeError(WString("A display is required."));
        if (!engine || !Platform::InitVideo()) return false;

        const bool fullscreen = (style & WINDOW_FULLSCREEN) != 0;
        // Positions and sizes come from scripts: sums saturate rather than overflow.
        iVec2 origin = display->GetPosition();
        // Callers give positions relative to the display: x 100 on a display that starts at 1920
        // becomes 2020.
        x = Core::SaturatingAdd(x, origin.x);
        y = Core::SaturatingAdd(y, origin.y);
        if (fullscreen)
        {
            // Checked before anything native is made, so a refusal leaves nothing to undo.
            bool offered = false;
            for (const iVec3& mode : display->graphicsmodes)
                if (mode.x == width && mode.y == height) offered = true;
            if (!offered) return false;
        }

        text_ = title;
        display_ = display;
        style_ = style;
        Platform::NativeWindow* parenthandle = parent ? parent->handle : nullptr;
        display->GetScale();

        Platform::NativeWindowStyle nativestyle;
        // A fullscreen window gets neither a title bar nor a resizable frame, whatever its style
        // asks for.
        nativestyle.titlebar = !fullscreen && (style & WINDOW_TITLEBAR) != 0;
        nativestyle.resizable = !fullscreen && (style & WINDOW_RESIZABLE) != 0;
        nativestyle.owner = parenthandle;

        if ((style & WINDOW_CENTER) && !fullscreen)
        {
            // Centering replaces the position passed in. An 800 by 600 window on a 1920 by 1080
            // display at 0, 0 goes to 560, 240. The 64-bit subtraction cannot overflow, whatever
            // size a script passes.
            iVec2 area = display->GetSize();
            x = Core::ClampToInt(origin.x + (static_cast<int64_t>(area.x) - width) / 2);
            y = Core::ClampToInt(origin.y + (static_cast<int64_t>(area.y) - height) / 2);
        }
        // Set before the native window exists, because the steps below read it to decide whether
        // to show and activate the window.
        if (style & WINDOW_HIDDEN) hidden = true;

        handle = Platform::CreateNativeWindow(Core::Utf16ToUtf8(title), x, y, width, height, nativestyle);
        if (!handle) return false;
        if (fullscreen)
        {
            displaymode = iVec2(width, height);
            if (!Platform::EnterFullscreen(handle, display->GetMonitor().index, width, height))
            {
                // The handle is cleared as well, or the destructor would destroy the native window
                // a second time.
                Platform::DestroyNativeWindow(handle);
                handle = nullptr;
                return false;
            }
        }
        // Shown before its geometry is settled: only a mapped window has a
        // window manager's frame to measure.
        if (!hidden) Platform::ShowNativeWindow(handle, true);

        // Fills size_ and position_ with what the system really gave, for the comparison with the
        // wanted shape below.
        RefreshRects();
        GetPosition();
        // From here on native messages reach this window, while ready is still false and holds
        // back the events of SizeChanged.
        engine->windowtable[handle] = std::static_pointer_cast<Window>(Self());

        if (!fullscreen)
        {
            // The system places and sizes the client area; the frame, if the
            // window manager draws one, comes around it.
            int left, top, right, bottom;
            Platform::GetNativeFrame(handle, left, top, right, bottom);
            iVec2 wanted(width, height);
            iVec2 corner(x, y);
            if (style & WINDOW_CLIENTCOORDS)
            {
                // The style gives the client size, so the frame is added. For 800 by 600 with a
                // frame of 8 left, 8 right, 31 top and 8 bottom, the outer size is 816 by 639.
                // When centered, the corner moves by -8, -19 to keep the middle in place.
                wanted = iVec2(width + left + right, height + top + bottom);
                if (style & WINDOW_CENTER) corner = corner + iVec2((width - wanted.x) / 2, (height - wanted.y) / 2);
            }
            // Skipped when the system already placed the window as wanted, which also saves the
            // paint that SetShape ends with.
            if (wanted != size_ || corner != position_) SetShape(corner.x, corner.y, wanted.x, wanted.y);
        }

        if (fullscreen) engine->fullscreenwindow = handle;
        SetCursor(1);
        this->parent = parent;
        // The parent holds its children strongly and a child holds its parent weakly, so the two
        // do not keep each other alive in a circle.
        if (parent) parent->children_.push_back(std::static_pointer_cast<Window>(Self()));
        if (!hidden) Activate();

        RefreshRects();
        // The starting point for size events: a later message with this same client size is not
        // reported.
        reportedclientsize = ClientSize();
        ready = true;
        SetCursor(1);
        engine->windows.push_back(std::static_pointer_cast<Window>(Self()));
        return true;
    }

    // Measures the native window again and derives the outer rectangle from the client area plus
    // the frame. A client area of 800 by 600 at 100, 130 with a frame of 8 left, 30 top, 8 right
    // and 8 bottom gives the corners 92, 100 and 908, 738, so the size is 816 by 638. The
    // rectangles hold corners, not sizes, and position_ is left for GetPosition to update.
    void Window::RefreshRects()
    {
        if (!handle) return;
        Locked guard(*mutex);
        int x, y, width, height, left, top, right, bottom;
        Platform::GetNativeClientArea(handle, x, y, width, height);
        Platform::GetNativeFrame(handle, left, top, right, bottom);
        outerrect = iVec4(x - left, y - top, x + width + right, y + height + bottom);
        size_ = iVec2(outerrect.z - outerrect.x, outerrect.w - outerrect.y);
        clientrect = iVec4(0, 0, width, height);
    }

    void Window::Enable()
    {
        disabled = false;
    }

    // Only records the state; the native window is not told.
    void Window::Disable()
    {
        disabled = true;
    }

    void Window::SetText(const WString& title)
    {
        // An unchanged title is not sent to the system again.
        if (title == text_) return;
        text_ = title;
        if (handle) Platform::SetNativeWindowTitle(handle, Core::Utf16ToUtf8(title));
    }

    WString Window::GetText()
    {
        return text_;
    }

    std::shared_ptr<Window> Window::GetParent()
    {
        return parent.lock();
    }

    // Moves the window from the old parent's list to the new one's, so it is never in both; null
    // makes it a window without a parent.
    void Window::SetParent(std::shared_ptr<Window> newparent)
    {
        std::shared_ptr<Window> current = parent.lock();
        if (current == newparent) return;
        // The old parent's list may hold the last other reference; this one keeps the window alive
        // once it is erased there.
        std::shared_ptr<Window> self = std::static_pointer_cast<Window>(Self());
        if (current)
        {
            auto& list = current->children_;
            for (auto it = list.begin(); it != list.end(); ++it)
                if (*it == self)
                {
                    list.erase(it);
                    break;
                }
        }
        if (newparent) newparent->children_.push_back(self);
        parent = newparent;
        if (handle) Platform::SetNativeOwner(handle, newparent ? newparent->handle : nullptr);
    }

    // Kind 0 hides the pointer and keeps the cursor chosen before. Kinds 10 to 12 are recorded
    // without any other effect, and an unknown kind keeps the current cursor. Each kind that gets
    // past the switch also makes a hidden pointer visible again.
    void Window::SetCursor(int kind)
    {
        using Platform::SystemCursor;
        cursorkind = kind;
        Platform::NativeCursor* chosen = cursor;
        switch (kind)
        {
        case 0: HideMouse(); return;
        case 1: chosen = Platform::GetSystemCursor(SystemCursor::Arrow); break;
        case 2: chosen = Platform::GetSystemCursor(SystemCursor::Hand); break;
        case 3: chosen = Platform::GetSystemCursor(SystemCursor::Cross); break;
        case 4: chosen = Platform::GetSystemCursor(SystemCursor::TextBeam); break;
        case 5: chosen = Platform::GetSystemCursor(SystemCursor::SizeNorthSouth); break;
        case 6: chosen = Platform::GetSystemCursor(SystemCursor::SizeWestEast); break;
        case 7: chosen = Platform::GetSystemCursor(SystemCursor::SizeNorthEastSouthWest); break;
        case 8: chosen = Platform::GetSystemCursor(SystemCursor::SizeNorthWestSouthEast); break;
        case 9: chosen = Platform::GetSystemCursor(SystemCursor::SizeAll); break;
        // The drag-and-drop cursors come from a system library this
        // platform does not have.
        case 10:
        case 11:
        case 12: return;
        default: break;
        }
        cursor = chosen;
        // The pointer's shape is changed at once only while it is over this window; otherwise the
        // MouseEnter message applies the stored cursor later.
        if (handle && Platform::NativeWindowUnderPointer() == handle) Platform::SetActiveCursor(cursor);
        if (!cursorvisible)
        {
            cursorvisible = true;
            Platform::ShowPointer(true);
        }
    }

    // Unlike the version that takes a kind, this one leaves a hidden pointer hidden, and setting
    // the same cursor again does nothing.
    void Window::SetCursor(Platform::NativeCursor* nativecursor)
    {
        if (cursorkind == WindowDetail::NativeCursorKind && cursor == nativecursor) return;
        cursorkind = WindowDetail::NativeCursorKind;
        cursor = nativecursor;
        if (handle && Platform::NativeWindowUnderPointer() == handle) Platform::SetActiveCursor(cursor);
    }

    // Listeners of EVENT_WINDOWPAINT draw between the begin and the end of the paint, so the event
    // has to be emitted inside this pair.
    void Window::Paint(int x, int y, int width, int height)
    {
        BeginPainting(x, y, width, height);
        // A listener that throws still ends the paint.
        struct Ending
        {
            Window* window;
            ~Ending() { window->EndPainting(); }
        } ending{this};
        ProcessEvent(EVENT_WINDOWPAINT, 0, x, y, width, height);
    }

    iVec4 Window::GetBorders()
    {
        // The window manager's frame is all visible here: there are no
        // invisible margins around it.
        Locked guard(*mutex);
        return iVec4(0, 0, 0, 0);
    }

    std::shared_ptr<Framebuffer> Window::GetFramebuffer()
    {
        // The window holds its framebuffer weakly, so this is null once the framebuffer is gone.
        return framebuffer.lock();
    }

    // Returns the size from the last measurement and does not ask the system, as GetPosition does.
    iVec2 Window::GetSize()
    {
        return size_;
    }

    iVec2 Window::ClientSize()
    {
        return iVec2(clientrect.z - clientrect.x, clientrect.w - clientrect.y);
    }

    // Measures first, because a move message refreshes only the rectangles: position_ changes just
    // here and in SetShape.
    iVec2 Window::GetPosition()
    {
        RefreshRects();
        position_ = iVec2(outerrect.x, outerrect.y);
        return position_;
    }

    void Window::SetMousePosition(const iVec2& point)
    {
        SetMousePosition(point.x, point.y);
    }

    void Window::SetMousePosition(int x, int y)
    {
        if (handle) Platform::WarpPointer(handle, x, y);
    }

    // Records itself as the focus window at once, so a FocusGained message handled after this
    // finds it there and emits no select event.
    void Window::Activate()
    {
        Locked guard(*mutex);
        if (handle) Platform::ActivateNativeWindow(handle);
        if (Core::GameEngine* engine = Core::GameEngine::Get())
            engine->focuswindow = std::static_pointer_cast<Window>(Self());
    }

    // Sets the outer rectangle, frame included, and works without a native window by storing the
    // values alone. It emits a paint but no size event: that follows from the native SizeChanged
    // message.
    void Window::SetShape(int x, int y, int width, int height)
    {
        // A minimized or maximized window is restored first, so that the new shape applies to its
        // normal state.
        if (minimized || maximized)
        {
            if (handle) Platform::RestoreNativeWindow(handle);
            minimized = maximized = false;
        }
        Core::GameEngine* engine = Core::GameEngine::Get();
        if (iVec2(width, height) != size_ && !framebuffer.expired() && engine && engine->multithreaded)
            RuntimeError(WString("Cannot change the size of a window that has a framebuffer in a multithreaded application."));
        position_ = iVec2(x, y);
        size_ = iVec2(width, height);
        outerrect = iVec4(x, y, Core::SaturatingAdd(x, width), Core::SaturatingAdd(y, height));
        if (!handle) return;
        if (style_ & WINDOW_FULLSCREEN)
        {
            int monitor = display_ ? display_->GetMonitor().index : 0;
            // A fullscreen window can only take a size the monitor has a mode for. For other sizes
            // the native window stays as it is, and the refresh below puts the measured size back
            // in size_.
            if (Platform::HasFullscreenMode(monitor, width, height))
            {
                displaymode = iVec2(width, height);
                if (engine && engine->fullscreenwindow == handle)
                    Platform::ChangeFullscreenMode(handle, monitor, width, height);
            }
        }
        else
        {
            Platform::SetNativeOuterRect(handle, x, y, width, height);
        }
        // Replaces the requested numbers with what the system made of them, before listeners
        // paint.
        RefreshRects();
        Paint(0, 0, width, height);
    }

    void Window::SetMinSize(int width, int height)
    {
        minsize = iVec2(width, height);
        if (handle) Platform::SetNativeMinimumSize(handle, width, height);
    }

    void Window::Minimize()
    {
        if (handle) Platform::MinimizeNativeWindow(handle);
        // Set here without waiting for the native message. Wherever minimized and maximized
        // change, they change together, so they are never both true.
        minimized = true;
        maximized = false;
    }

    void Window::Maximize()
    {
        if (handle) Platform::MaximizeNativeWindow(handle);
        maximized = true;
        minimized = false;
    }

    void Window::Restore()
    {
        // Does nothing on a window in its normal state.
        if (!minimized && !maximized) return;
        if (handle) Platform::RestoreNativeWindow(handle);
        minimized = maximized = false;
    }

    bool Window::Minimized()
    {
        return minimized;
    }

    bool Window::Maximized()
    {
        return maximized;
    }

    void Window::SetHidden(bool hide)
    {
        if (hide)
        {
            {
                Locked guard(*mutex);
                hidden = true;
                if (handle) Platform::ShowNativeWindow(handle, false);
            }
            // Releases may not reach a hidden window, and its keys and buttons would then seem
            // held when it is shown again.
            FlushKeys();
            FlushMouse();
        }
        else
        {
            Locked guard(*mutex);
            hidden = false;
            iVec2 client = ClientSize();
            // Painted before the native window is shown, so that it appears with its contents
            // already drawn.
            Paint(0, 0, client.x, client.y);
            if (handle) Platform::ShowNativeWindow(handle, true);
        }
    }

    bool Window::GetHidden()
    {
        return hidden;
    }

    Platform::NativeWindow* Window::GetHandle()
    {
        return handle;
    }

    void Window::HideMouse()
    {
        // The platform is told only when the state changes, so calls to hide and show stay paired
        // however often this is called.
        if (!cursorvisible) return;
        cursorvisible = false;
        Platform::ShowPointer(false);
    }

    void Window::ShowMouse()
    {
        if (!cursorvisible)
        {
            cursorvisible = true;
            Platform::ShowPointer(true);
        }
        // Clears the input even when the pointer was visible all along.
        FlushMouse();
        FlushKeys();
    }

    // Forgets held keys as well as hits. If a key is still held, its next repeat message looks
    // like a first press and counts as a new hit.
    void Window::FlushKeys()
    {
        keydown.fill(false);
        keyhit.fill(false);
    }

    void Window::FlushMouse()
    {
        // The raw motion is reset only here; reading it with GetMouseAxis leaves it as it is.
        rawmotionx = rawmotiony = 0.0f;
        wheel = 0.0f;
        wheelsteps = 0;
        mousedown.fill(false);
        mousehit.fill(false);
    }

    namespace WindowDetail
    {
        // Codes come from callers and scripts: only those inside the flag
        // arrays are read or cleared.
        template <size_t N>
        bool TakeFlag(std::array<bool, N>& flags, int code, bool clear)
        {
            if (code < 0 || code >= static_cast<int>(N)) return false;
            bool value = flags[static_cast<size_t>(code)];
            if (clear) flags[static_cast<size_t>(code)] = false;
            return value;
        }
    }

    // Pumps first, so that presses and releases still waiting in the system count. A key pressed
    // and released within one pump reads as not down here, while KeyHit still reports it.
    bool Window::KeyDown(int key)
    {
        PumpMessages();
        return WindowDetail::TakeFlag(keydown, key, false);
    }

    // Clears the flag it reads, so one press is reported to one caller only.
    bool Window::KeyHit(int key)
    {
        PumpMessages();
        return WindowDetail::TakeFlag(keyhit, key, true);
    }

    bool Window::MouseDown(int button)
    {
        PumpMessages();
        return WindowDetail::TakeFlag(mousedown, button, false);
    }

    bool Window::MouseHit(int button)
    {
        PumpMessages();
        return WindowDetail::TakeFlag(mousehit, button, true);
    }

    // Asks the system for the pointer instead of pumping messages: a pointer at 500, 400 over a
    // client area starting at 100, 130 gives 400, 270. The result is also stored as the last
    // position, so a MouseMove message for that same point emits no event. The third component is
    // the wheel total in whole steps.
    iVec3 Window::GetMousePosition()
    {
        Locked guard(*mutex);
        if (handle)
        {
            int pointerx, pointery, x, y, width, height;
            Platform::GetPointerPosition(pointerx, pointery);
            Platform::GetNativeClientArea(handle, x, y, width, height);
            lastmouseposition = iVec2(pointerx - x, pointery - y);
        }
        return iVec3(lastmouseposition.x, lastmouseposition.y, wheelsteps);
    }

    // Returns the motion summed since the last FlushMouse: 30 units with a divisor of 10 give 3.
    // The wheel is not divided. The divisor must not be 0.
    Vec3 Window::GetMouseAxis(int divisor)
    {
        PumpMessages();
        float scale = 1.0f / static_cast<float>(divisor);
        return Vec3(rawmotionx * scale, rawmotiony * scale, wheel);
    }

    void Window::PumpMessages()
    {
        // A listener called during the pump may ask for KeyDown or Closed, which pump too; the
        // flag turns that inner call into a plain return.
        if (pumping) return;
        pumping = true;
        // Clears the flag even when a listener throws; otherwise the window would never pump
        // again.
        struct Reset
        {
            bool& flag;
            ~Reset() { flag = false; }
        } reset{pumping};
        Platform::PumpMessages();
        // A child may drop out of the list while its messages are handled.
        std::vector<std::shared_ptr<Window>> list = children_;
        for (const auto& child : list) child->PumpMessages();
    }

    // Reports a close request once and forgets it. The window itself stays open until its owner
    // lets it go.
    bool Window::Closed()
    {
        PumpMessages();
        bool result = closed;
        closed = false;
        return result;
    }

    void Window::ProcessEvent(int id, int data, int x, int y, int width, int height)
    {
        EmitEvent(EventId(id), Self(), data, x, y, width, height);
    }

    // The single entry for native messages. Quit and timer messages belong to no window and are
    // dealt with first; the others go to the window found by its native handle.
    void Window::HandleNativeMessage(const Platform::WindowMessage& message)
    {
        if (message.kind == Platform::MessageKind::Quit)
        {
            EmitEvent(EVENT_QUIT);
            return;
        }
        Core::GameEngine* engine = Core::GameEngine::Existing();
        if (!engine) return;
        if (message.kind == Platform::MessageKind::Timer)
        {
            Timer::Tick(message.data, message.serial);
            return;
        }
        // Messages for a native window that is not in the table, or whose object has died, are
        // dropped. The lock below keeps the window alive while its listeners run.
        auto found = engine->windowtable.find(message.window);
        if (found == engine->windowtable.end()) return;
        if (std::shared_ptr<Window> window = found->second.lock()) window->Handle(message);
    }

    void Window::Handle(const Platform::WindowMessage& message)
    {
        using Platform::MessageKind;
        std::shared_ptr<Object> self = Self();
        switch (message.kind)
        {
        case MessageKind::Moved:
            // A minimized window keeps the rectangles it had before.
            if (!minimized) RefreshRects();
            // Listeners follow a move as it happens; nothing is queued.
            EmitEvent(Event(EVENT_WINDOWMOVE, self, 0, iVec2(message.x, message.y), iVec2(0, 0), nullptr, WString()),
                      false);
            break;
        case MessageKind::SizeChanged:
        {
            RefreshRects();
            iVec2 client(message.width, message.height);
            // While Initialize is still settling the shape, sizes are measured but not reported.
            if (!ready) break;
            // Only a changed client size is reported. Maximized compares with the same field, so
            // when both messages arrive for one change, the first emits the event and the second
            // stays silent.
            if (client != reportedclientsize)
            {
                reportedclientsize = client;
                ProcessEvent(EVENT_WINDOWSIZE, 0, 0, 0, client.x, client.y);
            }
            break;
        }
        case MessageKind::Minimized:
            RefreshRects();
            minimized = true;
            maximized = false;
            break;
        case MessageKind::Maximized:
        {
            RefreshRects();
            maximized = true;
            minimized = false;
            iVec2 client = ClientSize();
            size_ = client;
            if (client != reportedclientsize)
            {
                reportedclientsize = client;
                ProcessEvent(EVENT_WINDOWSIZE, 0, 0, 0, client.x, client.y);
            }
            break;
        }
        case MessageKind::Restored:
            RefreshRects();
            // Emits nothing itself; a size event comes only with a SizeChanged message.
            minimized = maximized = false;
            break;
        case MessageKind::FocusGained:
        {
            Core::GameEngine* engine = Core::GameEngine::Existing();
            if (!engine) break;
            std::shared_ptr<Window> previous = engine->focuswindow.lock();
            if (previous.get() == this) break;
            // The window has the focus already. Activating it again here
            // would answer focus messages still queued from earlier changes
            // with new ones, and two windows would pass the focus back and
            // forth for ever.
            engine->focuswindow = std::static_pointer_cast<Window>(self);
            // The window that had the focus hears of its loss before this one hears of its gain.
            if (previous) EmitEvent(EVENT_WINDOWDESELECT, previous);
            EmitEvent(EVENT_WINDOWSELECT, self);
            break;
        }
        case MessageKind::FocusLost:
            ProcessEvent(EVENT_WINDOWDESELECT, 0, 0, 0, 0, 0);
            // Keys released while another window has the focus are not reported here, so they
            // would stay down. The event above goes first, and its listeners can still see the old
            // state.
            FlushKeys();
            FlushMouse();
            break;
        case MessageKind::Close:
            closed = true;
            EmitEvent(EVENT_WINDOWCLOSE, self);
            break;
        case MessageKind::Exposed:
        {
            // The renderer owns what a window with a framebuffer shows.
            if (!framebuffer.expired()) break;
            RefreshRects();
            iVec2 client = ClientSize();
            Paint(0, 0, client.x, client.y);
            break;
        }
        case MessageKind::MouseEnter:
            // SetCursor changes the pointer only while it is over the window, so a cursor chosen
            // from elsewhere takes effect here.
            if (cursor && cursorvisible) Platform::SetActiveCursor(cursor);
            break;
        case MessageKind::MouseLeave:
        {
            // The flag is set by a move event, so a stay in the window without one ends without a
            // leave event.
            if (!tracking) break;
            ProcessEvent(EVENT_MOUSELEAVE, 0, 0, 0, 0, 0);
            // Asked from the system, so the last move of the stay can carry a point outside the
            // client area.
            iVec3 pointer = GetMousePosition();
            ProcessEvent(EVENT_MOUSEMOVE, 0, pointer.x, pointer.y, 0, 0);
            tracking = false;
            break;
        }
        case MessageKind::KeyDown:
        case MessageKind::KeyUp: HandleKey(message); break;
        case MessageKind::Text: HandleText(message); break;
        case MessageKind::MouseMove:
            // Raw motion counts even when the pointer cannot move, as at the edge of the screen,
            // so it is added before the position check.
            rawmotionx += message.dx;
            rawmotiony += message.dy;
            if (iVec2(message.x, message.y) == lastmouseposition) break;
            lastmouseposition = iVec2(message.x, message.y);
            ProcessEvent(EVENT_MOUSEMOVE, 0, message.x, message.y, 0, 0);
            tracking = true;
            break;
        case MessageKind::MouseDown:
        case MessageKind::MouseUp: HandleMouseButton(message); break;
        case MessageKind::MouseWheel: HandleWheel(message); break;
        case MessageKind::DropFile:
            // Files dropped on a window without this style are ignored.
            if (style_ & WINDOW_ACCEPTFILES)
                EmitEvent(EventId(WindowDetail::EventDroppedFile), self, 0, message.x, message.y, 0, 0, nullptr,
                          WString(message.text.c_str()));
            break;
        default: break;
        }
    }

    // Updates the flags of a key, then emits its events. A code outside 0 to 255 has no flags, so
    // it still gives key events but is never seen as held or repeating.
    void Window::HandleKey(const Platform::WindowMessage& message)
    {
        const int code = message.data;
        const bool known = code >= 0 && code < 256;
        if (message.kind == Platform::MessageKind::KeyUp)
        {
            if (known) keydown[static_cast<size_t>(code)] = false;
            ProcessEvent(EVENT_KEYUP, code, 0, 0, 0, 0);
            return;
        }
        // A key that is already down is repeating; only the first press is a hit.
        const bool repeat = known && keydown[static_cast<size_t>(code)];
        if (known && !repeat)
        {
            // Set before the event goes out, so a listener that asks for KeyDown or KeyHit already
            // sees this press.
            keydown[static_cast<size_t>(code)] = true;
            keyhit[static_cast<size_t>(code)] = true;
        }
        ProcessEvent(repeat ? EventId(WindowDetail::EventKeyRepeat) : EVENT_KEYDOWN, code, 0, 0, 0, 0);
        // The windowing system types no control characters, so the ones
        // applications handle come from their keys here.
        int character = 0;
        // Repeats pass through here too, so holding backspace keeps deleting. Control together
        // with Alt is left out because many keyboard layouts type characters with that pair.
        if (code == KEY_BACKSPACE)
            character = 8;
        else if (message.control && !message.alt)
        {
            switch (code)
            {
            case KEY_C: character = 3; break;
            case KEY_V: character = 22; break;
            case KEY_X: character = 24; break;
            case KEY_Z: character = 26; break;
            default: break;
            }
        }
        if (character) ProcessEvent(EVENT_KEYCHAR, character, 0, 0, 0, 0);
    }

    void Window::HandleText(const Platform::WindowMessage& message)
    {
        // One event per UTF-16 unit, as the text arrives.
        for (char16_t unit : Core::Utf8ToUtf16(message.text))
        {
            // Lets printable characters through, and of the control characters only the five that
            // HandleKey can emit; tab and enter reach listeners as key events. A character beyond
            // the 16-bit range comes as two events: U+1F600 gives 0xD83D and then 0xDE00.
            if (unit >= 32 || unit == 3 || unit == 8 || unit == 22 || unit == 24 || unit == 26)
                ProcessEvent(EVENT_KEYCHAR, unit, 0, 0, 0, 0);
        }
    }

    void Window::HandleMouseButton(const Platform::WindowMessage& message)
    {
        const int button = message.data;
        // Button 0 and numbers past the flag arrays are dropped without an event, as the number is
        // used as an index below.
        if (button <= 0 || button >= static_cast<int>(mousedown.size())) return;
        const size_t b = static_cast<size_t>(button);
        const int x = message.x, y = message.y;
        if (message.kind == Platform::MessageKind::MouseUp)
        {
            mousedown[b] = false;
            ProcessEvent(EVENT_MOUSEUP, button, x, y, 0, 0);
            return;
        }
        // Every second click of a run is a double click; the press between
        // two double clicks may be the third of a triple click.
        if (message.clicks >= 2 && message.clicks % 2 == 0)
        {
            const bool extra = button == 5 || button == 6;
            // Kept for the triple click test on the next press. In a run of four clicks, the
            // second and fourth come here, while the first and third take the path below.
            clickpositions[b] = iVec2(x, y);
            clicktimes[b] = Millisecs();
            clickpending[b] = true;
            // For the other buttons the second press of a double click gives events and a hit, but
            // does not count as held.
            if (extra) mousedown[b] = true;
            ProcessEvent(EVENT_MOUSEDOWN, button, x, y, 0, 0);
            ProcessEvent(EVENT_DOUBLECLICK, button, x, y, 0, 0);
            mousehit[b] = true;
            return;
        }
        std::shared_ptr<Window> owner = parent.lock();
        // A child window without a title bar does not take the focus from its parent when it is
        // clicked.
        if (!owner || (style_ & WINDOW_TITLEBAR))
        {
            Core::GameEngine* engine = Core::GameEngine::Existing();
            if (engine && engine->focuswindow.lock().get() != this) Activate();
        }
        mousedown[b] = true;
        ProcessEvent(EVENT_MOUSEDOWN, button, x, y, 0, 0);
        // Set after the event, so a listener of EVENT_MOUSEDOWN that asks for MouseHit does not
        // take this press away from later polling.
        mousehit[b] = true;
        // Buttons share their numbers with key codes, so KeyHit with KEY_LBUTTON reports a left
        // press as well. The double click path above does not set this.
        keyhit[b] = true;
        // The clock may read 0 early in the process, so a flag, not the
        // time, tells whether a double click is pending.
        if (clickpending[b] && clickpositions[b] == iVec2(x, y) &&
            Millisecs() - clicktimes[b] <= static_cast<uint64_t>(Platform::DoubleClickTime()))
        {
            // Clears the pending double click, so that it leads to one triple click at most. The
            // press had to be at exactly the same point and within the system's double click time.
            clicktimes[b] = 0;
            clickpending[b] = false;
            ProcessEvent(EVENT_TRIPLECLICK, button, x, y, 0, 0);
        }
    }

    // Keeps a fractional wheel total and reports it twice: each visible change in hundredths, and
    // whole steps when the rounded total changes. Data of 30 on a wheel at 0 lowers the total by
    // 0.25, which gives a fine event with -25 and no step. By the fourth such message the total is
    // -1, and one step of -1 has been reported.
    void Window::HandleWheel(const Platform::WindowMessage& message)
    {
        const float before = wheel;
        const int stepsbefore = Round(wheel);
        wheel = wheel - static_cast<float>(message.data) * 0.008333334f;
        if (wheel != before)
        {
            int fine = Round((wheel - before) * 100.0f);
            if (fine != 0) ProcessEvent(WindowDetail::EventFineWheel, fine, message.x, message.y, 0, 0);
        }
        const int steps = Round(wheel);
        if (steps != stepsbefore)
        {
            // Stores the rounded total, which GetMousePosition returns, while the event carries
            // only the change.
            wheelsteps = steps;
            ProcessEvent(EVENT_MOUSEWHEEL, steps - stepsbefore, message.x, message.y, 0, 0);
        }
    }

    namespace WindowDetail
    {
        std::shared_ptr<Window> MakeWindow(std::shared_ptr<Display> display, const WString& title, int x, int y,
                                           int width, int height, int style, std::shared_ptr<Window> parent)
        {
            // Must be owned by a shared pointer before Initialize runs, since Initialize puts
            // shared pointers to it in the engine's and the parent's lists. On failure the
            // destructor cleans up whatever was made.
            auto window = std::make_shared<Window>();
            if (!window->Initialize(std::move(display), title, x, y, width, height, style, std::move(parent)))
                return nullptr;
            return window;
        }
    }

    std::shared_ptr<Window> CreateWindow(const WString& title, int x, int y, int width, int height,
                                         std::shared_ptr<Display> display, int style)
    {
        // Without a display the first one listed is used; with none at all there is no window.
        if (!display)
        {
            std::vector<std::shared_ptr<Display>> displays = GetDisplays();
            if (displays.empty()) return nullptr;
            display = displays.front();
        }
        return WindowDetail::MakeWindow(display, title, x, y, width, height, style, nullptr);
    }

    std::shared_ptr<Window> CreateWindow(const WString& title, int x, int y, int width, int height,
                                         std::shared_ptr<Window> parent, int style)
    {
        // A missing parent leaves the window without a display, which Initialize refuses.
        std::shared_ptr<Display> display = parent ? parent->display : nullptr;
        // The window opens on its parent's display, and its position counts from that display's
        // corner, not from the parent.
        return WindowDetail::MakeWindow(display, title, x, y, width, height, style, parent);
    }

    std::shared_ptr<Window> ActiveWindow()
    {
        // Asks the system who has the focus instead of reading the engine's focuswindow, so the
        // result is null while the focus is outside the engine's windows or video is not running.
        Platform::NativeWindow* focused = Platform::VideoReady() ? Platform::FocusedNativeWindow() : nullptr;
        Core::GameEngine* engine = Core::GameEngine::Existing();
        if (!focused || !engine) return nullptr;
        for (const auto& entry : engine->windows)
            if (auto window = entry.lock(); window && window->GetHandle() == focused) return window;
        return nullptr;
    }

    // Goes from one client area to the screen and on to the other; a null window stands for screen
    // coordinates. With client areas at 100, 130 and 300, 200, the point 10, 10 becomes 110, 140
    // on the screen and then -190, -60.
    iVec2 TransformWindowPoint(const iVec2& point, std::shared_ptr<Window> from, std::shared_ptr<Window> to)
    {
        iVec2 result = point;
        int x, y, width, height;
        if (from && from->GetHandle())
        {
            Platform::GetNativeClientArea(from->GetHandle(), x, y, width, height);
            result = result + iVec2(x, y);
        }
        if (to && to->GetHandle())
        {
            Platform::GetNativeClientArea(to->GetHandle(), x, y, width, height);
            result = result - iVec2(x, y);
        }
        return result;
    }

    iVec2 TransformWindowPoint(int x, int y, std::shared_ptr<Window> from, std::shared_ptr<Window> to)
    {
        return TransformWindowPoint(iVec2(x, y), std::move(from), std::move(to));
    }
}
