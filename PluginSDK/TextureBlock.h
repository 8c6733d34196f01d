#ifndef VELTRANE_PLUGINSDK_TEXTUREBLOCK_H
#define VELTRANE_PLUGINSDK_TEXTUREBLOCK_H

/* The texture exchange block a plugin's LoadTexture returns: this header,
   then one record per image (mipmap level 0 with faces 0 to n-1, then level
   1, ...), back to back, then the images the records point to. An image may
   lie after the records or anywhere else in the plugin's memory, as long as
   it stays there until the call's context is freed; each record's size must
   be its image's size in the header's format. Level k
   is max(width >> k, 1) by max(height >> k, 1) pixels, each side halved on
   its own; an image is one slice of its level at depth 1. Little-endian,
   no padding. Usable from C and C++. */

#include <stdint.h>

#ifdef __cplusplus
namespace Veltrane::PluginSDK
{
#endif

#define TEXTUREBLOCK_MAGIC 0x32465447 /* "GTF2" */
#define TEXTUREBLOCK_VERSION 202

typedef struct TextureBlockHeader
{
    uint32_t magic;   /* TEXTUREBLOCK_MAGIC */
    int32_t version;  /* TEXTUREBLOCK_VERSION */
    int32_t width;    /* of level 0, in pixels */
    int32_t height;
    int32_t depth;
    int32_t format;   /* a Vulkan format number */
    int32_t mipmaps;  /* levels */
    int32_t faces;    /* layers */
    int32_t type;     /* 2 two-dimensional, 3 three-dimensional, 4 cube */
    int32_t filter;
    int32_t flags;    /* 0x02, 0x80 mipmaps; 0x04, 0x08, 0x10 clamp u, v, w */
} TextureBlockHeader;

typedef struct TextureBlockRecord
{
    /* Not read from a texture block. A model document's texture records
       keep the image's width and height in reserved[0] and reserved[1]. */
    int32_t reserved[3];
    int32_t size;        /* bytes of the image */
    uint64_t address;    /* where the image's bytes are */
} TextureBlockRecord;

/* The names model documents know these records by. */
typedef TextureBlockHeader TextureInfo;
typedef TextureBlockRecord MipmapInfo;

#ifdef __cplusplus
static_assert(sizeof(TextureBlockHeader) == 44, "the block header is 44 bytes");
static_assert(sizeof(TextureBlockRecord) == 24, "a block record is 24 bytes");
}
#endif

#endif
