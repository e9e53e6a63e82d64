// Graph handles: images the program can draw, made blank, loaded from image files (a file
// that no image loader takes is opened as a movie), cut from other graphs, queried and
// deleted. The creation settings are captured from the current draw settings at the call.
#pragma once
#include <windows.h>

#include "korvel_image.h"  // IMAGE_LOAD_PARAMS, RASTER_IMAGE

// The creation settings of a graph, captured from the draw settings.
struct GRAPH_CREATE_PARAM {
  int transparentColor;  // 0x00RRGGBB colour key of images without alpha
  int colorBits;         // 0: 32 with alpha, else the screen depth
  int channelBits;       // drawable graphs: bits per channel (0: from the colour bits)
  int alphaTestFormat;   // images without alpha get a format with a one-bit alpha
  int blankAlpha;        // alpha channel of blank graphs
  int blendImage;        // a blend-image graph
  int managedPool;
  int drawable;          // render-target textures: the graph can be a draw target
  int drawableAlpha;     // alpha channel of drawable graphs
  int floatChannels;
  int depthBuffer;       // drawable graphs get a depth-stencil surface
  int channelCount;
  int multiSampleCount;
  int multiSampleQuality;
  int mipLevels;       // -1 full chain, 0 one level, else that many
  int maxTextureSize;  // 0: the device's
};

// The creation settings with the three load switches of a load request.
struct GRAPH_LOAD_SETTINGS {
  GRAPH_CREATE_PARAM create;
  int noAlphaTransfer;     // images are transferred without their alpha
  int transparentEdgeFix;  // transparent pixels take the colour of an opaque neighbour
  int topLeftColorKey;     // the transparent colour becomes the image's top-left pixel
};

// The whole request of a graph load. CaptureGraphLoadParam fills the settings part (up to
// noReloadData) and clears the rest; the caller then names exactly one source. Of the image
// parameters' three function tables (file access, file streams, memory streams) one left
// wholly empty, as in a request cleared with = {}, is loaded with the library's default; one
// only partly filled refuses the load (-1, logged).
struct GRAPH_LOAD_PARAM {
  IMAGE_LOAD_PARAMS imageParams;
  int movieOption;
  GRAPH_LOAD_SETTINGS settings;
  int noReloadData;  // 1: no reload source is kept for the device's loss
  int recreate;      // 1: fill the existing graph `handle` instead of making a new one
  int handle;
  // The source: a file name; image bytes (with optional alpha-image bytes); a colour DIB with
  // its bits (and an optional alpha pair); or a decoded base image (and alpha base image).
  const char* fileName;
  const void* bytes;
  int size;
  const void* alphaBytes;
  int alphaSize;
  const BITMAPINFO* colorInfo;
  const void* colorBits;
  const BITMAPINFO* alphaInfo;
  const void* alphaBits;
  const RASTER_IMAGE* baseImage;
  const RASTER_IMAGE* alphaBaseImage;
  int mirror;  // 1: the image is mirrored left to right before use
  int extra;
  int movieOpenMode;
};

GRAPH_CREATE_PARAM* CaptureGraphCreateParam(GRAPH_CREATE_PARAM* out);
GRAPH_LOAD_PARAM* CaptureGraphLoadParam(GRAPH_LOAD_PARAM* out);
// A new graph of the request's source (0 when re-creating), or -1. async queues the load on a
// loader thread (the handle counts as loading until it is done; image bytes stay the caller's
// until then); onWorker is 0 from a program.
int LoadGraphCore(GRAPH_LOAD_PARAM* param, int async, int onWorker);
// A new graph of the size with empty contents, or -1; fourth has no effect.
int CreateBlankGraph(const GRAPH_CREATE_PARAM* param, int width, int height, int fourth, int async, int onWorker);
// A graph showing the rectangle of parent (sharing its pixels), cut to the parent; -1 when
// (x, y) lies outside the parent.
int CreateDerivedGraph(int x, int y, int width, int height, int parent);
// 0, or -1 for an invalid graph; the second argument is ignored.
int DeleteGraphHandle(int graph, int unused);
// 1 for a live graph whose load has finished, else 0.
int IsGraphHandleValid(int graph);
// The size of a graph (also while it loads) or, for a screen code (-2 to -5), of the
// main screen; null outputs are skipped. -1 for an invalid value.
int GetGraphOrScreenSize(int graph, int* width, int* height);
