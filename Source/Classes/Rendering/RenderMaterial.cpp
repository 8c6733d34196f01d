#include "Rendering/RenderMaterial.h"

#include "Core/IDSystem.h"
#include "Core/Print.h"
#include "Rendering/RenderingThreadManager.h"

namespace Veltrane::Render
{
    void RenderMaterial::Initialize()
    {
        RenderingThreadManager* manager = RenderingThreadManager::Get();
        if (!manager || idhandle) return;
        idhandle = manager->materialids->AllocateHandle(1);
        if (!idhandle)
        {
            Print("Error: No material ids are left.");
            return;
        }
        id = idhandle->first;
    }

    void RenderMaterial::Update()
    {
        if (RenderingThreadManager* manager = RenderingThreadManager::Get())
            manager->modifiedmaterials.insert(std::static_pointer_cast<RenderMaterial>(Self()));
    }

    void RenderMaterial::WriteGPURecord()
    {
    }

    void RenderMaterial::Remove()
    {
        if (RenderingThreadManager* manager = RenderingThreadManager::Get()) manager->KeepAlive(Self());
    }
}
