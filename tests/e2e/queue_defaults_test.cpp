// A queue's own defaults: the generated PPDs of each dialect, with their Default* lines as
// ppdc writes them and as lpadmin -o (or CUPS's "Set Default Options" page) rewrites them.
// A changed default prints as the same option sent with the job does; an option of the job
// wins over the queue's default; the generated defaults print what a PPD without the
// options prints (the filter's own defaults).
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/e2e_job.h"

namespace vtest::e2e {
namespace {

using vdecode::Dialect;

const std::string kPpdDir = std::string(VELQUIN_BINARY_DIR) + "/ppd/";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) ADD_FAILURE() << "cannot read " << path;
    return text.str();
}

using Defaults = std::vector<std::pair<std::string, std::string>>;

// The PPD with its *DefaultNAME lines changed as lpadmin -o NAME=VALUE changes them.
std::string WithDefaults(std::string ppd, const Defaults& defaults) {
    for (const auto& [name, value] : defaults) {
        const std::regex line("\\*Default" + name + ": [^\\n]*\\n");
        std::smatch found;
        if (!std::regex_search(ppd, found, line)) {
            ADD_FAILURE() << "the PPD has no *Default" << name << " line";
            continue;
        }
        ppd.replace(found.position(), found.length(), "*Default" + name + ": " + value + "\n");
    }
    return ppd;
}

// The PPD without the options the filter reads (their *OpenUI ... *CloseUI blocks and the
// constraints that name them): the filter then prints with its built-in defaults.
std::string WithoutJobOptions(const std::string& ppd) {
    static const std::regex names(
        "Duplex|ManualDuplex|Density|TonerMode|FeedLongEdge|BlankBackPage|DPI1200|"
        "NegativePrint|InputSlot|ImageRotation|Collate|FineMode");
    std::istringstream in(ppd);
    std::string out, line, inside;
    while (std::getline(in, line)) {
        std::smatch m;
        if (inside.empty() && std::regex_search(line, m, std::regex("^\\*OpenUI \\*(\\w+)")) &&
            std::regex_match(m[1].str(), names)) {
            inside = m[1].str();
            continue;
        }
        if (!inside.empty()) {
            if (line.rfind("*CloseUI: *" + inside, 0) == 0) inside.clear();
            continue;
        }
        if (line.rfind("*UIConstraints:", 0) == 0 || line.rfind("*NonUIConstraints:", 0) == 0)
            continue;
        out += line + "\n";
    }
    return out;
}

// The stream with what changes from run to run blanked: the clock of PLATFORM_C's
// cmdSysTime and of PLATFORM_Z's job time, and the owner's host name.
std::string MaskedRun(const std::string& out) {
    std::string masked = out;
    for (const vdecode::Element& e : vdecode::DecodeStream(AsBytes(out)).elements) {
        if (e.name == "cmdSysTime") masked.replace(e.offset, e.length, e.length, 'X');
    }
    return MaskedHostLines(masked);
}

// The density the job sent: PLATFORM_C and PLATFORM_Z in the document start, PLATFORM_M
// on every page.
int SentDensity(const vdecode::DecodeResult& decoded) {
    for (const vdecode::Element& e : decoded.elements) {
        if (e.name == "cmdDensity") return static_cast<int>(e.Value("density").value_or(-1));
    }
    return decoded.pages.empty() ? -1 : decoded.pages[0].density;
}

struct DefaultsCase {
    const char* name;
    Dialect dialect;
    const char* ppd;               // a generated PPD of the dialect
    Defaults defaults;             // the queue's changed defaults
    std::string sameAsJobOptions;  // the job options that print the same
    int density;                   // what either sends
    int inputTray;
};

void PrintTo(const DefaultsCase& c, std::ostream* os) {
    *os << c.name;
}

// Jobs of three numbered pages through the generated PPDs and copies of them.
class QueueTest : public JobTest {
  protected:
    std::string Ppd(const std::string& text, const std::string& name) {
        const std::string path = dir_.File(name);
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    RunResult Print(const std::string& ppd, const std::string& options) {
        RunOptions run = Job(ppd, raster_, options);
        run.args.jobId = "7";
        RunResult result = RunJob(run);
        EXPECT_TRUE(result.ExitedWith(0)) << result.Describe();
        EXPECT_EQ(LinesStartingWith(result, "ERROR:"), std::vector<std::string>{});
        return result;
    }

    void SetUp() override { raster_ = WriteRaster(NumberedPages(A6(), 3)); }

    std::string raster_;
};

class QueueDefaultsTest : public QueueTest, public ::testing::WithParamInterface<DefaultsCase> {};

// The queue's changed defaults print as the same options sent with the job.
TEST_P(QueueDefaultsTest, ChangedDefaultsPrintAsTheJobsOwnOptions) {
    const DefaultsCase& c = GetParam();
    const std::string generated = ReadFile(kPpdDir + c.ppd);
    const std::string changed = Ppd(WithDefaults(generated, c.defaults), "changed.ppd");

    const RunResult byQueue = Print(changed, "");
    const RunResult byJob = Print(Ppd(generated, "generated.ppd"), c.sameAsJobOptions);
    EXPECT_EQ(byQueue.err, byJob.err);
    EXPECT_EQ(MaskedRun(byQueue.out), MaskedRun(byJob.out));

    const vdecode::DecodeResult decoded = ExpectCompleteJob(byQueue, c.dialect);
    EXPECT_EQ(SentDensity(decoded), c.density);
    ASSERT_FALSE(decoded.pages.empty());
    EXPECT_EQ(decoded.pages[0].inputTray, c.inputTray);
}

// Options of the job win over the queue's defaults, "false" over "true" included.
TEST_P(QueueDefaultsTest, TheJobsOptionsWinOverTheQueueDefaults) {
    const DefaultsCase& c = GetParam();
    const std::string generated = ReadFile(kPpdDir + c.ppd);
    const std::string changed = Ppd(WithDefaults(generated, c.defaults), "changed.ppd");
    std::string job = "Density=1 InputSlot=AutoFeed";
    for (const auto& [name, value] : c.defaults) {
        if (name != "Density" && name != "InputSlot")
            job += " " + name + "=" + (name == "Duplex" ? "None" : "False");
    }

    const RunResult overQueue = Print(changed, job);
    const RunResult plain = Print(Ppd(generated, "generated.ppd"), job);
    EXPECT_EQ(overQueue.err, plain.err);
    EXPECT_EQ(MaskedRun(overQueue.out), MaskedRun(plain.out));
    const vdecode::DecodeResult decoded = ExpectCompleteJob(overQueue, c.dialect);
    EXPECT_EQ(SentDensity(decoded), 1);
    ASSERT_FALSE(decoded.pages.empty());
    EXPECT_EQ(decoded.pages[0].inputTray, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Dialects, QueueDefaultsTest,
    ::testing::Values(
        DefaultsCase{"PlatformCDensityTrayManualDuplex",
                     Dialect::kPlatformC,
                     "vqla31.ppd",
                     {{"Density", "4"},
                      {"InputSlot", "ManualFeed"},
                      {"ManualDuplex", "True"},
                      {"BlankBackPage", "true"}},
                     "Density=4 InputSlot=ManualFeed ManualDuplex=true BlankBackPage=true",
                     4,
                     1},
        DefaultsCase{"PlatformCTonerSaveDuplex",
                     Dialect::kPlatformC,
                     "vqla31.ppd",
                     {{"TonerMode", "True"}, {"Duplex", "DuplexTumble"}, {"Density", "3"}},
                     "TonerMode=true Duplex=DuplexTumble Density=3",
                     0,
                     0},
        DefaultsCase{"PlatformZDensityTrayManualDuplex",
                     Dialect::kPlatformZ,
                     "vqrz41.ppd",
                     {{"Density", "4"},
                      {"InputSlot", "ManualFeed"},
                      {"ManualDuplex", "True"},
                      {"NegativePrint", "True"}},
                     "Density=4 InputSlot=ManualFeed ManualDuplex=true NegativePrint=true",
                     4,
                     1},
        DefaultsCase{"PlatformZTonerSaveDuplex",
                     Dialect::kPlatformZ,
                     "vqrz41.ppd",
                     {{"TonerMode", "True"}, {"Duplex", "DuplexNoTumble"}, {"FineMode", "True"}},
                     "TonerMode=true Duplex=DuplexNoTumble FineMode=true",
                     0,
                     0},
        DefaultsCase{"PlatformMDensityTrayManualDuplex",
                     Dialect::kPlatformM,
                     "vqtm10.ppd",
                     {{"Density", "0"}, {"InputSlot", "AutoFeed"}, {"ManualDuplex", "True"}},
                     "Density=0 InputSlot=AutoFeed ManualDuplex=true",
                     0,
                     2},
        DefaultsCase{"PlatformMTonerSaveRotation",
                     Dialect::kPlatformM,
                     "vqtm10.ppd",
                     {{"TonerMode", "True"}, {"ImageRotation", "True"}, {"DPI1200", "True"}},
                     "TonerMode=true ImageRotation=true DPI1200=true",
                     0,
                     0}),
    [](const auto& info) { return std::string(info.param.name); });

struct DialectPpd {
    const char* name;
    const char* ppd;
};

using GeneratedDefaultsTest = QueueTest;

// The defaults as ppdc writes them are the filter's own: every dialect prints byte for byte
// what it prints without the options in the PPD, with no job options and with some.
TEST_F(GeneratedDefaultsTest, PrintAsThePpdWithoutTheOptions) {
    const DialectPpd ppds[] = {{"PLATFORM_C", "vqla31.ppd"},
                               {"PLATFORM_C 1200 dpi", "vqlb43.ppd"},
                               {"PLATFORM_Z", "vqrz41.ppd"},
                               {"PLATFORM_Z with the 96-pixel screens", "vqrz90p.ppd"},
                               {"PLATFORM_M", "vqtm10.ppd"}};
    for (const DialectPpd& p : ppds) {
        for (const char* job : {"", "Density=3 NegativePrint=true", "TonerMode=false"}) {
            SCOPED_TRACE(std::string(p.name) + ", job options \"" + job + "\"");
            const std::string generated = ReadFile(kPpdDir + p.ppd);
            const RunResult withDefaults = Print(Ppd(generated, "generated.ppd"), job);
            const RunResult without = Print(Ppd(WithoutJobOptions(generated), "bare.ppd"), job);
            EXPECT_EQ(withDefaults.err, without.err);
            EXPECT_EQ(MaskedRun(withDefaults.out), MaskedRun(without.out));
            EXPECT_FALSE(withDefaults.out.empty());
        }
    }
}

}  // namespace
}  // namespace vtest::e2e
