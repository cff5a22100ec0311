// The journal header of a mail: its sender, subject, message id and recipients as lines
// appended to the session cache "JournalHeader", which journaling files beside the mail.
#pragma once

#include "render/mime/mime_conversion.h"

// Size of the envelope sender of the mailbox "From " line.
constexpr size_t MIME_ENVELOPE_ADDRESS_SIZE = 128;

// Appends the journal header lines of the conversion's note to "JournalHeader" (mode 1:
// every recipient line "Recipient", mode 2: "To", "Cc", "Bcc") and puts the journaled
// sender into envelopeAddress (MIME_ENVELOPE_ADDRESS_SIZE bytes). Never fails.
void CacheJournalHeader(mime_conversion *c, char *envelopeAddress);
