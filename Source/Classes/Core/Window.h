#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Core/Object.h"
#include "Core/WString.h"
#include "Math/iVec2.h"
#include "Math/iVec4.h"

namespace Veltrane
{
    class Display;
    class Framebuffer;
    class Mutex;

    namespace Platform
    {
        struct NativeWindow;
        struct NativeCursor;
        struct WindowMessage;
    }

    // The bits of CreateWindow's style argument.
    enum WindowStyles : int32_t
    {
        WINDOW_TITLEBAR = 1,        // a frame with a caption; otherwise borderless
        WINDOW_RESIZABLE = 2,       // a sizing border and the minimise and maximise boxes
        WINDOW_HIDDEN = 64,         // neither shown nor activated at creation
        WINDOW_ACCEPTFILES = 128,   // files can be dropped on the window
        WINDOW_CENTER = 512,        // centred on its display (not with WINDOW_FULLSCREEN)
        WINDOW_FULLSCREEN = 1024,   // the display switches to a mode of the window's size
        WINDOW_CHILD = 4096,        // with a parent: kept with it like any owned window
        WINDOW_CLIENTCOORDS = 32768, // width and height give the client area, not the outer frame
    };

    // A native window: made by CreateWindow, tracked by the engine, its
    // messages turned into events. Positions and sizes are physical pixels;
    // positions are in screen coordinates unless said otherwise.
    class Window : public Object
    {
    public:
        Window();
        ~Window() override;

        // Read-only views.
        const WString& text;
        const std::shared_ptr<Display>& display;
        const std::vector<std::shared_ptr<Window>>& children;
        const iVec2& size;     // the outer size
        const iVec2& position; // the outer frame's top-left corner
        const int32_t& style;

        // Makes the native window; false when that fails (a window is only
        // handed out when this returned true). A null display raises "A
        // display is required.".
        virtual bool Initialize(std::shared_ptr<Display> display, const WString& title, int x, int y, int width,
                                int height, int style, std::shared_ptr<Window> parent);
        // Input to the window is on, or ignored.
        virtual void Enable();
        virtual void Disable();
        virtual void SetText(const WString& text);
        virtual WString GetText();
        // The live parent, or null.
        virtual std::shared_ptr<Window> GetParent();
        virtual void SetParent(std::shared_ptr<Window> parent);
        // 0 hides the pointer; 1 arrow, 2 hand, 3 cross, 4 text beam, 5 to 9
        // sizing arrows (north-south, west-east, north-east to south-west,
        // north-west to south-east, four-way). Other kinds keep the cursor.
        virtual void SetCursor(int kind);
        virtual void SetCursor(Platform::NativeCursor* cursor);
        // Paints a rectangle of the client area: EVENT_WINDOWPAINT goes out
        // with it.
        virtual void Paint(int x, int y, int width, int height);
        // The invisible frame margins: left, top, right, bottom.
        virtual iVec4 GetBorders();
        virtual std::shared_ptr<Framebuffer> GetFramebuffer();
        // The stored outer size.
        virtual iVec2 GetSize();
        // The client area's width and height.
        virtual iVec2 ClientSize();
        // The outer frame's top-left corner, read from the system.
        virtual iVec2 GetPosition();
        // Moves the pointer to a point of the client area.
        virtual void SetMousePosition(const iVec2& point);
        virtual void SetMousePosition(int x, int y);

        // Brings the window forward and gives it the keyboard focus.
        void Activate();
        // Moves and resizes the outer frame.
        void SetShape(int x, int y, int width, int height);
        // The smallest size the user can give the window.
        void SetMinSize(int width, int height);
        void SetMinSize(const iVec2& minimum) { SetMinSize(minimum.x, minimum.y); }
        void Minimize();
        void Maximize();
        // Only for a minimised or maximised window.
        void Restore();
        bool Minimized();
        bool Maximized();
        void SetHidden(bool hide);
        bool GetHidden();
        Platform::NativeWindow* GetHandle();
        void HideMouse();
        void ShowMouse();
        // Clears the key and the mouse state.
        void FlushKeys();
        void FlushMouse();

        // Handles the messages waiting for this thread's windows, then those
        // of this window's children; a nested call returns at once.
        void PumpMessages();
        // Pumps, then tells whether the window was asked to close since the
        // last call.
        bool Closed();

        // Hands an input event to the window's listeners: emits it with the
        // window as source.
        void ProcessEvent(int id, int data, int x, int y, int width, int height);

        LuaReference debug(lua_State* L) override;

        // "WindowClass", the window globals and the WINDOW_ constants.
        static void BindClass(lua_State* L);

        // Routes a native message to the engine window it belongs to.
        static void HandleNativeMessage(const Platform::WindowMessage& message);

    private:
        WString text_;
        std::shared_ptr<Display> display_;
        std::weak_ptr<Window> parent;
        std::vector<std::shared_ptr<Window>> children_;
        int32_t style_ = 0;
        iVec2 position_;
        iVec2 size_;
        iVec4 outerrect;  // left, top, right, bottom in screen coordinates
        iVec4 clientrect; // starts at (0, 0)
        iVec2 minsize;
        Platform::NativeWindow* handle = nullptr;
        bool hidden = false;
        bool closed = false;
        bool minimized = false;
        bool maximized = false;
        bool disabled = false;
        int cursorkind = 1;
        Platform::NativeCursor* cursor = nullptr;
        bool cursorvisible = true;
        iVec2 displaymode; // the size of the fullscreen mode
        std::weak_ptr<Framebuffer> framebuffer;
        std::shared_ptr<Mutex> mutex;
        // Set at the end of creation; the first size message before that is not reported.
        bool ready = false;
        bool pumping = false;
        // The client size last reported in a size event.
        iVec2 reportedclientsize;

        void RefreshRects();
        void Handle(const Platform::WindowMessage& message);
    };

    // A top-level window on the display (null: the first display); null
    // when the window cannot be made or there is no display.
    std::shared_ptr<Window> CreateWindow(const WString& title, int x, int y, int width, int height,
                                         std::shared_ptr<Display> display, int style);
    // A window owned by the parent, on the parent's display.
    std::shared_ptr<Window> CreateWindow(const WString& title, int x, int y, int width, int height,
                                         std::shared_ptr<Window> parent, int style);

    // The engine window with the keyboard focus, or null.
    std::shared_ptr<Window> ActiveWindow();

    // Converts a point from the client coordinates of `from` to those of
    // `to`; a null window stands for the screen.
    iVec2 TransformWindowPoint(const iVec2& point, std::shared_ptr<Window> from, std::shared_ptr<Window> to);
    iVec2 TransformWindowPoint(int x, int y, std::shared_ptr<Window> from, std::shared_ptr<Window> to);
}
