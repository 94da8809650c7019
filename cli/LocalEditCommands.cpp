// Local saves from the command line: edit a stored component's parameter values, delete a component locally.
// Both only change the local store; the next `sync` sends them.
#include "cli/CliSupport.h"
#include "cli/LocalWorkspace.h"

#include "ComponentSvcs/ProjectLocalComponentService.h"
#include "platform/datamgmt/ComponentSqlUtils.h"
#include "platform/modelling/DebugMessageMgr.h"
#include "platform/settings/OrnisFilePathSettings.h"

#include <QCommandLineParser>

#include <optional>

namespace ornisdax::cli
{
namespace
{
struct Args
{
    QCommandLineParser parser;
    std::wstring projectId;
    std::wstring componentId;
    int version = 0;
};

std::optional<int> Parse(const QStringList& args, const QString& description,
                         const QList<QCommandLineOption>& extra, Args& out)
{
    out.parser.setApplicationDescription(description);
    out.parser.addHelpOption();
    out.parser.addPositionalArgument(QStringLiteral("componentId"), QStringLiteral("Local component id."));
    const QCommandLineOption project(QStringLiteral("project"),
                                     QStringLiteral("Project id (default: the project of the local store)."),
                                     QStringLiteral("ID"));
    out.parser.addOption(project);
    out.parser.addOptions(extra);
    if (!out.parser.parse(args))
        return Fail(out.parser.errorText());
    if (out.parser.isSet(QStringLiteral("help")))
    {
        PrintLine(out.parser.helpText());
        return 0;
    }
    const QStringList positional = out.parser.positionalArguments();
    if (positional.size() != 1)
        return Fail(QStringLiteral("%1 expects one component id (see --help)").arg(args.first()));
    QString error;
    if (!EnsureLocalWorkspace(error))
        return Fail(error);
    out.projectId = out.parser.isSet(project) ? out.parser.value(project).toStdWString() : DefaultProjectId();
    out.componentId = positional[0].toStdWString();
    if (!ComponentSqlUtils::GetLocalComponentVersion(OrnisFilePathSettings::GetCurrentProductDBFilePath(),
                                                     out.componentId, out.version))
        return Fail(QStringLiteral("no local component %1").arg(Q(out.componentId)));
    brel::DebugMessageMgr::GetDebugMessageMgr()->Clear();
    return std::nullopt;
}

QString Warnings()
{
    QStringList texts;
    for (const auto& text : brel::DebugMessageMgr::GetDebugMessageMgr()->GetMessageTexts())
        texts << Q(text);
    return texts.join(QStringLiteral("; "));
}

// The stored component as an edit: its texts, legends and family types with every parameter.
bool ReadEdit(const Args& a, IEditingProjectComponent& edit)
{
    auto* service = ProjectLocalComponentService::Get();
    const auto detailed = service->GetDetailedComponent(a.projectId, a.componentId, a.version);
    if (!detailed)
        return false;
    edit.id = detailed->id;
    edit.name = detailed->name;
    edit.categoryCode = detailed->categoryCode;
    edit.version = a.version;
    for (const auto& legend : service->GetLegends(detailed.get()))
        if (legend && legend->placeholderType >= PlaceholderPlan &&
            legend->placeholderType <= PlaceholderProfile)
            edit.placeholders[static_cast<PlaceholderType>(legend->placeholderType)] = legend;
    for (const auto& type : service->GetSpecifications(a.projectId, a.componentId, a.version))
    {
        if (!type)
            continue;
        edit.familyTypes[type->name] = type;
        for (const auto& parameter : type->parameters)
            if (parameter.second && parameter.second->definition)
                edit.parameterDefinitions.emplace(parameter.second->definition->name,
                                                  parameter.second->definition);
    }
    return true;
}

int RunEdit(const QStringList& args)
{
    Args a;
    const QCommandLineOption set(QStringLiteral("set"),
                                 QStringLiteral("Set a parameter of a family type (repeatable); PARAMETER is "
                                                "its name or code."),
                                 QStringLiteral("TYPE.PARAMETER=VALUE"));
    const QCommandLineOption name(QStringLiteral("name"), QStringLiteral("A new component name."),
                                  QStringLiteral("NAME"));
    if (auto done =
            Parse(args, QStringLiteral("Save a local edit of a stored component; the next sync sends it."),
                  {set, name}, a))
        return *done;
    IEditingProjectComponent edit;
    if (!ReadEdit(a, edit))
        return Fail(
            QStringLiteral("cannot read the local component %1: %2").arg(Q(a.componentId), Warnings()));
    if (a.parser.isSet(name))
        edit.name = a.parser.value(name).toStdWString();
    for (const QString& assignment : a.parser.values(set))
    {
        const int dot = assignment.indexOf(QLatin1Char('.'));
        const int equals = assignment.indexOf(QLatin1Char('='), dot + 1);
        if (dot <= 0 || equals <= dot + 1)
            return Fail(QStringLiteral("--set %1: expected TYPE.PARAMETER=VALUE").arg(assignment));
        const std::wstring typeName = assignment.left(dot).toStdWString();
        const std::wstring parameterName = assignment.mid(dot + 1, equals - dot - 1).toStdWString();
        const auto type = edit.familyTypes.find(typeName);
        if (type == edit.familyTypes.end() || !type->second)
            return Fail(
                QStringLiteral("--set %1: the component has no family type %2").arg(assignment, Q(typeName)));
        bool found = false;
        for (auto& [key, parameter] : type->second->parameters)
        {
            if (!parameter || !parameter->definition ||
                (key != parameterName && parameter->definition->code != parameterName))
                continue;
            parameter->SetValue(assignment.mid(equals + 1).toStdWString());
            parameter->SetIsValueSpecified(true);
            found = true;
        }
        if (!found)
            return Fail(QStringLiteral("--set %1: family type %2 has no parameter %3")
                            .arg(assignment, Q(typeName), Q(parameterName)));
    }
    int version = 0;
    std::wstring message;
    if (!ProjectLocalComponentService::Get()->SaveModifiedComponent(a.projectId, edit, version, message))
        return Fail(QStringLiteral("the edit of %1 was not saved: %2")
                        .arg(Q(a.componentId), message.empty() ? Warnings() : Q(message)));
    PrintLine(QStringLiteral("saved a local edit of %1 (%2, version %3); the next sync sends it")
                  .arg(Q(a.componentId), Q(edit.name))
                  .arg(version));
    return 0;
}

int RunDelete(const QStringList& args)
{
    Args a;
    if (auto done =
            Parse(args, QStringLiteral("Delete a component locally; the next sync deletes it on the cloud."),
                  {}, a))
        return *done;
    if (!ProjectLocalComponentService::Get()->DeleteComponentFromLocal(a.projectId, a.componentId, a.version))
        return Fail(QStringLiteral("%1 was not deleted: %2").arg(Q(a.componentId), Warnings()));
    PrintLine(
        QStringLiteral("deleted %1 locally; the next sync deletes it on the cloud").arg(Q(a.componentId)));
    return 0;
}

const CommandRegistrar s_localEdit({QStringLiteral("local-edit"),
                                    QStringLiteral("save a local edit of a component's parameters"),
                                    RunEdit});
const CommandRegistrar s_localDelete({QStringLiteral("local-delete"),
                                      QStringLiteral("delete a component locally"), RunDelete});
} // namespace
} // namespace ornisdax::cli
