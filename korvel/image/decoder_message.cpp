#include "image/decoder_message.h"

#include <cstring>

namespace {
// Loaders run on the main thread and on loader threads at once: each thread has its target.
thread_local DECODER_MESSAGE* messageTarget = nullptr;
}  // namespace

DECODER_MESSAGE* CollectDecoderMessages(DECODER_MESSAGE* into) {
  DECODER_MESSAGE* previous = messageTarget;
  messageTarget = into;
  return previous;
}

void NoteDecoderMessage(const char* text) {
  DECODER_MESSAGE* m = messageTarget;
  if (m == nullptr || m->text[0] != 0 || text == nullptr) return;
  strncpy(m->text, text, sizeof m->text - 1);
  m->text[sizeof m->text - 1] = 0;
}
