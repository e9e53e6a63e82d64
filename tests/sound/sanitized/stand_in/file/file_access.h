// Stand-in on the Linux host: of the file layer, the sound code compiled here needs only the
// stream source, which the public file header declares without the platform's headers.
#pragma once
#include "korvel_file.h"
