// Stand-in on the Linux host for the library's public header, which core/log.h includes for
// the log switch: the code compiled here needs none of it.
#pragma once
