/* The system library, all areas. */
#ifndef KEST_SDK_H
#define KEST_SDK_H
#include <kest/err.h>
#include <kest/file.h>
#include <kest/list.h>
#include <kest/str.h>
#endif
