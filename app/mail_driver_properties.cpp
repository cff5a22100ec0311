// The property text the per-mail driver builds for the toolkit: the base properties, the
// administrator's MIME properties, and what the job's mode and settings ask of the
// rendering. Every part goes into the caller's buffer whole or not at all.
#include <cstring>

#include "app/mail_driver.h"
#include "app/mail_outputs.h"
#include "zvp/addin.h"
#include "zvp/environment.h"
#include "zvp/status.h"

namespace {

constexpr size_t kMimePropertiesSize = 257;   // ZUVOMIMEProperties, 256 characters

}  // namespace

// The property text that instructs the toolkit for this mail.
STATUS ZVMailProperties(JobContext *job, zv_property_text *text) {
    const PreloadContext *s = ZVJobSettings(job);
    zv_property_text &p = *text;
    p.length = 0;
    p.refused = 0;
    p.buffer[0] = '\0';
    if (job->extra_properties && job->extra_properties[0]) ZVPropertyAppend(&p, "%s ", job->extra_properties);
    char mimeProperties[kMimePropertiesSize] = "";
    if (OSGetEnvironmentString("ZUVOMIMEProperties", mimeProperties, sizeof mimeProperties - 1))
        ZVPropertyAppend(&p, "%s", mimeProperties);
    if (job->job_mode == ZV_JOB_EXPORT && job->export_format == ZV_EXPORT_HTM) ZVHtmlExportProperties(job, &p);
    if (p.length) ZVPropertyAppend(&p, " ");
    ZVPropertyAppend(&p, s && s->support_extended_css ? " SupportOutlook=No " : " SupportOutlook=Yes ");
    if ((s && s->skip_notes_bitmaps) || (!job->bitmaps && !job->stored_images))
        ZVPropertyAppend(&p, "CVTB='No' ");
    else
        ZVPropertyAppend(&p, "CVTB='%s%s' ", job->bitmaps ? "B" : " ", job->stored_images ? "S" : " ");
    ZVPropertyAppend(&p, "ProcName='%s' BlankTabLabel='Description' ", job->process_text);
    if (job->job_mode != ZV_JOB_MONITOR)
        ZVPropertyAppend(&p, "LogImprovements='yes' CacheContext='%s' ", s && s->cache_context ? "yes" : "no");
    if (job->job_mode == ZV_JOB_JOURNAL) {
        ZVPropertyAppend(&p, " OutputToEvent='16384' OutputAllToEvent='Yes' RenderBegin='Yes' ");
        if (!gProgramIsLibrary) ZVPropertyAppend(&p, " OverrideSave='Yes' ");
    }
    if (job->job_mode == ZV_JOB_EXPORT || job->job_mode == ZV_JOB_JOURNAL)
        ZVPropertyAppend(&p, " CacheJournalHeader='%d' ", s ? s->journaling_with_envelope : 0);
    if (job->job_mode == ZV_JOB_EXPORT && job->draft_flag == 1) ZVPropertyAppend(&p, " PrependSubject='[DRAFT]' ");
    if (job->default_bcc[0]) ZVPropertyAppend(&p, "DefaultBCC='%s' ", job->default_bcc);
    if (!p.refused) return NOERROR;
    AddInLogMessageText("%s: Rendering properties cut to fit their buffer", ZV_ERR_PROPERTY_ROOM, gProgramName);
    return ZV_ERR_PROPERTY_ROOM;
}
