/*
 * Shows a modal box through SDL and reduces the answer to 1, -1 or 0. The requested button set is
 * turned into SDL button records with private ids, which are mapped back once the box closes.
 */
#include "Platform/MessageBox.h"

#include <SDL.h>

namespace Veltrane::Platform
{
    namespace MessageBoxDetail
    {
        // SDL reports a box closed without a button as -1, so the buttons use
        // ids of their own and the answer is mapped afterwards.
        constexpr int OkId = 1;
        constexpr int NoId = 2;
        constexpr int CancelId = 3;
    }

    int ShowMessageBox(const std::string& text, const std::string& title, MessageBoxButtons buttons, bool warning)
    {
        using namespace MessageBoxDetail;
        constexpr Uint32 enter = SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
        constexpr Uint32 escape = SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
        SDL_MessageBoxButtonData data[3];
        int count = 0;
        switch (buttons)
        {
        case MessageBoxButtons::Ok:
            // The only button takes both keys, so Escape also answers OK and the result is 1.
            data[count++] = {enter | escape, OkId, "OK"};
            break;
        case MessageBoxButtons::OkCancel:
            data[count++] = {enter, OkId, "OK"};
            data[count++] = {escape, CancelId, "Cancel"};
            break;
        case MessageBoxButtons::YesNoCancel:
            data[count++] = {enter, OkId, "Yes"};
            // No key is tied to No, so neither Return nor Escape can choose it.
            data[count++] = {0, NoId, "No"};
            data[count++] = {escape, CancelId, "Cancel"};
            break;
        }

        // Zeroed so that the colour scheme stays null and SDL uses its default colours.
        SDL_MessageBoxData box{};
        box.flags = SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT | (warning ? SDL_MESSAGEBOX_WARNING : 0);
        box.window = nullptr;
        box.title = title.c_str();
        box.message = text.c_str();
        box.numbuttons = count;
        box.buttons = data;

        int pressed = -1;
        // A failure to show the box gives the same 0 as Cancel, so it never counts as consent.
        if (SDL_ShowMessageBox(&box, &pressed) != 0) return 0;
        if (pressed == OkId) return 1;
        if (pressed == NoId) return -1;
        return 0;
    }
}
