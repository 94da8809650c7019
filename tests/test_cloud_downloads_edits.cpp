// Downloads, deletion, legends and curves through signals, and component edits, against the emulator.
#include "support/CloudTestSupport.h"

#include "ComponentSvcs/ProjectCloudComponentService.h"
#include "ComponentSvcs/framework/EditRequestBodies.h"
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

QByteArray FetchDirect(const std::wstring& url)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(QString::fromStdWString(url)));
    request.setRawHeader("Authorization", EmulatorEnvironment::kToken);
    QNetworkReply* reply = manager.get(request);
    EXPECT_TRUE(ornistest::WaitForSignal(reply, &QNetworkReply::finished));
    const QByteArray bytes = reply->readAll();
    reply->deleteLater();
    return bytes;
}

std::wstring DownloadUrl(int version)
{
    auto reply = Await(Cloud()->GetComponentDownloadUrl(kProject, kPump, version));
    EXPECT_EQ(reply->GetErrorMessage(), L"");
    return reply->GetData();
}

QJsonObject JournalBody(const cloudemu::JournalEntry& entry)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(entry.body)).object();
}

class CloudActions : public ornistest::CloudTest
{
protected:
    void SetUp() override
    {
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
    const QString target = m_folder + QStringLiteral("/sub/Pump.kub");
    auto reply = Await(Cloud()->DownloadComponent(url, target.toStdWString()));
    ASSERT_EQ(reply->GetErrorMessage(), L"");
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), served);
    // The download carried the user's authorisation, and the URL was requested as given.
    const auto journal = Emu().Journal();
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.back().Header("Authorization"), EmulatorEnvironment::kToken);
    EXPECT_TRUE(ornistest::ReadLog().contains("request for downloading component file. request url: " +
                                              QString::fromStdWString(url).toUtf8()));
}

TEST_F(CloudActions, FailedDownloadsLeaveNoFile)
{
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
    const Case cases[] = {{"truncated", truncated, L"request error: http code - "},
                          {"http 404", notFound, L"request error: http code - 404"},
                          {"dropped", dropped, L"request error: http code - 0"}};
    const QString path = QUrl(QString::fromStdWString(url)).path();
    for (const auto& c : cases)
    {
        Emu().ClearFaults();
        cloudemu::Fault fault = c.fault;
        fault.pathRegex = "^" + QRegularExpression::escape(path).toStdString() + "$";
        Emu().AddFault(fault);
        const QString target =
            m_folder + QStringLiteral("/") + QString::fromLatin1(c.name) + QStringLiteral(".kub");
        auto reply = Await(Cloud()->DownloadComponent(url, target.toStdWString()));
        EXPECT_EQ(reply->GetErrorMessage().rfind(c.errorStart, 0), 0u)
            << c.name << ": " << QString::fromStdWString(reply->GetErrorMessage()).toStdString();
        EXPECT_FALSE(QFile::exists(target)) << c.name;
    }
    // Nothing half-written stays behind either.
    EXPECT_TRUE(QDir(m_folder).entryList(QDir::Files | QDir::Hidden).isEmpty())
        << QDir(m_folder).entryList(QDir::Files | QDir::Hidden).join(',').toStdString();
}

TEST_F(CloudActions, UnwritableSavePathIsReported)
{
    QFile blocker(m_folder + QStringLiteral("/blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString target = m_folder + QStringLiteral("/blocker/Pump.kub");
    auto reply = Await(Cloud()->DownloadComponent(DownloadUrl(2), target.toStdWString()));
    EXPECT_FALSE(reply->GetErrorMessage().empty());
    EXPECT_FALSE(QFile::exists(target));
}

TEST_F(CloudActions, XmlDescriptionIsSaved)
{
    const QString target = m_folder + QStringLiteral("\\pump.xml");
    auto reply = Await(Cloud()->DownloadComponentXml(kProject, kPump, 2, target.toStdWString()));
    ASSERT_EQ(reply->GetErrorMessage(), L"");
    EXPECT_EQ(Emu().Journal().back().rawTarget,
              "/structural/project/demo-project/suite/1001/detail/xml?version=2");
    EXPECT_TRUE(ornistest::ReadLog().contains(
        QByteArray::fromStdString("request for downloading component xml. request url: " + Emu().BaseUrl() +
                                  "/structural/project/demo-project/suite/1001/detail/xml?version=2")));
    QFile file(QString(target).replace('\\', '/'));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().startsWith("<?xml"));
}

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
    noData.method = "DELETE";
    noData.pathRegex = "/suite/7777$";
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
    QSignalSpy spy(Cloud(), &ProjectCloudComponentService::OnGotLegends);
    Cloud()->GetLegends(kProject, kPump, L"2");
    ASSERT_TRUE(spy.wait(10000));
    auto legends = spy.at(0).at(0).value<std::shared_ptr<std::vector<ILegend*>>>();
    ASSERT_TRUE(legends);
    ASSERT_FALSE(legends->empty());
    bool sawLarge = false;
    for (std::size_t i = 0; i < legends->size(); ++i)
    {
        sawLarge = sawLarge || (*legends)[i]->id == 1234567890123456789LL;
        if (i > 0)
        {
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
    EXPECT_TRUE(log.contains("response from " + url + "\r\n{"));
}

TEST_F(CloudActions, FailedLegendRequestStillSignalsAnEmptyList)
{
    cloudemu::Fault dropped;
    dropped.pathRegex = "/placeholder$";
    dropped.drop = true;
    Emu().AddFault(dropped);
    QSignalSpy spy(Cloud(), &ProjectCloudComponentService::OnGotLegends);
    Cloud()->GetLegends(kProject, kPump, L"2");
    ASSERT_TRUE(spy.wait(10000));
    EXPECT_TRUE(spy.at(0).at(0).value<std::shared_ptr<std::vector<ILegend*>>>()->empty());
    EXPECT_TRUE(ornistest::ReadLog().contains("request error. code:0, message:"));
}

TEST_F(CloudActions, CurvesThroughTheirSignals)
{
    QSignalSpy definitions(Cloud(), &ProjectCloudComponentService::OnGotPerformanceCurveDefinitions);
    Cloud()->GetPerformanceCurveDefinitions(kProject, kPump, L"2");
    ASSERT_TRUE(definitions.wait(10000));
    auto defs = definitions.at(0).at(0).value<std::shared_ptr<std::vector<IPerformanceCurveDefinition*>>>();
    ASSERT_TRUE(defs && !defs->empty());
    const long long curveId = (*defs)[0]->id;
    for (auto* d : *defs)
        delete d;

    QSignalSpy curves(Cloud(), &ProjectCloudComponentService::OnGotPerformanceCurve);
    Cloud()->GetPerformanceCurve(kProject, kPump, curveId, L"DN100", L"2");
    ASSERT_TRUE(curves.wait(10000));
    auto got = curves.at(0).at(0).value<std::shared_ptr<std::vector<IPerformanceCurve*>>>();
    ASSERT_TRUE(got);
    for (auto* c : *got)
        delete c;
    const auto request = Emu().Journal().back();
    EXPECT_EQ(request.path, "/structural/project/demo-project/suite/1001/performance/curve/data");
    EXPECT_EQ(request.query.find("curveId")->second, std::to_string(curveId));
    EXPECT_EQ(request.query.find("familyType")->second, "DN100");

    // Data missing in an element ends the request with the null signal only.
    cloudemu::Fault incomplete;
    incomplete.pathRegex = "/performance/curve/data$";
    incomplete.rawBody =
        R"({"code":"success","data":[{"id":1,"minVariable":0,"maxVariable":1,"curvePoints":[]},{"id":2}]})";
    Emu().AddFault(incomplete);
    QSignalSpy nullValue(Cloud(), &ProjectCloudComponentService::OnGotNullValue);
    QSignalSpy curves2(Cloud(), &ProjectCloudComponentService::OnGotPerformanceCurve);
    Cloud()->GetPerformanceCurve(kProject, kPump, curveId, L"DN100", L"2");
    ASSERT_TRUE(nullValue.wait(10000));
    EXPECT_EQ(curves2.count(), 0);
}

TEST_F(CloudActions, AddFromPublicAndReplaceSendTheirBodies)
{
    auto added = Await(Cloud()->AddComponentFromPublic(kProject, {}));
    auto entry = Emu().Journal().back();
    EXPECT_EQ(entry.method, "POST");
    EXPECT_EQ(entry.rawTarget, "/structural/project/suites");
    EXPECT_EQ(entry.Header("Content-Type").rfind("application/json", 0), 0u);
    EXPECT_EQ(JournalBody(entry), BuildAddFromPublicBody(kProject, {}));

    auto replaced = Await(Cloud()->ReplaceWithPublic(kProject, kPump));
    entry = Emu().Journal().back();
    EXPECT_EQ(entry.method, "PUT");
    EXPECT_EQ(JournalBody(entry), BuildReplaceWithPublicBody(kProject, kPump));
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
    edit.placeholders[PlaceholderPlan] = legend;
    auto reply = Await(Cloud()->ModifyComponent(kProject, edit, false));
    ASSERT_EQ(reply->GetErrorMessage(), L"");
    ASSERT_TRUE(reply->GetData());
    EXPECT_GT(reply->GetData()->version, 2);

    const auto entry = Emu().Journal().back();
    EXPECT_EQ(entry.rawTarget, "/structural/project/demo-project/suite/1001/upgrade");
    EXPECT_TRUE(entry.body.find("1234567890123456789") != std::string::npos) << entry.body;
    const QJsonObject sent = JournalBody(entry);
    EXPECT_EQ(sent,
              BuildModifyComponentBody(edit, false, sent.value("softwareVersion").toString().toStdWString()));
    // The text logged is the text sent.
    EXPECT_TRUE(ornistest::ReadLog().contains(QByteArray("request for modifying component. request body:") +
                                              QByteArray::fromStdString(entry.body)));
}
