// `ornis-components sync` and `conflicts` as a child process against the in-process emulator, and a sync
// killed at every persistence step: each interrupted run followed by a normal one ends where an uninterrupted
// run ends.
#include "SyncTestSupport.h"
#include "platform/datamgmt/CrashPoint.h"
#include "support/CliTestSupport.h"

#include <QDirIterator>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

ORNIS_USE_EMULATOR();

namespace
{
using namespace synctest;
using ornistest::CliRun;

QProcessEnvironment ChildEnvironment(const Client& client, int crashAtStep = 0)
{
    return ornistest::EmulatorCliEnvironment(client.Home(), crashAtStep);
}

// `local-edit` of the pump in the client's product root, as stored now: its name and the flow of DN100.
CliRun EditPump(const Client& client, const QString& name, const QString& flow)
{
    client.Activate();
    const QString path = client.Home() + QStringLiteral("/edit.json");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return CliRun();
    file.write(QStringLiteral(R"({"id": "1001", "version": %1, "name": "%2", "categoryCode": "B01",
        "parameterDefinitions": [{"code": "flow", "name": "流量", "unit": "m³/h", "unitCode": "M3_PER_H"}],
        "placeholderIds": {},
        "familyTypes": [{"name": "DN100", "parameters": [{"name": "流量", "value": "%3"}]}]})")
                   .arg(ReadLocal(L"1001")->GetVersion())
                   .arg(name, flow)
                   .toUtf8());
    file.close();
    return ornistest::RunCli(ChildEnvironment(client),
                             {QStringLiteral("local-edit"), QStringLiteral("--remove-missing"), path});
}

void SaveDocument(const Client& client)
{
    client.Activate();
    std::wstring reason;
    ASSERT_TRUE(client.Document()->SaveToFile(OrnisFilePathSettings::GetDocumentFilePath(), reason))
        << N(reason);
}

// Everything a run's end state is judged by, by component name (new components get new ids in each project).
struct EndState
{
    std::map<std::wstring, std::wstring> store; // name -> version, mark, edited values
    std::map<std::wstring, int> families;       // name -> family version in the saved document
    std::map<std::wstring, std::wstring> cloud; // name -> version and edited values
    std::vector<std::wstring> cloudNames;       // every existing cloud component's name (duplicates kept)
    std::set<std::wstring> keptEdits;           // conflict copies: component id and its kept flow value
    std::vector<QString> strayFiles;            // partial files below the 3D folder
    std::vector<QString> orphans;               // whole package or thumbnail files that no row names
};

std::string Describe(const EndState& state)
{
    std::wstring text = L"store:";
    for (const auto& [name, value] : state.store)
        text += L" " + name + L"=" + value + L";";
    text += L"\nfamilies:";
    for (const auto& [name, version] : state.families)
        text += L" " + name + L"=" + std::to_wstring(version);
    text += L"\ncloud:";
    for (const auto& [name, value] : state.cloud)
        text += L" " + name + L"=" + value + L";";
    return N(text);
}

EndState Capture(const Client& client, const std::wstring& projectId)
{
    client.Activate();
    EndState state;
    std::set<QString> referenced;
    const QString folder3D = QString::fromStdWString(OrnisFilePathSettings::GetCurrentProduct3DFolderPath());
    std::map<std::wstring, std::wstring> nameOf;
    for (const auto& [id, stored] : StoreState())
    {
        const auto component = ReadLocal(id);
        const std::wstring name = component ? component->GetName() : L"?" + id;
        nameOf[id] = name;
        state.store[name] = L"v" + std::to_wstring(stored.first) + L" mark " +
                            std::to_wstring(stored.second) + L" flow " + LocalValue(id, L"flow") +
                            L" material " + LocalValue(id, L"material");
        if (component)
        {
            const QString base = folder3D + QLatin1Char('/') +
                                 QString::fromStdWString(component->GetFolderName()) + QLatin1Char('/');
            referenced.insert(QDir::cleanPath(base + QString::fromStdWString(component->GetFileName())));
            referenced.insert(
                QDir::cleanPath(base + QString::fromStdWString(component->GetThumbnailFileName())));
            // A stored package is whole: it opens as a package.
            brel::KubManifest manifest;
            std::wstring error;
            EXPECT_TRUE(brel::KubPackage::ReadManifest(
                (base + QString::fromStdWString(component->GetFileName())).toStdWString(), manifest, error))
                << N(name) << ": " << N(error);
        }
    }
    // A partial file is one a write left under a temporary name, or a package that does not open; an orphan
    // is a whole package or thumbnail that no row names (left by a run killed after its rows went).
    QDirIterator files(folder3D, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext())
    {
        const QString path = QDir::cleanPath(files.next());
        const QString suffix = QFileInfo(path).suffix();
        brel::KubManifest manifest;
        std::wstring error;
        if ((suffix != QLatin1String("kub") && suffix != QLatin1String("png")) ||
            (suffix == QLatin1String("kub") && !referenced.count(path) &&
             !brel::KubPackage::ReadManifest(path.toStdWString(), manifest, error)))
            state.strayFiles.push_back(path);
        else if (!referenced.count(path))
            state.orphans.push_back(path);
    }

    std::wstring reason;
    auto document = brel::IDocument::LoadFromFile(OrnisFilePathSettings::GetDocumentFilePath(), reason);
    EXPECT_TRUE(document) << N(reason);
    if (document)
    {
        brel::UiDocumentViewUtils::SetCurrentDocument(document.get());
        for (const auto& [id, version] : DocumentState())
            state.families[nameOf.count(id) ? nameOf[id] : L"unknown " + id] = version;
        brel::UiDocumentViewUtils::SetCurrentDocument(client.Document());
    }

    for (const auto& id : CloudIds(projectId))
    {
        const QJsonObject record =
            QJsonDocument::fromJson(
                QByteArray::fromStdString(ornistest::Emu().StoredVersionJson(N(projectId), N(id))))
                .object();
        const std::wstring name = record.value(QStringLiteral("name")).toString().toStdWString();
        state.cloudNames.push_back(name);
        state.cloud[name] = L"v" + std::to_wstring(record.value(QStringLiteral("version")).toInt()) +
                            L" flow " + CloudValue(projectId, id, L"flow") + L" material " +
                            CloudValue(projectId, id, L"material");
    }
    for (const auto& copy : ConflictCopies())
    {
        ornis::ConflictCopyInfo info;
        std::string record;
        std::wstring error;
        ornis::ComponentConflictCopies::Show(copy.copyId, info, record, error);
        const QRegularExpression flow(QStringLiteral("\"code\": \"flow\"[^}]*\"value\": \"([^\"]*)\""));
        const auto match = flow.match(QString::fromStdString(record));
        state.keptEdits.insert(copy.componentId + L" flow " + match.captured(1).toStdWString());
    }
    return state;
}

class SyncCli : public ornistest::CloudTest
{
protected:
    // A product root with local edits of every kind (one in conflict with the cloud) and a cloud that changed
    // since: the pump edited on both sides, the check valve edited on the cloud, the circulation pump edited
    // locally, the gate valve deleted locally, one component added locally.
    std::unique_ptr<Client> Prepare(const std::wstring& projectId, int index)
    {
        auto a = std::make_unique<Client>(QStringLiteral("cli-a-%1").arg(index));
        Client b(QStringLiteral("cli-b-%1").arg(index));
        EXPECT_TRUE(a->Sync(projectId).ok);
        LoadIntoDocument(L"1001");
        LoadIntoDocument(L"2002");
        LoadIntoDocument(L"2001");
        SaveDocument(*a);
        EXPECT_TRUE(b.Sync(projectId).ok);
        EditLocally(L"1001", L"flow", L"501");
        EditLocally(L"2002", L"material", L"steel-502");
        EXPECT_TRUE(b.Sync(projectId).ok);
        a->Activate();
        EditLocally(L"1001", L"flow", L"601");
        EditLocally(L"1002", L"flow", L"602");
        DeleteLocally(L"2001");
        AddLocally(L"local-a-new", L"ANew", L"603");
        brel::UiDocumentViewUtils::SetCurrentDocument(nullptr);
        return a;
    }
};

TEST_F(SyncCli, SyncPrintsTheMessageAndAJsonSummaryAndConflictsCanBeRestored)
{
    const std::wstring project = SeedSampleProject("cli-summary");
    auto a = Prepare(project, 0);
    const CliRun run =
        ornistest::RunCli(ChildEnvironment(*a), {QStringLiteral("sync"), QStringLiteral("--project"),
                                                 QString::fromStdWString(project), QStringLiteral("--json")});
    // Done, with a local edit set aside as a conflict copy.
    ASSERT_EQ(run.exitCode, 3) << run;
    const QJsonObject summary = QJsonDocument::fromJson(run.out.toUtf8()).object();
    EXPECT_TRUE(summary.value(QStringLiteral("succeeded")).toBool()) << run;
    EXPECT_EQ(summary.value(QStringLiteral("path")).toString(), QStringLiteral("full"));
    const QJsonObject sent = summary.value(QStringLiteral("sent")).toObject();
    EXPECT_EQ(sent.value(QStringLiteral("deletions")).toArray().size(), 1);
    EXPECT_EQ(sent.value(QStringLiteral("modifications")).toArray().size(), 1);
    EXPECT_EQ(sent.value(QStringLiteral("additions")).toArray().size(), 1);
    const QJsonArray conflicts = summary.value(QStringLiteral("conflicts")).toArray();
    ASSERT_EQ(conflicts.size(), 1);
    EXPECT_EQ(conflicts[0].toObject().value(QStringLiteral("id")).toString(), QStringLiteral("1001"));
    EXPECT_EQ(summary.value(QStringLiteral("downloaded")).toArray().size(),
              2); // the pump and the check valve
    EXPECT_TRUE(
        summary.value(QStringLiteral("message")).toString().contains(QStringLiteral("冲突副本: Pump.")));
    const QString copyId = conflicts[0].toObject().value(QStringLiteral("copyId")).toString();

    const CliRun list = ornistest::RunCli(ChildEnvironment(*a), {QStringLiteral("conflicts")});
    ASSERT_EQ(list.exitCode, 0) << list;
    EXPECT_TRUE(list.out.contains(copyId)) << list;
    const CliRun show = ornistest::RunCli(ChildEnvironment(*a),
                                          {QStringLiteral("conflicts"), QStringLiteral("show"), copyId});
    ASSERT_EQ(show.exitCode, 0) << show;
    EXPECT_TRUE(show.out.contains(QStringLiteral("601"))) << show;
    const CliRun restore = ornistest::RunCli(
        ChildEnvironment(*a), {QStringLiteral("conflicts"), QStringLiteral("restore"), copyId});
    ASSERT_EQ(restore.exitCode, 0) << restore;
    const CliRun again =
        ornistest::RunCli(ChildEnvironment(*a), {QStringLiteral("sync"), QStringLiteral("--project"),
                                                 QString::fromStdWString(project)});
    ASSERT_EQ(again.exitCode, 0) << again;
    EXPECT_TRUE(again.out.contains(QStringLiteral("上传修改成功1个构件"))) << again;
    EXPECT_EQ(N(CloudValue(project, L"1001", L"flow")), "601");
    const CliRun twice = ornistest::RunCli(ChildEnvironment(*a),
                                           {QStringLiteral("conflicts"), QStringLiteral("restore"), copyId});
    EXPECT_NE(twice.exitCode, 0) << twice;
}

TEST_F(SyncCli, AConflictIsNamedWithItsCopyShownFieldByFieldAndCanBeDropped)
{
    const std::wstring project = SeedSampleProject("cli-conflict-words");
    auto a = Prepare(project, 4);
    const CliRun run =
        ornistest::RunCli(ChildEnvironment(*a), {QStringLiteral("sync"), QStringLiteral("--project"),
                                                 QString::fromStdWString(project)});
    ASSERT_EQ(run.exitCode, 3) << run; // done, with the edit set aside
    const QRegularExpressionMatch named =
        QRegularExpression(
            QStringLiteral("conflict: your edit of component 1001 was kept as copy ([0-9a-f]{16}); "
                           "see: ornis-components conflicts show \\1"))
            .match(run.out);
    ASSERT_TRUE(named.hasMatch()) << run;
    const QString copyId = named.captured(1);
    EXPECT_TRUE(run.out.trimmed().split('\n').last().startsWith(QStringLiteral("synchronised ") +
                                                                QString::fromStdWString(project) + ": "))
        << run;

    // Side by side, only what differs: the flow the edit set (601) against the cloud's (501).
    const CliRun show = ornistest::RunCli(ChildEnvironment(*a),
                                          {QStringLiteral("conflicts"), QStringLiteral("show"), copyId});
    ASSERT_EQ(show.exitCode, 0) << show;
    QString flowRow;
    for (const QString& line : show.out.split('\n'))
        if (line.contains(QStringLiteral(" 601 ")))
            flowRow = line;
    // Numbers are compared and shown by one rule: the cloud's "501.000" is 501, its "7.500" the edit's 7.5.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^DN100: \\S+\\s+601\\s+501$")).match(flowRow).hasMatch())
        << show;
    EXPECT_FALSE(show.out.contains(QStringLiteral("7.500"))) << show;
    EXPECT_FALSE(show.out.contains(QStringLiteral("\nname "))) << "an unchanged field is not shown\n" << show;
    // The geometry values (held as "Nominal diameter=100;" text) are the same on both sides: not shown.
    EXPECT_FALSE(show.out.contains(QStringLiteral("Nominal diameter"))) << show;
    EXPECT_TRUE(show.out.contains(QStringLiteral("\n1 field(s) differ"))) << show;
    EXPECT_TRUE(show.out.contains(QStringLiteral("kept edit (version"))) << show;

    const QStringList drop{QStringLiteral("conflicts"), QStringLiteral("drop"), copyId};
    const CliRun refused = ornistest::RunCli(ChildEnvironment(*a), drop);
    EXPECT_EQ(refused.exitCode, 1) << refused;
    EXPECT_TRUE(refused.err.contains(QStringLiteral("give --yes"))) << refused;
    EXPECT_TRUE(ornistest::RunCli(ChildEnvironment(*a), {QStringLiteral("conflicts")}).out.contains(copyId));
    const CliRun dropped =
        ornistest::RunCli(ChildEnvironment(*a), drop + QStringList{QStringLiteral("--yes")});
    EXPECT_EQ(dropped.exitCode, 0) << dropped;
    EXPECT_FALSE(ornistest::RunCli(ChildEnvironment(*a), {QStringLiteral("conflicts")}).out.contains(copyId));
    EXPECT_NE(
        ornistest::RunCli(ChildEnvironment(*a), {QStringLiteral("conflicts"), QStringLiteral("show"), copyId})
            .exitCode,
        0);
}

// The kept edit renamed the pump to "K"; by the time it is restored, the cloud has given that name to the
// circulation pump, whose package now lies at K.kub. The restore must neither write over that file nor leave
// the files of the version it replaces.
TEST_F(SyncCli, ARestoredCopyKeepsOffTheFilesOfAnotherComponentAndTakesTheReplacedFilesAway)
{
    const std::wstring project = SeedSampleProject("cli-restore-files");
    Client a(QStringLiteral("cli-restore-a"));
    Client b(QStringLiteral("cli-restore-b"));
    ASSERT_TRUE(a.Sync(project).ok);
    ASSERT_TRUE(b.Sync(project).ok);
    const auto fileOf = [](const std::wstring& id)
    {
        const auto component = ReadLocal(id);
        return component ? QString::fromStdWString(OrnisFilePathSettings::GetCurrentProduct3DFolderPath()) +
                               QStringLiteral("/Pump/") + QString::fromStdWString(component->GetFileName())
                         : QString();
    };
    const auto run = [&a](const QStringList& args) { return ornistest::RunCli(ChildEnvironment(a), args); };

    const CliRun saved = EditPump(a, QStringLiteral("K"), QStringLiteral("701"));
    ASSERT_EQ(saved.exitCode, 0) << saved;
    ASSERT_TRUE(fileOf(L"1001").endsWith(QStringLiteral("/K.kub"))) << fileOf(L"1001").toStdString();

    b.Activate();
    EditLocally(L"1001", L"flow", L"801", OrnisComponentModified, L"L");
    ASSERT_TRUE(b.Sync(project).ok);
    const CliRun conflicted = run({QStringLiteral("sync"), QStringLiteral("--json")});
    ASSERT_EQ(conflicted.exitCode, 3) << conflicted;
    const QString copyId = QJsonDocument::fromJson(conflicted.out.toUtf8())
                               .object()
                               .value(QStringLiteral("conflicts"))
                               .toArray()[0]
                               .toObject()
                               .value(QStringLiteral("copyId"))
                               .toString();
    ASSERT_FALSE(copyId.isEmpty()) << conflicted;

    b.Activate();
    EditLocally(L"1002", L"flow", L"802", OrnisComponentModified, L"K");
    ASSERT_TRUE(b.Sync(project).ok);
    ASSERT_EQ(run({QStringLiteral("sync")}).exitCode, 0);
    a.Activate();
    const QString replaced = fileOf(L"1001");
    const QString circulation = fileOf(L"1002");
    ASSERT_TRUE(circulation.endsWith(QStringLiteral("/K.kub"))) << circulation.toStdString();
    QFile circulationFile(circulation);
    ASSERT_TRUE(circulationFile.open(QIODevice::ReadOnly));
    const QByteArray circulationBytes = circulationFile.readAll();
    circulationFile.close();

    const CliRun restored = run({QStringLiteral("conflicts"), QStringLiteral("restore"), copyId});
    ASSERT_EQ(restored.exitCode, 0) << restored;
    a.Activate();
    EXPECT_TRUE(fileOf(L"1001").endsWith(QStringLiteral("/K_1001.kub"))) << fileOf(L"1001").toStdString();
    ASSERT_TRUE(circulationFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(circulationFile.readAll(), circulationBytes)
        << "the circulation pump's package was written over";
    circulationFile.close();
    EXPECT_FALSE(QFile::exists(replaced)) << replaced.toStdString();
    const CliRun checked = run({QStringLiteral("check")});
    EXPECT_EQ(checked.exitCode, 0) << checked;

    const CliRun sent = run({QStringLiteral("sync")});
    ASSERT_EQ(sent.exitCode, 0) << sent;
    EXPECT_EQ(N(CloudValue(project, L"1001", L"flow")), "701.000");
    EXPECT_EQ(N(CloudValue(project, L"1002", L"flow")), "802");
}

// The cloud took the edit but its answer was lost; the user edited or deleted the component before the next
// sync. When the cloud's version is still that edit, it is this client's own: no conflict, and the later edit
// or the deletion goes out on top of it. When another client changed the component since, it is a conflict as
// any other.
TEST_F(SyncCli, AnEditWhoseAnswerWasLostConflictsOnlyWithAnotherClientsEdit)
{
    struct Case
    {
        const char* name;
        bool editedByAnother;
        bool deletedAfter;  // else edited again (flow 702)
        bool nextPullFails; // the next sync keeps its copy and fails to pull; the one after meets the version
        int exitCode;
        const char* cloudFlow; // empty: the component is gone from the cloud
        std::size_t copies;
    };
    const Case cases[] = {
        {"edited again, alone", false, false, false, 0, "702.000", 0},
        {"deleted, alone", false, true, false, 0, "", 0},
        {"edited again, alone, the next pull failing", false, false, true, 0, "702.000", 0},
        {"edited again after another client's edit", true, false, false, 3, "801", 1},
        {"deleted after another client's edit", true, true, false, 3, "801", 1},
    };
    int index = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::wstring project = SeedSampleProject("cli-lost-answer-" + std::to_string(index));
        Client a(QStringLiteral("cli-lost-answer-a-%1").arg(index));
        Client b(QStringLiteral("cli-lost-answer-b-%1").arg(index));
        ++index;
        ASSERT_TRUE(a.Sync(project).ok);
        ASSERT_TRUE(b.Sync(project).ok);
        const auto run = [&a](const QStringList& args)
        { return ornistest::RunCli(ChildEnvironment(a), args); };
        const auto storedVersion = [&a]()
        {
            a.Activate();
            return QString::number(ReadLocal(L"1001")->GetVersion());
        };
        ASSERT_EQ(EditPump(a, QStringLiteral("Pump"), QStringLiteral("701")).exitCode, 0);
        auto lost = FaultOn("PUT", "/upgrade");
        lost.dropAfterRoute = true;
        ornistest::Emu().AddFault(lost);
        const CliRun cut = run({QStringLiteral("sync")});
        ornistest::Emu().ClearFaults();
        ASSERT_EQ(cut.exitCode, 1) << cut;
        ASSERT_EQ(N(CloudValue(project, L"1001", L"flow")), "701.000") << "the cloud took the edit";
        if (c.editedByAnother)
        {
            ASSERT_TRUE(b.Sync(project).ok);
            EditLocally(L"1001", L"flow", L"801");
            ASSERT_TRUE(b.Sync(project).ok);
        }

        const CliRun changed = c.deletedAfter ? run({QStringLiteral("local-delete"), QStringLiteral("1001"),
                                                     QStringLiteral("--version"), storedVersion()})
                                              : EditPump(a, QStringLiteral("Pump"), QStringLiteral("702"));
        ASSERT_EQ(changed.exitCode, 0) << changed;
        if (c.nextPullFails)
        {
            auto records = FaultOn("POST", "/suites/records");
            records.drop = true;
            ornistest::Emu().AddFault(records);
            const CliRun failed = run({QStringLiteral("sync")});
            ornistest::Emu().ClearFaults();
            ASSERT_EQ(failed.exitCode, 1) << failed;
            // Nothing is marked any more: the copy comes back as a change, which this pull-only run keeps.
            ASSERT_EQ(run({QStringLiteral("sync")}).exitCode, 0);
        }
        const CliRun next = run({QStringLiteral("sync")});
        EXPECT_EQ(next.exitCode, c.exitCode) << next;
        const auto cloudIds = CloudIds(project);
        const bool inCloud = std::find(cloudIds.begin(), cloudIds.end(), L"1001") != cloudIds.end();
        EXPECT_EQ(inCloud, *c.cloudFlow != '\0');
        if (inCloud)
        {
            EXPECT_EQ(N(CloudValue(project, L"1001", L"flow")), c.cloudFlow);
        }
        a.Activate();
        EXPECT_EQ(ConflictCopies().size(), c.copies) << next;
        const auto stored = StoreState();
        EXPECT_EQ(stored.count(L"1001"), inCloud ? 1u : 0u);
        if (stored.count(L"1001"))
        {
            EXPECT_EQ(stored.at(L"1001").second, OrnisComponentClean);
        }
    }
}

// A copy an older, real conflict left (flow 601) is not what comes back over the user's own lost send: the
// copy of the edit made on top of that send (flow 702) is.
TEST_F(SyncCli, AnOlderConflictCopyIsNotBroughtBackOverALaterOwnSend)
{
    const std::wstring project = SeedSampleProject("cli-older-copy");
    Client a(QStringLiteral("cli-older-copy-a"));
    Client b(QStringLiteral("cli-older-copy-b"));
    ASSERT_TRUE(a.Sync(project).ok);
    ASSERT_TRUE(b.Sync(project).ok);
    const auto run = [&a](const QStringList& args) { return ornistest::RunCli(ChildEnvironment(a), args); };
    a.Activate();
    EditLocally(L"1001", L"flow", L"601");
    b.Activate();
    EditLocally(L"1001", L"flow", L"801");
    ASSERT_TRUE(b.Sync(project).ok);
    ASSERT_EQ(run({QStringLiteral("sync")}).exitCode, 3) << "a real conflict";

    a.Activate();
    EditLocally(L"1001", L"flow", L"701");
    auto lost = FaultOn("PUT", "/upgrade");
    lost.dropAfterRoute = true;
    ornistest::Emu().AddFault(lost);
    const CliRun cut = run({QStringLiteral("sync")});
    ornistest::Emu().ClearFaults();
    ASSERT_EQ(cut.exitCode, 1) << cut;
    a.Activate();
    EditLocally(L"1001", L"flow", L"702");
    const CliRun next = run({QStringLiteral("sync")});
    EXPECT_EQ(next.exitCode, 0) << next;
    EXPECT_EQ(N(CloudValue(project, L"1001", L"flow")), "702");
    a.Activate();
    const auto copies = ConflictCopies();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(N(copies[0].componentId), "1001");
    EXPECT_TRUE(copies[0].restoredAt.empty());
}

// The cloud ran the deletion but its answer was lost: the repeat is refused as a deletion of nothing. The run
// reports what the cloud holds (the component gone, the deletion sent); a refusal of a component the cloud
// still has stays a failure.
TEST_F(SyncCli, ADeletionTheCloudRanIsSentEvenWhenItsAnswerWasLost)
{
    struct Case
    {
        const char* name;
        bool ranInCloud;
        int times; // requests the fault applies to (-1: every one, the repeat included)
        int exitCode;
        bool inCloudAfter;
    };
    const Case cases[] = {
        {"answer lost, the repeat refused", true, 1, 0, false},
        {"every answer lost", true, -1, 0, false},
        {"refused, the component kept", false, -1, 1, true},
    };
    int index = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::wstring project = SeedSampleProject("cli-lost-deletion-" + std::to_string(index));
        Client a(QStringLiteral("cli-lost-deletion-%1").arg(index++));
        ASSERT_TRUE(a.Sync(project).ok);
        const auto run = [&a](const QStringList& args)
        { return ornistest::RunCli(ChildEnvironment(a), args); };
        a.Activate();
        const QString version = QString::number(ReadLocal(L"1001")->GetVersion());
        ASSERT_EQ(run({QStringLiteral("local-delete"), QStringLiteral("1001"), QStringLiteral("--version"),
                       version})
                      .exitCode,
                  0);
        auto fault = FaultOn("DELETE", "/suite/1001$");
        if (c.ranInCloud)
            fault.dropAfterRoute = true;
        else
            fault.httpStatus = 500;
        fault.times = c.times;
        ornistest::Emu().AddFault(fault);
        const CliRun sync = run({QStringLiteral("sync"), QStringLiteral("--json")});
        ornistest::Emu().ClearFaults();
        EXPECT_EQ(sync.exitCode, c.exitCode) << sync;
        const QJsonObject sent =
            QJsonDocument::fromJson(sync.out.toUtf8()).object().value(QStringLiteral("sent")).toObject();
        EXPECT_EQ(sent.value(QStringLiteral("deletions")).toArray().size(), c.ranInCloud ? 1 : 0) << sync;
        const auto cloudIds = CloudIds(project);
        EXPECT_EQ(std::find(cloudIds.begin(), cloudIds.end(), L"1001") != cloudIds.end(), c.inCloudAfter);
        a.Activate();
        const auto stored = StoreState();
        ASSERT_EQ(stored.count(L"1001"), c.inCloudAfter ? 1u : 0u);
        if (c.inCloudAfter)
        {
            EXPECT_EQ(stored.at(L"1001").second, OrnisComponentDeleted) << "still to send";
        }
        const CliRun next = run({QStringLiteral("sync")});
        EXPECT_EQ(next.exitCode, 0) << next;
        EXPECT_EQ(CloudIds(project).size(), cloudIds.size() - (c.inCloudAfter ? 1 : 0));
    }
}

TEST_F(SyncCli, QuickPullsOnlyAndSelectSendsOnlyTheSelectedComponents)
{
    const std::wstring project = SeedSampleProject("cli-quick");
    auto a = Prepare(project, 2);
    const QString id = QString::fromStdWString(project);
    ornistest::Emu().ClearJournal();
    const CliRun quick =
        ornistest::RunCli(ChildEnvironment(*a), {QStringLiteral("sync"), QStringLiteral("--quick"),
                                                 QStringLiteral("--project"), id, QStringLiteral("--json")});
    ASSERT_EQ(quick.exitCode, 0) << quick;
    const QJsonObject pulled = QJsonDocument::fromJson(quick.out.toUtf8()).object();
    EXPECT_EQ(pulled.value(QStringLiteral("path")).toString(), QStringLiteral("pull-only"));
    const QJsonObject sentByQuick = pulled.value(QStringLiteral("sent")).toObject();
    EXPECT_TRUE(sentByQuick.value(QStringLiteral("modifications")).toArray().isEmpty());
    EXPECT_EQ(Requests("PUT", "/upgrade"), 0);
    a->Activate();
    EXPECT_EQ(StoreState().at(L"1002").second, OrnisComponentModified); // still to send

    ornistest::Emu().ClearJournal();
    const CliRun selected = ornistest::RunCli(
        ChildEnvironment(*a), {QStringLiteral("sync"), QStringLiteral("--select"), QStringLiteral("1002@1"),
                               QStringLiteral("--project"), id, QStringLiteral("--json")});
    ASSERT_EQ(selected.exitCode, 0) << selected;
    const QJsonObject sent =
        QJsonDocument::fromJson(selected.out.toUtf8()).object().value(QStringLiteral("sent")).toObject();
    EXPECT_EQ(sent.value(QStringLiteral("modifications")).toArray().size(), 1);
    EXPECT_TRUE(sent.value(QStringLiteral("deletions")).toArray().isEmpty());
    EXPECT_TRUE(sent.value(QStringLiteral("additions")).toArray().isEmpty());
    EXPECT_EQ(Requests("PUT", "/suite/1002/upgrade"), 1);
    EXPECT_EQ(Requests("DELETE", "/suite/2001"), 0);
    a->Activate();
    EXPECT_EQ(StoreState().at(L"2001").second, OrnisComponentDeleted); // not selected: still to send

    for (const QString& bad :
         {QStringLiteral("1002@0"), QStringLiteral("@3"), QStringLiteral("1002@x"), QStringLiteral("424242")})
    {
        ornistest::Emu().ClearJournal();
        const CliRun refused =
            ornistest::RunCli(ChildEnvironment(*a), {QStringLiteral("sync"), QStringLiteral("--select"), bad,
                                                     QStringLiteral("--project"), id});
        EXPECT_EQ(refused.exitCode, 1) << bad.toStdString() << refused;
        EXPECT_TRUE(refused.err.contains(QStringLiteral("--select ") + bad)) << refused;
        EXPECT_TRUE(ornistest::Emu().Journal().empty()) << "refused before any request";
    }
    // An id the store does not hold is the cloud's, at the version given.
    const CliRun cloudOnly = ornistest::RunCli(ChildEnvironment(*a),
                                               {QStringLiteral("sync"), QStringLiteral("--select"),
                                                QStringLiteral("424242@1"), QStringLiteral("--project"), id});
    EXPECT_EQ(cloudOnly.exitCode, 0) << cloudOnly;
}

// The saved document is written only when the command changed it: a run that updates no family leaves the
// file (the same inode), one that updates a family replaces it.
TEST_F(SyncCli, TheDocumentIsWrittenOnlyWhenAFamilyChanged)
{
    const std::wstring project = SeedSampleProject("cli-document");
    Client a(QStringLiteral("cli-doc-a"));
    Client b(QStringLiteral("cli-doc-b"));
    ASSERT_TRUE(a.Sync(project).ok);
    LoadIntoDocument(L"1001");
    SaveDocument(a);
    brel::UiDocumentViewUtils::SetCurrentDocument(nullptr);
    const QStringList sync{QStringLiteral("sync"), QStringLiteral("--project"),
                           QString::fromStdWString(project)};
    a.Activate();
    const std::string path = N(OrnisFilePathSettings::GetDocumentFilePath());
    const auto inode = [&path]()
    {
        struct stat info = {};
        return ::stat(path.c_str(), &info) == 0 ? info.st_ino : ino_t(0);
    };
    const ino_t saved = inode();
    ASSERT_NE(saved, ino_t(0));

    const CliRun idle = ornistest::RunCli(ChildEnvironment(a), sync);
    ASSERT_EQ(idle.exitCode, 0) << idle;
    EXPECT_EQ(inode(), saved);

    ASSERT_TRUE(b.Sync(project).ok);
    EditLocally(L"1001", L"flow", L"711");
    ASSERT_TRUE(b.Sync(project).ok);
    const CliRun updating = ornistest::RunCli(ChildEnvironment(a), sync);
    ASSERT_EQ(updating.exitCode, 0) << updating;
    EXPECT_NE(inode(), saved);
    EXPECT_EQ(Capture(a, project).families, (std::map<std::wstring, int>{{L"Pump", 3}}));
}

TEST_F(SyncCli, AFailedSynchronisationExitsNonZeroWithAReason)
{
    const std::wstring project = SeedSampleProject("cli-failure");
    auto a = Prepare(project, 1);
    ornisdax::cloudemu::Fault fault;
    fault.pathRegex = "/changes$";
    fault.httpStatus = 503;
    ornistest::Emu().AddFault(fault);
    const CliRun run =
        ornistest::RunCli(ChildEnvironment(*a), {QStringLiteral("sync"), QStringLiteral("--project"),
                                                 QString::fromStdWString(project)});
    EXPECT_EQ(run.exitCode, 1) << run;
    EXPECT_TRUE(run.err.contains(QStringLiteral("change lists could not be read"))) << run;
    ornistest::Emu().ClearFaults();
}

// The value of every "Nominal diameter" (a geometry parameter whose code names a value-list property) and of
// the flow, per family type, as `local-specs --json` or `specifications --json` prints them.
std::map<std::string, std::string> DiameterAndFlow(const CliRun& run)
{
    std::map<std::string, std::string> values;
    for (const QJsonValue& type : QJsonDocument::fromJson(run.out.toUtf8()).array())
    {
        const QString name = type.toObject().value(QStringLiteral("name")).toString();
        for (const QJsonValue& value : type.toObject().value(QStringLiteral("parameters")).toArray())
        {
            const QJsonObject parameter = value.toObject();
            const QJsonObject definition = parameter.value(QStringLiteral("definition")).toObject();
            const QString parameterName = definition.value(QStringLiteral("name")).toString();
            if (parameterName == QStringLiteral("Nominal diameter") ||
                parameterName == QStringLiteral("流量"))
                values[(name + QLatin1Char(' ') + parameterName).toStdString()] =
                    (parameter.value(QStringLiteral("value")).toString() + QLatin1Char(' ') +
                     definition.value(QStringLiteral("valueType")).toString() +
                     (definition.value(QStringLiteral("isGeometry")).toBool() ? QStringLiteral(" geometry")
                                                                              : QString()))
                        .toStdString();
        }
    }
    return values;
}

TEST_F(SyncCli, AnEditInTheCloudsFormKeepsItsGeometryParametersThroughTheRoundTrip)
{
    const std::wstring project = SeedSampleProject("geometry-round-trip");
    const QString id = QString::fromStdWString(project);
    const Client alice(QStringLiteral("geometry-alice"));
    const Client bob(QStringLiteral("geometry-bob"));
    const QStringList sync{QStringLiteral("sync"), QStringLiteral("--project"), id};
    const QStringList specs{QStringLiteral("local-specs"), QStringLiteral("1001"),
                            QStringLiteral("--project"), id, QStringLiteral("--json")};
    ASSERT_EQ(ornistest::RunCli(ChildEnvironment(alice), sync).exitCode, 0);
    ASSERT_EQ(ornistest::RunCli(ChildEnvironment(bob), sync).exitCode, 0);
    const std::map<std::string, std::string> fresh{{"DN100 Nominal diameter", "100 Enum geometry"},
                                                   {"DN100 流量", "60.000 Number"},
                                                   {"DN150 Nominal diameter", "150 Enum geometry"},
                                                   {"DN150 流量", "120.000 Number"}};
    EXPECT_EQ(DiameterAndFlow(ornistest::RunCli(ChildEnvironment(alice), specs)), fresh);

    // The demo's edit: the pump in the cloud's form (its geometry parameter with the code "dn"), flow 75.
    const CliRun edit = ornistest::RunCli(ChildEnvironment(bob),
                                          {QStringLiteral("local-edit"),
                                           QStringLiteral(ORNIS_TEST_DATA_DIR "/demo/bob-pump-edit.json"),
                                           QStringLiteral("--project"), id});
    ASSERT_EQ(edit.exitCode, 0) << edit;
    std::map<std::string, std::string> edited = fresh;
    edited["DN100 流量"] = "75.000 Number";
    EXPECT_EQ(DiameterAndFlow(ornistest::RunCli(ChildEnvironment(bob), specs)), edited) << "saved locally";
    ASSERT_EQ(ornistest::RunCli(ChildEnvironment(bob), sync).exitCode, 0);
    ASSERT_EQ(ornistest::RunCli(ChildEnvironment(alice), sync).exitCode, 0);
    EXPECT_EQ(DiameterAndFlow(ornistest::RunCli(ChildEnvironment(alice), specs)), edited) << "pulled";
    const CliRun cloud =
        ornistest::RunCli(ChildEnvironment(alice),
                          {QStringLiteral("specifications"), id, QStringLiteral("1001"),
                           QStringLiteral("--version"), QStringLiteral("3"), QStringLiteral("--json")});
    ASSERT_EQ(cloud.exitCode, 0) << cloud;
    EXPECT_EQ(DiameterAndFlow(cloud)["DN100 Nominal diameter"], "100 Enum geometry");
}

TEST_F(SyncCli, KilledAtEveryStepEachFollowedByANormalRunEndsAsAnUninterruptedRun)
{
    if (!ornis::CrashPoint::Enabled())
        GTEST_SKIP() << "the crash-at-step hook is only in test builds (ORNIS_TEST_HOOKS=ON)";
    const std::wstring referenceProject = SeedSampleProject("kill-reference");
    auto reference = Prepare(referenceProject, 100);
    const CliRun plain =
        ornistest::RunCli(ChildEnvironment(*reference), {QStringLiteral("sync"), QStringLiteral("--project"),
                                                         QString::fromStdWString(referenceProject)});
    // Done, with the overridden edit set aside as a conflict copy.
    ASSERT_EQ(plain.exitCode, 3) << plain;
    // A sent edit keeps its local version until the next pull brings the cloud's version back, so end states
    // are compared after one more synchronisation (which an interrupted run may have made unnecessary).
    const auto settle = [](const Client& client, const std::wstring& projectId)
    {
        const CliRun run =
            ornistest::RunCli(ChildEnvironment(client), {QStringLiteral("sync"), QStringLiteral("--project"),
                                                         QString::fromStdWString(projectId)});
        EXPECT_EQ(run.exitCode, 0) << run;
    };
    settle(*reference, referenceProject);
    const EndState expected = Capture(*reference, referenceProject);
    ASSERT_TRUE(expected.strayFiles.empty()) << expected.strayFiles.front().toStdString();
    ASSERT_TRUE(expected.orphans.empty()) << expected.orphans.front().toStdString();
    ASSERT_EQ(expected.keptEdits.count(L"1001 flow 601"), 1u) << Describe(expected);

    bool completed = false;
    for (int step = 1; step <= 80 && !completed; ++step)
    {
        SCOPED_TRACE("crash at step " + std::to_string(step));
        const std::wstring project = SeedSampleProject("kill-" + std::to_string(step));
        auto client = Prepare(project, step + 100);
        const QStringList args{QStringLiteral("sync"), QStringLiteral("--project"),
                               QString::fromStdWString(project)};
        const CliRun interrupted = ornistest::RunCli(ChildEnvironment(*client, step), args);
        const bool fired = interrupted.err.contains(QStringLiteral("crash point"));
        if (!fired)
        {
            ASSERT_EQ(interrupted.exitCode, 3) << interrupted;
            completed = true;
            RecordProperty("persistenceSteps", step - 1);
        }
        else
        {
            EXPECT_EQ(interrupted.exitCode, -1) << interrupted;
            const CliRun next = ornistest::RunCli(ChildEnvironment(*client), args);
            // Done; the overridden edit is set aside in this run unless the interrupted one got that far.
            EXPECT_TRUE(next.exitCode == 0 || next.exitCode == 3) << next;
        }
        settle(*client, project);
        const EndState state = Capture(*client, project);
        EXPECT_EQ(state.store, expected.store) << Describe(state) << "\nexpected\n" << Describe(expected);
        EXPECT_EQ(state.families, expected.families);
        EXPECT_EQ(state.cloud, expected.cloud);
        EXPECT_EQ(state.cloudNames.size(), state.cloud.size()) << "a component is twice in the cloud";
        EXPECT_TRUE(state.strayFiles.empty()) << state.strayFiles.front().toStdString();
        EXPECT_TRUE(state.orphans.empty()) << state.orphans.front().toStdString();
        // No local edit lost: the one the cloud overrode is kept (an interrupted send may keep more).
        for (const auto& kept : expected.keptEdits)
            EXPECT_EQ(state.keptEdits.count(kept), 1u) << N(kept);
        if (HasFailure())
            break;
    }
    EXPECT_TRUE(completed) << "no run completed within the steps tried";
}

// A run killed after the store gave up a component the cloud deleted, before the document followed: the next
// run's change lists no longer name the deletion, yet the family that names the component is marked deleted
// as an uninterrupted run marks it.
TEST_F(SyncCli, AFamilyOfAComponentTheCloudDeletedIsMarkedDeletedWhereverTheRunWasKilled)
{
    if (!ornis::CrashPoint::Enabled())
        GTEST_SKIP() << "the crash-at-step hook is only in test builds (ORNIS_TEST_HOOKS=ON)";
    bool completed = false;
    for (int step = 1; step <= 40 && !completed; ++step)
    {
        SCOPED_TRACE("crash at step " + std::to_string(step));
        const std::wstring project = SeedSampleProject("kill-deleted-" + std::to_string(step));
        Client a(QStringLiteral("kill-deleted-a-%1").arg(step));
        Client b(QStringLiteral("kill-deleted-b-%1").arg(step));
        ASSERT_TRUE(a.Sync(project).ok);
        LoadIntoDocument(L"2002");
        LoadIntoDocument(L"1001");
        SaveDocument(a);
        ASSERT_TRUE(b.Sync(project).ok);
        DeleteLocally(L"2002");
        ASSERT_TRUE(b.Sync(project).ok);
        brel::UiDocumentViewUtils::SetCurrentDocument(nullptr);

        const QStringList args{QStringLiteral("sync"), QStringLiteral("--project"),
                               QString::fromStdWString(project)};
        const CliRun interrupted = ornistest::RunCli(ChildEnvironment(a, step), args);
        if (!interrupted.err.contains(QStringLiteral("crash point")))
        {
            ASSERT_EQ(interrupted.exitCode, 0) << interrupted;
            completed = true;
        }
        else
        {
            const CliRun next = ornistest::RunCli(ChildEnvironment(a), args);
            EXPECT_EQ(next.exitCode, 0) << next;
        }

        a.Activate();
        std::wstring reason;
        auto document = brel::IDocument::LoadFromFile(OrnisFilePathSettings::GetDocumentFilePath(), reason);
        ASSERT_TRUE(document) << N(reason);
        brel::UiDocumentViewUtils::SetCurrentDocument(document.get());
        EXPECT_EQ(DocumentState(), (std::map<std::wstring, int>{{L"1001", 2}}));
        EXPECT_NE(brel::IFamily::GetFamilyByName(document.get(), L"止回阀(已删除)"), nullptr);
        EXPECT_EQ(StoreState().count(L"2002"), 0u);
        brel::UiDocumentViewUtils::SetCurrentDocument(nullptr);
        if (HasFailure())
            break;
    }
    EXPECT_TRUE(completed) << "no run completed within the steps tried";
}
} // namespace
