#include "Lights/Speaker.h"

namespace Veltrane
{
    void Speaker::SetPosition(const Vec3& p)
    {
        position = p;
    }

    int Speaker::GetState()
    {
        return state;
    }
}
