// Catalogue requests through the cloud client against raw Qt (QNetworkAccessManager + QJsonDocument) on the
// same URL and headers, sequential and 16 in flight, served by a fast loopback server that answers with the
// emulator's body; then one request on a reused connection to the emulator itself, against curl.
// `bench_requests --instructions N` instead runs N sequential requests each way under callgrind
// (scripts/callgrind-requests.sh), one dump per way: instruction counts are steady on a loaded machine.
// `bench_requests --only client|raw N` runs N sequential requests one way alone, for strace or perf.
#include "BenchSupport.h"

#include "ComponentSvcs/ProjectCloudComponentService.h"
#include "cloud/CloudEmulator.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryDir>
#include <QtGlobal>

#include <httplib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

namespace ornisdax
{
// The cloud client reads its endpoint once; the benchmark points it at the emulator for the second part.
class ProjectCloudComponentServiceTestAccess
{
public:
    static void SetStructureEndPoint(const QString& endPoint)
    {
        ProjectCloudComponentService::Get()->m_structureEndPoint = endPoint;
    }
};
} // namespace ornisdax

using namespace ornisbench;

namespace
{
const char* const kToken = "bench-token-77d2a1";
constexpr int kPerRound = 250;
constexpr int kRounds = 8;

// Runs `count` requests, `inFlight` at a time; `issue` starts one and calls its argument when it is done.
double RunRequests(int count, int inFlight, const std::function<void(std::function<void()>)>& issue)
{
    QEventLoop loop;
    int started = 0;
    int finished = 0;
    std::function<void()> next;
    next = [&]()
    {
        if (started >= count)
            return;
        ++started;
        issue(
            [&]()
            {
                ++finished;
                if (finished == count)
                    loop.quit();
                else
                    next();
            });
    };
    const double start = NowMs();
    for (int i = 0; i < inFlight; ++i)
        next();
    if (finished < count)
        loop.exec();
    return (NowMs() - start) / count;
}

void IssueThroughClient(const std::function<void()>& done)
{
    auto* reply =
        ornisdax::ProjectCloudComponentService::Get()->GetSpecifications(L"demo-project", L"1001", 2);
    QObject::connect(reply, &ornisdax::CustomReplyBase::Finished,
                     [reply, done]()
                     {
                         if (!reply->GetErrorMessage().empty() || reply->GetData().empty())
                         {
                             std::fprintf(stderr, "request failed: %ls\n", reply->GetErrorMessage().c_str());
                             std::exit(2);
                         }
                         reply->deleteLater();
                         done();
                     });
}

std::function<void(std::function<void()>)> RawQt(QNetworkAccessManager& manager, const QString& url)
{
    return [&manager, url](const std::function<void()>& done)
    {
        QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
        request.setRawHeader("Authorization", kToken);
        QNetworkReply* reply = manager.get(request);
        QObject::connect(reply, &QNetworkReply::finished,
                         [reply, done]()
                         {
                             const QJsonDocument document = QJsonDocument::fromJson(reply->readAll());
                             if (reply->error() != QNetworkReply::NoError ||
                                 document.object().value(QStringLiteral("data")).toArray().isEmpty())
                                 std::exit(3);
                             reply->deleteLater();
                             done();
                         });
    };
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/ornis-bench-XXXXXX"));
    qputenv("ORNIS_HOME", root.path().toUtf8());
    qputenv("ORNIS_LOG_FILE", (root.path() + QStringLiteral("/logs/bench.log")).toUtf8());
    qputenv("ORNIS_TOKEN", kToken);
    qputenv("ORNIS_USER_ID", "bench-user");

    ornisdax::cloudemu::Options options;
    options.stateDir = (root.path() + QStringLiteral("/cloud")).toStdString();
    options.tokens = {kToken};
    ornisdax::cloudemu::CloudEmulator emulator(options);
    std::string error;
    if (!emulator.Start(&error) ||
        !emulator.SeedFromDirectory(std::string(ORNIS_SOURCE_DATA_DIR) + "/sample-project", &error))
    {
        std::fprintf(stderr, "emulator: %s\n", error.c_str());
        return 1;
    }
    const std::string target = "/structural/project/demo-project/suite/1001/family_types?version=2";
    httplib::Client probe("127.0.0.1", emulator.Port());
    const auto answer = probe.Get(target.c_str(), {{"Authorization", kToken}});
    if (!answer || answer->status != 200)
        return 1;
    const std::string body = answer->body;

    // The fast peer server: the emulator's answer, with TCP_NODELAY and nothing else to do.
    httplib::Server fast;
    fast.set_tcp_nodelay(true);
    fast.Get(".*", [&body](const httplib::Request&, httplib::Response& response)
             { response.set_content(body, "application/json; charset=utf-8"); });
    const int fastPort = fast.bind_to_any_port("127.0.0.1");
    std::thread fastThread([&fast]() { fast.listen_after_bind(); });
    const QString fastBase = QStringLiteral("http://127.0.0.1:%1").arg(fastPort);
    qputenv("ORNIS_STRUCTURE_ENDPOINT", fastBase.toUtf8());

    // Instruction counts: the same loops, each between a reset and a dump of callgrind's counters.
    if (argc == 3 && std::strcmp(argv[1], "--instructions") == 0)
    {
        const int count = std::max(1, std::atoi(argv[2]));
        QNetworkAccessManager rawManager;
        const auto raw = RawQt(rawManager, fastBase + QString::fromStdString(target));
        RunRequests(50, 1, IssueThroughClient);
        RunRequests(50, 1, raw);
        CALLGRIND_ZERO_STATS;
        RunRequests(count, 1, IssueThroughClient);
        CALLGRIND_DUMP_STATS_AT("client");
        RunRequests(count, 1, raw);
        CALLGRIND_DUMP_STATS_AT("raw");
        fast.stop();
        fastThread.join();
        emulator.Stop();
        return 0;
    }

    // One way alone, sequential (for strace, perf and the like): `--only client|raw N`.
    if (argc == 4 && std::strcmp(argv[1], "--only") == 0)
    {
        const int count = std::max(1, std::atoi(argv[3]));
        QNetworkAccessManager rawManager;
        const bool client = std::strcmp(argv[2], "client") == 0;
        const auto way = client ? std::function<void(std::function<void()>)>(IssueThroughClient)
                                : RawQt(rawManager, fastBase + QString::fromStdString(target));
        RunRequests(50, 1, way);
        std::printf("%s: %.4f ms per request\n", client ? "client" : "raw", RunRequests(count, 1, way));
        fast.stop();
        fastThread.join();
        emulator.Stop();
        return 0;
    }

    std::printf("== requests (%d requests each way, medians of %d interleaved rounds)\n", kPerRound * kRounds,
                kRounds);
    bool met = true;
    QNetworkAccessManager rawManager;
    const auto raw = RawQt(rawManager, fastBase + QString::fromStdString(target));
    for (const int inFlight : {1, 16})
    {
        RunRequests(50, inFlight, IssueThroughClient); // connections up, handlers created
        RunRequests(50, inFlight, raw);
        const auto [project, peer] = Interleaved(
            kRounds, [&]() { return RunRequests(kPerRound, inFlight, IssueThroughClient); },
            [&]() { return RunRequests(kPerRound, inFlight, raw); });
        const std::string row = inFlight == 1 ? "catalogue request, sequential, vs raw Qt"
                                              : "catalogue request, 16 in flight, vs raw Qt";
        met = PrintRatioRow(row.c_str(), project, peer, "ms", 1.1) && met;
    }

    // One request on a reused connection to the emulator.
    ornisdax::ProjectCloudComponentServiceTestAccess::SetStructureEndPoint(
        QString::fromStdString(emulator.BaseUrl()));
    RunRequests(20, 1, IssueThroughClient);
    std::vector<double> client;
    for (int i = 0; i < kRounds; ++i)
        client.push_back(RunRequests(100, 1, IssueThroughClient));
    const double clientMs = Median(client);
    // curl fetching the URL 100 times on one connection; its start-up is spread over the hundred.
    std::vector<std::string> curl = {"curl",      "-s", "-o",
                                     "/dev/null", "-H", std::string("Authorization: ") + kToken};
    for (int i = 0; i < 100; ++i)
        curl.push_back(emulator.BaseUrl() + target);
    std::vector<double> curlMs;
    for (int i = 0; i < kRounds; ++i)
        curlMs.push_back(RunChild(curl, {}).wallMs / 100);
    char note[96];
    std::snprintf(note, sizeof note, "(curl on one connection: %.3f ms)", Median(curlMs));
    met = PrintBoundRow("request on a reused connection to the emulator", clientMs, "ms", 2.0, note) && met;

    fast.stop();
    fastThread.join();
    emulator.Stop();
    return met ? 0 : 1;
}
