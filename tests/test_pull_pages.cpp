// The change list read page by page within the bounds of every JSON request, and the sequence taken only when
// it makes sense: a cloud that went back is named as such, and `pull --full` reconciles with it.
#include "PullTestSupport.h"

#include "platform/datamgmt/PullChangePages.h"
#include "platform/quil/QuilProgressBar.h"
#include "support/CliTestSupport.h"

#include <sstream>

// Checks how the cloud's change list is read, from single pages up to the command line.
// ReadChangePage and FoldChanges are first tried on literal data; the other tests seed five
// components, so that the emulator's change log runs from 1 to 5, and pull them, often two log
// entries a page. The state they share is the stored sequence: a pull asks for what came after it,
// moves it on when it succeeds and leaves it alone when it fails. A stored 50 against a cloud at 5
// plays the cloud that went back, which the full pull accepts. Limits are set through environment
// variables, which have to be unset again.
ORNIS_USE_EMULATOR();

namespace
{
using namespace pulltest;
using ornis::pull::ChangeKind;
using ornis::pull::ChangeMap;
using ornis::pull::ChangePage;
using ornis::pull::CloudChange;
using ornisdax::cloudemu::Fault;

// Text that is no JSON makes the stream operator of jsoncpp throw, which gtest reports as a
// failure of the running test.
Json::Value ParseJson(const std::string& text)
{
    Json::Value root;
    std::istringstream in(text);
    in >> root;
    return root;
}

// Failure messages are streamed as narrow text, so wide names and errors are turned into UTF-8
// first.
std::string N(const std::wstring& text)
{
    return QString::fromStdWString(text).toStdString();
}

TEST(ChangePages, ReadingAndChecks)
{
    struct Case
    {
        const char* data;
        // The sequence the client already holds; the page is expected to start after it.
        int64_t since;
        // Lets the sequence be lower than `since`. The pair of cases with sequence 2 after 4
        // differs in this flag alone: one is read, the other refused.
        bool mayGoBack;
        const wchar_t* error; // start of the error; null: read
    };
    // The page size asked for is 2. Three changes are accepted where no "more" is given, but
    // refused with "more":true, since a cloud that pages must keep to the size. The large numbers
    // stand at edges: 9007199254740992 is 2 to the power of 53, 18446744073709551615 the largest
    // unsigned 64-bit value, and 2147483648 one more than a 32-bit int holds. They must be refused
    // with their digits intact, not wrapped into a small or negative number.
    const Case cases[] = {
        {R"({"seq":7,"added":{"1":1},"modified":{"2":3},"deleted":{"3":1}})", 4, false, nullptr},
        // A cloud that does not page sends everything at once, more than a page.
        {R"({"seq":7,"added":{"1":1,"4":1,"5":1},"modified":{},"deleted":{}})", 4, false, nullptr},
        {R"({"seq":7,"more":true,"added":{"1":1},"modified":{},"deleted":{}})", 4, false, nullptr},
        {R"({"seq":4,"added":{},"modified":{},"deleted":{}})", 4, false, nullptr},
        {R"({"seq":2,"added":{},"modified":{},"deleted":{}})", 4, true, nullptr},
        {R"({"seq":2,"added":{},"modified":{},"deleted":{}})", 4, false,
         L"the cloud's change sequence went back from 4 to 2: the cloud was reset or replaced. `pull "
         L"--full`"},
        {R"({"seq":9223372036854775807,"added":{},"modified":{},"deleted":{}})", 4, false,
         L"the cloud's change list gives the sequence 9223372036854775807, beyond any"},
        {R"({"seq":9007199254740992,"added":{},"modified":{},"deleted":{}})", 4, false,
         L"the cloud's change list gives the sequence 9007199254740992, beyond any"},
        {R"({"seq":18446744073709551615,"added":{},"modified":{},"deleted":{}})", 4, false,
         L"the cloud's change list gives the sequence 18446744073709551615, beyond any"},
        {R"({"seq":-1,"added":{},"modified":{},"deleted":{}})", 0, false,
         L"the cloud's change list is malformed: its sequence"},
        {R"({"seq":"7","added":{},"modified":{},"deleted":{}})", 0, false,
         L"the cloud's change list is malformed: its sequence"},
        {R"({"seq":7,"more":true,"added":{"1":1,"4":1,"5":1},"modified":{},"deleted":{}})", 4, false,
         L"the cloud's change list is malformed: a page holds 3 changes, more than the 2 asked for"},
        {R"({"seq":4,"more":true,"added":{"1":1},"modified":{},"deleted":{}})", 4, false,
         L"the cloud's change list is malformed: a page that says more follows reaches no further"},
        {R"({"seq":7,"more":1,"added":{},"modified":{},"deleted":{}})", 4, false,
         L"the cloud's change list is malformed: \"more\" is no boolean"},
        {R"({"seq":7,"added":{"1":1},"modified":{},"deleted":{"1":1}})", 4, false,
         L"the cloud's change list is malformed: a component is named twice"},
        {R"({"seq":7,"added":{"1":2147483648},"modified":{},"deleted":{}})", 4, false,
         L"the cloud's change list is malformed: a change is no id with a version"},
        {R"({"seq":7,"added":[],"modified":{},"deleted":{}})", 4, false,
         L"the cloud's change list is malformed: a change is no id with a version"},
    };
    for (const auto& c : cases)
    {
        ChangePage page;
        std::wstring error;
        const bool read =
            ornis::pull::ReadChangePage(ParseJson(c.data), c.since, 2, c.mayGoBack, page, error);
        if (!c.error)
        {
            EXPECT_TRUE(read) << c.data << ": " << N(error);
            continue;
        }
        EXPECT_FALSE(read) << c.data;
        // Searching backwards from position 0 can match at the start alone, so this compares the
        // beginning and leaves the rest of the message free.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.data << ": " << N(error);
        // A refused page hands over no changes, not even the sound ones read before the fault, so
        // a caller cannot apply half a page.
        EXPECT_TRUE(page.changes.empty()) << c.data;
    }
    ChangePage page;
    std::wstring error;
    // The table checks whether a page is read; this one page also checks what is read from it.
    ASSERT_TRUE(ornis::pull::ReadChangePage(
        ParseJson(R"({"seq":7,"more":true,"added":{"1":1},"modified":{"2":3},"deleted":{}})"), 4, 2, false,
        page, error));
    EXPECT_EQ(page.seq, 7);
    EXPECT_TRUE(page.more);
    // Two changes with "more" are exactly the page size and pass, where three were refused.
    EXPECT_EQ(page.changes.size(), 2u);
    EXPECT_EQ(page.changes.at(L"2").kind, ChangeKind::Modified);
    // The number beside an id is the component's version, so "2":3 means component 2 at version 3.
    EXPECT_EQ(page.changes.at(L"2").version, 3);
}

TEST(ChangePages, FoldingLaterPages)
{
    // What the earlier pages said. Component 4 is not named by the later page and has to come
    // through unchanged.
    ChangeMap folded{{L"1", {ChangeKind::Added, 1}},
                     {L"2", {ChangeKind::Added, 1}},
                     {L"3", {ChangeKind::Modified, 2}},
                     {L"4", {ChangeKind::Modified, 2}}};
    // The later page is folded into the earlier ones, so the order of the two arguments matters:
    // for a component in both, the later state counts.
    ornis::pull::FoldChanges(folded, {{L"1", {ChangeKind::Modified, 3}},
                                      {L"2", {ChangeKind::Deleted, 1}},
                                      {L"3", {ChangeKind::Deleted, 2}},
                                      {L"5", {ChangeKind::Added, 1}}});
    ASSERT_EQ(folded.size(), 5u);
    // Added on an early page and modified on a later one is still an addition for a store that has
    // not seen it, but with the newer version: Added 1 and Modified 3 give Added 3.
    EXPECT_EQ(folded.at(L"1").kind, ChangeKind::Added);
    EXPECT_EQ(folded.at(L"1").version, 3);
    EXPECT_EQ(folded.at(L"2").kind, ChangeKind::Deleted) << "added and deleted: the store may hold it";
    // A deletion also replaces an earlier modification, so nobody tries to fetch a component that
    // is gone.
    EXPECT_EQ(folded.at(L"3").kind, ChangeKind::Deleted);
    EXPECT_EQ(folded.at(L"4").version, 2);
    EXPECT_EQ(folded.at(L"5").kind, ChangeKind::Added);
}

// Adds what the paging tests share: five seeded components, a count of the change list requests,
// and a direct look at one page as the cloud sends it.
class PullPages : public PullTest
{
protected:
    // Environment variables belong to the process, so one left set would change the tests that
    // follow. Unsetting them here also covers a test that an ASSERT ended early.
    void TearDown() override
    {
        for (const char* name :
             {"ORNIS_PULL_PAGE_SIZE", "ORNIS_HTTP_MAX_RESPONSE_BYTES", "ORNIS_HTTP_TOTAL_TIMEOUT_MS"})
            qunsetenv(name);
        PullTest::TearDown();
    }

    // Makes components 601 to 605, named C1 to C5, with one version each. They are the entries 1
    // to 5 of the change log, from which the page counts and sequences in the tests follow.
    void SeedFive()
    {
        std::vector<SeedComponent> components;
        for (int i = 1; i <= 5; ++i)
            components.push_back({std::to_string(600 + i),
                                  "C" + std::to_string(i),
                                  "B01",
                                  "",
                                  {{1, "", "package " + std::to_string(i), "1", {}}}});
        SeedProject(m_project, components);
    }

    // Counts since the journal was last cleared, so a test clears it right before the pull it
    // wants to measure.
    int ChangeRequests() const
    {
        int count = 0;
        for (const auto& entry : Emu().Journal())
            count += entry.path.find("/changes") != std::string::npos ? 1 : 0;
        return count;
    }

    // Asks the cloud directly, past the client's own reading, so that the emulator's paging is
    // checked apart from the pull that relies on it.
    Json::Value CloudPage(int64_t since, int limit) const
    {
        auto client = CloudClient();
        const auto answer =
            client.Get(("/structural/project/" + m_project + "/changes?since=" + std::to_string(since) +
                        "&limit=" + std::to_string(limit))
                           .c_str());
        // EXPECT and not ASSERT, because a fatal assertion can stand only in a function that
        // returns nothing.
        EXPECT_TRUE(answer && answer->status == 200);
        return ParseJson(answer ? answer->body : std::string())["data"];
    }
};

// The emulator's pages: at most `limit` log entries each, each component in its state now, "more" until the
// last page reaches the newest sequence.
TEST_F(PullPages, TheCloudAnswersPagesOfTheChangeLog)
{
    SeedFive();
    // This edit is entry 6 of the log, so component 601 now has two entries, 1 and 6.
    ASSERT_EQ(EditOnCloud(m_project, "601", 1, "C1b", "2"), 2);
    // Holds the entries 1 and 2, that is 601 and 602, and therefore ends at sequence 2 with more
    // to come.
    const Json::Value first = CloudPage(0, 2);
    EXPECT_EQ(first["seq"].asInt64(), 2);
    EXPECT_TRUE(first["more"].asBool());
    EXPECT_EQ(first["added"].size(), 2u);
    EXPECT_EQ(first["added"]["601"].asInt(), 2) << "in its state now, not as at the page's end";
    // Holds the entries 5 and 6: 605 is new since 4, while 601 already existed at 4 and so counts
    // as modified.
    const Json::Value last = CloudPage(4, 2);
    EXPECT_EQ(last["seq"].asInt64(), 6);
    EXPECT_FALSE(last["more"].asBool());
    EXPECT_EQ(last["added"].size(), 1u);
    EXPECT_EQ(last["modified"]["601"].asInt(), 2);
    // Without a limit: everything at once, and no "more", as before.
    auto client = CloudClient();
    const auto all = client.Get(("/structural/project/" + m_project + "/changes?since=0").c_str());
    ASSERT_TRUE(all);
    const Json::Value data = ParseJson(all->body)["data"];
    // Six log entries but five components: 601 is listed once.
    EXPECT_EQ(data["added"].size(), 5u);
    EXPECT_FALSE(data.isMember("more"));
    const auto bad = client.Get(("/structural/project/" + m_project + "/changes?since=0&limit=0").c_str());
    ASSERT_TRUE(bad);
    // A page of no entries could never move on, so a limit of 0 is answered as a bad request.
    EXPECT_EQ(bad->status, 400);
}

TEST_F(PullPages, APullTakesTheChangesPageByPageEachWithItsSequence)
{
    qputenv("ORNIS_PULL_PAGE_SIZE", "2");
    SeedFive();
    // Drops what was logged before the pull, so that the requests counted below are those of the
    // pull.
    Emu().ClearJournal();
    ComponentPullReport report;
    ASSERT_GT(Pull(m_projectW, nullptr, &report), 0) << N(report.error);
    EXPECT_EQ(report.added.size(), 5u);
    // Five entries at two a page make pages of 2, 2 and 1, hence three requests; the last page
    // says that nothing follows, so there is no fourth.
    EXPECT_EQ(ChangeRequests(), 3);
    EXPECT_EQ(StoredSequence(m_projectW), 5);
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(ReadProductFile(QStringLiteral("3d/Pump/C%1.kub").arg(i)),
                  Package("package " + std::to_string(i)));
    // A page's records read ahead while the page before downloads are taken, not read again, each by its
    // own component.
    std::map<std::string, int> asked;
    // Counts how often the records of each component were asked for. A batch names several
    // components in its body, so counting the requests would not show it.
    for (const auto& entry : Emu().Journal())
    {
        if (entry.method != "POST" || entry.path.find("/suites/records") == std::string::npos)
            continue;
        const Json::Value body = ParseJson(entry.body);
        for (const auto& suite : body["suites"])
            ++asked[suite["id"].asString()];
    }
    // A 2 here would mean that records read ahead were thrown away and fetched again; a missing
    // id, that a component was taken without its own records.
    EXPECT_EQ(asked,
              (std::map<std::string, int>{{"601", 1}, {"602", 1}, {"603", 1}, {"604", 1}, {"605", 1}}));
    EXPECT_EQ(QueryRows("SELECT component_id, name, file_name FROM components ORDER BY component_id"),
              "601|C1|C1.kub|;602|C2|C2.kub|;603|C3|C3.kub|;604|C4|C4.kub|;605|C5|C5.kub|;");

    // The change lists of a synchronisation fold the pages.
    ASSERT_EQ(EditOnCloud(m_project, "602", 1, "C2b", "2"), 2);
    // The three cloud changes are the entries 6 to 8. At two a page they need two pages, so the
    // lists below are right only if both pages are folded together.
    DeleteOnCloud(m_project, "603", 1);
    ASSERT_EQ(EditOnCloud(m_project, "604", 1, "C4b", "2"), 2);
    std::map<std::wstring, int> added, modified, deleted;
    ASSERT_TRUE(
        ComponentHttpUtils::GetProjectChangedIdListDuringTheTime(m_projectW, added, modified, deleted));
    // The store is at sequence 5, after all five additions, so nothing may come back as added.
    EXPECT_TRUE(added.empty());
    EXPECT_EQ(modified, (std::map<std::wstring, int>{{L"602", 2}, {L"604", 2}}));
    EXPECT_EQ(deleted, (std::map<std::wstring, int>{{L"603", 1}}));
}

namespace
{
// Keeps a copy of each report in the order of arrival, so that the whole course can be checked
// after the pull has ended.
class RecordingProgress : public quil::QuilProgressBar
{
public:
    void Update(const quil::QuilProgress& progress) override { updates.push_back(progress); }
    std::vector<quil::QuilProgress> updates;
};
} // namespace

// A pull of three pages reports as one: each step's counts and the bytes grow across the pages, and the last
// report counts every file of the pull.
TEST_F(PullPages, TheProgressOfAPullOfManyPagesGrowsAcrossThePages)
{
    qputenv("ORNIS_PULL_PAGE_SIZE", "2");
    SeedFive();
    RecordingProgress progress;
    bool cancelled = false;
    std::map<std::wstring, int> written;
    ASSERT_GT(ComponentHttpUtils::SyncComponentsToDb(&progress, m_projectW, cancelled, written, true, true),
              0);
    ASSERT_FALSE(progress.updates.empty());
    // The item counts run per step, told apart by the step's text; a step seen for the first time
    // starts from 0.
    std::map<std::wstring, int64_t> lastDone;
    int64_t lastBytes = 0;
    for (const auto& update : progress.updates)
    {
        // Would fail if a step began again from zero with the second or third page.
        EXPECT_GE(update.itemsDone, lastDone[update.text]) << N(update.text);
        // The total may grow as further pages become known, but the count done must not run ahead
        // of it.
        EXPECT_LE(update.itemsDone, update.itemsTotal) << N(update.text);
        // The bytes are compared across all steps, since they are one running sum for the whole
        // pull.
        EXPECT_GE(update.bytesDone, lastBytes) << N(update.text);
        lastDone[update.text] = update.itemsDone;
        lastBytes = update.bytesDone;
    }
    const auto& last = progress.updates.back();
    EXPECT_EQ(N(last.text), "pull finished");
    // Five files, although the last page brought just one: the final report speaks for the pull
    // and not for its last page.
    EXPECT_EQ(last.itemsDone, 5);
    EXPECT_EQ(last.itemsTotal, 5);
    int64_t bytes = 0;
    for (int i = 1; i <= 5; ++i)
        bytes += static_cast<int64_t>(Package("package " + std::to_string(i)).size());
    // The expected sum is made from the packages themselves, so each file's bytes must have been
    // counted once, neither dropped nor counted twice.
    EXPECT_EQ(last.bytesDone, bytes);
}

// The change list and the record batches live within the bounds of every JSON request.
TEST_F(PullPages, TheChangeListAndTheRecordsHaveTheSizeAndTimeBounds)
{
    SeedFive();
    // Nothing was pulled yet; a pull that fails must leave exactly this value, so that the next
    // one asks for the same changes again.
    const int64_t before = StoredSequence(m_projectW);
    struct Case
    {
        const char* name;
        const char* route;
        const char* variable;
        const char* value;
        Fault::Body body;
        const wchar_t* error;
    };
    // Both routes meet both bounds: the size through a padded answer, the time through a body that
    // stalls. The bound is small in each case, so that the test stays quick.
    const Case cases[] = {
        {"a change list larger than allowed", "/changes$", "ORNIS_HTTP_MAX_RESPONSE_BYTES", "300",
         Fault::Body::Normal, L"the answer is larger than 300 bytes"},
        {"a change list that never completes", "/changes$", "ORNIS_HTTP_TOTAL_TIMEOUT_MS", "700",
         Fault::Body::Stalled, L"no complete answer within the total time-out of 700 ms"},
        {"records larger than allowed", "/suites/records$", "ORNIS_HTTP_MAX_RESPONSE_BYTES", "2000",
         Fault::Body::Normal, L"the answer is larger than 2000 bytes"},
        {"records that never complete", "/suites/records$", "ORNIS_HTTP_TOTAL_TIMEOUT_MS", "700",
         Fault::Body::Stalled, L"no complete answer within the total time-out of 700 ms"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Emu().ClearFaults();
        Fault fault;
        fault.pathRegex = c.route;
        fault.body = c.body;
        // A stalled answer needs no body of its own, so the padded one is made for the size cases
        // alone.
        if (c.body == Fault::Body::Normal)
        {
            // A valid answer, padded past the bound.
            fault.rawBody = std::string(R"({"code":"success","message":")") + std::string(5000, ' ') +
                            R"(","data":{"seq":5,"added":{},"modified":{},"deleted":{}}})";
        }
        // The 5000 spaces exceed both size bounds used here, 300 and 2000. They stand inside a
        // JSON string, so the answer stays well-formed and its length is the reason for refusing
        // it.
        Emu().AddFault(fault);
        // Set after the seeding and right before the pull, so that the small bound applies to the
        // pull under test.
        qputenv(c.variable, c.value);
        ComponentPullReport report;
        EXPECT_LE(Pull(m_projectW, nullptr, &report), 0);
        // The error must begin with the bound that was hit, including its value, so that a user
        // can tell which setting to raise.
        EXPECT_EQ(report.error.rfind(c.error, 0), 0u) << N(report.error);
        EXPECT_EQ(StoredSequence(m_projectW), before);
        // Otherwise the next case would run under two bounds and could fail for the wrong one.
        qunsetenv(c.variable);
        // Lets go of an answer the emulator still holds back, so that it does not reach into the
        // next case.
        Emu().ReleaseHangs();
    }
}

// A sequence from the cloud is no number to take blindly: one that goes back says the cloud was reset or
// replaced and offers the full pull; one no cloud can have reached is refused. The stored one stays.
TEST_F(PullPages, ASequenceThatGoesBackOrJumpsBeyondReasonIsRefused)
{
    SeedFive();
    ASSERT_GT(Pull(m_projectW), 0);
    // The emulator stands at 5 after the seeding. Storing 50 makes the store look as if it had
    // followed a cloud that was further on.
    ASSERT_TRUE(ComponentSqlUtils::SetSyncSequence(OrnisFilePathSettings::GetCurrentProductDBFilePath(),
                                                   m_projectW, 50));
    ComponentPullReport back;
    EXPECT_LE(Pull(m_projectW, nullptr, &back), 0);
    EXPECT_EQ(N(back.error),
              "the cloud's change sequence went back from 50 to 5: the cloud was reset or "
              "replaced. `pull --full` reads its whole catalogue again and reconciles the local "
              "store with it");
    // Taking over the 5 would hide the trouble: the next pull would find nothing new and the store
    // would silently keep what it had from the other cloud.
    EXPECT_EQ(StoredSequence(m_projectW), 50);
    std::map<std::wstring, int> added, modified, deleted;
    // The change lists of a synchronisation go through the same check and fail too, instead of
    // returning empty lists that would read as nothing to do.
    EXPECT_FALSE(
        ComponentHttpUtils::GetProjectChangedIdListDuringTheTime(m_projectW, added, modified, deleted));

    // This sequence is higher than the stored 50, so it passes the check for going back and has to
    // be caught by the upper limit. If it were stored, every real sequence afterwards would seem
    // to go back.
    Fault jump;
    jump.pathRegex = "/changes$";
    jump.rawBody = R"({"code":"success","message":"","data":{"seq":9223372036854775807,"more":false,)"
                   R"("added":{},"modified":{},"deleted":{}}})";
    Emu().AddFault(jump);
    ComponentPullReport absurd;
    EXPECT_LE(Pull(m_projectW, nullptr, &absurd), 0);
    EXPECT_NE(absurd.error.find(L"beyond any the cloud can have reached"), std::wstring::npos)
        << N(absurd.error);
    // Two different refusals in a row, and the stored sequence has not moved.
    EXPECT_EQ(StoredSequence(m_projectW), 50);
}

// The full pull reads the cloud's whole catalogue again: what the cloud holds is found in place or brought
// in, what it no longer lists goes unless it carries a local change, and the sequence becomes the cloud's.
TEST_F(PullPages, TheFullPullReconcilesTheStoreWithACloudThatWasReplaced)
{
    // Small pages also for the full pull: a component may be judged as no longer listed only after
    // the last page, not when it is missing from the first.
    qputenv("ORNIS_PULL_PAGE_SIZE", "2");
    SeedFive();
    ASSERT_GT(Pull(m_projectW), 0);
    // The store knew a later cloud: a sequence of 50, a component the cloud never had, one edited locally.
    ASSERT_TRUE(ComponentSqlUtils::SetSyncSequence(OrnisFilePathSettings::GetCurrentProductDBFilePath(),
                                                   m_projectW, 50));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(DbPath().toUtf8().constData(), &db), SQLITE_OK);
    // Both rows borrow project, category and folder from 601 and are unknown to the cloud. They
    // differ in the mark, 0 for 699 and 1 for 698, which alone decides which of them goes.
    const std::string sql =
        "INSERT INTO components (component_id, project_id, name, category_code, version, folder_name, "
        "file_name, "
        "dirty_flag) SELECT '699', project_id, 'Gone', category_code, 1, folder_name, 'Gone.kub', 0 FROM "
        "components WHERE component_id = '601'; "
        "INSERT INTO components (component_id, project_id, name, category_code, version, folder_name, "
        "file_name, "
        "dirty_flag) SELECT '698', project_id, 'Edited', category_code, 1, folder_name, 'Edited.kub', 1 FROM "
        "components WHERE component_id = '601';";
    char* message = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << (message ? message : "");
    sqlite3_close(db);
    // Row 699 gets a real file, so that the test can see the file go together with the row.
    ASSERT_TRUE(ornistest::WriteFile(qEnvironmentVariable("ORNIS_HOME") + QStringLiteral("/3d/Pump/Gone.kub"),
                                     Package("gone")));
    // The first pull also asked for change lists; without clearing, the count below would include
    // them.
    Emu().ClearJournal();

    std::map<std::wstring, int> written;
    ComponentPullReport report;
    ASSERT_GT(ComponentHttpUtils::PullWholeCatalogue(nullptr, m_projectW, written, report), 0)
        << N(report.error);
    // Component 698 is missing from the cloud as well but is not in this list, because its local
    // change protects it.
    EXPECT_EQ(report.deleted, (std::map<std::wstring, int>{{L"699", 1}}));
    EXPECT_TRUE(report.added.empty()) << "found in place, nothing downloaded";
    // The five components were already there in the cloud's version, so comparing them was enough
    // and no package was fetched.
    EXPECT_EQ(report.files, 0);
    // The full pull may lower the sequence, here from 50 to 5; this is the way out of the refusal
    // that an ordinary pull gives.
    EXPECT_EQ(StoredSequence(m_projectW), 5);
    EXPECT_EQ(ReadProductFile("3d/Pump/Gone.kub"), QByteArray("(missing)"));
    // Three pages for five entries show that the list was read from its beginning; asked from 50
    // on, the cloud would have had nothing to list.
    EXPECT_EQ(ChangeRequests(), 3);
    std::map<std::wstring, int> versions;
    ASSERT_TRUE(ComponentSqlUtils::GetLocalComponentVersions(
        OrnisFilePathSettings::GetCurrentProductDBFilePath(), versions));
    EXPECT_EQ(versions.count(L"699"), 0u);
    EXPECT_EQ(versions.count(L"698"), 1u) << "a row with a local change is kept";
    // Back in step: the next pull finds nothing to do.
    ComponentPullReport next;
    ASSERT_GT(Pull(m_projectW, nullptr, &next), 0) << N(next.error);
    // Neither the lowered sequence nor the kept row 698 leaves anything for an ordinary pull to
    // do.
    EXPECT_TRUE(next.added.empty() && next.modified.empty() && next.deleted.empty());
}
// The command line: a cloud that went back fails `pull` with the way out; `pull --full` takes it; a component
// the pull must leave out makes it fail with the reason, the rest taken.
TEST_F(PullPages, ThePullCommandNamesAResetCloudAndWhatItLeftOut)
{
    SeedFive();
    // The command runs as a process of its own, so the store's home, the endpoint, the token and
    // the log file are handed over in its environment.
    QProcessEnvironment env = ornistest::CliEnvironment(qEnvironmentVariable("ORNIS_HOME"));
    env.insert(QStringLiteral("ORNIS_STRUCTURE_ENDPOINT"), QString::fromStdString(Emu().BaseUrl()));
    env.insert(QStringLiteral("ORNIS_TOKEN"), QString::fromLatin1(ornistest::EmulatorEnvironment::kToken));
    env.insert(QStringLiteral("ORNIS_LOG_FILE"), ornistest::LogFilePath());
    const QStringList pull{QStringLiteral("pull"), QStringLiteral("--project"),
                           QString::fromStdString(m_project)};
    // Brings the store to sequence 5 through the command itself, and shows that the settings above
    // are enough for a pull.
    ASSERT_EQ(ornistest::RunCli(env, pull).exitCode, 0);
    ASSERT_TRUE(ComponentSqlUtils::SetSyncSequence(OrnisFilePathSettings::GetCurrentProductDBFilePath(),
                                                   m_projectW, 50));
    const auto back = ornistest::RunCli(env, pull);
    // The failure has to show in the exit code as well as in the text, since scripts look at the
    // code.
    EXPECT_NE(back.exitCode, 0) << back;
    EXPECT_TRUE(back.err.contains(QStringLiteral("went back from 50 to 5: the cloud was reset or replaced. "
                                                 "`pull --full`")))
        << back;
    const auto full = ornistest::RunCli(env, pull + QStringList{QStringLiteral("--full")});
    EXPECT_EQ(full.exitCode, 0) << full;
    EXPECT_EQ(StoredSequence(m_projectW), 5);

    // One more cloud change, so that the next pull has exactly one package to fetch and the fault
    // below hits that one.
    ASSERT_EQ(EditOnCloud(m_project, "601", 1, "C1b", "2"), 2);
    Fault file;
    file.pathRegex = "^/structural/file/";
    // A web page in place of the package. The download itself succeeds, so the refusal comes from
    // looking at the content.
    file.rawBody = "<html>storage offline</html>";
    Emu().AddFault(file);
    const auto refused = ornistest::RunCli(env, pull + QStringList{QStringLiteral("--json")});
    EXPECT_NE(refused.exitCode, 0) << refused;
    // The standard output must be parseable JSON even when the command fails, which is why the
    // notice for people is looked for in the error output.
    const Json::Value answer = ParseJson(refused.out.toStdString());
    EXPECT_NE(answer["refused"]["601"].asString().find("is no readable .kub package"), std::string::npos)
        << refused;
    // A component left out counts as pending, not as lost; the count of 1 is the edited 601.
    EXPECT_TRUE(refused.err.contains(QStringLiteral("1 component(s) left out, their changes stay pending")))
        << refused;
    Emu().ClearFaults();
    // With the fault gone the same command succeeds: the change of 601 had stayed pending, so no
    // full pull is needed.
    EXPECT_EQ(ornistest::RunCli(env, pull).exitCode, 0);
}
} // namespace
