/* A plugin that only describes itself, built once per kind of information
   text (INFO_KIND) to show how the engine reads it. */

#include <string.h>

#include "PluginSDK/PluginEntryPoints.h"

#define INFO_PLUGIN_KEY 1      /* the "plugin" key, no "KessrinPlugin" */
#define INFO_LONG 2            /* 5000 bytes */
#define INFO_ARRAYS 3          /* arrays under both keys */
#define INFO_TOP_ARRAY 4       /* a JSON array */
#define INFO_INVALID 5         /* not JSON */
#define INFO_NONE 6            /* no GetPluginInfo */
#define INFO_NO_READSTREAM 7   /* LoadPackage without ReadStream */
#define INFO_NO_FREEPACKAGE 8  /* LoadPackage without FreePackage */

/* The capacities GetPluginInfo was called with, for the tests. */
static int capacities[4];
static int calls;

int InfoPluginCalls(int* out, int count)
{
    for (int i = 0; i < count && i < calls && i < 4; ++i) out[i] = capacities[i];
    return calls;
}

#if INFO_KIND != INFO_NONE
static int Answer(const char* text, char* buffer, int capacity)
{
    int length = (int)strlen(text);
    if (calls < 4) capacities[calls] = capacity;
    ++calls;
    if (length <= capacity) memcpy(buffer, text, (size_t)length);
    return length;
}

int GetPluginInfo(char* buffer, int capacity)
{
#if INFO_KIND == INFO_PLUGIN_KEY
    return Answer("{\"plugin\": {\"title\": \"Plain key\", \"description\": \"Found under plugin\", \"threadSafe\": true}}",
                  buffer, capacity);
#elif INFO_KIND == INFO_LONG
    static char text[5001];
    if (!text[0])
    {
        const char* head = "{\"KessrinPlugin\": {\"title\": \"Long\", \"description\": \"";
        const char* tail = "\"}}";
        size_t h = strlen(head), t = strlen(tail);
        memcpy(text, head, h);
        memset(text + h, 'x', 5000 - h - t);
        memcpy(text + 5000 - t, tail, t);
        text[5000] = 0;
    }
    return Answer(text, buffer, capacity);
#elif INFO_KIND == INFO_ARRAYS
    return Answer("{\"KessrinPlugin\": [1, 2], \"plugin\": [3]}", buffer, capacity);
#elif INFO_KIND == INFO_TOP_ARRAY
    return Answer("[{\"KessrinPlugin\": {\"title\": \"In an array\"}}]", buffer, capacity);
#elif INFO_KIND == INFO_INVALID
    return Answer("{\"KessrinPlugin\": {\"title\": ", buffer, capacity);
#else
    return Answer("{\"KessrinPlugin\": {\"title\": \"Package parts\"}}", buffer, capacity);
#endif
}
#endif

#if INFO_KIND == INFO_NO_READSTREAM || INFO_KIND == INFO_NO_FREEPACKAGE
uint64_t LoadPackage(const char16_t* path)
{
    (void)path;
    return 1;
}
#endif
#if INFO_KIND == INFO_NO_FREEPACKAGE
int ReadStream(uint64_t handle, const char16_t* path, void* data, uint64_t size)
{
    (void)handle, (void)path, (void)data, (void)size;
    return 0;
}
#endif
#if INFO_KIND == INFO_NO_READSTREAM
void FreePackage(uint64_t handle)
{
    (void)handle;
}
#endif
