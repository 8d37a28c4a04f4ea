// The storage manager's volume table: one volume a line, six columns.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <kest/file.h>
#include <kest/list.h>
#include <kest/log.h>
#include <kest/raii.h>
#include <kest/str.h>
#include <kest/volume.h>

namespace {

struct ListOwner {
    SzList *list;
    ~ListOwner() { KLIBCSzListFree(list); }
};

int location_of(std::string_view w)
{
    if (w == "loc-internal") return VOLTAB_LOC_INTERNAL;
    if (w == "loc-eunit") return VOLTAB_LOC_EUNIT;
    if (w == "loc-usb") return VOLTAB_LOC_USB;
    if (w == "loc-esata") return VOLTAB_LOC_ESATA;
    return 0;
}

int container_of(std::string_view w)
{
    if (w == "cnr-cross") return VOLTAB_CNR_CROSS;
    if (w == "cnr-internal") return VOLTAB_CNR_INTERNAL;
    if (w == "cnr-eunit") return VOLTAB_CNR_EUNIT;
    return VOLTAB_CNR_OTHER;
}

// Fills a row from the six columns; false (logged, error recorded) when a column is unusable.
bool fill(VOLTAB_ROW *row, const SzList *cols, const char *line)
{
    static const char *const missing[] = {
        "Fail to get dev path from volumetab column", "Fail to get mount point from volumetab column",
        "Fail to get status from volumetab column",   "Fail to get task from volumetab column",
        "Fail to get location from volumetab column", "Fail to get container type from volumetab column",
    };
    for (int i = 0; i < 6; ++i) {
        const char *c = KLIBCSzListGet(cols, i);
        if (!c || !*c) {
            KLOGD("%s", missing[i]);
            KERR(KERR_VOLUME_TABLE_FAILED);
            KLOGD("Fail to parse volume table column from [%s]", line);
            return false;
        }
    }
    kest::copy_cut(row->device, KLIBCSzListGet(cols, 0));
    kest::copy_cut(row->mountPoint, KLIBCSzListGet(cols, 1));
    row->status = std::string_view{KLIBCSzListGet(cols, 2)} == "crashed" ? VOLTAB_STATUS_CRASHED : VOLTAB_STATUS_NORMAL;
    row->task = std::string_view{KLIBCSzListGet(cols, 3)} == "building" ? VOLTAB_TASK_BUILDING : VOLTAB_TASK_NONE;
    row->location = location_of(KLIBCSzListGet(cols, 4));
    if (!row->location) {
        KLOGD("Invalid location [%s] in volumetab column", KLIBCSzListGet(cols, 4));
        KERR(KERR_VOLUME_TABLE_FAILED);
        KLOGD("Fail to parse volume table column from [%s]", line);
        return false;
    }
    row->container = container_of(KLIBCSzListGet(cols, 5));
    return true;
}

}  // namespace

extern "C" void KLIBCVolumeTableFree(VOLTAB_ROW *rows)
{
    while (rows) {
        VOLTAB_ROW *next = rows->next;
        std::free(rows);
        rows = next;
    }
}

extern "C" int KLIBCVolumeTableEnum(VOLTAB_ROW **out, const VOLTAB_FILTER *filter)
{
    if (!out) {
        KLOGD("Bad parameters");
        KERR(KERR_BAD_PARAMETER);
        return -1;
    }
    *out = nullptr;
    if (!KLIBCFileIsRegular(KLIBC_VOLUME_TABLE)) return 0;
    ListOwner lines{KLIBCSzListAlloc(0)};
    if (!lines.list || KLIBCFileReadLines(KLIBC_VOLUME_TABLE, &lines.list) != 0) {
        KLOGD("Fail to open [%s]", KLIBC_VOLUME_TABLE);
        return -1;
    }
    VOLTAB_ROW *kept = nullptr;
    for (int i = 0; i < lines.list->count; ++i) {
        const char *line = KLIBCSzListGet(lines.list, i);
        ListOwner cols{KLIBCSzListAlloc(0)};
        if (!cols.list || KLIBCStrTok(line, " \t\n", &cols.list) != 6) {
            KLOGD("Wrong volume table row format [%s]", line);
            continue;
        }
        auto *row = static_cast<VOLTAB_ROW *>(std::calloc(1, sizeof(VOLTAB_ROW)));
        if (!row) {
            KLOGD("calloc failed. %m");
            continue;
        }
        if (!fill(row, cols.list, line)) {
            std::free(row);
            continue;
        }
        int verdict = filter && filter->callback ? filter->callback(row, filter->argument) : VOLTAB_FILTER_KEEP;
        if (verdict == VOLTAB_FILTER_DROP) {
            std::free(row);
            continue;
        }
        if (verdict == VOLTAB_FILTER_FAIL) {
            std::free(row);
            KLIBCVolumeTableFree(kept);
            return -1;
        }
        row->next = kept;
        kept = row;
        if (verdict == VOLTAB_FILTER_KEEP_STOP) break;
    }
    *out = kept;
    return 0;
}
