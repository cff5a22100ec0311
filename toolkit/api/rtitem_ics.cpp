// The item's iCalendar export: the calendar component of the item's note written to a
// FILE, many notes into one calendar (the batch export's .ics output).
#include "render/mime/ics_export.h"
#include "toolkit/api/rtitem.h"
#include "toolkit/records/body_context.h"

namespace {

constexpr WORD kExportFailed = 20014;
constexpr WORD kNoPath = 546;

}  // namespace

void TavixRTItem::GenerateICSForRTItem(const char *, const char *properties, WORD length, const char *, WORD,
                                       ActOnTextProc, QueryLinkDataProc, FILE *file, int *firstBlock,
                                       timezone_ics_info *zones, int close) {
    const STATUS status = SaveAsICSInternal("", nullptr, properties, length, nullptr, 0, 0, 0, nullptr, nullptr,
                                            nullptr, nullptr, 0, file, firstBlock, zones, close);
    if (status) last_status = status;
}

STATUS TavixRTItem::SaveAsICSInternal(const char *path, const char *, const char *properties, WORD, const char *,
                                      WORD, int, int exportFlag, TavixCollection *, ActOnTextProc, QueryLinkDataProc,
                                      const ORIGINATORID *, WORD, FILE *file, int *firstBlock,
                                      timezone_ics_info *zones, int close) {
    // The path names the output only; the FILE is where the text goes.
    const char *target = path && *path ? path : exportFlag ? "export.mht" : item_name;
    if (!target || !*target) {
        last_error = kExportFailed;
        last_status = kNoPath;
        return kExportFailed;
    }
    const WORD kind = ICSCalendarKind(Handle, db_handle);
    if (priv && !priv->current_body && priv->container_type != RTITEM_CONTAINER_MIME)
        priv->current_body = StoreItemsAndRecords(this, 0, priv->record_filter, nullptr, 0, 0, NULLHANDLE, nullptr);
    return ExportICS(this, nullptr, 0, file, kind, properties, firstBlock, 1, zones, close);
}
