// The cost of the file check in a synchronisation that has nothing to do: `ornis-components sync` on a store
// of 10,000 components (a package and a thumbnail each, recorded) against a running emulator whose project
// has no change, against the same sync without the check (the sync's time less the check's own, measured
// alone on the same store in the same rounds).
#include "BenchSupport.h"

#include "cloud/CloudEmulator.h"
#include "platform/datamgmt/ComponentSqlUtils.h"
#include "platform/datamgmt/CrashPoint.h"
#include "platform/datamgmt/OrnisProjectSettingComponent.h"
#include "platform/datamgmt/StoreFileCheck.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace ornisbench;

namespace
{
// Each component gets a package and a thumbnail, so the store holds 20,000 files. The package
// stamp in BuildRoot has room for indices up to 9999.
constexpr int kComponents = 10000;
constexpr int kRounds = 9;
// Highest accepted time of the sync with the check over the sync without it: 240 ms against 200 ms
// gives 1.2 and meets it.
constexpr double kGoalRatio = 1.3;
const char* const kToken = "bench-file-check-token";
// The same id stands as a wide literal in SetSyncSequence and CheckStoreFiles below, so the three
// must change together.
const char* const kProject = "bench-project";

ornis::OrnisProjectSettingComponent MakeComponent(int index)
{
    ornis::OrnisProjectSettingComponent component;
    const std::wstring id = std::to_wstring(300000000 + index);
    component.SetId(id);
    component.SetName(L"Pump " + id);
    component.SetCategoryCode(L"B01");
    component.SetVersion(1);
    component.SetFolderName(L"Pump");
    component.SetFileName(id + L".kub");
    component.SetThumbnailFileName(id + L"_3D.png");
    ornis::OrnisProjectSettingComponentType type;
    type.SetName(L"DN100");
    type.SetTypeId(L"uuid-" + id);
    type.SetFamilyParamTextPart1(L"Nominal diameter=100;");
    component.AddComponentType(type);
    return component;
}

// True only when the file opens and takes every byte. Opening for writing alone empties an
// existing file, and the file closes when it leaves scope.
bool Write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A product root of `kComponents` rows of no project, with their files, the project's sequence at 0.
bool BuildRoot(const QString& home)
{
    // mkpath also creates missing parents. Both folders must exist before the first write, since
    // opening a file does not create its folder.
    QDir().mkpath(home + QStringLiteral("/db"));
    QDir().mkpath(home + QStringLiteral("/3d/Pump"));
    const std::wstring dbPath = (home + QStringLiteral("/db/components.db")).toStdWString();
    std::vector<ornis::OrnisProjectSettingComponent> components;
    components.reserve(kComponents);
    // The loop overwrites the first four bytes with the index, 12 becoming "12--", so no two
    // packages are equal while each stays at 4096 bytes. An index of five digits would make the
    // array grow.
    QByteArray package(4096, 'k');
    QByteArray thumbnail(1024, 't');
    for (int i = 0; i < kComponents; ++i)
    {
        components.push_back(MakeComponent(i));
        const QString base = home + QStringLiteral("/3d/Pump/") + QString::number(300000000 + i);
        package.replace(0, 4, QByteArray::number(i).leftJustified(4, '-'));
        if (!Write(base + QStringLiteral(".kub"), package) ||
            !Write(base + QStringLiteral("_3D.png"), thumbnail))
            return false;
    }
    // The records are pointers into the vector, so they are taken once it is full, and it must
    // stay unchanged until StoreComponents returns.
    std::vector<const ornis::IOrnisProjectSettingComponent*> records;
    for (const auto& c : components)
        records.push_back(&c);
    std::wstring error;
    // The sequence is written only after the rows are stored, because the second call is skipped
    // when the first fails.
    if (!ComponentSqlUtils::StoreComponents(dbPath, records, &error) ||
        !ComponentSqlUtils::SetSyncSequence(dbPath, L"bench-project", 0))
    {
        std::fprintf(stderr, "cannot build the store: %ls\n", error.c_str());
        return false;
    }
    return true;
}
} // namespace

// Exits with 0 when the ratio goal is met, 1 when the setup fails or the goal is missed, and 2
// when the check run in this process fails or finds a problem.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (!ornis::CrashPoint::Enabled())
    {
        std::fprintf(stderr,
                     "the file check benchmark needs a build with ORNIS_TEST_HOOKS=ON (scripts/bench.sh)\n");
        return 1;
    }
    // Holds the emulator's state, the store and the logs. Declared before the emulator, it is
    // destroyed after it, so the folder outlives the server that uses it.
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/ornis-bench-XXXXXX"));
    const std::string base = root.path().toStdString();
    ornisdax::cloudemu::Options options;
    options.stateDir = base + "/cloud";
    options.tokens = {kToken};
    ornisdax::cloudemu::CloudEmulator emulator(options);
    std::string error;
    // The project is seeded with no components and no legends, which leaves the sync nothing to
    // fetch.
    const std::string seed = std::string(R"({"project":{"id":")") + kProject +
                             R"(","name":"bench"},"legends":[],"components":[],"publicLibrary":[]})";
    if (!emulator.Start(&error) || !emulator.SeedProjectJson(seed, base, &error))
    {
        std::fprintf(stderr, "cannot start the emulator: %s\n", error.c_str());
        return 1;
    }
    const QString home = root.path() + QStringLiteral("/home");
    if (!BuildRoot(home))
        return 1;
    const std::map<std::string, std::string> env = {{"ORNIS_STRUCTURE_ENDPOINT", emulator.BaseUrl()},
                                                    {"ORNIS_STATIC_ENDPOINT", ""},
                                                    {"ORNIS_TOKEN", kToken},
                                                    {"ORNIS_USER_ID", "bench"},
                                                    {"ORNIS_DATA_DIR", ORNIS_SOURCE_DATA_DIR},
                                                    {"ORNIS_HOME", home.toStdString()},
                                                    {"ORNIS_LOG_FILE", base + "/sync.log"},
                                                    {"ORNIS_TEST_SKIP_FILE_CHECK", ""}};
    // The two environments differ in the skip variable alone, so a difference in time between the
    // two kinds of run comes from the check.
    std::map<std::string, std::string> without = env;
    without["ORNIS_TEST_SKIP_FILE_CHECK"] = "1";
    const std::vector<std::string> sync = {ORNIS_CLI_PATH, "sync", "--project", kProject};
    // The first run binds the store to the emulator and records the files it finds; the second runs warm.
    for (int warm = 0; warm < 2; ++warm)
    {
        const ChildRun run = RunChild(sync, env, base + "/sync.out");
        if (run.exitCode != 0)
        {
            std::fprintf(stderr, "the no-op sync failed (exit %d), see %s/sync.out\n", run.exitCode,
                         base.c_str());
            return 1;
        }
    }
    // Both sides are whole child processes, start-up included. Alternating them spreads a drift in
    // machine load over both.
    const auto [withMs, withoutMs] = Interleaved(
        kRounds, [&]() { return RunChild(sync, env, base + "/sync.out").wallMs; },
        [&]() { return RunChild(sync, without, base + "/sync.out").wallMs; });

    // The check alone, in this process on the same store, for the record.
    const std::wstring dbPath = (home + QStringLiteral("/db/components.db")).toStdWString();
    const std::wstring folder3D = (home + QStringLiteral("/3d")).toStdWString();
    // Shared by all rounds; the counts printed below are those it holds after the last one.
    ornis::localdb::FileCheckResult result;
    std::wstring checkError;
    std::vector<double> alone;
    for (int round = 0; round < kRounds; ++round)
        alone.push_back(TimeMs(
            [&]()
            {
                // A failed check or a reported problem ends the process, since a time taken on a
                // damaged store would not describe a sync with nothing to do.
                if (!ornis::localdb::CheckStoreFiles(dbPath, folder3D, L"bench-project",
                                                     ornis::localdb::FileCheckDepth::Quick, false, result,
                                                     checkError) ||
                    !result.problems.empty())
                    std::exit(2);
            }));
    std::printf("== file check of a no-op sync (medians of %d rounds)\n", kRounds);
    char note[160];
    std::snprintf(note, sizeof note, "%lld files, %lld read; the check alone %.1f ms",
                  static_cast<long long>(result.filesChecked), static_cast<long long>(result.digestsComputed),
                  Median(alone));
    PrintInfoRow("no-op sync at 10,000 components, its file check", note);
    // Only this ratio decides the exit code; the time of the check alone is printed for
    // information.
    const bool met = PrintRatioRow("no-op sync at 10,000 components (with / without check)", withMs,
                                   withoutMs, "ms", kGoalRatio);
    return met ? 0 : 1;
}
