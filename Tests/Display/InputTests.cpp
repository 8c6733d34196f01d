/*
 * Pushes synthetic SDL events at a fixture window and checks what the engine makes of them: queued
 * events, key and button flags, the pointer position and the wheel and axis totals. The helpers
 * only fill SDL's queue; the engine handles that queue when a test polls a flag or peeks for an
 * event. Flags and queued events are separate results of the same input, so reading or flushing a
 * flag leaves the event to be taken later. Taking events empties the engine's queue, so each
 * comparison covers just what arrived since the one before.
 */
#include <SDL.h>

#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LuaTestSupport.h"
#include "Support/EngineTestSupport.h"

#include "Window/Display.h"
#include "Window/Events.h"
#include "Window/KeyCodes.h"
#include "Window/Window.h"
#include "Platform/Input.h"

using namespace Veltrane;
using VeltraneTest::DrainEvents;

// Input reaches the engine as the windowing system's events. These tests
// push such events into its queue, as if the user had typed or clicked, and
// read what the engine makes of them.

namespace InputTestDetail
{
    // Event ids the tests compare as plain numbers. FineWheel carries hundredths of a notch, so a
    // full notch gives 100 and a quarter gives 25.
    constexpr int DroppedFile = 24, FineWheel = 25, KeyRepeat = 31;

    // The parts of an Event that the tests compare. The source is left out because Take has
    // already filtered on it.
    struct Seen
    {
        int id;
        int data;
        iVec2 position;
        WString text;

        bool operator==(const Seen& other) const
        {
            return id == other.id && data == other.data && position == other.position && text == other.text;
        }
    };

    // Lives in the namespace of Seen so that GoogleTest finds it by argument-dependent lookup and
    // prints readable values when sequences differ. The text appears only when there is some.
    std::ostream& operator<<(std::ostream& out, const Seen& seen)
    {
        return out << "{" << seen.id << ", " << seen.data << ", (" << seen.position.x << ", " << seen.position.y
                   << ")" << (seen.text.empty() ? "" : ", \"" + Core::Utf16ToUtf8(seen.text) + "\"") << "}";
    }

    using Seq = std::vector<Seen>;

    // Expects position (0, 0) and no text, so a key event that carried either would fail the
    // comparison.
    Seen Key(int id, int data)
    {
        return {id, data, iVec2(), WString()};
    }

    Seen At(int id, int data, int x, int y)
    {
        return {id, data, iVec2(x, y), WString()};
    }

    // Owns the window whose SDL id the push helpers write into their events. SetUp must leave both
    // queues and all flags empty, since the tests compare whole event sequences.
    class Input : public ::testing::Test
    {
    protected:
        std::shared_ptr<Window> window;
        Uint32 windowID = 0;

        void SetUp() override
        {
            auto displays = GetDisplays();
            // Asserted, because displays[0] is used for the window.
            ASSERT_FALSE(displays.empty());
            window = CreateWindow("Input", 0, 0, 320, 240, displays[0], WINDOW_TITLEBAR | WINDOW_ACCEPTFILES);
            ASSERT_NE(window, nullptr);
            windowID = SDL_GetWindowID(reinterpret_cast<SDL_Window*>(window->GetHandle()));
            // Keep the real pointer away, so it sends no motion of its own.
            SDL_WarpMouseGlobal(1900, 1060);
            // Gives the windowing system time to deliver what creating the window and moving the
            // pointer caused, so the drain below can discard it before the test starts.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            DrainEvents();
            // Flushed after the drain, because handling those late events may itself set flags.
            window->FlushKeys();
            window->FlushMouse();
        }

        void TearDown() override
        {
            // The window goes first, so that the drain also removes events queued by its release.
            window.reset();
            DrainEvents();
        }

        // Takes a copy because SDL_PushEvent wants a pointer to a non-const event. SDL copies it
        // into the queue and returns 1 on success, 0 if a filter dropped it and a negative value
        // on failure.
        void Push(SDL_Event event)
        {
            ASSERT_EQ(SDL_PushEvent(&event), 1);
        }

        // The modifiers travel inside the event, so Ctrl+C needs no separate press of Ctrl. The
        // keysym is looked up from the scancode to keep the two consistent.
        void PushKey(bool down, SDL_Scancode scancode, Uint16 modifiers = 0, bool repeat = false)
        {
            SDL_Event event{};
            event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
            event.key.windowID = windowID;
            event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
            event.key.repeat = repeat ? 1 : 0;
            event.key.keysym.scancode = scancode;
            event.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
            event.key.keysym.mod = modifiers;
            Push(event);
        }

        // A key pressed and released.
        void Type(SDL_Scancode scancode, Uint16 modifiers = 0)
        {
            PushKey(true, scancode, modifiers);
            PushKey(false, scancode, modifiers);
        }

        // The event starts zeroed and at most size - 1 bytes are copied, so the text stays
        // terminated. Keep the strings short: whatever exceeds SDL's fixed buffer is cut off.
        void PushText(const char* utf8)
        {
            SDL_Event event{};
            event.type = SDL_TEXTINPUT;
            event.text.windowID = windowID;
            std::strncpy(event.text.text, utf8, sizeof event.text.text - 1);
            Push(event);
        }

        // The click count is written by hand, since a pushed event does not pass through SDL's own
        // counting of clicks: 1 is a single press, 2 the second press of a double click.
        void PushButton(bool down, Uint8 button, int x, int y, Uint8 clicks = 1)
        {
            SDL_Event event{};
            event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
            event.button.windowID = windowID;
            event.button.button = button;
            event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
            event.button.clicks = clicks;
            event.button.x = x;
            event.button.y = y;
            Push(event);
        }

        void Click(Uint8 button, int x, int y, Uint8 clicks)
        {
            PushButton(true, button, x, y, clicks);
            PushButton(false, button, x, y, clicks);
        }

        // The position and the relative motion are independent inputs here: x and y lead to move
        // events, dx and dy to the totals behind GetMouseAxis.
        void PushMotion(int x, int y, int dx, int dy)
        {
            SDL_Event event{};
            event.type = SDL_MOUSEMOTION;
            event.motion.windowID = windowID;
            event.motion.x = x;
            event.motion.y = y;
            event.motion.xrel = dx;
            event.motion.yrel = dy;
            Push(event);
        }

        // Turns away from the user are positive, in notches.
        void PushWheel(float notches, int x, int y, bool flipped = false)
        {
            SDL_Event event{};
            event.type = SDL_MOUSEWHEEL;
            event.wheel.windowID = windowID;
            // The precise field keeps the fraction and the integer field drops it: -0.25 notches
            // give preciseY = -0.25 and y = 0.
            event.wheel.preciseY = notches;
            event.wheel.y = static_cast<Sint32>(notches);
            event.wheel.direction = flipped ? SDL_MOUSEWHEEL_FLIPPED : SDL_MOUSEWHEEL_NORMAL;
            event.wheel.mouseX = x;
            event.wheel.mouseY = y;
            Push(event);
        }

        void PushWindowEvent(Uint8 kind)
        {
            SDL_Event event{};
            event.type = SDL_WINDOWEVENT;
            event.window.event = kind;
            event.window.windowID = windowID;
            Push(event);
        }

        // Pumps, then takes the queued events of the ids whose source is the
        // window, in order; every other event is dropped.
        Seq Take(std::set<int> ids)
        {
            Seq seen;
            while (PeekEvent())
            {
                // WaitEvent is called only after PeekEvent has found something, so the loop ends
                // when the queue is empty instead of waiting for input.
                Event event = WaitEvent();
                if (ids.count(event.id) && event.source == window)
                    seen.push_back({event.id, event.data, event.position, event.text});
            }
            return seen;
        }

        // Mouse events in the queue are lost here, as key events are in TakeMouse, so one batch of
        // input can be read by only one of the two.
        Seq TakeKeys() { return Take({EVENT_KEYDOWN, EVENT_KEYUP, EVENT_KEYCHAR, KeyRepeat}); }

        Seq TakeMouse()
        {
            return Take({EVENT_MOUSEDOWN, EVENT_MOUSEUP, EVENT_DOUBLECLICK, EVENT_TRIPLECLICK, EVENT_MOUSEMOVE,
                         EVENT_MOUSELEAVE, EVENT_MOUSEWHEEL, FineWheel});
        }
    };
}
using namespace InputTestDetail;

// KeyDown reports a held state, while KeyHit reports a press once. The polling calls handle the
// SDL events but leave the engine's events queued, so TakeKeys still finds all four at the end.
TEST_F(Input, AHeldKeyGivesOneKeyDownThenRepeatsThenKeyUp)
{
    PushKey(true, SDL_SCANCODE_A);
    EXPECT_TRUE(window->KeyDown(KEY_A)) << "KeyDown handles the pending messages itself";
    EXPECT_TRUE(window->KeyHit(KEY_A));
    EXPECT_FALSE(window->KeyHit(KEY_A)) << "reading the hit clears it";
    PushKey(true, SDL_SCANCODE_A, 0, true);
    PushKey(true, SDL_SCANCODE_A, 0, true);
    EXPECT_FALSE(window->KeyHit(KEY_A)) << "repeats are not hits";
    EXPECT_TRUE(window->KeyDown(KEY_A));
    PushKey(false, SDL_SCANCODE_A);
    EXPECT_FALSE(window->KeyDown(KEY_A));
    EXPECT_EQ(TakeKeys(), (Seq{Key(EVENT_KEYDOWN, KEY_A), Key(KeyRepeat, KEY_A), Key(KeyRepeat, KEY_A),
                               Key(EVENT_KEYUP, KEY_A)}));

    // Both Shift keys are the one Shift key; Alt is an ordinary key.
    PushKey(true, SDL_SCANCODE_RSHIFT);
    PushKey(true, SDL_SCANCODE_LALT);
    EXPECT_TRUE(window->KeyDown(KEY_SHIFT));
    EXPECT_TRUE(window->KeyDown(KEY_ALT));
    // Clears the flags although no release was pushed. The two key-down events were queued before
    // that and survive, as the last check shows.
    window->FlushKeys();
    EXPECT_FALSE(window->KeyDown(KEY_SHIFT));
    EXPECT_FALSE(window->KeyHit(KEY_ALT));
    EXPECT_EQ(TakeKeys(), (Seq{Key(EVENT_KEYDOWN, KEY_SHIFT), Key(EVENT_KEYDOWN, KEY_ALT)}));
}

TEST_F(Input, CharactersComeFromTextAndFromTheControlKeysApplicationsUse)
{
    // Tab, Escape and Enter type nothing.
    Type(SDL_SCANCODE_TAB);
    Type(SDL_SCANCODE_ESCAPE);
    Type(SDL_SCANCODE_RETURN);
    EXPECT_EQ(TakeKeys(), (Seq{Key(EVENT_KEYDOWN, KEY_TAB), Key(EVENT_KEYUP, KEY_TAB), Key(EVENT_KEYDOWN, KEY_ESCAPE),
                               Key(EVENT_KEYUP, KEY_ESCAPE), Key(EVENT_KEYDOWN, KEY_ENTER),
                               Key(EVENT_KEYUP, KEY_ENTER)}));

    struct Case
    {
        SDL_Scancode scancode;
        Uint16 modifiers;
        int character; // 0: none
    };
    // A control character is the letter's place in the alphabet: C is 3, V 22, X 24 and Z 26.
    // Adding Alt suppresses it, Ctrl+A gives none, and a plain C gives none because ordinary
    // characters come from text events alone.
    const Case cases[] = {
        {SDL_SCANCODE_BACKSPACE, 0, 8},       {SDL_SCANCODE_C, KMOD_LCTRL, 3},
        {SDL_SCANCODE_V, KMOD_RCTRL, 22},     {SDL_SCANCODE_X, KMOD_LCTRL, 24},
        {SDL_SCANCODE_Z, KMOD_LCTRL, 26},     {SDL_SCANCODE_C, KMOD_LCTRL | KMOD_LALT, 0},
        {SDL_SCANCODE_A, KMOD_LCTRL, 0},      {SDL_SCANCODE_C, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(SDL_GetScancodeName(c.scancode));
        PushKey(true, c.scancode, c.modifiers);
        // The expected key code comes from the engine's own table, so this loop tests the
        // characters and not the mapping.
        int code = Platform::KeyCodeOfScancode(c.scancode);
        Seq expected{Key(EVENT_KEYDOWN, code)};
        if (c.character) expected.push_back(Key(EVENT_KEYCHAR, c.character));
        EXPECT_EQ(TakeKeys(), expected);
        PushKey(false, c.scancode, c.modifiers);
        // Discards the key-up event, so the next case starts with an empty queue.
        TakeKeys();
    }

    // A held Backspace types on every repeat.
    PushKey(true, SDL_SCANCODE_BACKSPACE);
    PushKey(true, SDL_SCANCODE_BACKSPACE, 0, true);
    // Backspace has 8 both as key code and as character. Each character follows the key event that
    // caused it.
    EXPECT_EQ(TakeKeys(), (Seq{Key(EVENT_KEYDOWN, 8), Key(EVENT_KEYCHAR, 8), Key(KeyRepeat, 8), Key(EVENT_KEYCHAR, 8)}));

    // Text: one event per UTF-16 unit, a pair for a character beyond U+FFFF.
    PushText("a\xC3\xA9\xF0\x9F\x98\x80");
    // The bytes C3 A9 decode to U+00E9, one unit. F0 9F 98 80 is U+1F600: less 0x10000 it leaves
    // 0xF600, whose upper ten bits give 0xD800 + 0x3D = 0xD83D and lower ten 0xDC00 + 0x200 =
    // 0xDE00.
    EXPECT_EQ(TakeKeys(), (Seq{Key(EVENT_KEYCHAR, 'a'), Key(EVENT_KEYCHAR, 0xE9), Key(EVENT_KEYCHAR, 0xD83D),
                               Key(EVENT_KEYCHAR, 0xDE00)}));
}

TEST_F(Input, DoubleAndTripleClicks)
{
    Click(SDL_BUTTON_LEFT, 10, 20, 1);
    PushButton(true, SDL_BUTTON_LEFT, 10, 20, 2);
    // The second press of a double click is a hit but does not hold the button.
    EXPECT_FALSE(window->MouseDown(MOUSE_LEFT));
    EXPECT_TRUE(window->MouseHit(MOUSE_LEFT));
    EXPECT_TRUE(window->KeyHit(KEY_LBUTTON)) << "the first press set the key hit of its code";
    PushButton(false, SDL_BUTTON_LEFT, 10, 20, 2);
    // The double click comes in addition to the second mouse-down, directly after it, and does not
    // replace it.
    EXPECT_EQ(TakeMouse(), (Seq{At(EVENT_MOUSEDOWN, 1, 10, 20), At(EVENT_MOUSEUP, 1, 10, 20),
                                At(EVENT_MOUSEDOWN, 1, 10, 20), At(EVENT_DOUBLECLICK, 1, 10, 20),
                                At(EVENT_MOUSEUP, 1, 10, 20)}));

    // The third press at the same point is a triple click; the fourth is not.
    PushButton(true, SDL_BUTTON_LEFT, 10, 20, 3);
    // Unlike the second press, the third holds the button again.
    EXPECT_TRUE(window->MouseDown(MOUSE_LEFT));
    PushButton(false, SDL_BUTTON_LEFT, 10, 20, 3);
    // A count of 4 is reported as another double click, not as a second triple.
    PushButton(true, SDL_BUTTON_LEFT, 10, 20, 4);
    PushButton(false, SDL_BUTTON_LEFT, 10, 20, 4);
    EXPECT_EQ(TakeMouse(), (Seq{At(EVENT_MOUSEDOWN, 1, 10, 20), At(EVENT_TRIPLECLICK, 1, 10, 20),
                                At(EVENT_MOUSEUP, 1, 10, 20), At(EVENT_MOUSEDOWN, 1, 10, 20),
                                At(EVENT_DOUBLECLICK, 1, 10, 20), At(EVENT_MOUSEUP, 1, 10, 20)}));

    // Elsewhere than the double click, or with no double click, no triple.
    Click(SDL_BUTTON_RIGHT, 5, 5, 1);
    Click(SDL_BUTTON_RIGHT, 5, 5, 2);
    // One pixel to the right of the double click, which is enough to prevent the triple.
    Click(SDL_BUTTON_RIGHT, 6, 5, 3);
    Click(SDL_BUTTON_MIDDLE, 0, 0, 3);
    Seq seen = TakeMouse();
    for (const Seen& event : seen) EXPECT_NE(event.id, EVENT_TRIPLECLICK) << event;
    // Makes sure the loop above had events to check. The right button gives 2, then 3 with its
    // double click, then 2, and the middle button gives 2: a refused triple click adds no event in
    // its place.
    EXPECT_EQ(seen.size(), 9u);
}

TEST_F(Input, ButtonsHaveTheirCodesAndExtraButtonDoubleClicksHoldTheButton)
{
    struct Case
    {
        Uint8 native;
        int code;
    };
    // The extra buttons cross over: X1 has code 6 and X2 has code 5.
    for (const Case& c : {Case{SDL_BUTTON_LEFT, MOUSE_LEFT}, Case{SDL_BUTTON_RIGHT, MOUSE_RIGHT},
                          Case{SDL_BUTTON_MIDDLE, MOUSE_MIDDLE}, Case{SDL_BUTTON_X1, 6}, Case{SDL_BUTTON_X2, 5}})
    {
        SCOPED_TRACE(c.code);
        PushButton(true, c.native, 1, 2);
        EXPECT_TRUE(window->MouseDown(c.code));
        EXPECT_TRUE(window->MouseHit(c.code));
        // A press also sets the key hit stored under the same code, so KeyHit can see mouse
        // buttons even though KeyDown cannot.
        EXPECT_TRUE(window->KeyHit(c.code));
        EXPECT_FALSE(window->KeyDown(c.code)) << "no mouse message holds a key";
        PushButton(false, c.native, 1, 2);
        EXPECT_FALSE(window->MouseDown(c.code));
        EXPECT_EQ(TakeMouse(), (Seq{At(EVENT_MOUSEDOWN, c.code, 1, 2), At(EVENT_MOUSEUP, c.code, 1, 2)}));
    }
    // A click count of 2 on an extra button still holds it, where the same count on the left
    // button does not.
    PushButton(true, SDL_BUTTON_X1, 3, 4, 2);
    EXPECT_TRUE(window->MouseDown(6));
    // Clears the held state and the unread hit together, with no release pushed.
    window->FlushMouse();
    EXPECT_FALSE(window->MouseDown(6));
    EXPECT_FALSE(window->MouseHit(6));
}

TEST_F(Input, CodesOutsideTheFlagArraysAreRefused)
{
    // Real flags are set first, so that the checks at the end can tell whether a refused code
    // disturbed them.
    PushKey(true, SDL_SCANCODE_A);
    PushButton(true, SDL_BUTTON_LEFT, 1, 1);
    EXPECT_TRUE(window->KeyDown(KEY_A));
    for (int code : {-1, -100000, 256, 1000, 0x7fffffff})
    {
        EXPECT_FALSE(window->KeyDown(code)) << code;
        EXPECT_FALSE(window->KeyHit(code)) << code;
    }
    // 7 is the first button code refused; 6, the X1 button, is still accepted.
    for (int code : {-1, 7, 8, 256})
    {
        EXPECT_FALSE(window->MouseDown(code)) << code;
        EXPECT_FALSE(window->MouseHit(code)) << code;
    }
    // Nothing around them was touched.
    EXPECT_TRUE(window->KeyHit(KEY_A));
    // The hits are still unread at this point: the refused codes must not have cleared them.
    EXPECT_TRUE(window->MouseHit(MOUSE_LEFT));
    EXPECT_TRUE(window->MouseDown(MOUSE_LEFT));
}

TEST_F(Input, MotionWheelAndRawAxes)
{
    PushMotion(30, 40, 500, -250);
    PushMotion(30, 40, 500, 0); // same place: no second move event
    PushMotion(31, 40, 0, 0);
    EXPECT_EQ(TakeMouse(), (Seq{At(EVENT_MOUSEMOVE, 0, 30, 40), At(EVENT_MOUSEMOVE, 0, 31, 40)}));
    // The relative motions add up and are divided by the argument: x is (500 + 500) / 1000 = 1 and
    // y is -250 / 1000 = -0.25. The second motion counts although it produced no move event.
    EXPECT_EQ(window->GetMouseAxis(1000), Vec3(1.0f, -0.25f, 0.0f));
    EXPECT_EQ(window->GetMouseAxis(1000), Vec3(1.0f, -0.25f, 0.0f)) << "reading does not reset";
    EXPECT_EQ(window->GetMouseAxis(1), Vec3(1000.0f, -250.0f, 0.0f));

    // One notch toward the user; then quarter notches, which make a step
    // once the wheel passes the half.
    PushWheel(-1.0f, 7, 8);
    // The sign turns round on the way: SDL counts turns away from the user as positive, the engine
    // turns toward the user.
    EXPECT_EQ(TakeMouse(), (Seq{At(FineWheel, 100, 7, 8), At(EVENT_MOUSEWHEEL, 1, 7, 8)}));
    EXPECT_EQ(window->GetMousePosition().z, 1);
    // The total goes from 1 to 1.25, which still rounds to 1 and gives no step, then to 1.5, which
    // rounds to 2 and gives one step. The fine event is sent both times.
    PushWheel(-0.25f, 7, 8);
    PushWheel(-0.25f, 7, 8);
    EXPECT_EQ(TakeMouse(), (Seq{At(FineWheel, 25, 7, 8), At(FineWheel, 25, 7, 8), At(EVENT_MOUSEWHEEL, 1, 7, 8)}));
    EXPECT_EQ(window->GetMousePosition().z, 2);
    // The axis keeps the exact total, while the position above holds the rounded one.
    EXPECT_FLOAT_EQ(window->GetMouseAxis().z, 1.5f);
    // Away from the user, and the same turn from a wheel whose direction is
    // flipped: 1.5 to 0.5 to -0.5, steps rounded half away from zero (2, 1, -1).
    PushWheel(1.0f, 0, 0);
    PushWheel(-1.0f, 0, 0, true);
    // A step is the difference between rounded totals: 2 to 1 is -1, and 1 to -1 is -2, although
    // both turns are one full notch.
    EXPECT_EQ(TakeMouse(), (Seq{At(FineWheel, -100, 0, 0), At(EVENT_MOUSEWHEEL, -1, 0, 0), At(FineWheel, -100, 0, 0),
                                At(EVENT_MOUSEWHEEL, -2, 0, 0)}));

    // Flushing resets the motion and wheel totals, which reading leaves alone.
    window->FlushMouse();
    EXPECT_EQ(window->GetMouseAxis(1000), Vec3(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(window->GetMousePosition().z, 0);
}

TEST_F(Input, LeavingTheWindowReportsWhereThePointerWent)
{
    PushWindowEvent(SDL_WINDOWEVENT_LEAVE); // no move yet: nothing to report
    EXPECT_EQ(TakeMouse(), Seq{});
    PushMotion(50, 60, 1, 1);
    PushWindowEvent(SDL_WINDOWEVENT_LEAVE);
    Seq seen = TakeMouse();
    // Asked of the window and not fixed, because the real pointer's place decides it. The leave
    // event itself carries (0, 0), and a further move event brings the position.
    iVec3 pointer = window->GetMousePosition();
    EXPECT_EQ(seen, (Seq{At(EVENT_MOUSEMOVE, 0, 50, 60), At(EVENT_MOUSELEAVE, 0, 0, 0),
                         At(EVENT_MOUSEMOVE, 0, pointer.x, pointer.y)}));
}

TEST_F(Input, LosingTheFocusReleasesKeysAndButtons)
{
    PushKey(true, SDL_SCANCODE_W);
    PushButton(true, SDL_BUTTON_LEFT, 1, 1);
    EXPECT_TRUE(window->KeyDown(KEY_W));
    // No release is pushed for the key or the button, so the focus loss alone has to clear them.
    PushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
    EXPECT_FALSE(window->KeyDown(KEY_W));
    // The hit was never read, so false here means the focus loss dropped unread hits too.
    EXPECT_FALSE(window->KeyHit(KEY_W));
    EXPECT_FALSE(window->MouseDown(MOUSE_LEFT));
}

TEST_F(Input, DroppedFilesArriveInOrderAtOnePoint)
{
    const char* files[] = {"/tmp/one.txt", "/tmp/tw\xC3\xB6.mdl", "/tmp/three"};
    for (const char* file : files)
    {
        SDL_Event event{};
        event.type = SDL_DROPFILE;
        event.drop.windowID = windowID;
        // Each event needs its own heap copy, since a string literal must not be freed.
        event.drop.file = SDL_strdup(file); // the loop frees it
        Push(event);
    }
    Seq seen = Take({DroppedFile});
    ASSERT_EQ(seen.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(seen[i].text, WString(files[i]));
        // Compared with the first drop and not with fixed coordinates: the files must share one
        // point, wherever that is.
        EXPECT_EQ(seen[i].position, seen[0].position);
    }

    // A window that does not accept files ignores drops.
    std::shared_ptr<Window> closed = CreateWindow("No drops", 400, 0, 100, 100, window->display, WINDOW_TITLEBAR);
    ASSERT_NE(closed, nullptr);
    SDL_Event event{};
    event.type = SDL_DROPFILE;
    event.drop.windowID = SDL_GetWindowID(reinterpret_cast<SDL_Window*>(closed->GetHandle()));
    event.drop.file = SDL_strdup("/tmp/refused");
    Push(event);
    // Take would miss such an event because it keeps only those of the fixture's window, so this
    // loop looks at events from every source.
    bool dropped = false;
    while (PeekEvent()) dropped |= WaitEvent().id == DroppedFile;
    EXPECT_FALSE(dropped);
}

TEST_F(Input, TheApplicationsQuitRequestIsAnEventWithoutSource)
{
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    Push(quit);
    bool found = false;
    // Read by hand, because Take drops events whose source is not the window and this one has
    // none.
    while (PeekEvent())
    {
        Event event = WaitEvent();
        if (event.id == EVENT_QUIT)
        {
            found = true;
            EXPECT_EQ(event.source, nullptr);
        }
    }
    EXPECT_TRUE(found);
    EXPECT_FALSE(window->Closed()) << "a quit request closes no window";
}

using InputScript = VeltraneTest::LuaTest;

TEST_F(InputScript, ScriptsPollKeysAndTheMouse)
{
    ASSERT_EQ(Run("inputwindow = CreateWindow('Script input', 0, 0, 200, 100, GetDisplays()[1], WINDOW_TITLEBAR)"), "");
    // Fetches the script's window into C++, because the SDL event below needs its window id.
    auto window = Eval<std::shared_ptr<Window>>("inputwindow");
    ASSERT_NE(window, nullptr);
    // The remaining fields stay zero, which makes this a first press without modifiers and not a
    // repeat.
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.windowID = SDL_GetWindowID(reinterpret_cast<SDL_Window*>(window->GetHandle()));
    key.key.keysym.scancode = SDL_SCANCODE_SPACE;
    ASSERT_EQ(SDL_PushEvent(&key), 1);
    EXPECT_TRUE(Eval<bool>("inputwindow:KeyDown(KEY_SPACE)"));
    EXPECT_TRUE(Eval<bool>("inputwindow:KeyHit(KEY_SPACE)"));
    EXPECT_FALSE(Eval<bool>("inputwindow:KeyHit(KEY_SPACE)"));
    // Codes out of range answer false through the binding too, as they do in C++.
    EXPECT_FALSE(Eval<bool>("inputwindow:KeyDown(300) or inputwindow:KeyHit(-1)"));
    EXPECT_FALSE(Eval<bool>("inputwindow:MouseDown(MOUSE_LEFT) or inputwindow:MouseHit(9)"));
    EXPECT_EQ(Eval<Vec3>("inputwindow:GetMouseAxis()"), Vec3(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(Eval<int>("inputwindow:GetMousePosition().z"), 0);
    // The script's reference and the local one must both go before the drain, so that it also
    // removes what the window's release queues.
    ASSERT_EQ(Run("inputwindow = nil"), "");
    window.reset();
    DrainEvents();
}
