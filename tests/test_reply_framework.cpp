// The reply wrappers and their handlers against real HTTP answers of the emulator.
#include "support/EmulatorEnvironment.h"

#include "ComponentSvcs/framework/CustomReply.h"
#include "ComponentSvcs/framework/ResponseHandlerFactory.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpServer>
#include <QUrl>

#include <gtest/gtest.h>

using namespace ornisdax;
using ornistest::EmulatorEnvironment;

ORNIS_USE_EMULATOR();

namespace
{
cloudemu::CloudEmulator& Emu()
{
    return EmulatorEnvironment::Emulator();
}

// Issues a GET to the emulator at `path` and attaches the reply to a new wrapper of T.
template <typename T>
std::unique_ptr<CustomReply<T>> Fetch(QNetworkAccessManager& manager, const QString& url)
{
    // The second argument also keeps this an object definition: QUrl(url) alone would make the
    // line declare a function named request.
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    request.setRawHeader("Authorization", EmulatorEnvironment::kToken);
    auto reply = std::make_unique<CustomReply<T>>();
    reply->SetReply(manager.get(request));
    // By the time the caller gets the wrapper, its data and error can be read. This is EXPECT and
    // not ASSERT because gtest's fatal assertions return without a value, which a function with a
    // result does not allow.
    EXPECT_TRUE(ornistest::WaitForSignal(reply.get(), &CustomReplyBase::Finished));
    return reply;
}

// Uses the same /test/raw/ prefix as the pattern in AnswerWith, so one name ties a prepared answer
// to its request.
QString RawUrl(const std::string& name)
{
    return QString::fromStdString(Emu().BaseUrl() + "/test/raw/" + name);
}

// Has to be called before the request is sent. The anchors make the pattern match the whole path,
// so "first" yields "^/test/raw/first$" and does not catch longer names. The name goes into the
// pattern unescaped, so keep it to letters, digits and underscores.
void AnswerWith(const std::string& name, const std::string& body)
{
    cloudemu::Fault fault;
    fault.pathRegex = "^/test/raw/" + name + "$";
    fault.rawBody = body;
    Emu().AddFault(fault);
}

// One answer body with the outcome expected from it. The name serves three purposes: the path of
// the answer, the test's name suffix and the text gtest prints for the case.
struct BodyCase
{
    const char* name;
    const char* body;
    bool data;
    // The complete error text, not a prefix; an empty string means the answer counts as a success.
    const wchar_t* error;
};

// gtest finds this function through the argument's namespace and prints the case's name; without
// it, a failure would show the struct's raw bytes.
void PrintTo(const BodyCase& c, std::ostream* os)
{
    *os << c.name;
}

class BoolReplyBodies : public ::testing::TestWithParam<BodyCase>
{
};
} // namespace

// Data and error are both checked because false alone is ambiguous: a refused answer and a
// successful one without a usable bool both give false, and only the error text tells them apart.
TEST_P(BoolReplyBodies, EnvelopeDecidesDataAndError)
{
    const BodyCase& c = GetParam();
    AnswerWith(c.name, c.body);
    QNetworkAccessManager manager;
    auto reply = Fetch<bool>(manager, RawUrl(c.name));
    EXPECT_EQ(reply->GetData(), c.data);
    EXPECT_EQ(reply->GetErrorMessage(), std::wstring(c.error));
}

// The code is compared without regard to case or surrounding spaces, so "  SUCCESS " passes. A
// code that is not text counts as empty: 200 gives "custom code - , message - fine". An array at
// the root leaves both code and message empty. A refused answer drops its data even when that is
// true, while data of the wrong type under a success code gives false without an error. The final
// lambda names the tests, and gtest accepts only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(
    Envelope, BoolReplyBodies,
    ::testing::Values(BodyCase{"success_true", R"({"code":"success","message":"","data":true})", true, L""},
                      BodyCase{"upper_success_no_data", R"({"code":"  SUCCESS ","message":"ok"})", false,
                               L""},
                      BodyCase{"code_number", R"({"code":200,"message":"fine","data":true})", false,
                               L"internal request error: custom code - , message - fine"},
                      BodyCase{"array_body", R"([{"code":"success","data":true}])", false,
                               L"internal request error: custom code - , message - "},
                      BodyCase{"refused", R"({"code":"forbidden","message":"无权限","data":true})", false,
                               L"internal request error: custom code - forbidden, message - 无权限"},
                      BodyCase{"data_not_bool", R"({"code":"success","data":"yes"})", false, L""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReplyFramework, MalformedAndEmptyBodiesGiveTheParserError)
{
    QNetworkAccessManager manager;
    AnswerWith("malformed", "{not json");
    auto malformed = Fetch<bool>(manager, RawUrl("malformed"));
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with this
    // text". The number after the prefix is left open here.
    EXPECT_EQ(malformed->GetErrorMessage().rfind(L"fail to parse response body:error type - ", 0), 0u);
    // 0 is QJsonParseError::NoError, so a parse failure reported with it would mean the parser's
    // error was lost.
    EXPECT_NE(malformed->GetErrorMessage(), L"fail to parse response body:error type - 0");

    cloudemu::Fault empty;
    empty.pathRegex = "^/test/raw/empty$";
    // The empty body is requested through the fault's body kind and not through AnswerWith, which
    // sets rawBody.
    empty.body = cloudemu::Fault::Body::Empty;
    Emu().AddFault(empty);
    auto emptyReply = Fetch<bool>(manager, RawUrl("empty"));
    // An empty document is the parser's "garbage at end" / "illegal value" family, never "no error".
    EXPECT_FALSE(emptyReply->GetErrorMessage().empty());
    EXPECT_EQ(emptyReply->GetErrorMessage().rfind(L"fail to parse response body:error type - ", 0), 0u);
}

// An HTTP failure is reported with the "request error" prefix and its status, unlike a refusal
// inside a 200 answer, which reads "internal request error". Only the prefix is compared, because
// the text after it comes from the network layer.
TEST(ReplyFramework, HttpErrorStatusCarriesCodeAndNetworkText)
{
    cloudemu::Fault fault;
    fault.pathRegex = "^/test/raw/status500$";
    fault.httpStatus = 500;
    Emu().AddFault(fault);
    QNetworkAccessManager manager;
    auto reply = Fetch<std::wstring>(manager, RawUrl("status500"));
    EXPECT_EQ(reply->GetErrorMessage().rfind(L"request error: http code - 500, message - ", 0), 0u)
        << QString::fromStdWString(reply->GetErrorMessage()).toStdString();
    EXPECT_TRUE(reply->GetData().empty());
}

TEST(ReplyFramework, MissingTokenIsRefusedWith401)
{
    QNetworkAccessManager manager;
    // The request is built by hand because Fetch adds the Authorization header to each request it
    // sends.
    QNetworkRequest request(QUrl(QString::fromStdString(
        Emu().BaseUrl() + "/structural/project/demo-project/subject/suite/1001/exist")));
    auto reply = std::make_unique<CustomReply<std::wstring>>();
    reply->SetReply(manager.get(request));
    ASSERT_TRUE(ornistest::WaitForSignal(reply.get(), &CustomReplyBase::Finished));
    EXPECT_EQ(reply->GetErrorMessage().rfind(L"request error: http code - 401, message - ", 0), 0u);
}

TEST(ReplyFramework, NothingListeningGivesHttpCodeZero)
{
    // Take a free port and close it again, so nothing answers there.
    QTcpServer probe;
    // Port 0 lets the system pick a free port, which is read before the probe closes.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    QNetworkAccessManager manager;
    // A refused connection brings no HTTP status at all, and the wrapper reports that as code 0.
    auto reply = Fetch<bool>(manager, QStringLiteral("http://127.0.0.1:%1/nothing").arg(port));
    EXPECT_EQ(reply->GetErrorMessage().rfind(L"request error: http code - 0, message - ", 0), 0u)
        << QString::fromStdWString(reply->GetErrorMessage()).toStdString();
    EXPECT_FALSE(reply->GetData());
}

// A null reply has no finished signal of its own to pass on, so the wrapper has to emit Finished
// itself. A caller waiting for that signal would otherwise wait in vain.
TEST(ReplyFramework, NullReplyFinishesWithItsText)
{
    CustomReply<std::shared_ptr<ISpecification>> reply;
    reply.SetReply(nullptr);
    ASSERT_TRUE(ornistest::WaitForSignal(&reply, &CustomReplyBase::Finished));
    EXPECT_EQ(reply.GetErrorMessage(), L"Reply is null!");
    EXPECT_EQ(reply.GetData(), nullptr);
}

// The number is not converted to "42": data of another type reads as an empty string, and the
// success code keeps the error empty.
TEST(ReplyFramework, StringReplyWithNumberDataIsEmptyWithoutError)
{
    AnswerWith("string_number", R"({"code":"success","data":42})");
    QNetworkAccessManager manager;
    auto reply = Fetch<std::wstring>(manager, RawUrl("string_number"));
    EXPECT_EQ(reply->GetData(), L"");
    EXPECT_EQ(reply->GetErrorMessage(), L"");
}

// Both wrappers stay alive and the first is examined only after the second has finished. A result
// or error held in a place shared by replies of this type would therefore show up in the wrong
// wrapper.
TEST(ReplyFramework, SuccessiveRepliesOfOneTypeSeeOnlyTheirOwnResult)
{
    AnswerWith("first", R"({"code":"broken","message":"first failed"})");
    AnswerWith("second", R"({"code":"success","data":"second value"})");
    QNetworkAccessManager manager;
    auto first = Fetch<std::wstring>(manager, RawUrl("first"));
    auto second = Fetch<std::wstring>(manager, RawUrl("second"));
    EXPECT_EQ(first->GetErrorMessage(),
              L"internal request error: custom code - broken, message - first failed");
    EXPECT_EQ(first->GetData(), L"");
    EXPECT_EQ(second->GetErrorMessage(), L"");
    EXPECT_EQ(second->GetData(), L"second value");
}

TEST(ReplyFramework, FinishedIsEmittedOnceAndHandlersAreReused)
{
    AnswerWith("once", R"({"code":"success","data":true})");
    // The type's name is the key under which the registry files its handler.
    const std::wstring name = ResponseHandlerFactory<bool>::TypeName<bool>();
    IResponseHandler<bool>* const before = ResponseHandlerFactory<bool>::GetHandler(name);
    ASSERT_NE(dynamic_cast<SimpleDataResponseHandler<bool>*>(before), nullptr);
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(RawUrl("once")));
    request.setRawHeader("Authorization", EmulatorEnvironment::kToken);
    CustomReply<bool> reply;
    int finished = 0;
    // Connected before SetReply so that each emission is counted. Fetch is not used here because
    // it hands the wrapper back only after Finished has come.
    QObject::connect(&reply, &CustomReplyBase::Finished, [&]() { ++finished; });
    reply.SetReply(manager.get(request));
    ASSERT_TRUE(ornistest::WaitUntil([&]() { return finished > 0; }));
    // Gives a second emission still waiting in the event queue the chance to arrive before the
    // count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(reply.GetData());
    // The reply was handled by the handler kept in the registry, which is still the one handed out.
    EXPECT_EQ(ResponseHandlerFactory<bool>::GetHandler(name), before);
}

// Looks each handler up by its type name and checks its concrete class with dynamic_cast, which
// gives null both for a missing handler and for one of another class.
TEST(ReplyFramework, RegistryGivesEachResultTypeItsHandler)
{
    using Spec = std::shared_ptr<ISpecification>;
    using Component = std::shared_ptr<IProjectComponent>;
    using Components = std::vector<std::shared_ptr<IProjectComponent>>;
    EXPECT_NE(dynamic_cast<SpecificationResponseHandler*>(
                  ResponseHandlerFactory<Spec>::GetHandler(ResponseHandlerFactory<Spec>::TypeName<Spec>())),
              nullptr);
    EXPECT_NE(dynamic_cast<ProjectComponentResponseHandler*>(ResponseHandlerFactory<Component>::GetHandler(
                  ResponseHandlerFactory<Component>::TypeName<Component>())),
              nullptr);
    EXPECT_NE(dynamic_cast<ProjectComponentsResponseHandler*>(ResponseHandlerFactory<Components>::GetHandler(
                  ResponseHandlerFactory<Components>::TypeName<Components>())),
              nullptr);
    // A registry knows its own result type only.
    EXPECT_EQ(ResponseHandlerFactory<Spec>::GetHandler(L"no such type"), nullptr);
    // The name is a valid type name, but of another result type, so this registry finds nothing
    // under it.
    EXPECT_EQ(ResponseHandlerFactory<Spec>::GetHandler(ResponseHandlerFactory<Spec>::TypeName<Component>()),
              nullptr);
}

// Two layers can lack support for a type, each with its own text: the registry has no handler for
// int, and the simple data handler, when used directly, has no conversion for it. Both return 0,
// so the error text is what marks the failure.
TEST(ReplyFramework, TypesWithoutHandlerReportIt)
{
    std::wstring error;
    EXPECT_EQ(ResponseHandlerFactory<int>::Handle(nullptr, error), 0);
    EXPECT_EQ(error, L"ResponseHandler not found.");

    AnswerWith("simple_int", R"({"code":"success","data":5})");
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(RawUrl("simple_int")));
    request.setRawHeader("Authorization", EmulatorEnvironment::kToken);
    QNetworkReply* reply = manager.get(request);
    // The handler is called directly here, with no wrapper to wait for the answer, so the reply
    // has to be finished first.
    ASSERT_TRUE(ornistest::WaitForSignal(reply, &QNetworkReply::finished));
    SimpleDataResponseHandler<int> handler;
    // The answer is a valid success with data 5, so the 0 comes from the missing conversion and
    // not from the body.
    EXPECT_EQ(handler.Handle(reply, error), 0);
    EXPECT_EQ(error, L"undefined simple data handler.");
    // No wrapper has taken this reply, so the test disposes of it itself.
    reply->deleteLater();
}

TEST(ReplyFramework, RecordHandlersKeepSixtyFourBitIdsExact)
{
    // The first id is above 2^53, the limit up to which a double holds every integer; passed
    // through a double it would become 1234567890123456768. The second record gives its id as text
    // and its placeholder type by name, and both forms have to be understood.
    AnswerWith(
        "legends64",
        R"({"code":"success","data":[{"id":1234567890123456789,"name":"平面","placeholderType":0,"thumbnail":"a/b.png"},)"
        R"({"id":"77","name":"立面","placeholderType":"ELEVATION","thumbnail":""}]})");
    QNetworkAccessManager manager;
    auto reply = Fetch<std::vector<std::shared_ptr<ILegend>>>(manager, RawUrl("legends64"));
    ASSERT_EQ(reply->GetErrorMessage(), L"");
    ASSERT_EQ(reply->GetData().size(), 2u);
    EXPECT_EQ(reply->GetData()[0]->id, 1234567890123456789LL);
    EXPECT_EQ(reply->GetData()[0]->placeholderType, PlaceholderPlan);
    EXPECT_EQ(reply->GetData()[0]->name, L"平面");
    EXPECT_EQ(reply->GetData()[1]->id, 77);
    EXPECT_EQ(reply->GetData()[1]->placeholderType, PlaceholderElevation);
    EXPECT_EQ(reply->GetData()[1]->thumbnail, L"");
}

TEST(ReplyFramework, RecordsLiveAsLongAsTheirReplyAndNoLonger)
{
    // The registry's handler serves every reply of its type: it must not keep the last one's records.
    AnswerWith("kept_records", R"({"code":"success","data":[{"id":5,"name":"平面","placeholderType":0},)"
                               R"({"id":6,"name":"立面","placeholderType":1}]})");
    QNetworkAccessManager manager;
    auto reply = Fetch<std::vector<std::shared_ptr<ILegend>>>(manager, RawUrl("kept_records"));
    ASSERT_EQ(reply->GetErrorMessage(), L"");
    ASSERT_EQ(reply->GetData().size(), 2u);
    // Weak pointers observe the records without keeping them alive, so after reset() they expire
    // only if nothing else still owns the records.
    const std::weak_ptr<ILegend> first = reply->GetData()[0];
    const std::weak_ptr<ILegend> second = reply->GetData()[1];
    EXPECT_EQ(reply->GetData()[1]->name, L"立面");
    // Destroys the wrapper, which has to be the last owner of the records.
    reply.reset();
    EXPECT_TRUE(first.expired());
    EXPECT_TRUE(second.expired());
}

// A handler that reads records straight from the answer's bytes leaves every other answer to QJsonDocument:
// the results and error texts are those of the QJsonDocument path either way.
TEST(ReplyFramework, RecordAnswersReadFromBytesOrThroughTheDocumentAlike)
{
    // One answer with its full error text and the names expected from its records; a failed answer
    // expects no names.
    struct Case
    {
        const char* name;
        const char* body;
        const wchar_t* error;
        std::vector<std::wstring> names; // the specifications' names, in order
    };
    // The cases cover a surrogate pair, a padded code, a lone surrogate that becomes U+FFFD, a
    // repeated key whose last value wins, a refusal, and text after the closing brace. Error type
    // 14 is QJsonParseError::GarbageAtEnd; the record read before the stray x must not be
    // delivered.
    const Case cases[] = {
        {"spec_plain",
         R"({"code":"success","data":[{"name":"DN100"},{"name":"泵😀"}]})",
         L"",
         {L"DN100", L"泵😀"}},
        {"spec_spaced_code", R"({"code":" Success ","data":[{"name":"DN100"}]})", L"", {L"DN100"}},
        {"spec_lone_surrogate", R"({"code":"success","data":[{"name":"a\ud800"}]})", L"", {L"a\uFFFD"}},
        {"spec_double_name", R"({"code":"success","data":[{"name":"first","name":"last"}]})", L"", {L"last"}},
        {"spec_refused",
         R"({"code":"fail","message":"没有","data":[{"name":"x"}]})",
         L"internal request error: custom code - fail, message - 没有",
         {}},
        {"spec_garbage",
         R"({"code":"success","data":[{"name":"x"}]} x)",
         L"fail to parse response body:error type - 14",
         {}},
    };
    QNetworkAccessManager manager;
    for (const Case& c : cases)
    {
        // Adds the case's name to failure messages inside the loop, which would otherwise all
        // point to the same lines.
        SCOPED_TRACE(c.name);
        AnswerWith(c.name, c.body);
        auto reply = Fetch<std::vector<std::shared_ptr<ISpecification>>>(manager, RawUrl(c.name));
        EXPECT_EQ(reply->GetErrorMessage(), c.error);
        // Collecting the names first compares their number, order and text in one step; for a
        // failed answer the list has to stay empty.
        std::vector<std::wstring> names;
        for (const auto& specification : reply->GetData())
            names.push_back(specification->name);
        EXPECT_EQ(names, c.names);
    }
    // Pages of components through their handler: the total, and a version QJsonDocument converts.
    AnswerWith("page_bytes", R"({"code":"success","data":{"total":40,"list":[{"id":"c1","version":3}]}})");
    // Differs from the page before only in the version, written as 3.0. Both spellings have to
    // give version 3.
    AnswerWith("page_document",
               R"({"code":"success","data":{"total":40,"list":[{"id":"c1","version":3.0}]}})");
    for (const char* name : {"page_bytes", "page_document"})
    {
        SCOPED_TRACE(name);
        QNetworkRequest request(QUrl(RawUrl(name)));
        request.setRawHeader("Authorization", EmulatorEnvironment::kToken);
        QNetworkReply* raw = manager.get(request);
        ASSERT_TRUE(ornistest::WaitForSignal(raw, &QNetworkReply::finished));
        // Starts with text so that the later comparison proves a successful Handle clears the
        // error and does not merely leave it untouched.
        std::wstring error = L"unset";
        const auto page =
            ResponseHandlerFactory<IPagedData<std::vector<std::shared_ptr<IProjectComponent>>>>::Handle(
                raw, error);
        raw->deleteLater();
        EXPECT_EQ(error, L"");
        // The count is the answer's total over all pages, 40, and not the number of records in
        // this page, which is 1.
        EXPECT_EQ(page.count, 40);
        ASSERT_EQ(page.data.size(), 1u);
        EXPECT_EQ(page.data[0]->id, L"c1");
        EXPECT_EQ(page.data[0]->version, 3);
    }
}
