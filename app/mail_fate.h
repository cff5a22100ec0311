/* Where a mail goes once the hook library or the add-in task's monitor has tried it:
 * delivered, held in the mail box, discarded (the bit bucket), or released as it came. One
 * decision for both deliverables: it takes what happened to the mail (its conversion, its
 * journal record, the failed cycles counted) and the settings that bear on it, and answers
 * the mail's place, whether its journal record is to be written first, and the result the
 * hook returns. */
#ifndef ZV_APP_MAIL_FATE_H
#define ZV_APP_MAIL_FATE_H

#include "zvp/types.h"

/* Failed conversions of a held mail after which the monitor releases it as it came. */
#define ZV_FAILED_CYCLES_BEFORE_RELEASE 3
/* The hook's result for a mail the bit bucket takes: the platform reports success and
 * neither sends nor deposits it. */
#define ZV_MAIL_RESULT_BIT_BUCKET 0
/* The hook's result when it could not have its property buffer. */
#define ZV_MAIL_RESULT_NO_MEMORY 263

/* What the conversion came to. */
enum class ZVConversion {
    Passed,    /* the hook let the mail pass unchanged: not admitted, or nothing to do */
    Whole,     /* converted (or already MIME, nothing to convert) */
    Failed,    /* the conversion failed, or the driver refused the mail for another cause */
    Skipped,   /* the doclink gate skipped the mail on purpose: the settings exclude it */
    Held,      /* held for the add-in task before or during the conversion */
    NoMemory,  /* the hook could not have its property buffer: nothing was tried */
};

/* The mail's journal record. */
enum class ZVRecord {
    NotAsked,  /* no journaling override: no record is asked */
    Pending,   /* asked and not written yet */
    Saved,     /* written and saved (or found saved already) */
    Failed,    /* asked, and it could not be saved */
};

/* The mail's place. */
enum class ZVPlace {
    Deliver,          /* goes on converted (or unchanged when the hook let it pass) */
    Hold,             /* stays in, or is put into, the mail box held for the add-in task */
    Discard,          /* the bit bucket: goes nowhere */
    ReleaseAsItCame,  /* goes on unconverted, its rich text whole */
    Refused,          /* the platform is told to refuse its send or deposit (no memory) */
};

struct ZVMailFacts {
    ZVConversion conversion;
    ZVRecord record;
    /* The monitor's failed conversions of the mail, this cycle's included; 0 in the hook,
     * which releases a mail it cannot convert at once. */
    int failedCycles;
    /* The add-in task's monitor asks (else the hook). */
    bool monitor;
};

struct ZVMailSettings {
    bool bitBucket;   /* ZUVOSendToBitBucket 1 */
    bool journaling;  /* the journaling override is in force for the mail */
    WORD forceRc;     /* ZUVOForceRC: the hook's result when the platform goes on */
};

struct ZVMailFate {
    ZVPlace place;
    /* The journal record is to be written now (of the converted mail, or of the mail as it
     * came when it is released): the caller writes it and asks again with what came of it. */
    bool journalFirst;
    /* The monitor counts this failed cycle in the stored mail. */
    bool countFailure;
    /* What the hook returns to the platform. */
    WORD result;
};

/* What the per-mail driver left of a call: its status, the job state after it, the doclink
 * gate's deliberate skip (job->skip_mail), and whether the mail now carries the hold items
 * (ZUVORoutingState) that the gate writes when it holds a mail. */
struct ZVDriverOutcome {
    STATUS status;
    WORD jobState;
    bool skipped;
    bool held;
};

/* What the conversion came to, read one way by every caller of the driver before anything of
 * the mail is saved, sent or published. A call its catch-all ended (the job state stops the
 * job) was abandoned part-way, whatever its status: the mail in memory may be cut, so it is a
 * failed conversion. The gate's refusal (257) is a hold when the mail carries the hold items,
 * a skip when the gate skipped it on purpose, else a failure; 0, and the termination request
 * (673) that follows a whole conversion, are whole; any other status is a failure. */
ZVConversion ZVClassifyConversion(const ZVDriverOutcome &outcome);

/* The one decision. A mail held for its record, a mail whose record failed, and a mail
 * refused for want of memory are never discarded: the bit bucket takes a mail only once its
 * record is saved, or when none is asked. */
ZVMailFate ZVDecideMailFate(const ZVMailFacts &facts, const ZVMailSettings &settings);

/* The text of a place, for log lines and tests ("deliver", "hold", ...). */
const char *ZVPlaceName(ZVPlace place);

#endif
