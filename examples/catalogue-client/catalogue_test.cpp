// The example application's own test: its cloud requests against the emulated component cloud
// (OrnisComponentService::CloudEmulator), started in this process with the sample project.
#include "catalogue.h"

#include <OrnisComponentService/cloud/TestCloud.h>

#include <QCoreApplication>
#include <QString>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
int g_failures = 0;

void Check(bool condition, const char* what)
{
    std::printf("%s: %s\n", condition ? "ok  " : "FAIL", what);
    if (!condition)
        ++g_failures;
}

std::string Utf8(const std::wstring& text)
{
    return QString::fromStdWString(text).toStdString();
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The library keeps its log and store under the product root: a folder of the test's own.
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    setenv("ORNIS_HOME", home.path().toLocal8Bit().constData(), 1);

    ornisdax::cloudemu::TestCloud cloud; // the sample project
    std::string error;
    if (!cloud.Start(&error))
    {
        std::fprintf(stderr, "cannot start the test cloud: %s\n", error.c_str());
        return 1;
    }
    // Read once, when the library's cloud client is first used.
    setenv("ORNIS_STRUCTURE_ENDPOINT", cloud.BaseUrl().c_str(), 1);
    setenv("ORNIS_STATIC_ENDPOINT", cloud.StaticBaseUrl().c_str(), 1);
    setenv("ORNIS_TOKEN", cloud.Token().c_str(), 1);
    Check(cloud.ProjectId() == "demo-project", "the sample project is seeded");

    // The pump of the sample project has two family types in version 2.
    std::vector<SpecificationSummary> specifications;
    std::wstring reason;
    const bool fetched = FetchSpecifications(L"demo-project", L"1001", 2, specifications, reason);
    Check(fetched, ("the specifications arrive " + Utf8(reason)).c_str());
    Check(specifications.size() == 2 && specifications[0].name == L"DN100" &&
              specifications[1].name == L"DN150",
          "they are DN100 and DN150");

    // The cloud saw the request with the signed-in user's token.
    bool sawRequest = false;
    for (const auto& entry : cloud.Emulator()->Journal())
        if (entry.method == "GET" && entry.path == "/structural/project/demo-project/suite/1001/family_types")
            sawRequest = entry.Header("authorization") == cloud.Token();
    Check(sawRequest, "the request carried the token");

    // A refusing cloud gives the application a reason, not an empty list.
    ornisdax::cloudemu::Fault refusal;
    refusal.pathRegex = "/family_types$";
    refusal.httpStatus = 503;
    cloud.Emulator()->AddFault(refusal);
    Check(!FetchSpecifications(L"demo-project", L"1001", 2, specifications, reason) &&
              reason.find(L"503") != std::wstring::npos,
          ("a refusal is a failure with its status: " + Utf8(reason)).c_str());

    cloud.Stop();
    Check(!cloud.IsRunning() && cloud.BaseUrl().empty(), "the cloud stops");
    return g_failures == 0 ? 0 : 1;
}
