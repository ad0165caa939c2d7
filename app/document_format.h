// The document formats the printers print, and the format of a document told from its first
// bytes as PAPPL 1.3.1 tells it.
#pragma once

#include <cstddef>

// The format PAPPL 1.3.1 gives an application/octet-stream document from its first bytes
// (PDF, PostScript, JPEG, PNG, PWG and Apple raster), or nullptr when it knows none.
const char* SniffedFormat(const unsigned char* header, size_t length);

// Whether the printers print documents of this MIME type: the formats SniffedFormat tells,
// and the printer's own stream.
bool PrintableFormat(const char* format);
