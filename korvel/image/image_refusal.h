// Why image loaders refused an image. Every result but 0 is a refusal; the routines that run
// the loaders tell these apart, and a file that a loader claims by its signature is never
// taken for anything but an image, however it fails. A loader without a signature (TGA's)
// claims a file only by returning IMAGE_DAMAGED or IMAGE_NO_MEMORY itself.
#pragma once

enum {
  IMAGE_NOT_RECOGNISED = -1,  // no loader knows the data
  IMAGE_DAMAGED = -2,         // a loader's signature, but the data does not decode
  IMAGE_NO_MEMORY = -3,       // memory ran out decoding a claimed image (a loader may also return this)
};
