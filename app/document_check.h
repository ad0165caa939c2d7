// Documents the printers cannot print are refused when they are sent, as CUPS refuses them,
// instead of being taken as a job that can only fail.
#pragma once

#include <pappl/pappl.h>

#include "app/document_format.h"  // SniffedFormat, PrintableFormat

// Answers a Print-Job, Validate-Job or Send-Document whose document the printer cannot
// print with client-error-document-format-not-supported: a format outside the printer's
// document-format-supported, or an octet-stream whose type cannot be told from its first
// bytes. Returns true when it has answered.
//
// PAPPL 1.3.1 checks the format against attributes that do not hold the list, so it takes
// every format. The authentication callback is the one place the app sees the request
// before the job is made; there it reads the rest of the document, writes the whole
// answer, and lets PAPPL go on, which then finds no document to take and sends nothing
// more. A Send-Document refused for a job that has no document yet ends that job.
bool RefuseUnsupportedDocument(pappl_client_t* client);
