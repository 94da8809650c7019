// One page of 100 local components from stores of 1,000 and 100,000 components, against raw SQLite on one
// connection with its statements prepared once; and the growth of a keyword search from 1k to 100k.
#include "BenchSupport.h"

#include "ComponentSvcs/ProjectLocalComponentService.h"
#include "platform/category/OrnisCategoryInfoUtilsHandler.h"
#include "platform/datamgmt/ComponentSqlUtils.h"
#include "platform/datamgmt/OrnisComponentSqlUtil.h"
#include "platform/datamgmt/OrnisProjectSettingComponent.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QtGlobal>

#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace ornisbench;

namespace
{
// Used by the store call, the service call and the raw query alike, so all three fetch pages of
// the same length.
constexpr int kPageSize = 100;
// Names holding the search keyword: the same number in every store, as for a real selective search.
constexpr int kCirculators = 40;

// Builds the same component for the same index in every store. The number in the name is
// scrambled: index 40 gives "Pump 0316760" and index 127 gives "Pump 0005710", which sorts first.
// The modulus is prime and larger than any index used, so numbers do not repeat, and the largest
// product, 109999 * 7919, still fits an int.
ornis::OrnisProjectSettingComponent MakeComponent(int index, const std::wstring& category)
{
    ornis::OrnisProjectSettingComponent component;
    const std::wstring id = std::to_wstring(100000000 + index);
    component.SetId(id);
    wchar_t name[48];
    if (index < kCirculators)
        std::swprintf(name, 48, L"Circulator %07d", (index * 7919) % 1000003);
    else
        std::swprintf(name, 48, L"Pump %07d", (index * 7919) % 1000003); // names not in insertion order
    component.SetName(name);
    component.SetCategoryCode(category);
    component.SetFolderName(category == L"B01" ? L"Pump" : L"Valve");
    component.SetFileName(id + L".kub");
    component.SetThumbnailFileName(id + L"_3D.png");
    component.SetLegend(1, L"7", L"Pump\\plan.png");
    ornis::OrnisProjectSettingComponentType type;
    type.SetName(L"DN100");
    type.SetTypeId(L"uuid-" + id);
    type.SetFamilyParamTextPart1(L"Nominal diameter=100;");
    ornis::OrnisProjectSettingComponentTypeParameter flow;
    flow.SetPropertyId(L"param-flow");
    flow.SetCode(L"flow");
    flow.SetName(L"流量");
    flow.SetValueStorage(brel::ParameterValueStorageFactory::CreateDouble(55));
    // The map key repeats the property id set on the parameter above; keep the two equal.
    type.SetParameter(L"param-flow", flow);
    component.AddComponentType(type);
    return component;
}

// A product root whose store holds `listed` components of the listed category and a tenth as many of another.
QString StoreOf(const QString& root, int listed)
{
    // Each size has its own home, so the stores never mix. For 1000 this is home-1000, with 1,000
    // rows in B01 and 100 in C02.
    const QString home = root + QStringLiteral("/home-") + QString::number(listed);
    QDir().mkpath(home + QStringLiteral("/db"));
    const std::wstring dbPath = (home + QStringLiteral("/db/components.db")).toStdWString();
    std::vector<ornis::OrnisProjectSettingComponent> components;
    for (int i = 0; i < listed + listed / 10; ++i)
        components.push_back(MakeComponent(i, i < listed ? L"B01" : L"C02"));
    // Pointers are collected after the last push_back, because a growing vector moves its elements
    // and would leave earlier pointers dangling.
    std::vector<const ornis::IOrnisProjectSettingComponent*> records;
    for (const auto& c : components)
        records.push_back(&c);
    std::wstring error;
    if (!ComponentSqlUtils::StoreComponents(dbPath, records, &error))
    {
        std::fprintf(stderr, "cannot build the store: %ls\n", error.c_str());
        std::exit(1);
    }
    return home;
}

// The code must be the one StoreOf gives to the listed components, or the store's page and the raw
// page would cover different rows.
const ornis::IOrnisCategoryInfo* Pumps()
{
    return ornis::OrnisCategoryInfoUtilsHandler::Get().GetUtils()->FindCategory(L"B01");
}

// Must give the same path as the one StoreOf writes to.
std::wstring DbOf(const QString& home)
{
    return (home + QStringLiteral("/db/components.db")).toStdWString();
}

// Milliseconds for one page, averaged over `repeat` calls, which must be at least 1. The category
// is looked up before the clock starts, so its cost stays out of the figure.
double StorePageMs(const std::wstring& dbPath, const std::wstring& keyword, int repeat)
{
    const std::vector<const ornis::IOrnisCategoryInfo*> categories = {Pumps()};
    return TimeMs(
               [&]()
               {
                   for (int i = 0; i < repeat; ++i)
                   {
                       // A new list for each pass, so the time includes building and freeing the
                       // entries, as it does in RawListing.
                       int total = 0;
                       std::vector<brel::OwnerPtr<ornis::OrnisProjectSettingComponentGeneral>> entries;
                       if (!OrnisComponentSqlUtil::GetLocalProjectComponentsByPages(
                               dbPath, keyword, categories, 1, kPageSize, total, entries))
                           std::exit(2);
                   }
               }) /
           repeat;
}

// The raw peer: one connection, statements prepared once, the same columns read into the same fields.
class RawListing
{
public:
    // Without the create flag SQLite opens only an existing file, so StoreOf has to run first.
    // Preparing both statements here keeps SQL compilation out of the timed loop.
    explicit RawListing(const std::wstring& dbPath)
    {
        sqlite3_open_v2(QString::fromStdWString(dbPath).toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE,
                        nullptr);
        // The total is summed from the stored count of each category instead of counting rows.
        // COALESCE turns the NULL of a sum over no rows into 0.
        sqlite3_prepare_v2(m_db,
                           "SELECT COALESCE(SUM(total), 0) FROM category_totals WHERE category_code IN (?)",
                           -1, &m_count, nullptr);
        // The id breaks ties between equal names, which gives the page a fixed order. PageMs reads
        // these nine columns by position, 0 to 8, so the order here and there must match.
        sqlite3_prepare_v2(
            m_db,
            "SELECT folder_name, component_id, public_component_id, name, file_name, "
            "thumbnail_file_name, dirty_flag, version, store_tag FROM components WHERE 1 = 1 AND "
            "category_code IN (?) ORDER BY name, component_id LIMIT ? OFFSET ?",
            -1, &m_rows, nullptr);
    }
    // The statements go first: sqlite3_close refuses to close a connection that still has
    // unfinalized statements.
    ~RawListing()
    {
        sqlite3_finalize(m_count);
        sqlite3_finalize(m_rows);
        sqlite3_close(m_db);
    }
    // Does the work of one listing call, a total and then a page, and returns the milliseconds for
    // one such pair.
    double PageMs(int repeat)
    {
        return TimeMs(
                   [&]()
                   {
                       for (int i = 0; i < repeat; ++i)
                       {
                           // SQLITE_STATIC lets SQLite use the text without copying it, which is
                           // valid because a literal lives as long as the program.
                           sqlite3_bind_text(m_count, 1, "B01", -1, SQLITE_STATIC);
                           sqlite3_step(m_count);
                           // volatile keeps the compiler from dropping a value nobody uses.
                           volatile int64_t total = sqlite3_column_int64(m_count, 0);
                           (void)total;
                           // A statement must be reset before it can be bound and stepped again.
                           sqlite3_reset(m_count);
                           sqlite3_bind_text(m_rows, 1, "B01", -1, SQLITE_STATIC);
                           // With a limit of 100 and an offset of 0 this is page 1, the page
                           // StorePageMs asks for.
                           sqlite3_bind_int(m_rows, 2, kPageSize);
                           sqlite3_bind_int(m_rows, 3, 0);
                           std::vector<brel::OwnerPtr<ornis::OrnisProjectSettingComponentGeneral>> entries;
                           while (sqlite3_step(m_rows) == SQLITE_ROW)
                           {
                               auto entry = brel::NewOwnerPtr<ornis::OrnisProjectSettingComponentGeneral>();
                               entry->folderName = Text(0);
                               entry->id = Text(1);
                               entry->publicComponentId = sqlite3_column_int64(m_rows, 2);
                               entry->name = Text(3);
                               entry->fileName = Text(4);
                               entry->thumbnailFileName = Text(5);
                               entry->dirtyFlag = sqlite3_column_int(m_rows, 6);
                               entry->version = sqlite3_column_int(m_rows, 7);
                               entry->storeTag = sqlite3_column_int64(m_rows, 8);
                               entries.push_back(std::move(entry));
                           }
                           sqlite3_reset(m_rows);
                           // The listed category holds at least 1,000 rows, so a shorter page
                           // means the query failed and its time would be meaningless.
                           if (entries.size() != static_cast<std::size_t>(kPageSize))
                               std::exit(3);
                       }
                   }) /
               repeat;
    }

private:
    std::wstring Text(int column)
    {
        // The text is fetched before its length, so the byte count is that of the UTF-8 form.
        // SQLite owns the buffer only until the next step or reset, hence the copy into a string.
        // A NULL column gives an empty string.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_rows, column));
        return QString::fromUtf8(text, sqlite3_column_bytes(m_rows, column)).toStdWString();
    }
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_count = nullptr;
    sqlite3_stmt* m_rows = nullptr;
};
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/ornis-bench-XXXXXX"));
    // Set before the first store call, so that logging goes to the temporary folder.
    qputenv("ORNIS_LOG_FILE", (root.path() + QStringLiteral("/bench.log")).toUtf8());
    std::printf("== local listing (medians of interleaved rounds)\n");
    bool met = true;
    std::map<int, double> keywordMs;
    for (const int size : {1000, 100000})
    {
        const QString home = StoreOf(root.path(), size);
        const std::wstring db = DbOf(home);
        RawListing raw(db);
        StorePageMs(db, L"", 20); // warm the kept connection and the page cache
        // The raw side is warmed by as many pages as the store, so neither starts the rounds cold.
        raw.PageMs(20);
        const auto [project, peer] = Interleaved(
            15, [&]() { return StorePageMs(db, L"", 40); }, [&]() { return raw.PageMs(40); });
        const std::string row = "listing page 1 of 100, " + std::to_string(size) + " components";
        // The row is printed before `met` is consulted; with the operands swapped, an earlier miss
        // would suppress it. Times are turned from milliseconds to microseconds, 0.25 becoming
        // 250.
        met = PrintRatioRow(row.c_str(), project * 1000, peer * 1000, "us", 1.5) && met;

        // The service's calls carry no store path, so the home is switched to the current store
        // before they are made.
        qputenv("ORNIS_HOME", home.toUtf8());
        auto* service = ornisdax::ProjectLocalComponentService::Get();
        std::vector<double> serviceMs;
        for (int i = 0; i < 15; ++i)
            serviceMs.push_back(TimeMs(
                                    [&]()
                                    {
                                        for (int j = 0; j < 40; ++j)
                                            service->GetComponents(L"bench", ornisdax::Major::All, L"",
                                                                   L"B01", 1, kPageSize, 0);
                                    }) /
                                40);
        PrintInfoRow(("  the service's GetComponents on top, " + std::to_string(size)).c_str(),
                     std::to_string(Median(serviceMs) * 1000) + " us");

        // The 40 matches fit on one page, and they are the same components in both stores, since
        // their indices are the lowest.
        std::vector<double> keyword;
        for (int i = 0; i < 15; ++i)
            keyword.push_back(StorePageMs(db, L"Circulator", 20));
        // Read back after the loop under the keys 1000 and 100000. If the sizes change, those
        // lookups must follow, because a missing key would yield 0.
        keywordMs[size] = Median(keyword);
        // Names run from 0000000 to 1000002, and "00" in front keeps those below 0100000: about
        // 100 matches in the small store and 10,000 in the large one.
        std::vector<double> broad;
        for (int i = 0; i < 5; ++i)
            broad.push_back(StorePageMs(db, L"Pump 00", 3));
        PrintInfoRow(
            ("  keyword \"Pump 00\" (matches a tenth of the category), " + std::to_string(size)).c_str(),
            std::to_string(Median(broad) * 1000) + " us");
    }
    std::printf("keyword \"Circulator\" (%d matches), page 1: 1k %.1f us, 100k %.1f us\n", kCirculators,
                keywordMs[1000] * 1000, keywordMs[100000] * 1000);
    // With the matches equal in number, growth shows what the other names cost: 300 us against 150
    // us would be a ratio of 2, within the limit of 3.
    met = PrintRatioRow("keyword search growth 1k -> 100k (100k over 1k)", keywordMs[100000] * 1000,
                        keywordMs[1000] * 1000, "us", 3.0) &&
          met;
    return met ? 0 : 1;
}
