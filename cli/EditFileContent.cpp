/*
 * Turns a component into an edit and the edit into JSON, and works out how two edits differ.
 * EditOfComponent builds the in-memory form from the stored records, and EditFileJson writes it
 * with the member names that ReadEditJson accepts. The comparing functions match family types,
 * parameters and definitions by their map keys and report in texts for people. CheckEdit joins
 * them before a save: LeftOut decides on a refusal, then EditChanges supplies the lines to show.
 * The edits passed in stay unmodified.
 */
#include "cli/EditFileContent.h"

#include "cli/CliSupport.h"

#include <QJsonArray>

#include <set>

namespace ornisdax::cli
{
namespace
{
// Indexed by placeholder type, so the order is fixed: 1 plan, 2 elevation, 3 profile. The empty
// first entry only fills index 0.
const QStringList kPlaceholderNames = {QString(), QStringLiteral("plan"), QStringLiteral("elevation"),
                                       QStringLiteral("profile")};

// The range check keeps the list index valid; a type outside 1 to 3 shows as its number, so 2
// gives "elevation" and 7 gives "7".
QString PlaceholderName(int type)
{
    return type >= 1 && type <= 3 ? kPlaceholderNames[type] : QString::number(type);
}

// Each key here must be one ReadDefinition knows, because its OnlyMembers check refuses unknown
// members. A member added to the format goes here, into DefinitionMembers and into the reader.
// Empty texts are written too, so "code", which the reader requires, is present even when empty.
QJsonObject DefinitionJson(const IParameterDefinition& d)
{
    QJsonObject values;
    for (const auto& [name, text] : d.values)
        values.insert(Q(name), Q(text));
    return QJsonObject{{QStringLiteral("code"), Q(d.code)},
                       {QStringLiteral("formula"), Q(d.formula)},
                       {QStringLiteral("groupName"), Q(d.groupName)},
                       {QStringLiteral("id"), Q(d.id)},
                       {QStringLiteral("isDriveParameter"), d.isDriveParameter},
                       {QStringLiteral("isEssential"), d.isEssential},
                       {QStringLiteral("isGeometry"), d.isGeometry},
                       {QStringLiteral("isInstance"), d.isInstance},
                       {QStringLiteral("isOutputParameter"), d.isOutputParameter},
                       {QStringLiteral("isStandard"), d.isStandard},
                       {QStringLiteral("isBuildIn"), d.isBuildIn},
                       {QStringLiteral("isShared"), d.isShared},
                       {QStringLiteral("isFromFile"), d.isFromFile},
                       {QStringLiteral("name"), Q(d.name)},
                       {QStringLiteral("parameterDisplayType"), Q(d.parameterDisplayType)},
                       {QStringLiteral("parameterType"), Q(d.parameterType)},
                       {QStringLiteral("unit"), Q(d.unit)},
                       {QStringLiteral("unitCode"), Q(d.unitCode)},
                       {QStringLiteral("valueType"), Q(d.valueType)},
                       {QStringLiteral("values"), values}};
}

// The members of a definition a person reads in a change line, with their values as texts.
std::vector<std::pair<QString, QString>> DefinitionMembers(const IParameterDefinition& d)
{
    QStringList values;
    for (const auto& [name, text] : d.values)
        values << Q(name) + QLatin1Char('=') + Q(text);
    const auto flag = [](bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); };
    // The order is fixed and no entry is skipped when empty, since EditChanges pairs two of these
    // lists by index. The name is left out because the definitions compared there were already
    // matched by name.
    return {{QStringLiteral("code"), Q(d.code)},
            {QStringLiteral("formula"), Q(d.formula)},
            {QStringLiteral("groupName"), Q(d.groupName)},
            {QStringLiteral("id"), Q(d.id)},
            {QStringLiteral("isDriveParameter"), flag(d.isDriveParameter)},
            {QStringLiteral("isEssential"), flag(d.isEssential)},
            {QStringLiteral("isGeometry"), flag(d.isGeometry)},
            {QStringLiteral("isInstance"), flag(d.isInstance)},
            {QStringLiteral("isOutputParameter"), flag(d.isOutputParameter)},
            {QStringLiteral("isStandard"), flag(d.isStandard)},
            {QStringLiteral("isBuildIn"), flag(d.isBuildIn)},
            {QStringLiteral("isShared"), flag(d.isShared)},
            {QStringLiteral("isFromFile"), flag(d.isFromFile)},
            {QStringLiteral("parameterDisplayType"), Q(d.parameterDisplayType)},
            {QStringLiteral("parameterType"), Q(d.parameterType)},
            {QStringLiteral("unit"), Q(d.unit)},
            {QStringLiteral("unitCode"), Q(d.unitCode)},
            {QStringLiteral("valueType"), Q(d.valueType)},
            {QStringLiteral("values"), values.join(QStringLiteral(", "))}};
}

QString Shown(const QString& text)
{
    return text.isEmpty() ? QStringLiteral("(empty)") : PrintableText(text);
}

// A parameter's value as a person compares it: numbers by the one rule, so that "120.000" and "120" agree.
QString ValueOf(const std::shared_ptr<IParameter>& parameter)
{
    return parameter ? NumberText(Q(parameter->value)) : QString();
}

// Null legends are skipped, so a slot holding none counts the same as no slot. The ids are texts
// because a JSON number read as a double is exact only up to 9007199254740992, while an int64_t id
// can be larger.
std::map<int, QString> LegendIds(const IEditingProjectComponent& edit)
{
    std::map<int, QString> ids;
    for (const auto& [type, legend] : edit.placeholders)
        if (legend)
            ids[type] = QString::number(legend->id);
    return ids;
}
} // namespace

// Builds new family types and parameters, so that changing a value in the edit does not reach the
// records; existing definitions are shared with the records, not copied. Parameters are filed
// under their definition's name, as ReadFamilyType does, so an exported edit and one read back can
// be compared key by key.
IEditingProjectComponent EditOfComponent(const IDetailedProjectComponent& component,
                                         const std::vector<std::shared_ptr<ISpecification>>& familyTypes)
{
    IEditingProjectComponent edit;
    edit.id = component.id;
    edit.version = component.version;
    edit.name = component.name;
    edit.categoryCode = component.categoryCode;
    for (const auto& type : familyTypes)
    {
        if (!type)
            continue;
        auto copy = std::make_shared<ISpecification>();
        copy->name = type->name;
        copy->uuid = type->uuid;
        for (const auto& [key, parameter] : type->parameters)
        {
            if (!parameter)
                continue;
            auto definition = parameter->definition;
            if (!definition)
            {
                // A value the records give without its definition: one naming it, so that it is kept.
                definition = std::make_shared<IParameterDefinition>();
                definition->name = key;
            }
            // One definition per name, shared by the types: the edit file lists each once.
            const auto known = edit.parameterDefinitions.emplace(definition->name, definition).first->second;
            // The parameter points at the definition kept for its name, not necessarily the one it
            // came with: if two types bring different definitions named "L", the first one met
            // serves both.
            auto value = std::make_shared<IParameter>();
            value->SetValue(parameter->value);
            value->SetIsValueSpecified(true);
            value->definition = known;
            copy->parameters[known->name] = value;
        }
        edit.familyTypes[copy->name] = copy;
    }
    const std::pair<PlaceholderType, const std::pair<std::wstring, std::wstring>*> legendSlots[] = {
        {PlaceholderPlan, &component.planLegend},
        {PlaceholderElevation, &component.elevationLegend},
        {PlaceholderProfile, &component.profileLegend}};
    for (const auto& [type, slot] : legendSlots)
    {
        bool ok = false;
        const qint64 id = Q(slot->first).toLongLong(&ok);
        // An empty or non-numeric text fails the conversion, and zero or a negative number is no
        // legend id to the reader either; such a slot is left without a placeholder.
        if (!ok || id <= 0)
            continue;
        auto legend = std::make_shared<ILegend>();
        legend->id = id;
        legend->placeholderType = type;
        edit.placeholders[type] = legend;
    }
    return edit;
}

// Lists and the placeholder object are written even when empty, because ReadEditJson refuses a
// file that lacks them. For a component with no family types the reader also needs
// allowNoFamilyTypes before it takes the empty list.
QJsonObject EditFileJson(const IEditingProjectComponent& edit)
{
    QJsonArray definitions;
    for (const auto& [name, definition] : edit.parameterDefinitions)
        if (definition)
            definitions.append(DefinitionJson(*definition));
    QJsonArray types;
    for (const auto& [name, type] : edit.familyTypes)
    {
        if (!type)
            continue;
        QJsonArray parameters;
        // The definition's name is preferred, as ReadFamilyType looks the written name up among
        // the definitions; the map key stands in for a parameter without one.
        for (const auto& [key, parameter] : type->parameters)
            if (parameter)
                parameters.append(QJsonObject{
                    {QStringLiteral("name"), parameter->definition ? Q(parameter->definition->name) : Q(key)},
                    {QStringLiteral("value"), Q(parameter->value)}});
        types.append(
            QJsonObject{{QStringLiteral("name"), Q(type->name)}, {QStringLiteral("parameters"), parameters}});
    }
    QJsonObject placeholders;
    for (const auto& [type, id] : LegendIds(edit))
        placeholders.insert(QString::number(type), id);
    return QJsonObject{{QStringLiteral("id"), Q(edit.id)},
                       {QStringLiteral("version"), edit.version},
                       {QStringLiteral("name"), Q(edit.name)},
                       {QStringLiteral("categoryCode"), Q(edit.categoryCode)},
                       {QStringLiteral("parameterDefinitions"), definitions},
                       {QStringLiteral("familyTypes"), types},
                       {QStringLiteral("placeholderIds"), placeholders}};
}

// Looks only at family types and their parameters; definitions and legends the edit drops do not
// count here and show up in EditChanges instead.
QStringList LeftOut(const IEditingProjectComponent& current, const IEditingProjectComponent& edit)
{
    QStringList missing;
    for (const auto& [name, type] : current.familyTypes)
    {
        if (!type)
            continue;
        const auto edited = edit.familyTypes.find(name);
        // A type that is gone gives one entry, without its parameters. With DN100 and DN150 stored
        // and only a complete DN100 in the edit, the result is the single entry "family type
        // DN150".
        if (edited == edit.familyTypes.end() || !edited->second)
        {
            missing << QStringLiteral("family type %1").arg(PrintableText(Q(name)));
            continue;
        }
        for (const auto& [key, parameter] : type->parameters)
            if (parameter && !edited->second->parameters.count(key))
                missing << QStringLiteral("parameter %1 of family type %2")
                               .arg(PrintableText(Q(key)), PrintableText(Q(name)));
    }
    return missing;
}

// Starts from the edit and adds back parameters only within family types both sides have; a type
// absent from the edit is not restored. Values the edit gives win: with 48 and steel stored for
// two parameters and only 75 given for the first, the result is 75 and steel.
IEditingProjectComponent AsLocalSave(const IEditingProjectComponent& current,
                                     const IEditingProjectComponent& edit, QStringList& kept)
{
    kept.clear();
    IEditingProjectComponent saved = edit;
    for (auto& [name, type] : saved.familyTypes)
    {
        const auto stored = current.familyTypes.find(name);
        if (!type || stored == current.familyTypes.end() || !stored->second)
            continue;
        // Copying the edit copied its pointers, not the types behind them. The type is therefore
        // cloned before anything is added; writing through `type` would change the caller's edit
        // as well.
        auto merged = std::make_shared<ISpecification>(*type);
        for (const auto& [key, parameter] : stored->second->parameters)
        {
            if (!parameter || merged->parameters.count(key))
                continue;
            merged->parameters[key] = parameter;
            kept << QStringLiteral("%1 of family type %2").arg(PrintableText(Q(key)), PrintableText(Q(name)));
        }
        type = merged;
    }
    return saved;
}

QString LeftOutReason(const std::wstring& componentId, const QStringList& missing)
{
    return QStringLiteral("the edit leaves out what component %1 has: %2 (--remove-missing to remove them)")
        .arg(Q(componentId), missing.join(QStringLiteral(", ")));
}

// Component ids and version numbers are not compared. Definitions and family types are matched by
// name, so a renamed one shows as one added and one removed, not as a change of name.
QStringList EditChanges(const IEditingProjectComponent& current, const IEditingProjectComponent& edit)
{
    QStringList lines;
    const auto changed = [&lines](const QString& what, const QString& before, const QString& after)
    {
        if (before != after)
            lines << QStringLiteral("%1: %2 -> %3").arg(what, Shown(before), Shown(after));
    };
    changed(QStringLiteral("name"), Q(current.name), Q(edit.name));
    changed(QStringLiteral("category"), Q(current.categoryCode), Q(edit.categoryCode));

    for (const auto& [name, definition] : edit.parameterDefinitions)
    {
        if (!definition)
            continue;
        const auto before = current.parameterDefinitions.find(name);
        if (before == current.parameterDefinitions.end() || !before->second)
        {
            lines << QStringLiteral("parameter definition %1: added").arg(PrintableText(Q(name)));
            continue;
        }
        // Both lists come from DefinitionMembers, so they have the same length and entry i names
        // the same member in each.
        const auto old = DefinitionMembers(*before->second);
        const auto now = DefinitionMembers(*definition);
        for (std::size_t i = 0; i < old.size(); ++i)
            changed(QStringLiteral("parameter definition %1, %2").arg(PrintableText(Q(name)), old[i].first),
                    old[i].second, now[i].second);
    }
    for (const auto& [name, definition] : current.parameterDefinitions)
        if (definition && !edit.parameterDefinitions.count(name))
            lines << QStringLiteral("parameter definition %1: removed").arg(PrintableText(Q(name)));

    for (const auto& [name, type] : edit.familyTypes)
    {
        if (!type)
            continue;
        const QString typeName = PrintableText(Q(name));
        const auto before = current.familyTypes.find(name);
        if (before == current.familyTypes.end() || !before->second)
        {
            lines << QStringLiteral("family type %1: added").arg(typeName);
            for (const auto& [key, parameter] : type->parameters)
                lines << QStringLiteral("%1 %2: added (%3)")
                             .arg(typeName, PrintableText(Q(key)), Shown(ValueOf(parameter)));
            continue;
        }
        for (const auto& [key, parameter] : type->parameters)
        {
            const auto old = before->second->parameters.find(key);
            const QString what = QStringLiteral("%1 %2").arg(typeName, PrintableText(Q(key)));
            if (old == before->second->parameters.end())
                lines << QStringLiteral("%1: added (%2)").arg(what, Shown(ValueOf(parameter)));
            else
                changed(what, ValueOf(old->second), ValueOf(parameter));
        }
        for (const auto& [key, parameter] : before->second->parameters)
            if (!type->parameters.count(key))
                lines << QStringLiteral("%1 %2: removed (was %3)")
                             .arg(typeName, PrintableText(Q(key)), Shown(ValueOf(parameter)));
    }
    for (const auto& [name, type] : current.familyTypes)
        if (type && !edit.familyTypes.count(name))
            lines << QStringLiteral("family type %1: removed").arg(PrintableText(Q(name)));

    const auto legendsBefore = LegendIds(current);
    const auto legendsAfter = LegendIds(edit);
    // The types of both sides are merged first, so that a legend only one side has is visited too,
    // in ascending order. Going from {1: 10} to {1: 12, 3: 7} visits 1 and 3 and gives "plan
    // legend: 10 -> 12" and "profile legend: added (7)".
    std::set<int> types;
    for (const auto& entry : legendsBefore)
        types.insert(entry.first);
    for (const auto& entry : legendsAfter)
        types.insert(entry.first);
    for (const int type : types)
    {
        const auto before = legendsBefore.find(type);
        const auto after = legendsAfter.find(type);
        const QString what = QStringLiteral("%1 legend").arg(PlaceholderName(type));
        if (before == legendsBefore.end())
            lines << QStringLiteral("%1: added (%2)").arg(what, after->second);
        else if (after == legendsAfter.end())
            lines << QStringLiteral("%1: removed (was %2)").arg(what, before->second);
        else
            changed(what, before->second, after->second);
    }
    return lines;
}

// Refusing comes before showing, so a refused edit prints no list of changes. An empty result lets
// the caller go on, also for an edit that changes nothing.
std::optional<int> CheckEdit(const IEditingProjectComponent& current, const IEditingProjectComponent& edit,
                             bool removeMissing, bool json)
{
    if (!removeMissing)
    {
        const QStringList missing = LeftOut(current, edit);
        if (!missing.isEmpty())
            return Fail(LeftOutReason(current.id, missing));
    }
    // The refusal above holds in each mode; only the list of changes is withheld from JSON output
    // and from runs where stdin or stdout is redirected.
    if (json || !StdinIsTerminal() || !StdoutIsTerminal())
        return std::nullopt;
    const QStringList changes = EditChanges(current, edit);
    if (changes.isEmpty())
    {
        PrintNotice(QStringLiteral("the edit changes nothing of component %1 version %2")
                        .arg(Q(current.id))
                        .arg(current.version));
        return std::nullopt;
    }
    PrintNotice(
        QStringLiteral("the edit changes component %1 version %2:").arg(Q(current.id)).arg(current.version));
    for (const QString& line : changes)
        PrintNotice(QStringLiteral("  ") + line);
    return std::nullopt;
}
} // namespace ornisdax::cli
