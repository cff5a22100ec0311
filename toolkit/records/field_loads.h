/* How often the record store has loaded a rich-text field (toolkit/records/body_load.cpp). */
#ifndef ZV_TOOLKIT_RECORDS_FIELD_LOADS_H
#define ZV_TOOLKIT_RECORDS_FIELD_LOADS_H

#include "zvp/types.h"

ZVP_BEGIN_DECLS

/* The fields StoreItemsAndRecords has read so far in this process (each call that goes on to
 * read a note's items counts once, whatever it finds): a machine-independent count of the
 * loading work, for tests. */
DWORD FieldLoadsCounted(void);

ZVP_END_DECLS

#endif
