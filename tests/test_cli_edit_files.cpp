// Edit files a person writes from what the CLI prints: `local-show --json` and `component --json` give the
// edit file that `local-edit` and `modify` read, an edit that leaves out what the component has is refused
// unless asked for, and on a terminal the changes are shown before the save. Each command runs as its own
// process on the embedded default.
#include "support/CliTestSupport.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

namespace
{
using ornistest::CliRun;

// Each test exports component 1001 as JSON, alters the parsed object with the helpers below,
// writes it to the test's home folder and hands that path to local-edit or modify. The commands
// are separate processes, so what one of them saved reaches the next only through the local store
// or the cloud. A Values map taken before an edit is the baseline. Comparing whole maps afterwards
// shows the change that was asked for and also one that was not.
class EditFilesCli : public ornistest::CliHomeTest
{
protected:
    EditFilesCli() : CliHomeTest(QStringLiteral("edit-files-cli-home")) {}

    // Members come out in sorted order, because QJsonObject keeps its keys sorted, so the file
    // need not have the member order the CLI printed.
    QString Write(const QString& name, const QJsonObject& edit) const
    {
        return WriteHomeFile(name, QJsonDocument(edit).toJson());
    }

    // "TYPE PARAMETER" to the value, of a specifications listing in JSON, numbers compared as numbers.
    std::map<std::string, std::string> Values(const QStringList& args) const
    {
        // A key is family type, blank, parameter name, as in "DN100 流量". Two parameters of one
        // type with the same name would fall into one entry, so the size checks in the tests would
        // notice a clash.
        std::map<std::string, std::string> values;
        for (const QJsonValue& type : Json(args).array())
            for (const QJsonValue& p : type.toObject().value(QStringLiteral("parameters")).toArray())
            {
                const QJsonObject parameter = p.toObject();
                // The listing nests a parameter's name under its definition, whereas an edit file
                // has it directly on the parameter, as WithValue reads it.
                const QString name = parameter.value(QStringLiteral("definition"))
                                         .toObject()
                                         .value(QStringLiteral("name"))
                                         .toString();
                // A value that is not a JSON string becomes empty here, so the comparisons rely on
                // the listing giving values as text.
                const QString value = parameter.value(QStringLiteral("value")).toString();
                bool number = false;
                const double d = value.toDouble(&number);
                // QString::number keeps six significant digits: "60.000" and "60" both give "60",
                // but two values that differ only from the seventh digit on would compare equal.
                values[(type.toObject().value(QStringLiteral("name")).toString() + QLatin1Char(' ') + name)
                           .toStdString()] = number ? QString::number(d).toStdString() : value.toStdString();
            }
        return values;
    }

    // Runs the CLI with `args` on a terminal (script gives it one); what it printed there.
    QString OnTerminal(const QStringList& args) const
    {
        QProcess process;
        process.setProcessEnvironment(Environment());
        // script takes the whole command as one string for a shell, so each argument goes in
        // single quotes. An argument must not contain a single quote itself.
        QStringList quoted;
        for (const QString& arg : QStringList{QStringLiteral(ORNIS_CLI_PATH)} + args)
            quoted << QLatin1Char('\'') + arg + QLatin1Char('\'');
        process.start(QStandardPaths::findExecutable(QStringLiteral("script")),
                      {QStringLiteral("-qec"), quoted.join(QLatin1Char(' ')), QStringLiteral("/dev/null")});
        // Nothing will be typed, so the input is closed at once and a command that tried to read
        // an answer would not wait for one.
        process.closeWriteChannel();
        // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns
        // a value. After a timeout the output printed so far is still returned.
        EXPECT_TRUE(process.waitForFinished(60000));
        // The terminal merges standard output and standard error and turns each line end into
        // \r\n, so expected texts that span lines must use \r\n. The exit code is not passed on.
        return QString::fromUtf8(process.readAllStandardOutput());
    }
};

// The edit with `change` applied to family type `type`'s parameter list.
QJsonObject WithParameters(QJsonObject edit, const QString& type,
                           const std::function<void(QJsonArray&)>& change)
{
    // Qt's JSON containers are values: what is taken out is a copy. Each changed level has to be
    // put back into the one above it, parameters into the type, the type into the list and the
    // list into the edit, or the change is lost. The caller's own edit stays as it was, since the
    // parameter is a copy too.
    QJsonArray types = edit.value(QStringLiteral("familyTypes")).toArray();
    for (int i = 0; i < types.size(); ++i)
    {
        QJsonObject t = types[i].toObject();
        // A type name that does not occur leaves the edit as it was, without an error, so a test
        // must use names the export really has.
        if (t.value(QStringLiteral("name")).toString() != type)
            continue;
        QJsonArray parameters = t.value(QStringLiteral("parameters")).toArray();
        change(parameters);
        t.insert(QStringLiteral("parameters"), parameters);
        types[i] = t;
    }
    edit.insert(QStringLiteral("familyTypes"), types);
    return edit;
}

QJsonObject WithValue(const QJsonObject& edit, const QString& type, const QString& parameter,
                      const QString& value)
{
    return WithParameters(
        edit, type,
        [&](QJsonArray& parameters)
        {
            // The matching entry is replaced as a whole by one with just a name and a value, so
            // other members the export gave it are gone from the edit. A parameter that is not in
            // the list is not added.
            for (int i = 0; i < parameters.size(); ++i)
                if (parameters[i].toObject().value(QStringLiteral("name")).toString() == parameter)
                    parameters[i] =
                        QJsonObject{{QStringLiteral("name"), parameter}, {QStringLiteral("value"), value}};
        });
}

QJsonObject WithoutParameter(const QJsonObject& edit, const QString& type, const QString& parameter)
{
    return WithParameters(edit, type,
                          [&](QJsonArray& parameters)
                          {
                              // Counting down keeps the indexes still to be visited valid, since
                              // removeAt moves the later entries one place forward.
                              for (int i = parameters.size() - 1; i >= 0; --i)
                                  if (parameters[i].toObject().value(QStringLiteral("name")).toString() ==
                                      parameter)
                                      parameters.removeAt(i);
                          });
}

QJsonObject WithoutType(QJsonObject edit, const QString& type)
{
    // This drops the whole family type with its parameters but leaves parameterDefinitions alone,
    // so the edit still defines parameters that the removed type used.
    QJsonArray types = edit.value(QStringLiteral("familyTypes")).toArray();
    for (int i = types.size() - 1; i >= 0; --i)
        if (types[i].toObject().value(QStringLiteral("name")).toString() == type)
            types.removeAt(i);
    edit.insert(QStringLiteral("familyTypes"), types);
    return edit;
}

// Lists the specifications in the local store. The tests run it before and after a command to see
// whether the store changed.
const QStringList kLocalSpecs = {QStringLiteral("local-specs"), QStringLiteral("1001")};

TEST_F(EditFilesCli, LocalShowJsonIsAnEditFileThatLocalEditReadsBack)
{
    const QJsonObject exported = Json({QStringLiteral("local-show"), QStringLiteral("1001")}).object();
    // keys() is sorted, so the expected list is alphabetical. A member added to or dropped from
    // the export fails here.
    EXPECT_EQ(exported.keys(), (QStringList{"categoryCode", "familyTypes", "id", "name",
                                            "parameterDefinitions", "placeholderIds", "version"}));
    // The ids are text in the JSON. 1234567890123456789 lies beyond 2^53, about 9.0e15, from where
    // a double can no longer hold every integer, so as a JSON number it could lose its last
    // digits.
    EXPECT_EQ(exported.value(QStringLiteral("placeholderIds")).toObject(),
              (QJsonObject{{"1", "7"}, {"2", "8"}, {"3", "1234567890123456789"}}));
    const auto before = Values(kLocalSpecs);
    // Two family types with five parameters each. The check is fatal because at() below throws
    // when a key is absent.
    ASSERT_EQ(before.size(), 10u);
    EXPECT_EQ(before.at("DN100 流量"), "60");

    // Saved back as it is, it changes nothing; exported again, it is the same file.
    const CliRun same = Run({QStringLiteral("local-edit"), Write(QStringLiteral("same.json"), exported)});
    ASSERT_EQ(same.exitCode, 0) << same;
    EXPECT_EQ(Values(kLocalSpecs), before);
    // The comparison covers the version as well: saving an unchanged export must not count the
    // local version up.
    EXPECT_EQ(Json({QStringLiteral("local-show"), QStringLiteral("1001")}).object(), exported);

    // One value changed: only it changes.
    const CliRun changed =
        Run({QStringLiteral("local-edit"),
             Write(QStringLiteral("flow.json"), WithValue(exported, "DN100", "流量", "66"))});
    ASSERT_EQ(changed.exitCode, 0) << changed;
    // The expected map is the old one with a single entry replaced, so a side effect on one of the
    // other nine values would fail the comparison.
    auto expected = before;
    expected["DN100 流量"] = "66";
    EXPECT_EQ(Values(kLocalSpecs), expected);
}

// A member the edit file format does not have is refused, named with its path: a mistyped member would
// otherwise be left out of the edit unseen, the save reported as done.
TEST_F(EditFilesCli, AMemberTheFormatDoesNotHaveIsRefusedByItsPath)
{
    const QJsonObject exported = Json({QStringLiteral("local-show"), QStringLiteral("1001")}).object();
    const auto before = Values(kLocalSpecs);
    struct Case
    {
        // Puts one unknown member into an otherwise valid edit. The text beside it is the part of
        // the error that must name that member with its path.
        std::function<void(QJsonObject&)> change;
        QString member;
    };
    // Changes the first entry of a list in the edit and writes the copies back, which is why the
    // expected paths have the index 0. The list must not be empty.
    const auto inFirst = [](QJsonObject& edit, const char* list, const std::function<void(QJsonObject&)>& f)
    {
        QJsonArray items = edit.value(QLatin1String(list)).toArray();
        QJsonObject first = items.at(0).toObject();
        f(first);
        items.replace(0, first);
        edit.insert(QLatin1String(list), items);
    };
    // The cases go through the levels of the format: the edit itself, a parameter definition, a
    // family type, and a parameter within a family type.
    const Case cases[] = {
        {[](QJsonObject& e) { e.insert(QStringLiteral("nmae"), QStringLiteral("Pump 2")); },
         QStringLiteral("\"nmae\" is no member of an edit file")},
        {[&](QJsonObject& e) {
             inFirst(e, "parameterDefinitions",
                     [](QJsonObject& d) { d.insert(QStringLiteral("unitcode"), "M"); });
         },
         QStringLiteral("\"parameterDefinitions[0].unitcode\" is no member of an edit file")},
        {[&](QJsonObject& e)
         { inFirst(e, "familyTypes", [](QJsonObject& t) { t.insert(QStringLiteral("uuid"), "x"); }); },
         QStringLiteral("\"familyTypes[0].uuid\" is no member of an edit file")},
        {[&](QJsonObject& e)
         {
             inFirst(e, "familyTypes",
                     [](QJsonObject& t)
                     {
                         QJsonArray parameters = t.value(QStringLiteral("parameters")).toArray();
                         QJsonObject p = parameters.at(0).toObject();
                         p.insert(QStringLiteral("valeu"), "1");
                         parameters.replace(0, p);
                         t.insert(QStringLiteral("parameters"), parameters);
                     });
         },
         QStringLiteral("\"familyTypes[0].parameters[0].valeu\" is no member of an edit file")},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.member.toStdString());
        // Each case starts from the clean export. With the changes piled up, a later case could be
        // refused for the member of an earlier one.
        QJsonObject edit = exported;
        c.change(edit);
        // Both commands read the same format, so both must refuse, the one that saves locally and
        // the one that uploads.
        for (const char* command : {"local-edit", "modify"})
        {
            const CliRun refused = Run({QLatin1String(command), Write(QStringLiteral("typo.json"), edit)});
            EXPECT_NE(refused.exitCode, 0) << refused;
            EXPECT_TRUE(refused.err.contains(c.member)) << refused;
        }
    }
    // Checked once after the eight refused runs, four cases with two commands each: a save by one
    // of them that altered a value or the export would show here.
    EXPECT_EQ(Values(kLocalSpecs), before);
    EXPECT_EQ(Json({QStringLiteral("local-show"), QStringLiteral("1001")}).object(), exported);
}

// A value that is no number, given to a number parameter, is kept as the text it is: shown so, and sent so
// to the cloud, which decides. It was shown as 0.000 and sent as an empty value.
TEST_F(EditFilesCli, ATextGivenToANumberParameterIsShownAndSentAsItIs)
{
    const QJsonObject exported = Json({QStringLiteral("local-show"), QStringLiteral("1001")}).object();
    // "1,5" has a decimal comma, so it is no number to the parser. Values keeps such text
    // unconverted, which lets the checks below see exactly what was stored.
    const CliRun saved =
        Run({QStringLiteral("local-edit"),
             Write(QStringLiteral("comma.json"), WithValue(exported, "DN100", "流量", "1,5"))});
    ASSERT_EQ(saved.exitCode, 0) << saved;
    EXPECT_EQ(Values(kLocalSpecs).at("DN100 流量"), "1,5");

    // The sync has to come after the local save: it sends the edit to the cloud, and local-show
    // then tells which version came of it.
    const CliRun synced = Run({QStringLiteral("sync")});
    ASSERT_EQ(synced.exitCode, 0) << synced;
    const int version = Json({QStringLiteral("local-show"), QStringLiteral("1001")})
                            .object()
                            .value(QStringLiteral("version"))
                            .toInt();
    EXPECT_EQ(version, 3);
    // This listing is read from the cloud at the new version, so it shows what was sent. The store
    // is read once more below, because the sync could have rewritten the value there.
    EXPECT_EQ(Values({QStringLiteral("specifications"), QStringLiteral("demo-project"),
                      QStringLiteral("1001"), QStringLiteral("--version"), QString::number(version)})
                  .at("DN100 流量"),
              "1,5");
    EXPECT_EQ(Values(kLocalSpecs).at("DN100 流量"), "1,5");
}

// A geometry parameter's value lives among the family's numbers: one that is no number is refused, saying
// why. It was saved, sent to the cloud as given, and dropped from the store by the pull that followed.
TEST_F(EditFilesCli, AGeometryValueThatIsNoNumberIsRefused)
{
    const QJsonObject exported = Json({QStringLiteral("local-show"), QStringLiteral("1001")}).object();
    const auto before = Values(kLocalSpecs);
    ASSERT_EQ(before.at("DN100 Nominal diameter"), "100");
    // A decimal comma, a word and an empty value. Empty is refused too and does not pass for zero
    // or for leaving the value as it is.
    for (const char* value : {"1,5", "abc", ""})
    {
        SCOPED_TRACE(value);
        const CliRun refused =
            Run({QStringLiteral("local-edit"),
                 Write(QStringLiteral("geometry.json"),
                       WithValue(exported, "DN100", "Nominal diameter", QString::fromUtf8(value)))});
        EXPECT_NE(refused.exitCode, 0) << refused;
        EXPECT_TRUE(refused.err.contains(QStringLiteral("Nominal diameter"))) << refused;
        EXPECT_TRUE(refused.err.contains(QStringLiteral("takes a number"))) << refused;
        // Compared within the loop, so that a value which slipped into the store is reported under
        // the input that caused it.
        EXPECT_EQ(Values(kLocalSpecs), before);
    }
    // Blanks around a number do not make it text. Values ignores them as well when it parses, so
    // the check below proves that 125 arrived, not that the blanks were cut off before saving.
    const CliRun saved =
        Run({QStringLiteral("local-edit"), Write(QStringLiteral("geometry.json"),
                                                 WithValue(exported, "DN100", "Nominal diameter", " 125 "))});
    ASSERT_EQ(saved.exitCode, 0) << saved;
    EXPECT_EQ(Values(kLocalSpecs).at("DN100 Nominal diameter"), "125");
}

TEST_F(EditFilesCli, ComponentJsonIsAnEditFileThatModifyUploads)
{
    // The version is named on purpose: modify adds version 3 later in this test, and the export
    // and the baseline must both describe version 2.
    const QStringList component = {QStringLiteral("component"), QStringLiteral("1001"),
                                   QStringLiteral("--version"), QStringLiteral("2")};
    const QJsonObject exported = Json(component).object();
    EXPECT_EQ(exported.value(QStringLiteral("version")).toInt(), 2);
    EXPECT_EQ(exported.value(QStringLiteral("familyTypes")).toArray().size(), 2);
    const auto before = Values({QStringLiteral("specifications"), QStringLiteral("1001"),
                                QStringLiteral("--version"), QStringLiteral("2")});
    ASSERT_EQ(before.size(), 10u);

    const CliRun modified =
        Run({QStringLiteral("modify"),
             Write(QStringLiteral("head.json"), WithValue(exported, "DN150", "扬程", "30"))});
    ASSERT_EQ(modified.exitCode, 0) << modified;
    auto expected = before;
    expected["DN150 扬程"] = "30";
    // Version 3 must equal version 2 but for the one value changed, so the upload is checked for
    // what it kept as well as for what it altered.
    EXPECT_EQ(Values({QStringLiteral("specifications"), QStringLiteral("1001"), QStringLiteral("--version"),
                      QStringLiteral("3")}),
              expected);
    const QJsonObject three = Json({QStringLiteral("component"), QStringLiteral("1001"),
                                    QStringLiteral("--version"), QStringLiteral("3")})
                                  .object();
    EXPECT_EQ(three.value(QStringLiteral("placeholderIds")),
              exported.value(QStringLiteral("placeholderIds")));
    // The definitions come back as they went, but for the flag the cloud sets itself.
    const auto definitions = [](const QJsonObject& edit)
    {
        // Works on a copy and drops isFromFile from each definition. The arrays are then compared
        // in order, so definitions that came back rearranged would fail too.
        QJsonArray list = edit.value(QStringLiteral("parameterDefinitions")).toArray();
        for (int i = 0; i < list.size(); ++i)
        {
            QJsonObject d = list[i].toObject();
            d.remove(QStringLiteral("isFromFile"));
            list[i] = d;
        }
        return list;
    };
    EXPECT_EQ(definitions(three), definitions(exported));
    // Without this, two empty lists would count as equal and the comparison above would prove
    // nothing.
    EXPECT_EQ(definitions(three).size(), 5);
}

TEST_F(EditFilesCli, AnEditLeavingOutWhatTheComponentHasIsRefusedUnlessRemoveMissing)
{
    // Two exports are needed, since local-edit is given what the store has and modify what the
    // cloud has.
    const QJsonObject local = Json({QStringLiteral("local-show"), QStringLiteral("1001")}).object();
    const QJsonObject cloud = Json({QStringLiteral("component"), QStringLiteral("1001"),
                                    QStringLiteral("--version"), QStringLiteral("2")})
                                  .object();
    const auto localBefore = Values(kLocalSpecs);
    // A removed family type is reported as one item, without its parameters. In the last case
    // DN100 is gone as a whole and DN150 lacks one parameter, which gives two items joined by a
    // comma. A parameter left out of a local-edit is no refusal and has its own test below.
    const struct
    {
        const char* command;
        QJsonObject edit;
        const char* missing;
    } cases[] = {
        {"local-edit", WithoutType(local, "DN150"), "family type DN150"},
        {"modify", WithoutType(cloud, "DN150"), "family type DN150"},
        {"modify", WithoutParameter(cloud, "DN100", "材质"), "parameter 材质 of family type DN100"},
        {"modify", WithoutParameter(WithoutType(cloud, "DN100"), "DN150", "流量"),
         "family type DN100, parameter 流量 of family type DN150"},
    };
    for (const auto& c : cases)
    {
        const CliRun run =
            Run({QString::fromLatin1(c.command), Write(QStringLiteral("partial.json"), c.edit)});
        EXPECT_EQ(run.exitCode, 1) << c.command << " " << c.missing << "\n" << run;
        EXPECT_TRUE(run.err.contains(QStringLiteral("the edit leaves out what component 1001 has: %1 "
                                                    "(--remove-missing to remove them)")
                                         .arg(QString::fromUtf8(c.missing))))
            << run;
    }
    // Nothing was saved or uploaded.
    EXPECT_EQ(Values(kLocalSpecs), localBefore);
    // An upload that went through would have made this 3, as the modify test above shows.
    EXPECT_EQ(Json({QStringLiteral("exists"), QStringLiteral("1001")})
                  .object()
                  .value(QStringLiteral("version"))
                  .toInt(),
              2);

    // Asked for, the family type goes, in the store and in the cloud.
    const CliRun localRemoved = Run({QStringLiteral("local-edit"), QStringLiteral("--remove-missing"),
                                     Write(QStringLiteral("local.json"), WithoutType(local, "DN150"))});
    ASSERT_EQ(localRemoved.exitCode, 0) << localRemoved;
    // count is used here because the key should be absent, where at would throw. The other family
    // type must still be there.
    EXPECT_EQ(Values(kLocalSpecs).count("DN150 流量"), 0u);
    EXPECT_EQ(Values(kLocalSpecs).count("DN100 流量"), 1u);
    // One flag covers both kinds of removal, a whole family type and a single parameter. The
    // export of version 2 is still current, since the refused runs uploaded nothing and the
    // removal before this was local.
    const CliRun cloudRemoved = Run({QStringLiteral("modify"), QStringLiteral("--remove-missing"),
                                     Write(QStringLiteral("cloud.json"),
                                           WithoutParameter(WithoutType(cloud, "DN150"), "DN100", "材质"))});
    ASSERT_EQ(cloudRemoved.exitCode, 0) << cloudRemoved;
    const auto three = Values({QStringLiteral("specifications"), QStringLiteral("1001"),
                               QStringLiteral("--version"), QStringLiteral("3")});
    EXPECT_EQ(three.count("DN150 流量"), 0u);
    EXPECT_EQ(three.count("DN100 材质"), 0u);
    EXPECT_EQ(three.at("DN100 流量"), "60");
}

TEST_F(EditFilesCli, ALocalEditKeepsTheParametersItLeavesOutAndSaysSo)
{
    // The local store merges an edit's parameters over the stored ones: nothing is lost, and the run says
    // which.
    const QJsonObject local = Json({QStringLiteral("local-show"), QStringLiteral("1001")}).object();
    // The edit lacks one parameter of DN100 and changes another, and it is given without
    // --remove-missing. modify refuses such a gap, while local-edit has to accept it.
    const CliRun run =
        Run({QStringLiteral("local-edit"),
             Write(QStringLiteral("edit.json"),
                   WithValue(WithoutParameter(local, "DN100", "材质"), "DN100", "流量", "70"))});
    ASSERT_EQ(run.exitCode, 0) << run;
    // The line end is part of the expected text, so the list must stop after 材质: a second
    // parameter reported as kept would fail.
    EXPECT_TRUE(
        run.out.contains(QStringLiteral("kept at their stored values (not in the edit): 材质 of family type "
                                        "DN100\n")))
        << run;
    const auto after = Values(kLocalSpecs);
    EXPECT_EQ(after.at("DN100 材质"), "铸铁");
    EXPECT_EQ(after.at("DN100 流量"), "70");
}

TEST_F(EditFilesCli, OnATerminalWhatTheEditChangesIsPrintedBeforeTheSave)
{
    if (QStandardPaths::findExecutable(QStringLiteral("script")).isEmpty())
        GTEST_SKIP() << "no script(1) to give the command a terminal";
    QJsonObject local = Json({QStringLiteral("local-show"), QStringLiteral("1001")}).object();
    const QString same = Write(QStringLiteral("same.json"), local);
    // The export given back unchanged must be recognised as no change, and not be shown as a list
    // of equal values.
    EXPECT_TRUE(OnTerminal({QStringLiteral("local-edit"), same})
                    .contains(QStringLiteral("the edit changes nothing of component 1001 version 2")));

    local.insert(QStringLiteral("name"), QStringLiteral("Pump-2"));
    // Id 1 stays, id 2 goes from 8 to 9 and id 3 is left out. The expected output therefore has
    // one changed legend and one removed legend, and no line for the first.
    local.insert(QStringLiteral("placeholderIds"), QJsonObject{{"1", "7"}, {"2", "9"}});
    const QString edit = Write(QStringLiteral("edit.json"), WithValue(local, "DN100", "流量", "66"));
    const QString shown = OnTerminal({QStringLiteral("local-edit"), edit});
    // One continuous text, so the order counts: the changes come first and the saved line follows
    // directly after them.
    const QString expected = QStringLiteral("the edit changes component 1001 version 2:\r\n"
                                            "  name: Pump -> Pump-2\r\n"
                                            "  DN100 流量: 60 -> 66\r\n"
                                            "  elevation legend: 8 -> 9\r\n"
                                            "  profile legend: removed (was 1234567890123456789)\r\n"
                                            "saved component 1001 (Pump-2, version 2) locally");
    EXPECT_TRUE(shown.contains(expected)) << shown.toStdString();

    // Without a terminal, scripts read only the result.
    const CliRun piped = Run({QStringLiteral("local-edit"), edit});
    ASSERT_EQ(piped.exitCode, 0) << piped;
    EXPECT_FALSE(piped.out.contains(QStringLiteral("the edit changes"))) << piped;
}
} // namespace
