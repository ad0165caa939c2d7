// Writes the Printer Application's model table (C++ source) from the generated PPDs, in the
// order of their file names: for each
// PPD its ModelName, its IEEE-1284 device ID, the cupsIPPReason texts as the filter reads them, the
// hardware margins, the options it offers and its page sizes with their imageable areas. Usage:
// gen_app_models OUTPUT.cpp PPD_DIR
#include <cups/cups.h>
#include <cups/ppd.h>
#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string Quote(const char* text) {
    if (!text) return "nullptr";
    std::string out = "\"";
    for (const char* p = text; *p; ++p) {
        if (*p == '"' || *p == '\\') out += '\\';
        out += *p;
    }
    return out + "\"";
}

// "Velquin RZ20-RZ30 Series" -> "velquin-rz20-rz30"; "Velquin RZ90 Plus Series" ->
// "velquin-rz90-plus".
std::string DriverName(std::string model) {
    const std::string suffix = " Series";
    if (model.size() > suffix.size() && model.ends_with(suffix))
        model.resize(model.size() - suffix.size());
    std::string out;
    for (char c : model) out += c == ' ' ? '-' : static_cast<char>(std::tolower(c));
    return out;
}

// The text the filter gets for a cupsIPPReason keyword, or nullptr.
std::string IppReason(ppd_file_t* ppd, const char* keyword, bool* found) {
    char buf[1024];
    *found = ppdFindAttr(ppd, "cupsIPPReason", keyword) != nullptr &&
             ppdLocalizeIPPReason(ppd, keyword, nullptr, buf, sizeof(buf)) != nullptr;
    return *found ? std::string(buf) : std::string();
}

std::string Number(float v) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%.2ff", static_cast<double>(v));
    return buf;
}

// PWG names for the PPD sizes that have no standard one: self-describing names with the
// sizes of the PPD (PWG 5101.1 names carry no dots in the name part).
const char* OwnPwgName(const char* ppdName) {
    static const struct {
        const char* ppd;
        const char* pwg;
    } kNames[] = {
        {"8.5x13.5", "na_oficio_8.5x13.5in"},
        {"184.86x260mm", "om_16k_184.86x260mm"},
        {"195.09x269.88mm", "om_big-16k_195.09x269.88mm"},
        {"130.18x184.86mm", "om_32k_130.18x184.86mm"},
        {"135.11x195.09mm", "om_big-32k_135.11x195.09mm"},
        {"Env119.94x230.01mm", "prc_6_119.94x230.01mm"},
    };
    for (const auto& n : kNames)
        if (!std::strcmp(n.ppd, ppdName)) return n.pwg;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OUTPUT.cpp PPD_DIR\n", argv[0]);
        return 1;
    }
    std::vector<std::string> paths;
    if (DIR* dir = opendir(argv[2])) {
        while (dirent* e = readdir(dir)) {
            std::string name = e->d_name;
            if (name.size() > 4 && name.ends_with(".ppd"))
                paths.push_back(std::string(argv[2]) + "/" + name);
        }
        closedir(dir);
    }
    if (paths.empty()) {
        std::fprintf(stderr, "%s: no PPD files in %s\n", argv[0], argv[2]);
        return 1;
    }
    std::sort(paths.begin(), paths.end());
    std::ostringstream media, models;
    int index = 0;
    for (const std::string& path : paths) {
        ppd_file_t* ppd = ppdOpenFile(path.c_str());
        if (!ppd) {
            std::fprintf(stderr, "%s: cannot open the PPD\n", path.c_str());
            return 1;
        }
        bool hasPlat = false, hasSmd = false, hasMd = false;
        std::string plat = IppReason(ppd, "PlatForm", &hasPlat);
        std::string smd = IppReason(ppd, "SupportManualDuplex", &hasSmd);
        std::string md = IppReason(ppd, "MDuplex", &hasMd);
        ppd_option_t* res = ppdFindOption(ppd, "Resolution");
        bool r1200 = res && ppdFindChoice(res, "1200dpi");
        ppd_option_t* pageSize = ppdFindOption(ppd, "PageSize");
        media << "constexpr AppMedia kMedia" << index << "[] = {\n";
        for (int i = 0; i < ppd->num_sizes; ++i) {
            ppd_size_t& s = ppd->sizes[i];
            if (!std::strcmp(s.name, "Custom")) continue;
            const char* name = OwnPwgName(s.name);
            if (!name) {
                pwg_media_t* pwg =
                    pwgMediaForSize(PWG_FROM_POINTS(s.width), PWG_FROM_POINTS(s.length));
                name = pwg ? pwg->pwg : s.name;
            }
            media << "    {" << Quote(s.name) << ", " << Quote(name) << ", "
                  << static_cast<int>(s.width) << ", " << static_cast<int>(s.length) << ", "
                  << Number(s.left) << ", " << Number(s.bottom) << ", " << Number(s.width - s.right)
                  << ", " << Number(s.length - s.top) << "},\n";
        }
        media << "};\n";
        const char* def = pageSize ? pageSize->defchoice : "A4";
        ppd_attr_t* deviceId = ppdFindAttr(ppd, "1284DeviceID", nullptr);
        if (!deviceId || !deviceId->value) {
            std::fprintf(stderr, "%s: no 1284DeviceID\n", path.c_str());
            return 1;
        }
        models << "    {" << Quote(DriverName(ppd->modelname).c_str()) << ", "
               << Quote(ppd->modelname) << ", " << Quote(deviceId->value) << ", "
               << Quote(hasPlat ? plat.c_str() : nullptr) << ", "
               << Quote(hasSmd ? smd.c_str() : nullptr) << ", "
               << Quote(hasMd ? md.c_str() : nullptr) << ", {" << Number(ppd->custom_margins[0])
               << ", " << Number(ppd->custom_margins[1]) << ", " << Number(ppd->custom_margins[2])
               << ", " << Number(ppd->custom_margins[3]) << "}, "
               << (ppdFindOption(ppd, "Duplex") ? "true" : "false") << ", "
               << (r1200 ? "true" : "false") << ", "
               << (ppdFindOption(ppd, "DPI1200") ? "true" : "false") << ", "
               << (ppdFindOption(ppd, "FineMode") ? "true" : "false") << ", " << Quote(def)
               << ", kMedia" << index << "},\n";
        ppdClose(ppd);
        ++index;
    }
    std::ofstream out(argv[1]);
    out << "// Generated by gen_app_models from the PPDs; do not edit.\n"
        << "#include \"app/models.h\"\n\nnamespace {\n"
        << media.str() << "\nconstexpr AppModel kModels[] = {\n"
        << models.str() << "};\n}  // namespace\n\n"
        << "std::span<const AppModel> AppModels() { return kModels; }\n";
    return out ? 0 : 1;
}
