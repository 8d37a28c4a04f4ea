/* The system library, all areas. */
#ifndef KEST_SDK_H
#define KEST_SDK_H
#include <kest/conf.h>
#include <kest/cred.h>
#include <kest/err.h>
#include <kest/file.h>
#include <kest/list.h>
#include <kest/lock.h>
#include <kest/proc.h>
#include <kest/service.h>
#include <kest/str.h>
#include <kest/volume.h>
#endif
