#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "Core/Object.h"
#include "Core/WString.h"
#include "Math/Vec3.h"
#include "Math/iVec2.h"
#include "Math/iVec3.h"
#include "Math/iVec4.h"

namespace Veltrane::Platform
{
    struct Canvas;
    struct CanvasFont;
}

namespace Veltrane
{
    class Display;
    class Font;
    class Framebuffer;
    class Mutex;

    namespace Core
    {
        struct WindowDrawingState;
    }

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
        // Clears the key-down and key-hit flags.
        void FlushKeys();
        // Clears the raw motion, the wheel and the mouse-button flags (not
        // the last mouse position).
        void FlushMouse();

        // Input polling. Each first handles the pending messages. Key codes
        // outside 0 to 255 and button codes outside 0 to 6 give false.
        // Whether the key is held.
        bool KeyDown(int key);
        // Whether the key (or the mouse button of that code) was pressed
        // since the last call; repeats do not count.
        bool KeyHit(int key);
        bool MouseDown(int button);
        bool MouseHit(int button);
        // The pointer in client coordinates, and the wheel in whole steps.
        iVec3 GetMousePosition();
        // The mouse's motion since the last FlushMouse divided by the
        // divisor, and the wheel position in notches (z).
        Vec3 GetMouseAxis(int divisor = 1000);

        // Handles the messages waiting for this thread's windows, then those
        // of this window's children; a nested call returns at once.
        void PumpMessages();
        // Pumps, then tells whether the window was asked to close since the
        // last call.
        bool Closed();

        // Hands an input event to the window's listeners: emits it with the
        // window as source.
        void ProcessEvent(int id, int data, int x, int y, int width, int height);

        // Native drawing, used by widget interfaces while a paint is
        // dispatched (text flags: Core/WindowDrawing.h). Outside a paint the
        // drawing goes straight to the window. Boxes of no or negative size
        // draw nothing.

        // Asks for a repaint of the rectangle later, from the message loop.
        void Invalidate(int x, int y, int width, int height);
        // Paints go through a back buffer, which is copied to the window.
        void SetDoubleBuffered(bool doublebuffered);
        // `which` 0 sets the foreground colour (shapes and text), 1 the
        // background colour (the far end of gradients); channels 0 to 255.
        void SetColor(int red, int green, int blue, int which = 0);
        // The foreground's alpha, used only by square fills (255 at first).
        void SetForegroundAlpha(int alpha);
        // While on, drawing is clipped to the clip region (x, y, width, height).
        void SetClipping(bool clipping);
        bool GetClipping();
        iVec4 GetClipRegion();
        void SetClipRegion(int x, int y, int width, int height);
        void SetClipRegion(const iVec4& region);
        // Selects the interface font scaled by `size` (1: the system's
        // menu size), bold when `bold` is not 0; false when it cannot be made.
        bool SelectFont(float size, int bold);
        // Height of a line of text, without and with the font's leading. A
        // null font stands for the interface font at (size, bold); a Font
        // object's own face is used at the size truncated to whole pixels.
        int GetFontHeight(std::shared_ptr<Font> font, float size, int bold);
        int GetLineHeight(std::shared_ptr<Font> font, float size, int bold);
        // Width in pixels of the text's widest line; measured once per font,
        // size, boldness and text.
        int GetTextWidth(std::shared_ptr<Font> font, float size, int bold, const WString& text);
        // Kind 0 fills, 1 outlines, 2 fills with a vertical gradient from the
        // foreground to the background colour; a radius rounds the corners
        // (at most half the width and half the height).
        void DrawRect(int x, int y, int width, int height, int kind = 0, int radius = 0);
        // Draws the text in the box with the foreground colour and the
        // selected font; tabs expand, line breaks start new lines.
        void DrawText(const WString& text, int x, int y, int width, int height, int flags = 0);
        // Forgets the fonts and the measured widths (the DPI changed).
        void FreeFonts();
        // The outer frame as last read from the system: left, top, right,
        // bottom in screen coordinates.
        const iVec4& OuterRect() const { return outerrect; }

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

        // Input state. Key flags are indexed by key code, mouse flags by
        // button code; a button press also sets the key-hit flag of its code.
        std::array<bool, 256> keydown{};
        std::array<bool, 256> keyhit{};
        std::array<bool, 7> mousedown{};
        std::array<bool, 7> mousehit{};
        iVec2 lastmouseposition;
        // In notches, falling as the wheel turns away from the user.
        float wheel = 0.0f;
        int wheelsteps = 0;
        float rawmotionx = 0.0f;
        float rawmotiony = 0.0f;
        // Per button: where and when its last double click was, and whether
        // a third click could still make it a triple click.
        std::array<iVec2, 7> clickpositions{};
        std::array<uint64_t, 7> clicktimes{};
        std::array<bool, 7> clickpending{};
        // A mouse-leave message is wanted.
        bool tracking = false;

        void RefreshRects();
        void Handle(const Platform::WindowMessage& message);
        void HandleKey(const Platform::WindowMessage& message);
        void HandleText(const Platform::WindowMessage& message);
        void HandleMouseButton(const Platform::WindowMessage& message);
        void HandleWheel(const Platform::WindowMessage& message);

        std::unique_ptr<Core::WindowDrawingState> drawing;

        // Around the dispatch of a paint: the back buffer and the clip.
        void BeginPainting(int x, int y, int width, int height);
        void EndPainting();
        // Where drawing goes now; null when there is nowhere to draw.
        Platform::Canvas* DrawingTarget();
        // After drawing outside a paint: shows the rectangle on the window.
        void ShowDrawn(int x, int y, int width, int height);
        // The clip for shapes, or false for none.
        bool ShapeClip(iVec4& clip);
        Platform::CanvasFont* SelectedFont();
        bool SelectFontOf(const std::shared_ptr<Font>& font, float size, int bold);

        friend std::shared_ptr<Framebuffer> CreateFramebuffer(std::shared_ptr<Window> window);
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
