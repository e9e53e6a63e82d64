/*
 * Holds the shared screen state and answers size and colour-depth queries, giving 640 x 480 and 16
 * bits while those fields are still zero. StoreMainScreenSize keeps the device size as given,
 * works out the size the program sees from it, and passes that size on to the aspect set-up.
 */
#include "graphics/device/screen.h"

#include "core/maths.h"
#include "graphics/device/device.h"
#include "graphics/device/draw_settings.h"
#include "korvel.h"

SCREEN_STATE ScreenState;

int CheckGraphicsRunning() { return ScreenState.graphicsStarted ? 0 : -1; }

int GetScreenColorBits() { return ScreenState.colorBits == 0 ? 16 : ScreenState.colorBits; }

int QueryMainScreenSize(int* width, int* height) {
  if (width != nullptr) *width = ScreenState.mainWidth == 0 ? 640 : ScreenState.mainWidth;
  if (height != nullptr) *height = ScreenState.mainHeight == 0 ? 480 : ScreenState.mainHeight;
  return 0;
}

int IsSmallScreenEmulated() { return DrawSettings.smallScreenEmulation || DeviceSettings.autoSmallScreen; }

void StoreMainScreenSize(int width, int height) {
  ScreenState.deviceWidth = width;
  ScreenState.deviceHeight = height;
  // Only a 640-wide device is reduced. For example, 640 x 480 gives 320 x 240, 640 x 400 stays 640
  // x 400, and 640 x 0 gives 640 x 480. Any other width keeps its size, with zeros replaced by 640
  // and 480.
  if (IsSmallScreenEmulated() && width == 640) {
    ScreenState.mainWidth = height == 480 ? 320 : 640;
    ScreenState.mainHeight = height == 480 ? 240 : height == 0 ? 480 : height;
  } else {
    ScreenState.mainWidth = width == 0 ? 640 : width;
    ScreenState.mainHeight = height == 0 ? 480 : height;
  }
  SetAspectScreenSize(ScreenState.mainWidth, ScreenState.mainHeight);
}
