// The app's model table against the generated PPDs: every PPD has its driver, and the
// printer description, paper sizes, margins and options are those the PPD gives the filter.
#include <cups/ppd.h>
#include <dirent.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/models.h"
#include "app/velquin_options.h"

namespace {

std::vector<std::string> PpdFiles() {
    std::vector<std::string> files;
    if (DIR* dir = opendir(VELQUIN_PPD_DIR)) {
        while (dirent* e = readdir(dir)) {
            std::string name = e->d_name;
            if (name.size() > 4 && name.ends_with(".ppd"))
                files.push_back(std::string(VELQUIN_PPD_DIR) + "/" + name);
        }
        closedir(dir);
    }
    return files;
}

std::optional<std::string> Reason(ppd_file_t* ppd, const char* keyword) {
    char buf[1024];
    if (!ppdFindAttr(ppd, "cupsIPPReason", keyword)) return std::nullopt;
    if (!ppdLocalizeIPPReason(ppd, keyword, nullptr, buf, sizeof(buf))) return std::nullopt;
    return std::string(buf);
}

bool InstallableOption(ppd_file_t* ppd, const ppd_option_t* option) {
    for (int g = 0; g < ppd->num_groups; ++g) {
        const ppd_group_t& group = ppd->groups[g];
        if (std::string(group.name) != "InstallableOptions") continue;
        for (int i = 0; i < group.num_options; ++i)
            if (&group.options[i] == option) return true;
    }
    return false;
}

// The vendor options table against one PPD: the model offers an option exactly when the PPD
// has its PPD option, with the table's choices and, for a job's option, the table's labels.
void ExpectVendorOptionsOfPpd(const AppModel& model, ppd_file_t* ppd) {
    std::set<std::string> offered;
    for (const VelquinOption& option : kVelquinOptions) {
        SCOPED_TRACE(option.ippName);
        if (option.hasIt(model)) offered.insert(option.ppdKeyword);
        ppd_option_t* o = ppdFindOption(ppd, option.ppdKeyword);
        if (!option.hasIt(model)) continue;
        ASSERT_NE(o, nullptr);
        ASSERT_EQ(o->num_choices, 2);
        EXPECT_STREQ(o->choices[0].choice, option.ppdChoices[0]);
        EXPECT_STREQ(o->choices[1].choice, option.ppdChoices[1]);
        EXPECT_STREQ(o->defchoice, option.ppdChoices[0]);
        // The printer's settings are the PPD's installable options, the others a job's.
        EXPECT_EQ(InstallableOption(ppd, o), option.textName == nullptr);
        if (!option.textName) continue;
        // A PLATFORM_M PPD has no Duplex option: there manual duplex is the two-sided option
        // and says so; the app offers it beside sides, under the label of the other PPDs.
        if (velquin_options_detail::IsPlatform(model, "PLATFORM_M") &&
            std::string(option.ppdKeyword) == "ManualDuplex")
            EXPECT_STREQ(o->text, "Two-Sided Printing (Turn the Stack by Hand)");
        else
            EXPECT_STREQ(o->text, option.label);
        if (option.kind == VelquinOptionKind::kKeyword) {
            EXPECT_STREQ(o->choices[0].text, option.valueLabels[0]);
            EXPECT_STREQ(o->choices[1].text, option.valueLabels[1]);
        } else {
            EXPECT_EQ(o->ui, PPD_UI_BOOLEAN);
        }
    }
    // A PPD option of a table row that the model does not offer is not in its PPD.
    for (const VelquinOption& option : kVelquinOptions) {
        if (offered.count(option.ppdKeyword)) continue;
        EXPECT_EQ(ppdFindOption(ppd, option.ppdKeyword), nullptr) << option.ppdKeyword;
    }
}

TEST(AppModels, FortyEightModelsWithDistinctDrivers) {
    EXPECT_EQ(AppModels().size(), 48u);
    std::set<std::string> names;
    for (const AppModel& m : AppModels()) names.insert(m.driverName);
    EXPECT_EQ(names.size(), 48u);
    const AppModel* plus = FindAppModel("velquin-rz90-plus");
    ASSERT_NE(plus, nullptr);
    EXPECT_STREQ(plus->modelName, "Velquin RZ90 Plus Series");
    ASSERT_NE(FindAppModel("velquin-rz20-rz30"), nullptr);
    EXPECT_EQ(FindAppModel("velquin-rz99"), nullptr);
}

TEST(AppModels, EveryPpdDescribesItsPrinterAsTheAppDoes) {
    std::vector<std::string> files = PpdFiles();
    ASSERT_EQ(files.size(), 48u);
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        ppd_file_t* ppd = ppdOpenFile(file.c_str());
        ASSERT_NE(ppd, nullptr);
        const AppModel* model = nullptr;
        for (const AppModel& m : AppModels())
            if (std::string(m.modelName) == ppd->modelname) model = &m;
        ASSERT_NE(model, nullptr) << ppd->modelname;
        PrinterDescription printer = DescribePrinter(*model);
        EXPECT_EQ(printer.modelName, ppd->modelname);
        EXPECT_EQ(printer.platForm, Reason(ppd, "PlatForm"));
        EXPECT_EQ(printer.supportManualDuplex, Reason(ppd, "SupportManualDuplex"));
        EXPECT_EQ(printer.mDuplex, Reason(ppd, "MDuplex"));
        for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(printer.margins[i], ppd->custom_margins[i]);
        EXPECT_EQ(model->duplexOption, ppdFindOption(ppd, "Duplex") != nullptr);
        EXPECT_EQ(model->dpi1200Option, ppdFindOption(ppd, "DPI1200") != nullptr);
        EXPECT_EQ(model->fineModeOption, ppdFindOption(ppd, "FineMode") != nullptr);
        ExpectVendorOptionsOfPpd(*model, ppd);
        ASSERT_EQ(model->media.size(), static_cast<size_t>(ppd->num_sizes));
        for (int i = 0; i < ppd->num_sizes; ++i) {
            const ppd_size_t& s = ppd->sizes[i];
            const AppMedia* m = MatchMedia(*model, s.width, s.length);
            ASSERT_NE(m, nullptr) << s.name;
            EXPECT_STREQ(m->ppdName, s.name);
            EXPECT_NEAR(m->left, s.left, 0.006);
            EXPECT_NEAR(m->bottom, s.bottom, 0.006);
            EXPECT_NEAR(m->widthPt - m->right, s.right, 0.006);
            EXPECT_NEAR(m->heightPt - m->top, s.top, 0.006);
            EXPECT_EQ(FindMediaByPwgName(*model, m->pwgName), m);
        }
        ppdClose(ppd);
    }
}

// Each PPD carries its printer's IEEE-1284 device ID, the app's driver of that model the same
// one, and a printer reporting it gets that driver.
TEST(AppModels, DeviceIdsOfPpdsAndDriversAreOneTable) {
    std::set<std::string> ids;
    for (const std::string& file : PpdFiles()) {
        SCOPED_TRACE(file);
        ppd_file_t* ppd = ppdOpenFile(file.c_str());
        ASSERT_NE(ppd, nullptr);
        ppd_attr_t* attr = ppdFindAttr(ppd, "1284DeviceID", nullptr);
        ASSERT_NE(attr, nullptr);
        const AppModel* model = FindAppModelByDeviceId(attr->value);
        ASSERT_NE(model, nullptr) << attr->value;
        EXPECT_STREQ(model->modelName, ppd->modelname);
        EXPECT_STREQ(model->deviceId, attr->value);
        ids.insert(attr->value);
        ppdClose(ppd);
    }
    EXPECT_EQ(ids.size(), 48u);
    struct Case {
        const char* reported;
        const char* driver;  // nullptr: not ours
    } cases[] = {
        {"MFG:Velquin;MDL:RZ41 Series;CMD:PJL,PL;", "velquin-rz41"},
        {"MFG:Velquin;MDL:LA31 Series;CMD:PJL,PL;", "velquin-la31"},
        {"MFG:Velquin;MDL:TM10 Series;CMD:JZJZ;", "velquin-tm10"},
        {"MFG:Velquin;MDL:RZ90 Plus Series;CMD:PJL,PL;", "velquin-rz90-plus"},
        {"MANUFACTURER:VELQUIN;MODEL:rz20-rz30 series;CLS:PRINTER;", "velquin-rz20-rz30"},
        {"CMD:PJL,PL; MDL: TP30 Series ; MFG: Velquin ;", "velquin-tp30"},
        {"MFG:Velquin;MDL:RZ99 Series;", nullptr},
        {"MFG:Other;MDL:RZ41 Series;", nullptr},
        {"MFG:Velquin;", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        const AppModel* model = FindAppModelByDeviceId(c.reported);
        if (!c.driver) {
            EXPECT_EQ(model, nullptr) << c.reported;
        } else {
            ASSERT_NE(model, nullptr) << c.reported;
            EXPECT_STREQ(model->driverName, c.driver) << c.reported;
        }
    }
    EXPECT_STREQ(FindAppModel("velquin-rz41")->deviceId, "MFG:Velquin;MDL:RZ41 Series;CMD:PJL,PL;");
    EXPECT_STREQ(FindAppModel("velquin-tm10")->deviceId, "MFG:Velquin;MDL:TM10 Series;CMD:JZJZ;");
}

TEST(AppModels, DialectsAndPaperNames) {
    const AppModel* c = FindAppModel("velquin-la31");
    const AppModel* z = FindAppModel("velquin-rz41");
    const AppModel* m = FindAppModel("velquin-tm10");
    ASSERT_TRUE(c && z && m);
    EXPECT_STREQ(c->platForm, "PLATFORM_C");
    EXPECT_TRUE(c->resolution1200 && c->duplexOption && !c->fineModeOption);
    EXPECT_EQ(c->supportManualDuplex, nullptr);
    EXPECT_STREQ(z->platForm, "PLATFORM_Z");
    EXPECT_STREQ(z->supportManualDuplex, "TRUE");
    EXPECT_TRUE(!z->resolution1200 && z->duplexOption && z->fineModeOption);
    EXPECT_STREQ(m->platForm, "PLATFORM_M");
    EXPECT_TRUE(!m->resolution1200 && !m->duplexOption && m->dpi1200Option);
    EXPECT_STREQ(m->mDuplex,
                 "The first sides are printed. Take the stack out of the output tray, turn it "
                 "over, put it back in the paper tray and press the printer's button to print "
                 "the other sides.");
    const AppMedia* a4 = FindMediaByPwgName(*z, "iso_a4_210x297mm");
    ASSERT_NE(a4, nullptr);
    EXPECT_EQ(a4->widthPt, 595);
    EXPECT_EQ(a4->heightPt, 842);
    // A client that rounds JIS B5 (182 x 257 mm) down to 515 x 728 points still gets B5.
    const AppMedia* b5 = MatchMedia(*z, 515, 728);
    ASSERT_NE(b5, nullptr);
    EXPECT_STREQ(b5->ppdName, "B5");
    EXPECT_STREQ(b5->pwgName, "jis_b5_182x257mm");
    EXPECT_EQ(MatchMedia(*z, 300, 400), nullptr);
}

}  // namespace

// Client pages are looked at before any of their lines is read. Limits for an RZ41 at 600
// dpi: its largest paper (Legal, 1008 points) and a tenth more, 9240 pixels either way.
TEST(AppModels, RasterPagesBeyondThePrinterAreRefused) {
    const AppModel* model = FindAppModel("velquin-rz41");
    ASSERT_NE(model, nullptr);
    struct Case {
        const char* name;
        unsigned width, height, bitsPerPixel, bytesPerLine;
        const char* problem;  // the start of the message; "" for a page that goes through
    };
    const Case cases[] = {
        {"A4", 4960, 7016, 8, 4960, ""},
        {"A4 landscape", 7016, 4960, 8, 7016, ""},
        {"1-bit A4", 4960, 7016, 1, 620, ""},
        {"just within", 9240, 9240, 8, 9240, ""},
        {"one line more", 4960, 9241, 8, 4960, "The page is too large"},
        {"2^31 lines", 4960, 1u << 31, 8, 4960, "The page is too large"},
        {"100000 square", 100000, 100000, 8, 100000, "The page is too large"},
        {"2^28 wide", 1u << 28, 10, 8, 1u << 28, "The page is too large"},
        {"zero width", 0, 7016, 8, 0, "The page is empty"},
        {"zero height", 4960, 0, 8, 4960, "The page is empty"},
        {"short lines", 4960, 7016, 8, 2480, "The page's lines are 2480 bytes"},
        {"lines that wrap 32 bits", 1u << 30, 1, 32, 0, "The page's lines are 0 bytes"},
    };
    for (const Case& c : cases) {
        cups_page_header2_t h{};
        h.HWResolution[0] = h.HWResolution[1] = 600;
        h.cupsWidth = c.width;
        h.cupsHeight = c.height;
        h.cupsBitsPerPixel = h.cupsBitsPerColor = c.bitsPerPixel;
        h.cupsBytesPerLine = c.bytesPerLine;
        const std::string problem = RasterPageProblem(*model, h);
        EXPECT_EQ(problem.rfind(c.problem, 0), 0u) << c.name << ": " << problem;
        if (!*c.problem) {
            EXPECT_EQ(problem, "") << c.name;
        }
    }
}
