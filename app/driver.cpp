// Driver data of the Velquin models and the raster callbacks.
#include "app/driver.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/pappl131/driver_attributes.h"
#include "app/print_job.h"
#include "app/printer_icons.h"
#include "app/raster_failures.h"
#include "app/raster_lines.h"
#include "app/test_page.h"
#include "app/velquin_options.h"

namespace {

constexpr const char* kSources[] = {"auto", "manual", "tray-1"};

int HundredthsMm(double points) {
    return static_cast<int>(std::ceil(points * 2540.0 / 72.0));
}

// PAPPL 1.3 knows one set of margins per printer and refuses media-col values with others.
void SetMediaCol(pappl_media_col_t& col, const AppMedia& m, const char* source,
                 const pappl_pr_driver_data_t& data) {
    std::memset(&col, 0, sizeof(col));
    col.left_margin = col.right_margin = data.left_right;
    col.bottom_margin = col.top_margin = data.bottom_top;
    col.size_width = static_cast<int>(std::lround(m.widthPt * 2540.0 / 72.0));
    col.size_length = static_cast<int>(std::lround(m.heightPt * 2540.0 / 72.0));
    std::snprintf(col.size_name, sizeof(col.size_name), "%s", m.pwgName);
    std::snprintf(col.source, sizeof(col.source), "%s", source);
    std::snprintf(col.type, sizeof(col.type), "stationery");
}

// A vendor option of the printer: its name, its default (false, or the first value) and
// what it supports.
void AddVendorOption(pappl_pr_driver_data_t* data, ipp_t* attrs, const VelquinOption& option) {
    data->vendor[data->num_vendor++] = option.ippName;
    const std::string n(option.ippName);
    if (option.kind == VelquinOptionKind::kBoolean) {
        ippAddBoolean(attrs, IPP_TAG_PRINTER, (n + "-default").c_str(), 0);
        ippAddBoolean(attrs, IPP_TAG_PRINTER, (n + "-supported").c_str(), 1);
        return;
    }
    ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, (n + "-default").c_str(), nullptr,
                 option.values[0]);
    ippAddStrings(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, (n + "-supported").c_str(),
                  static_cast<int>(option.values.size()), nullptr, option.values.data());
}

// The raster state of a job between the callbacks: the engine's job and where the client's
// page sits on the imageable area.
struct RasterJob {
    std::unique_ptr<PrintJob> print;
    cups_page_header2_t source{};   // the client's page header
    unsigned cropX = 0, cropY = 0;  // the imageable area's top-left corner on the client's page
    unsigned linesOut = 0;
    std::vector<uint8_t> gray, out;
    // PAPPL renders JPEG and PNG documents at its own resolution for the print quality: the
    // middle one of the printer's list, 1200 dpi on a model that has 600 and 1200, where a
    // PDF of the same quality prints at 600. Such pages are halved, each 2x2 pixels one.
    unsigned pagesStarted = 0;
    bool halve = false;
    bool halving = false;       // this page is halved
    std::vector<uint8_t> full;  // a line of the client's page in 8-bit gray
    LineHalver halver;
};

bool StartJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device) {
    const AppModel* model = ModelOfJob(job);
    if (!model) {
        papplJobSetMessage(job, "The printer has no Velquin model.");
        return false;
    }
    JobSettings settings = SettingsOfJob(job, options);
    // PAPPL makes the copies of image documents itself; the engine makes those of raster
    // documents.
    const char* format = papplJobGetFormat(job);
    if (format && (!std::strcmp(format, "image/jpeg") || !std::strcmp(format, "image/png")))
        settings.copies = 1;
    const AppMedia* media = FindMediaByPwgName(*model, options->media.size_name);
    auto state = std::make_unique<RasterJob>();
    const bool image =
        format && (!std::strcmp(format, "image/jpeg") || !std::strcmp(format, "image/png"));
    state->halve = image && options->header.HWResolution[0] == 1200 &&
                   options->header.HWResolution[1] == 1200 && ResolutionOfJob(job, *model) == 600;
    state->print = std::make_unique<PrintJob>(
        job, device, *model, settings,
        BuildOptionsText(*model, settings, media,
                         state->halve ? 600 : options->header.HWResolution[0]),
        false);
    if (!state->print->Start()) return false;
    papplJobSetData(job, state.release());
    return true;
}

bool StartPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t*, unsigned page) {
    auto* state = static_cast<RasterJob*>(papplJobGetData(job));
    if (!state) return false;
    ++state->pagesStarted;
    const cups_page_header2_t& in = options->header;
    const AppModel& model = state->print->model();
    papplLogJob(job, PAPPL_LOGLEVEL_DEBUG,
                "Page %u: %ux%u points, %ux%u dpi, %ux%u pixels, %u bits, color space %u", page,
                in.PageSize[0], in.PageSize[1], in.HWResolution[0], in.HWResolution[1],
                in.cupsWidth, in.cupsHeight, in.cupsBitsPerPixel, in.cupsColorSpace);
    char text[160];
    if (!ConvertibleRaster(in)) {
        std::snprintf(text, sizeof(text),
                      "Unsupported raster page: %u bits per pixel in color space %u.",
                      in.cupsBitsPerPixel, in.cupsColorSpace);
        state->print->Refuse(text);
        return false;
    }
    const unsigned xdpi = in.HWResolution[0], ydpi = in.HWResolution[1];
    const bool dpiOk =
        (xdpi == 600 && ydpi == 600) || (model.resolution1200 && xdpi == 1200 && ydpi == 1200);
    if (!dpiOk) {
        std::snprintf(text, sizeof(text), "Unsupported raster resolution %ux%u dpi.", xdpi, ydpi);
        state->print->Refuse(text);
        return false;
    }
    if (const std::string problem = RasterPageProblem(model, in); !problem.empty()) {
        state->print->Refuse(problem);
        return false;
    }
    // The page as the engine sees it: half the size at 600 dpi when it is halved.
    cups_page_header2_t seen = in;
    state->halving = state->halve && xdpi == 1200 && ydpi == 1200;
    if (state->halving) {
        seen.HWResolution[0] = seen.HWResolution[1] = 600;
        seen.cupsWidth = in.cupsWidth / 2;
        seen.cupsHeight = in.cupsHeight / 2;
        state->full.assign(in.cupsWidth, 255);
        state->halver.StartPage(seen.cupsWidth);
    }
    const unsigned pageXdpi = seen.HWResolution[0], pageYdpi = seen.HWResolution[1];
    cups_page_header2_t header;
    const AppMedia* media = MatchMedia(model, in.PageSize[0], in.PageSize[1]);
    if (media) {
        header = BuildPageHeader(state->print->settings(), *media, pageXdpi, pageYdpi);
        state->cropX = static_cast<unsigned>(std::lround(media->left * pageXdpi / 72.0));
        state->cropY = static_cast<unsigned>(std::lround(media->top * pageYdpi / 72.0));
    } else {
        header = BuildCustomPageHeader(state->print->settings(), in.PageSize[0], in.PageSize[1],
                                       pageXdpi, pageYdpi);
        state->cropX = state->cropY = 0;
    }
    state->source = in;
    state->linesOut = 0;
    state->gray.assign(std::max(seen.cupsWidth, header.cupsWidth + state->cropX), 255);
    state->out.assign(header.cupsBytesPerLine, 255);
    if (!state->print->StartPage(header)) {
        // The engine has ended; its own message (a printer that stopped taking data) stays.
        if (!state->print->ErrorReported()) papplJobSetMessage(job, "The job's engine stopped.");
        return false;
    }
    return true;
}

bool WriteLine(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*, unsigned y,
               const unsigned char* line) {
    auto* state = static_cast<RasterJob*>(papplJobGetData(job));
    if (!state) return false;
    const cups_page_header2_t& out = state->print->header();
    if (state->halving) {
        ToGray8(state->source, line, state->full.data());
        if (!state->halver.TakeLine(y, state->full.data(), state->gray.data())) return true;
        y /= 2;
        if (y < state->cropY || state->linesOut >= out.cupsHeight) return true;
    } else {
        if (y < state->cropY || state->linesOut >= out.cupsHeight) return true;
        ToGray8(state->source, line, state->gray.data());
    }
    std::memcpy(state->out.data(), state->gray.data() + state->cropX, out.cupsBytesPerLine);
    ++state->linesOut;
    return state->print->WriteLine(state->out.data());
}

bool EndPage(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*, unsigned) {
    auto* state = static_cast<RasterJob*>(papplJobGetData(job));
    if (!state) return false;
    if (papplJobIsCanceled(job)) return true;
    // A client page shorter than the imageable area: the rest of it is white.
    const cups_page_header2_t& out = state->print->header();
    std::fill(state->out.begin(), state->out.end(), 255);
    bool ok = true;
    for (; ok && state->linesOut < out.cupsHeight; ++state->linesOut)
        ok = state->print->WriteLine(state->out.data());
    return ok;
}

bool EndJob(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*) {
    std::unique_ptr<RasterJob> state(static_cast<RasterJob*>(papplJobGetData(job)));
    papplJobSetData(job, nullptr);
    if (!state) return false;
    // PAPPL drops a page it cannot take before the driver sees it, and ends the job (as
    // aborted; papplJobIsCanceled() says true for that too).
    if (state->pagesStarted == 0 && papplJobGetState(job) == IPP_JSTATE_ABORTED)
        state->print->Refuse(kUnreadableRaster);
    bool ok = state->print->Finish();
    return ok || papplJobIsCanceled(job);
}

void Identify(pappl_printer_t* printer, pappl_identify_actions_t, const char* message) {
    papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO, "Identify-Printer: %s",
                    message ? message : "(no message)");
}

// The value of a vendor option for a job: the job's own attribute, else the printer's
// "NAME-default". PAPPL 1.3.1 fills options->vendor from the job's attributes only, so a
// default changed with Set-Printer-Attributes (or the web page) has to be read from the
// printer's driver attributes here.
class VendorValues {
  public:
    VendorValues(pappl_job_t* job, const pappl_pr_options_t* options)
        : job_(job),
          options_(options),
          driverAttrs_(CopyDriverAttributes(papplJobGetPrinter(job))) {}
    VendorValues(const VendorValues&) = delete;
    VendorValues& operator=(const VendorValues&) = delete;
    ~VendorValues() { ippDelete(driverAttrs_); }

    std::string Get(const char* name) const {
        if (const char* v = cupsGetOption(name, options_->num_vendor, options_->vendor)) return v;
        if (ipp_attribute_t* attr = papplJobGetAttribute(job_, name)) return Text(attr);
        std::string defaultName = std::string(name) + "-default";
        if (ipp_attribute_t* attr =
                driverAttrs_ ? ippFindAttribute(driverAttrs_, defaultName.c_str(), IPP_TAG_ZERO)
                             : nullptr)
            return Text(attr);
        return "";
    }

    bool Boolean(const char* name) const {
        std::string v = Get(name);
        return !strcasecmp(v.c_str(), "true") || v == "1" || !strcasecmp(v.c_str(), "yes");
    }

  private:
    static std::string Text(ipp_attribute_t* attr) {
        char value[256];
        ippAttributeString(attr, value, sizeof(value));
        return value;
    }

    pappl_job_t* job_;
    const pappl_pr_options_t* options_;
    ipp_t* driverAttrs_;
};

}  // namespace

std::vector<pappl_pr_driver_t> VelquinDrivers() {
    std::vector<pappl_pr_driver_t> drivers;
    for (const AppModel& model : AppModels())
        drivers.push_back({model.driverName, model.modelName, model.deviceId, nullptr});
    return drivers;
}

namespace {
std::string& TestPageFolder() {
    static std::string folder = "/tmp";
    return folder;
}
}  // namespace

void SetTestPageFolder(const std::string& folder) {
    TestPageFolder() = folder;
}

const char* VelquinTestPage(pappl_printer_t* printer, char* buffer, size_t bufsize) {
    pappl_pr_driver_data_t data;
    if (!papplPrinterGetDriverData(printer, &data) || !data.extension) return nullptr;
    const AppModel& model = *static_cast<const AppModel*>(data.extension);
    const AppMedia* media = FindMediaByPwgName(model, data.media_default.size_name);
    if (!media) media = model.media.empty() ? nullptr : &model.media[0];
    if (!media) return nullptr;
    const std::string page =
        TestPagePostScript(model, *media, VELQUIN_VERSION, papplPrinterGetName(printer));
    std::string path = TestPageFolder() + "/testpage-XXXXXX.ps";
    const int fd = mkstemps(path.data(), 3);
    if (fd < 0) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "Unable to create the test page %s: %s",
                        path.c_str(), std::strerror(errno));
        return nullptr;
    }
    const bool written = write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size());
    if (close(fd) != 0 || !written || path.size() >= bufsize) {
        unlink(path.c_str());
        return nullptr;
    }
    std::snprintf(buffer, bufsize, "%s", path.c_str());
    return buffer;
}

const char* VelquinAutoAdd(const char*, const char*, const char* deviceId, void*) {
    const AppModel* model = deviceId ? FindAppModelByDeviceId(deviceId) : nullptr;
    return model ? model->driverName : nullptr;
}

bool VelquinDriverCallback(pappl_system_t*, const char* driverName, const char*, const char*,
                           pappl_pr_driver_data_t* data, ipp_t** attrs, void*) {
    const AppModel* model = FindAppModel(driverName ? driverName : "");
    if (!model) return false;

    data->extension = const_cast<AppModel*>(model);
    data->rstartjob_cb = StartJob;
    data->rstartpage_cb = StartPage;
    data->rwriteline_cb = WriteLine;
    data->rendpage_cb = EndPage;
    data->rendjob_cb = EndJob;
    data->testpage_cb = VelquinTestPage;
    SetPrinterIcons(data);
    std::snprintf(data->make_and_model, sizeof(data->make_and_model), "%s", model->modelName);
    // A native format of its own: PAPPL 1.3.1 compares every document format with the
    // driver's and crashes when the driver has none (text/plain, an unknown octet-stream).
    data->format = "application/vnd.velquin-printer";
    data->ppm = 20;
    data->kind = PAPPL_KIND_DOCUMENT | PAPPL_KIND_ENVELOPE | PAPPL_KIND_POSTCARD;
    data->orient_default = IPP_ORIENT_PORTRAIT;
    data->color_supported = PAPPL_COLOR_MODE_AUTO | PAPPL_COLOR_MODE_MONOCHROME;
    data->color_default = PAPPL_COLOR_MODE_MONOCHROME;
    data->content_default = PAPPL_CONTENT_AUTO;
    data->quality_default = IPP_QUALITY_NORMAL;
    data->scaling_default = PAPPL_SCALING_AUTO;
    data->raster_types = PAPPL_PWG_RASTER_TYPE_SGRAY_8;
    // The engine turns the back sides itself, as it does for the CUPS chain.
    if (model->duplexOption) {
        data->duplex = PAPPL_DUPLEX_NORMAL;
        data->sides_supported = PAPPL_SIDES_ONE_SIDED | PAPPL_SIDES_TWO_SIDED_LONG_EDGE |
                                PAPPL_SIDES_TWO_SIDED_SHORT_EDGE;
    } else {
        // No duplex unit: two-sided jobs are printed as manual duplex, which every model's
        // PPD offers.
        data->duplex = PAPPL_DUPLEX_NONE;
        data->sides_supported = PAPPL_SIDES_ONE_SIDED | PAPPL_SIDES_TWO_SIDED_LONG_EDGE |
                                PAPPL_SIDES_TWO_SIDED_SHORT_EDGE;
    }
    data->sides_default = PAPPL_SIDES_ONE_SIDED;

    data->num_resolution = 0;
    data->x_resolution[data->num_resolution] = 600;
    data->y_resolution[data->num_resolution++] = 600;
    if (model->resolution1200) {
        data->x_resolution[data->num_resolution] = 1200;
        data->y_resolution[data->num_resolution++] = 1200;
    }
    data->x_default = data->y_default = 600;

    // PAPPL gives one set of margins for all sizes: the widest of the model's sizes, so that
    // a client that keeps inside them stays on the printable area of every size.
    double lr = 0, bt = 0;
    for (const AppMedia& m : model->media) {
        lr = std::max({lr, static_cast<double>(m.left), static_cast<double>(m.right)});
        bt = std::max({bt, static_cast<double>(m.bottom), static_cast<double>(m.top)});
    }
    data->left_right = HundredthsMm(lr);
    data->bottom_top = HundredthsMm(bt);
    data->num_media = 0;
    for (const AppMedia& m : model->media) data->media[data->num_media++] = m.pwgName;
    data->media[data->num_media++] = "custom_min_76.2x127mm";
    data->media[data->num_media++] = "custom_max_215.9x355.6mm";
    const AppMedia* def = nullptr;
    for (const AppMedia& m : model->media)
        if (!std::strcmp(m.ppdName, model->defaultMedia)) def = &m;
    if (!def) def = &model->media[0];
    SetMediaCol(data->media_default, *def, "auto", *data);
    data->num_source = 0;
    for (const char* source : kSources) {
        SetMediaCol(data->media_ready[data->num_source], *def, source, *data);
        data->source[data->num_source++] = source;
    }
    // papplJobCreatePrintOptions copies bin[bin_default] whatever num_bin says.
    data->num_bin = 1;
    data->bin[0] = "face-down";
    data->bin_default = 0;
    data->num_type = 1;
    data->type[0] = "stationery";

    // Density 0 .. 4 as print-darkness -100 .. 100 in five steps.
    data->darkness_supported = 5;
    data->darkness_default = 0;
    data->darkness_configured = 50;
    // The printers have no lamp or sound the app can reach: identifying one shows the
    // message in the log.
    data->identify_cb = Identify;
    data->identify_supported = PAPPL_IDENTIFY_ACTIONS_DISPLAY;
    data->identify_default = PAPPL_IDENTIFY_ACTIONS_DISPLAY;

    *attrs = ippNew();
    data->num_vendor = 0;
    for (const VelquinOption& option : kVelquinOptions)
        if (option.hasIt(*model)) AddVendorOption(data, *attrs, option);
    return true;
}

const AppModel* ModelOfJob(pappl_job_t* job) {
    pappl_pr_driver_data_t data;
    if (!papplPrinterGetDriverData(papplJobGetPrinter(job), &data)) return nullptr;
    return static_cast<const AppModel*>(data.extension);
}

JobSettings SettingsOfJob(pappl_job_t* job, const pappl_pr_options_t* options) {
    JobSettings s;
    s.copies = std::max(1, options->copies);
    // Without multiple-document-handling a job takes the printer's default, which PAPPL
    // gives as separate-documents-collated-copies: only uncollated copies are asked for.
    ipp_attribute_t* handling = papplJobGetAttribute(job, "multiple-document-handling");
    const char* handlingValue = handling ? ippGetString(handling, 0, nullptr) : nullptr;
    s.collate =
        !handlingValue || std::strcmp(handlingValue, "separate-documents-uncollated-copies") != 0;
    if (options->sides & PAPPL_SIDES_TWO_SIDED_LONG_EDGE)
        s.sides = JobSides::kLongEdge;
    else if (options->sides & PAPPL_SIDES_TWO_SIDED_SHORT_EDGE)
        s.sides = JobSides::kShortEdge;
    if (options->media.source[0]) s.mediaSource = options->media.source;
    s.darkness = options->print_darkness;
    // Every name counts, whatever the model offers: an option offered under two names sets
    // its member from either.
    const VendorValues vendor(job, options);
    for (const VelquinOption& option : kVelquinOptions) {
        const bool on = option.kind == VelquinOptionKind::kBoolean
                            ? vendor.Boolean(option.ippName)
                            : vendor.Get(option.ippName) == option.values[1];
        if (on) s.*option.member = true;
    }
    // A model without a Duplex option prints a two-sided job as manual duplex.
    if (const AppModel* model = ModelOfJob(job);
        model && !model->duplexOption && s.sides != JobSides::kOneSided) {
        s.sides = JobSides::kOneSided;
        s.manualDuplex = true;
    }
    return s;
}

int ResolutionOfJob(pappl_job_t* job, const AppModel& model) {
    if (!model.resolution1200) return 600;
    if (ipp_attribute_t* res = papplJobGetAttribute(job, "printer-resolution")) {
        ipp_res_t units;
        int y;
        int x = ippGetResolution(res, 0, &y, &units);
        return x == 1200 && y == 1200 && units == IPP_RES_PER_INCH ? 1200 : 600;
    }
    int quality = IPP_QUALITY_NORMAL;
    if (ipp_attribute_t* q = papplJobGetAttribute(job, "print-quality")) {
        quality = ippGetInteger(q, 0);
    } else {
        pappl_pr_driver_data_t data;
        if (papplPrinterGetDriverData(papplJobGetPrinter(job), &data))
            quality = data.quality_default;
    }
    return quality == IPP_QUALITY_HIGH ? 1200 : 600;
}

namespace {

// The strings resource: the vendor options with their values, then the paper sources.
std::string StringsText() {
    std::string text;
    auto line = [&text](const std::string& key, const char* label) {
        text += '"' + key + "\" = \"" + label + "\";\n";
    };
    for (const VelquinOption& option : kVelquinOptions) {
        line(option.ippName, option.label);
        if (option.kind != VelquinOptionKind::kKeyword) continue;
        for (size_t i = 0; i < option.values.size(); ++i)
            line(std::string(option.ippName) + "." + option.values[i], option.valueLabels[i]);
    }
    line("media-source.auto", "Automatic Selection");
    line("media-source.manual", "Manual Feed Slot");
    line("media-source.tray-1", "Paper Tray");
    return text;
}

}  // namespace

const char* const kVelquinStrings = [] {
    static const std::string text = StringsText();
    return text.c_str();
}();
