// The format of a document told from its first bytes, and the formats the printers print.
#include "app/document_format.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each row gives SniffedFormat a few leading bytes with their exact count and compares the name it
// returns, or null when nothing matches. Several rows sit just beside a signature: three bytes of
// a JPEG start yield null, and with four bytes a last byte of 0xe0 or 0xef passes while 0xdb does
// not.
TEST(DocumentFormat, SniffedFromTheFirstBytes) {
    struct Case {
        // Rows with a NUL give their length explicitly, because a bare literal would end at it:
        // "UNIRAST\0" would shrink to the seven bytes of the row that expects none.
        std::string bytes;
        const char* format;  // nullptr: none
    } cases[] = {
        {"%PDF-1.7\n", "application/pdf"},
        {"%PD", nullptr},
        {"%!PS-Adobe-3.0", "application/postscript"},
        {"%!", "application/postscript"},
        {std::string("\xff\xd8\xff\xe0\x00\x10JF", 8), "image/jpeg"},
        {std::string("\xff\xd8\xff\xef", 4), "image/jpeg"},
        {std::string("\xff\xd8\xff\xdb", 4), nullptr},
        {std::string("\xff\xd8\xff", 3), nullptr},
        {"\x89PNG\r\n\x1a\n", "image/png"},
        {"RaS2PwgR", "image/pwg-raster"},
        {"RaS2", nullptr},
        {std::string("UNIRAST\0", 8), "image/urf"},
        {"UNIRAST", nullptr},  // without its NUL
        {"Hello, world", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        const char* got =
            SniffedFormat(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size());
        if (c.format)
            EXPECT_STREQ(got, c.format) << c.bytes;
        else
            EXPECT_EQ(got, nullptr) << c.bytes;
    }
}

// Names match whatever their case, and an empty name or the catch-all application/octet-stream is
// not printable.
TEST(DocumentFormat, PrintableFormats) {
    struct Case {
        const char* format;
        bool printable;
    } cases[] = {
        {"application/pdf", true},
        {"APPLICATION/PDF", true},
        {"application/postscript", true},
        {"image/jpeg", true},
        {"image/png", true},
        {"image/pwg-raster", true},
        {"image/urf", true},
        {"application/vnd.velquin-printer", true},
        {"text/plain", false},
        {"application/octet-stream", false},
        {"image/tiff", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(PrintableFormat(c.format), c.printable) << c.format;
}

}  // namespace
