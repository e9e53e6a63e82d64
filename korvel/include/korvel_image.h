// Images: the image-load settings a graph load carries, and soft images (32-bit ARGB images
// in memory under handles).
#pragma once
#include <cstdint>

#include "korvel_file.h"  // FILE_ACCESS_TABLE, STREAM_OPS, STREAM_SOURCE

// A decoded image of any colour format; the library's own record (graph loads take pointers).
struct RASTER_IMAGE;

// A format loader: 0 when it recognised the data and filled the image (which then owns its
// pixels), anything else when it did not; on refusal it frees what it allocated.
typedef int (*IMAGE_LOADER)(STREAM_SOURCE* stream, RASTER_IMAGE* out);

enum { IMAGE_USER_LOADER_SLOTS = 10 };

// 35 pointer-sized slots: user loaders and their count, the file access table and the stream
// functions over files and over memory blocks.
struct IMAGE_LOAD_PARAMS {
  IMAGE_LOADER userLoaders[IMAGE_USER_LOADER_SLOTS];
  intptr_t userLoaderCount;
  FILE_ACCESS_TABLE files;
  STREAM_OPS fileStreamOps;
  STREAM_OPS memoryStreamOps;
};
static_assert(sizeof(IMAGE_LOAD_PARAMS) == 35 * sizeof(void*), "the parameter block has 35 slots");

int MakeSoftImage(int width, int height);
int RemoveSoftImageHandle(int handle);
