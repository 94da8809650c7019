// The commands of ornis-components that save locally and bring the document's families along, each run
// as its own process on a fresh product root with the embedded default.
#include "support/CliTestSupport.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace
{
using ornistest::CliRun;

// Drives the local-save commands end to end and checks both their answers and what they leave on
// disk. State passes between commands through the files under the test's home, so an edit made by
// one call is seen by the next. Most checks go through the helpers here: a listing by category
// gives a component's JSON, and its `filePath` gives the package that the family tests load into
// the document. Families are loaded with an explicit component id and version, which lets a test
// choose whether a family starts out level with the store or behind it.
class LocalSavesCli : public ornistest::CliHomeTest
{
protected:
    LocalSavesCli() : CliHomeTest(QStringLiteral("local-saves-cli-home")) {}

    // The local listing of a category, id to the component's JSON.
    std::map<QString, QJsonObject> Listing(const QString& category) const
    {
        // Keyed by id, so an entry with a repeated id would replace the earlier one, and the map's
        // size counts distinct components. An answer without a `components` array gives an empty
        // map, not an error.
        std::map<QString, QJsonObject> byId;
        const QJsonObject page = Json({QStringLiteral("local-list"), category}).object();
        for (const QJsonValue& c : page.value(QStringLiteral("components")).toArray())
            byId[c.toObject().value(QStringLiteral("id")).toString()] = c.toObject();
        return byId;
    }

    // The package file of a listed component, with "/" separators.
    QString PackagePath(const QString& category, const QString& id) const
    {
        // `at` throws for an id that is not listed, which stops the test here instead of handing
        // an empty path to `load` or `QFile::copy`. The separators are made uniform so that the
        // path reads the same on Windows.
        return Listing(category)
            .at(id)
            .value(QStringLiteral("filePath"))
            .toString()
            .replace(QLatin1Char('\\'), QLatin1Char('/'));
    }
};

// The base edit, made from version 2 of component 1001. Tests derive variants by replacing exact
// byte sequences such as `"name": "Pump"` or `"id": "1001"`, so the spacing inside the literal
// matters: after a reformat the replacement would match nothing and the unchanged, valid edit
// would be sent.
const QByteArray kPumpEdit = R"({
  "id": "1001", "version": 2, "name": "Pump", "categoryCode": "B01",
  "parameterDefinitions": [ {"code": "flow", "name": "流量", "unit": "m³/h", "unitCode": "M3_PER_H"} ],
  "familyTypes": [ {"name": "DN100", "parameters": [ {"name": "流量", "value": "42"} ]} ],
  "placeholderIds": {}
})";

TEST_F(LocalSavesCli, ALocalEditIsListedAsModifiedAndADeletionHidesTheComponent)
{
    // The edit's file is written first and its path becomes the command's last argument.
    const CliRun edited = Run({QStringLiteral("local-edit"), QStringLiteral("--remove-missing"),
                               WriteHomeFile(QStringLiteral("edit.json"), kPumpEdit)});
    ASSERT_EQ(edited.exitCode, 0) << edited;

    auto listing = Listing(QStringLiteral("B01"));
    // The count has to come before the lookup below, because `operator[]` inserts a missing id and
    // would make a later count pass.
    ASSERT_EQ(listing.count(QStringLiteral("1001")), 1u);
    EXPECT_EQ(listing[QStringLiteral("1001")].value(QStringLiteral("localChange")).toString(),
              QStringLiteral("modified"));
    // The neighbour in the same category must stay unmarked. An empty `localChange` means no local
    // change; that 1002 is still listed is checked by count after the deletion.
    EXPECT_EQ(listing[QStringLiteral("1002")].value(QStringLiteral("localChange")).toString(), QString());
    const CliRun table = Run({QStringLiteral("local-list"), QStringLiteral("B01")});
    EXPECT_TRUE(table.out.contains(QStringLiteral("modified"))) << table;

    // The loops below check only parameters that match, so without this flag an answer lacking the
    // flow parameter would pass unnoticed.
    bool flowSeen = false;
    for (const QJsonValue& spec : Json({QStringLiteral("local-specs"), QStringLiteral("1001")}).array())
    {
        for (const QJsonValue& value : spec.toObject().value(QStringLiteral("parameters")).toArray())
        {
            // The edit names the value by the parameter's display name, while the answer is
            // matched by the definition's code. This ties the two together: 42 given under 流量 must
            // come back under `flow`, formatted as 42.000.
            const QJsonObject parameter = value.toObject();
            if (parameter.value(QStringLiteral("definition")).toObject().value(QStringLiteral("code")) ==
                QStringLiteral("flow"))
            {
                flowSeen = true;
                EXPECT_EQ(parameter.value(QStringLiteral("value")).toString(), QStringLiteral("42.000"));
            }
        }
    }
    EXPECT_TRUE(flowSeen);

    // Version 2 is the one the edit was made from; saving locally has not raised it, so the
    // deletion still names 2.
    const CliRun deleted = Run({QStringLiteral("local-delete"), QStringLiteral("1001"),
                                QStringLiteral("--version"), QStringLiteral("2")});
    ASSERT_EQ(deleted.exitCode, 0) << deleted;
    // Assigning a new listing also drops whatever `operator[]` may have inserted into the old map,
    // so the counts that follow speak of the store alone.
    listing = Listing(QStringLiteral("B01"));
    EXPECT_EQ(listing.count(QStringLiteral("1001")), 0u);
    EXPECT_EQ(listing.count(QStringLiteral("1002")), 1u);
    // The answer is an object keyed by category code. B01 started with 1001 and 1002, so one
    // remains: a deleted component must leave the count as well as the listing.
    EXPECT_EQ(Json({QStringLiteral("local-count"), QStringLiteral("B01")})
                  .object()
                  .value(QStringLiteral("B01"))
                  .toInt(),
              1);
}

TEST_F(LocalSavesCli, ANameTakenByAnotherComponentIsRefusedWithTheMessage)
{
    QByteArray clash = kPumpEdit;
    // `replace` changes every match, but the quoted pair with `Pump` occurs once; the names of the
    // parameter and the family type stay as they are. The new name already belongs to another
    // component of B01, as the name query below confirms.
    clash.replace("\"name\": \"Pump\"", "\"name\": \"循环泵\"");
    const CliRun refused = Run({QStringLiteral("local-edit"), QStringLiteral("--remove-missing"),
                                WriteHomeFile(QStringLiteral("clash.json"), clash)});
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("构件名称与其他构件重名！"))) << refused;
    // A refusal must leave no trace: had the edit been written before the name was checked, 1001
    // would be marked as modified here.
    EXPECT_EQ(Listing(QStringLiteral("B01"))[QStringLiteral("1001")]
                  .value(QStringLiteral("localChange"))
                  .toString(),
              QString());

    // Both answers are asked for, a taken name and a free one, since a command that gave the same
    // answer to every name would pass either check alone.
    EXPECT_TRUE(Json({QStringLiteral("local-name-exists"), QStringLiteral("B01"), QStringLiteral("循环泵")})
                    .object()
                    .value(QStringLiteral("exists"))
                    .toBool());
    EXPECT_FALSE(Json({QStringLiteral("local-name-exists"), QStringLiteral("B01"), QStringLiteral("Nobody")})
                     .object()
                     .value(QStringLiteral("exists"))
                     .toBool());
}

// A component's files stay in its category's folder whatever its name: a name that cannot name a file
// (a separator, a parent step) gives the files the component's id, as a pulled component's do; a name the
// cloud's other clients would refuse is refused here too.
TEST_F(LocalSavesCli, ANameThatCannotNameAFileKeepsTheFilesInTheCategoryFolder)
{
    // One row for each name tried. `package` is read only for saved names and `refusal` only for
    // refused ones, so the other field stays empty.
    struct Case
    {
        QString name;
        bool saved;
        QString package; // below 3d, when saved
        QString refusal; // part of the message, when refused
    };
    // One character beyond the limit of 255, the shortest name that is refused for its length.
    const QString tooLong(256, QLatin1Char('n'));
    // The rows run in order on one home, so each save starts from what the previous row left. The
    // refused names come last and meet the stored name `Pump 2`, which they must not replace. The
    // two blank rows differ in kind: ordinary spaces, and an ideographic space followed by an
    // ordinary one.
    const Case cases[] = {
        {QStringLiteral("a/b"), true, QStringLiteral("Pump/1001.kub"), QString()},
        {QStringLiteral("Valve\\x"), true, QStringLiteral("Pump/1001.kub"), QString()},
        {QStringLiteral("../../evil"), true, QStringLiteral("Pump/1001.kub"), QString()},
        {QStringLiteral("Pump 2"), true, QStringLiteral("Pump/Pump 2.kub"), QString()},
        {QStringLiteral("x\ty"), false, QString(), QStringLiteral("control character")},
        {tooLong, false, QString(), QStringLiteral("more than 255")},
        {QStringLiteral("   "), false, QString(), QStringLiteral("a name of blanks only")},
        {QStringLiteral("\u3000 "), false, QString(), QStringLiteral("a name of blanks only")},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name.toStdString());
        // Here the name goes in through the JSON classes and not by byte replacement, because a
        // backslash or a tab must be escaped to reach the command as part of a valid document.
        QJsonObject edit = QJsonDocument::fromJson(kPumpEdit).object();
        edit.insert(QStringLiteral("name"), c.name);
        const CliRun run = Run({QStringLiteral("local-edit"), QStringLiteral("--remove-missing"),
                                WriteHomeFile(QStringLiteral("named.json"), QJsonDocument(edit).toJson())});
        // Read after the command and before the verdict, since both outcomes are checked against
        // the stored row.
        const QJsonObject listed = Listing(QStringLiteral("B01"))[QStringLiteral("1001")];
        if (!c.saved)
        {
            EXPECT_NE(run.exitCode, 0) << run;
            EXPECT_TRUE(run.err.contains(c.refusal)) << run;
            // The stored name must differ from the refused one, which shows that the message was
            // not given after a save had already happened.
            EXPECT_NE(listed.value(QStringLiteral("name")).toString(), c.name);
            continue;
        }
        ASSERT_EQ(run.exitCode, 0) << run;
        EXPECT_EQ(listed.value(QStringLiteral("name")).toString(), c.name);
        // The whole path is compared, not just its ending, so a package that landed outside the
        // category's folder could not match.
        EXPECT_EQ(listed.value(QStringLiteral("filePath")).toString(),
                  m_home + QStringLiteral("/3d/") + c.package);
        // The listing alone only says where the package should be; this checks that the save
        // really put a file there.
        EXPECT_TRUE(QFile::exists(m_home + QStringLiteral("/3d/") + c.package));
        // Used as a path, `a/b` would create a folder `a` somewhere below `3d`; this looks for one
        // directly inside it.
        EXPECT_FALSE(QFile::exists(m_home + QStringLiteral("/3d/a"))) << "a folder made from the name";
        // Two parent steps from `3d/Pump` lead to the home itself, so `../../evil` used as a file
        // name would give `evil.kub` right here.
        EXPECT_FALSE(QFile::exists(m_home + QStringLiteral("/evil.kub")));
    }
}

// A refused edit says why, and a component the store does not hold is named as such, not as a name clash.
TEST_F(LocalSavesCli, ARefusedEditSaysWhy)
{
    // Each case is one byte replacement in the base edit, and `reason` is the part of the error
    // text that must appear.
    struct Case
    {
        const char* from;
        const char* to;
        QString reason;
    };
    // Each row breaks a single thing: the first names an id that is not stored, the second keeps
    // the id 1001 but claims category B02 while the store has it in B01.
    const Case cases[] = {
        {"\"id\": \"1001\"", "\"id\": \"9999\"", QStringLiteral("component 9999 is not in the local store")},
        {"\"categoryCode\": \"B01\"", "\"categoryCode\": \"B02\"",
         QStringLiteral("component 1001 belongs to another category")},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.to);
        QByteArray edit = kPumpEdit;
        edit.replace(c.from, c.to);
        const CliRun refused = Run({QStringLiteral("local-edit"), QStringLiteral("--remove-missing"),
                                    WriteHomeFile(QStringLiteral("refused.json"), edit)});
        EXPECT_NE(refused.exitCode, 0) << refused;
        EXPECT_TRUE(refused.err.contains(c.reason)) << refused;
        // 重名 is part of the message for a name clash, so its absence shows that the refusal was
        // not reported under the wrong cause.
        EXPECT_FALSE(refused.err.contains(QStringLiteral("重名"))) << refused;
    }
    // Checked once after the loop, as neither case may touch the row of 1001, including the one
    // that carries its id.
    EXPECT_EQ(Listing(QStringLiteral("B01"))[QStringLiteral("1001")]
                  .value(QStringLiteral("localChange"))
                  .toString(),
              QString());
}

TEST_F(LocalSavesCli, OutdatedFamiliesAreListedAndUpdated)
{
    const QString package = PackagePath(QStringLiteral("B01"), QStringLiteral("1001"));
    // The store holds version 2, so declaring version 1 for the same package makes the family
    // outdated without any change to the store.
    const CliRun loaded = Run({QStringLiteral("load"), package, QStringLiteral("--cloud-id"),
                               QStringLiteral("1001"), QStringLiteral("--version"), QStringLiteral("1")});
    ASSERT_EQ(loaded.exitCode, 0) << loaded;

    const QJsonArray outdated = Json({QStringLiteral("families"), QStringLiteral("--outdated")}).array();
    // An assertion and not an expectation, because the next line indexes the array and must not do
    // so when it is empty.
    ASSERT_EQ(outdated.size(), 1);
    EXPECT_EQ(outdated[0].toObject().value(QStringLiteral("name")).toString(), QStringLiteral("Pump"));

    // The first run brings the one family from version 1 to 2. The same command at the end reports
    // 0, which shows that the new version was recorded and that a family already level with the
    // store is not counted again.
    EXPECT_EQ(Json({QStringLiteral("update-families")}).object().value(QStringLiteral("updated")).toInt(), 1);
    EXPECT_TRUE(Json({QStringLiteral("families"), QStringLiteral("--outdated")}).array().isEmpty());
    const QJsonArray families = Json({QStringLiteral("families")}).array();
    ASSERT_EQ(families.size(), 1);
    EXPECT_EQ(families[0].toObject().value(QStringLiteral("cloudVersion")).toInt(), 2);
    EXPECT_EQ(Json({QStringLiteral("update-families")}).object().value(QStringLiteral("updated")).toInt(), 0);
}

// Several families may carry one component (a family copied under another name): each outdated one is
// brought up to the stored version, whatever the others' versions.
TEST_F(LocalSavesCli, EveryOutdatedFamilyOfAComponentIsUpdated)
{
    const QString package = PackagePath(QStringLiteral("B01"), QStringLiteral("1001"));
    // The family takes its name from the package's file name, so a copy of the file gives a second
    // family, `PumpCopy`, in the same document.
    const QString copy = m_home + QStringLiteral("/PumpCopy.kub");
    ASSERT_TRUE(QFile::copy(package, copy));
    // The first family is up to date, the second one is not.
    for (const auto& [file, version] : {std::make_pair(package, "2"), std::make_pair(copy, "1")})
    {
        // The package itself is loaded at version 2 and the copy at version 1. With the current
        // family first, code that looked at only one family per component would find nothing to
        // update.
        const CliRun loaded =
            Run({QStringLiteral("load"), file, QStringLiteral("--cloud-id"), QStringLiteral("1001"),
                 QStringLiteral("--version"), QString::fromLatin1(version)});
        ASSERT_EQ(loaded.exitCode, 0) << loaded;
    }
    const QJsonArray outdated = Json({QStringLiteral("families"), QStringLiteral("--outdated")}).array();
    ASSERT_EQ(outdated.size(), 1);
    EXPECT_EQ(outdated[0].toObject().value(QStringLiteral("name")).toString(), QStringLiteral("PumpCopy"));

    // `Run` is used with `--json` so that the exit code and the raw output stay at hand for the
    // failure message.
    const CliRun update = Run({QStringLiteral("update-families"), QStringLiteral("--json")});
    EXPECT_EQ(update.exitCode, 0) << update;
    EXPECT_EQ(QJsonDocument::fromJson(update.out.toUtf8()).object().value(QStringLiteral("updated")).toInt(),
              1)
        << update;
    EXPECT_TRUE(Json({QStringLiteral("families"), QStringLiteral("--outdated")}).array().isEmpty());
    // The family that was already current is checked too: it must still be at version 2 after the
    // copy was updated.
    for (const QJsonValue& family : Json({QStringLiteral("families")}).array())
        EXPECT_EQ(family.toObject().value(QStringLiteral("cloudVersion")).toInt(), 2)
            << family.toObject().value(QStringLiteral("name")).toString().toStdString();
}

// A deletion reaches every family of the component: each is marked deleted, and each becomes a local family
// once the cloud confirmed the deletion.
TEST_F(LocalSavesCli, ADeletionMarksEveryFamilyOfTheComponent)
{
    const QString package = PackagePath(QStringLiteral("C02"), QStringLiteral("2001"));
    const QString copy = m_home + QStringLiteral("/GateCopy.kub");
    ASSERT_TRUE(QFile::copy(package, copy));
    for (const QString& file : {package, copy})
    {
        const CliRun loaded = Run({QStringLiteral("load"), file, QStringLiteral("--cloud-id"),
                                   QStringLiteral("2001"), QStringLiteral("--version"), QStringLiteral("1")});
        ASSERT_EQ(loaded.exitCode, 0) << loaded;
    }
    // Each call runs the command again, so the same lambda reads the document after the deletion
    // and after the sync. Comparing whole maps also catches a family that is missing or
    // unexpected.
    const auto families = [&]()
    {
        std::map<QString, int> cloudIdByName;
        // The id is converted through `QVariant` because `QJsonValue::toInt` returns 0 for a
        // string, and 0 is the very value that marks a family without a component below.
        for (const QJsonValue& family : Json({QStringLiteral("families")}).array())
            cloudIdByName[family.toObject().value(QStringLiteral("name")).toString()] =
                family.toObject().value(QStringLiteral("cloudId")).toVariant().toInt();
        return cloudIdByName;
    };
    const CliRun deleted = Run({QStringLiteral("local-delete"), QStringLiteral("2001"),
                                QStringLiteral("--version"), QStringLiteral("1")});
    ASSERT_EQ(deleted.exitCode, 0) << deleted;
    // The local deletion only renames: both families get the suffix, while their id 2001 stays
    // until the cloud has been told.
    EXPECT_EQ(families(), (std::map<QString, int>{{QStringLiteral("GateCopy(已删除)"), 2001},
                                                  {QStringLiteral("闸阀(已删除)"), 2001}}));

    const CliRun sync = Run({QStringLiteral("sync")});
    ASSERT_EQ(sync.exitCode, 0) << sync;
    // After the sync the link is gone, id 0, but the suffix remains in the names.
    EXPECT_EQ(families(), (std::map<QString, int>{{QStringLiteral("GateCopy(已删除)"), 0},
                                                  {QStringLiteral("闸阀(已删除)"), 0}}));
}

// A family whose package cannot be read is not updated: both commands name it and fail.
TEST_F(LocalSavesCli, AFamilyUpdateThatFailsIsReportedByName)
{
    const QString package = PackagePath(QStringLiteral("B01"), QStringLiteral("1001"));
    const CliRun loaded = Run({QStringLiteral("load"), package, QStringLiteral("--cloud-id"),
                               QStringLiteral("1001"), QStringLiteral("--version"), QStringLiteral("1")});
    ASSERT_EQ(loaded.exitCode, 0) << loaded;
    // The package is spoiled only after the load, which has to succeed for the document to hold an
    // outdated family at all.
    ASSERT_TRUE(ornistest::WriteFile(package, "no zip at all"));

    // A failing exit code is expected, yet the JSON answer still arrives on the output stream and
    // the readable message on the error stream, and both are examined.
    const CliRun update = Run({QStringLiteral("update-families"), QStringLiteral("--json")});
    EXPECT_NE(update.exitCode, 0) << update;
    const QJsonObject answer = QJsonDocument::fromJson(update.out.toUtf8()).object();
    EXPECT_EQ(answer.value(QStringLiteral("updated")).toInt(), 0) << update;
    const QJsonArray failed = answer.value(QStringLiteral("notUpdated")).toArray();
    ASSERT_EQ(failed.size(), 1) << update;
    EXPECT_EQ(failed[0].toObject().value(QStringLiteral("family")).toString(), QStringLiteral("Pump"));
    EXPECT_EQ(failed[0].toObject().value(QStringLiteral("id")).toString(), QStringLiteral("1001"));
    EXPECT_TRUE(update.err.contains(QStringLiteral("1 family not updated: Pump ("))) << update;
    // The reason names the package in one separator style.
    const QString reason = failed[0].toObject().value(QStringLiteral("reason")).toString();
    EXPECT_TRUE(reason.contains(QStringLiteral("/3d/"))) << reason.toStdString();
    EXPECT_FALSE(reason.contains(QLatin1Char('\\'))) << reason.toStdString();

    // A sync also tries to update outdated families, so it meets the same unreadable package and
    // has to report failure too.
    const CliRun sync = Run({QStringLiteral("sync"), QStringLiteral("--json")});
    EXPECT_NE(sync.exitCode, 0) << sync;
    const QJsonObject summary = QJsonDocument::fromJson(sync.out.toUtf8()).object();
    EXPECT_FALSE(summary.value(QStringLiteral("succeeded")).toBool()) << sync;
    EXPECT_EQ(summary.value(QStringLiteral("familiesNotUpdated")).toArray().size(), 1) << sync;
    EXPECT_TRUE(sync.err.contains(QStringLiteral("families not updated: Pump ("))) << sync;
    // The failed attempts must not record the new version: the family stays outdated, so a later
    // update can still find it.
    EXPECT_EQ(Json({QStringLiteral("families"), QStringLiteral("--outdated")}).array().size(), 1);
}

TEST_F(LocalSavesCli, DeletionAndVersionArgumentsAreChecked)
{
    const CliRun noVersion = Run({QStringLiteral("local-delete"), QStringLiteral("1001")});
    EXPECT_NE(noVersion.exitCode, 0);
    // The message names the component whose version is wanted, so it has to be built from the id
    // given on the command line.
    EXPECT_TRUE(
        noVersion.err.contains(QStringLiteral("--version is required: the version of component 1001")))
        << noVersion;
    const CliRun missing = Run({QStringLiteral("local-delete"), QStringLiteral("4242"),
                                QStringLiteral("--version"), QStringLiteral("1")});
    EXPECT_NE(missing.exitCode, 0);
    // Both 1001 and 1002 are still listed, so neither the call without a version nor the one with
    // an unknown id deleted anything in B01.
    EXPECT_EQ(Listing(QStringLiteral("B01")).size(), 2u);
}

TEST_F(LocalSavesCli, TakingAPublicComponentBringsItsFamilyIntoTheDocument)
{
    const QJsonArray taken = Json({QStringLiteral("take-public"), QStringLiteral("9002")}).array();
    ASSERT_EQ(taken.size(), 1);
    const QJsonObject component = taken[0].toObject();
    // The component gets an id of its own, different in role from the public id 9002. It is not
    // known beforehand, so it is read from the answer and used to find the same component in the
    // listing and among the families.
    const QString id = component.value(QStringLiteral("id")).toString();
    EXPECT_EQ(component.value(QStringLiteral("publicComponentId")).toString(), QStringLiteral("9002"));
    EXPECT_EQ(component.value(QStringLiteral("family")).toString(), QStringLiteral("蝶阀"));

    const std::map<QString, QJsonObject> listing = Listing(QStringLiteral("C02"));
    ASSERT_EQ(listing.count(id), 1u);
    EXPECT_EQ(listing.at(id).value(QStringLiteral("name")).toString(), QStringLiteral("蝶阀"));

    bool found = false;
    for (const QJsonValue& family : Json({QStringLiteral("families")}).array())
    {
        // Families of other components are passed over; `found` then makes sure that the search
        // did not end without a match.
        if (family.toObject().value(QStringLiteral("cloudId")).toString() != id)
            continue;
        found = true;
        EXPECT_EQ(family.toObject().value(QStringLiteral("name")).toString(), QStringLiteral("蝶阀"));
        EXPECT_EQ(family.toObject().value(QStringLiteral("cloudVersion")).toInt(), 1);
    }
    EXPECT_TRUE(found);
}
} // namespace
