#include "Lights/Speaker.h"

namespace Veltrane
{
    void Speaker::SetPosition(const Vec3& p)
    {
        position = p;
    }

    void Speaker::SetVelocity(const Vec3& v)
    {
        velocity = v;
    }

    int Speaker::GetState()
    {
        return state;
    }
}
