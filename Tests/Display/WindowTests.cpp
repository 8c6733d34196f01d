/*
 * Runs real windows on the virtual screen and checks their geometry, visibility, focus, parents,
 * closing and fullscreen handling, from C++ and from scripts. A typical test creates a window,
 * drains the events its creation caused, performs one operation, then compares the window's state
 * and the events that operation queued. The queue, the focus and the fullscreen window are shared
 * by the whole process, so most tests finish by draining, and what depends on focus is polled
 * because the system answers late. The helpers that read the queue also empty it, so the order in
 * which they are called matters.
 */
#include <SDL.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FileTestSupport.h"
#include "LuaTestSupport.h"
#include "Support/EngineTestSupport.h"

#include "Window/Display.h"
#include "Window/Events.h"
#include "Core/GameEngine.h"
#include "Window/Window.h"
#include "Platform/NativeWindow.h"

using namespace Veltrane;
using VeltraneTest::DrainEvents;

// The tests run on a virtual screen of 1920 x 1080 without a window
// manager, so windows have no frame: outer and client sizes agree.

namespace
{
    // Looked up afresh on each call; at() throws when there is no display instead of reading past
    // the end.
    std::shared_ptr<Display> Primary()
    {
        return GetDisplays().at(0);
    }

    // The queued events of one id from one source, after pumping.
    // The system answers focus changes by messages of its own: gives them up
    // to a second to arrive, handling events meanwhile.
    bool Eventually(const std::function<bool()>& condition)
    {
        for (int i = 0; i < 100; ++i)
        {
            DrainEvents();
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Empties the whole queue and keeps only the matches, in order. Events of other ids or sources
    // are lost, so a second call for another id finds only what was queued after the first.
    std::vector<Event> TakeEvents(EventId id, const std::shared_ptr<Object>& source)
    {
        std::vector<Event> found;
        while (PeekEvent())
        {
            Event event = WaitEvent();
            if (event.id == id && event.source == source) found.push_back(event);
        }
        return found;
    }
}

TEST(Windows, ACentredWindowSitsInTheMiddleOfItsDisplay)
{
    // The name appears in failure messages, to tell which round of the loop went wrong.
    struct Case
    {
        const char* name;
        int style;
    };
    for (const Case& c : {Case{"outer size", WINDOW_TITLEBAR | WINDOW_CENTER},
                          Case{"client size", WINDOW_TITLEBAR | WINDOW_CENTER | WINDOW_CLIENTCOORDS},
                          Case{"borderless", WINDOW_CENTER}})
    {
        SCOPED_TRACE(c.name);
        // The position 0, 0 must be overridden by the centring flag.
        std::shared_ptr<Window> window = CreateWindow("Animation", 0, 0, 1280, 720, Primary(), c.style);
        ASSERT_NE(window, nullptr);
        // Half of what the window leaves free: (1920 - 1280) / 2 = 320 and (1080 - 720) / 2 = 180.
        // Without a frame the three styles give the same numbers.
        EXPECT_EQ(window->GetPosition(), iVec2(320, 180));
        EXPECT_EQ(window->GetSize(), iVec2(1280, 720));
        EXPECT_EQ(window->ClientSize(), iVec2(1280, 720));
        EXPECT_EQ(window->position, iVec2(320, 180));
        EXPECT_EQ(window->size, iVec2(1280, 720));
        EXPECT_EQ(window->style, c.style);
        EXPECT_EQ(window->text, WString("Animation"));
        EXPECT_EQ(window->display, Primary());
        EXPECT_FALSE(window->GetHidden());
        EXPECT_TRUE(Platform::NativeWindowShown(window->GetHandle()));
        EXPECT_EQ(window->GetBorders(), iVec4(0, 0, 0, 0));
    }
    DrainEvents();
}

TEST(Windows, AWindowWithoutCentringTakesItsPositionOnTheDisplay)
{
    // The null pointer is typed because CreateWindow also accepts a parent window in this place,
    // where a null means something else: no display at all.
    std::shared_ptr<Window> window = CreateWindow("Placed", 40, 30, 300, 200, std::shared_ptr<Display>(), WINDOW_TITLEBAR);
    ASSERT_NE(window, nullptr) << "a null display means the first one";
    EXPECT_EQ(window->GetPosition(), iVec2(40, 30));
    EXPECT_EQ(window->ClientSize(), iVec2(300, 200));
    EXPECT_EQ(window->display, Primary());
    DrainEvents();
}

TEST(Windows, AHiddenWindowIsNeitherShownNorActivatedUntilShown)
{
    std::shared_ptr<Window> visible = CreateWindow("Visible", 0, 0, 200, 100, Primary(), WINDOW_TITLEBAR);
    ASSERT_NE(visible, nullptr);
    DrainEvents();
    // Waits until this window has the focus, so that the check further down can show the hidden
    // window did not take it.
    EXPECT_TRUE(Eventually([&] { return ActiveWindow() == visible; }));

    std::shared_ptr<Window> window =
        CreateWindow("Hidden", 10, 10, 200, 100, Primary(), WINDOW_TITLEBAR | WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr);
    DrainEvents();
    EXPECT_TRUE(window->GetHidden());
    EXPECT_FALSE(Platform::NativeWindowShown(window->GetHandle()));
    EXPECT_EQ(ActiveWindow(), visible) << "a hidden window takes no focus";
    EXPECT_EQ(window->ClientSize(), iVec2(200, 100));

    window->SetHidden(false);
    EXPECT_FALSE(window->GetHidden());
    EXPECT_TRUE(Platform::NativeWindowShown(window->GetHandle()));
    // Showing the window must have queued the paint by now; its size is that of the client area.
    std::vector<Event> paints = TakeEvents(EVENT_WINDOWPAINT, window);
    ASSERT_FALSE(paints.empty()) << "showing paints the client area";
    EXPECT_EQ(paints[0].size, iVec2(200, 100));

    window->SetHidden(true);
    EXPECT_TRUE(window->GetHidden());
    EXPECT_FALSE(Platform::NativeWindowShown(window->GetHandle()));
    DrainEvents();
}

TEST(Windows, ADisplayIsRequired)
{
    // Clears boxes recorded by earlier tests, so the count at the end covers only the two errors
    // provoked here.
    VeltraneTest::TakeRecordedBoxes();
    DrainEvents();
    // Initialised by hand, because CreateWindow would replace a null display by the first one and
    // never reach this error.
    auto window = std::make_shared<Window>();
    EXPECT_EQ(VeltraneTest::ErrorText([&] {
                  window->Initialize(nullptr, WString("No display"), 0, 0, 100, 100, WINDOW_TITLEBAR, nullptr);
              }),
              "A display is required.");
    // The error must come before any native window is made.
    EXPECT_EQ(window->GetHandle(), nullptr);
    // A null parent gives the window no display either.
    EXPECT_EQ(VeltraneTest::ErrorText([] {
                  CreateWindow("No parent", 0, 0, 100, 100, std::shared_ptr<Window>(), WINDOW_TITLEBAR);
              }),
              "A display is required.");
    EXPECT_EQ(VeltraneTest::TakeRecordedBoxes().size(), 2u);
    DrainEvents();
}

TEST(Windows, FullscreenNeedsOneOfTheDisplaysModes)
{
    std::shared_ptr<Display> display = Primary();
    // No display mode measures 1000 x 700, so the call returns null and must leave the engine
    // without a fullscreen window.
    EXPECT_EQ(CreateWindow("Odd size", 0, 0, 1000, 700, display, WINDOW_FULLSCREEN), nullptr);
    EXPECT_EQ(Core::GameEngine::Get()->fullscreenwindow, nullptr);

    {
        // The inner scope holds the window's owning pointer, so leaving it destroys the window and
        // the checks after it see the state that follows. The queue is drained inside the scope
        // because its events name the window as their source.
        std::shared_ptr<Window> window = CreateWindow("Full", 0, 0, 1920, 1080, display, WINDOW_FULLSCREEN);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(Core::GameEngine::Get()->fullscreenwindow, window->GetHandle());
        EXPECT_EQ(window->GetPosition(), iVec2(0, 0));
        EXPECT_EQ(window->ClientSize(), iVec2(1920, 1080));
        DrainEvents();
    }
    EXPECT_EQ(Core::GameEngine::Get()->fullscreenwindow, nullptr) << "destroying it gives the mode back";
    EXPECT_EQ(GetDisplays().at(0)->GetSize(), iVec2(1920, 1080));
    DrainEvents();
}

TEST(Windows, ShapeTitleAndStateChanges)
{
    std::shared_ptr<Window> window =
        CreateWindow("Shape", 0, 0, 400, 300, Primary(), WINDOW_TITLEBAR | WINDOW_RESIZABLE);
    ASSERT_NE(window, nullptr);
    DrainEvents();

    window->SetShape(100, 50, 640, 480);
    EXPECT_EQ(window->GetPosition(), iVec2(100, 50));
    EXPECT_EQ(window->GetSize(), iVec2(640, 480));
    EXPECT_EQ(window->ClientSize(), iVec2(640, 480));
    // Also throws away the size event of this first SetShape, which would otherwise turn up in the
    // check for an unchanged size below.
    std::vector<Event> paints = TakeEvents(EVENT_WINDOWPAINT, window);
    ASSERT_FALSE(paints.empty());
    EXPECT_EQ(paints[0].size, iVec2(640, 480));

    window->SetShape(100, 50, 640, 480);
    // Has any pending system messages handled first, so an unwanted size event would already be
    // queued when the next line looks for it.
    window->PumpMessages();
    EXPECT_TRUE(TakeEvents(EVENT_WINDOWSIZE, window).empty()) << "the same size again is no change";

    window->SetShape(0, 0, 500, 400);
    std::vector<Event> sizes = TakeEvents(EVENT_WINDOWSIZE, window);
    // One call to SetShape must give one size event, not one for the move and another for the
    // resize.
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes[0].size, iVec2(500, 400));

    window->SetText(WString("Shape"));
    EXPECT_EQ(window->GetText(), WString("Shape"));
    window->SetText(WString(u"Forme \u00e9"));
    EXPECT_EQ(window->GetText(), WString(u"Forme \u00e9"));

    // Restoring a window that is neither minimized nor maximized must change nothing.
    window->Restore();
    EXPECT_FALSE(window->Minimized());
    EXPECT_FALSE(window->Maximized());
    window->Minimize();
    EXPECT_TRUE(window->Minimized());
    EXPECT_FALSE(window->Maximized());
    // Goes straight from minimized to maximized, without a restore between them, to show that one
    // state replaces the other.
    window->Maximize();
    EXPECT_TRUE(window->Maximized());
    EXPECT_FALSE(window->Minimized());
    window->Restore();
    EXPECT_FALSE(window->Minimized());
    EXPECT_FALSE(window->Maximized());
    DrainEvents();
}

TEST(Windows, ShapesAtTheEdgesOfTheIntegerRangeAreClamped)
{
    std::shared_ptr<Window> window = CreateWindow("Edges", 0, 0, 300, 200, Primary(), WINDOW_TITLEBAR);
    ASSERT_NE(window, nullptr);
    // The right and bottom edges lie beyond the integer range.
    window->SetShape(INT32_MAX - 10, INT32_MIN + 10, 300, 200);
    EXPECT_EQ(window->ClientSize(), iVec2(300, 200));
    // An ordinary shape afterwards must take effect exactly, so nothing of the clamping lingers.
    window->SetShape(10, 20, 300, 200);
    EXPECT_EQ(window->GetPosition(), iVec2(10, 20));
    EXPECT_EQ(window->ClientSize(), iVec2(300, 200));
    DrainEvents();
}

TEST(Windows, ParentsKeepTheirChildren)
{
    std::shared_ptr<Window> first = CreateWindow("First", 0, 0, 300, 200, Primary(), WINDOW_TITLEBAR);
    std::shared_ptr<Window> second = CreateWindow("Second", 400, 0, 300, 200, Primary(), WINDOW_TITLEBAR);
    ASSERT_TRUE(first && second);
    std::shared_ptr<Window> child = CreateWindow("Child", 10, 10, 100, 80, first, WINDOW_TITLEBAR);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->GetParent(), first);
    EXPECT_EQ(child->display, first->display);
    EXPECT_EQ(first->children, std::vector<std::shared_ptr<Window>>{child});

    // Moving back and forth must take the child out of the old parent's list each time; a missed
    // removal would leave it in the first list or put it twice into the second.
    child->SetParent(second);
    child->SetParent(first);
    child->SetParent(second);
    EXPECT_EQ(child->GetParent(), second);
    EXPECT_TRUE(first->children.empty());
    EXPECT_EQ(second->children, std::vector<std::shared_ptr<Window>>{child});

    // A null parent detaches the child, and the former parent must forget it too.
    child->SetParent(nullptr);
    EXPECT_EQ(child->GetParent(), nullptr);
    EXPECT_TRUE(second->children.empty());

    // A parent keeps its children alive.
    std::weak_ptr<Window> kept = CreateWindow("Kept", 0, 0, 50, 50, first, WINDOW_TITLEBAR);
    EXPECT_FALSE(kept.expired());
    DrainEvents();
}

TEST(Windows, PointsMoveBetweenClientAreasAndTheScreen)
{
    std::shared_ptr<Window> a = CreateWindow("A", 100, 50, 300, 200, Primary(), WINDOW_TITLEBAR);
    std::shared_ptr<Window> b = CreateWindow("B", 500, 300, 300, 200, Primary(), WINDOW_TITLEBAR);
    ASSERT_TRUE(a && b);
    // A null window stands for the screen. Adding the client origin of a gives 100 + 10 = 110 and
    // 50 + 20 = 70; the next line goes the opposite way.
    EXPECT_EQ(TransformWindowPoint(iVec2(10, 20), a, nullptr), iVec2(110, 70));
    EXPECT_EQ(TransformWindowPoint(110, 70, nullptr, a), iVec2(10, 20));
    // From a to the screen, then into b: 110 - 500 = -390 and 70 - 300 = -230. Points outside the
    // target window are not clamped.
    EXPECT_EQ(TransformWindowPoint(10, 20, a, b), iVec2(-390, -230));
    EXPECT_EQ(TransformWindowPoint(7, 8, nullptr, nullptr), iVec2(7, 8));
    DrainEvents();
}

TEST(Windows, ClosingOnlyReportsTheCloseOnce)
{
    std::shared_ptr<Window> window = CreateWindow("Close me", 0, 0, 200, 100, Primary(), WINDOW_TITLEBAR);
    ASSERT_NE(window, nullptr);
    DrainEvents();
    EXPECT_FALSE(window->Closed());

    // Imitates the user closing the window by pushing SDL's own event. The window id is what
    // directs it to this window, and it comes from the SDL window behind the native handle.
    SDL_Event close{};
    close.type = SDL_WINDOWEVENT;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    close.window.windowID = SDL_GetWindowID(reinterpret_cast<SDL_Window*>(window->GetHandle()));
    ASSERT_EQ(SDL_PushEvent(&close), 1);

    // Asking clears the answer, so the second call returns false. Nothing is pumped between the
    // push and this call. The close event itself stays in the queue, as the last check shows.
    EXPECT_TRUE(window->Closed());
    EXPECT_FALSE(window->Closed());
    EXPECT_TRUE(Platform::NativeWindowShown(window->GetHandle())) << "the window stays open";
    EXPECT_EQ(TakeEvents(EVENT_WINDOWCLOSE, window).size(), 1u);
}

// Sizes beyond what X takes are clamped, so the server refuses none of them;
// a request it refuses anyway is reported as an error line, and the process
// goes on (Xlib's own handler would end it).
TEST(Windows, HugeSizesAreClampedAndRefusedRequestsReported)
{
    std::shared_ptr<Window> window = CreateWindow("Huge", 0, 0, 200, 100, Primary(), WINDOW_TITLEBAR | WINDOW_RESIZABLE);
    ASSERT_NE(window, nullptr);
    DrainEvents();
    testing::internal::CaptureStderr();
    // Covers 65536, one past the 16-bit range, a huge side next to a small one, a negative width,
    // and the largest int on both sides.
    for (iVec2 size : {iVec2(65536, 65536), iVec2(70000, 3), iVec2(-5, 65535), iVec2(2147483647, 2147483647)})
    {
        window->SetMinSize(size.x, size.y);
        window->SetShape(0, 0, size.x, size.y);
        // Refusals come back asynchronously: give them time to arrive.
        for (int i = 0; i < 10; ++i)
        {
            DrainEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Capturing started before the first request, so an error line from any of the four sizes
    // would be in this text.
    std::string refused = testing::internal::GetCapturedStderr();
    EXPECT_EQ(refused.find("Error: "), std::string::npos) << refused;
    int width = 0, height = 0;
    SDL_GetWindowSize(reinterpret_cast<SDL_Window*>(window->GetHandle()), &width, &height);
    // The last pair asked for 2147483647 on both sides, which the clamp brings down to 32767.
    EXPECT_EQ(width, 32767);
    EXPECT_EQ(height, 32767);

    // A request X refuses whatever the size: mapping a window that does not
    // exist, on a connection of the test's own (the handler serves them all).
    void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(x11, nullptr);
    // The signatures are written out by hand, with plain pointers for Xlib's own types, and must
    // match the real functions. A null name passed to XOpenDisplay selects the display named in
    // the environment.
    auto open = reinterpret_cast<void* (*)(const char*)>(dlsym(x11, "XOpenDisplay"));
    auto map = reinterpret_cast<int (*)(void*, unsigned long)>(dlsym(x11, "XMapWindow"));
    auto sync = reinterpret_cast<int (*)(void*, int)>(dlsym(x11, "XSync"));
    auto close = reinterpret_cast<int (*)(void*)>(dlsym(x11, "XCloseDisplay"));
    ASSERT_TRUE(open && map && sync && close);
    void* display = open(nullptr);
    ASSERT_NE(display, nullptr);
    testing::internal::CaptureStderr();
    map(display, 0x7ffffff0ul);
    // Xlib only buffers the mapping request. XSync sends it and waits for the server to catch up,
    // so the handler has written its line before the capture ends.
    sync(display, 0);
    refused = testing::internal::GetCapturedStderr();
    close(display);
    dlclose(x11);
    // Opcode 8 is MapWindow in the core X protocol, and core requests have the minor code 0.
    EXPECT_NE(refused.find("Error: The X server refused request 8.0: BadWindow"), std::string::npos) << refused;
}

TEST(Windows, TheFocusedWindowIsTheActiveOne)
{
    std::shared_ptr<Window> first = CreateWindow("First", 0, 0, 300, 200, Primary(), WINDOW_TITLEBAR);
    ASSERT_NE(first, nullptr);
    DrainEvents();
    EXPECT_TRUE(Eventually([&] { return ActiveWindow() == first; }));
    // The engine keeps only a weak reference to the focused window, so it has to be locked for the
    // comparison.
    EXPECT_EQ(Core::GameEngine::Get()->focuswindow.lock(), first);

    std::shared_ptr<Window> second = CreateWindow("Second", 400, 0, 300, 200, Primary(), WINDOW_TITLEBAR);
    ASSERT_NE(second, nullptr);
    DrainEvents();
    // A newly shown window takes the focus from the first one without being activated explicitly.
    EXPECT_TRUE(Eventually([&] { return ActiveWindow() == second; }));

    first->Activate();
    EXPECT_TRUE(Eventually([&] { return ActiveWindow() == first; }));
    EXPECT_EQ(Core::GameEngine::Get()->focuswindow.lock(), first);
    DrainEvents();
}

// Adds nothing to the Lua fixture; it gives the script tests a suite name of their own.
class WindowScriptTest : public VeltraneTest::LuaTest
{
};

TEST_F(WindowScriptTest, ScriptsMakeAndShapeWindows)
{
    EXPECT_EQ(Eval<int>("WINDOW_TITLEBAR + WINDOW_RESIZABLE + WINDOW_HIDDEN + WINDOW_ACCEPTFILES"), 1 + 2 + 64 + 128);
    EXPECT_EQ(Eval<int>("WINDOW_CENTER + WINDOW_FULLSCREEN + WINDOW_CHILD + WINDOW_CLIENTCOORDS"),
              512 + 1024 + 4096 + 32768);
    EXPECT_EQ(Eval<int>("CURSOR_CROSS"), 3);

    // Stored in a Lua global, so the later calls still reach the same window. The style is left
    // out to test the default.
    ASSERT_EQ(Run("w = CreateWindow('Lua', 0, 0, 320, 200, nil)"), "");
    // 33281 is 32768 + 512 + 1: client coordinates, centred, with a title bar.
    EXPECT_EQ(Eval<int>("w:debug().style"), 33281) << "the style scripts get by default";
    EXPECT_EQ(Eval<std::string>("w.text"), "Lua");
    EXPECT_EQ(Eval<int>("w:ClientSize().x"), 320);
    EXPECT_EQ(Eval<int>("w.size.y"), 200);
    // The default style centres the window, so the zeros passed are ignored: (1920 - 320) / 2 =
    // 800, and for y (1080 - 200) / 2 = 440.
    EXPECT_EQ(Eval<int>("w.position.x"), 800);
    EXPECT_EQ(Eval<int>("w:debug().position.y"), 440);
    // Lua arrays start at 1, so this is the display that C++ finds at index 0.
    EXPECT_TRUE(Eval<bool>("w.display == GetDisplays()[1]"));
    EXPECT_TRUE(Eval<bool>("w:debug().display == w.display"));
    EXPECT_EQ(Eval<std::string>("getmetatable(w:GetHandle()).__name"), "HWND");
    // Called as a function, Window works as a cast: it returns the same window, or nil for a value
    // of another type.
    EXPECT_TRUE(Eval<bool>("Window(w) == w and Window(5) == nil and Window(w.display) == nil"));

    ASSERT_EQ(Run("w.text = 'Renamed' w:SetShape(iVec2(10, 20), iVec2(300, 150)) w:SetMinSize(100, 50)"), "");
    EXPECT_EQ(Eval<std::string>("w:GetText()"), "Renamed");
    EXPECT_EQ(Eval<int>("w:GetPosition().y + w:GetSize().x"), 20 + 300);
    ASSERT_EQ(Run("w:SetShape(5, 6, 200, 100) w:SetText('Again')"), "");
    EXPECT_EQ(Eval<int>("w:GetPosition().x + w:ClientSize().y"), 5 + 100);
    EXPECT_EQ(Eval<std::string>("w.text"), "Again");
    // Scripts may read the size but not assign it; the assignment must raise an error, and
    // SetShape is the way to change it.
    EXPECT_NE(ErrorOf("w.size = iVec2(1, 1)"), "");

    ASSERT_EQ(Run("c = CreateWindow('Child', 0, 0, 100, 50, w, WINDOW_TITLEBAR + WINDOW_HIDDEN)"), "");
    EXPECT_TRUE(Eval<bool>("c.parent == w and c:GetParent() == w"));
    EXPECT_FALSE(Eval<bool>("c:Minimized() or c:Maximized() or c:Closed()"));
    ASSERT_EQ(Run("c:SetHidden(false) c:SetCursor(CURSOR_CROSS) c:HideMouse() c:ShowMouse() c:Activate()"), "");
    EXPECT_TRUE(Eventually([&] { return Eval<bool>("ActiveWindow() == c"); }));
    // Drops the script's references and collects them first, so the final drain also handles
    // events caused by letting the windows go.
    ASSERT_EQ(Run("w = nil c = nil collectgarbage()"), "");
    DrainEvents();
}
