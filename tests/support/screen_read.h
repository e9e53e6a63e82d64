// Pictures read from the display: a window's client area as the screen shows it (what
// Direct3D presented is not in the window's own DC) or through the window's own DC (what GDI
// drew into it). Needs only the platform's headers, so that programs on the public header
// alone use it too.
#pragma once
#include <windows.h>

#include <cstdint>
#include <vector>

struct PICTURE {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(int x, int y) const { return pixels[(size_t)y * width + x] & 0xFFFFFF; }
  void Set(int x, int y, uint32_t c) {
    if (x >= 0 && y >= 0 && x < width && y < height) pixels[(size_t)y * width + x] = c;
  }
  // The pixels of one colour inside a region.
  int Count(uint32_t color, int x1, int y1, int x2, int y2) const {
    int n = 0;
    for (int y = y1; y < y2; y++)
      for (int x = x1; x < x2; x++) n += At(x, y) == color;
    return n;
  }
};

enum READ_SOURCE { READ_FROM_SCREEN, READ_FROM_WINDOW_DC };
inline PICTURE ReadWindowClient(HWND window, READ_SOURCE source = READ_FROM_SCREEN) {
  PICTURE p;
  RECT client;
  GetClientRect(window, &client);
  p.width = client.right;
  p.height = client.bottom;
  POINT origin = {0, 0};
  HWND owner = source == READ_FROM_SCREEN ? nullptr : window;
  if (owner == nullptr) ClientToScreen(window, &origin);
  HDC dc = GetDC(owner);
  HDC memory = CreateCompatibleDC(dc);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = p.width;
  info.bmiHeader.biHeight = -p.height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, p.width, p.height, dc, origin.x, origin.y, SRCCOPY);
  GdiFlush();
  p.pixels.assign((uint32_t*)bits, (uint32_t*)bits + (size_t)p.width * p.height);
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(owner, dc);
  return p;
}
