// Stand-in on the Linux host: the format tags the sound code names besides PCM.
#pragma once
#include "mmsystem.h"

enum { WAVE_FORMAT_IEEE_FLOAT = 3 };
