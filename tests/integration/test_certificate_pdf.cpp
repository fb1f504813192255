// The certificate as a real PDF, read back with poppler-utils: pdftotext finds what was
// printed, pdffonts that the fonts are embedded, pdftoppm renders page 1 into
// build/artifacts/ for looking. And the file's own failures: a missing folder, a read-only
// target, a missing font; the target is never half a PDF. Own main, for the
// QGuiApplication the PDF writer needs.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QGuiApplication>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/bench_error.h"
#include "report/certificate_pdf.h"
#include "tests/temp_folder.h"

extern char** environ;

namespace heatbench {
namespace {

namespace fs = std::filesystem;
using metrology::Interval;
using namespace std::chrono;

struct ChildResult {
    int status = -1;
    std::string output;
};

// Runs a program with its arguments, no shell; stdout and stderr together.
ChildResult runChild(const std::vector<std::string>& argv) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int error = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    ChildResult result;
    if (error != 0) {
        ::close(pipeFds[0]);
        result.output =
            "cannot start " + argv[0] + " (scripts/install-deps.sh installs poppler-utils)";
        return result;
    }
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        result.output.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

MeterVerdict meter(Interval error, const std::string& verdict, const std::string& reason) {
    MeterVerdict m;
    m.row = 1;
    m.serial = "12345601";
    m.readings = {
        {1, 1, 1000.046, 0.001, 2.66, 2.37, 2.96, std::nullopt, std::nullopt, std::nullopt},
        {2, 9, 1001.5, 0.001, 120.4, 120.1, 120.7, 120, 121, 110.2},
        {3, 57, 1014.631, 0.001, 881.2, 880.9, 881.5, 880, 881, 870.3},
    };
    metrology::ReadingBounds b;
    b.energyKWh = {13.130, 13.131, 13.132};
    b.pulses = {759, 760, 761};
    b.error.referenceEnergyKWh = {13.112, 13.131, 13.150};
    b.error.errorPercent = error;
    b.error.limitPercent = 0.7;
    m.bounds = b;
    m.verdict = verdict;
    m.reason = reason;
    return m;
}

void addCheck(CertificateInput& in, int check, MeterVerdict m) {
    CheckVerdict v;
    v.check = check;
    v.point = v.settings.check(check);
    v.deltaThetaK = v.point.flowC - v.point.returnC;
    v.heatCoefficient = 1.15168;
    v.limitPercent = 0.7;
    v.meters.push_back(std::move(m));
    setCheck(in, v, 1, "run-" + std::to_string(check), "2026-03-0" + std::to_string(check));
}

// Check 1 passes, check 2 fails, check 3 is inconclusive.
CertificateInput input() {
    CertificateInput in;
    in.number = "HB-2026-000123";
    in.issuedAt = sys_days(year(2026) / 3 / 5) + hours(10) + minutes(15);
    in.localOffset = minutes(120);
    in.benchId = "B2";
    in.benchName = "Стенд 2";
    in.operatorName = "Иван Петров";
    in.meter = {"12345601", "KAM", 52, 0x04, 17};
    in.equipment.name = "Reference pulse generator";
    in.equipment.serial = "RG-0042";
    in.equipment.calibrationDue = year(2026) / 9 / 30;
    addCheck(in, 1, meter({-0.15, 0.012, 0.15}, "pass", "within-limit"));
    addCheck(in, 2, meter({1.2, 1.35, 1.5}, "fail", "beyond-limit"));
    MeterVerdict open = meter({0.5, 0.65, 0.8}, "inconclusive", "straddles-limit");
    open.pulsesToDecide = 1200;
    addCheck(in, 3, open);
    return in;
}

class CertificatePdf : public testing::Test {
  protected:
    test::TempFolder folder{"heatbench-certificate"};
    fs::path target = folder.path() / "certificate.pdf";

    // The folder's files besides the target: what a write may have left behind.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder.path()))
            if (e.path() != target) names.push_back(e.path().filename().string());
        return names;
    }
};

// pdftotext joins or splits lines as the layout happens to fall: compare without blanks.
std::string withoutBlanks(std::string text) {
    std::erase_if(text, [](char c) { return c == ' ' || c == '\n' || c == '\f'; });
    return text;
}

TEST_F(CertificatePdf, ReadsBackWithEveryFigureAndRendersPageOne) {
    writeCertificatePdf(input(), target);
    ASSERT_EQ(fileText(target).rfind("%PDF-", 0), 0u);
    EXPECT_TRUE(leftovers().empty());

    const ChildResult text = runChild({"pdftotext", "-enc", "UTF-8", target.string(), "-"});
    ASSERT_EQ(text.status, 0) << text.output;
    const std::string all = withoutBlanks(text.output);
    for (const char* item : {
             "HB-2026-000123",
             "12345601",
             "Иван Петров",
             "Стенд 2",
             // each verdict
             "pass (within-limit)",
             "fail (beyond-limit)",
             "inconclusive (straddles-limit): 1200 pulses",
             "Overall verdict: fail",
             // each error figure as printed, and the limit
             "+0.01 %, within -0.15 to +0.15 %",
             "+1.35 %, within +1.20 to +1.50 %",
             "+0.65 %, within +0.50 to +0.80 %",
             "±0.70 %",
             "13.1310 kWh, within 13.1120 to 13.1500 kWh",
             "1.15168 kWh/(m³·K)",
             "Page 1 of",
             "RG-0042",
         })
        EXPECT_NE(all.find(withoutBlanks(item)), std::string::npos) << item << "\n" << text.output;
    // Nothing was cut short for want of room.
    EXPECT_EQ(text.output.find("…"), std::string::npos) << text.output;

    const ChildResult fonts = runChild({"pdffonts", target.string()});
    ASSERT_EQ(fonts.status, 0) << fonts.output;
    EXPECT_NE(fonts.output.find("DejaVuSans"), std::string::npos) << fonts.output;
    EXPECT_NE(fonts.output.find("DejaVuSans-Bold"), std::string::npos) << fonts.output;
    std::istringstream rows(fonts.output);
    int embedded = 0;
    for (std::string row; std::getline(rows, row);) {
        if (row.find("DejaVu") == std::string::npos) continue;
        std::istringstream cells(row);
        std::vector<std::string> c;
        for (std::string cell; cells >> cell;)
            c.push_back(cell);
        // name type [encoding] emb sub uni object ID: "emb" is the fifth cell from the end.
        ASSERT_GE(c.size(), 7u) << row;
        EXPECT_EQ(c[c.size() - 5], "yes") << row;
        ++embedded;
    }
    EXPECT_GE(embedded, 2);

    const fs::path artifacts = HEATBENCH_ARTIFACTS_DIR;
    fs::create_directories(artifacts);
    const fs::path png = artifacts / "certificate-page1";
    fs::remove(png.string() + ".png");
    const ChildResult render = runChild({"pdftoppm", "-png", "-r", "60", "-f", "1", "-l", "1",
                                         "-singlefile", target.string(), png.string()});
    ASSERT_EQ(render.status, 0) << render.output;
    EXPECT_GT(fs::file_size(png.string() + ".png"), 5000u);
}

// A very long operator's name and a bench name that would steer the text, in the real font:
// shortened with "…" within the page, its escapes printed as such, nothing of them raw.
TEST_F(CertificatePdf, LongAndHostileNamesPrintShortenedAndEscaped) {
    CertificateInput in = input();
    in.operatorName = std::string(4000, 'W');
    in.benchName = "\x1B[2J\u202EStand 4";
    writeCertificatePdf(in, target);
    const ChildResult text =
        runChild({"pdftotext", "-layout", "-enc", "UTF-8", target.string(), "-"});
    ASSERT_EQ(text.status, 0) << text.output;
    const std::string all = withoutBlanks(text.output);
    EXPECT_NE(all.find("\\x1B[2J<U+202E>Stand4"), std::string::npos) << text.output;
    EXPECT_EQ(all.find("\u202E"), std::string::npos) << "an override printed raw";
    EXPECT_EQ(all.find('\x1B'), std::string::npos) << "an escape printed raw";
    EXPECT_NE(all.find("WWWW…"), std::string::npos) << text.output;
    // Three lines of the name at most, not 4000 letters over several pages.
    const auto ws = static_cast<std::size_t>(std::count(all.begin(), all.end(), 'W'));
    EXPECT_LT(ws, 400u) << text.output;
    // Each page's footer is its last text: nothing ran past it.
    std::size_t page = 0, at = 0;
    while ((at = text.output.find('\f', at)) != std::string::npos) {
        std::string before = text.output.substr(0, at);
        while (!before.empty() && (before.back() == '\n' || before.back() == ' '))
            before.pop_back();
        const std::string last = before.substr(before.rfind('\n') + 1);
        EXPECT_NE(last.find("Page " + std::to_string(++page) + " of"), std::string::npos)
            << "page " << page << " ends with: " << last;
        ++at;
    }
    EXPECT_GE(page, 1u);
}

TEST_F(CertificatePdf, ReplacesAnEarlierFileWhole) {
    { std::ofstream(target) << "an older certificate"; }
    writeCertificatePdf(input(), target);
    const std::string bytes = fileText(target);
    EXPECT_EQ(bytes.rfind("%PDF-", 0), 0u);
    EXPECT_NE(bytes.find("%%EOF"), std::string::npos);
    EXPECT_TRUE(leftovers().empty());
}

std::string failure(const std::function<void()>& write) {
    try {
        write();
    } catch (const BenchError& e) {
        return e.what();
    }
    return "written";
}

TEST_F(CertificatePdf, RefusesAMissingFolder) {
    const fs::path inMissing = folder.path() / "no-such-folder" / "c.pdf";
    EXPECT_EQ(failure([&] { writeCertificatePdf(input(), inMissing); }),
              "Cannot write file \"" + inMissing.string() + "\": the folder \"" +
                  inMissing.parent_path().string() + "\" does not exist");
    EXPECT_FALSE(fs::exists(inMissing.parent_path()));
}

TEST_F(CertificatePdf, LeavesAReadOnlyFileAsItWas) {
    { std::ofstream(target) << "kept"; }
    fs::permissions(target, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(failure([&] { writeCertificatePdf(input(), target); }),
              "Cannot write file \"" + target.string() + "\": Permission denied");
    EXPECT_EQ(fileText(target), "kept");
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(CertificatePdf, RefusesWhenTheFontFileIsMissing) {
    const test::TempFolder noFonts{"heatbench-no-fonts"};
    PdfOptions options;
    options.fontFolder = noFonts.path();
    EXPECT_EQ(failure([&] { writeCertificatePdf(input(), target, options); }),
              "Cannot write file \"" + target.string() + "\": the font file \"" +
                  (noFonts.path() / "DejaVuSans.ttf").string() +
                  "\" is missing (Debian's fonts-dejavu-core installs it)");
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(CertificatePdf, RefusesAFileThatIsNoFont) {
    const test::TempFolder fonts{"heatbench-bad-fonts"};
    { std::ofstream(fonts.path() / "DejaVuSans.ttf") << "not a font"; }
    PdfOptions options;
    options.fontFolder = fonts.path();
    EXPECT_EQ(failure([&] { writeCertificatePdf(input(), target, options); }),
              "Cannot write file \"" + target.string() + "\": the font file \"" +
                  (fonts.path() / "DejaVuSans.ttf").string() + "\" cannot be read as a font");
    EXPECT_FALSE(fs::exists(target));
}

// A layout that fails part-way leaves nothing at the target.
TEST_F(CertificatePdf, ALayoutErrorWritesNothing) {
    CertificateInput in = input();
    in.checks[1]->meter.serial = "99999999";
    EXPECT_EQ(failure([&] { writeCertificatePdf(in, target); }),
              "Cannot write file \"" + target.string() +
                  "\": Check 2 is of meter 99999999, not of the certificate's meter 12345601");
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(leftovers().empty());
}

}  // namespace
}  // namespace heatbench

int main(int argc, char** argv) {
    // The writer needs a QGuiApplication and nothing more: no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
