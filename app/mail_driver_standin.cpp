/* Stand-in for the per-mail rendering driver while this build carries none: every mail is
 * refused, so the monitor leaves held mail held and batch runs report the failure. */
#include "app/mail_driver.h"
#include "zvp/addin.h"

STATUS process_one_document(JobContext *) {
    AddInLogMessageText("%s: The per-mail rendering driver is not available in this build", 0, gProgramShort);
    return ZV_ERR_DRIVER_REFUSED;
}
