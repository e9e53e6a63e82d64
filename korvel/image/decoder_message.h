// The reason a decoder library (libjpeg, libpng) gives when it refuses data, kept for the
// thread that runs the image loaders instead of going to standard error: the loader table logs
// it for a file the decoder's loader claims and drops it for one the loader only looked at.
#pragma once

enum { DECODER_MESSAGE_CHARS = 200 };

struct DECODER_MESSAGE {
  char text[DECODER_MESSAGE_CHARS];  // empty when the decoder said nothing
};

// From now on the decoders of this thread note their reasons in *into (null: they are
// dropped); returns the target it replaces.
DECODER_MESSAGE* CollectDecoderMessages(DECODER_MESSAGE* into);
// Notes text as the reason of the decode under way; the first reason given is kept.
void NoteDecoderMessage(const char* text);
