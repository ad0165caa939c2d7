// The app's own Add Printer page.
#include "app/add_printer_page.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "app/models.h"
#include "app/pappl131/advertise_new_printer.h"

namespace {

// Used twice, as the resource the callback is registered under and as the form's target in
// AddPrinterPage. The two must stay equal, or the POST would not come back to the callback that
// handles it.
constexpr const char* kPath = "/add-velquin-printer";
constexpr const char* kTitle = "Add Velquin Printer";
// The models come from the device ID of the chosen device.
constexpr const char* kFromDeviceId = "auto";

// Handed to the page callback as a bare pointer, so the object has to live as long as the system
// can serve requests. AddAddPrinterPage keeps it in a static for that reason.
struct PageSetup {
    pappl_system_t* system;
    bool withDnsSd;
};

// A printer the device search found.
struct FoundDevice {
    // AddFound fills these by position, so the order info, uri, id is part of the contract between
    // the two. Swapping members here would mix up the values without a compile error.
    std::string info, uri, id;
};

// data must be the vector that FindDevices passes. The strings are copied, and a null one becomes
// "", so the page can later use each field without a null check.
bool AddFound(const char* info, const char* uri, const char* id, void* data) {
    static_cast<std::vector<FoundDevice>*>(data)->push_back(
        {info ? info : "", uri ? uri : "", id ? id : ""});
    return false;  // keep looking
}

// USB printers are listed from the bus; network printers only while avahi-daemon runs
// (without it the search would find none).
std::vector<FoundDevice> FindDevices(const PageSetup& setup) {
    std::vector<FoundDevice> found;
    // Or-ing the enum values gives an int, which C++ does not turn back into the enum by itself.
    // With withDnsSd false the second term is 0 and USB alone is searched.
    const pappl_devtype_t types = static_cast<pappl_devtype_t>(
        PAPPL_DEVTYPE_USB | (setup.withDnsSd ? PAPPL_DEVTYPE_DNS_SD : 0));
    // The first pointer goes to AddFound and the last to papplLogDevice, which expects the system
    // so that search errors reach its log.
    papplDeviceList(types, AddFound, &found, papplLogDevice, setup.system);
    return found;
}

// Why the device URI cannot be a printer's, or nullptr: a URI of a scheme the printers are
// reached by, with a host where the scheme needs one.
const char* BadDeviceUri(const std::string& uri) {
    char scheme[32], userpass[256], host[256], resource[1024];
    int port = 0;
    if (httpSeparateURI(HTTP_URI_CODING_ALL, uri.c_str(), scheme, sizeof(scheme), userpass,
                        sizeof(userpass), host, sizeof(host), &port, resource,
                        sizeof(resource)) < HTTP_URI_STATUS_OK)
        return "The device URI is not a URI.";
    const std::string s = scheme;
    if (s == "file" || s == "usb") return nullptr;
    if (s != "socket" && s != "ipp" && s != "ipps")
        return "The device URI must start with socket://, ipp://, ipps://, usb:// or file://.";
    if (!host[0]) return "The device URI names no host.";
    return nullptr;
}

// Carries the entered values from AddFromForm to the page, so that a refused form is shown again
// with them filled in. On a GET it stays empty. status points to string literals, so nobody frees
// it.
struct FormResult {
    std::string name, uri, driver;
    const char* status = nullptr;  // the message to show, or nullptr
};

// Adds the printer the form describes; on success redirects the browser to its page and
// returns true.
bool AddFromForm(pappl_client_t* client, const PageSetup& setup, FormResult& result) {
    cups_option_t* form = nullptr;
    // The option array belongs to this function from here on. All branches below therefore run
    // down to the single cupsFreeOptions at the end, and none returns early.
    const int count = papplClientGetForm(client, &form);
    // Copies the value, because the form is freed before the page is drawn. A missing field and an
    // empty one both come out as "".
    auto field = [&](const char* name) {
        const char* value = cupsGetOption(name, count, form);
        return std::string(value ? value : "");
    };
    bool added = false;
    if (count == 0) {
        result.status = "Invalid form data.";
    } else if (!papplClientIsValidForm(client, count, form)) {
        result.status = "Invalid form submission.";
    } else {
        // The fields are read only once the session token has been accepted. After a refused token
        // the form is redrawn blank, with just the message.
        result.name = field("printer_name");
        result.uri = field("device_uri");
        result.driver = field("driver_name");
        // The device the list gave, with its device ID, when the URI is its URI.
        std::string deviceId;
        const std::string chosen = field("device");
        if (const size_t bar = chosen.find('|');
            bar != std::string::npos && chosen.compare(0, bar, result.uri) == 0)
            deviceId = chosen.substr(bar + 1);
        // Must run before the checks below, which look at a driver name and not at "auto". Without
        // a device ID, or with one that matches no model, the name becomes "" and goes to
        // FindAppModel like that.
        if (result.driver == kFromDeviceId) {
            const AppModel* model = deviceId.empty() ? nullptr : FindAppModelByDeviceId(deviceId);
            result.driver = model ? model->driverName : "";
        }
        // The chain stops at the first problem, so one message is shown at a time. The branch with
        // the empty body does its work in the condition: BadDeviceUri's message ends the chain,
        // while nullptr leaves status clear and lets the next test run.
        if (result.name.empty()) {
            result.status = "Please enter a printer name.";
        } else if (result.uri.empty()) {
            result.status = "Please enter or select the printer's device URI.";
        } else if ((result.status = BadDeviceUri(result.uri)) != nullptr) {
        } else if (!FindAppModel(result.driver)) {
            result.status = "Please select the printer's model: its device ID names none.";
        } else if (pappl_printer_t* printer = papplPrinterCreate(
                       setup.system, 0, result.name.c_str(), result.driver.c_str(),
                       deviceId.empty() ? nullptr : deviceId.c_str(), result.uri.c_str())) {
            if (setup.withDnsSd) AdvertiseNewPrinter(printer);
            char path[1024];
            papplPrinterGetPath(printer, nullptr, path, sizeof(path));
            // A redirect rather than a page of its own: the browser fetches the printer's page
            // with a GET, so reloading it does not submit the form again.
            papplClientRespondRedirect(client, HTTP_STATUS_FOUND, path);
            added = true;
        } else {
            // errno still holds papplPrinterCreate's reason, because no other call comes between
            // its failure and this line. Keep it that way when adding code here.
            result.status = errno == EEXIST ? "A printer with that name already exists."
                            : errno == EINVAL
                                ? "Printer names must start with a letter or underscore and "
                                  "cannot contain special characters."
                                : "The printer could not be added.";
        }
    }
    cupsFreeOptions(count, form);
    return added;
}

// Serves both the GET that shows the form and the POST that submits it. A refused POST falls
// through and draws the form again with its message. Each path returns true, which tells PAPPL
// that the request has been dealt with.
bool AddPrinterPage(pappl_client_t* client, void* data) {
    const auto& setup = *static_cast<const PageSetup*>(data);
    // Has to come before the form is read, since AddFromForm creates printers.
    if (!papplClientHTMLAuthorize(client)) return true;
    FormResult result;
    // On success the redirect has already been sent, so nothing more may be written to the client.
    if (papplClientGetMethod(client) == HTTP_STATE_POST && AddFromForm(client, setup, result))
        return true;

    // Searching after the POST branch spares a successful add the search. It also comes before the
    // response starts, as the list decides the text of the first option.
    const std::vector<FoundDevice> devices = FindDevices(setup);
    // The length 0 makes the response chunked, as the size of the page is not known in advance.
    if (!papplClientRespond(client, HTTP_STATUS_OK, nullptr, "text/html", 0, 0)) return true;
    papplClientHTMLHeader(client, kTitle, 0);
    papplClientHTMLPrintf(client,
                          "    <div class=\"content\">\n"
                          "      <div class=\"row\">\n"
                          "        <div class=\"col-12\">\n"
                          "          <h1 class=\"title\">%s</h1>\n",
                          kTitle);
    if (result.status)
        papplClientHTMLPrintf(client, "<div class=\"banner\">%s</div>\n", result.status);
    // Also writes the hidden session token that papplClientIsValidForm looks for when the form
    // comes back.
    papplClientHTMLStartForm(client, kPath, false);
    // papplClientHTMLPrintf escapes the values put in for %s, but not the format text. Typed names
    // and device strings must therefore be passed as arguments and not be joined into the format.
    papplClientHTMLPrintf(
        client,
        "          <table class=\"form\">\n"
        "            <tbody>\n"
        "              <tr><th><label for=\"printer_name\">Name:</label></th><td><input "
        "type=\"text\" name=\"printer_name\" id=\"printer_name\" placeholder=\"office\" "
        "value=\"%s\" required></td></tr>\n"
        "              <tr><th><label for=\"device\">Found printers:</label></th><td><select "
        "name=\"device\" id=\"device\"><option value=\"\">%s</option>",
        result.name.c_str(), devices.empty() ? "None found" : "Select a printer");
    // The value is the "URI|ID" pair that AddFromForm splits at the first bar. data-driver is read
    // by the script below; when no model matches it is empty, and the script leaves the model list
    // as it is.
    for (const FoundDevice& d : devices) {
        const AppModel* model = FindAppModelByDeviceId(d.id);
        papplClientHTMLPrintf(client, "<option value=\"%s|%s\" data-driver=\"%s\">%s</option>",
                              d.uri.c_str(), d.id.c_str(), model ? model->driverName : "",
                              d.info.c_str());
    }
    papplClientHTMLPrintf(
        client,
        "</select></td></tr>\n"
        "              <tr><th><label for=\"device_uri\">Device URI:</label></th><td><input "
        "type=\"text\" name=\"device_uri\" id=\"device_uri\" size=\"48\" "
        "placeholder=\"socket://192.168.1.20:9100\" value=\"%s\" required><br>"
        "socket://HOST:9100, ipp://HOST/ipp/print, usb://..., file:///PATH</td></tr>\n"
        "              <tr><th><label for=\"driver_name\">Model:</label></th><td><select "
        "name=\"driver_name\" id=\"driver_name\"><option value=\"%s\">From the printer's "
        "device ID</option>",
        result.uri.c_str(), kFromDeviceId);
    // After a refused form this keeps the model chosen, including one that "auto" was resolved to.
    // If none is marked, the browser falls back to the first option, the one for the device ID.
    for (const AppModel& m : AppModels())
        papplClientHTMLPrintf(client, "<option value=\"%s\"%s>%s</option>", m.driverName,
                              result.driver == m.driverName ? " selected" : "", m.modelName);
    papplClientHTMLPrintf(client,
                          "</select></td></tr>\n"
                          "              <tr><th></th><td><input type=\"submit\" "
                          "value=\"%s\"></td></tr>\n"
                          "            </tbody>\n"
                          "          </table>\n"
                          "          </form>\n",
                          kTitle);
    // Picking a found printer fills in its URI and the model its device ID names.
    papplClientHTMLPuts(client,
                        "          <script>\n"
                        "document.getElementById('device').onchange = function () {\n"
                        "  var o = this.options[this.selectedIndex];\n"
                        "  if (!o.value) return;\n"
                        "  document.getElementById('device_uri').value = "
                        "o.value.split('|')[0];\n"
                        "  if (o.dataset.driver) document.getElementById('driver_name').value "
                        "= o.dataset.driver;\n"
                        "};\n"
                        "          </script>\n"
                        "        </div>\n"
                        "      </div>\n"
                        "    </div>\n");
    papplClientHTMLFooter(client);
    return true;
}

}  // namespace

void AddAddPrinterPage(pappl_system_t* system, bool withDnsSd) {
    static PageSetup setup;
    // The callback gets the address of this one static object, so another call would also change
    // what an earlier registration sees.
    setup = {system, withDnsSd};
    papplSystemAddResourceCallback(system, kPath, "text/html", AddPrinterPage, &setup);
    papplSystemAddLink(system, kTitle, kPath,
                       PAPPL_LOPTIONS_PRINTER | PAPPL_LOPTIONS_HTTPS_REQUIRED);
}
