#ifndef VELTRANE_PLUGINSDK_PLUGINENTRYPOINTS_H
#define VELTRANE_PLUGINSDK_PLUGINENTRYPOINTS_H

/* The C functions a plugin exports, by name, and what the engine passes.
   Every one is optional but GetPluginInfo; a plugin that exports LoadPackage
   must also export ReadStream and FreePackage. Text arguments are
   null-terminated UTF-16; a handle is the value LoadPackage returned. Memory
   a plugin returns stays its own and must stay valid until the engine calls
   FreeContext with the context of that call. Usable from C and C++. */

#include <stdint.h>
#ifdef __cplusplus
#include <cstddef>
#else
#include <uchar.h>
#endif

#ifdef __cplusplus
namespace Veltrane::PluginSDK
{
extern "C" {
#endif

/* Writes the plugin's information (a JSON text) into buffer, at most
   capacity bytes, and returns the text's full length. A longer text is asked
   for again with a buffer of that length plus one. */
typedef int (*GetPluginInfoFunction)(char* buffer, int capacity);
typedef void* (*CreateContextFunction)(void);
typedef int (*FreeContextFunction)(void* context);
/* Model, texture and material loading: the file's bytes in, the converted
   file (a model image, a texture exchange block, a material file) out, its
   size in *size. Null when the plugin cannot read the file. */
typedef void* (*LoadFileFunction)(void* context, const void* data, uint64_t size, const char16_t* path,
                                  uint64_t* resultsize);
typedef void* (*SaveModelFunction)(void* context, const void* json, uint64_t jsonsize, const void* data,
                                   uint64_t datasize, const char16_t* path, uint64_t* resultsize, int flags);
typedef void* (*SaveTextureFunction)(void* context, const char16_t* extension, int type, int width, int height,
                                     int format, void** images, int* sizes, int count, int layers,
                                     uint64_t* resultsize, int flags);
/* Called with null target data first as a question; 1 means done, or possible. */
typedef int (*ConvertPixmapFunction)(int width, int height, int sourceformat, const void* source,
                                     uint64_t sourcesize, int targetformat, void* target, uint64_t targetsize);
/* May replace the arrays (vertex records of 116 bytes, 32-bit indices) and
   their counts; returns 1 on success. */
typedef int (*FilterMeshFunction)(void* context, const char* filter, int reserved, void** vertices,
                                  int* vertexcount, uint32_t** indices, int* indexcount, int primitive);
typedef uint64_t (*LoadPackageFunction)(const char16_t* path);
typedef int (*PackageValidFunction)(const char16_t* path);
typedef void (*FreePackageFunction)(uint64_t handle);
typedef int (*ReadStreamFunction)(uint64_t handle, const char16_t* path, void* data, uint64_t size);
typedef int (*WriteStreamFunction)(uint64_t handle, const char16_t* path, const void* data, uint64_t size);
/* Lists a folder; the names are read back with GetLoadedFile. */
typedef int (*LoadDirFunction)(uint64_t handle, const char16_t* path, int flags);
typedef const char16_t* (*GetLoadedFileFunction)(uint64_t handle, int index);
/* 0 nothing, 1 a file, 2 a folder. */
typedef int (*FileTypeFunction)(uint64_t handle, const char16_t* path);
typedef int (*FileSizeFunction)(uint64_t handle, const char16_t* path);
/* Lists every entry; the names are read back with GetLoadedFile. */
typedef int (*ListFilesFunction)(uint64_t handle);

/* Every entry point: X(exported name, function type). The one list the
   engine walks to declare, look up and forget a plugin's functions. */
#define VELTRANE_PLUGIN_ENTRY_POINTS(X)          \
    X(GetPluginInfo, GetPluginInfoFunction)      \
    X(CreateContext, CreateContextFunction)      \
    X(FreeContext, FreeContextFunction)          \
    X(LoadModel, LoadFileFunction)               \
    X(SaveModel, SaveModelFunction)              \
    X(LoadTexture, LoadFileFunction)             \
    X(SaveTexture, SaveTextureFunction)          \
    X(LoadMaterial, LoadFileFunction)            \
    X(ConvertPixmap, ConvertPixmapFunction)      \
    X(FilterMesh, FilterMeshFunction)            \
    X(LoadPackage, LoadPackageFunction)          \
    X(ReadStream, ReadStreamFunction)            \
    X(WriteStream, WriteStreamFunction)          \
    X(FreePackage, FreePackageFunction)          \
    X(LoadDir, LoadDirFunction)                  \
    X(FileType, FileTypeFunction)                \
    X(FileSize, FileSizeFunction)                \
    X(GetLoadedFile, GetLoadedFileFunction)      \
    X(ListFiles, ListFilesFunction)              \
    X(PackageValid, PackageValidFunction)

#ifdef __cplusplus
}
}
#endif

#endif
