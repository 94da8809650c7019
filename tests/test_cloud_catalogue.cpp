// The cloud client's common request pattern and its catalogue queries, against the emulator.
#include "support/CloudTestSupport.h"

#include "ComponentSvcs/ProjectCloudComponentService.h"
#include "platform/modelling/DebugMessageMgr.h"
#include "platform/servicekit/EnvService.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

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

// The one request the client sent since the journal was cleared.
cloudemu::JournalEntry OnlyRequest()
{
    // A helper that returns a value can't use ASSERT_*, which needs a void function, so a wrong
    // count is recorded and the code goes on. With no request an empty entry is returned, because
    // back() on an empty journal is undefined; the caller's comparisons then fail as well. With
    // several requests the newest one is returned.
    const auto journal = Emu().Journal();
    EXPECT_EQ(journal.size(), 1u);
    return journal.empty() ? cloudemu::JournalEntry() : journal.back();
}

using CloudCatalogue = ornistest::CloudTest;
} // namespace

TEST_F(CloudCatalogue, GetReturnsOneInstance)
{
    EXPECT_EQ(ProjectCloudComponentService::Get(), ProjectCloudComponentService::Get());
}

TEST_F(CloudCatalogue, SpecificationsArriveWithParameters)
{
    auto reply = Await(Cloud()->GetSpecifications(kProject, kPump, 2));
    ASSERT_EQ(reply->GetErrorMessage(), L"");
    const auto& specs = reply->GetData();
    // Without this stop an empty list would pass, since the checks in the loop below would not run
    // at all.
    ASSERT_FALSE(specs.empty());
    for (const auto& spec : specs)
    {
        ASSERT_TRUE(spec);
        EXPECT_FALSE(spec->name.empty());
        for (const auto& [key, parameter] : spec->parameters)
        {
            // Both pointers are tested before the next line dereferences them. ASSERT leaves the
            // test here, where EXPECT would go on into a null pointer.
            ASSERT_TRUE(parameter && parameter->definition);
            // The parameter map is keyed by the definition's name, not by its code.
            EXPECT_EQ(key, parameter->definition->name);
        }
    }
    // The journal isn't cleared in this test, so the count of one relies on it being empty at the
    // start and on GetSpecifications sending a single request.
    const auto request = OnlyRequest();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.rawTarget, "/structural/project/demo-project/suite/1001/family_types?version=2");
    EXPECT_EQ(request.Header("Authorization"), EmulatorEnvironment::kToken);
}

// Runs one table of queries through the same steps: send, wait for Finished, then compare the
// method, target, token and logged line. A new GET query needs a row here and no new code.
TEST_F(CloudCatalogue, EachQueryHitsItsRoute)
{
    struct Case
    {
        const char* name;
        // The queries return different reply classes. Returning them as the common base lets one
        // loop wait on them, at the price of not seeing their data, which other tests check.
        std::function<CustomReplyBase*()> send;
        std::string target;
        // Some of these texts end in a space and some in the colon. The URL is appended directly,
        // so the difference must be kept for the search to match.
        std::string logText; // the request line logged before the URL
    };
    // The last two rows fix what happens to odd arguments: they are passed on, not rejected.
    // Version -1 is sent as version=-1, and an empty project id leaves two slashes in a row, as in
    // project//suite.
    const std::vector<Case> cases = {
        {"specifications", [] { return Cloud()->GetSpecifications(kProject, kPump, 1); },
         "/structural/project/demo-project/suite/1001/family_types?version=1",
         "request for specifications. request url: "},
        {"specification", [] { return Cloud()->GetSpecification(kProject, kPump, 1, L"DN100"); },
         "/structural/project/demo-project/suite/1001/1/family/info?name=DN100",
         "request for specification info. request url:"},
        {"detailed", [] { return Cloud()->GetDetailedComponent(kProject, kPump, 2); },
         "/structural/project/demo-project/suite/1001/2/info",
         "request for detailed project component. request url:"},
        {"legends", [] { return Cloud()->GetComponentLegends(kProject, kPump, 2); },
         "/structural/project/demo-project/suite/1001/placeholder?version=2",
         "request for component legends. request url: "},
        {"download url", [] { return Cloud()->GetComponentDownloadUrl(kProject, kPump, 2); },
         "/structural/project/demo-project/suite/1001/2",
         "request for component download url. request url: "},
        {"exists", [] { return Cloud()->CheckComponentExistsById(kProject, kPump); },
         "/structural/project/demo-project/subject/suite/1001/exist",
         "request for component of top version by id. request url:"},
        {"negative version", [] { return Cloud()->GetSpecifications(kProject, kPump, -1); },
         "/structural/project/demo-project/suite/1001/family_types?version=-1",
         "request for specifications. request url: "},
        {"empty project id", [] { return Cloud()->GetDetailedComponent(L"", kPump, 1); },
         "/structural/project//suite/1001/1/info", "request for detailed project component. request url:"},
    };
    for (const auto& c : cases)
    {
        // OnlyRequest counts from the last clearing, so without this the second row would already
        // find two entries.
        Emu().ClearJournal();
        // The call hands over a raw pointer. Holding it here deletes each reply at the end of its
        // round, also when an ASSERT leaves the test early.
        std::unique_ptr<CustomReplyBase> reply(c.send());
        ASSERT_TRUE(reply) << c.name;
        ASSERT_TRUE(ornistest::WaitForSignal(reply.get(), &CustomReplyBase::Finished)) << c.name;
        const auto request = OnlyRequest();
        EXPECT_EQ(request.method, "GET") << c.name;
        EXPECT_EQ(request.rawTarget, c.target) << c.name;
        EXPECT_EQ(request.Header("Authorization"), EmulatorEnvironment::kToken) << c.name;
        // The expected line is put together from three parts: the row's text, the emulator's base
        // URL and the target. The same target therefore has to appear both in the request and in
        // the log.
        EXPECT_TRUE(
            ornistest::ReadLog().contains(QByteArray::fromStdString(c.logText + Emu().BaseUrl() + c.target)))
            << c.name;
    }
}

TEST_F(CloudCatalogue, RecordsOfTheSampleProject)
{
    auto detailed = Await(Cloud()->GetDetailedComponent(kProject, kPump, 2));
    ASSERT_EQ(detailed->GetErrorMessage(), L"");
    // The data is a pointer, so it is tested before the fields are read through it.
    ASSERT_TRUE(detailed->GetData());
    EXPECT_EQ(detailed->GetData()->id, kPump);
    EXPECT_EQ(detailed->GetData()->version, 2);
    EXPECT_FALSE(detailed->GetData()->familyTypeNames.empty());

    auto url = Await(Cloud()->GetComponentDownloadUrl(kProject, kPump, 2));
    ASSERT_EQ(url->GetErrorMessage(), L"");
    // rfind with position 0 can match at the very start and nowhere else, so a result of 0 means
    // "begins with". The rest of the download URL is left open.
    EXPECT_EQ(url->GetData().rfind(QString::fromStdString(Emu().BaseUrl()).toStdWString(), 0), 0u);

    auto exists = Await(Cloud()->CheckComponentExistsById(kProject, kPump));
    ASSERT_EQ(exists->GetErrorMessage(), L"");
    ASSERT_TRUE(exists->GetData());
    EXPECT_TRUE(exists->GetData()->exist);
    // Version 2 was fetched above, so the top version can't be lower. A higher one is accepted.
    EXPECT_GE(exists->GetData()->version, 2);

    auto legends = Await(Cloud()->GetComponentLegends(kProject, kPump, 2));
    ASSERT_EQ(legends->GetErrorMessage(), L"");
    bool sawLarge = false;
    for (const auto& legend : legends->GetData())
    {
        // This id is above 2^53, where a double no longer holds each integer. Read through a
        // double it would become 1234567890123456768, so the comparison shows whether the id
        // stayed an integer all the way.
        sawLarge = sawLarge || legend->id == 1234567890123456789LL;
        if (!legend->thumbnail.empty())
        {
            // A thumbnail that is present must come back as a full address under the static end
            // point, with the slash between them. Legends without a thumbnail are passed over.
            EXPECT_EQ(legend->thumbnail.rfind(EnvService::GetPovStaticEndPoint() + L"/", 0), 0u);
        }
    }
    EXPECT_TRUE(sawLarge) << "the sample's 64-bit legend id came back changed";
}

TEST_F(CloudCatalogue, ArgumentsCannotChangeTheUrl)
{
    // A marker inside an argument is inserted literally, and separators are encoded.
    auto reply = Await(Cloud()->GetSpecification(L"p%3x", L"a/b?c#d", 3, L"DN 100 & 泵=%5"));
    const auto request = OnlyRequest();
    // Each argument has to stay inside its own path segment: "p%3x" becomes p%253x, and "a/b?c#d"
    // becomes a%2Fb%3Fc%23d. An unencoded "?" or "#" would end the path early. The comparison
    // stops at "name=", so the encoding of the name itself isn't fixed here.
    EXPECT_EQ(
        request.rawTarget.rfind("/structural/project/p%253x/suite/a%2Fb%3Fc%23d/3/family/info?name=", 0), 0u)
        << request.rawTarget;
    // The name holds "&" and "=", which would start further query items if they were sent as they
    // are.
    EXPECT_EQ(request.query.count("name"), 1u);
    const auto name = request.query.find("name");
    ASSERT_NE(name, request.query.end());
    // The journal's query holds decoded values, so the original text must come back, including the
    // trailing "%5", which is no complete escape and has to be sent with its percent sign encoded.
    EXPECT_EQ(name->second, "DN 100 & 泵=%5");
}

TEST_F(CloudCatalogue, CloudRefusalArrivesAsTheEnvelopeText)
{
    cloudemu::Fault fault;
    // The pattern ends at family_types although the target goes on with ?version=1, so it is
    // matched against the path without the query.
    fault.pathRegex = "/family_types$";
    fault.envelopeCode = "not_found";
    Emu().AddFault(fault);
    auto reply = Await(Cloud()->GetSpecifications(kProject, kPump, 1));
    // The code set in the fault must show up in the text. What follows "message - " is left open,
    // because the fault sets no message.
    EXPECT_EQ(
        reply->GetErrorMessage().rfind(L"internal request error: custom code - not_found, message - ", 0),
        0u);
    // The data can still be read after a refusal and is an empty list.
    EXPECT_TRUE(reply->GetData().empty());
}

TEST_F(CloudCatalogue, RequestsAreLoggedWithoutTheToken)
{
    auto reply = Await(Cloud()->GetSpecifications(kProject, kPump, 2));
    const QByteArray log = ornistest::ReadLog();
    EXPECT_TRUE(log.contains(
        "request for specifications. request url: " + QByteArray::fromStdString(Emu().BaseUrl()) +
        "/structural/project/demo-project/suite/1001/family_types?version=2"));
    // The header is logged with its value masked. Finding this line shows that the header was
    // logged at all, which gives the search for the token below its meaning.
    EXPECT_TRUE(log.contains("Authorization header: ********"));
    EXPECT_TRUE(log.contains("succeed to get response from "));
    EXPECT_FALSE(log.contains(EmulatorEnvironment::kToken));
}

TEST_F(CloudCatalogue, NoNetworkManagerReturnsNullWithWarning)
{
    // Swap returns the manager that was in use. It must be kept, as it is the one put back below.
    auto original = ProjectCloudComponentServiceTestAccess::Swap(nullptr);
    EXPECT_EQ(Cloud()->GetDetailedComponent(kProject, kPump, 1), nullptr);
    const auto warnings = brel::DebugMessageMgr::GetDebugMessageMgr()->GetMessages();
    // The manager goes back before the first ASSERT, which would leave the test at once and let
    // later tests run without a manager. The messages were fetched beforehand, so the checks don't
    // need the swapped state.
    ProjectCloudComponentServiceTestAccess::Swap(original);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].message, L"pCustomReply 或m_spNetworkManager为空");
    EXPECT_EQ(warnings[0].file, "ComponentSvcs/ProjectCloudComponentService");
    EXPECT_EQ(warnings[0].function, "ornisdax::ProjectCloudComponentService::GetDetailedComponent");
    // Clears the warning this test provoked, so that it doesn't count towards a later check of the
    // list.
    ornistest::TakeDebugWarnings();
    EXPECT_TRUE(Emu().Journal().empty());
}

TEST_F(CloudCatalogue, EveryOperationWarnsWithoutNetworkManager)
{
    // Each operation logs its request line, then finds no manager: its own warning, nothing sent, no signal.
    const std::wstring project = L"no-manager";
    // The lambdas below capture this object and the project by reference, so both have to outlive
    // the table.
    IEditingProjectComponent edit;
    edit.id = kPump;
    struct Case
    {
        const char* name;
        // The operations return unrelated pointer types, and three return nothing. As void* they
        // fit one table, and the loop needs no more than the comparison with null. The signal
        // operations return nullptr from their lambdas for that reason.
        std::function<void*()> send;
        // The texts differ between operations, even in their spacing, so each row carries its own.
        const wchar_t* warning;
        std::string logLine;
    };
    const std::string base = Emu().BaseUrl();
    // The log is searched for these texts, so a row may give just the start of a line. The "add"
    // row stops after projectId in the indented request body, and the "replace" row has the method
    // in front of the URL.
    const std::vector<Case> cases = {
        {"specifications", [&] { return Cloud()->GetSpecifications(project, kPump, 1); },
         L"pCustomReply 或m_spNetworkManager为空",
         "request for specifications. request url: " + base +
             "/structural/project/no-manager/suite/1001/family_types?version=1"},
        {"download",
         [&] { return Cloud()->DownloadComponent(L"http://127.0.0.1:9/no-manager.kub", L"x.kub"); },
         L"pCustomFileReply 或m_spNetworkManager为空",
         "request for downloading component file. request url: http://127.0.0.1:9/no-manager.kub"},
        {"xml", [&] { return Cloud()->DownloadComponentXml(project, kPump, 2, L"x.xml"); },
         L"m_spNetworkManager为空",
         "request for downloading component xml. request url: " + base +
             "/structural/project/no-manager/suite/1001/detail/xml?version=2"},
        {"delete", [&] { return Cloud()->DeleteComponent(project, kPump, 3); }, L"pCustomReply为空",
         "request for deleting component. request url: " + base +
             "/structural/project/no-manager/suite/1001?version=3"},
        {"add", [&] { return Cloud()->AddComponentFromPublic(project, {L"no-manager-suite"}); },
         L"pCustomReply 或m_spNetworkManager为空",
         "request for adding component from public. request body:{\n    \"projectId\": \"no-manager\""},
        {"replace", [&] { return Cloud()->ReplaceWithPublic(project, L"no-manager-suite"); },
         L"pCustomReply 或m_spNetworkManager为空",
         "request for replacing component with public. request url: [PUT] " + base +
             "/structural/project/suites"},
        {"modify", [&] { return Cloud()->ModifyComponent(project, edit, true); },
         L"pCustomReply 或m_spNetworkManager为空",
         "request for modifying component. request url:" + base +
             "/structural/project/no-manager/suite/1001/upgrade"},
        {"legends signal",
         [&]
         {
             Cloud()->GetLegends(project, kPump, L"4");
             return nullptr;
         },
         L"m_spNetworkManager 为空",
         "request:" + base + "/structural/project/no-manager/suite/1001/placeholder?version=4"},
        {"curve definitions signal",
         [&]
         {
             Cloud()->GetPerformanceCurveDefinitions(project, kPump, L"4");
             return nullptr;
         },
         L"m_spNetworkManager 为空",
         "request:" + base + "/structural/project/no-manager/suite/1001/performance/curve/define?version=4"},
        {"curve signal",
         [&]
         {
             Cloud()->GetPerformanceCurve(project, kPump, 77, L"DN 100", L"4");
             return nullptr;
         },
         L"m_spNetworkManager 为空",
         "request:" + base +
             "/structural/project/no-manager/suite/1001/performance/curve/"
             "data?curveId=77&version=4&familyType=DN%20100"},
    };
    // A spy records from its creation on, so the four are set up before the first operation runs.
    QSignalSpy legends(Cloud(), &ProjectCloudComponentService::OnGotLegends);
    QSignalSpy definitions(Cloud(), &ProjectCloudComponentService::OnGotPerformanceCurveDefinitions);
    QSignalSpy curves(Cloud(), &ProjectCloudComponentService::OnGotPerformanceCurve);
    QSignalSpy nullValue(Cloud(), &ProjectCloudComponentService::OnGotNullValue);
    auto original = ProjectCloudComponentServiceTestAccess::Swap(nullptr);
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.send(), nullptr) << c.name;
        const auto warnings = brel::DebugMessageMgr::GetDebugMessageMgr()->GetMessages();
        // Empties the list before the ASSERT, so that each round starts from nothing and the
        // expected count of one holds for this row alone.
        ornistest::TakeDebugWarnings();
        ASSERT_EQ(warnings.size(), 1u) << c.name;
        EXPECT_EQ(warnings[0].message, c.warning) << c.name;
        EXPECT_EQ(warnings[0].file, "ComponentSvcs/ProjectCloudComponentService") << c.name;
        EXPECT_TRUE(ornistest::ReadLog().contains(QByteArray::fromStdString(c.logLine))) << c.name;
    }
    ProjectCloudComponentServiceTestAccess::Swap(original);
    EXPECT_TRUE(Emu().Journal().empty());
    EXPECT_EQ(legends.count() + definitions.count() + curves.count() + nullValue.count(), 0);
}

TEST_F(CloudCatalogue, SilentCloudEndsTheReplyAfterTheTimeOut)
{
    // Shortens the wait to 300 ms for this one request. The variable has to be set before the call
    // and stay set until the reply has ended.
    qputenv("ORNIS_HTTP_TIMEOUT_MS", "300");
    cloudemu::Fault hang;
    hang.pathRegex = "/family_types$";
    hang.hang = true;
    Emu().AddFault(hang);
    auto reply = Await(Cloud()->GetSpecifications(kProject, kPump, 1));
    // Unset before the checks, so that later tests get the usual time-out whatever the outcome
    // here.
    qunsetenv("ORNIS_HTTP_TIMEOUT_MS");
    // No answer arrived, so there is no HTTP status and the code is given as 0. The message after
    // it is left open.
    EXPECT_EQ(reply->GetErrorMessage().rfind(L"request error: http code - 0, message - ", 0), 0u)
        << QString::fromStdWString(reply->GetErrorMessage()).toStdString();
    EXPECT_TRUE(reply->GetData().empty());
}
