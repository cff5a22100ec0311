/* Test hook of the toolkit's status-message sink. Tests and tools only: product code never
 * sets it. TavixPostMessage discards its texts; with a capture set, each text also goes to
 * the capture first (the sink still discards it). */
#ifndef ZV_TOOLKIT_SESSION_POST_CAPTURE_H
#define ZV_TOOLKIT_SESSION_POST_CAPTURE_H

#include "zvp/types.h"

ZVP_BEGIN_DECLS

typedef void (*TavixPostCapture)(const char *text, void *ctx);
/* Sets the capture (NULL removes it). */
void TavixTestCapturePostedMessages(TavixPostCapture capture, void *ctx);

ZVP_END_DECLS

#endif
