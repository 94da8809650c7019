/*
 * Turns component records into the JSON objects and table rows that commands print. The ToJson
 * overloads are chosen by record type and build on each other: a specification's object holds that
 * of each parameter's definition. No state is kept, and the records are only read.
 */
#include "cli/RecordOutput.h"

#include "cli/CliSupport.h"

#include "ComponentSvcs/framework/EditRequestBodies.h"

#include <QJsonArray>

namespace ornisdax::cli
{
QJsonObject ToJson(const IProjectComponent& c)
{
    // storeTag goes out as text because many JSON readers hold numbers as doubles, which are exact
    // for integers only up to 2^53.
    return QJsonObject{{QStringLiteral("id"), Q(c.id)},
                       {QStringLiteral("name"), Q(c.name)},
                       {QStringLiteral("categoryCode"), Q(c.categoryCode)},
                       {QStringLiteral("filePath"), NativePath(c.filePath)},
                       {QStringLiteral("thumbnailPath"), NativePath(c.thumbnailPath)},
                       {QStringLiteral("version"), c.version},
                       {QStringLiteral("extraState"), c.extraState},
                       {QStringLiteral("publicComponentId"), Q(c.publicComponentId)},
                       {QStringLiteral("extraText"), Q(c.extraText)},
                       {QStringLiteral("status"), Q(c.status)},
                       {QStringLiteral("storeTag"), QString::number(c.storeTag)}};
}

QJsonObject ToJson(const IParameterDefinition& d)
{
    // Starts from the shared conversion and adds three flags to the returned object only, so other
    // users of that conversion do not see them.
    QJsonObject object = ParameterDefinitionToJson(d);
    object.insert(QStringLiteral("isBuildIn"), d.isBuildIn);
    object.insert(QStringLiteral("isShared"), d.isShared);
    object.insert(QStringLiteral("isFromFile"), d.isFromFile);
    return object;
}

QJsonObject ToJson(const ISpecification& s)
{
    QJsonArray parameters;
    for (const auto& [key, parameter] : s.parameters)
    {
        // A key may be present with no parameter behind it; such an entry is skipped, since the
        // lines below read through the pointer.
        if (!parameter)
            continue;
        QJsonObject p{{QStringLiteral("value"), Q(parameter->value)},
                      {QStringLiteral("isValueSpecified"), parameter->isValueSpecified}};
        // Without a definition the map key is the only name left, so it is written to keep the
        // entry identifiable.
        if (parameter->definition)
            p.insert(QStringLiteral("definition"), ToJson(*parameter->definition));
        else
            p.insert(QStringLiteral("name"), Q(key));
        parameters.append(p);
    }
    return QJsonObject{{QStringLiteral("name"), Q(s.name)},
                       {QStringLiteral("uuid"), Q(s.uuid)},
                       {QStringLiteral("parameters"), parameters}};
}

QJsonObject ToJson(const ILegend& l)
{
    // The id is text for the same reason as storeTag above: large values survive readers that use
    // doubles.
    return QJsonObject{{QStringLiteral("id"), QString::number(l.id)},
                       {QStringLiteral("name"), Q(l.name)},
                       {QStringLiteral("placeholderType"), l.placeholderType},
                       {QStringLiteral("thumbnail"), NativePath(l.thumbnail)}};
}

QJsonObject ToJson(const ProjectComponentExistingCheck& c)
{
    return QJsonObject{{QStringLiteral("exist"), c.exist},
                       {QStringLiteral("id"), Q(c.id)},
                       {QStringLiteral("version"), c.version}};
}

QString PlaceholderTypeName(int type)
{
    switch (type)
    {
    case PlaceholderPlan:
        return QStringLiteral("PLAN");
    case PlaceholderElevation:
        return QStringLiteral("ELEVATION");
    case PlaceholderProfile:
        return QStringLiteral("PROFILE");
    // Takes in any other number, including types added later, so the caller gets a printable name
    // for every value.
    default:
        return QStringLiteral("OTHER");
    }
}

// Adds to rows without clearing them, so several specifications can share one table. Three
// parameters of which one is null give two rows.
void AppendParameterRows(const ISpecification& s, std::vector<QStringList>& rows)
{
    // A specification without parameters still gets one row, its name and four blank cells, so
    // that it does not vanish from the table.
    if (s.parameters.empty())
        rows.push_back({Q(s.name), QString(), QString(), QString(), QString()});
    for (const auto& [key, parameter] : s.parameters)
    {
        if (!parameter)
            continue;
        // May be null; unit and value type are then blank, which keeps the row at five cells and
        // the columns aligned.
        const auto& d = parameter->definition;
        rows.push_back({Q(s.name), Q(key), NumberText(Q(parameter->value)), d ? Q(d->unit) : QString(),
                        d ? Q(d->valueType) : QString()});
    }
}
} // namespace ornisdax::cli
