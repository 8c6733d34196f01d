#pragma once

// Everything an application needs from the engine.

#include "Core/Object.h"
#include "Core/Print.h"
#include "Core/String.h"
#include "Core/WString.h"
#include "Math/Mat3.h"
#include "Math/Mat4.h"
#include "Math/MathFunctions.h"
#include "Math/Quat.h"
#include "Math/Vec2.h"
#include "Math/Vec3.h"
#include "Math/Vec4.h"
#include "Math/iVec2.h"
#include "Math/iVec3.h"
#include "Math/iVec4.h"
#include "Scripting/LuaBinding.h"
#include "Scripting/LuaReference.h"
#include "Scripting/LuaState.h"
