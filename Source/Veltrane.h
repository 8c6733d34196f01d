#pragma once

// Everything an application needs from the engine.

#include "Core/Object.h"
#include "Core/Print.h"
#include "Core/String.h"
#include "Core/Table.h"
#include "Core/WString.h"
#include "Files/Buffer.h"
#include "Files/BufferPool.h"
#include "Files/BufferStream.h"
#include "Files/FileLookup.h"
#include "Files/FileSystem.h"
#include "Files/PathText.h"
#include "Files/Stream.h"
#include "Files/StreamBuffer.h"
#include "Files/SystemServices.h"
#include "Math/iVec2.h"
#include "Math/iVec3.h"
#include "Math/iVec4.h"
#include "Scripting/LuaBinding.h"
#include "Scripting/LuaReference.h"
#include "Scripting/LuaState.h"
