// Korvel: the public interface of the library. A program includes this header alone and links
// the static library through its CMake package (the target Korvel::korvel, which brings the
// archives the library needs; see the README).
//
// Functions that need the started library refuse with -1 and allocate nothing before
// InitLibrary and after EndLibrary; the settings a start reads (window, screen mode, log,
// sound switches) and plain queries work at any time.
#pragma once

#include "korvel_system.h"
#include "korvel_file.h"
#include "korvel_graphics.h"
#include "korvel_image.h"
#include "korvel_graph.h"
#include "korvel_input.h"
#include "korvel_font.h"
#include "korvel_sound.h"
#include "korvel_filter.h"
#include "korvel_movie.h"
