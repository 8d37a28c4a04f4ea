// Building volume information from volume-table rows.
#ifndef KEST_VOLUME_INTERNAL_LIB_H
#define KEST_VOLUME_INTERNAL_LIB_H

#include <kest/volume.h>

namespace kest::volume {

// Builds the information of the rows (one volume with `single`), filtering internal and
// expansion-unit volumes by the options, and appends it to *list.  0, or -1 with nothing appended.
int build_info(const VOLTAB_ROW *rows, int single, int options, VOLUME_INFO **list);

// The table's rows whose location has a bit of the mask.
int rows_at(int mask, VOLTAB_ROW **rows);

}  // namespace kest::volume

#endif
