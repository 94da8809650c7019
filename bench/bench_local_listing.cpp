// Reading one page of 100 local components from stores of 1,000 and 100,000 components: the store's
// paged read and the service's listing on top of it. The listing must stay fast as the store grows
// (components_by_category serves the filter, the order and the offset).
#include "ComponentSvcs/ProjectLocalComponentService.h"
#include "platform/category/OrnisCategoryInfoUtilsHandler.h"
#include "platform/datamgmt/ComponentSqlUtils.h"
#include "platform/datamgmt/OrnisComponentSqlUtil.h"
#include "platform/datamgmt/OrnisProjectSettingComponent.h"
#include "platform/settings/OrnisFilePathSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtGlobal>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr int kPageSize = 100;

QTemporaryDir& Root()
{
    static QTemporaryDir root(QDir::tempPath() + QStringLiteral("/ornis-bench-XXXXXX"));
    return root;
}

ornis::OrnisProjectSettingComponent MakeComponent(int index, const std::wstring& category)
{
    ornis::OrnisProjectSettingComponent component;
    const std::wstring id = std::to_wstring(100000000 + index);
    component.SetId(id);
    wchar_t name[32];
    std::swprintf(name, 32, L"Pump %07d", (index * 7919) % 1000003); // names not in insertion order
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
    type.SetParameter(L"param-flow", flow);
    component.AddComponentType(type);
    return component;
}

// The database file holding `listed` components of the listed category and a tenth as many of another.
std::wstring StoreOf(int listed)
{
    static std::map<int, std::wstring> stores;
    const auto found = stores.find(listed);
    if (found != stores.end())
        return found->second;
    const QString folder = Root().path() + QStringLiteral("/store-") + QString::number(listed);
    QDir().mkpath(folder + QStringLiteral("/db"));
    const std::wstring dbPath = (folder + QStringLiteral("/db/components.db")).toStdWString();
    std::vector<ornis::OrnisProjectSettingComponent> components;
    for (int i = 0; i < listed + listed / 10; ++i)
        components.push_back(MakeComponent(i, i < listed ? L"B01" : L"C02"));
    std::vector<const ornis::IOrnisProjectSettingComponent*> records;
    for (const auto& c : components)
        records.push_back(&c);
    std::wstring error;
    if (!ComponentSqlUtils::StoreComponents(dbPath, records, &error))
    {
        std::fprintf(stderr, "cannot build the store: %ls\n", error.c_str());
        std::abort();
    }
    stores.emplace(listed, dbPath);
    return dbPath;
}

const ornis::IOrnisCategoryInfo* Pumps()
{
    return ornis::OrnisCategoryInfoUtilsHandler::Get().GetUtils()->FindCategory(L"B01");
}

// Args: store size, page number.
void BM_StorePage(benchmark::State& state)
{
    const std::wstring dbPath = StoreOf(static_cast<int>(state.range(0)));
    const int page = static_cast<int>(state.range(1));
    const std::vector<const ornis::IOrnisCategoryInfo*> categories = {Pumps()};
    for (auto _ : state)
    {
        int total = 0;
        std::vector<brel::OwnerPtr<ornis::OrnisProjectSettingComponentGeneral>> entries;
        const bool ok = OrnisComponentSqlUtil::GetLocalProjectComponentsByPages(dbPath, L"", categories, page,
                                                                                kPageSize, total, entries);
        if (!ok || entries.size() != static_cast<std::size_t>(kPageSize))
            state.SkipWithError("the page was not read");
        benchmark::DoNotOptimize(entries.data());
    }
    state.counters["components"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_StorePage)
    ->Args({1000, 1})
    ->Args({100000, 1})
    ->Args({100000, 500})
    ->Unit(benchmark::kMillisecond);

// The keyword filter cannot use the index (it matches inside names); it scans one category.
void BM_StorePageWithKeyword(benchmark::State& state)
{
    const std::wstring dbPath = StoreOf(static_cast<int>(state.range(0)));
    const std::vector<const ornis::IOrnisCategoryInfo*> categories = {Pumps()};
    for (auto _ : state)
    {
        int total = 0;
        std::vector<brel::OwnerPtr<ornis::OrnisProjectSettingComponentGeneral>> entries;
        OrnisComponentSqlUtil::GetLocalProjectComponentsByPages(dbPath, L"Pump 00", categories, 1, kPageSize,
                                                                total, entries);
        benchmark::DoNotOptimize(entries.data());
    }
}
BENCHMARK(BM_StorePageWithKeyword)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The service's listing: the store's page turned into records.
void BM_ServiceGetComponents(benchmark::State& state)
{
    const std::wstring dbPath = StoreOf(static_cast<int>(state.range(0)));
    // The service reads the database of the product root.
    const QString home = QFileInfo(QString::fromStdWString(dbPath)).absolutePath() + QStringLiteral("/..");
    qputenv("ORNIS_HOME", QDir::cleanPath(home).toUtf8());
    for (auto _ : state)
    {
        const auto page = ornisdax::ProjectLocalComponentService::Get()->GetComponents(
            L"bench", ornisdax::Major::All, L"", L"B01", 1, kPageSize, 0);
        if (page.count != kPageSize)
            state.SkipWithError("the page was not read");
        benchmark::DoNotOptimize(page.data.data());
    }
    state.counters["components"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_ServiceGetComponents)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
