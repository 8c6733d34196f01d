#include "Lights/Light.h"

namespace Veltrane
{
    Light::Light()
    {
        lightcount = 1;
        castshadows = true;
    }

    void Light::UpdateShadow()
    {
    }
}
