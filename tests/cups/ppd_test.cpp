// The generated PPDs, one per model: the model's exact name, the filter, the 8-bit gray
// raster, the paper sizes whose imageable areas are the printable areas of the model's
// printer, the job options the filter reads, the cupsIPPReason entries it asks for, the
// duplex unit of the PLATFORM_Z printers as an installable option, and a clean cupstestppd
// report. The expected values are the printer's own figures, written out
// here, not read back from the filter's tables.
#include <cups/ppd.h>
#include <cups/raster.h>
#include <gtest/gtest.h>
#include <strings.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/cups_binding.h"
#include "engine/job_options.h"

namespace {

namespace fs = std::filesystem;

const fs::path kPpdDir = fs::path(VELQUIN_BINARY_DIR) / "ppd";

// Which table of printable areas a model uses, and so which dialect it speaks.
enum Table { kC1, kC2, kZ, kM };

struct Model {
    const char* file;
    const char* name;
    Table table;
};

// Test names and failure messages show the model by its name.
void PrintTo(const Model& model, std::ostream* os) {
    *os << model.name;
}

const Model kModels[] = {
    {"vqla31.ppd", "Velquin LA31 Series", kC1},
    {"vqla32.ppd", "Velquin LA32 Series", kC1},
    {"vqlb43.ppd", "Velquin LB43 Series", kC2},
    {"vqlb44.ppd", "Velquin LB44 Series", kC2},
    {"vqrz10.ppd", "Velquin RZ10 Series", kZ},
    {"vqrz2030.ppd", "Velquin RZ20-RZ30 Series", kZ},
    {"vqrz40.ppd", "Velquin RZ40 Series", kZ},
    {"vqrz41.ppd", "Velquin RZ41 Series", kZ},
    {"vqrz42.ppd", "Velquin RZ42 Series", kZ},
    {"vqrz50.ppd", "Velquin RZ50 Series", kZ},
    {"vqrz51.ppd", "Velquin RZ51 Series", kZ},
    {"vqrz52.ppd", "Velquin RZ52 Series", kZ},
    {"vqrz60.ppd", "Velquin RZ60 Series", kZ},
    {"vqrz70.ppd", "Velquin RZ70 Series", kZ},
    {"vqrz71.ppd", "Velquin RZ71 Series", kZ},
    {"vqrz80.ppd", "Velquin RZ80 Series", kZ},
    {"vqrz81.ppd", "Velquin RZ81 Series", kZ},
    {"vqrz82.ppd", "Velquin RZ82 Series", kZ},
    {"vqrz90p.ppd", "Velquin RZ90 Plus Series", kZ},
    {"vqtm10.ppd", "Velquin TM10 Series", kM},
    {"vqtm11.ppd", "Velquin TM11 Series", kM},
    {"vqtm20.ppd", "Velquin TM20 Series", kM},
    {"vqtm21.ppd", "Velquin TM21 Series", kM},
    {"vqtm22.ppd", "Velquin TM22 Series", kM},
    {"vqtm23.ppd", "Velquin TM23 Series", kM},
    {"vqtm30.ppd", "Velquin TM30 Series", kM},
    {"vqtm31.ppd", "Velquin TM31 Series", kM},
    {"vqtm40.ppd", "Velquin TM40 Series", kM},
    {"vqtm50.ppd", "Velquin TM50 Series", kM},
    {"vqtm51.ppd", "Velquin TM51 Series", kM},
    {"vqtm52.ppd", "Velquin TM52 Series", kM},
    {"vqtm60.ppd", "Velquin TM60 Series", kM},
    {"vqtm61.ppd", "Velquin TM61 Series", kM},
    {"vqtm70.ppd", "Velquin TM70 Series", kM},
    {"vqtm80.ppd", "Velquin TM80 Series", kM},
    {"vqtm81.ppd", "Velquin TM81 Series", kM},
    {"vqtm82.ppd", "Velquin TM82 Series", kM},
    {"vqtm83.ppd", "Velquin TM83 Series", kM},
    {"vqtm90.ppd", "Velquin TM90 Series", kM},
    {"vqtm91.ppd", "Velquin TM91 Series", kM},
    {"vqtm92.ppd", "Velquin TM92 Series", kM},
    {"vqtm93.ppd", "Velquin TM93 Series", kM},
    {"vqtp10.ppd", "Velquin TP10 Series", kM},
    {"vqtp11.ppd", "Velquin TP11 Series", kM},
    {"vqtp12.ppd", "Velquin TP12 Series", kM},
    {"vqtp13.ppd", "Velquin TP13 Series", kM},
    {"vqtp20.ppd", "Velquin TP20 Series", kM},
    {"vqtp30.ppd", "Velquin TP30 Series", kM},
};

// One paper size: its PPD name, its size in points and the printable area in pixels at
// 600 dpi on each of the four tables (C1, C2, Z, M).
struct Paper {
    const char* name;
    int widthPt;
    int heightPt;
    std::array<std::array<int, 2>, 4> px;
};

const Paper kPapers[] = {
    {"A5", 420, 595, {{{3328, 4736}, {3312, 4720}, {3264, 4736}, {3264, 4736}}}},
    {"Letter", 612, 792, {{{4928, 6364}, {4912, 6364}, {4864, 6364}, {4864, 6368}}}},
    {"A4", 595, 842, {{{4800, 6780}, {4776, 6782}, {4736, 6780}, {4736, 6784}}}},
    {"A6", 298, 420, {{{2304, 3260}, {2296, 3260}, {2272, 3260}, {2272, 3264}}}},
    {"B5", 516, 729, {{{4128, 5835}, {4112, 5835}, {4064, 5835}, {4064, 5856}}}},
    {"ISOB5", 499, 709, {{{3968, 5670}, {3968, 5669}, {3936, 5670}, {3936, 5696}}}},
    {"ISOB6", 354, 499, {{{2784, 3922}, {2760, 3921}, {2720, 3922}, {2720, 3936}}}},
    {"Executive", 522, 756, {{{4192, 6064}, {4168, 6064}, {4128, 6064}, {4128, 6080}}}},
    {"Statement", 396, 612, {{{3136, 4864}, {3112, 4864}, {3072, 4864}, {3072, 4864}}}},
    {"FanFoldGermanLegal", 612, 936, {{{4928, 7560}, {4912, 7564}, {4864, 7560}, {4864, 7584}}}},
    {"8.5x13.5", 612, 972, {{{4928, 7866}, {4920, 7866}, {4864, 7866}, {4864, 7872}}}},
    {"Postcard", 283, 420, {{{2176, 3260}, {1896, 3024}, {2144, 3260}, {2144, 3264}}}},
    {"EnvMonarch", 279, 540, {{{2144, 4264}, {1856, 4028}, {2112, 4264}, {2112, 4288}}}},
    {"EnvDL", 312, 624, {{{2432, 4961}, {2128, 4724}, {2368, 4961}, {2368, 4992}}}},
    {"EnvC5", 459, 649, {{{3648, 5174}, {3360, 4937}, {3616, 5174}, {3616, 5184}}}},
    {"Env10", 297, 684, {{{2304, 5464}, {2008, 5228}, {2240, 5464}, {2240, 5472}}}},
    {"EnvC6", 323, 459, {{{2528, 3591}, {2224, 3354}, {2464, 3591}, {2464, 3616}}}},
    {"Env119.94x230.01mm", 340, 652, {{{2656, 5197}, {2648, 5197}, {2624, 5197}, {2624, 5216}}}},
    {"Legal", 612, 1008, {{{4928, 8164}, {4912, 8164}, {4864, 8164}, {4864, 8192}}}},
    {"135.11x195.09mm", 383, 553, {{{3008, 4371}, {3000, 4370}, {2976, 4371}, {2976, 4384}}}},
    {"195.09x269.88mm", 553, 765, {{{4448, 6142}, {4424, 6142}, {4384, 6142}, {4384, 6144}}}},
    {"130.18x184.86mm", 369, 524, {{{2912, 4134}, {2888, 4134}, {2848, 4134}, {2848, 4160}}}},
    {"184.86x260mm", 524, 737, {{{4192, 5906}, {4184, 5906}, {4160, 5906}, {4160, 5920}}}},
};

// A job option as the filter reads it: its choices and its default, and the tables (that
// is, dialects) whose PPDs offer it.
struct JobOption {
    const char* name;
    std::vector<std::string> choices;
    const char* defaultChoice;
    std::set<Table> tables;
};

const std::set<Table> kAll = {kC1, kC2, kZ, kM};
const std::vector<std::string> kFlag = {"false", "true"};

const JobOption kJobOptions[] = {
    {"Duplex", {"None", "DuplexNoTumble", "DuplexTumble"}, "None", {kC1, kC2, kZ}},
    {"ManualDuplex", kFlag, "false", kAll},
    {"Density", {"0", "1", "2", "3", "4"}, "2", kAll},
    {"TonerMode", kFlag, "false", kAll},
    {"FeedLongEdge", kFlag, "false", kAll},
    {"BlankBackPage", kFlag, "false", kAll},
    {"DPI1200", kFlag, "false", kAll},
    {"NegativePrint", kFlag, "false", kAll},
    {"InputSlot", {"Auto", "ManualFeed", "AutoFeed"}, "Auto", kAll},
    {"ImageRotation", kFlag, "false", kAll},
    {"Collate", kFlag, "false", kAll},
    {"FineMode", kFlag, "false", {kZ}},
};

const char kOperatorText[] =
    "The first sides are printed. Take the stack out of the output tray, turn it over, put "
    "it back in the paper tray and press the printer's button to print the other sides.";

const char* PlatformText(Table table) {
    switch (table) {
        case kC1:
        case kC2:
            return "PLATFORM_C";
        case kZ:
            return "PLATFORM_Z";
        case kM:
            return "PLATFORM_M";
    }
    return "";
}

// Runs a command and returns what it wrote on standard output and standard error.
std::string RunCommand(const std::string& command, int& status) {
    std::string text;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        status = -1;
        return text;
    }
    std::array<char, 4096> buffer{};
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) text.append(buffer.data(), n);
    status = pclose(pipe);
    return text;
}

struct PpdCloser {
    void operator()(ppd_file_t* ppd) const { ppdClose(ppd); }
};
using PpdFile = std::unique_ptr<ppd_file_t, PpdCloser>;

class PpdTest : public testing::TestWithParam<Model> {
  protected:
    void SetUp() override {
        path_ = kPpdDir / GetParam().file;
        ppd_.reset(ppdOpenFile(path_.c_str()));
        ASSERT_NE(ppd_, nullptr) << path_ << ": " << ppdErrorString(ppdLastError(nullptr));
    }

    fs::path path_;
    PpdFile ppd_;
};

TEST_P(PpdTest, NamesTheModelAndHandsRasterToTheFilter) {
    const Model& model = GetParam();
    EXPECT_STREQ(ppd_->modelname, model.name);
    EXPECT_STREQ(ppd_->manufacturer, "Velquin");
    EXPECT_EQ(ppd_->color_device, 0);
    // The printer and the filter's replay make the copies: CUPS passes the count down.
    EXPECT_EQ(ppd_->manual_copies, 0);

    std::vector<std::string> filters;
    for (ppd_attr_t* a = ppdFindAttr(ppd_.get(), "cupsFilter2", nullptr); a != nullptr;
         a = ppdFindNextAttr(ppd_.get(), "cupsFilter2", nullptr))
        filters.emplace_back(a->value);
    EXPECT_EQ(filters, std::vector<std::string>{"application/vnd.cups-raster "
                                                "application/vnd.velquin-printer 0 "
                                                "rastertovelquin"});
    EXPECT_EQ(ppdFindAttr(ppd_.get(), "cupsFilter", nullptr), nullptr);
}

// Every page size, at every resolution, gives the 8-bit white-is-255 gray raster whose size
// is the printable area of the model's table (doubled at 1200 dpi).
TEST_P(PpdTest, RasterOfEveryPaperSizeIsThePrintableArea) {
    const Model& model = GetParam();
    const std::vector<int> resolutions = (model.table == kC1 || model.table == kC2)
                                             ? std::vector<int>{600, 1200}
                                             : std::vector<int>{600};
    ppd_option_t* resolution = ppdFindOption(ppd_.get(), "Resolution");
    ASSERT_NE(resolution, nullptr);
    ASSERT_EQ(resolution->num_choices, static_cast<int>(resolutions.size()));
    EXPECT_STREQ(resolution->defchoice, "600dpi");

    ASSERT_EQ(ppd_->num_sizes, static_cast<int>(std::size(kPapers)));
    EXPECT_STREQ(ppdFindOption(ppd_.get(), "PageSize")->defchoice, "A4");
    for (const Paper& paper : kPapers) {
        SCOPED_TRACE(paper.name);
        ppd_size_t* size = ppdPageSize(ppd_.get(), paper.name);
        ASSERT_NE(size, nullptr);
        EXPECT_FLOAT_EQ(size->width, paper.widthPt);
        EXPECT_FLOAT_EQ(size->length, paper.heightPt);
        // Centred: equal margins left and right, top and bottom.
        EXPECT_NEAR(size->left, size->width - size->right, 1e-3);
        EXPECT_NEAR(size->bottom, size->length - size->top, 1e-3);

        for (int dpi : resolutions) {
            SCOPED_TRACE(dpi);
            const std::string choice = std::to_string(dpi) + "dpi";
            ppdMarkDefaults(ppd_.get());
            ASSERT_EQ(ppdMarkOption(ppd_.get(), "PageSize", paper.name), 0);
            ASSERT_EQ(ppdMarkOption(ppd_.get(), "Resolution", choice.c_str()), 0);
            cups_page_header2_t header;
            ASSERT_EQ(cupsRasterInterpretPPD(&header, ppd_.get(), 0, nullptr, nullptr), 0);
            EXPECT_EQ(header.cupsColorSpace, CUPS_CSPACE_SW);
            EXPECT_EQ(header.cupsBitsPerColor, 8u);
            EXPECT_EQ(header.cupsBitsPerPixel, 8u);
            EXPECT_EQ(header.HWResolution[0], static_cast<unsigned>(dpi));
            EXPECT_EQ(header.HWResolution[1], static_cast<unsigned>(dpi));
            EXPECT_EQ(header.PageSize[0], static_cast<unsigned>(paper.widthPt));
            EXPECT_EQ(header.PageSize[1], static_cast<unsigned>(paper.heightPt));
            EXPECT_EQ(header.cupsWidth,
                      static_cast<unsigned>(paper.px[model.table][0] * dpi / 600));
            EXPECT_EQ(header.cupsHeight,
                      static_cast<unsigned>(paper.px[model.table][1] * dpi / 600));
        }
    }
}

TEST_P(PpdTest, OffersTheJobOptionsOfItsDialect) {
    const Model& model = GetParam();
    for (const JobOption& expected : kJobOptions) {
        SCOPED_TRACE(expected.name);
        ppd_option_t* option = ppdFindOption(ppd_.get(), expected.name);
        if (expected.tables.count(model.table) == 0) {
            EXPECT_EQ(option, nullptr);
            continue;
        }
        ASSERT_NE(option, nullptr);
        EXPECT_STREQ(option->keyword, expected.name);  // the exact spelling, case included
        std::vector<std::string> choices;
        for (int i = 0; i < option->num_choices; i++)
            choices.emplace_back(option->choices[i].choice);
        EXPECT_EQ(choices, expected.choices);
        EXPECT_STREQ(option->defchoice, expected.defaultChoice);
        EXPECT_STRNE(option->text, expected.name) << "the option needs a text for the user";
    }
}

// A queue made from the PPD as generated prints with the filter's own defaults: the PPD's
// Default* choices, taken as the filter takes a queue's defaults, give the built-in table.
TEST_P(PpdTest, DefaultsAreTheFiltersOwn) {
    const std::vector<std::pair<std::string, std::string>> queue =
        PpdOptionDefaults(ppd_.get(), JobOptionPpdNames());
    EXPECT_FALSE(queue.empty());
    ParsedOptions parsed("");
    ApplyQueueDefaults(parsed, queue);
    JobOptions options = DefaultJobOptions();
    ParseJobOptions(options, parsed);
    const JobOptions builtIn = DefaultJobOptions();
    for (int i = 0; i < kJobOptionCount; ++i)
        EXPECT_EQ(options[i].value, builtIn[i].value) << options[i].name;
}

// The two-sided options say how the model prints both sides: the printer's duplex unit
// (PLATFORM_C), the unit where it is installed and by hand otherwise (PLATFORM_Z), by hand
// only (PLATFORM_M). Where a model offers both, Duplex and ManualDuplex conflict, either
// way round.
TEST_P(PpdTest, TwoSidedOptionsSayHowTheModelPrintsBothSides) {
    const Table table = GetParam().table;
    const ppd_option_t* duplex = ppdFindOption(ppd_.get(), "Duplex");
    const ppd_option_t* manual = ppdFindOption(ppd_.get(), "ManualDuplex");
    ASSERT_NE(manual, nullptr);
    if (table == kM) {
        EXPECT_STREQ(manual->text, "Two-Sided Printing (Turn the Stack by Hand)");
        return;
    }
    ASSERT_NE(duplex, nullptr);
    EXPECT_STREQ(duplex->text, table == kZ
                                   ? "Two-Sided Printing (by Hand Unless the Duplex Unit Is "
                                     "Installed)"
                                   : "Two-Sided Printing");
    EXPECT_STREQ(manual->text, "Manual Two-Sided Printing (Turn the Stack by Hand)");
    for (const char* choice : {"DuplexNoTumble", "DuplexTumble"}) {
        ppdMarkDefaults(ppd_.get());
        ppdMarkOption(ppd_.get(), "ManualDuplex", "true");
        EXPECT_EQ(ppdConflicts(ppd_.get()), 0);
        ppdMarkOption(ppd_.get(), "Duplex", choice);
        EXPECT_GT(ppdConflicts(ppd_.get()), 0) << choice;
    }
}

// Toner save prints at the lightest density whatever Print Density says: its label tells.
TEST_P(PpdTest, TonerSaveSaysItOverridesThePrintDensity) {
    const ppd_option_t* toner = ppdFindOption(ppd_.get(), "TonerMode");
    const ppd_option_t* density = ppdFindOption(ppd_.get(), "Density");
    ASSERT_TRUE(toner && density);
    EXPECT_STREQ(density->text, "Print Density");
    EXPECT_STREQ(toner->text, "Toner Save (Lightest Print, Overrides Print Density)");
}

// Each language is named once: English by *LanguageVersion, and no *cupsLanguages line that
// names it again (CUPS lists a model's languages from both).
TEST_P(PpdTest, NamesItsLanguageOnce) {
    EXPECT_STREQ(ppd_->lang_version, "English");
    EXPECT_EQ(ppdFindAttr(ppd_.get(), "cupsLanguages", nullptr), nullptr);
}

// No option bears a name that another filter of the chain reads as its own: pdftopdf takes
// OutputOrder (names compare without case) and logs an error for any value it does not know.
TEST_P(PpdTest, LeavesTheOtherFiltersOptionsAlone) {
    for (const char* name : {"OutputOrder", "output-order"})
        EXPECT_EQ(ppdFindOption(ppd_.get(), name), nullptr) << name;
}

// A PLATFORM_Z printer may have a duplex unit: the owner says so in the Installable Options,
// as lpadmin -o OptionDuplexUnit=Installed does by rewriting the default. Not installed
// unless said; the other dialects have no such option.
TEST_P(PpdTest, PlatformZOffersTheDuplexUnitAsAnInstallableOption) {
    ppd_option_t* unit = ppdFindOption(ppd_.get(), "OptionDuplexUnit");
    EXPECT_FALSE(PpdDuplexUnitInstalled(ppd_.get()));
    if (GetParam().table != kZ) {
        EXPECT_EQ(unit, nullptr);
        return;
    }
    ASSERT_NE(unit, nullptr);
    EXPECT_STREQ(unit->keyword, "OptionDuplexUnit");
    EXPECT_STREQ(unit->text, "Duplex Unit");
    EXPECT_EQ(unit->ui, PPD_UI_PICKONE);
    ASSERT_EQ(unit->num_choices, 2);
    EXPECT_STREQ(unit->choices[0].choice, "NotInstalled");
    EXPECT_STREQ(unit->choices[0].text, "Not Installed");
    EXPECT_STREQ(unit->choices[1].choice, "Installed");
    EXPECT_STREQ(unit->choices[1].text, "Installed");
    EXPECT_STREQ(unit->defchoice, "NotInstalled");
    const ppd_group_t* group = nullptr;
    for (int i = 0; i < ppd_->num_groups; i++)
        for (int j = 0; j < ppd_->groups[i].num_options; j++)
            if (&ppd_->groups[i].options[j] == unit) group = &ppd_->groups[i];
    ASSERT_NE(group, nullptr);
    EXPECT_STREQ(group->name, "InstallableOptions");
    EXPECT_STREQ(group->text, "Installable Options");

    // Two-sided printing stays open without the unit (done by hand); with the unit, turning
    // the stack by hand is constrained away.
    ppdMarkDefaults(ppd_.get());
    ppdMarkOption(ppd_.get(), "Duplex", "DuplexNoTumble");
    EXPECT_EQ(ppdConflicts(ppd_.get()), 0);
    ppdMarkOption(ppd_.get(), "OptionDuplexUnit", "Installed");
    EXPECT_EQ(ppdConflicts(ppd_.get()), 0);
    ppdMarkOption(ppd_.get(), "ManualDuplex", "true");
    EXPECT_GT(ppdConflicts(ppd_.get()), 0);
}

TEST_P(PpdTest, ReasonsGiveDialectManualDuplexAndOperatorText) {
    const Model& model = GetParam();
    std::array<char, 1024> text{};
    ASSERT_NE(ppdLocalizeIPPReason(ppd_.get(), "PlatForm", nullptr, text.data(), text.size()),
              nullptr);
    EXPECT_STREQ(text.data(), PlatformText(model.table));

    text.fill(0);
    const char* manual =
        ppdLocalizeIPPReason(ppd_.get(), "SupportManualDuplex", nullptr, text.data(), text.size());
    if (model.table == kZ) {
        ASSERT_NE(manual, nullptr);
        EXPECT_STREQ(text.data(), "TRUE");
    } else {
        EXPECT_TRUE(manual == nullptr || strcasecmp(text.data(), "TRUE") != 0) << text.data();
    }

    text.fill(0);
    ASSERT_NE(ppdLocalizeIPPReason(ppd_.get(), "MDuplex", nullptr, text.data(), text.size()),
              nullptr);
    EXPECT_STREQ(text.data(), kOperatorText);
}

// cupstestppd, with a filter directory that holds the build's filter so that the check of
// the cupsFilter2 program is a real one.
TEST_P(PpdTest, PassesCupstestppdWithoutWarnings) {
    const fs::path serverBin =
        fs::path(testing::TempDir()) / ("velquin-serverbin-" + std::to_string(getpid()));
    fs::create_directories(serverBin / "filter");
    fs::remove(serverBin / "filter" / "rastertovelquin");
    fs::create_symlink(VELQUIN_FILTER_PATH, serverBin / "filter" / "rastertovelquin");

    int status = 0;
    const std::string report = RunCommand(
        "CUPS_SERVERBIN='" + serverBin.string() + "' cupstestppd '" + path_.string() + "'", status);
    fs::remove_all(serverBin);

    EXPECT_EQ(status, 0) << report;
    EXPECT_EQ(report.find("FAIL"), std::string::npos) << report;
    EXPECT_EQ(report.find("WARN"), std::string::npos) << report;
    EXPECT_NE(report.find(": PASS"), std::string::npos) << report;
}

INSTANTIATE_TEST_SUITE_P(AllModels, PpdTest, testing::ValuesIn(kModels),
                         [](const testing::TestParamInfo<Model>& info) {
                             std::string name = info.param.file;
                             return name.substr(0, name.find('.'));
                         });

// One PPD per model and nothing else: a model dropped from, or added to, the driver file
// shows up here.
TEST(PpdSet, OnePpdForEveryModel) {
    std::set<std::string> expected;
    for (const Model& model : kModels) expected.insert(model.file);
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(kPpdDir))
        if (entry.path().extension() == ".ppd") found.insert(entry.path().filename().string());
    EXPECT_EQ(found, expected);

    std::set<std::string> names;
    for (const Model& model : kModels) names.insert(model.name);
    EXPECT_EQ(names.size(), std::size(kModels));
}

// The filter reads the unit from the default line of the queue's PPD, the line lpadmin
// rewrites; what is marked does not count.
TEST(PpdSet, FilterReadsTheDuplexUnitFromTheDefaultLine) {
    for (const Model& model : kModels) {
        if (model.table != kZ) continue;
        SCOPED_TRACE(model.name);
        const fs::path path = kPpdDir / model.file;
        std::ifstream in(path, std::ios::binary);
        std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const std::string line = "*DefaultOptionDuplexUnit: NotInstalled\n";
        const size_t at = text.find(line);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, line.size(), "*DefaultOptionDuplexUnit: Installed\n");
        const fs::path copy = fs::path(testing::TempDir()) /
                              ("velquin-unit-" + std::to_string(getpid()) + "-" + model.file);
        std::ofstream(copy, std::ios::binary) << text;

        std::string reason;
        PpdHandle installed = OpenPpd(copy.c_str(), reason);
        fs::remove(copy);
        ASSERT_NE(installed, nullptr) << reason;
        EXPECT_TRUE(PpdDuplexUnitInstalled(installed));
        ppdMarkOption(installed, "OptionDuplexUnit", "NotInstalled");
        EXPECT_TRUE(PpdDuplexUnitInstalled(installed));
        ClosePpd(installed);

        PpdHandle generated = OpenPpd(path.c_str(), reason);
        ASSERT_NE(generated, nullptr) << reason;
        ppdMarkOption(generated, "OptionDuplexUnit", "Installed");
        EXPECT_FALSE(PpdDuplexUnitInstalled(generated));
        ClosePpd(generated);
    }
}

}  // namespace
