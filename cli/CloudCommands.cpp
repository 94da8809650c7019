// Commands over the cloud client's catalogue queries, and `serve`.
#include "cli/CliSupport.h"
#include "cli/CloudQuery.h"
#include "cli/CommandLine.h"
#include "cli/EditFileContent.h"
#include "cli/RecordOutput.h"

#include "ComponentSvcs/ProjectCloudComponentService.h"
#include "cloud/CloudEmulator.h"
#include "platform/settings/OrnisFilePathSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTimer>

#include <csignal>
#include <memory>

namespace ornisdax::cli
{
namespace
{
// Follows the pattern of the query commands here: parse the arguments, pass the service's result
// to Finish, and turn the value into output inside the callback. The callback's return value is
// the exit status for that output.
int Specifications(const QStringList& args)
{
    QueryArgs a;
    int code = 0;
    // When ParseQuery returns false the command is over, and the status it left in `code` is
    // returned without a request to the cloud.
    if (!ParseQuery(args,
                    QStringLiteral("List a cloud component's specifications (family types) with parameters."),
                    {}, true, a, code))
        return code;
    // The callback holds the parsed arguments by reference, so it may only run while this function
    // is still active. Finish has to call it before it returns, not store it for later.
    return Finish(
        ProjectCloudComponentService::Get()->GetSpecifications(a.projectId, a.componentId, a.version),
        [&](const std::vector<std::shared_ptr<ISpecification>>& specs)
        {
            // Two forms of the same data are filled side by side: `list` gets one JSON object for
            // each family type, `rows` the table lines of its parameters. The summary therefore
            // counts `list`; the number of rows would count something else. Null entries are left
            // out of both, so three entries with one null are reported as "2 family types".
            QJsonArray list;
            std::vector<QStringList> rows;
            for (const auto& s : specs)
                if (s)
                {
                    list.append(ToJson(*s));
                    AppendParameterRows(*s, rows);
                }
            return PrintJsonOrTable(
                a.json, list, CloudParameterHeaders(), rows,
                QStringLiteral("%1 of component %2 version %3")
                    .arg(Counted(list.size(), QStringLiteral("family type"), QStringLiteral("family types")),
                         Q(a.componentId))
                    .arg(a.version));
        });
}

// Asks for a single family type by name and prints it in the same table layout as the full list.
// The JSON form is one object here, not an array.
int Specification(const QStringList& args)
{
    QueryArgs a;
    int code = 0;
    if (!ParseQuery(args, QStringLiteral("Show one specification of a cloud component by its name."),
                    {QStringLiteral("name")}, true, a, code))
        return code;
    // rest[0] is the positional "name" requested from ParseQuery above. It is read without a size
    // check, so that name has to stay in the list passed there.
    return Finish(ProjectCloudComponentService::Get()->GetSpecification(a.projectId, a.componentId, a.version,
                                                                        a.rest[0].toStdWString()),
                  [&](const std::shared_ptr<ISpecification>& s)
                  {
                      // A query can succeed and still bring no specification. This has to be
                      // caught before the dereferences below, and it is reported as a failure with
                      // exit status 1, not as an empty table.
                      if (!s)
                          return Fail(QStringLiteral("no specification named '%1'").arg(a.rest[0]));
                      std::vector<QStringList> rows;
                      AppendParameterRows(*s, rows);
                      return PrintJsonOrTable(
                          a.json, ToJson(*s), CloudParameterHeaders(), rows,
                          QStringLiteral("family type %1 of component %2 version %3: %4")
                              .arg(Q(s->name), Q(a.componentId))
                              .arg(a.version)
                              .arg(Counted(static_cast<qint64>(s->parameters.size()),
                                           QStringLiteral("parameter"), QStringLiteral("parameters"))));
                  });
}

// The two output forms differ in content, not only in layout: the table is a short list of fields,
// while --json prints the whole component in the form that `modify` reads. A field added to one
// does not appear in the other by itself.
int Detailed(const QStringList& args)
{
    QueryArgs a;
    int code = 0;
    if (!ParseQuery(
            args,
            QStringLiteral("Show a cloud component in detail. With --json it prints the component as "
                           "an edit file (docs/edit-file.md): change it and upload it with `modify`."),
            {}, true, a, code))
        return code;
    return Finish(
        ProjectCloudComponentService::Get()->GetDetailedComponent(a.projectId, a.componentId, a.version),
        [&](const std::shared_ptr<IDetailedProjectComponent>& c)
        {
            if (!c)
                return Fail(QStringLiteral("the cloud returned no component"));
            // The JSON is printed only inside the inner callback, once both answers are there, so
            // stdout never gets half a document. The inner callback uses `c` from the outer one by
            // reference, which is why the second query has to finish within the first one's
            // callback.
            if (a.json)
            {
                // The family types with their parameters are a request of their own.
                return Finish(ProjectCloudComponentService::Get()->GetSpecifications(
                                  a.projectId, a.componentId, a.version),
                              [&](const std::vector<std::shared_ptr<ISpecification>>& familyTypes)
                              {
                                  PrintJson(EditFileJson(EditOfComponent(*c, familyTypes)));
                                  return 0;
                              });
            }
            // The names come with the component itself, so the table needs no second request. They
            // share one cell, separated by commas.
            QStringList types;
            for (const auto& t : c->familyTypeNames)
                types << Q(t);
            // Each row is a field and its value, so a new field needs only one more pair here. Of
            // each legend only the first half of its pair is shown.
            PrintTable({QStringLiteral("field"), QStringLiteral("value")},
                       {{QStringLiteral("id"), Q(c->id)},
                        {QStringLiteral("name"), Q(c->name)},
                        {QStringLiteral("category"), Q(c->categoryCode)},
                        {QStringLiteral("version"), QString::number(c->version)},
                        {QStringLiteral("status"), Q(c->status)},
                        {QStringLiteral("public id"), Q(c->publicComponentId)},
                        {QStringLiteral("family types"), types.join(QStringLiteral(", "))},
                        {QStringLiteral("plan legend"), Q(c->planLegend.first)},
                        {QStringLiteral("elevation legend"), Q(c->elevationLegend.first)},
                        {QStringLiteral("profile legend"), Q(c->profileLegend.first)}});
            PrintSummary(QStringLiteral("component %1 version %2 of project %3")
                             .arg(Q(c->id))
                             .arg(c->version)
                             .arg(Q(a.projectId)));
            return 0;
        });
}

// Unlike the specifications, each legend gives exactly one row, so the JSON list and the table
// have the same length. Both are filled in the same branch, which keeps null entries out of the
// two alike.
int Legends(const QStringList& args)
{
    QueryArgs a;
    int code = 0;
    if (!ParseQuery(args, QStringLiteral("List a cloud component's legend images."), {}, true, a, code))
        return code;
    return Finish(
        ProjectCloudComponentService::Get()->GetComponentLegends(a.projectId, a.componentId, a.version),
        [&](const std::vector<std::shared_ptr<ILegend>>& legends)
        {
            QJsonArray list;
            std::vector<QStringList> rows;
            for (const auto& l : legends)
                if (l)
                {
                    list.append(ToJson(*l));
                    rows.push_back(CloudLegendRow(*l));
                }
            return PrintJsonOrTable(
                a.json, list, CloudLegendHeaders(), rows,
                QStringLiteral("%1 of component %2 version %3")
                    .arg(Counted(list.size(), QStringLiteral("legend"), QStringLiteral("legends")),
                         Q(a.componentId))
                    .arg(a.version));
        });
}

// Prints the address only and downloads nothing. The plain form is a bare line of its own, so a
// script can take it from stdout as it is.
int DownloadUrl(const QStringList& args)
{
    QueryArgs a;
    int code = 0;
    if (!ParseQuery(args, QStringLiteral("Print the download URL of a cloud component's package file."), {},
                    true, a, code))
        return code;
    return Finish(
        ProjectCloudComponentService::Get()->GetComponentDownloadUrl(a.projectId, a.componentId, a.version),
        [&](const std::wstring& url)
        {
            // The envelope was "success" but held no URL text: nothing to download from.
            if (url.empty())
                return Fail(QStringLiteral("the cloud gave no download URL"));
            // The summary is left empty because PrintJsonOrLine does not use it when JSON is asked
            // for.
            if (a.json)
                return PrintJsonOrLine(a.json, QJsonObject{{QStringLiteral("url"), Q(url)}}, QString());
            // PrintLine ignores the verbosity while PrintSummary obeys it, so with --quiet the URL
            // is the whole output.
            PrintLine(Q(url));
            PrintSummary(QStringLiteral("the download URL of component %1 version %2")
                             .arg(Q(a.componentId))
                             .arg(a.version));
            return 0;
        });
}

// Takes no version, since it asks about the component as a whole: it passes false where the other
// queries pass true, and does not read a.version.
int Exists(const QStringList& args)
{
    QueryArgs a;
    int code = 0;
    if (!ParseQuery(args,
                    QStringLiteral("Check whether a cloud component still exists, and its newest version."),
                    {}, false, a, code))
        return code;
    return Finish(ProjectCloudComponentService::Get()->CheckComponentExistsById(a.projectId, a.componentId),
                  [&](const std::shared_ptr<ProjectComponentExistingCheck>& c)
                  {
                      // A missing answer is replaced by a default-constructed check, so the code
                      // below can read its fields without testing for null each time.
                      const ProjectComponentExistingCheck check = c ? *c : ProjectComponentExistingCheck();
                      // A component that does not exist is a valid answer, not an error: the
                      // callback returns 0 in both cases, so a script has to read the output
                      // rather than the exit status. The table falls back to the id that was asked
                      // for when the answer carries none.
                      return PrintJsonOrTable(
                          a.json, ToJson(check),
                          {QStringLiteral("id"), QStringLiteral("exists"), QStringLiteral("newest version")},
                          {{Q(check.id.empty() ? a.componentId : check.id),
                            check.exist ? QStringLiteral("yes") : QStringLiteral("no"),
                            QString::number(check.version)}},
                          check.exist
                              ? QStringLiteral("component %1 exists in project %2; its newest version is %3")
                                    .arg(Q(a.componentId), Q(a.projectId))
                                    .arg(check.version)
                              : QStringLiteral("component %1 does not exist in project %2")
                                    .arg(Q(a.componentId), Q(a.projectId)));
                  });
}

// Written by the signal handlers and read by the timer in Serve. volatile sig_atomic_t is the type
// the language lets a handler write to; a handler may not safely call into Qt, so it sets this
// flag and does nothing more.
volatile std::sig_atomic_t s_stopRequested = 0;

// Runs in the foreground: it settles the token and the options, starts and seeds the emulator,
// then stays in the event loop until SIGINT or SIGTERM. Everything that can be wrong with the
// command line is checked before the emulator is created.
int Serve(const QStringList& args)
{
    CommandLine line(QStringLiteral(
        "Run the component cloud emulator on loopback until interrupted. The accepted token is read from "
        "the file given with --token-file, else from ORNIS_TOKEN, else from the embedded default's token "
        "file "
        "under ORNIS_HOME."));
    QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port (default 0: any free port)."),
                            QStringLiteral("N"), QStringLiteral("0"));
    QCommandLineOption stateDir(QStringLiteral("state-dir"),
                                QStringLiteral("Folder of the emulator's state."), QStringLiteral("DIR"));
    QCommandLineOption tokenFile(QStringLiteral("token-file"),
                                 QStringLiteral("File holding the accepted token."), QStringLiteral("FILE"));
    QCommandLineOption noSeed(QStringLiteral("no-seed"), QStringLiteral("Do not seed the sample project."));
    QCommandLineOption tlsCert(QStringLiteral("tls-cert"),
                               QStringLiteral("Serve HTTPS with this certificate (PEM); needs --tls-key."),
                               QStringLiteral("FILE"));
    QCommandLineOption tlsKey(QStringLiteral("tls-key"),
                              QStringLiteral("Private key (PEM) of the --tls-cert certificate."),
                              QStringLiteral("FILE"));
    line.AddOptions({port, stateDir, tokenFile, noSeed, tlsCert, tlsKey});
    // A value from Parse is an exit status and ends the command here; an empty one means the
    // options can be read.
    if (auto done = line.Parse(args))
        return *done;
    const QString home = QString::fromStdWString(OrnisFilePathSettings::GetProductHomeFolderPath());
    QString tokenPath = line.Value(tokenFile);
    // --token-file wins over ORNIS_TOKEN even when both are given, and the default file is tried
    // only when neither is. That default is the path EnsureCloud keeps its token in. Serve only
    // reads it and never generates one, so on a fresh product root it needs one of the other two
    // sources.
    QString token = qEnvironmentVariable("ORNIS_TOKEN");
    if (!tokenPath.isEmpty() || token.isEmpty())
    {
        if (tokenPath.isEmpty())
            tokenPath = home + QStringLiteral("/cloud-emulator/token");
        QFile file(tokenPath);
        if (!file.open(QIODevice::ReadOnly))
            return Fail(QStringLiteral("no token: set ORNIS_TOKEN or give --token-file (%1 is missing)")
                            .arg(tokenPath));
        // Trimmed, so the line break an editor leaves at the end of the file does not become part
        // of the token.
        token = QString::fromUtf8(file.readAll()).trimmed();
    }
    if (token.isEmpty())
        return Fail(QStringLiteral("the token is empty"));

    cloudemu::Options options;
    // Without --state-dir this is the folder the embedded cloud uses too, so by default both work
    // on the same stored state.
    options.stateDir =
        (line.IsSet(stateDir) ? line.Value(stateDir) : home + QStringLiteral("/cloud-emulator/state"))
            .toStdString();
    options.tokens = {token.toStdString()};
    // The range check comes before the cast to int, so text such as "abc" or "70000" ends in a
    // usage error and never reaches the options. The default "0" passes through the same check.
    const auto portNumber = WholeNumber(line.Value(port), 0, 65535);
    if (!portNumber)
        return UsageFail(QStringLiteral("--port must be a whole number from 0 to 65535"));
    options.port = static_cast<int>(*portNumber);
    // True when exactly one of the two is given. Both together or neither get past this test.
    if (line.IsSet(tlsCert) != line.IsSet(tlsKey))
        return UsageFail(QStringLiteral("--tls-cert and --tls-key go together"));
    options.tlsCertFile = line.Value(tlsCert).toStdString();
    options.tlsKeyFile = line.Value(tlsKey).toStdString();
    cloudemu::CloudEmulator emulator(options);
    std::string error;
    if (!emulator.Start(&error))
        return Fail(QString::fromStdString(error));
    // Seeding needs a started emulator, so it follows Start, as in EnsureCloud. The && skips it
    // altogether with --no-seed, and a failed seed ends the command before it announces itself.
    if (!line.IsSet(noSeed) &&
        !emulator.SeedFromDirectory((DataFolder() + QStringLiteral("/sample-project")).toStdString(), &error))
        return Fail(QString::fromStdString(error));
    // Printed only now because the base URL comes from the running emulator; with port 0 the
    // number is not known from the options. PrintLine flushes and ignores --quiet, so a script
    // waiting on stdout gets the address at once.
    PrintLine(QStringLiteral("component cloud listening on %1 (state in %2)")
                  .arg(QString::fromStdString(emulator.BaseUrl()), QString::fromStdString(options.stateDir)));

    std::signal(SIGINT, [](int) { s_stopRequested = 1; });
    std::signal(SIGTERM, [](int) { s_stopRequested = 1; });
    // Turns the flag into a normal exit from the event loop. With a check every 100 ms, an
    // interrupt is noticed after about a tenth of a second at most while the loop is idle.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout,
                     [&]()
                     {
                         if (s_stopRequested)
                             QCoreApplication::quit();
                     });
    poll.start(100);
    // Blocks until the timer calls quit. Stop runs only after the loop has ended, and being
    // stopped by a signal counts as success, so the status is 0.
    QCoreApplication::exec();
    emulator.Stop();
    PrintSummary(
        QStringLiteral("component cloud on %1 stopped").arg(QString::fromStdString(emulator.BaseUrl())));
    return 0;
}

// These objects exist for their constructors, which add each command to the registry during static
// initialisation. Their order here does not matter, since CommandRegistry::All sorts by name. The
// first text is what the user types, and Find compares it exactly.
const CommandRegistrar s_specifications({QStringLiteral("specifications"),
                                         QStringLiteral("a cloud component's specifications"),
                                         Specifications});
const CommandRegistrar s_specification({QStringLiteral("specification"),
                                        QStringLiteral("one specification of a cloud component by name"),
                                        Specification});
// The typed name is "component", not the name of the function behind it. The two are tied together
// only here.
const CommandRegistrar s_detailed({QStringLiteral("component"), QStringLiteral("a cloud component in detail"),
                                   Detailed});
const CommandRegistrar s_legends({QStringLiteral("legends"),
                                  QStringLiteral("a cloud component's legend images"), Legends});
const CommandRegistrar s_downloadUrl({QStringLiteral("download-url"),
                                      QStringLiteral("the download URL of a component's package"),
                                      DownloadUrl});
const CommandRegistrar s_exists({QStringLiteral("exists"),
                                 QStringLiteral("whether a cloud component still exists"), Exists});
// A new command in this file needs a function that takes the argument list and returns an exit
// status, and a registrar like this one.
const CommandRegistrar s_serve({QStringLiteral("serve"), QStringLiteral("run the component cloud emulator"),
                                Serve});
} // namespace
} // namespace ornisdax::cli
