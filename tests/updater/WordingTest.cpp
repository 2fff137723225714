// The counts in what the launcher says agree with their nouns: one file, two files.
#include <gtest/gtest.h>

#include "manifest/UpdatePlan.h"
#include "updater/BuildVerify.h"
#include "updater/Wording.h"

namespace {

using Kind = BuildProblem::Kind;

BuildCheck checkWith(std::initializer_list<std::pair<Kind, int>> found, std::int64_t files = 10) {
    BuildCheck check;
    check.files = files;
    for (const auto& [kind, count] : found)
        for (int i = 0; i < count; ++i)
            check.problems.push_back({kind, "Contents/" + std::to_string(i), {}});
    return check;
}

DownloadPlan planOf(int jobs, std::int64_t total) {
    DownloadPlan plan;
    plan.jobs.resize(std::size_t(jobs));
    plan.total = total;
    return plan;
}

} // namespace

TEST(Wording, CountsAgreeWithTheirNouns) {
    const QString repair = QStringLiteral(". \"zirn-launcher --repair\" fetches what is wrong.");
    const struct {
        QString said;
        QString expected;
    } cases[] = {
        {Wording::verifySummary(checkWith({{Kind::linkMissing, 1}})), "1 problem: 1 link missing" + repair},
        {Wording::verifySummary(checkWith({{Kind::linkMissing, 2}})), "2 problems: 2 links missing" + repair},
        {Wording::verifySummary(checkWith({{Kind::missing, 1},
                                           {Kind::damaged, 2},
                                           {Kind::unreadable, 1},
                                           {Kind::wrongMode, 1},
                                           {Kind::notAFile, 1},
                                           {Kind::linkElsewhere, 1},
                                           {Kind::notALink, 1},
                                           {Kind::folderMissing, 1},
                                           {Kind::notAFolder, 1},
                                           {Kind::extra, 1}})),
         "11 problems: 1 missing, 2 damaged, 1 unreadable, 1 with wrong permissions, 1 not a file, 1 link "
         "pointing elsewhere, 1 not a link, 1 folder missing, 1 not a folder, 1 not part of the game" +
             repair},
        {Wording::verifySummary(checkWith({{Kind::notAFile, 2},
                                           {Kind::linkElsewhere, 3},
                                           {Kind::notALink, 2},
                                           {Kind::folderMissing, 2},
                                           {Kind::notAFolder, 2},
                                           {Kind::extra, 2}})),
         "13 problems: 2 not files, 3 links pointing elsewhere, 2 not links, 2 folders missing, 2 not "
         "folders, "
         "2 not part of the game" +
             repair},
        {Wording::verifySummary(checkWith({}, 1)).section(',', 0, 0), "Game files intact: 1 file"},
        {Wording::verifySummary(checkWith({}, 2)).section(',', 0, 0), "Game files intact: 2 files"},
        {Wording::repairSummary(1), "Repaired 1 file."},
        {Wording::repairSummary(2), "Repaired 2 files."},
        {Wording::toDownload(planOf(1, 1)), "To download: 1 MB in 1 object (1 byte)"},
        {Wording::toDownload(planOf(2, 2048)), "To download: 1 MB in 2 objects (2048 bytes)"},
        {Transition::verifyProgress({}, 0, 1, 0, 0, 0).detail.section(QStringLiteral(" · "), 0, 0),
         "0 of 1 file"},
        {Transition::verifyProgress({}, 1, 2, 0, 0, 0).detail.section(QStringLiteral(" · "), 0, 0),
         "1 of 2 files"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.said, c.expected);
}
