#include "platform/datamgmt/PullRun.h"

#include "platform/basealgo/BaseCommonUtils.h"
#include "platform/category/OrnisCategoryInfoUtilsHandler.h"
#include "platform/datamgmt/CloudComponentRecord.h"
#include "platform/datamgmt/ComponentCommonUtils.h"
#include "platform/datamgmt/ComponentFileUtils.h"
#include "platform/datamgmt/ComponentHttpUtils.h"
#include "platform/datamgmt/ComponentStoreWrite.h"
#include "platform/datamgmt/CrashPoint.h"
#include "platform/datamgmt/OrnisProjectSettingComponent.h"
#include "platform/datamgmt/PullRecords.h"
#include "platform/datamgmt/PullRoutes.h"
#include "platform/datamgmt/PullStaging.h"
#include "platform/datamgmt/PullTransport.h"
#include "platform/datamgmt/PullWorkers.h"
#include "platform/modelling/KubPackage.h"
#include "platform/modelling/StringUtil.h"
#include "platform/quil/QuilProgressBar.h"
#include "platform/settings/OrnisFilePathSettings.h"

#include <QScopeGuard>
#include <QString>
#include <QUuid>
#include <QtGlobal>

#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

namespace ornis::pull
{
using localdb::Database;
using localdb::Statement;
using localdb::Transaction;

namespace
{
bool FilesPresent(const StoredRow& row, const std::wstring& folder3D, const std::wstring& folder2D)
{
    for (const auto& name : {row.fileName, row.thumbnailFileName})
    {
        if (!name.empty() && !ComponentFileUtils::Exists(ComponentFilePath(folder3D, row.folderName, name)))
            return false;
    }
    for (const auto& legend : row.legendPaths)
    {
        if (!legend.empty() && !ComponentFileUtils::Exists(folder2D + L"\\" + legend))
            return false;
    }
    return true;
}

struct FetchedComponent
{
    std::wstring id;
    int version = 0;
    bool existed = false;
    std::unique_ptr<StoredRow> old; // the row it replaces; none for a new one (a first pull has thousands)
    std::unique_ptr<OrnisProjectSettingComponent> record;
};

// What the report says of a written row.
struct PulledComponent
{
    std::wstring id;
    int version = 0;
    bool existed = false;
};

enum class FileRole
{
    Package,
    Thumbnail,
    Legend
};

struct PlannedDownload
{
    std::wstring url;
    std::size_t move = 0; // its move into place
    std::wstring target;
    std::size_t fetch = 0; // the component it belongs to (packages and thumbnails)
    FileRole role = FileRole::Legend;
};

std::wstring T(const Json::Value& value)
{
    return CloudComponentRecord::Text(value);
}

void Report(quil::QuilProgressBar* pProgress, int64_t done, int64_t total, int64_t bytes, const wchar_t* text)
{
    if (!pProgress)
        return;
    quil::QuilProgress progress;
    progress.itemsDone = done;
    progress.itemsTotal = total;
    progress.bytesDone = bytes;
    progress.text = text;
    pProgress->Update(progress);
}

bool Fail(ComponentPullReport& report, const std::wstring& text)
{
    report.error = text;
    return false;
}

std::wstring ReplaceAll(std::wstring text, const std::wstring& from, const std::wstring& to)
{
    for (std::size_t at = text.find(from); !from.empty() && at != std::wstring::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Components whose records and rows one batch of a pull holds. Tests of pulls in several batches ask for
// smaller ones with ORNIS_TEST_PULL_BATCH (inert unless set).
constexpr std::size_t kRowsPerBatch = 1000;

std::size_t RowsPerBatch()
{
    const char* text = std::getenv("ORNIS_TEST_PULL_BATCH");
    if (!text || !*text)
        return kRowsPerBatch;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return end && *end == '\0' && value > 0 && static_cast<std::size_t>(value) < kRowsPerBatch
               ? static_cast<std::size_t>(value)
               : kRowsPerBatch;
}

bool Exec(Statement& statement)
{
    statement.Step();
    return !statement.Failed();
}
} // namespace

PullRun::PullRun(std::wstring projectId, quil::QuilProgressBar* pProgress)
    : m_projectId(std::move(projectId)), m_pProgress(pProgress)
{
}

void RecoverInterruptedPull(const std::wstring& projectId)
{
    // Nothing to settle without a staging folder, which a pull removes once it is done: no store is opened.
    const std::wstring folder = OrnisFilePathSettings::GetProjectPullStagingFolderPath(projectId);
    if (folder.empty() || !ComponentFileUtils::Exists(folder))
        return;
    Database db;
    std::wstring error;
    int64_t sequence = 0;
    std::wstring token;
    if (!db.Open(OrnisFilePathSettings::GetTemporaryProjectDBFilePath(projectId), true, error) ||
        !ReadSyncState(db, projectId, sequence, token))
        return;
    PullStaging::Recover(folder, token);
}

RecordsAhead::~RecordsAhead()
{
    if (m_thread.joinable())
        m_thread.join();
}

void RecordsAhead::Start(std::vector<ComponentRecords> wanted, const std::wstring& projectId, int workers)
{
    if (wanted.empty() || m_thread.joinable())
        return;
    m_records = std::move(wanted);
    m_ok = false;
    try
    {
        // Off the caller's thread: no progress from it, and no reads of the store (a cloud without the
        // batched route then reads every legend list).
        m_thread = std::thread(
            [this, projectId, workers]()
            {
                PullRecords reader(m_transport, projectId,
                                   WorkersFor(m_records.size(), kRecordsPerWorker, workers));
                std::wstring ignored; // a failure only means the batch reads them itself
                m_ok = reader.Fetch(
                    m_records, [] { return LegendsFromDetail(); }, [] {}, ignored);
            });
    }
    catch (const std::system_error&)
    {
        m_records.clear(); // no thread to spare: the batch reads its own
    }
}

void RecordsAhead::TakeInto(std::vector<ComponentRecords>& records, std::vector<std::size_t>& missing)
{
    missing.clear();
    if (m_thread.joinable())
        m_thread.join();
    std::map<std::wstring, std::size_t> aheadOf;
    for (std::size_t index = 0; m_ok && index < m_records.size(); ++index)
        aheadOf.emplace(m_records[index].id, index);
    for (std::size_t index = 0; index < records.size(); ++index)
    {
        const auto found = aheadOf.find(records[index].id);
        if (found != aheadOf.end() && m_records[found->second].version == records[index].version)
            records[index] = std::move(m_records[found->second]);
        else
            missing.push_back(index);
    }
    m_records.clear();
    m_ok = false;
}

bool PullRun::Run(const ChangeMap& changes, int64_t sequence, std::map<std::wstring, int>& written,
                  ComponentPullReport& report, RecordsAhead* pAhead)
{
    const std::wstring dbPath = OrnisFilePathSettings::GetTemporaryProjectDBFilePath(m_projectId);
    const std::wstring folder3D = OrnisFilePathSettings::GetCurrentProduct3DFolderPath();
    const std::wstring folder2D = OrnisFilePathSettings::GetCurrentProduct2DFolderPath();
    Database db;
    std::wstring openError;
    if (!db.Open(dbPath, true, openError))
        return Fail(report, openError);

    // 1. What to do with each change.
    localdb::ReadTransaction planReads(db);
    std::vector<FetchedComponent> toFetch;
    std::vector<StoredRow> removals;
    std::map<std::wstring, int> settled; // nothing to do up to this version
    std::map<std::wstring, CloudChange> heldBack;
    // Components left out of this pull, with why: their change is kept pending with the held-back ones.
    std::map<std::wstring, std::wstring> refused;
    for (const auto& entry : changes)
    {
        StoredRow row;
        bool found = false;
        if (!ReadRow(db, m_projectId, entry.first, row, found))
            return Fail(report, db.LastError());
        const CloudChange& change = entry.second;
        if (found && row.dirtyFlag != 0)
        {
            // A change the local edit was made on top of is no change; any other waits for the mark.
            if (!IsAgreedChange(row, change))
                heldBack[entry.first] = change;
            continue;
        }
        // No file of a row whose paths leave their folders is removed or replaced.
        const std::wstring pathProblem = found ? RowPathProblem(row) : std::wstring();
        if (!pathProblem.empty())
        {
            heldBack[entry.first] = change;
            refused[entry.first] = pathProblem;
            continue;
        }
        if (change.kind == ChangeKind::Deleted)
        {
            if (found)
                removals.push_back(row);
            else
                settled[entry.first] = INT32_MAX;
            continue;
        }
        // Agreed already: nothing to fetch, unless a file the row names is missing (then its own version
        // again); never an older version than the row's.
        if (found && IsAgreedChange(row, change) &&
            (change.version < row.version || FilesPresent(row, folder3D, folder2D)))
        {
            settled[entry.first] = row.version;
            continue;
        }
        FetchedComponent fetch;
        fetch.id = entry.first;
        fetch.version = change.version;
        fetch.existed = found;
        if (found)
            fetch.old = std::make_unique<StoredRow>(std::move(row));
        toFetch.push_back(std::move(fetch));
    }

    planReads.End();
    const CloudAccess access = CloudAccess::FromProduct();
    CloudTransport transport(access);
    const int workers = PullConcurrency();
    std::wstring error;

    // 2. The records of the components to bring in. The legend list (route 4) is read only when the detail
    // names a legend the store does not know with its image in place: legends are shared by many components.
    struct KnownLegend
    {
        std::wstring name;
        std::wstring relative; // image path below the 2D folder, ".png" included
    };
    // Only a cloud without the batched record route needs them: read then, on this thread.
    auto knownLegendsReader = [&]() -> LegendsFromDetail
    {
        auto spKnown = std::make_shared<std::map<std::wstring, KnownLegend>>();
        localdb::ReadTransaction legendReads(db);
        Statement legends;
        if (!db.Prepare("SELECT legend_id, name, image_path FROM placeholder_legends", legends))
            return LegendsFromDetail(); // every legend list is read then
        const std::wstring prefix = folder2D + L"\\";
        while (legends.Step())
        {
            const std::wstring imagePath = legends.Text(2);
            if (imagePath.compare(0, prefix.size(), prefix) == 0 &&
                ComponentFileUtils::Exists(imagePath + L".png"))
                (*spKnown)[legends.Text(0)] = {legends.Text(1), imagePath.substr(prefix.size()) + L".png"};
        }
        // The detail's legend slots as a legend list when every one is known; false when the list must be
        // read.
        return [spKnown](const Json::Value& detail, Json::Value& list)
        {
            list = Json::Value(Json::arrayValue);
            const char* const slotKeys[] = {"planLegend", "elevationLegend", "profileLegend"};
            for (int type = 0; type < 3; ++type)
            {
                const Json::Value& slot = detail[slotKeys[type]];
                if (!slot.isObject())
                    return false;
                const std::wstring id = T(slot["id"]);
                if (id.empty())
                    continue;
                const auto known = spKnown->find(id);
                if (known == spKnown->end())
                    return false;
                Json::Value legend(Json::objectValue);
                legend["id"] = slot["id"];
                legend["name"] = brel::StringUtil::ToString(known->second.name);
                legend["placeholderType"] = type;
                legend["thumbnail"] = slot["path"];
                list.append(legend);
            }
            return true;
        };
    };
    std::atomic<int64_t> received{0};
    std::atomic<int64_t> filesDone{0};
    int64_t filesTotal = 0;
    int64_t recordsDone = 0; // of the batches before
    const int64_t recordsTotal = static_cast<int64_t>(toFetch.size());
    ornis::IOrnisCategoryInfoUtils* pUtils = ornis::OrnisCategoryInfoUtilsHandler::Get().GetUtils();
    // Without the catalogue every component would be refused for its category: the cause is the catalogue.
    if (!pUtils && !toFetch.empty())
        return Fail(report, ornis::OrnisCategoryInfoUtilsHandler::Get().GetUnavailableReason());
    std::map<std::wstring, std::wstring> legendPathById; // relative image path chosen per legend id
    std::vector<PulledComponent> pulled;                 // the rows written, batch after batch

    // The records of the next batch, read while this one's files download; the caller's when it keeps them
    // for the next run.
    RecordsAhead ownAhead(transport);
    RecordsAhead& ahead = pAhead ? *pAhead : ownAhead;
    auto recordsOf = [&](std::size_t first, std::size_t count)
    {
        std::vector<ComponentRecords> items(count);
        for (std::size_t index = 0; index < count; ++index)
        {
            items[index].id = toFetch[first + index].id;
            items[index].version = toFetch[first + index].version;
        }
        return items;
    };
    const std::size_t rowsPerBatch = RowsPerBatch();

    // Steps 2 to 6 for the fetches [first, first + count): their records, files and rows, in a transaction
    // of their own. The last batch also writes the removals, the pending changes and the sequence.
    auto pullBatch = [&](std::size_t first, std::size_t count, bool last)
    {
        // The cloud's records of each fetch, same order.
        std::vector<ComponentRecords> records = recordsOf(first, count);
        {
            std::vector<std::size_t> missing;
            ahead.TakeInto(records, missing);
            std::vector<ComponentRecords> toRead;
            toRead.reserve(missing.size());
            for (const std::size_t index : missing)
                toRead.push_back(std::move(records[index]));
            PullRecords reader(transport, m_projectId, WorkersFor(toRead.size(), kRecordsPerWorker, workers));
            auto recordsTick = [&]()
            {
                Report(m_pProgress,
                       recordsDone + static_cast<int64_t>(records.size() - missing.size()) + reader.Done(),
                       recordsTotal, 0, L"reading component records");
            };
            if (!toRead.empty() && !reader.Fetch(toRead, knownLegendsReader, recordsTick, error))
                return Fail(report, error);
            for (std::size_t i = 0; i < missing.size(); ++i)
                records[missing[i]] = std::move(toRead[i]);
        }
        recordsDone += static_cast<int64_t>(count);
        std::vector<FetchedComponent> fetches;
        fetches.reserve(count);
        for (std::size_t index = first; index < first + count; ++index)
            fetches.push_back(std::move(toFetch[index]));
        // Leaves the components whose records cannot be taken out of the pull, in the same order for the
        // three lists; their changes stay pending.
        std::vector<const ornis::IOrnisCategoryInfo*> categories(fetches.size(), nullptr);
        auto leaveOutRefused = [&]()
        {
            std::size_t kept = 0;
            for (std::size_t index = 0; index < fetches.size(); ++index)
            {
                if (!records[index].refusal.empty())
                {
                    heldBack[fetches[index].id] = changes.at(fetches[index].id);
                    refused[fetches[index].id] = records[index].refusal;
                    continue;
                }
                if (kept != index)
                {
                    fetches[kept] = std::move(fetches[index]);
                    records[kept] = std::move(records[index]);
                    categories[kept] = categories[index];
                }
                ++kept;
            }
            fetches.resize(kept);
            records.resize(kept);
            categories.resize(kept);
        };
        leaveOutRefused();
        PullStaging staging(OrnisFilePathSettings::GetProjectPullStagingFolderPath(m_projectId),
                            QUuid::createUuid().toString(QUuid::WithoutBraces).toStdWString());
        if (!staging.Prepare(error))
            return Fail(report, error);
        bool stagingSettled = false;
        const auto discardStaging = qScopeGuard(
            [&]()
            {
                if (!stagingSettled)
                    staging.Discard();
            });

        // 3. Store records and the files they name. No name from the cloud reaches a path unchecked, and no
        // file that another row names is ever replaced.
        localdb::ReadTransaction conversionReads(db);
        std::vector<PlannedDownload> downloads; // packages first, then thumbnails and legend images
        std::vector<PlannedDownload> images;
        std::set<std::wstring> targets;
        std::map<std::wstring, OrnisComponentPlaceHolderInfo> legendRows;
        Statement legendById;
        Statement legendByPath;
        if (!db.Prepare("SELECT image_path FROM placeholder_legends WHERE legend_id = ?1", legendById) ||
            !db.Prepare("SELECT 1 FROM placeholder_legends WHERE image_path = ?1 AND legend_id <> ?2",
                        legendByPath))
            return Fail(report, db.LastError());
        // The rows themselves need nothing but their own records: built side by side.
        auto buildRecord = [&](std::size_t index, std::wstring& taskError)
        {
            ComponentRecords& item = records[index];
            const std::wstring& categoryCode = item.categoryCode;
            const ornis::IOrnisCategoryInfo* pCategory =
                pUtils ? pUtils->FindCategory(categoryCode) : nullptr;
            if (!pCategory)
            {
                item.refusal = L"component " + item.id + L" has the unknown category \"" +
                               ornis::BaseCommonUtils::PrintableText(categoryCode) + L"\"";
                return true;
            }
            auto record = std::make_unique<OrnisProjectSettingComponent>();
            record->SetId(item.id);
            record->SetName(item.name);
            record->SetCategoryCode(categoryCode);
            record->SetVersion(item.version);
            record->SetPublicComponentId(QString::fromStdWString(item.publicComponentId).toLongLong());
            record->SetExtraText(item.extraText);
            record->SetFolderName(pCategory->GetTableName());
            record->SetStoreTag(sequence < 0 ? 0 : sequence);
            record->SetDirtyFlag(0);
            if (!item.typesFault.empty())
            {
                taskError = item.typesFault;
                return false;
            }
            CloudComponentRecord::FillComponentTypes(item.types, *pCategory, *record);
            fetches[index].record = std::move(record);
            categories[index] = pCategory;
            return true;
        };
        if (!RunTasks(
                fetches.size(), WorkersFor(fetches.size(), kConversionsPerWorker, workers), buildRecord,
                [] {}, error))
            return Fail(report, error);
        leaveOutRefused();
        // Components refused once their files are planned: set here and by the download workers (one worker
        // per package), read once they are done.
        std::vector<std::wstring> lateRefusals(fetches.size());
        // What each component's first-choice file names are, where they lead and whether something is there
        // already, worked out side by side; the choice itself follows in order.
        struct FirstChoice
        {
            std::wstring base;
            std::wstring thumbnailUrl;
            std::wstring packageTarget;
            std::wstring thumbnailTarget;
            bool packageExists = false;
            bool thumbnailExists = false;
        };
        std::vector<FirstChoice> choices(fetches.size());
        auto chooseFirst = [&](std::size_t index, std::wstring&)
        {
            FirstChoice& choice = choices[index];
            const std::wstring folder = categories[index]->GetTableName();
            choice.base =
                CloudComponentRecord::FileBaseName(fetches[index].record->GetName(), records[index].id);
            choice.thumbnailUrl = PullRoutes::StaticResource(access.staticBase, records[index].thumbnailPath);
            choice.packageTarget = ComponentFilePath(folder3D, folder, choice.base + L".kub");
            choice.thumbnailTarget = ComponentFilePath(folder3D, folder, choice.base + L"_3D.png");
            choice.packageExists =
                !choice.packageTarget.empty() && PullStaging::TargetExists(choice.packageTarget);
            choice.thumbnailExists =
                !choice.thumbnailTarget.empty() && PullStaging::TargetExists(choice.thumbnailTarget);
            return true;
        };
        if (!RunTasks(
                fetches.size(), WorkersFor(fetches.size(), kConversionsPerWorker, workers), chooseFirst,
                [] {}, error))
            return Fail(report, error);
        // The rows that already name the files each component would first be given, read per folder at once.
        std::map<std::wstring, std::map<std::wstring, std::vector<std::wstring>>> nameUsers;
        {
            std::map<std::wstring, std::vector<std::wstring>> candidates;
            for (std::size_t index = 0; index < fetches.size(); ++index)
            {
                auto& names = candidates[categories[index]->GetTableName()];
                names.push_back(choices[index].base + L".kub");
                names.push_back(choices[index].base + L"_3D.png");
            }
            for (const auto& [folder, names] : candidates)
            {
                if (!ReadFileNameUsers(db, folder, names, nameUsers[folder]))
                    return Fail(report, db.LastError());
            }
        }
        for (std::size_t index = 0; index < fetches.size(); ++index)
        {
            ComponentRecords& item = records[index];
            const ornis::IOrnisCategoryInfo* pCategory = categories[index];
            OrnisProjectSettingComponent* record = fetches[index].record.get();
            const std::wstring categoryCode = record->GetCategoryCode();

            // File names: the component's name unless another row or another component of this pull has it.
            const std::wstring folder = pCategory->GetTableName();
            const FirstChoice& choice = choices[index];
            std::wstring base = choice.base;
            const std::wstring& thumbnailUrl = choice.thumbnailUrl;
            bool named = false;
            for (int attempt = 0; attempt < 2 && !named; ++attempt)
            {
                bool busy = false;
                const std::wstring files[2] = {base + L".kub", base + L"_3D.png"};
                const std::wstring paths[2] = {
                    attempt == 0 ? choice.packageTarget : ComponentFilePath(folder3D, folder, files[0]),
                    attempt == 0 ? choice.thumbnailTarget : ComponentFilePath(folder3D, folder, files[1])};
                for (int f = 0; f < 2; ++f)
                {
                    bool used = false;
                    if (attempt == 0)
                    {
                        const auto& users = nameUsers[folder];
                        const auto found = users.find(files[f]);
                        used = found != users.end() &&
                               std::any_of(found->second.begin(), found->second.end(),
                                           [&item](const std::wstring& id) { return id != item.id; });
                    }
                    else if (!IsFileUsedByOtherRow(db, folder, files[f], item.id, used))
                        return Fail(report, db.LastError());
                    busy = busy || used || targets.count(paths[f]);
                }
                named = !busy;
                if (!named && attempt == 0)
                    base = CloudComponentRecord::FileBaseNameBesideOthers(record->GetName(), item.id);
            }
            if (!named)
            {
                lateRefusals[index] = L"no free file name for component " + item.id;
                continue;
            }
            const bool firstChoice = base == choice.base;
            if ((firstChoice ? choice.packageTarget : ComponentFilePath(folder3D, folder, base + L".kub"))
                    .empty())
            {
                lateRefusals[index] = L"component " + item.id + L" has a category whose folder \"" +
                                      ornis::BaseCommonUtils::PrintableText(folder) + L"\" is no plain name";
                continue;
            }
            if (!item.packageUrl.empty())
            {
                record->SetFileName(base + L".kub");
                const std::wstring target = firstChoice
                                                ? choice.packageTarget
                                                : ComponentFilePath(folder3D, folder, record->GetFileName());
                downloads.push_back(
                    {item.packageUrl,
                     firstChoice ? staging.AddMove(target, choice.packageExists) : staging.AddMove(target),
                     target, index, FileRole::Package});
                targets.insert(target);
            }
            if (!thumbnailUrl.empty())
            {
                record->SetThumbnailFileName(base + L"_3D.png");
                const std::wstring target =
                    firstChoice ? choice.thumbnailTarget
                                : ComponentFilePath(folder3D, folder, record->GetThumbnailFileName());
                images.push_back(
                    {thumbnailUrl,
                     firstChoice ? staging.AddMove(target, choice.thumbnailExists) : staging.AddMove(target),
                     target, index, FileRole::Thumbnail});
                targets.insert(target);
            }

            // Legends: the first of each placeholder type, in the version's order; an image known under the
            // same legend id and path is not fetched again.
            bool slotTaken[4] = {false, false, false, false};
            for (const CloudLegend& legend : item.legends)
            {
                const std::wstring& legendId = legend.id;
                const int slot = legend.slot;
                if (legendId.empty() || slot == 0 || slotTaken[slot])
                    continue;
                const std::wstring url = PullRoutes::StaticResource(access.staticBase, legend.thumbnail);
                const std::wstring& legendName = legend.name;
                const auto refuseLegend = [&](const std::wstring& why)
                {
                    report.refusedLegends.push_back(L"legend " + legendId + L" \"" +
                                                    ornis::BaseCommonUtils::PrintableText(legendName) +
                                                    L"\" of component " + item.id + L": " + why);
                };
                if (url.empty() && !legend.thumbnail.empty())
                    refuseLegend(L"its image path \"" +
                                 ornis::BaseCommonUtils::PrintableText(legend.thumbnail) +
                                 L"\" leaves the static folder");
                std::wstring relative;
                const auto chosen = legendPathById.find(legendId);
                if (chosen != legendPathById.end())
                    relative = chosen->second;
                else if (!url.empty())
                {
                    relative = CloudComponentRecord::LegendRelativePath(*pCategory, legendName);
                    bool clash = false;
                    if (!relative.empty())
                    {
                        legendByPath.Reset();
                        legendByPath.Bind(1, folder2D + L"\\" + relative.substr(0, relative.size() - 4));
                        legendByPath.Bind(2, legendId);
                        clash = legendByPath.Step();
                        for (const auto& other : legendPathById)
                            clash = clash || other.second == relative;
                    }
                    if (clash)
                        relative =
                            CloudComponentRecord::LegendRelativePath(*pCategory, legendName, L"_" + legendId);
                    if (relative.empty())
                    {
                        refuseLegend(L"its name cannot name a file");
                        continue;
                    }
                    legendPathById[legendId] = relative;
                    const std::wstring imagePath = folder2D + L"\\" + relative.substr(0, relative.size() - 4);
                    legendById.Reset();
                    legendById.Bind(1, legendId);
                    const bool known = legendById.Step() && legendById.Text(0) == imagePath &&
                                       ComponentFileUtils::Exists(imagePath + L".png");
                    if (!known)
                    {
                        const std::wstring target = folder2D + L"\\" + relative;
                        images.push_back({url, staging.AddMove(target), target, index, FileRole::Legend});
                        targets.insert(target);
                    }
                    legendRows[legendId] = OrnisComponentPlaceHolderInfo{
                        legendId, imagePath, std::wstring(), legendName, categoryCode, slot};
                }
                slotTaken[slot] = true;
                record->SetLegend(slot, legendId, relative);
            }
            // A legend list item that could not be read ends the pull where reading it in place did.
            if (!item.legendsFault.empty())
                return Fail(report, item.legendsFault);
        }

        conversionReads.End();
        downloads.insert(downloads.end(), images.begin(), images.end());
        // The cloud's records are converted; their many small allocations are freed while the files download.
        std::thread releaseRecords;
        try
        {
            releaseRecords = std::thread([doomed = std::move(records)]() mutable { doomed.clear(); });
        }
        catch (const std::system_error&)
        {
            records.clear(); // no thread to spare: freed here
        }
        const auto joinRelease = qScopeGuard(
            [&releaseRecords]()
            {
                if (releaseRecords.joinable())
                    releaseRecords.join();
            });

        // The next batch's records, or the next run's first batch.
        if (!last)
        {
            const std::size_t nextFirst = first + count;
            ahead.Start(recordsOf(nextFirst, std::min(rowsPerBatch, toFetch.size() - nextFirst)), m_projectId,
                        workers);
        }
        else if (!ahead.next.empty())
        {
            std::vector<ComponentRecords> wanted(std::min(rowsPerBatch, ahead.next.size()));
            for (std::size_t index = 0; index < wanted.size(); ++index)
            {
                wanted[index].id = ahead.next[index].first;
                wanted[index].version = ahead.next[index].second;
            }
            ahead.Start(std::move(wanted), m_projectId, workers);
        }

        // 4. Files of the rows that go, once the rows are committed.
        std::vector<std::vector<std::wstring>> removalsOf(fetches.size());
        auto oldFiles = [&](const StoredRow& row, const OrnisProjectSettingComponent* pNew,
                            std::vector<std::wstring>* pAdded)
        {
            for (const auto& name : {row.fileName, row.thumbnailFileName})
            {
                const std::wstring path = ComponentFilePath(folder3D, row.folderName, name);
                if (path.empty() || targets.count(path))
                    continue;
                if (pNew && pNew->GetFolderName() == row.folderName &&
                    (pNew->GetFileName() == name || pNew->GetThumbnailFileName() == name))
                    continue;
                bool used = false;
                if (IsFileUsedByOtherRow(db, row.folderName, name, row.id, used) && !used)
                {
                    staging.AddRemovalAfterCommit(path);
                    if (pAdded)
                        pAdded->push_back(path);
                }
            }
        };
        {
            localdb::ReadTransaction removalReads(db);
            for (std::size_t index = 0; index < fetches.size(); ++index)
            {
                if (fetches[index].old && lateRefusals[index].empty())
                    oldFiles(*fetches[index].old, fetches[index].record.get(), &removalsOf[index]);
            }
            if (last)
            {
                for (const auto& row : removals)
                    oldFiles(row, nullptr, nullptr);
            }
        }

        // 5. Downloads, staged, verified and moved into place each as soon as it is complete; then the rows.
        if (!staging.Begin(error))
            return Fail(report, error);
        filesTotal += static_cast<int64_t>(downloads.size());
        std::vector<ComponentFileFacts> facts(downloads.size());
        // The download, on a worker that holds a connection; its check and move into place follow on threads
        // of their own, so that the worker's connection goes straight on to the next file.
        std::vector<int64_t> modifiedOf(downloads.size(), 0);
        auto download = [&](std::size_t index, std::wstring& taskError)
        {
            const PlannedDownload& planned = downloads[index];
            return transport.Download(planned.url, staging.Staged(planned.move), received, facts[index].size,
                                      facts[index].sha256, taskError, &modifiedOf[index]);
        };
        auto settle = [&](std::size_t index, std::wstring& taskError)
        {
            const PlannedDownload& planned = downloads[index];
            // Nothing that is no whole package is moved into place: its component is left out of the pull.
            std::wstring packageError;
            if (planned.role == FileRole::Package &&
                !brel::KubPackage::Check(staging.Staged(planned.move), packageError))
            {
                lateRefusals[planned.fetch] =
                    L"the cloud's package of component " + fetches[planned.fetch].id +
                    L" is no readable .kub package: " +
                    ReplaceAll(packageError, staging.Staged(planned.move), L"the download");
                ++filesDone;
                return true;
            }
            if (!staging.MoveOne(planned.move, taskError))
                return false;
            // What the row will record of the file in place: the check of later runs compares against it. A
            // rename keeps the file as it was written; a copy across file systems is asked again.
            if (staging.MovedAsWritten(planned.move))
                facts[index].modifiedMs = modifiedOf[index];
            else
            {
                std::string sha256 = std::move(facts[index].sha256);
                ComponentFileUtils::Stat(planned.target, facts[index]);
                facts[index].sha256 = std::move(sha256);
            }
            ++filesDone;
            return true;
        };
        auto filesTick = [&]()
        { Report(m_pProgress, filesDone, filesTotal, received, L"downloading component files"); };
        // The rows are written while the files download, in the transaction that commits them below; the
        // connection is the writer's until it is joined. A package refused meanwhile rolls that write back:
        // the rows are written again without it.
        // Dirty pages stay in memory until the commit (a batch's worth): spilled into the file mid-way, they
        // would need the exclusive lock and hold readers off while the files download.
        auto writeRows = [&](std::wstring* pError)
        {
            std::vector<const IOrnisProjectSettingComponent*> rows;
            rows.reserve(fetches.size());
            for (const auto& fetch : fetches)
                rows.push_back(fetch.record.get());
            return localdb::WriteStoreComponents(db, rows, m_projectId, pError);
        };
        std::optional<Transaction> earlyWrite;
        std::thread rowWriter;
        bool rowsWritten = false;
        if (db.Exec("PRAGMA cache_spill = OFF"))
            earlyWrite.emplace(db);
        if (earlyWrite && earlyWrite->IsOpen())
        {
            try
            {
                rowWriter = std::thread([&]() { rowsWritten = writeRows(nullptr); });
            }
            catch (const std::system_error&)
            {
                earlyWrite.reset(); // no thread to spare: written after the downloads
            }
        }
        else
            earlyWrite.reset();
        const auto joinRowWriter = qScopeGuard(
            [&rowWriter]()
            {
                if (rowWriter.joinable())
                    rowWriter.join();
            });
        const int downloaders = WorkersFor(downloads.size(), kFilesPerWorker, workers);
        const bool downloaded = RunTasksInTwoSteps(
            downloads.size(), downloaders,
            WorkersFor(downloads.size(), kSettlesPerFollower, std::max(1, downloaders / 2)), download, settle,
            filesTick, error);
        if (rowWriter.joinable())
            rowWriter.join();
        if (!downloaded)
        {
            staging.RollBack();
            return Fail(report, error);
        }
        const bool anyLateRefusal = std::any_of(lateRefusals.begin(), lateRefusals.end(),
                                                [](const std::wstring& r) { return !r.empty(); });
        if (earlyWrite && (!rowsWritten || anyLateRefusal))
            earlyWrite.reset();
        // 6. Components refused once their files were planned: what they moved is put back (legend images,
        // shared by legend id, stay), their old files are kept, their rows are not written, their changes
        // stay pending.
        if (anyLateRefusal)
        {
            std::set<std::wstring> keptFiles;
            std::vector<std::size_t> newIndex(fetches.size(), SIZE_MAX);
            std::size_t kept = 0;
            for (std::size_t index = 0; index < fetches.size(); ++index)
            {
                if (lateRefusals[index].empty())
                {
                    newIndex[index] = kept++;
                    continue;
                }
                heldBack[fetches[index].id] = changes.at(fetches[index].id);
                refused[fetches[index].id] = lateRefusals[index];
                keptFiles.insert(removalsOf[index].begin(), removalsOf[index].end());
            }
            std::size_t keptDownloads = 0;
            for (std::size_t index = 0; index < downloads.size(); ++index)
            {
                PlannedDownload& planned = downloads[index];
                if (planned.role != FileRole::Legend && newIndex[planned.fetch] == SIZE_MAX)
                {
                    staging.RollBackOne(planned.move);
                    continue;
                }
                planned.fetch = planned.role == FileRole::Legend ? 0 : newIndex[planned.fetch];
                downloads[keptDownloads] = std::move(planned);
                facts[keptDownloads++] = facts[index];
            }
            downloads.resize(keptDownloads);
            facts.resize(keptDownloads);
            for (std::size_t index = 0; index < fetches.size(); ++index)
            {
                if (newIndex[index] != SIZE_MAX && newIndex[index] != index)
                    fetches[newIndex[index]] = std::move(fetches[index]);
            }
            fetches.resize(kept);
            if (!staging.DropRemovals(keptFiles, error))
            {
                staging.RollBack();
                return Fail(report, error);
            }
        }
        Report(m_pProgress, filesDone, filesTotal, received, L"writing the local store");
        std::optional<Transaction> lateWrite;
        if (!earlyWrite)
            lateWrite.emplace(db);
        Transaction& transaction = earlyWrite ? *earlyWrite : *lateWrite;
        Statement remove;
        if (!transaction.IsOpen() || !db.Prepare("DELETE FROM components WHERE component_id = ?1", remove))
        {
            staging.RollBack();
            return Fail(report, db.LastError());
        }
        bool ok = true;
        std::wstring writeError;
        if (!earlyWrite)
            ok = writeRows(&writeError);
        // Each written row agreed with the cloud at the version it now holds, with these files.
        std::vector<AgreedRow> agreed(fetches.size());
        for (std::size_t index = 0; index < fetches.size(); ++index)
        {
            agreed[index].id = fetches[index].id;
            agreed[index].version = fetches[index].version;
        }
        for (std::size_t index = 0; index < downloads.size(); ++index)
        {
            if (downloads[index].role == FileRole::Package)
                agreed[downloads[index].fetch].package = facts[index];
            else if (downloads[index].role == FileRole::Thumbnail)
                agreed[downloads[index].fetch].thumbnail = facts[index];
        }
        ok = ok && WriteAgreedRows(db, agreed);
        bool anyPending = false;
        ok = ok && HasPending(db, m_projectId, anyPending);
        for (const auto& fetch : fetches)
            ok = ok && (!anyPending || RemovePendingCoveredBy(db, m_projectId, fetch.id, fetch.version));
        if (last)
        {
            for (const auto& row : removals)
            {
                remove.Reset();
                remove.Bind(1, row.id);
                ok = ok && Exec(remove) && RemovePending(db, m_projectId, row.id) &&
                     RecordCloudRemoval(db, m_projectId, row.id, row.version);
            }
            for (const auto& entry : settled)
                ok = ok && (entry.second == INT32_MAX
                                ? RemovePending(db, m_projectId, entry.first)
                                : RemovePendingCoveredBy(db, m_projectId, entry.first, entry.second));
            for (const auto& entry : heldBack)
            {
                CloudChange change = entry.second;
                if (change.refetch && change.kind != ChangeKind::Deleted)
                    change.kind = ChangeKind::Refresh;
                ok = ok && WritePending(db, m_projectId, entry.first, change);
            }
        }
        for (const auto& entry : legendRows)
            ok = ok && localdb::WriteStoreLegend(db, entry.second, true);
        // The sequence moves with the last batch only: a run stopped before it leaves the earlier batches'
        // rows, each with its files, and the next run, reading the same changes again, finds them agreed.
        ok = ok && WriteSyncState(db, m_projectId, last ? sequence : -1, staging.Token());
        // The rows are written: the many small allocations they were made of are freed while the commit
        // waits for the disk.
        std::thread releaseRows;
        if (ok)
        {
            std::vector<std::unique_ptr<OrnisProjectSettingComponent>> doomed;
            doomed.reserve(fetches.size());
            for (auto& fetch : fetches)
                doomed.push_back(std::move(fetch.record));
            try
            {
                releaseRows = std::thread(
                    [rows = std::move(doomed), files = std::move(downloads)]() mutable
                    {
                        rows.clear();
                        files.clear();
                    });
            }
            catch (const std::system_error&)
            {
                // no thread to spare: freed with the batch
            }
        }
        const auto joinReleaseRows = qScopeGuard(
            [&releaseRows]()
            {
                if (releaseRows.joinable())
                    releaseRows.join();
            });
        ok = ok && transaction.Commit();
        if (!ok)
        {
            const std::wstring reason = writeError.empty() ? db.LastError() : writeError;
            staging.RollBack();
            return Fail(report, L"cannot write the local store: " + reason);
        }
        CrashPoint::Step("pull committed");
        stagingSettled = true;
        staging.Finish();
        for (auto& fetch : fetches)
            pulled.push_back({std::move(fetch.id), fetch.version, fetch.existed});
        return true;
    };
    // Batch after batch, so that memory holds one batch's records whatever the number of changes; a pull of
    // up to a batch of components is a single transaction, all or nothing.
    for (std::size_t first = 0;;)
    {
        const std::size_t count = std::min(rowsPerBatch, toFetch.size() - first);
        const bool last = first + count == toFetch.size();
        if (!pullBatch(first, count, last))
            return false;
        first += count;
        if (last)
            break;
    }

    for (const auto& fetch : pulled)
    {
        written[fetch.id] = fetch.version;
        (fetch.existed ? report.modified : report.added)[fetch.id] = fetch.version;
    }
    for (const auto& row : removals)
        report.deleted[row.id] = row.version;
    for (const auto& entry : heldBack)
    {
        if (refused.count(entry.first) == 0)
            report.heldBack[entry.first] = entry.second.version;
    }
    report.refused = refused;
    report.files = filesDone;
    report.bytes = received;
    Report(m_pProgress, filesDone, filesTotal, received, L"pull finished");
    return true;
}
} // namespace ornis::pull
