// Downloads, deletion, legends and curves through signals, and component edits, against the emulator.
#include "support/CloudTestSupport.h"

#include "ComponentSvcs/ProjectCloudComponentService.h"
#include "platform/servicekit/CustomFileReply.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace ornisdax;
using ornistest::Await;
using ornistest::Cloud;
using ornistest::Emu;
using ornistest::EmulatorEnvironment;
using ornistest::kProject;
using ornistest::kPump;

ORNIS_USE_EMULATOR();

namespace
{

// Fetches the file with a network manager of its own, past the client under test, so that the
// client's result can be compared with bytes it had no part in.
QByteArray FetchDirect(const std::wstring& url)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(QString::fromStdWString(url)));
    request.setRawHeader("Authorization", EmulatorEnvironment::kToken);
    QNetworkReply* reply = manager.get(request);
    EXPECT_TRUE(ornistest::WaitForSignal(reply, &QNetworkReply::finished));
    // Read before returning, because the reply is a child of the local manager and is destroyed
    // with it.
    const QByteArray bytes = reply->readAll();
    reply->deleteLater();
    return bytes;
}

// Asks the cloud for the file's address, which adds one request to the journal. A failure is
// recorded but doesn't stop the caller, who may then get an empty string.
std::wstring DownloadUrl(int version)
{
    auto reply = Await(Cloud()->GetComponentDownloadUrl(kProject, kPump, version));
    EXPECT_EQ(reply->GetErrorMessage(), L"");
    return reply->GetData();
}

// Comparing parsed objects ignores the order of keys and the white space. A body that is no JSON
// object gives an empty object, which would equal another empty one.
QJsonObject JournalBody(const cloudemu::JournalEntry& entry)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(entry.body)).object();
}

// Adds a temporary folder to the common cloud fixture, so that the download tests can look at what
// is left on disk.
class CloudActions : public ornistest::CloudTest
{
protected:
    void SetUp() override
    {
        // The base fixture is set up first; hiding its SetUp without this call would skip its
        // preparation.
        CloudTest::SetUp();
        m_folder = ornistest::MakeTempFolder(QStringLiteral("downloads"));
    }
    QString m_folder;
};
} // namespace

TEST_F(CloudActions, DownloadWritesExactlyTheServedBytes)
{
    const std::wstring url = DownloadUrl(2);
    ASSERT_FALSE(url.empty());
    const QByteArray served = FetchDirect(url);
    ASSERT_FALSE(served.isEmpty());
    // The folder "sub" isn't created by the test, so the download has to create it for the file to
    // be saved.
    const QString target = m_folder + QStringLiteral("/sub/Pump.kub");
    auto reply = Await(Cloud()->DownloadComponent(url, target.toStdWString()));
    ASSERT_EQ(reply->GetErrorMessage(), L"");
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), served);
    // The download carried the user's authorisation, and the URL was requested as given.
    const auto journal = Emu().Journal();
    ASSERT_FALSE(journal.empty());
    // The download is the newest entry. The journal also holds the address query and the direct
    // fetch, which sends the same token, so looking at an earlier entry would prove nothing about
    // the download.
    EXPECT_EQ(journal.back().Header("Authorization"), EmulatorEnvironment::kToken);
    EXPECT_TRUE(ornistest::ReadLog().contains("request for downloading component file. request url: " +
                                              QString::fromStdWString(url).toUtf8()));
}

TEST_F(CloudActions, FailedDownloadsLeaveNoFile)
{
    // The address is asked for once, before the faults are set. The same URL then serves the three
    // cases.
    const std::wstring url = DownloadUrl(2);
    struct Case
    {
        const char* name;
        cloudemu::Fault fault;
        const wchar_t* errorStart;
    };
    cloudemu::Fault truncated;
    truncated.body = cloudemu::Fault::Body::Truncated;
    cloudemu::Fault notFound;
    notFound.httpStatus = 404;
    cloudemu::Fault dropped;
    dropped.drop = true;
    // The truncated case leaves the code open, since the status line may have arrived before the
    // body broke off. A dropped connection has no status, hence 0.
    const Case cases[] = {{"truncated", truncated, L"request error: http code - "},
                          {"http 404", notFound, L"request error: http code - 404"},
                          {"dropped", dropped, L"request error: http code - 0"}};
    const QString path = QUrl(QString::fromStdWString(url)).path();
    for (const auto& c : cases)
    {
        // Removes the fault of the round before, so that one fault at a time is in force.
        Emu().ClearFaults();
        cloudemu::Fault fault = c.fault;
        // The path is escaped, so that the dot in a file name matches a dot and nothing else. The
        // anchors keep the fault from other routes.
        fault.pathRegex = "^" + QRegularExpression::escape(path).toStdString() + "$";
        Emu().AddFault(fault);
        const QString target =
            m_folder + QStringLiteral("/") + QString::fromLatin1(c.name) + QStringLiteral(".kub");
        auto reply = Await(Cloud()->DownloadComponent(url, target.toStdWString()));
        EXPECT_EQ(reply->GetErrorMessage().rfind(c.errorStart, 0), 0u)
            << c.name << ": " << QString::fromStdWString(reply->GetErrorMessage()).toStdString();
        // The final name must not exist after a failure, because a caller could take a partial
        // file for a complete one.
        EXPECT_FALSE(QFile::exists(target)) << c.name;
    }
    // Nothing half-written stays behind either.
    EXPECT_TRUE(QDir(m_folder).entryList(QDir::Files | QDir::Hidden).isEmpty())
        << QDir(m_folder).entryList(QDir::Files | QDir::Hidden).join(',').toStdString();
}

// The file's digest is checked against the answer's Repr-Digest, as the pull checks it.
TEST_F(CloudActions, ADownloadWhoseDigestDiffersIsNotKept)
{
    const std::wstring url = DownloadUrl(2);
    const QString path = QUrl(QString::fromStdWString(url)).path();
    // Thirty-two bytes is the length of a SHA-256 digest. The field is therefore well formed and
    // fails on the comparison, not on its syntax.
    const std::string zeros = QByteArray(32, '\0').toBase64().toStdString();
    struct Case
    {
        const char* name;
        std::string field;
        const wchar_t* error;
    };
    // The last row puts a sha-512 entry first, so the sha-256 entry has to be found in a list and
    // not just at the start of the field.
    const Case cases[] = {
        {"other digest", "sha-256=:" + zeros + ":",
         L"the file's SHA-256 digest differs from the one the cloud "
         L"announced"},
        {"malformed", "sha-256=:abc:", L"the cloud sent a malformed Repr-Digest"},
        {"other digest among others", "sha-512=:AAAA:, sha-256=:" + zeros + ":",
         L"the file's SHA-256 digest differs from the one the cloud announced"},
    };
    for (const auto& c : cases)
    {
        Emu().ClearFaults();
        cloudemu::Fault fault;
        fault.pathRegex = "^" + QRegularExpression::escape(path).toStdString() + "$";
        fault.reprDigest = c.field;
        Emu().AddFault(fault);
        // The cases share one target name. That works because no case may leave a file there.
        const QString target = m_folder + QStringLiteral("/digest.kub");
        auto reply = Await(Cloud()->DownloadComponent(url, target.toStdWString()));
        // The whole text is compared, so a differing digest and an unreadable field stay distinct
        // errors.
        EXPECT_EQ(reply->GetErrorMessage(), c.error) << c.name;
        EXPECT_FALSE(QFile::exists(target)) << c.name;
    }
    // The true digest (and only another algorithm's) is no obstacle.
    Emu().ClearFaults();
    // With nothing but a sha-512 entry there is no digest the client compares, so even this
    // made-up value doesn't stop the download.
    cloudemu::Fault other;
    other.pathRegex = "^" + QRegularExpression::escape(path).toStdString() + "$";
    other.reprDigest = "sha-512=:AAAA:";
    Emu().AddFault(other);
    auto kept =
        Await(Cloud()->DownloadComponent(url, (m_folder + QStringLiteral("/other.kub")).toStdWString()));
    EXPECT_EQ(kept->GetErrorMessage(), L"");
    // With the fault gone, the next download gets the emulator's own answer and has to be kept.
    Emu().ClearFaults();
    auto plain =
        Await(Cloud()->DownloadComponent(url, (m_folder + QStringLiteral("/plain.kub")).toStdWString()));
    EXPECT_EQ(plain->GetErrorMessage(), L"");
    EXPECT_TRUE(QFile::exists(m_folder + QStringLiteral("/plain.kub")));
}

TEST_F(CloudActions, UnwritableSavePathIsReported)
{
    // An ordinary file stands where the target's folder would have to be. The folder can't be
    // created then, whatever rights the user running the test has.
    QFile blocker(m_folder + QStringLiteral("/blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString target = m_folder + QStringLiteral("/blocker/Pump.kub");
    auto reply = Await(Cloud()->DownloadComponent(DownloadUrl(2), target.toStdWString()));
    // Just the presence of an error is checked, as its wording isn't fixed here.
    EXPECT_FALSE(reply->GetErrorMessage().empty());
    EXPECT_FALSE(QFile::exists(target));
}

TEST_F(CloudActions, XmlDescriptionIsSaved)
{
    // The target is given with a backslash on purpose. The client has to treat it as a folder
    // separator on systems where it is an ordinary character in file names too.
    const QString target = m_folder + QStringLiteral("\\pump.xml");
    auto reply = Await(Cloud()->DownloadComponentXml(kProject, kPump, 2, target.toStdWString()));
    ASSERT_EQ(reply->GetErrorMessage(), L"");
    EXPECT_EQ(Emu().Journal().back().rawTarget,
              "/structural/project/demo-project/suite/1001/detail/xml?version=2");
    EXPECT_TRUE(ornistest::ReadLog().contains(
        QByteArray::fromStdString("request for downloading component xml. request url: " + Emu().BaseUrl() +
                                  "/structural/project/demo-project/suite/1001/detail/xml?version=2")));
    // The file is looked for under the path with forward slashes. Had the backslash been kept as
    // part of the name, this open would fail on such systems.
    QFile file(QString(target).replace('\\', '/'));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().startsWith("<?xml"));
}

// The error text and the data have to be read together. A deletion gives no error and true, an
// unconfirmed one gives no error and false, and a refusal gives an error and false. An empty error
// text alone therefore doesn't prove that the component is gone.
TEST_F(CloudActions, DeletionOutcomes)
{
    // A version that exists is deleted.
    auto deleted = Await(Cloud()->DeleteComponent(kProject, L"1002", 1));
    EXPECT_EQ(deleted->GetErrorMessage(), L"");
    EXPECT_TRUE(deleted->GetData());
    EXPECT_EQ(Emu().Journal().back().method, "DELETE");
    EXPECT_EQ(Emu().Journal().back().rawTarget, "/structural/project/demo-project/suite/1002?version=1");
    EXPECT_TRUE(ornistest::ReadLog().contains(
        QByteArray::fromStdString("request for deleting component. request url: " + Emu().BaseUrl() +
                                  "/structural/project/demo-project/suite/1002?version=1")));

    // "success" without data is no confirmation.
    cloudemu::Fault noData;
    // The method limits the fault to deletions, so another request on the same path would be
    // answered normally.
    noData.method = "DELETE";
    noData.pathRegex = "/suite/7777$";
    // The envelope says success but has no "data" member, which is what the client reads as the
    // confirmation.
    noData.rawBody = R"({"code":"success","message":""})";
    Emu().AddFault(noData);
    auto unconfirmed = Await(Cloud()->DeleteComponent(kProject, L"7777", 1));
    EXPECT_EQ(unconfirmed->GetErrorMessage(), L"");
    EXPECT_FALSE(unconfirmed->GetData());

    // A refusal arrives as the envelope's text.
    auto refused = Await(Cloud()->DeleteComponent(kProject, L"999999", 1));
    EXPECT_EQ(refused->GetErrorMessage().rfind(L"internal request error: custom code - ", 0), 0u);
    EXPECT_FALSE(refused->GetData());
}

TEST_F(CloudActions, LegendsArriveSortedThroughTheSignal)
{
    // The answer comes through a signal and not a reply object, so the spy must exist before the
    // request is sent.
    QSignalSpy spy(Cloud(), &ProjectCloudComponentService::OnGotLegends);
    Cloud()->GetLegends(kProject, kPump, L"2");
    ASSERT_TRUE(spy.wait(10000));
    // The shared pointer owns the vector but not the legends in it, which are raw pointers. The
    // receiver has to delete them, as the loop below does.
    auto legends = spy.at(0).at(0).value<std::shared_ptr<std::vector<ILegend*>>>();
    ASSERT_TRUE(legends);
    ASSERT_FALSE(legends->empty());
    bool sawLarge = false;
    for (std::size_t i = 0; i < legends->size(); ++i)
    {
        sawLarge = sawLarge || (*legends)[i]->id == 1234567890123456789LL;
        if (i > 0)
        {
            // Neighbours may be equal: several legends can have the same type, and their order
            // among themselves isn't fixed.
            EXPECT_LE((*legends)[i - 1]->placeholderType, (*legends)[i]->placeholderType);
        }
    }
    EXPECT_TRUE(sawLarge);
    for (ILegend* legend : *legends)
        delete legend;
    EXPECT_EQ(Emu().Journal().back().rawTarget,
              "/structural/project/demo-project/suite/1001/placeholder?version=2");
    const QByteArray url = QByteArray::fromStdString(
        Emu().BaseUrl() + "/structural/project/demo-project/suite/1001/placeholder?version=2");
    const QByteArray log = ornistest::ReadLog();
    EXPECT_TRUE(log.contains("request:" + url));
    // The answer is logged with its URL on one line and the body after a CRLF. The brace shows
    // that a JSON object begins there.
    EXPECT_TRUE(log.contains("response from " + url + "\r\n{"));
}

TEST_F(CloudActions, FailedLegendRequestStillSignalsAnEmptyList)
{
    cloudemu::Fault dropped;
    // The request's target goes on with the version, but the pattern can end here because the
    // query isn't part of what is matched.
    dropped.pathRegex = "/placeholder$";
    dropped.drop = true;
    Emu().AddFault(dropped);
    // The failure is told first, then the list signal comes as before.
    std::vector<std::wstring> told;
    // Both handlers write to the same vector, so its order is the order in which the two signals
    // were sent.
    const auto failed = QObject::connect(Cloud(), &ProjectCloudComponentService::OnRequestFailed,
                                         [&](const std::wstring& message) { told.push_back(message); });
    // A receiver in another thread gets it queued, as the list signals are.
    QSignalSpy failures(Cloud(), SIGNAL(OnRequestFailed(std::wstring)));
    // The signal is named by text here, so a signature that doesn't match is found at run time and
    // not by the compiler. Such a spy would record nothing.
    ASSERT_TRUE(failures.isValid());
    const auto listed =
        QObject::connect(Cloud(), &ProjectCloudComponentService::OnGotLegends,
                         [&](const std::shared_ptr<std::vector<ILegend*>>&) { told.push_back(L"(list)"); });
    QSignalSpy spy(Cloud(), &ProjectCloudComponentService::OnGotLegends);
    Cloud()->GetLegends(kProject, kPump, L"2");
    ASSERT_TRUE(spy.wait(10000));
    // The list is empty but not null, so a receiver can go through it without a special case for
    // failures.
    EXPECT_TRUE(spy.at(0).at(0).value<std::shared_ptr<std::vector<ILegend*>>>()->empty());
    EXPECT_TRUE(ornistest::ReadLog().contains("request error. code:0, message:"));
    ASSERT_EQ(told.size(), 2u);
    EXPECT_FALSE(told[0].empty());
    ASSERT_EQ(failures.size(), 1);
    // The argument has to be known to Qt's type system under exactly this name. A queued
    // connection copies its arguments by that type, and couldn't deliver one it doesn't know.
    EXPECT_EQ(failures.at(0).at(0).typeName(), std::string("std::wstring"));
    EXPECT_EQ(told[1], L"(list)");

    // An answered request tells no failure.
    Emu().ClearFaults();
    // Emptied so that the check below sees the second request alone. The spy isn't reset, which is
    // why its second list is read at index 1.
    told.clear();
    Cloud()->GetLegends(kProject, kPump, L"2");
    ASSERT_TRUE(spy.wait(10000));
    // The handlers refer to a local vector while the service lives on, so they are removed before
    // the test ends.
    QObject::disconnect(failed);
    QObject::disconnect(listed);
    EXPECT_EQ(told, std::vector<std::wstring>{L"(list)"});
    // The first list was empty, so the legends of this second one are all there is to delete.
    for (auto* legend : *spy.at(1).at(0).value<std::shared_ptr<std::vector<ILegend*>>>())
        delete legend;
}

TEST_F(CloudActions, CurvesThroughTheirSignals)
{
    QSignalSpy definitions(Cloud(), &ProjectCloudComponentService::OnGotPerformanceCurveDefinitions);
    Cloud()->GetPerformanceCurveDefinitions(kProject, kPump, L"2");
    ASSERT_TRUE(definitions.wait(10000));
    auto defs = definitions.at(0).at(0).value<std::shared_ptr<std::vector<IPerformanceCurveDefinition*>>>();
    // At least two entries are needed, because index 1 is read below.
    ASSERT_TRUE(defs && defs->size() >= 2);
    EXPECT_EQ((*defs)[0]->id, 501);
    EXPECT_EQ((*defs)[0]->name, L"流量-扬程曲线");
    // This is 2^53 + 1, the smallest positive integer a double can't hold. Read through one it
    // would come back as 9007199254740992.
    EXPECT_EQ((*defs)[1]->id, 9007199254740993LL);
    for (auto* d : *defs)
        delete d;
    const long long curveId = 501;

    // The sample pump's DN100 data: two curves at 2900 and 1450 r/min, four points each, in the cloud's
    // order.
    QSignalSpy curves(Cloud(), &ProjectCloudComponentService::OnGotPerformanceCurve);
    Cloud()->GetPerformanceCurve(kProject, kPump, curveId, L"DN100", L"2");
    ASSERT_TRUE(curves.wait(10000));
    auto got = curves.at(0).at(0).value<std::shared_ptr<std::vector<IPerformanceCurve*>>>();
    ASSERT_TRUE(got);
    // The curves arrive as raw pointers. They are taken over at once, so that a failing ASSERT
    // further down still frees them.
    std::vector<std::unique_ptr<IPerformanceCurve>> owned;
    for (auto* c : *got)
        owned.emplace_back(c);
    ASSERT_EQ(owned.size(), 2u);
    // One row for each curve. The first reads: id 5011 at 2900 r/min, variable from 0 to 80, last
    // point (80, 28), second point with y 34.5. The last x equals the upper limit of the variable
    // in both rows.
    const struct
    {
        int64_t id;
        double condition, max, lastX, lastY, secondY;
    } expected[] = {{5011, 2900, 80, 80, 28, 34.5}, {5012, 1450, 40, 40, 7, 8.6}};
    for (std::size_t i = 0; i < owned.size(); ++i)
    {
        const IPerformanceCurve& curve = *owned[i];
        EXPECT_EQ(curve.id, expected[i].id);
        EXPECT_EQ(curve.conditionValue, expected[i].condition);
        EXPECT_EQ(curve.minVariable, 0.0);
        EXPECT_EQ(curve.maxVariable, expected[i].max);
        EXPECT_TRUE(curve.coefficientValues.empty());
        // The points are read by index up to 3 below, so a wrong count has to stop the test here.
        ASSERT_EQ(curve.curvePoints.size(), 4u) << curve.id;
        EXPECT_EQ(curve.curvePoints[0].x, 0.0);
        EXPECT_EQ(curve.curvePoints[1].y, expected[i].secondY);
        EXPECT_EQ(curve.curvePoints[3].x, expected[i].lastX);
        EXPECT_EQ(curve.curvePoints[3].y, expected[i].lastY);
    }
    const auto request = Emu().Journal().back();
    // Path and query values are compared one by one, so the order of the query items isn't fixed
    // here.
    EXPECT_EQ(request.path, "/structural/project/demo-project/suite/1001/performance/curve/data");
    EXPECT_EQ(request.query.find("curveId")->second, std::to_string(curveId));
    EXPECT_EQ(request.query.find("familyType")->second, "DN100");

    // Data missing in an element ends the request with the null signal only.
    cloudemu::Fault incomplete;
    // The second element has nothing but an id. One incomplete element makes the client give up
    // the whole answer, so the curve before it isn't delivered either.
    incomplete.pathRegex = "/performance/curve/data$";
    incomplete.rawBody =
        R"({"code":"success","data":[{"id":1,"minVariable":0,"maxVariable":1,"curvePoints":[]},{"id":2}]})";
    Emu().AddFault(incomplete);
    QSignalSpy nullValue(Cloud(), &ProjectCloudComponentService::OnGotNullValue);
    // The earlier spy has already counted the good answer. A new one starts at zero.
    QSignalSpy curves2(Cloud(), &ProjectCloudComponentService::OnGotPerformanceCurve);
    Cloud()->GetPerformanceCurve(kProject, kPump, curveId, L"DN100", L"2");
    // Waiting for the null signal first marks the end of the request, and the count of zero is
    // read after that.
    ASSERT_TRUE(nullValue.wait(10000));
    EXPECT_EQ(curves2.count(), 0);
}

TEST_F(CloudActions, AddFromPublicAndReplaceSendTheirBodiesAndReadTheAnswers)
{
    // An empty list is still sent, with "suites" as an empty array, and brings back an empty list
    // without an error.
    auto none = Await(Cloud()->AddComponentFromPublic(kProject, {}));
    auto entry = Emu().Journal().back();
    EXPECT_EQ(entry.method, "POST");
    EXPECT_EQ(entry.rawTarget, "/structural/project/suites");
    // Compared as a prefix, so that a charset after the media type is allowed.
    EXPECT_EQ(entry.Header("Content-Type").rfind("application/json", 0), 0u);
    EXPECT_EQ(JournalBody(entry),
              QJsonDocument::fromJson(R"({"projectId":"demo-project","suites":[]})").object());
    EXPECT_EQ(none->GetErrorMessage(), L"");
    EXPECT_TRUE(none->GetData().empty());

    // The public butterfly valve becomes a project component of the same name and category.
    auto added = Await(Cloud()->AddComponentFromPublic(kProject, {L"9002"}));
    // The ids are sent as strings inside the array, not as numbers.
    EXPECT_EQ(JournalBody(Emu().Journal().back()),
              QJsonDocument::fromJson(R"({"projectId":"demo-project","suites":["9002"]})").object());
    ASSERT_EQ(added->GetErrorMessage(), L"");
    ASSERT_EQ(added->GetData().size(), 1u);
    const std::shared_ptr<IProjectComponent> valve = added->GetData()[0];
    ASSERT_TRUE(valve);
    EXPECT_EQ(valve->name, L"蝶阀");
    EXPECT_EQ(valve->categoryCode, L"C02");
    EXPECT_EQ(valve->publicComponentId, L"9002");
    EXPECT_EQ(valve->version, 1);
    // The cloud chooses the new id, so its value isn't fixed. It must not be empty, because the
    // replacement below uses it.
    ASSERT_FALSE(valve->id.empty());

    auto replaced = Await(Cloud()->ReplaceWithPublic(kProject, valve->id));
    entry = Emu().Journal().back();
    EXPECT_EQ(entry.method, "PUT");
    // Replacing sends a single "suite" where adding sends the array "suites"; the route is the
    // same and the method differs.
    EXPECT_EQ(JournalBody(entry),
              (QJsonObject{{"projectId", "demo-project"}, {"suite", QString::fromStdWString(valve->id)}}));
    ASSERT_EQ(replaced->GetErrorMessage(), L"");
    ASSERT_TRUE(replaced->GetData());
    EXPECT_EQ(replaced->GetData()->id, valve->id);
    EXPECT_EQ(replaced->GetData()->name, L"蝶阀");
    // The replacement keeps the project component's id and raises its version from 1 to 2.
    EXPECT_EQ(replaced->GetData()->version, 2);

    // The pump was not taken from the public library: the refusal is the reply's error, with no data.
    auto refused = Await(Cloud()->ReplaceWithPublic(kProject, kPump));
    EXPECT_EQ(refused->GetErrorMessage().rfind(L"internal request error: custom code - ", 0), 0u)
        << QString::fromStdWString(refused->GetErrorMessage()).toStdString();
    EXPECT_FALSE(refused->GetData());
}

// The asynchronous edit takes the cloud's answer only as a new version of the component sent (1001 at 2).
TEST_F(CloudActions, AModificationAnswerThatIsNoNewVersionOfTheSentComponentIsAnError)
{
    // The sent id 1001 and version 2 are what the answers below are measured against.
    IEditingProjectComponent edit;
    edit.id = kPump;
    edit.name = L"Pump";
    edit.categoryCode = L"B01";
    edit.version = 2;
    // Each answer fails on the version, the id or the data itself. A loose conversion would let
    // some through: 7.9 cut to 7 is above 2, and "3" read as a number is 3. 4294967297 is 2^32 + 1
    // and would turn into 1 in 32 bits. Version 2 is refused because it isn't higher than the one
    // sent.
    const char* const answers[] = {
        R"({"id":"1001","name":"Pump","version":null})",
        R"({"id":"1001","name":"Pump","version":7.9})",
        R"({"id":"1001","name":"Pump","version":"3"})",
        R"({"id":"1001","name":"Pump","version":4294967297})",
        R"({"id":"1001","name":"Pump","version":2})",
        R"({"id":"9999","name":"Pump","version":3})",
        R"({"name":"Pump","version":3})",
        "null",
        "{}",
    };
    for (const char* data : answers)
    {
        Emu().ClearFaults();
        cloudemu::Fault fault;
        fault.pathRegex = "/upgrade$";
        // The envelope reports success in each case, so the error has to come from the client's
        // own check of the data.
        fault.rawBody = std::string(R"({"code":"success","message":"","data":)") + data + "}";
        Emu().AddFault(fault);
        auto reply = Await(Cloud()->ModifyComponent(kProject, edit, false));
        EXPECT_EQ(reply->GetErrorMessage().rfind(L"the modification of component 1001 was not accepted: ", 0),
                  0u)
            << data << ": " << QString::fromStdWString(reply->GetErrorMessage()).toStdString();
        EXPECT_FALSE(reply->GetData()) << data;
    }
    Emu().ClearFaults();
    // The counterpart to the refusals: the same route and envelope with the right id and version 3
    // is accepted, which shows that the replaced body isn't what made the others fail.
    cloudemu::Fault good;
    good.pathRegex = "/upgrade$";
    good.rawBody = R"({"code":"success","message":"","data":{"id":"1001","name":"Pump","version":3}})";
    Emu().AddFault(good);
    auto reply = Await(Cloud()->ModifyComponent(kProject, edit, false));
    EXPECT_EQ(reply->GetErrorMessage(), L"");
    ASSERT_TRUE(reply->GetData());
    EXPECT_EQ(reply->GetData()->version, 3);
}

TEST_F(CloudActions, ModifyComponentSendsExactBodyAndGetsTheNewVersion)
{
    IEditingProjectComponent edit;
    edit.id = kPump;
    edit.name = L"Pump";
    edit.categoryCode = L"PUMP";
    edit.version = 2;
    auto legend = std::make_shared<ILegend>();
    legend->id = 1234567890123456789LL;
    // The legend hangs under a placeholder type, but the body carries just its id, in the
    // placeholderIds array.
    edit.placeholders[PlaceholderPlan] = legend;
    auto reply = Await(Cloud()->ModifyComponent(kProject, edit, false));
    ASSERT_EQ(reply->GetErrorMessage(), L"");
    ASSERT_TRUE(reply->GetData());
    EXPECT_GT(reply->GetData()->version, 2);

    const auto entry = Emu().Journal().back();
    EXPECT_EQ(entry.rawTarget, "/structural/project/demo-project/suite/1001/upgrade");
    // Searched in the raw text, because parsing may turn numbers into doubles. Both sides of the
    // comparison below could then be rounded alike and hide a changed id.
    EXPECT_TRUE(entry.body.find("1234567890123456789") != std::string::npos) << entry.body;
    // The raw string is closed around the macro, so that the compiler joins the product version
    // into the JSON. The file suffix and software version aren't set on the edit above, yet the
    // body must contain them.
    const QJsonObject expected = QJsonDocument::fromJson(R"({
        "force": false, "categoryCode": "PUMP", "name": "Pump", "fileSuffix": ".kub", "version": 2,
        "softwareVersion": ")" ORNIS_TEST_PRODUCT_VERSION R"(", "familyTypes": [], "parameterDefinitions": [],
        "placeholderIds": [1234567890123456789]})")
                                     .object();
    // A typing error in the expected JSON would give an empty object, which would equal a sent
    // body that couldn't be parsed either.
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_EQ(JournalBody(entry), expected) << entry.body;
    // The text logged is the text sent.
    EXPECT_TRUE(ornistest::ReadLog().contains(QByteArray("request for modifying component. request body:") +
                                              QByteArray::fromStdString(entry.body)));
}
