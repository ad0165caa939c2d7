// The document formats the printers print.
#include "app/document_format.h"

#include <strings.h>

#include <cstring>

// Compares a document's leading bytes with fixed signatures, and separately a MIME type with a
// fixed list; the two share no state, so a format added here must also join kFormats.
const char* SniffedFormat(const unsigned char* header, size_t length) {
    auto starts = [&](const char* magic, size_t n) {
        return length >= n && std::memcmp(header, magic, n) == 0;
    };
    if (starts("%PDF", 4)) return "application/pdf";
    if (starts("%!", 2)) return "application/postscript";
    // The fourth byte must be an APPn marker: FF D8 FF E1 is taken as JPEG, FF D8 FF DB ends at
    // nullptr.
    if (starts("\377\330\377", 3) && length >= 4 && header[3] >= 0xe0 && header[3] <= 0xef)
        return "image/jpeg";
    if (starts("\211PNG", 4)) return "image/png";
    if (starts("RaS2PwgR", 8)) return "image/pwg-raster";
    if (starts("UNIRAST", 8)) return "image/urf";  // with its terminating NUL
    return nullptr;
}

bool PrintableFormat(const char* format) {
    static const char* const kFormats[] = {"application/pdf", "application/postscript",
                                           "image/jpeg", "image/png", "image/pwg-raster",
                                           "image/urf",
                                           // a stream made for the printer, sent as it is
                                           "application/vnd.velquin-printer"};
    // Case is ignored but the whole string must match, so a type with parameters appended is
    // refused.
    for (const char* f : kFormats)
        if (!strcasecmp(f, format)) return true;
    return false;
}
