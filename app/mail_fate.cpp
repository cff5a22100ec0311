// Where a mail goes once the hook or the monitor has tried it: the one decision both take.
#include "app/mail_fate.h"

#include "app/context.h"
#include "app/mail_driver.h"
#include "zvp/status.h"

namespace {

// Where a mail goes that leaves the box: nowhere with the bit bucket, else on its way.
ZVPlace Leaves(const ZVMailSettings &settings, ZVPlace onItsWay) {
    return settings.bitBucket ? ZVPlace::Discard : onItsWay;
}

// The place of a mail that leaves once its record, when one is asked, is saved: a record
// still to be written comes first; a record that failed keeps the mail held, so that the
// add-in task writes it later and the mail never leaves unrecorded.
ZVMailFate Leaving(const ZVMailFacts &facts, const ZVMailSettings &settings, ZVPlace onItsWay) {
    ZVMailFate fate{Leaves(settings, onItsWay), false, false, 0};
    if (!settings.journaling || facts.record == ZVRecord::NotAsked) return fate;
    if (facts.record == ZVRecord::Pending) {
        fate.journalFirst = true;  // the place holds once the record is saved
    } else if (facts.record == ZVRecord::Failed) {
        fate.place = ZVPlace::Hold;
    }
    return fate;
}

}  // namespace

ZVConversion ZVClassifyConversion(const ZVDriverOutcome &outcome) {
    if (outcome.jobState >= ZV_JOB_STATE_STOP) return ZVConversion::Failed;
    switch (outcome.status) {
        case NOERROR:
        case ZV_ERR_DRIVER_TERMINATE:
            return ZVConversion::Whole;
        case ZV_ERR_DRIVER_REFUSED:
            return outcome.held ? ZVConversion::Held : outcome.skipped ? ZVConversion::Skipped : ZVConversion::Failed;
        default:
            return ZVConversion::Failed;
    }
}

ZVMailFate ZVDecideMailFate(const ZVMailFacts &facts, const ZVMailSettings &settings) {
    ZVMailFate fate{ZVPlace::Deliver, false, false, 0};
    switch (facts.conversion) {
        case ZVConversion::Passed:
            break;
        case ZVConversion::Held:
            fate.place = ZVPlace::Hold;
            break;
        case ZVConversion::NoMemory:
            // Nothing was tried: with no record asked the bit bucket takes the mail as ever;
            // with one asked the platform refuses the operation, so the mail stays with its
            // sender rather than going without its record.
            fate.place = settings.bitBucket && !settings.journaling ? ZVPlace::Discard : ZVPlace::Refused;
            break;
        case ZVConversion::Whole:
            fate = Leaving(facts, settings, ZVPlace::Deliver);
            break;
        case ZVConversion::Failed:
            // The monitor tries a held mail again in later cycles before it lets it go as it
            // came; the hook lets it go at once, and the server delivers it unconverted.
            if (facts.monitor && facts.failedCycles < ZV_FAILED_CYCLES_BEFORE_RELEASE) {
                fate.place = ZVPlace::Hold;
            } else {
                fate = Leaving(facts, settings, ZVPlace::ReleaseAsItCame);
            }
            fate.countFailure = facts.monitor;
            break;
        case ZVConversion::Skipped:
            // The settings exclude the mail from conversion: released in the first cycle,
            // not counted as a failure.
            fate = Leaving(facts, settings, ZVPlace::ReleaseAsItCame);
            break;
    }
    switch (fate.place) {
        case ZVPlace::Discard: fate.result = ZV_MAIL_RESULT_BIT_BUCKET; break;
        case ZVPlace::Refused: fate.result = ZV_MAIL_RESULT_NO_MEMORY; break;
        default: fate.result = settings.forceRc; break;
    }
    return fate;
}

const char *ZVPlaceName(ZVPlace place) {
    switch (place) {
        case ZVPlace::Deliver: return "deliver";
        case ZVPlace::Hold: return "hold";
        case ZVPlace::Discard: return "discard";
        case ZVPlace::ReleaseAsItCame: return "release as it came";
        case ZVPlace::Refused: return "refused";
    }
    return "?";
}
