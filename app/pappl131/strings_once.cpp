// PAPPL 1.3.1: while a strings resource with a language is registered, every
// Get-Printer-Attributes adds one more printer-strings-languages-supported value to the
// printer's own attributes (printer-ipp.c).
// Seen as: each answer listed "en" once more than the last.
// Mended upstream: PAPPL 1.4.6. Goes when: the app builds on PAPPL 1.4.6 or later, and
// registers its strings as a resource again.
// Test: tests/app/web_page.sh (the labels), tests/app/conformance.sh.
#include "app/pappl131/strings_once.h"

#include <string>

void AddStringsWithoutResource(pappl_system_t* system, const char* language, const char* data) {
    // The strings are loaded when they are added; the resource itself goes again, and with
    // it the growing attribute (and printer-strings-uri).
    const std::string path = std::string("/") + language + ".strings";
    papplSystemAddStringsData(system, path.c_str(), language, data);
    papplSystemRemoveResource(system, path.c_str());
}
