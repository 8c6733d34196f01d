/*
 * Drives the engine's game pads through SDL virtual controllers and compares what the pads report
 * with tables of expected values. The fixture plugs controllers in, sets their raw axes and
 * buttons, and records the rumble strengths that reach the driver callback. Pad objects read their
 * state when a test asks for it, so a test changes the virtual controller first and queries the
 * pad afterwards. Pads with the same index share one record of presses, and several tests depend
 * on that. The last test repeats the main checks from a Lua script.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>

#include "Window/GamePad.h"
#include "FileTestSupport.h"
#include "LuaTestSupport.h"

using namespace Veltrane;
using VeltraneTest::ErrorText;

// Virtual controllers stand in for real ones: SDL gives each the next free
// player number, which is the pad's index.
class GamePadTests : public ::testing::Test
{
protected:
    struct Pad
    {
        // Device positions can shift when another device goes away, so Unplug searches by instance
        // ID and does not rely on this number.
        int device = -1;
        SDL_Joystick* joystick = nullptr;
    };
    std::vector<Pad> pads;
    // Static because the SDL callback is a plain function with no fixture to reach. It outlives a
    // single test, so SetUp clears it.
    static inline std::vector<std::pair<Uint16, Uint16>> rumbles;

    static int RecordRumble(void*, Uint16 low, Uint16 high)
    {
        rumbles.emplace_back(low, high);
        return 0;
    }

    void SetUp() override
    {
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        // A real controller could hold player number 0 or 1, and the indices used below would then
        // name the wrong pad. TearDown still runs after a skip and balances the SDL
        // initialisation.
        if (!GetGamePads().empty()) GTEST_SKIP() << "a real controller is connected";
        rumbles.clear();
    }
    void TearDown() override
    {
        while (!pads.empty()) Unplug(0);
        SDL_GameControllerUpdate();
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }

    // Plugs in a controller and returns its position in `pads`.
    size_t Plug()
    {
        SDL_VirtualJoystickDesc desc;
        // Zeroing leaves the callbacks and user data that are not set below at null.
        SDL_zero(desc);
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        // Having all axes and buttons of the controller enums lets SetAxis and SetButton pass the
        // enum values on as joystick indices.
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.Rumble = &RecordRumble;
        Pad pad;
        pad.device = SDL_JoystickAttachVirtualEx(&desc);
        EXPECT_GE(pad.device, 0) << SDL_GetError();
        pad.joystick = SDL_JoystickOpen(pad.device);
        EXPECT_NE(pad.joystick, nullptr) << SDL_GetError();
        pads.push_back(pad);
        return pads.size() - 1;
    }
    void Unplug(size_t which)
    {
        // The ID has to be read before the handle is closed, since it is the key for finding the
        // device to detach.
        SDL_JoystickID id = SDL_JoystickInstanceID(pads[which].joystick);
        SDL_JoystickClose(pads[which].joystick);
        for (int device = 0; device < SDL_NumJoysticks(); ++device)
            if (SDL_JoystickGetDeviceInstanceID(device) == id) SDL_JoystickDetachVirtual(device);
        // Later pads move down one place, so calling Unplug(0) twice removes the first pad and
        // then the second.
        pads.erase(pads.begin() + static_cast<std::ptrdiff_t>(which));
    }
    void SetAxis(SDL_GameControllerAxis axis, Sint16 value, size_t which = 0)
    {
        SDL_JoystickSetVirtualAxis(pads[which].joystick, axis, value);
    }
    void SetButton(SDL_GameControllerButton button, bool down, size_t which = 0)
    {
        SDL_JoystickSetVirtualButton(pads[which].joystick, button, down ? 1 : 0);
    }
    // A trigger byte as a full-range axis, the way a classic pad's driver
    // hands it on.
    void SetTrigger(SDL_GameControllerAxis axis, int byte, size_t which = 0)
    {
        // Maps 0 to -32768 and 255 to 65535 - 32768 = 32767, so both ends of the axis are reached
        // exactly. Byte 30 becomes 7710 - 32768 = -25058.
        SetAxis(axis, static_cast<Sint16>(byte * 257 - 32768), which);
    }
};

TEST_F(GamePadTests, TriggersStartAboveTheThresholdAndReachOne)
{
    Plug();
    auto pad = std::make_shared<GamePad>(0);
    struct Case
    {
        // The expected value is (byte - 30) / 225, and zero up to byte 30. So 31 gives 1 / 225 =
        // 0.0044444, and 142 gives 112 / 225 = 0.4977778.
        int byte;
        float value;
    } cases[] = {{0, 0.0f}, {29, 0.0f}, {30, 0.0f}, {31, 0.0044444f}, {142, 0.4977778f}, {254, 0.9955556f}, {255, 1.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.byte);
        SetTrigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, c.byte);
        SetTrigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 255 - c.byte);
        Vec2 left = pad->GetAxisPosition(GAMEPADAXIS_LTRIGGER);
        EXPECT_NEAR(left.x, c.value, 1e-6);
        EXPECT_EQ(left.y, left.x);
        Vec2 right = pad->GetAxisPosition(GAMEPADAXIS_RTRIGGER);
        // The right trigger was given 255 - byte, and taking off the threshold of 30 leaves 225 -
        // byte. The factor is 1 / 225.
        EXPECT_NEAR(right.x, std::clamp((225 - c.byte) * 0.0044444446f, 0.0f, 1.0f), 1e-6);
        EXPECT_EQ(right.y, right.x);
    }
}

TEST_F(GamePadTests, SticksHaveDeadZonesWithAJumpAtTheirEdge)
{
    Plug();
    auto pad = std::make_shared<GamePad>(0);
    struct Case
    {
        // The left stick reads 0 up to 7848 and raw / 24918 beyond, capped at 1; the right reads 0
        // up to 8688 and raw / 24078 beyond. The dead zone is not subtracted, so 7849 jumps
        // straight to 7849 / 24918 = 0.3149932. The values sit on both sides of each edge.
        int raw;
        float left, right;
    } cases[] = {
        {0, 0, 0},
        {7848, 0, 0},
        {7849, 0.3149932f, 0},
        {-7849, -0.3149932f, 0},
        {8688, 0.3486636f, 0},
        {8689, 0.3487038f, 0.3608688f},
        {-8689, -0.3487038f, -0.3608688f},
        {24078, 0.9662894f, 1},
        {24918, 1, 1},
        {32767, 1, 1},
        {-32768, -1, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.raw);
        SetAxis(SDL_CONTROLLER_AXIS_LEFTX, static_cast<Sint16>(c.raw));
        SetAxis(SDL_CONTROLLER_AXIS_RIGHTX, static_cast<Sint16>(c.raw));
        // Upwards is positive for the pad; the controller's y points down.
        SetAxis(SDL_CONTROLLER_AXIS_LEFTY, static_cast<Sint16>(std::clamp(-c.raw, -32768, 32767)));
        SetAxis(SDL_CONTROLLER_AXIS_RIGHTY, static_cast<Sint16>(std::clamp(-c.raw, -32768, 32767)));
        Vec2 left = pad->GetAxisPosition(GAMEPADAXIS_LSTICK);
        Vec2 right = pad->GetAxisPosition(GAMEPADAXIS_RSTICK);
        EXPECT_NEAR(left.x, c.left, 1e-6);
        EXPECT_NEAR(right.x, c.right, 1e-6);
        if (c.raw != -32768) // -(-32768) does not fit and reads as 32767
        {
            EXPECT_NEAR(left.y, c.left, 1e-6);
            EXPECT_NEAR(right.y, c.right, 1e-6);
        }
    }
}

TEST_F(GamePadTests, EachButtonReportsUnderItsOwnCode)
{
    Plug();
    auto pad = std::make_shared<GamePad>(0);
    const std::pair<SDL_GameControllerButton, int> buttons[] = {
        {SDL_CONTROLLER_BUTTON_DPAD_UP, GAMEPADBUTTON_DPADUP},
        {SDL_CONTROLLER_BUTTON_DPAD_DOWN, GAMEPADBUTTON_DPADDOWN},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, GAMEPADBUTTON_DPADLEFT},
        {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, GAMEPADBUTTON_DPADRIGHT},
        {SDL_CONTROLLER_BUTTON_START, GAMEPADBUTTON_START},
        {SDL_CONTROLLER_BUTTON_BACK, GAMEPADBUTTON_BACK},
        {SDL_CONTROLLER_BUTTON_LEFTSTICK, GAMEPADBUTTON_LTHUMB},
        {SDL_CONTROLLER_BUTTON_RIGHTSTICK, GAMEPADBUTTON_RTHUMB},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, GAMEPADBUTTON_LSHOULDER},
        {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, GAMEPADBUTTON_RSHOULDER},
        {SDL_CONTROLLER_BUTTON_A, GAMEPADBUTTON_A},
        {SDL_CONTROLLER_BUTTON_B, GAMEPADBUTTON_B},
        {SDL_CONTROLLER_BUTTON_X, GAMEPADBUTTON_X},
        {SDL_CONTROLLER_BUTTON_Y, GAMEPADBUTTON_Y},
    };
    for (const auto& [button, code] : buttons)
    {
        SCOPED_TRACE(code);
        SetButton(button, true);
        // Going through the whole code range for each button also catches a press that shows up
        // under a second code.
        for (int other = 512; other <= 527; ++other) EXPECT_EQ(pad->ButtonDown(other), other == code) << other;
        SetButton(button, false);
    }
    // The guide button has no code; 522 and 523 are never pressed.
    SetButton(SDL_CONTROLLER_BUTTON_GUIDE, true);
    for (int code = 512; code <= 527; ++code) EXPECT_FALSE(pad->ButtonDown(code)) << code;
}

TEST_F(GamePadTests, AHitIsReportedOnceAndSharedByPadsOfOneIndex)
{
    Plug();
    auto pad = GetGamePads().at(0);
    // A separate lookup for the same port, used to show that hits belong to the index and not to
    // the object asked.
    auto other = GetGamePads().at(0);
    EXPECT_EQ(pad->index, 0);
    SetButton(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_TRUE(pad->ButtonHit(GAMEPADBUTTON_A));
    // The first query used the hit up. The button is still held, and holding is not a new press.
    EXPECT_FALSE(pad->ButtonHit(GAMEPADBUTTON_A));
    EXPECT_FALSE(other->ButtonHit(GAMEPADBUTTON_A)); // taken through the first pad
    EXPECT_TRUE(pad->ButtonDown(GAMEPADBUTTON_A));
    EXPECT_TRUE(pad->ButtonDown(GAMEPADBUTTON_A));

    SetButton(SDL_CONTROLLER_BUTTON_A, false);
    EXPECT_FALSE(pad->ButtonDown(GAMEPADBUTTON_A));
    // The release was seen by a poll just above, so this counts as a fresh press.
    SetButton(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_TRUE(other->ButtonDown(GAMEPADBUTTON_A)); // the poll sets the hit
    pad->Flush();
    // Flush dropped the pending hit for both pads, and the button still being held does not raise
    // another.
    EXPECT_FALSE(other->ButtonHit(GAMEPADBUTTON_A));
}

TEST_F(GamePadTests, PadsKeepTheirPortAndUnpluggingClearsTheRecord)
{
    Plug();
    Plug();
    EXPECT_EQ(GetGamePads().size(), 2u);
    SetButton(SDL_CONTROLLER_BUTTON_B, true, 1);
    SetTrigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 255, 1);
    auto second = std::make_shared<GamePad>(1);
    // This poll also records a hit, which is left unread so that the unplugging below has
    // something to clear.
    EXPECT_TRUE(second->ButtonDown(GAMEPADBUTTON_B));

    Unplug(0); // the first port empties; the second pad stays in its port
    auto connected = GetGamePads();
    ASSERT_EQ(connected.size(), 1u);
    EXPECT_EQ(connected[0]->index, 1);
    EXPECT_FALSE(std::make_shared<GamePad>(0)->GetConnected());

    // The fixture's list has shifted, so position 0 now means the controller in port 1.
    Unplug(0);
    EXPECT_FALSE(second->GetConnected());
    EXPECT_FALSE(second->ButtonDown(GAMEPADBUTTON_B));
    EXPECT_FALSE(second->ButtonHit(GAMEPADBUTTON_B)); // the hit went with the record
    EXPECT_EQ(second->GetAxisPosition(GAMEPADAXIS_LTRIGGER).x, 0.0f);
    EXPECT_TRUE(GetGamePads().empty());
}

TEST_F(GamePadTests, RumbleStrengthsAreScaledAndClamped)
{
    Plug();
    auto pad = std::make_shared<GamePad>(0);
    pad->Rumble(2.0f, -1.0f);
    // Strengths are scaled by 65535 and rounded to nearest: 0.5 gives 32767.5 and so 32768, 0.25
    // gives 16383.75 and so 16384.
    pad->Rumble(0.5f, 0.25f);
    pad->Rumble(0.0f, 1.0f);
    // NaN passes any clamp: it gives 0; infinities saturate. (Each request
    // differs from the one before: the same speeds twice reach no driver.)
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    pad->Rumble(inf, nan);
    pad->Rumble(nan, 1e30f);
    pad->Rumble(-inf, 0.5f);
    std::make_shared<GamePad>(3)->Rumble(1, 1); // no controller there: nothing happens
    GamePad().Rumble(1, 1);
    // Six entries for the six calls on the connected pad; the two pads without a controller add
    // none.
    EXPECT_EQ(rumbles, (std::vector<std::pair<Uint16, Uint16>>{
                           {65535, 0}, {32768, 16384}, {0, 65535}, {65535, 0}, {0, 65535}, {0, 32768}}));
}

TEST_F(GamePadTests, OutOfRangeCodesAndIndicesAreErrors)
{
    Plug();
    auto pad = std::make_shared<GamePad>(0);
    // A pad without a number can be built and flushed, but asking for its state is an error.
    GamePad unnumbered;
    EXPECT_EQ(unnumbered.index, -1);
    EXPECT_EQ(ErrorText([&] { unnumbered.GetConnected(); }), "Controller index out of range.");
    EXPECT_EQ(ErrorText([&] { GamePad(4).ButtonDown(GAMEPADBUTTON_A); }), "Controller index out of range.");
    // 511 and 528 lie just outside the accepted codes 512 to 527. 522 and 523 lie inside without a
    // button, so they read as not pressed and raise no error.
    EXPECT_EQ(ErrorText([&] { pad->ButtonDown(511); }), "Button index out of range.");
    EXPECT_EQ(ErrorText([&] { pad->ButtonHit(528); }), "Button index out of range.");
    EXPECT_EQ(ErrorText([&] { pad->GetAxisPosition(7); }), "Axis index out of range.");
    EXPECT_EQ(ErrorText([&] { pad->GetAxisPosition(12); }), "Axis index out of range.");
    EXPECT_EQ(ErrorText([&] { unnumbered.Flush(); }), "(no error)");
    EXPECT_FALSE(pad->ButtonDown(522));
    EXPECT_FALSE(pad->ButtonHit(523));
}


TEST_F(GamePadTests, ScriptsPollPads)
{
    Plug();
    SetButton(SDL_CONTROLLER_BUTTON_Y, true);
    SetTrigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 255);
    lua_State* L = GetLuaState();
    const char* code = R"(
        local pads = GetGamePads()
        assert(#pads == 1)
        local pad = pads[1]
        assert(pad:GetConnected())
        assert(pad:ButtonDown(GAMEPADBUTTON_Y))
        assert(pad:ButtonHit(GAMEPADBUTTON_Y) and not pad:ButtonHit(GAMEPADBUTTON_Y))
        assert(pad:GetAxisPosition(GAMEPADAXIS_RTRIGGER).y == 1)
        pad.owner = "player one"
        assert(pad.owner == "player one")
        pad:Rumble(1, 0)
        pad:Rumble(0, 0/0)
        pad:Flush()
        local unnumbered = GamePadClass.new()
        unnumbered:Flush()
        local ok, message = pcall(function() return unnumbered:GetConnected() end)
        assert(not ok and message:find("Controller index out of range.", 1, true))
        return GAMEPADBUTTON_DPADUP + GAMEPADAXIS_LSTICK
    )";
    ASSERT_EQ(luaL_dostring(L, code), LUA_OK) << lua_tostring(L, -1);
    // The sum also shows that both constants are known to Lua as numbers, since adding nil would
    // have failed the script.
    EXPECT_EQ(lua_tointeger(L, -1), 523);
    // Takes the result off again so the Lua stack is left as it was found.
    lua_pop(L, 1);
    // In Lua 0/0 is NaN, which arrives as strength 0 just as it does from C++.
    EXPECT_EQ(rumbles, (std::vector<std::pair<Uint16, Uint16>>{{65535, 0}, {0, 0}}));
}
