// PAPPL 1.3.1: the state file escapes only '\' and '"' in the values it writes
// (system-loadsave.c, write_options), and keeps job-name and requesting-user-name as sent.
// Seen as: a job-name with a newline put a line of the client's into the state file; at the
// next start the job it cut off was dropped ("Bad Job definition"), and a forged Job line
// became a job whose file the history cleanup deleted as root.
// Mended upstream: not yet known. Goes when: PAPPL escapes or refuses control characters in
// the texts it saves. Test: tests/app/state_injection.sh.
//
// The request gate refuses such requests (client-error-bad-request, from the HTTP status
// 400) before PAPPL makes a job of them.
#include "app/pappl131/request_text.h"

namespace {

bool IsStringTag(ipp_tag_t tag) {
    switch (tag) {
        case IPP_TAG_TEXT:
        case IPP_TAG_NAME:
        case IPP_TAG_TEXTLANG:
        case IPP_TAG_NAMELANG:
        case IPP_TAG_KEYWORD:
        case IPP_TAG_URI:
        case IPP_TAG_URISCHEME:
        case IPP_TAG_CHARSET:
        case IPP_TAG_LANGUAGE:
        case IPP_TAG_MIMETYPE:
            return true;
        default:
            return false;
    }
}

// The name of the first attribute of ipp that holds a control character, or nullptr.
const char* FirstWithControl(ipp_t* ipp) {
    for (ipp_attribute_t* attr = ippFirstAttribute(ipp); attr; attr = ippNextAttribute(ipp)) {
        const char* name = ippGetName(attr);
        if (HasControlCharacter(name)) return name;
        const ipp_tag_t tag = ippGetValueTag(attr);
        for (int i = 0; i < ippGetCount(attr); ++i) {
            if (tag == IPP_TAG_BEGIN_COLLECTION) {
                if (FirstWithControl(ippGetCollection(attr, i))) return name;
            } else if (IsStringTag(tag) && HasControlCharacter(ippGetString(attr, i, nullptr))) {
                return name;
            }
        }
    }
    return nullptr;
}

}  // namespace

bool HasControlCharacter(const char* text) {
    for (const char* p = text; p && *p; ++p)
        if (static_cast<unsigned char>(*p) < 0x20) return true;
    return false;
}

bool HasControlCharacters(pappl_client_t* client) {
    ipp_t* request = papplClientGetRequest(client);
    if (!request) return false;
    const char* name = FirstWithControl(request);
    if (!name) return false;
    papplLogClient(client, PAPPL_LOGLEVEL_WARN,
                   "Refused a request with a control character in \"%s\".",
                   HasControlCharacter(name) ? "(an attribute name)" : name);
    return true;
}
