// Stand-in for the platform header on the Linux host: only the types the sound code compiled
// by the sanitized program names, with the sizes they have on the platform.
#pragma once
#include <cstdint>

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef void* HANDLE;
typedef struct HMODULE_OPAQUE* HMODULE;
typedef intptr_t (*FARPROC)();
