#pragma once

// The edit file from the other side: a component as the store or the cloud holds it, written in the form
// that ReadEditJson reads back (so that export, change, import works), and what an edit changes of it.

#include "ComponentSvcs/model/Component.h"
#include "ComponentSvcs/model/EditingProjectComponent.h"
#include "ComponentSvcs/model/Specification.h"

#include <QJsonObject>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace ornisdax::cli
{
// The component with its family types as an edit: its definitions are those its types' parameters name.
IEditingProjectComponent EditOfComponent(const IDetailedProjectComponent& component,
                                         const std::vector<std::shared_ptr<ISpecification>>& familyTypes);

// The edit in the edit file's form (docs/edit-file.md).
QJsonObject EditFileJson(const IEditingProjectComponent& edit);

// What `edit` leaves out that `current` has, one entry each: "family type DN150",
// "parameter 流量 of family type DN100".
QStringList LeftOut(const IEditingProjectComponent& current, const IEditingProjectComponent& edit);

// What `edit` changes of `current`, one line each ("name: Pump -> Pump-2", "DN100 流量: 48 -> 75"); empty
// when it changes nothing.
QStringList EditChanges(const IEditingProjectComponent& current, const IEditingProjectComponent& edit);

// The refusal of an edit that leaves out what the component has: names what is missing and the option that
// accepts it.
QString LeftOutReason(const std::wstring& componentId, const QStringList& missing);

// The edit as a local save applies it: a family type it keeps keeps the parameters the edit leaves out, at
// their stored values. `kept` names them ("材质 of family type DN100").
IEditingProjectComponent AsLocalSave(const IEditingProjectComponent& current,
                                     const IEditingProjectComponent& edit, QStringList& kept);

// Before an edit is saved over `current`: refuses one that leaves out what the component has unless
// `removeMissing`, and prints what it changes when a person runs the command on a terminal (stdin and stdout)
// and reads no JSON. The exit status when the command ends here.
std::optional<int> CheckEdit(const IEditingProjectComponent& current, const IEditingProjectComponent& edit,
                             bool removeMissing, bool json);
} // namespace ornisdax::cli
