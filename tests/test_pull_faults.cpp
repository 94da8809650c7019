// A pull that fails at any of its steps leaves the store, the sequence and the folders exactly as they were,
// and the next pull converges.
#include "PullTestSupport.h"

#include "platform/datamgmt/PullStore.h"

#include <QByteArray>

// Compares snapshots of the local store and the product folders around pulls that the emulated
// cloud makes go wrong. The fault tests pull a seeded project, change it on the cloud, inject one
// fault at a time and then pull without faults to reach the new state. Further tests answer with
// hand-written records, to see where the token is sent and which names can become file paths.
// Faults live in the shared emulator and the timeout in the process environment, so both have to
// be cleared before a pull that should succeed.
ORNIS_USE_EMULATOR();

namespace
{
using namespace pulltest;
using ornisdax::cloudemu::Fault;

// One row of the fault table. The last member has a default, so rows for the batched route can
// leave it out.
struct FaultCase
{
    const char* name;
    Fault fault;
    const char* timeoutMs;     // ORNIS_HTTP_TIMEOUT_MS for the case, or null
    // When set, WithoutBatchedRecords() is installed beside the fault, so the pull asks for each
    // component by itself and reaches the /info, /family_types and /placeholder paths that the
    // fault matches.
    bool singleRoutes = false; // a cloud without the batched record route
};

// Builds a fault limited to one matching request; cases that need another limit overwrite times
// afterwards.
Fault On(const char* pathRegex)
{
    Fault fault;
    fault.pathRegex = pathRegex;
    fault.times = 1;
    return fault;
}

// Lets a table row build its fault in one expression: the fault is taken by value, edited by the
// callable and returned. With(On("/changes$"), ...) setting httpStatus to 500 gives a single HTTP
// 500 on the change list.
template <typename Change> Fault With(Fault fault, Change change)
{
    change(fault);
    return fault;
}

class PullFaults : public PullTest
{
protected:
    // A pulled project with pending cloud changes of every kind: a rename, a deletion and an addition.
    void Prepare()
    {
        SeedProject(m_project,
                    {{"501", "Alpha", "B01", "thumb alpha", {{1, "", "alpha v1", "10", {1707, 1708}}}},
                     {"502", "Beta", "B01", "thumb beta", {{1, "", "beta v1", "20", {1707}}}},
                     {"503", "Gamma", "C02", "thumb gamma", {{1, "", "gamma v1", "30", {1721}}}}});
        // This pull sets the baseline. The three seeded components bring the stored sequence to 3,
        // and the three cloud changes below bring the cloud to 6.
        ASSERT_GT(Pull(m_projectW), 0);
        // The edit makes version 2 under a new name but keeps the package, so the pulled
        // Alpha2.kub must still hold the bytes of "alpha v1".
        ASSERT_EQ(EditOnCloud(m_project, "501", 1, "Alpha2", "11"), 2);
        DeleteOnCloud(m_project, "503", 1);
        m_added = AddFromPublicOnCloud(m_project);
        ASSERT_FALSE(m_added.empty());
    }

    // Id the cloud gave the added component. It is known only at run time, so fault patterns and
    // expected maps that need it are built from this member.
    std::string m_added;
};

TEST_F(PullFaults, AFailureAtEveryStepLeavesEverythingAsItWasAndTheNextPullConverges)
{
    Prepare();
    // Taken after Prepare(), so the snapshots hold the first pull's result while the cloud is
    // already three changes ahead.
    const std::string store = DumpStore();
    const auto files = DumpFiles();
    const int64_t sequence = StoredSequence(m_projectW);
    ASSERT_EQ(sequence, 3);

    // A digest of the right length for SHA-256 (32 bytes) and in valid base64, so this case fails
    // on comparison, while "abc" in the next one fails on form.
    const std::string zeros = QByteArray(32, '\0').toBase64().toStdString();
    // The rows roughly follow the pull's own order: change list, records by batch, records one by
    // one, files, and last the write to the store.
    std::vector<FaultCase> cases = {
        {"change list refused", With(On("/changes$"), [](Fault& f) { f.httpStatus = 500; }), nullptr},
        {"batched records refused",
         With(On("/suites/records$"), [](Fault& f) { f.envelopeCode = "not_found"; }), nullptr},
        {"batched records malformed",
         With(On("/suites/records$"), [](Fault& f) { f.body = Fault::Body::Malformed; }), nullptr},
        {"batched records short of an item",
         With(On("/suites/records$"),
              [](Fault& f) { f.rawBody = R"({"code":"success","message":"","data":[]})"; }),
         nullptr},
        {"batched records dropped",
         With(On("/suites/records$"),
              [](Fault& f)
              {
                  f.drop = true;
                  // Replaces the single shot from On(), so the fault is not used up by the first
                  // dropped request.
                  f.times = -1;
              }),
         nullptr},
        {"batched records held", With(On("/suites/records$"), [](Fault& f) { f.hang = true; }), "700"},
        {"batched records failing with HTTP 500",
         With(On("/suites/records$"), [](Fault& f) { f.httpStatus = 500; }), nullptr},
        {"record refused", With(On("/info$"), [](Fault& f) { f.envelopeCode = "not_found"; }), nullptr, true},
        {"family types malformed",
         With(On("/family_types$"), [](Fault& f) { f.body = Fault::Body::Malformed; }), nullptr, true},
        {"legends dropped",
         With(On("/placeholder$"),
              [](Fault& f)
              {
                  f.drop = true;
                  f.times = -1;
              }),
         nullptr, true},
        {"record held", With(On("/info$"), [](Fault& f) { f.hang = true; }), "700", true},
        {"HTTP error on the second file",
         With(On("^/structural/file/"),
              [](Fault& f)
              {
                  // Lets the first package request through, so the failure comes when one file has
                  // already been fetched.
                  f.skip = 1;
                  f.httpStatus = 500;
              }),
         nullptr},
        {"thumbnail missing", With(On("^/static/thumbnails/"), [](Fault& f) { f.httpStatus = 404; }),
         nullptr},
        {"truncated package",
         With(On("^/structural/file/"), [](Fault& f) { f.body = Fault::Body::Truncated; }), nullptr},
        {"digest mismatch",
         With(On("^/structural/file/"), [&](Fault& f) { f.reprDigest = "sha-256=:" + zeros + ":"; }),
         nullptr},
        {"malformed digest", With(On("^/structural/file/"), [](Fault& f) { f.reprDigest = "sha-256=:abc:"; }),
         nullptr},
        {"stalled transfer", With(On("^/structural/file/"), [](Fault& f) { f.body = Fault::Body::Stalled; }),
         "700"},
        // Files already moved into place when the rows cannot be written: they are put back.
        {"store refuses a record",
         With(
             On(""),
             [&](Fault& f)
             {
                 // The pattern names only the added component, so the record of 501 is answered
                 // normally and its files can be fetched before the failure.
                 f.pathRegex = "/suite/" + m_added + "/1/info$";
                 f.rawBody =
                     R"({"code":"success","message":"","data":{"id":")" + m_added +
                     R"(","name":"","categoryCode":"B01","version":1,"files":{"256":[]},"thumbnailPath":""}})";
             }),
         nullptr, true},
    };
    // Cases run one after another on the same project without seeding again. That works only
    // because each failed pull must leave the state the next one starts from.
    for (const auto& item : cases)
    {
        SCOPED_TRACE(item.name);
        // Removes what the previous case left behind, such as an unlimited drop or the switch to
        // single routes.
        Emu().ClearFaults();
        Emu().AddFault(item.fault);
        if (item.singleRoutes)
            Emu().AddFault(WithoutBatchedRecords());
        // The variable is removed for rows without a timeout, otherwise the 700 ms of an earlier
        // row would carry over.
        if (item.timeoutMs)
            qputenv("ORNIS_HTTP_TIMEOUT_MS", item.timeoutMs);
        else
            qunsetenv("ORNIS_HTTP_TIMEOUT_MS");
        std::map<std::wstring, int> written;
        ComponentPullReport report;
        // A positive result means success, so failure is zero or less, with nothing reported as
        // written and an error text filled in.
        EXPECT_LE(Pull(m_projectW, &written, &report), 0);
        EXPECT_TRUE(written.empty());
        EXPECT_FALSE(report.error.empty());
        // Lets go of requests the emulator still holds from the hang cases before the state is
        // compared and the next case starts.
        Emu().ReleaseHangs();
        EXPECT_EQ(DumpStore(), store);
        EXPECT_EQ(StoredSequence(m_projectW), sequence);
        EXPECT_TRUE(DumpFiles() == files);
    }
    Emu().ClearFaults();
    // The environment belongs to the process, so a leftover value would also reach the pull below
    // and later tests.
    qunsetenv("ORNIS_HTTP_TIMEOUT_MS");

    std::map<std::wstring, int> written;
    ComponentPullReport report;
    ASSERT_GT(Pull(m_projectW, &written, &report), 0) << QString::fromStdWString(report.error).toStdString();
    const std::wstring added = QString::fromStdString(m_added).toStdWString();
    // Modified and added components both appear in written; the deletion is reported only in
    // report.deleted, with the version that was removed.
    EXPECT_EQ(written, (std::map<std::wstring, int>{{L"501", 2}, {added, 1}}));
    EXPECT_EQ(report.deleted, (std::map<std::wstring, int>{{L"503", 1}}));
    EXPECT_EQ(StoredSequence(m_projectW), 6);
    EXPECT_EQ(ReadProductFile("3d/Pump/Alpha2.kub"), Package("alpha v1"));
    EXPECT_EQ(ReadProductFile("3d/Pump/Alpha2_3D.png"), QByteArray("thumb alpha"));
    // A rename must also remove the files under the old name, and a deletion those of the deleted
    // component.
    EXPECT_FALSE(QFileInfo::exists(qEnvironmentVariable("ORNIS_HOME") + "/3d/Pump/Alpha.kub"));
    EXPECT_FALSE(QFileInfo::exists(qEnvironmentVariable("ORNIS_HOME") + "/3d/Valve/Gamma.kub"));
    EXPECT_EQ(ReadProductFile("3d/Pump/Beta.kub"), Package("beta v1"));
}

TEST_F(PullFaults, ASelectedPullFailsWholeAndLeavesTheSequence)
{
    Prepare();
    const std::string store = DumpStore();
    const auto files = DumpFiles();
    // Only 501 is selected here, so its package is the download that gets cut short.
    Emu().AddFault(With(On("^/structural/file/"), [](Fault& f) { f.body = Fault::Body::Truncated; }));
    ComponentPullReport report;
    EXPECT_FALSE(
        ComponentHttpUtils::SyncSpecifiedComponentsToDb(m_projectW, {}, {{L"501", 2}}, true, report));
    EXPECT_FALSE(report.error.empty());
    EXPECT_EQ(DumpStore(), store);
    EXPECT_TRUE(DumpFiles() == files);

    Emu().ClearFaults();
    std::map<std::wstring, ComponentInfos> infos;
    // The key alone selects the added component; its infos are left at their defaults.
    infos[QString::fromStdString(m_added).toStdWString()] = ComponentInfos{};
    ASSERT_TRUE(
        ComponentHttpUtils::SyncSpecifiedComponentsToDb(m_projectW, infos, {{L"501", 2}}, true, report))
        << QString::fromStdWString(report.error).toStdString();
    EXPECT_EQ(report.modified, (std::map<std::wstring, int>{{L"501", 2}}));
    EXPECT_EQ(report.added.size(), 1u);
    // The selection does not move the sequence: the next whole pull still sees the deletion.
    EXPECT_EQ(StoredSequence(m_projectW), 3);
    std::map<std::wstring, int> written;
    ASSERT_GT(Pull(m_projectW, &written, &report), 0);
    // The sequence is still 3, so this pull covers all three changes, but 501 and the added
    // component are already current and only the deletion is left to apply.
    EXPECT_TRUE(written.empty());
    EXPECT_EQ(report.deleted, (std::map<std::wstring, int>{{L"503", 1}}));
    EXPECT_EQ(StoredSequence(m_projectW), 6);
}

TEST_F(PullFaults, TheTokenGoesOnlyToTheCloudsOwnOrigins)
{
    // A second server stands for a foreign host that a record names as the package's address.
    ornisdax::cloudemu::Options options;
    // A state folder of its own keeps the second server's data apart from the main emulator's.
    options.stateDir = ornistest::MakeTempFolder(QStringLiteral("foreign")).toStdString();
    options.tokens = {"foreign-token"};
    ornisdax::cloudemu::CloudEmulator foreign(options);
    ASSERT_TRUE(foreign.Start());
    SeedProject(m_project, {{"501", "Alpha", "B01", "", {{1, "", "alpha v1", "10", {}}}}});
    Fault redirect = On("/suite/501/1/info$");
    redirect.rawBody =
        R"({"code":"success","message":"","data":{"id":"501","name":"Alpha","categoryCode":"B01",)"
        R"("version":1,"files":{"256":[")" +
        foreign.BaseUrl() + R"(/structural/file/x"]},"thumbnailPath":""}})";
    Emu().AddFault(redirect);
    // The forged record is served on the single /info route, so the batched route has to be
    // unavailable for the pull to read it.
    Emu().AddFault(WithoutBatchedRecords());
    EXPECT_LE(Pull(m_projectW), 0);
    const auto journal = foreign.Journal();
    // Exactly one request must have arrived. Without this check, the empty header below could not
    // be told from an address that was never contacted.
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].Header("authorization"), "");
}
} // namespace

namespace
{
using namespace pulltest;

class PullNames : public PullTest
{
};

TEST_F(PullNames, NamesFromTheCloudNeverLeadOutsideTheProductFolders)
{
    SeedProject(m_project, {{"501", "Alpha", "B01", "", {{1, "", "alpha v1", "10", {}}}}});
    // Stores a sequence of 0 without pulling, so the dump below contains the row for this project
    // that the expected text is edited from.
    ASSERT_TRUE(ComponentSqlUtils::SetSyncSequence(OrnisFilePathSettings::GetCurrentProductDBFilePath(),
                                                   m_projectW, 0));
    const auto files = DumpFiles();
    const std::string store = DumpStore();
    // A component whose id and name are both no plain file name: refused before any file is fetched.
    ornisdax::cloudemu::Fault changes;
    changes.pathRegex = "/changes$";
    changes.rawBody =
        R"({"code":"success","message":"","data":{"seq":9,"added":{"a/b":1},"modified":{},"deleted":{}}})";
    Emu().AddFault(changes);
    ornisdax::cloudemu::Fault record;
    record.pathRegex = "/suite/a/b/1/info$";
    record.rawBody =
        R"({"code":"success","message":"","data":{"id":"a/b","name":"../../evil","categoryCode":"B01",)"
        R"("version":1,"files":{"256":["http://127.0.0.1:1/structural/file/x"]},"thumbnailPath":"",)"
        R"("planLegend":{"id":"","path":""},"elevationLegend":{"id":"","path":""},)"
        R"("profileLegend":{"id":"","path":""}}})";
    Emu().AddFault(record);
    ornisdax::cloudemu::Fault types;
    types.pathRegex = "/suite/a/b/family_types$";
    types.rawBody = R"({"code":"success","message":"","data":[]})";
    Emu().AddFault(types);
    Emu().AddFault(WithoutBatchedRecords());
    // It is left out, its change kept to be tried again; nothing else changes but the sequence.
    ComponentPullReport report;
    // A refused component does not fail the pull: the result is still positive and the reason is
    // found in report.refused under the id.
    EXPECT_GT(Pull(m_projectW, nullptr, &report), 0) << QString::fromStdWString(report.error).toStdString();
    ASSERT_EQ(report.refused.count(L"a/b"), 1u);
    EXPECT_NE(report.refused.at(L"a/b").find(L"can name a file"), std::wstring::npos)
        << QString::fromStdWString(report.refused.at(L"a/b")).toStdString();
    std::string expected = store;
    // The length covers the project name and the three characters "|0|", so just the sequence
    // changes, from 0 to the 9 given in the forged change list.
    expected.replace(expected.find(m_project + "|0|"), m_project.size() + 3, m_project + "|9|");
    expected += m_project + "|a/b|1|1|\n";
    EXPECT_EQ(DumpStore(), expected);
    EXPECT_TRUE(DumpFiles() == files);
    ornis::localdb::Database db;
    std::wstring dbError;
    ASSERT_TRUE(db.Open(OrnisFilePathSettings::GetCurrentProductDBFilePath(), true, dbError));
    // Drops the kept change of a/b and sets the sequence back to 0, so the second half starts with
    // nothing to retry and 501 still to be pulled.
    ASSERT_TRUE(ornis::pull::RemovePending(db, m_projectW, L"a/b"));
    ASSERT_TRUE(ComponentSqlUtils::SetSyncSequence(OrnisFilePathSettings::GetCurrentProductDBFilePath(),
                                                   m_projectW, 0));

    // A name that is no plain file name alone gives files named after the id; a thumbnail path with ".." is
    // no address under the static base, so there is no thumbnail.
    Emu().ClearFaults();
    // Starts the journal afresh, so the request count at the end covers only the second pull.
    Emu().ClearJournal();
    record.pathRegex = "/suite/501/1/info$";
    record.rawBody =
        R"({"code":"success","message":"","data":{"id":"501","name":"a/../b","categoryCode":"B01",)"
        R"("version":1,"files":{"256":[]},"thumbnailPath":"../x.png","planLegend":{"id":"","path":""},)"
        R"("elevationLegend":{"id":"","path":""},"profileLegend":{"id":"","path":""}}})";
    Emu().AddFault(record);
    Emu().AddFault(WithoutBatchedRecords());
    ASSERT_GT(Pull(m_projectW, nullptr, &report), 0) << QString::fromStdWString(report.error).toStdString();
    // The record lists no package, its legends are empty and its thumbnail path is unusable, so
    // there is no file to bring.
    EXPECT_EQ(report.files, 0);
    // The change list, the refused batch, the record and the family types: nothing else was asked for.
    EXPECT_EQ(Emu().Journal().size(), 4u);
}
} // namespace
