// Client sub-commands.
#include "app/client_commands.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "app/document_check.h"
#include "app/pappl131/printer_delete_command.h"

namespace {

// The printer's name from "-d NAME", "-dNAME" or "-o printer-name=NAME" after the command;
// "" for no arguments; nullptr for any other argument list.
const char* PrinterNameArgument(int argc, char* argv[]) {
    // argc counts the program and the sub-command, so 2 means that nothing follows. The returned
    // pointers are literals or point into argv, and nobody frees them.
    if (argc == 2) return "";
    // The test of the third character turns down a bare "-d", which then fails the argc test below
    // and gives nullptr.
    if (argc == 3 && !std::strncmp(argv[2], "-d", 2) && argv[2][2]) return argv[2] + 2;
    if (argc != 4) return nullptr;
    if (!std::strcmp(argv[2], "-d")) return argv[3];
    // The prefix is 13 characters long, so "printer-name=office" yields "office". An empty name
    // after the equals sign is refused.
    if (!std::strcmp(argv[2], "-o") && !std::strncmp(argv[3], "printer-name=", 13) && argv[3][13])
        return argv[3] + 13;
    return nullptr;
}

http_t* Connect(const std::string& path) {
    // libcups takes a host that starts with a slash as the path of a Unix socket, for which the
    // port 0 has no meaning. The connection is blocking and gives up after 30000 ms, returning
    // nullptr.
    return httpConnect2(path.c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1, 30000,
                        nullptr);
}

ipp_t* SystemRequest(ipp_op_t op) {
    // ippNewRequest puts the charset and language first, and IPP wants the target URI straight
    // after them, so system-uri is added before anything else. The caller passes the request to
    // cupsDoRequest, which frees it.
    ipp_t* request = ippNewRequest(op);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "system-uri", nullptr,
                 "ipp://localhost/ipp/system");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    return request;
}

// A printer as the server's system-configured-printers gives it: its real id and the
// resource path of its IPP URI.
struct ServerPrinter {
    int id = 0;  // 0: no such printer
    std::string resource;
};

// The named printer, or the server's default printer for "".
ServerPrinter FindServerPrinter(http_t* http, const char* name) {
    ipp_t* request = SystemRequest(IPP_OP_GET_SYSTEM_ATTRIBUTES);
    static const char* const kAttributes[] = {"system-configured-printers",
                                              "system-default-printer-id"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr,
                  kAttributes);
    // The response may be null when the request fails. The libcups getters accept null and return
    // 0 or null, so the loop then does not run and the result keeps id 0, with the reason left in
    // cupsLastError().
    ipp_t* response = cupsDoRequest(http, request, "/ipp/system");
    const int defaultId =
        ippGetInteger(ippFindAttribute(response, "system-default-printer-id", IPP_TAG_INTEGER), 0);
    ServerPrinter found;
    ipp_attribute_t* printers =
        ippFindAttribute(response, "system-configured-printers", IPP_TAG_BEGIN_COLLECTION);
    for (int i = 0; i < ippGetCount(printers) && !found.id; ++i) {
        ipp_t* printer = ippGetCollection(printers, i);
        const int id = ippGetInteger(ippFindAttribute(printer, "printer-id", IPP_TAG_INTEGER), 0);
        // IPP_TAG_ZERO accepts the attribute in whatever type it comes, for instance a name with
        // or without a language.
        const char* printerName =
            ippGetString(ippFindAttribute(printer, "printer-name", IPP_TAG_ZERO), 0, nullptr);
        // Reads as two tests: with a name given, entries of another name are skipped; with "",
        // entries whose id is not the default's. For a default id of 3, printers 1 and 2 are
        // passed over.
        if (*name ? !printerName || std::strcmp(printerName, name) : id != defaultId) continue;
        found.id = id;
        ipp_t* xri = ippGetCollection(
            ippFindAttribute(printer, "printer-xri-supported", IPP_TAG_BEGIN_COLLECTION), 0);
        const char* uri = ippGetString(ippFindAttribute(xri, "xri-uri", IPP_TAG_URI), 0, nullptr);
        char scheme[32], userpass[256], host[256], resource[1024];
        int port = 0;
        if (uri && httpSeparateURI(HTTP_URI_CODING_ALL, uri, scheme, sizeof(scheme), userpass,
                                   sizeof(userpass), host, sizeof(host), &port, resource,
                                   sizeof(resource)) >= HTTP_URI_STATUS_OK)
            found.resource = resource;
    }
    // Names and URIs read above point into the response. The resource was copied into a
    // std::string, so it survives this.
    ippDelete(response);
    return found;
}

// The IPP URI of a printer's resource path on the server.
std::string PrinterUri(const std::string& resource) {
    char uri[1024];
    httpAssembleURI(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", 0,
                    resource.c_str());
    return uri;
}

int DeletePrinter(const char* program, http_t* http, const char* name) {
    const ServerPrinter printer = FindServerPrinter(http, name);
    const int id = printer.id;
    // The jobs are dealt with first, while the printer and its path still exist. A printer without
    // a usable path skips this step but can still be deleted, since that goes by id.
    if (id > 0 && !printer.resource.empty())
        EndPrinterJobs(http, printer.resource, PrinterUri(printer.resource));
    if (id <= 0) {
        // No other request has been sent since the lookup, so cupsLastError() tells the two cases
        // apart: the server answered but has no such printer, or the lookup itself failed.
        std::fprintf(stderr, "%s: Unable to get information for printer: %s\n", program,
                     cupsLastError() == IPP_STATUS_OK ? "No such printer." : cupsLastErrorString());
        return 1;
    }
    ipp_t* request = SystemRequest(IPP_OP_DELETE_PRINTER);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "printer-id", id);
    // cupsDoRequest frees the request, and the reply is of no interest. The outcome is read from
    // cupsLastError(), so no other request may come in between.
    ippDelete(cupsDoRequest(http, request, "/ipp/system"));
    if (cupsLastError() != IPP_STATUS_OK) {
        std::fprintf(stderr, "%s: Unable to delete printer: %s\n", program, cupsLastErrorString());
        return 1;
    }
    return 0;
}

// A request of op to the named printer (the default printer for ""), its resource path in
// resource; nullptr, after the message, when the server has no such printer.
ipp_t* PrinterRequest(const char* program, http_t* http, const char* name, ipp_op_t op,
                      std::string& resource) {
    // Both the id and the path come from the lookup, but IPP printer requests are addressed by
    // path, so an empty path is what counts as no printer here.
    resource = FindServerPrinter(http, name).resource;
    if (resource.empty()) {
        if (*name)
            std::fprintf(stderr, "%s: Unable to get information for printer: No such printer.\n",
                         program);
        else
            std::fprintf(stderr, "%s: No default printer available.\n", program);
        return nullptr;
    }
    const std::string uri = PrinterUri(resource);
    ipp_t* request = ippNewRequest(op);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    // The caller owns the request until it gives it to cupsDoRequest, together with the path in
    // resource.
    return request;
}

int ShowJobs(const char* program, http_t* http, const char* name) {
    std::string resource;
    ipp_t* request = PrinterRequest(program, http, name, IPP_OP_GET_JOBS, resource);
    if (!request) return 1;
    // Without which-jobs an IPP server lists only the jobs not yet completed.
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    static const char* const kAttributes[] = {"job-id", "job-name", "job-originating-user-name",
                                              "job-state", "job-state-message"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(sizeof(kAttributes) / sizeof(kAttributes[0])), nullptr,
                  kAttributes);
    ipp_t* response = cupsDoRequest(http, request, resource.c_str());
    // The success codes run up to this one, so a reply in which the server ignored an attribute is
    // still listed. Anything above is an error.
    if (cupsLastError() > IPP_STATUS_OK_CONFLICTING) {
        std::fprintf(stderr, "%s: Unable to get jobs: %s\n", program, cupsLastErrorString());
        ippDelete(response);
        return 1;
    }
    // The reply is one flat list of attributes in which a separator ends each job. The loop header
    // has no step on purpose: either the skip below or the inner loop moves attr on, and a step
    // here would lose attributes.
    for (ipp_attribute_t* attr = ippFirstAttribute(response); attr;) {
        if (ippGetGroupTag(attr) != IPP_TAG_JOB) {
            attr = ippNextAttribute(response);
            continue;
        }
        // Set afresh for each job, so an attribute the server leaves out shows its placeholder and
        // not the value of the job before.
        int id = 0, state = IPP_JSTATE_PENDING;
        const char* jobName = "(none)";
        const char* user = "(unknown)";
        const char* message = nullptr;
        for (; attr && ippGetGroupTag(attr) == IPP_TAG_JOB; attr = ippNextAttribute(response)) {
            const char* attrName = ippGetName(attr);
            if (!std::strcmp(attrName, "job-id"))
                id = ippGetInteger(attr, 0);
            else if (!std::strcmp(attrName, "job-name"))
                jobName = ippGetString(attr, 0, nullptr);
            else if (!std::strcmp(attrName, "job-originating-user-name"))
                user = ippGetString(attr, 0, nullptr);
            else if (!std::strcmp(attrName, "job-state"))
                state = ippGetInteger(attr, 0);
            else if (!std::strcmp(attrName, "job-state-message"))
                message = ippGetString(attr, 0, nullptr);
        }
        // The strings still point into the response, so the line is printed before ippDelete.
        // State and user are padded to 12 and 16 columns; longer ones are not cut and push the
        // rest to the right.
        std::printf("%d %-12s %-16s %s", id, ippEnumString("job-state", state), user, jobName);
        if (state == IPP_JSTATE_ABORTED && message && *message) std::printf(" (%s)", message);
        std::printf("\n");
    }
    ippDelete(response);
    return 0;
}

// The files and options of a submit command as PAPPL's main loop reads them: the options
// that take a value (-d, -h, -j, -m, -n, -o, -t, -u, -v) skip it, "--" makes the next
// argument a file, and every other argument after the sub-command is a file ("-" is the
// standard input).
struct SubmitArguments {
    // Pointers into argv, in the order given; nothing is copied.
    std::vector<const char*> files;
    std::string documentFormat;  // -o document-format=..., or empty
};

SubmitArguments ReadSubmitArguments(int argc, char* argv[]) {
    SubmitArguments args;
    // The first argument that is neither an option nor an option's value is the sub-command
    // itself. This flag keeps it out of the files, wherever the options stand.
    bool command = false;
    // For "submit -d office -o document-format=application/pdf a.pdf" the word submit sets
    // command, office is skipped as the value of -d, the format is noted, and files holds just
    // a.pdf.
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!std::strcmp(arg, "--")) {
            // Taken unseen, so a file whose name starts with a dash can be given. A "--" at the
            // very end adds nothing.
            if (i + 1 < argc) args.files.push_back(argv[++i]);
        } else if (arg[0] == '-' && arg[1] && arg[1] != '-') {
            // A letter outside the list takes no value, and an option at the end has none left to
            // take. In both cases the next argument, if any, is looked at in its own right.
            if (!std::strchr("dhjmnotuv", arg[1]) || i + 1 >= argc) continue;
            ++i;
            if (arg[1] != 'o') continue;
            cups_option_t* options = nullptr;
            const int count = cupsParseOptions(argv[i], 0, &options);
            // Copied because the next call frees the options. A later -o with a format replaces an
            // earlier one, while an -o without a format leaves it alone.
            if (const char* format = cupsGetOption("document-format", count, options))
                args.documentFormat = format;
            cupsFreeOptions(count, options);
        } else if (!command) {
            command = true;
        } else {
            args.files.push_back(arg);
        }
    }
    return args;
}

// Refuses a submit of a file the printers cannot print, before anything is sent: its
// format as given with -o document-format, or as its first bytes show it. The standard
// input and files that cannot be read are left to PAPPL. Returns true when it refused.
bool RefuseUnprintableFiles(const char* program, int argc, char* argv[]) {
    const SubmitArguments args = ReadSubmitArguments(argc, argv);
    // application/octet-stream only says that the type is not known, so it is treated like no
    // format at all and the file's content decides.
    const bool sniff =
        args.documentFormat.empty() || args.documentFormat == "application/octet-stream";
    for (const char* file : args.files) {
        // Looking at the standard input would use up bytes that the submit needs afterwards.
        if (!std::strcmp(file, "-")) continue;
        if (!sniff) {
            // A stated format holds for all files, so the answer is the same for each, and the
            // first real file is the one named in the message.
            if (PrintableFormat(args.documentFormat.c_str())) continue;
            std::fprintf(stderr,
                         "%s: Unable to print '%s': the printers do not print %s documents; "
                         "they print PDF, PostScript, JPEG, PNG, PWG raster and Apple raster.\n",
                         program, file, args.documentFormat.c_str());
            return true;
        }
        const int fd = open(file, O_RDONLY);
        if (fd < 0) continue;
        unsigned char header[8] = {};
        // A file shorter than 8 bytes gives a smaller count, and that count is passed on, so the
        // zeros behind it are not taken for content.
        const ssize_t got = read(fd, header, sizeof(header));
        close(fd);
        if (got < 0) continue;
        if (SniffedFormat(header, static_cast<size_t>(got))) continue;
        std::fprintf(stderr,
                     "%s: Unable to print '%s': it is not a document the printers print "
                     "(PDF, PostScript, JPEG, PNG, PWG raster or Apple raster).\n",
                     program, file);
        // One unprintable file refuses the whole command, so files named before it are not sent
        // either.
        return true;
    }
    return false;
}

// One value of an attribute as submit -o takes it.
std::string OptionValue(ipp_attribute_t* attr, int i) {
    char text[256];
    switch (ippGetValueTag(attr)) {
        case IPP_TAG_ENUM:
            // The attribute's name selects the table of words: for print-quality the value 4
            // becomes "normal".
            return ippEnumString(ippGetName(attr), ippGetInteger(attr, i));
        case IPP_TAG_INTEGER:
            return std::to_string(ippGetInteger(attr, i));
        case IPP_TAG_BOOLEAN:
            return ippGetBoolean(attr, i) ? "true" : "false";
        case IPP_TAG_RANGE: {
            int upper = 0;
            const int lower = ippGetRange(attr, i, &upper);
            // Bounds of 1 and 999 give "1 to 999", which is text for reading and not a value that
            // submit takes.
            return std::to_string(lower) + " to " + std::to_string(upper);
        }
        case IPP_TAG_RESOLUTION: {
            int y = 0;
            ipp_res_t units;
            const int x = ippGetResolution(attr, i, &y, &units);
            const char* unit = units == IPP_RES_PER_INCH ? "dpi" : "dpcm";
            // Equal resolutions are written once: 600 by 600 gives "600dpi", and 600 by 1200 gives
            // "600x1200dpi".
            if (x == y)
                std::snprintf(text, sizeof(text), "%d%s", x, unit);
            else
                std::snprintf(text, sizeof(text), "%dx%d%s", x, y, unit);
            return text;
        }
        default: {
            // ippGetString returns null for a value that is not a string, such as a collection.
            // The check matters because a std::string must not be built from null.
            const char* value = ippGetString(attr, i, nullptr);
            return value ? value : "";
        }
    }
}

// "  -o NAME=VALUE" for every supported value of the option, its default marked. A
// boolean option (NAME-supported true) takes true and false; a range shows its bounds.
void PrintOption(ipp_t* printer, const char* name, ipp_attribute_t* defaultAttr) {
    const std::string supportedName = std::string(name) + "-supported";
    ipp_attribute_t* supported = ippFindAttribute(printer, supportedName.c_str(), IPP_TAG_ZERO);
    if (!supported) return;
    // The default goes through the same OptionValue as the supported values, so comparing the
    // texts below is enough whatever the type.
    const std::string def = defaultAttr ? OptionValue(defaultAttr, 0) : "";
    std::vector<std::string> values;
    if (ippGetValueTag(supported) == IPP_TAG_BOOLEAN) {
        // A value of false means that the printer does not have the option, so nothing is listed
        // for it.
        if (!ippGetBoolean(supported, 0)) return;
        values = {"false", "true"};
    } else {
        for (int i = 0; i < ippGetCount(supported); ++i)
            values.push_back(OptionValue(supported, i));
    }
    // page-ranges-supported is a boolean, so an unsupported one has already returned above, and
    // the placeholder replaces the "false" and "true" that would mislead here.
    if (!std::strcmp(name, "page-ranges")) values = {"FIRST-LAST"};
    // print-darkness-supported is the number of steps; the values run from -100 to 100.
    if (!std::strcmp(name, "print-darkness")) values = {"-100 to 100"};
    std::set<std::string> shown;
    for (const std::string& value : values) {
        // The set only filters repeats; the output keeps the printer's own order. A range text
        // such as "1 to 999" does not equal a single default, so it carries no mark.
        if (!shown.insert(value).second) continue;
        const bool isDefault = value == def;
        std::printf("  -o %s=%s%s\n", name, value.c_str(), isDefault ? " (default)" : "");
    }
}

int ShowOptions(const char* program, http_t* http, const char* name) {
    std::string resource;
    ipp_t* request = PrinterRequest(program, http, name, IPP_OP_GET_PRINTER_ATTRIBUTES, resource);
    if (!request) return 1;
    ipp_t* printer = cupsDoRequest(http, request, resource.c_str());
    if (cupsLastError() > IPP_STATUS_OK_CONFLICTING) {
        std::fprintf(stderr, "%s: Unable to get printer options: %s\n", program,
                     cupsLastErrorString());
        ippDelete(printer);
        return 1;
    }
    // Looks into the printer's reply through a captured pointer, so it must not be called after
    // the ippDelete at the end.
    auto defaultOf = [printer](const std::string& option) {
        return ippFindAttribute(printer, (option + "-default").c_str(), IPP_TAG_ZERO);
    };

    // What submit sends of -o: the printer's job-creation-attributes-supported (the Velquin
    // options among them), the paper's source and type as parts of media-col, and
    // print-scaling, which PAPPL's submit sends by itself. Attributes of the job rather
    // than of its printing (its name, priority and hold) are left out.
    static const std::set<std::string> kNotPrintOptions = {"copies",
                                                           "document-name",
                                                           "ipp-attribute-fidelity",
                                                           "job-hold-until",
                                                           "job-hold-until-time",
                                                           "job-name",
                                                           "job-priority",
                                                           "media-col"};
    std::printf("Print job options (submit -o NAME=VALUE; -n COPIES for copies):\n");
    // The line is left out when the printer gives no copies range.
    if (ipp_attribute_t* copies = ippFindAttribute(printer, "copies-supported", IPP_TAG_RANGE)) {
        int upper = 0;
        const int lower = ippGetRange(copies, 0, &upper);
        std::printf("  -n COPIES (%d to %d)\n", lower, upper);
    }
    // Part of the printer's reply, so it is not freed by itself. If it is missing, the lookups in
    // it below find nothing, and the source and type are listed without a default mark.
    ipp_t* mediaCol = ippGetCollection(
        ippFindAttribute(printer, "media-col-default", IPP_TAG_BEGIN_COLLECTION), 0);
    ipp_attribute_t* jobAttrs =
        ippFindAttribute(printer, "job-creation-attributes-supported", IPP_TAG_KEYWORD);
    for (int i = 0; i < ippGetCount(jobAttrs); ++i) {
        const char* option = ippGetString(jobAttrs, i, nullptr);
        // The null test has to stand first, because count() turns the pointer into a std::string.
        if (!option || kNotPrintOptions.count(option)) continue;
        PrintOption(printer, option, defaultOf(option));
        // These two are listed right after media. Their defaults are members of media-col-default
        // and have no attribute such as media-type-default here, so defaultOf is not used.
        if (!std::strcmp(option, "media")) {
            for (const char* part : {"media-source", "media-type"})
                PrintOption(printer, part, ippFindAttribute(mediaCol, part, IPP_TAG_ZERO));
        }
    }
    PrintOption(printer, "print-scaling", defaultOf("print-scaling"));
    std::printf("\nPrinter options (modify -o NAME=VALUE):\n");
    std::printf("  -o NAME-default=VALUE, the printer's default of a print job option above\n");
    std::printf("  -o printer-geo-location='geo:LATITUDE,LONGITUDE'\n");
    std::printf("  -o printer-location='LOCATION'\n");
    std::printf("  -o printer-organization='ORGANIZATION'\n");
    std::printf("  -o printer-organizational-unit='UNIT/SECTION'\n");
    ippDelete(printer);
    return 0;
}

}  // namespace

// Returns the exit status, 0 or 1, of a command carried out or refused here. The result -1 means
// that it was not handled and the caller has to go on with it, which covers other commands, odd
// arguments and an unreachable server.
int RunClientCommand(const char* program, int argc, char* argv[], const std::string& socketPath,
                     const std::string& fallbackPath) {
    if (argc < 2) return -1;
    // Checked before any connection is made, as it needs only the arguments and the files. A
    // submit that passes gives -1, so the sending itself is done elsewhere.
    if (!std::strcmp(argv[1], "submit"))
        return RefuseUnprintableFiles(program, argc, argv) ? 1 : -1;
    const bool remove = !std::strcmp(argv[1], "delete");
    const bool options = !std::strcmp(argv[1], "options");
    if (!remove && !options && std::strcmp(argv[1], "jobs") != 0) return -1;
    const char* name = PrinterNameArgument(argc, argv);
    // jobs and options fall back to the default printer when no name is given. delete does not, so
    // a forgotten name cannot remove the default printer through this code.
    if (!name || (remove && !*name)) return -1;
    http_t* http = Connect(socketPath);
    // Tried only if it differs from the first path, so a failed connection is not simply repeated.
    if (!http && fallbackPath != socketPath) http = Connect(fallbackPath);
    if (!http) return -1;
    const int status = remove    ? DeletePrinter(program, http, name)
                       : options ? ShowOptions(program, http, name)
                                 : ShowJobs(program, http, name);
    httpClose(http);
    return status;
}
