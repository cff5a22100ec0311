/* Recipient filters: whether a mail has a recipient worth rendering for, and whether the
 * mix of recipients inside and outside the message-store domains asks for a copy. */
#ifndef ZV_APP_RECIPIENT_FILTERS_H
#define ZV_APP_RECIPIENT_FILTERS_H

#include "app/context.h"
#include "app/directory_lookup.h"
#include "zvp/types.h"

/* Recipient mixes reported by IncludesMessageStoreDomain. */
#define ZV_MIX_NONE 0
#define ZV_MIX_MIXED 1
#define ZV_MIX_INTERNAL 2

ZVP_BEGIN_DECLS

/* 1 when a recipient is actionable under the filter mode (the last value is not read). */
int IncludesActionableAddress(JobContext *job, NOTEHANDLE note, WORD filterMode, int unused);
/* 1 when a message-store copy is to be made; *mix receives the recipient mix (left alone
 * when no message-store domain is configured, which always qualifies). */
int IncludesMessageStoreDomain(JobContext *job, NOTEHANDLE note, WORD *mix);
/* Looks a name up in the directory and sets *internal / *external for the members found
 * (nested groups under ZUVOAllowNestedGroups 1, each group once, at most
 * ZV_GROUP_DEPTH_MAX deep). Returns the look-up's status. */
STATUS CheckMessageStoreDomainsInGroup(JobContext *job, const char *name, int *internal, int *external);

ZVP_END_DECLS

#endif
