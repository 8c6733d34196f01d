#pragma once

// Everything an application needs from the engine.

#include "Core/Event.h"
#include "Core/Events.h"
#include "Core/Mutex.h"
#include "Core/Object.h"
#include "Core/Print.h"
#include "Core/Semaphore.h"
#include "Core/String.h"
#include "Core/Thread.h"
#include "Core/WString.h"
#include "Math/iVec2.h"
#include "Math/iVec3.h"
#include "Math/iVec4.h"
#include "Scripting/LuaBinding.h"
#include "Scripting/LuaReference.h"
#include "Scripting/LuaState.h"
