/*
 * Parses an edit file into an IEditingProjectComponent and stops at the first thing that does not
 * fit, leaving a reason that names the member by its path where there is one. ReadEditFile loads
 * the bytes and ReadEditJson checks the root from top to bottom, handing list elements to
 * ReadDefinition and ReadFamilyType. Definitions must be read before family types, because each
 * parameter is tied to a definition already in the edit. An EditReader carries the error text
 * through these steps. After a failure the edit may hold what was read up to then, so callers must
 * not use it.
 */
#include "cli/EditFileReader.h"

#include "platform/servicekit/RecordJson.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace ornisdax::cli
{
namespace
{
// Walks the document, keeping the dotted path of the member being read for the reason.
class EditReader
{
public:
    // Keeps the pointer without owning it; it must point to a text that outlives the reader, since
    // Fail writes through it.
    explicit EditReader(QString* error) : m_error(error) {}

    bool Fail(const QString& member, const QString& what)
    {
        // Member names come from the file: control characters are shown escaped to keep the reason one line.
        QString shown;
        for (const QChar c : member)
            shown += c.unicode() < 0x20 || c.unicode() == 0x7f
                         ? QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'))
                         : QString(c);
        *m_error = QStringLiteral("\"%1\" %2").arg(shown, what);
        return false;
    }

    // A required non-empty text.
    bool RequiredText(const QJsonObject& object, const QString& path, const char* key, std::wstring& out)
    {
        // A null in the file is a value, not an absent member, so it is refused as no text rather
        // than as missing; a text of spaces only passes.
        const QJsonValue value = object.value(QLatin1String(key));
        const QString member = Member(path, key);
        if (value.isUndefined())
            return Fail(member, QStringLiteral("is missing"));
        if (!value.isString() || value.toString().isEmpty())
            return Fail(member, QStringLiteral("must be a non-empty text"));
        out = value.toString().toStdWString();
        return true;
    }

    // An optional text; absent reads as empty.
    bool OptionalText(const QJsonObject& object, const QString& path, const char* key, std::wstring& out)
    {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined())
            return true;
        if (!value.isString())
            return Fail(Member(path, key), QStringLiteral("must be a text"));
        out = value.toString().toStdWString();
        return true;
    }

    // An absent member leaves `out` alone, so the field keeps what the new definition started
    // with.
    bool OptionalBool(const QJsonObject& object, const QString& path, const char* key, bool& out)
    {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined())
            return true;
        if (!value.isBool())
            return Fail(Member(path, key), QStringLiteral("must be true or false"));
        out = value.toBool();
        return true;
    }

    // An empty list passes; a caller that needs entries must check for them itself, as
    // ReadEditJson does for familyTypes.
    bool Array(const QJsonObject& object, const QString& path, const char* key, QJsonArray& out)
    {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined())
            return Fail(Member(path, key), QStringLiteral("is missing"));
        if (!value.isArray())
            return Fail(Member(path, key), QStringLiteral("must be a list"));
        out = value.toArray();
        return true;
    }

    bool Object(const QJsonValue& value, const QString& member, QJsonObject& out)
    {
        if (value.isUndefined())
            return Fail(member, QStringLiteral("is missing"));
        if (!value.isObject())
            return Fail(member, QStringLiteral("must be an object"));
        out = value.toObject();
        return true;
    }

    // Every member of `object` is one of `known`: a mistyped one would be left out of the edit unseen.
    bool OnlyMembers(const QJsonObject& object, const QString& path, const std::vector<const char*>& known)
    {
        for (auto it = object.begin(); it != object.end(); ++it)
            if (std::none_of(known.begin(), known.end(),
                             [&it](const char* key) { return it.key() == QLatin1String(key); }))
                return Fail(path.isEmpty() ? it.key() : path + QLatin1Char('.') + it.key(),
                            QStringLiteral("is no member of an edit file (see docs/edit-file.md)"));
        return true;
    }

    // At the root the path is empty and the key stands alone, so that no reason starts with a dot.
    // Otherwise "familyTypes[0]" and "name" give "familyTypes[0].name".
    static QString Member(const QString& path, const char* key)
    {
        return path.isEmpty() ? QLatin1String(key) : path + QLatin1Char('.') + QLatin1String(key);
    }

    static QString Element(const QString& path, int index)
    {
        return QStringLiteral("%1[%2]").arg(path).arg(index);
    }

private:
    QString* m_error;
};

// A JSON number that is a whole number within int's range.
bool WholeInt(const QJsonValue& value, int& out)
{
    if (!value.isDouble())
        return false;
    const double d = value.toDouble();
    // The range is tested before the cast, because converting a double outside int's range is
    // undefined. So 3.0 passes as 3, while 3.5 and 2147483648 are refused.
    if (!std::isfinite(d) || d != std::trunc(d) || d < std::numeric_limits<int>::min() ||
        d > std::numeric_limits<int>::max())
        return false;
    out = static_cast<int>(d);
    return true;
}

// A legend id: decimal digits as a text, or a whole JSON number; positive.
bool LegendId(const QJsonValue& value, int64_t& out)
{
    // The largest int64_t, 9223372036854775807, has nineteen digits, so no longer text reaches the
    // conversion. A sign is no digit, which refuses "-5" here.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,19}$"));
    if (value.isString() && !digits.match(value.toString()).hasMatch())
        return false;
    if (!value.isString() && !value.isDouble())
        return false;
    out = recordjson::Int64(value);
    return out > 0;
}

// Reads one definition into a new object and adds it to the edit only as the last step, so a
// refused definition leaves no half-read entry behind.
bool ReadDefinition(EditReader& r, const QJsonValue& value, const QString& path,
                    IEditingProjectComponent& edit)
{
    QJsonObject object;
    if (!r.Object(value, path, object))
        return false;
    auto d = std::make_shared<IParameterDefinition>();
    if (!r.RequiredText(object, path, "name", d->name))
        return false;
    // Present, but empty for a geometry parameter the local store keeps in the family's parameter text.
    if (object.value(QStringLiteral("code")).isUndefined())
        return r.Fail(EditReader::Member(path, "code"), QStringLiteral("is missing"));
    if (!r.OptionalText(object, path, "code", d->code))
        return false;
    // Each row ties a member name to a reference into `d`. The table drives both the reading below
    // and the list of accepted names, so an optional text added here needs no second change in
    // this function.
    const struct
    {
        const char* key;
        std::wstring& field;
    } texts[] = {{"formula", d->formula},
                 {"groupName", d->groupName},
                 {"id", d->id},
                 {"parameterDisplayType", d->parameterDisplayType},
                 {"parameterType", d->parameterType},
                 {"unit", d->unit},
                 {"unitCode", d->unitCode},
                 {"valueType", d->valueType}};
    for (const auto& t : texts)
        if (!r.OptionalText(object, path, t.key, t.field))
            return false;
    const struct
    {
        const char* key;
        bool& field;
    } flags[] = {{"isDriveParameter", d->isDriveParameter},
                 {"isEssential", d->isEssential},
                 {"isGeometry", d->isGeometry},
                 {"isInstance", d->isInstance},
                 {"isOutputParameter", d->isOutputParameter},
                 {"isStandard", d->isStandard},
                 {"isBuildIn", d->isBuildIn},
                 {"isShared", d->isShared},
                 {"isFromFile", d->isFromFile}};
    for (const auto& f : flags)
        if (!r.OptionalBool(object, path, f.key, f.field))
            return false;
    // The members read above and the value list below, and nothing else.
    std::vector<const char*> known{"name", "code", "values"};
    for (const auto& t : texts)
        known.push_back(t.key);
    for (const auto& f : flags)
        known.push_back(f.key);
    if (!r.OnlyMembers(object, path, known))
        return false;
    // `values` may be absent, which adds nothing to the definition. When present its member names
    // are free, so OnlyMembers is not applied; only the values are checked to be texts.
    const QJsonValue values = object.value(QStringLiteral("values"));
    if (!values.isUndefined())
    {
        QJsonObject map;
        if (!r.Object(values, EditReader::Member(path, "values"), map))
            return false;
        for (auto it = map.begin(); it != map.end(); ++it)
        {
            if (!it.value().isString())
                return r.Fail(EditReader::Member(path, "values") + QLatin1Char('.') + it.key(),
                              QStringLiteral("must be a text"));
            d->values[it.key().toStdWString()] = it.value().toString().toStdWString();
        }
    }
    // Family types find definitions by name alone, and the assignment below would silently replace
    // an earlier one with the same name.
    if (edit.parameterDefinitions.count(d->name))
        return r.Fail(EditReader::Member(path, "name"), QStringLiteral("repeats another definition's name"));
    edit.parameterDefinitions[d->name] = d;
    return true;
}

// Needs edit.parameterDefinitions complete, as each parameter name is looked up there. The type
// goes into the edit last, after its parameters have passed.
bool ReadFamilyType(EditReader& r, const QJsonValue& value, const QString& path,
                    IEditingProjectComponent& edit)
{
    QJsonObject object;
    if (!r.Object(value, path, object))
        return false;
    if (!r.OnlyMembers(object, path, {"name", "parameters"}))
        return false;
    auto type = std::make_shared<ISpecification>();
    QJsonArray parameters;
    if (!r.RequiredText(object, path, "name", type->name) || !r.Array(object, path, "parameters", parameters))
        return false;
    // Paths nest through Element and Member, so the third parameter's value in the first type is
    // reported as "familyTypes[0].parameters[2].value".
    const QString parametersPath = EditReader::Member(path, "parameters");
    for (int i = 0; i < parameters.size(); ++i)
    {
        const QString elementPath = EditReader::Element(parametersPath, i);
        QJsonObject p;
        if (!r.Object(parameters.at(i), elementPath, p))
            return false;
        std::wstring name;
        std::wstring text;
        if (!r.OnlyMembers(p, elementPath, {"name", "value"}) ||
            !r.RequiredText(p, elementPath, "name", name))
            return false;
        // An empty text is a valid value here, which is why RequiredText, used for the name, does
        // not serve; only absence and other JSON kinds are refused. A number such as 75 must be
        // written "75".
        const QJsonValue v = p.value(QStringLiteral("value"));
        if (v.isUndefined())
            return r.Fail(EditReader::Member(elementPath, "value"), QStringLiteral("is missing"));
        if (!v.isString())
            return r.Fail(EditReader::Member(elementPath, "value"), QStringLiteral("must be a text"));
        // Without its definition the value would reach the cloud with no name at all.
        const auto found = edit.parameterDefinitions.find(name);
        if (found == edit.parameterDefinitions.end())
            return r.Fail(EditReader::Member(elementPath, "name"),
                          QStringLiteral("names no entry of \"parameterDefinitions\""));
        if (type->parameters.count(name))
            return r.Fail(EditReader::Member(elementPath, "name"), QStringLiteral("repeats a parameter"));
        auto parameter = std::make_shared<IParameter>();
        parameter->SetValue(v.toString().toStdWString());
        parameter->SetIsValueSpecified(true);
        // Parameters that name the same definition share the one object, so a change made through
        // one of them is seen by the others.
        parameter->definition = found->second;
        type->parameters[name] = parameter;
    }
    if (edit.familyTypes.count(type->name))
        return r.Fail(EditReader::Member(path, "name"), QStringLiteral("repeats another family type's name"));
    edit.familyTypes[type->name] = type;
    return true;
}
} // namespace

bool ReadEditJson(const QByteArray& json, const EditReadOptions& options, IEditingProjectComponent& edit,
                  QString* error)
{
    // Starts from an empty edit, since leftovers from an earlier read would be taken for repeated
    // names.
    edit = IEditingProjectComponent();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
    {
        *error = QStringLiteral("not JSON: %1").arg(parseError.errorString());
        return false;
    }
    EditReader r(error);
    // A list is valid JSON too, so parsing alone does not prove the root is an object.
    if (!document.isObject())
        return r.Fail(QStringLiteral("(the whole file)"), QStringLiteral("must be an object"));
    const QJsonObject root = document.object();
    // Unknown names are refused before missing ones are looked for, so a misspelt "familyType" is
    // reported itself rather than as familyTypes missing.
    if (!r.OnlyMembers(root, QString(),
                       {"id", "version", "name", "categoryCode", "parameterDefinitions", "familyTypes",
                        "placeholderIds"}))
        return false;

    const QJsonValue id = root.value(QStringLiteral("id"));
    if (id.isUndefined())
        return r.Fail(QStringLiteral("id"), QStringLiteral("is missing"));
    edit.id = recordjson::IdText(root, "id");
    // A text id only has to be non-empty. A number must also convert to something above zero.
    if (edit.id.empty() || (id.isDouble() && recordjson::Int64(id) <= 0))
        return r.Fail(QStringLiteral("id"), QStringLiteral("must be a non-empty text or a whole number"));

    const QJsonValue version = root.value(QStringLiteral("version"));
    if (version.isUndefined())
        return r.Fail(QStringLiteral("version"), QStringLiteral("is missing"));
    // WholeInt runs first and sets edit.version only on success; the `< 1` test then sees the
    // value just read.
    if (!WholeInt(version, edit.version) || edit.version < 1)
        return r.Fail(QStringLiteral("version"), QStringLiteral("must be a whole number of 1 or more"));

    if (!r.RequiredText(root, QString(), "name", edit.name) ||
        !r.RequiredText(root, QString(), "categoryCode", edit.categoryCode))
        return false;

    QJsonArray definitions;
    if (!r.Array(root, QString(), "parameterDefinitions", definitions))
        return false;
    // An empty list is accepted; the edit then has no definitions, and any parameter in a family
    // type would be refused.
    for (int i = 0; i < definitions.size(); ++i)
        if (!ReadDefinition(r, definitions.at(i),
                            EditReader::Element(QStringLiteral("parameterDefinitions"), i), edit))
            return false;

    QJsonArray types;
    if (!r.Array(root, QString(), "familyTypes", types))
        return false;
    if (types.isEmpty() && !options.allowNoFamilyTypes)
        return r.Fail(
            QStringLiteral("familyTypes"),
            QStringLiteral("is empty: the new version would have no family type (--remove-all-types "
                           "to mean it)"));
    for (int i = 0; i < types.size(); ++i)
        if (!ReadFamilyType(r, types.at(i), EditReader::Element(QStringLiteral("familyTypes"), i), edit))
            return false;

    QJsonObject placeholders;
    // The member is required but may be {}, which gives an edit without legends.
    if (!r.Object(root.value(QStringLiteral("placeholderIds")), QStringLiteral("placeholderIds"),
                  placeholders))
        return false;
    for (auto it = placeholders.begin(); it != placeholders.end(); ++it)
    {
        const QString member = QStringLiteral("placeholderIds.") + it.key();
        bool keyOk = false;
        const int type = it.key().toInt(&keyOk);
        // toInt also takes spellings such as "01" and "+1". Comparing with the number written back
        // allows "1" alone, so two different keys cannot name the same placeholder.
        if (!keyOk || type < 1 || type > 3 || it.key() != QString::number(type))
            return r.Fail(member, QStringLiteral("is no placeholder type (1 plan, 2 elevation, 3 profile)"));
        auto legend = std::make_shared<ILegend>();
        if (!LegendId(it.value(), legend->id))
            return r.Fail(member, QStringLiteral("must be a legend id (decimal digits)"));
        legend->placeholderType = type;
        edit.placeholders[static_cast<PlaceholderType>(type)] = legend;
    }
    return true;
}

bool ReadEditFile(const QString& path, const EditReadOptions& options, IEditingProjectComponent& edit,
                  QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
    {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    // The inner reason is collected separately so that the file's path can go in front, as in:
    // edit.json: "name" is missing.
    QString reason;
    if (!ReadEditJson(file.readAll(), options, edit, &reason))
    {
        *error = QStringLiteral("%1: %2").arg(path, reason);
        return false;
    }
    return true;
}
} // namespace ornisdax::cli
