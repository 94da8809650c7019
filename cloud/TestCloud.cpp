/*
 * Runs a cloud emulator inside the calling process for tests. Start() finds the seed folder,
 * settles token and state folder, seeds the emulator and only then lets it listen; Stop() ends it
 * and clears up, and the destructor calls Stop(). The state sits in Impl, where an ownership flag
 * decides whether the state folder may be deleted. Addresses and the emulator pointer are handed
 * out only while it runs, but token and project id outlive a stop.
 */
#include "cloud/TestCloud.h"

#include "cloud/EmulatorSeed.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>
#include <vector>

namespace ornisdax::cloudemu
{

namespace
{

namespace fs = std::filesystem;

// An empty folder is ruled out first, as it would test project.json in the working directory. With
// the error_code overload an unreadable path counts as no project and does not throw.
bool HoldsProject(const fs::path& folder)
{
    std::error_code ec;
    return !folder.empty() && fs::is_regular_file(folder / "project.json", ec);
}

// The folders of this library's file and of the running program: the installed data lies at a fixed place
// relative to either (the library in lib/, a program that linked the emulator in statically in bin/).
std::vector<fs::path> InstalledDataCandidates()
{
    std::vector<fs::path> binaries;
    Dl_info info{};
    // dladdr names the binary that contains this very function: the shared library, or the program
    // if linked statically.
    if (dladdr(reinterpret_cast<void*>(&InstalledDataCandidates), &info) != 0 && info.dli_fname &&
        info.dli_fname[0] != '\0')
    {
        binaries.emplace_back(info.dli_fname);
    }
    binaries.emplace_back("/proc/self/exe");
    std::vector<fs::path> candidates;
    for (const auto& binary : binaries)
    {
        std::error_code ec;
        const fs::path resolved = fs::canonical(binary, ec);
        if (ec)
        {
            continue;
        }
        // Either binary may lie in lib/ or bin/, so both offsets are tried, giving up to four
        // candidates. They need not exist; the caller tests each.
        candidates.push_back(resolved.parent_path() / ORNIS_LIB_TO_DATA);
        candidates.push_back(resolved.parent_path() / ORNIS_BIN_TO_DATA);
    }
    return candidates;
}

std::string RandomToken()
{
    std::random_device device;
    std::string token;
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i)
    {
        // Sixteen divides the range of the generator, so the remainder favours no digit; 32 hex
        // digits have room for 128 bits.
        token.push_back(kHex[device() % 16]);
    }
    return token;
}

bool MakeTemporaryFolder(std::string* folder, std::string* error)
{
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec)
    {
        base = "/tmp";
    }
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, which afterwards
    // holds the real path.
    std::string pattern = (base / "ornis-test-cloud-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
    {
        *error = "cannot create a temporary folder below " + base.string();
        return false;
    }
    *folder = pattern;
    return true;
}

bool ReadFile(const fs::path& file, std::string* bytes)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
    {
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    *bytes = text.str();
    return true;
}

} // namespace

class ORNIS_CLOUD_EMULATOR_NO_EXPORT TestCloud::Impl
{
public:
    TestCloudOptions m_options;
    std::string m_token;
    std::string m_projectId;
    std::string m_stateDir;
    // True only for a folder that Start() made itself; it keeps remove_all away from a folder
    // given by the caller.
    bool m_ownsStateDir = false;
    std::unique_ptr<CloudEmulator> m_pEmulator;

    void RemoveOwnStateDir()
    {
        if (m_ownsStateDir)
        {
            std::error_code ec;
            fs::remove_all(m_stateDir, ec);
            m_ownsStateDir = false;
        }
        m_stateDir.clear();
    }
};

TestCloud::TestCloud() : TestCloud(TestCloudOptions()) {}

TestCloud::TestCloud(TestCloudOptions options) : m_pImpl(std::make_unique<Impl>())
{
    m_pImpl->m_options = std::move(options);
}

TestCloud::~TestCloud()
{
    Stop();
}

bool TestCloud::Start(std::string* error)
{
    if (IsRunning())
    {
        return true;
    }
    std::string reason;
    // The steps run in a lambda so that each failure leaves through one place, where cleanup and
    // the error text are handled. An emulator that failed to start is destroyed on leaving it,
    // before its temporary folder is removed.
    const bool ok = [&]()
    {
        const std::string seedDir =
            m_pImpl->m_options.seedDir.empty() ? SampleProjectFolder() : m_pImpl->m_options.seedDir;
        if (seedDir.empty())
        {
            reason = "no sample project found (set ORNIS_DATA_DIR to the folder that holds sample-project)";
            return false;
        }
        std::string json;
        if (!ReadFile(fs::path(seedDir) / "project.json", &json))
        {
            reason = "cannot read " + (fs::path(seedDir) / "project.json").string();
            return false;
        }
        std::string projectId;
        if (!ReadSeedProjectId(json, &projectId, &reason))
        {
            return false;
        }
        // Kept once set, so a restart accepts the same token, even a random one.
        if (m_pImpl->m_token.empty())
        {
            m_pImpl->m_token = m_pImpl->m_options.token.empty() ? RandomToken() : m_pImpl->m_options.token;
        }
        if (m_pImpl->m_options.stateDir.empty())
        {
            if (!MakeTemporaryFolder(&m_pImpl->m_stateDir, &reason))
            {
                return false;
            }
            m_pImpl->m_ownsStateDir = true;
        }
        else
        {
            m_pImpl->m_stateDir = m_pImpl->m_options.stateDir;
        }
        Options options;
        options.stateDir = m_pImpl->m_stateDir;
        options.tokens = {m_pImpl->m_token};
        // Port 0 lets the system pick a free port; BaseUrl() tells which.
        options.port = 0;
        auto emulator = std::make_unique<CloudEmulator>(options);
        // Seeded before it listens, so that no request meets an empty cloud.
        if (!emulator->SeedFromDirectory(seedDir, &reason) || !emulator->Start(&reason))
        {
            return false;
        }
        m_pImpl->m_projectId = projectId;
        m_pImpl->m_pEmulator = std::move(emulator);
        return true;
    }();
    if (!ok)
    {
        m_pImpl->RemoveOwnStateDir();
        if (error)
        {
            *error = reason;
        }
    }
    return ok;
}

void TestCloud::Stop()
{
    // The emulator must be gone before its state folder is deleted.
    if (m_pImpl->m_pEmulator)
    {
        m_pImpl->m_pEmulator->Stop();
        m_pImpl->m_pEmulator.reset();
    }
    m_pImpl->RemoveOwnStateDir();
}

bool TestCloud::IsRunning() const
{
    return m_pImpl->m_pEmulator && m_pImpl->m_pEmulator->IsRunning();
}

std::string TestCloud::BaseUrl() const
{
    return IsRunning() ? m_pImpl->m_pEmulator->BaseUrl() : std::string();
}

std::string TestCloud::StaticBaseUrl() const
{
    return IsRunning() ? m_pImpl->m_pEmulator->StaticBaseUrl() : std::string();
}

std::string TestCloud::Token() const
{
    return m_pImpl->m_token;
}

std::string TestCloud::ProjectId() const
{
    return m_pImpl->m_projectId;
}

CloudEmulator* TestCloud::Emulator()
{
    return IsRunning() ? m_pImpl->m_pEmulator.get() : nullptr;
}

std::string TestCloud::SampleProjectFolder()
{
    // A set variable decides alone: if its folder holds no project, the result is empty and the
    // installed data is not tried.
    if (const char* dataDir = std::getenv("ORNIS_DATA_DIR"); dataDir && dataDir[0] != '\0')
    {
        const fs::path folder = fs::path(dataDir) / "sample-project";
        return HoldsProject(folder) ? folder.string() : std::string();
    }
    for (const auto& data : InstalledDataCandidates())
    {
        const fs::path folder = data / "sample-project";
        if (HoldsProject(folder))
        {
            std::error_code ec;
            // Only tidies the path; on failure the folder already tested is returned as it is.
            const fs::path clean = fs::weakly_canonical(folder, ec);
            return ec ? folder.string() : clean.string();
        }
    }
    const fs::path source = fs::path(ORNIS_SOURCE_DATA_DIR) / "sample-project";
    return HoldsProject(source) ? source.string() : std::string();
}

} // namespace ornisdax::cloudemu
