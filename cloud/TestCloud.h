#pragma once

// A component cloud for an application's own tests: the emulator of CloudEmulator.h in this process, on a
// free port of 127.0.0.1, seeded with the sample project or a seed folder, accepting one token, its state in
// a temporary folder that Stop() removes. Link OrnisComponentService::CloudEmulator (pkg-config:
// OrnisCloudEmulator). The library finds the cloud through the environment, read when the cloud client is
// first created:
//
//     ornisdax::cloudemu::TestCloud cloud; // the sample project, "demo-project"
//     std::string error;
//     if (!cloud.Start(&error))
//         FAIL() << error;
//     setenv("ORNIS_STRUCTURE_ENDPOINT", cloud.BaseUrl().c_str(), 1);
//     setenv("ORNIS_STATIC_ENDPOINT", cloud.StaticBaseUrl().c_str(), 1);
//     setenv("ORNIS_TOKEN", cloud.Token().c_str(), 1);
//     ... ornisdax::ProjectCloudComponentService::Get() ...
//     cloud.Emulator()->Journal(); // what the application sent
//     cloud.Stop();

#include "OrnisCloudEmulatorExport.h"
#include "cloud/CloudEmulator.h"

#include <memory>
#include <string>

namespace ornisdax::cloudemu
{

struct ORNIS_CLOUD_EMULATOR_EXPORT TestCloudOptions
{
    // A folder in the seed layout (docs/cloud-api.md, "Seed format": project.json and the files it names);
    // empty: the sample project shipped with the library (TestCloud::SampleProjectFolder()).
    std::string seedDir;
    // Where the cloud keeps its state; empty: a new temporary folder, removed by Stop(). A folder given here
    // is kept, and a project it holds already keeps its state instead of being seeded again.
    std::string stateDir;
    // The one token the cloud accepts ("Authorization"); empty: a random one, see Token().
    std::string token;
};

class ORNIS_CLOUD_EMULATOR_EXPORT TestCloud
{
public:
    TestCloud();
    explicit TestCloud(TestCloudOptions options);
    ~TestCloud(); // stops the cloud
    TestCloud(const TestCloud&) = delete;
    TestCloud& operator=(const TestCloud&) = delete;

    // Seeds the cloud and starts it; returns when it listens. False, with the reason in `error`, when the
    // seed cannot be read or the cloud cannot start; nothing is left running then. True at once when running.
    bool Start(std::string* error = nullptr);
    // Stops the cloud, cutting requests in flight, and removes a temporary state folder. Start() may follow.
    void Stop();
    bool IsRunning() const;

    // "http://127.0.0.1:<port>": the structure endpoint base (ORNIS_STRUCTURE_ENDPOINT). Empty when stopped.
    std::string BaseUrl() const;
    // BaseUrl() + "/static": the static-resource endpoint base (ORNIS_STATIC_ENDPOINT). Empty when stopped.
    std::string StaticBaseUrl() const;
    // The token the cloud accepts (ORNIS_TOKEN); set from the first Start() on.
    std::string Token() const;
    // The id of the seeded project ("demo-project" for the sample project); set from the first Start() on.
    std::string ProjectId() const;
    // The emulator itself, for the journal of received requests, faults and further seeding; null when
    // stopped.
    CloudEmulator* Emulator();

    // The sample project shipped with the library: <ORNIS_DATA_DIR>/sample-project when that variable is set,
    // else share/ornis-components/sample-project of the installation, else the one of the source tree this
    // library was built from. Empty when there is none.
    static std::string SampleProjectFolder();

private:
    class Impl;
    std::unique_ptr<Impl> m_pImpl;
};

} // namespace ornisdax::cloudemu
