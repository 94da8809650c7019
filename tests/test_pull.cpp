// The whole-project pull against the emulator: additions, modifications and deletions reach the store,
// nothing is downloaded twice, and the change lists.
#include "PullTestSupport.h"

#include "platform/datamgmt/LocalWorkspaceSeed.h"

#include <QCryptographicHash>
#include <QDir>

ORNIS_USE_EMULATOR();

namespace
{
using namespace pulltest;

std::vector<SeedComponent> ThreeComponents()
{
    return {
        {"501", "Alpha", "B01", "thumb of alpha", {{1, "", "package alpha v1", "10", {1707, 1708}}}},
        {"502", "Beta", "B01", "", {{1, "", "package beta v1", "20", {1707}}}},
        {"503", "Gamma", "C02", "thumb of gamma", {{1, "", "package gamma v1", "30", {1721}}}},
    };
}

int CountRequests(const std::string& pathPart)
{
    int count = 0;
    for (const auto& entry : Emu().Journal())
        count += entry.path.find(pathPart) != std::string::npos ? 1 : 0;
    return count;
}

class PullWhole : public PullTest
{
protected:
    // The embedded default's sample workspace, in the current product root.
    static void SeedSampleWorkspace()
    {
        int seeded = 0;
        std::wstring notes;
        std::wstring error;
        ASSERT_TRUE(LocalWorkspaceSeed::SeedFromProjectFile(
            QString(ORNIS_TEST_DATA_DIR "/sample-project/project.json").toStdWString(),
            OrnisFilePathSettings::GetCurrentProductDBFilePath(),
            OrnisFilePathSettings::GetCurrentProduct3DFolderPath(),
            OrnisFilePathSettings::GetCurrentProduct2DFolderPath(), seeded, notes, error))
            << QString::fromStdWString(error).toStdString();
    }
    // Every stored row that a pull and the seed must agree on.
    static std::string StoreRows()
    {
        return QueryRows("SELECT component_id, version, name, category_code, folder_name, file_name, "
                         "thumbnail_file_name, public_component_id, legend_id_1, legend_path_1, legend_id_2, "
                         "legend_path_2, legend_id_3, legend_path_3 FROM components ORDER BY component_id") +
               QueryRows("SELECT * FROM family_types ORDER BY component_id, position") +
               QueryRows("SELECT * FROM type_parameters ORDER BY component_id, position, param_key");
    }
};

// Components of one pull that share a name in a folder get their own files: the first in id order keeps the
// name, the others add their id. A component in another folder keeps the name.
TEST_F(PullWhole, ComponentsOfOnePullSharingANameGetTheirOwnFiles)
{
    SeedProject(m_project, {{"601", "Twin", "B01", "thumb 601", {{1, "", "package 601", "10", {}}}},
                            {"602", "Twin", "B01", "thumb 602", {{1, "", "package 602", "20", {}}}},
                            {"603", "Twin", "C02", "thumb 603", {{1, "", "package 603", "30", {}}}}});
    ComponentPullReport report;
    ASSERT_GT(Pull(m_projectW, nullptr, &report), 0) << QString::fromStdWString(report.error).toStdString();
    EXPECT_EQ(
        QueryRows("SELECT component_id, folder_name, file_name, thumbnail_file_name FROM components ORDER BY "
                  "component_id"),
        "601|Pump|Twin.kub|Twin_3D.png|;602|Pump|Twin_602.kub|Twin_602_3D.png|;"
        "603|Valve|Twin.kub|Twin_3D.png|;");
    EXPECT_EQ(ReadProductFile("3d/Pump/Twin.kub"), Package("package 601"));
    EXPECT_EQ(ReadProductFile("3d/Pump/Twin_3D.png"), QByteArray("thumb 601"));
    EXPECT_EQ(ReadProductFile("3d/Pump/Twin_602.kub"), Package("package 602"));
    EXPECT_EQ(ReadProductFile("3d/Pump/Twin_602_3D.png"), QByteArray("thumb 602"));
    EXPECT_EQ(ReadProductFile("3d/Valve/Twin.kub"), Package("package 603"));
}

TEST_F(PullWhole, FirstPullBringsEveryComponentWithItsFilesAndSequence)
{
    SeedProject(m_project, ThreeComponents());
    std::map<std::wstring, int> written;
    ComponentPullReport report;
    ASSERT_GT(Pull(m_projectW, &written, &report), 0) << QString::fromStdWString(report.error).toStdString();

    EXPECT_EQ(written, (std::map<std::wstring, int>{{L"501", 1}, {L"502", 1}, {L"503", 1}}));
    EXPECT_EQ(report.added.size(), 3u);
    EXPECT_EQ(StoredSequence(m_projectW), 3);
    EXPECT_EQ(QueryRows("SELECT component_id, version, name, category_code, folder_name, file_name, "
                        "thumbnail_file_name, dirty_flag, project_id FROM components ORDER BY component_id"),
              "501|1|Alpha|B01|Pump|Alpha.kub|Alpha_3D.png|0|" + m_project + "|;" +
                  "502|1|Beta|B01|Pump|Beta.kub||0|" + m_project + "|;" +
                  "503|1|Gamma|C02|Valve|Gamma.kub|Gamma_3D.png|0|" + m_project + "|;");
    EXPECT_EQ(
        QueryRows(
            "SELECT component_id, legend_id_1, legend_path_1, legend_id_2, legend_path_2 FROM components "
            "ORDER BY component_id"),
        "501|1707|Pump\\甲泵平面图例.png|1708|Pump\\甲泵立面图例.png|;502|1707|Pump\\甲泵平面图例.png|||;"
        "503|1721|Valve\\甲阀平面图例.png|||;");
    EXPECT_EQ(
        QueryRows("SELECT t.component_id, t.name, p.code, p.value FROM family_types t JOIN type_parameters p "
                  "ON p.component_id = t.component_id AND p.position = t.position ORDER BY t.component_id"),
        "501|DN100|flow|10.0|;502|DN100|flow|20.0|;503|DN100|flow|30.0|;");
    EXPECT_EQ(ReadProductFile("3d/Pump/Alpha.kub"), Package("package alpha v1"));
    EXPECT_EQ(ReadProductFile("3d/Pump/Alpha_3D.png"), QByteArray("thumb of alpha"));
    EXPECT_EQ(ReadProductFile("3d/Valve/Gamma.kub"), Package("package gamma v1"));
    EXPECT_EQ(ReadProductFile("2d/Pump/甲泵平面图例.png"), QByteArray("png of legend 1707"));
    EXPECT_EQ(ReadProductFile("2d/Valve/甲阀平面图例.png"), QByteArray("png of legend 1721"));
    // The legend shared by two components is fetched once.
    EXPECT_EQ(CountRequests("/static/legends/1707.png"), 1);
    // Nothing staged is left behind, and the synchronisation's _Temp folder is never made.
    EXPECT_FALSE(QDir(qEnvironmentVariable("ORNIS_HOME") + "/temp/pull").exists() &&
                 !QDir(qEnvironmentVariable("ORNIS_HOME") + "/temp/pull").isEmpty());
    EXPECT_FALSE(QDir(QString::fromStdWString(
                          OrnisFilePathSettings::GetTemporaryProjectProduct3DFolderPath(m_projectW)) +
                      "_Temp")
                     .exists());
}

TEST_F(PullWhole, EveryWrittenRowRecordsItsMergeBaseAndWhatItKnowsOfItsFiles)
{
    SeedProject(m_project, ThreeComponents());
    ASSERT_GT(Pull(m_projectW), 0);
    ASSERT_EQ(EditOnCloud(m_project, "502", 1, "Beta2", "21"), 2);
    ASSERT_GT(Pull(m_projectW), 0);

    // Sizes: the packages seeded, "thumb of alpha" (beta's package kept by the cloud's version 2).
    const std::string alphaSize = std::to_string(Package("package alpha v1").size());
    const std::string betaSize = std::to_string(Package("package beta v1").size());
    const std::string gammaSize = std::to_string(Package("package gamma v1").size());
    EXPECT_EQ(QueryRows("SELECT component_id, version, base_version, package_size, thumbnail_size, "
                        "package_sha256 = base_digest, length(base_digest), thumbnail_sha256 <> '', "
                        "package_mtime > 0 FROM components ORDER BY component_id"),
              "501|1|1|" + alphaSize + "|14|1|64|1|1|;502|2|2|" + betaSize + "|-1|1|64|0|1|;503|1|1|" +
                  gammaSize + "|14|1|64|1|1|;");
    const QByteArray alphaPackage = Package("package alpha v1");
    EXPECT_EQ(QueryRows("SELECT base_digest FROM components WHERE component_id = '501'"),
              QCryptographicHash::hash(alphaPackage, QCryptographicHash::Sha256).toHex().toStdString() +
                  "|;");
}

// Both ways of reading the records: the batched route, and the single routes of a cloud without it.
class PullWholeRecords : public PullWhole, public ::testing::WithParamInterface<bool>
{
};

TEST_P(PullWholeRecords, CloudAdditionsModificationsAndDeletionsMakeTheStoreEqualToTheCloud)
{
    const bool batched = GetParam();
    if (!batched)
        Emu().AddFault(WithoutBatchedRecords());
    SeedProject(m_project, ThreeComponents());
    ASSERT_GT(Pull(m_projectW), 0);
    ASSERT_EQ(EditOnCloud(m_project, "502", 1, "Beta2", "21"), 2);
    DeleteOnCloud(m_project, "503", 1);
    const std::string added = AddFromPublicOnCloud(m_project);
    ASSERT_FALSE(added.empty());
    Emu().ClearJournal();

    std::map<std::wstring, int> written;
    ComponentPullReport report;
    ASSERT_GT(Pull(m_projectW, &written, &report), 0) << QString::fromStdWString(report.error).toStdString();

    const std::wstring addedW = QString::fromStdString(added).toStdWString();
    EXPECT_EQ(written, (std::map<std::wstring, int>{{L"502", 2}, {addedW, 1}}));
    EXPECT_EQ(report.modified, (std::map<std::wstring, int>{{L"502", 2}}));
    EXPECT_EQ(report.deleted, (std::map<std::wstring, int>{{L"503", 1}}));
    EXPECT_EQ(report.added, (std::map<std::wstring, int>{{addedW, 1}}));
    EXPECT_EQ(StoredSequence(m_projectW), 6);
    EXPECT_EQ(
        QueryRows("SELECT component_id, version, name, file_name FROM components ORDER BY component_id"),
        "501|1|Alpha|Alpha.kub|;502|2|Beta2|Beta2.kub|;" + added + "|1|循环泵|循环泵.kub|;");
    EXPECT_EQ(QueryRows("SELECT p.value FROM type_parameters p WHERE p.component_id = '502'"), "21.0|;");
    // The edit kept the package; the renamed component's old files are gone, the deleted one's too.
    EXPECT_EQ(ReadProductFile("3d/Pump/Beta2.kub"), Package("package beta v1"));
    EXPECT_FALSE(QFileInfo::exists(qEnvironmentVariable("ORNIS_HOME") + "/3d/Pump/Beta.kub"));
    EXPECT_FALSE(QFileInfo::exists(qEnvironmentVariable("ORNIS_HOME") + "/3d/Valve/Gamma.kub"));
    EXPECT_FALSE(QFileInfo::exists(qEnvironmentVariable("ORNIS_HOME") + "/3d/Valve/Gamma_3D.png"));
    EXPECT_EQ(ReadProductFile("3d/Pump/Alpha.kub"), Package("package alpha v1"));
    EXPECT_EQ(CountRequests("/static/legends/1707.png"), 0);
    if (batched)
    {
        // Two components, too few for a second worker: one batch; no single record route is asked.
        EXPECT_EQ(CountRequests("/suites/records"), 1);
        EXPECT_EQ(CountRequests("/info"), 0);
        EXPECT_EQ(CountRequests("/family_types"), 0);
        EXPECT_EQ(CountRequests("/placeholder"), 0);
    }
    else
    {
        // Legends known with their images are not asked for again; the new component's unknown ones are.
        EXPECT_EQ(CountRequests("/suite/502/placeholder"), 0);
        EXPECT_EQ(CountRequests("/suite/" + added + "/placeholder"), 1);
        EXPECT_EQ(CountRequests("/suite/502/2/info"), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Records, PullWholeRecords, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info)
                         { return info.param ? "Batched" : "SingleRoutes"; });

TEST_F(PullWhole, SecondPullTransfersNoBytes)
{
    SeedProject(m_project, ThreeComponents());
    ASSERT_GT(Pull(m_projectW), 0);
    const auto files = DumpFiles();
    Emu().ClearJournal();
    std::map<std::wstring, int> written;
    ASSERT_GT(Pull(m_projectW, &written), 0);
    EXPECT_TRUE(written.empty());
    EXPECT_EQ(CountRequests("/structural/file/"), 0);
    EXPECT_EQ(CountRequests("/static/"), 0);
    EXPECT_EQ(CountRequests("/changes"), 1);
    EXPECT_EQ(DumpFiles(), files);
}

TEST_F(PullWhole, PullOverTheSeededSampleWorkspaceFindsEverythingInPlace)
{
    SeedSampleWorkspace();
    std::map<std::wstring, int> written;
    ComponentPullReport report;
    ASSERT_GT(Pull(ornistest::kProject, &written, &report), 0)
        << QString::fromStdWString(report.error).toStdString();
    EXPECT_TRUE(written.empty());
    EXPECT_EQ(report.files, 0);
    EXPECT_EQ(CountRequests("/structural/file/"), 0);
    EXPECT_GE(StoredSequence(ornistest::kProject), 4);
}

TEST_F(PullWhole, SampleProjectPulledIntoAnEmptyStoreMatchesTheSeededWorkspace)
{
    ASSERT_GT(Pull(ornistest::kProject), 0);
    const std::string pulled = StoreRows();
    const auto pulledFiles = DumpFiles();
    EXPECT_EQ(ReadProductFile("3d/Pump/Pump.kub"),
              []
              {
                  QFile f(ORNIS_TEST_DATA_DIR "/sample-project/packages/pump-v2.kub");
                  f.open(QIODevice::ReadOnly);
                  return f.readAll();
              }());

    qputenv("ORNIS_HOME", ornistest::MakeTempFolder(QStringLiteral("home")).toUtf8());
    SeedSampleWorkspace();
    const std::string seededRows = StoreRows();
    EXPECT_EQ(pulled, seededRows);
    const auto seededFiles = DumpFiles();
    QStringList pulledNames, seededNames;
    for (const auto& file : pulledFiles)
        pulledNames << file.first;
    for (const auto& file : seededFiles)
        seededNames << file.first;
    EXPECT_EQ(pulledNames.join(' ').toStdString(), seededNames.join(' ').toStdString());
    EXPECT_TRUE(pulledFiles == seededFiles);
}

TEST_F(PullWhole, ChangeListsSinceTheStoredSequence)
{
    SeedProject(m_project, ThreeComponents());
    std::map<std::wstring, int> added, modified, deleted;
    ASSERT_TRUE(
        ComponentHttpUtils::GetProjectChangedIdListDuringTheTime(m_projectW, added, modified, deleted));
    EXPECT_EQ(added, (std::map<std::wstring, int>{{L"501", 1}, {L"502", 1}, {L"503", 1}}));
    EXPECT_TRUE(modified.empty());
    EXPECT_TRUE(deleted.empty());

    ASSERT_GT(Pull(m_projectW), 0);
    EditOnCloud(m_project, "501", 1, "Alpha", "11");
    DeleteOnCloud(m_project, "502", 1);
    ASSERT_TRUE(
        ComponentHttpUtils::GetProjectChangedIdListDuringTheTime(m_projectW, added, modified, deleted));
    EXPECT_TRUE(added.empty());
    EXPECT_EQ(modified, (std::map<std::wstring, int>{{L"501", 2}}));
    EXPECT_EQ(deleted, (std::map<std::wstring, int>{{L"502", 1}}));
    // Reading the lists moves nothing: the same lists come again.
    ASSERT_TRUE(
        ComponentHttpUtils::GetProjectChangedIdListDuringTheTime(m_projectW, added, modified, deleted));
    EXPECT_EQ(modified, (std::map<std::wstring, int>{{L"501", 2}}));
}

struct ListFault
{
    const char* name;
    ornisdax::cloudemu::Fault fault;
};

ornisdax::cloudemu::Fault ChangesFault()
{
    ornisdax::cloudemu::Fault fault;
    fault.pathRegex = "/changes$";
    return fault;
}

TEST_F(PullWhole, ChangeListsFailOnEveryKindOfBadAnswerWithTheMapsEmpty)
{
    SeedProject(m_project, ThreeComponents());
    std::vector<ListFault> faults;
    auto add = [&](const char* name, auto change)
    {
        ornisdax::cloudemu::Fault fault = ChangesFault();
        change(fault);
        faults.push_back({name, fault});
    };
    add("http 500", [](auto& f) { f.httpStatus = 500; });
    add("envelope refusal", [](auto& f) { f.envelopeCode = "not_found"; });
    add("malformed", [](auto& f) { f.body = ornisdax::cloudemu::Fault::Body::Malformed; });
    add("empty", [](auto& f) { f.body = ornisdax::cloudemu::Fault::Body::Empty; });
    add("truncated", [](auto& f) { f.body = ornisdax::cloudemu::Fault::Body::Truncated; });
    add("dropped", [](auto& f) { f.drop = true; });
    add("seq missing", [](auto& f) { f.rawBody = R"({"code":"success","message":"","data":{"added":{}}})"; });
    add("version not a number",
        [](auto& f)
        {
            f.rawBody = R"({"code":"success","message":"","data":{"seq":3,"added":{"501":"1"},"modified":{},)"
                        R"("deleted":{}}})";
        });
    for (const auto& item : faults)
    {
        Emu().ClearFaults();
        Emu().AddFault(item.fault);
        std::map<std::wstring, int> added{{L"x", 1}}, modified{{L"y", 1}}, deleted{{L"z", 1}};
        EXPECT_FALSE(
            ComponentHttpUtils::GetProjectChangedIdListDuringTheTime(m_projectW, added, modified, deleted))
            << item.name;
        EXPECT_TRUE(added.empty() && modified.empty() && deleted.empty()) << item.name;
    }
}

TEST_F(PullWhole, ConcurrentDownloadsAreBoundedByTheConfiguredCount)
{
    std::vector<SeedComponent> components;
    for (int i = 0; i < 12; ++i)
        components.push_back({std::to_string(600 + i),
                              "C" + std::to_string(i),
                              "B01",
                              "",
                              {{1, "", "bytes " + std::to_string(i), "1", {}}}});
    SeedProject(m_project, components);
    qputenv("ORNIS_PULL_CONCURRENCY", "3");
    ornisdax::cloudemu::Fault hang;
    hang.pathRegex = "^/structural/file/";
    hang.hang = true;
    hang.times = 3;
    Emu().AddFault(hang);
    int result = 0;
    std::thread pull([&] { result = Pull(m_projectW); });
    EXPECT_TRUE(Emu().WaitForHangingRequests(3, 10000));
    // With three held, no fourth request is under way.
    EXPECT_FALSE(Emu().WaitForHangingRequests(4, 300));
    EXPECT_EQ(CountRequests("/structural/file/"), 3);
    Emu().ReleaseHangs();
    pull.join();
    EXPECT_GT(result, 0);
    EXPECT_EQ(CountRequests("/structural/file/"), 12);
}

TEST_F(PullWhole, AKeptConnectionTheCloudClosedIsRepeatedOnceOnANewOne)
{
    const struct
    {
        const char* what;
        const char* pathRegex;
    } cases[] = {
        {"a record", "/info$"},
        {"a package", "^/structural/file/"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp(); // a fresh product root and project
        // One connection at a time per stage, so a stage's second request travels on its kept connection;
        // the cloud closing it without an answer is what an idle keep-alive connection looks like after a
        // time-out.
        qputenv("ORNIS_PULL_CONCURRENCY", "1");
        SeedProject(m_project, ThreeComponents());
        ornisdax::cloudemu::Fault drop;
        drop.pathRegex = c.pathRegex;
        drop.drop = true;
        drop.skip = 1; // the first went out on a new connection, the second on the kept one
        drop.times = 1;
        Emu().AddFault(drop);
        ComponentPullReport report;
        EXPECT_GT(Pull(m_projectW, nullptr, &report), 0)
            << QString::fromStdWString(report.error).toStdString();
        EXPECT_EQ(ReadProductFile("3d/Pump/Alpha.kub"), Package("package alpha v1"));
        EXPECT_EQ(StoredSequence(m_projectW), 3);
        Emu().ClearFaults();
    }
}
} // namespace

#include "platform/datamgmt/PullTransport.h"

namespace
{
TEST(PullDownloadAddress, AnythingButAnAbsoluteHttpOrHttpsUrlIsRefusedBeforeAnyRequest)
{
    ornis::pull::CloudAccess access;
    access.structureBase = L"http://127.0.0.1:9/structural";
    access.staticBase = L"http://127.0.0.1:9/static";
    ornis::pull::CloudTransport transport(access);
    const QString target = ornistest::MakeTempFolder(QStringLiteral("address")) + QStringLiteral("/file.kub");
    const std::wstring urls[] = {
        L"ftp://127.0.0.1/file",     L"127.0.0.1/file",          L"http:///file",
        L"http://user@/file",        L"http://127.0.0.1:0/file", L"http://127.0.0.1:65536/file",
        L"http://127.0.0.1:8a/file", L"http://127.0.0.1/a file", L"http://[::1/file",
        L"http://[::1]x/file",       L"http://127.0.0.1/a|b",    L"",
    };
    for (const auto& url : urls)
    {
        std::atomic<int64_t> received{0};
        int64_t size = 0;
        std::string sha256;
        std::wstring error;
        EXPECT_FALSE(transport.Download(url, target.toStdWString(), received, size, sha256, error))
            << QString::fromStdWString(url).toStdString();
        EXPECT_EQ(error, L"not an http or https download address: " + url);
        EXPECT_FALSE(QFileInfo::exists(target));
    }
}

TEST(ReprDigest, TheSha256MemberIsReadAndAMalformedOneIsNoDigest)
{
    const std::string digest(32, '\x01');
    const std::string base64 = QByteArray::fromStdString(digest).toBase64().toStdString();
    const struct
    {
        std::string field;
        bool found;
        bool valid;
    } cases[] = {
        {"sha-256=:" + base64 + ":", true, true},
        {"sha-512=:AAAA:, sha-256=:" + base64 + ":", true, true},
        {"  SHA-256 = :" + base64 + ":  ", true, true},
        {"sha-512=:AAAA:", false, true},
        {"", false, true},
        {"sha-256=" + base64, true, false},                  // not a byte sequence
        {"sha-256=:" + base64.substr(4) + ":", true, false}, // not 32 bytes
        {"sha-256=:!!!!:", true, false},                     // not base64
    };
    for (const auto& c : cases)
    {
        std::string read;
        bool valid = true;
        EXPECT_EQ(ornis::pull::ParseReprDigestSha256(c.field, read, valid), c.found) << c.field;
        EXPECT_EQ(valid, c.valid) << c.field;
        if (c.found && c.valid)
        {
            EXPECT_EQ(read, digest) << c.field;
        }
    }
}
} // namespace

#include "platform/quil/QuilProgressBar.h"

#include <thread>

namespace
{
// Records what it is told and on which thread.
class RecordingProgress : public quil::QuilProgressBar
{
public:
    void Update(const quil::QuilProgress& progress) override
    {
        updates.push_back(progress);
        threads.push_back(std::this_thread::get_id());
    }
    std::vector<quil::QuilProgress> updates;
    std::vector<std::thread::id> threads;
};

class PullProgress : public pulltest::PullTest
{
};

TEST_F(PullProgress, ProgressOfItemsAndBytesReachesTheGivenOrTheApplicationsBarOnTheCallingThread)
{
    pulltest::SeedProject(m_project, ThreeComponents());
    RecordingProgress given;
    bool cancelled = true;
    std::map<std::wstring, int> written;
    ASSERT_GT(ComponentHttpUtils::SyncComponentsToDb(&given, m_projectW, cancelled, written, true, true), 0);
    EXPECT_FALSE(cancelled);
    ASSERT_FALSE(given.updates.empty());
    for (const auto& thread : given.threads)
        EXPECT_EQ(thread, std::this_thread::get_id());
    const auto& last = given.updates.back();
    // Eight files: three packages, two thumbnails and three legend images.
    EXPECT_EQ(last.itemsDone, last.itemsTotal);
    EXPECT_EQ(last.itemsTotal, 8);
    EXPECT_EQ(last.bytesDone,
              static_cast<int64_t>(pulltest::Package("package alpha v1").size() + 14 +
                                   pulltest::Package("package beta v1").size() + 14 +
                                   pulltest::Package("package gamma v1").size() + 18 + 18 + 18));

    // A call that is given no bar reports to the application's.
    RecordingProgress application;
    quil::QuilProgressBar::SetApplicationProgressBar(&application);
    EditOnCloud(m_project, "501", 1, "Alpha", "12");
    EXPECT_TRUE(ComponentHttpUtils::SyncSpecifiedComponentsToDb(m_projectW, {}, {{L"501", 2}}, true));
    quil::QuilProgressBar::SetApplicationProgressBar(nullptr);
    EXPECT_FALSE(application.updates.empty());
}
} // namespace

#include "platform/datamgmt/PullWorkers.h"

#include <atomic>
#include <map>
#include <mutex>
#include <set>

namespace
{
TEST(PullWorkers, EveryTaskRunsOnceOnAtMostTheGivenNumberOfThreads)
{
    std::atomic<int> inFlight{0};
    std::atomic<int> most{0};
    std::mutex mutex;
    std::multiset<std::size_t> ran;
    std::set<std::thread::id> threads;
    int ticks = 0;
    const auto caller = std::this_thread::get_id();
    std::wstring error;
    ASSERT_TRUE(ornis::pull::RunTasks(
        200, 3,
        [&](std::size_t index, std::wstring&)
        {
            const int now = ++inFlight;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now))
            {
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                ran.insert(index);
                threads.insert(std::this_thread::get_id());
            }
            --inFlight;
            return true;
        },
        [&]
        {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            ++ticks;
        },
        error));
    EXPECT_EQ(ran.size(), 200u);
    EXPECT_EQ(std::set<std::size_t>(ran.begin(), ran.end()).size(), 200u);
    EXPECT_LE(most.load(), 3);
    EXPECT_LE(threads.size(), 3u);
    EXPECT_EQ(threads.count(caller), 0u);
    EXPECT_GE(ticks, 1);
}

TEST(PullWorkers, AShortPullTakesThreadsByItsWorkAndALongOneAllItIsGiven)
{
    const struct
    {
        std::size_t tasks;
        std::size_t perWorker;
        int workers;
        int expected;
    } cases[] = {
        {0, 4, 8, 1},    {1, 4, 8, 1},   {4, 4, 8, 1},     {5, 4, 8, 2},  {10, 4, 8, 3}, {32, 4, 8, 8},
        {5000, 4, 8, 8}, {10, 25, 8, 1}, {1000, 25, 8, 8}, {10, 0, 8, 8}, {10, 4, 0, 1}, {100, 4, 64, 25},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ornis::pull::WorkersFor(c.tasks, c.perWorker, c.workers), c.expected)
            << c.tasks << " tasks, " << c.perWorker << " per worker, " << c.workers << " workers";
}

TEST(PullWorkers, AfterTheFirstFailureNoFurtherTaskStarts)
{
    std::vector<std::size_t> ran;
    std::wstring error;
    EXPECT_FALSE(ornis::pull::RunTasks(
        10, 1,
        [&](std::size_t index, std::wstring& taskError)
        {
            ran.push_back(index);
            if (index == 3)
                taskError = L"task 3 failed";
            return index != 3;
        },
        [] {}, error));
    EXPECT_EQ(ran, (std::vector<std::size_t>{0, 1, 2, 3}));
    EXPECT_EQ(error, L"task 3 failed");
    EXPECT_TRUE(ornis::pull::RunTasks(
        0, 8, [](std::size_t, std::wstring&) { return false; }, [] {}, error));
}

// The second step of each index runs once, after its own first step and off the first step's threads; a
// failure of either step ends the run with its text, and no step fails silently.
TEST(PullWorkers, EachSecondStepFollowsItsFirstOnAThreadOfItsOwn)
{
    struct Case
    {
        const char* what;
        std::size_t failFirstAt; // SIZE_MAX: none fails
        std::size_t failSecondAt;
        bool ok;
        const wchar_t* error;
    };
    const Case cases[] = {
        {"all succeed", SIZE_MAX, SIZE_MAX, true, L""},
        {"a first step fails", 40, SIZE_MAX, false, L"first 40 failed"},
        {"a second step fails", SIZE_MAX, 25, false, L"second 25 failed"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::mutex mutex;
        std::map<std::size_t, int> firsts;
        std::map<std::size_t, int> seconds;
        std::set<std::thread::id> firstThreads;
        std::set<std::thread::id> secondThreads;
        bool secondBeforeFirst = false;
        std::wstring error;
        const bool ok = ornis::pull::RunTasksInTwoSteps(
            100, 4, 2,
            [&](std::size_t index, std::wstring& taskError)
            {
                std::lock_guard<std::mutex> lock(mutex);
                ++firsts[index];
                firstThreads.insert(std::this_thread::get_id());
                if (index == c.failFirstAt)
                    taskError = L"first " + std::to_wstring(index) + L" failed";
                return index != c.failFirstAt;
            },
            [&](std::size_t index, std::wstring& taskError)
            {
                std::lock_guard<std::mutex> lock(mutex);
                secondBeforeFirst = secondBeforeFirst || firsts.count(index) == 0;
                ++seconds[index];
                secondThreads.insert(std::this_thread::get_id());
                if (index == c.failSecondAt)
                    taskError = L"second " + std::to_wstring(index) + L" failed";
                return index != c.failSecondAt;
            },
            [] {}, error);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(error, std::wstring(ok ? L"" : c.error));
        EXPECT_FALSE(secondBeforeFirst);
        for (const auto& [index, runs] : seconds)
            EXPECT_EQ(runs, 1) << index;
        for (const std::thread::id& id : secondThreads)
            EXPECT_EQ(firstThreads.count(id), 0u) << "a second step ran on a first step's thread";
        if (c.ok)
        {
            EXPECT_EQ(firsts.size(), 100u);
            EXPECT_EQ(seconds.size(), 100u);
        }
        else if (c.failFirstAt != SIZE_MAX)
        {
            EXPECT_EQ(seconds.count(c.failFirstAt), 0u);
        }
        EXPECT_LE(secondThreads.size(), 2u);
    }
    std::wstring error;
    EXPECT_TRUE(ornis::pull::RunTasksInTwoSteps(
        0, 4, 2, [](std::size_t, std::wstring&) { return false; },
        [](std::size_t, std::wstring&) { return false; }, [] {}, error));
}

// Downloads are staged beside their targets under a longer hidden name; a name too long for that is staged
// in the staging folder instead, and the pull still brings it.
TEST_F(PullWhole, AComponentNamedNearTheFileNameLimitIsStillPulled)
{
    const std::string name(240, 'n');
    SeedProject(m_project, {{"601", name, "B01", "thumb long", {{1, "", "package long", "10", {}}}},
                            {"602", "Short", "B01", "", {{1, "", "package short", "20", {}}}}});
    ComponentPullReport report;
    ASSERT_GT(Pull(m_projectW, nullptr, &report), 0) << QString::fromStdWString(report.error).toStdString();
    EXPECT_EQ(ReadProductFile(QStringLiteral("3d/Pump/") + QString::fromStdString(name) + ".kub"),
              Package("package long"));
    EXPECT_EQ(ReadProductFile(QStringLiteral("3d/Pump/") + QString::fromStdString(name) + "_3D.png"),
              QByteArray("thumb long"));
    EXPECT_EQ(ReadProductFile("3d/Pump/Short.kub"), Package("package short"));
    EXPECT_EQ(
        QDir(qEnvironmentVariable("ORNIS_HOME") + "/3d/Pump").entryList(QDir::Files | QDir::Hidden).size(), 3)
        << "nothing staged is left beside them";
}
} // namespace
