/* The stream driver's step for text records: pending line breaks, paragraphs that open
 * with only blanks and tabs, "<p>" around bare text of EPUB pages, the bracketed markup of
 * collection renders, and the text runs (text_runs.h). Internal to render/html. */
#ifndef ZV_RENDER_HTML_TEXT_RECORDS_H
#define ZV_RENDER_HTML_TEXT_RECORDS_H

#include "toolkit/session/render_options.h"

/* Renders the current text record (and the run it starts); the current record ends after
 * what was rendered. 0 or a failing status (a note or file the markers name that could not
 * be opened or written, a flush). */
WORD ProcessXMLTextRecord(xml_properties *ctx, WORD beginSignature);
/* The record is a collection marker that this render takes as naming another note (whose
 * images and attachments follow); nothing is opened. */
bool NamesAnotherNote(xml_properties *ctx, const record_storage *record);

#endif
