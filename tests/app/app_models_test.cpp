// The app's model table against the generated PPDs: every PPD has its driver, and the
// printer description, paper sizes, margins and options are those the PPD gives the filter.
#include <cups/ppd.h>
#include <dirent.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/models.h"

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
