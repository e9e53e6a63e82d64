// Making graphs: blank ones of a given size, ones built from raster images in memory, and the
// transfer of raster images into existing graphs.
#pragma once
#include "graphics/graphs/graph_records.h"
#include "image/raster_image.h"

// GRAPH_LOAD_SETTINGS, CaptureGraphCreateParam and CreateBlankGraph are public (korvel_graph.h).
GRAPH_LOAD_SETTINGS* CaptureGraphLoadSettings(GRAPH_LOAD_SETTINGS* out);
int BuildGraphFromImages(const GRAPH_LOAD_SETTINGS* settings, int recreate, HANDLE_VALUE handle,
                         const RASTER_IMAGE* image, const RASTER_IMAGE* alphaImage, int extra, int onWorker);
int CreateGraphForImage(const GRAPH_CREATE_PARAM* param, HANDLE_VALUE handle, const RASTER_IMAGE* image,
                        const RASTER_IMAGE* alphaImage, int extra, int onWorker);
HANDLE_VALUE BuildGraphFromBaseImage(const RASTER_IMAGE* image, const RASTER_IMAGE* alphaImage, int extra);
int TransferImageToGraph(const COLOR_FORMAT* bitmapFormat, HBITMAP colorBitmap, HBITMAP alphaBitmap, int bitmapFlag,
                         const RASTER_IMAGE* image, const RASTER_IMAGE* alphaImage, int x, int y, HANDLE_VALUE handle,
                         int useAlpha, int onWorker);
int TransferBaseImageToGraph(const COLOR_FORMAT* bitmapFormat, HBITMAP colorBitmap, HBITMAP alphaBitmap,
                             int bitmapFlag, const RASTER_IMAGE* image, const RASTER_IMAGE* alphaImage, int x, int y,
                             HANDLE_VALUE handle);
int CopyImageRectIntoGraph(const COLOR_FORMAT* bitmapFormat, HBITMAP colorBitmap, HBITMAP alphaBitmap, int bitmapFlag,
                           const RASTER_IMAGE* image, const RASTER_IMAGE* alphaImage, const RECT* rect, int x, int y,
                           HANDLE_VALUE handle);
