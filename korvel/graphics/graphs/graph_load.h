// Loading graphs from image files, image bytes in memory, DIBs or decoded images: the load
// request, its capture from the current settings, and the load that records the graph's
// reload source.
#pragma once
#include <windows.h>

#include "graphics/graphs/graph_create.h"
#include "image/image_load.h"

// GRAPH_LOAD_PARAM, CaptureGraphLoadParam and LoadGraphCore are public (korvel_graph.h).
int LoadGraphFromParam(const GRAPH_LOAD_PARAM* param, int onWorker);
HANDLE_VALUE LoadGraphFromFile(const GRAPH_LOAD_PARAM* settings, int recreate, HANDLE_VALUE handle,
                               const char* fileName, int mirror, int extra, int async);
HANDLE_VALUE LoadGraphFromImageBytes(const GRAPH_LOAD_PARAM* settings, int recreate, HANDLE_VALUE handle,
                                     const void* bytes, int size, const void* alphaBytes, int alphaSize, int mirror,
                                     int extra, int async);
HANDLE_VALUE LoadGraphFromBaseImages(const GRAPH_LOAD_PARAM* settings, int recreate, HANDLE_VALUE handle,
                                     const RASTER_IMAGE* image, const RASTER_IMAGE* alphaImage, int mirror, int extra,
                                     int async);
