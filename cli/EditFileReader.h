#pragma once

// The reader of `modify`'s edit file. It is strict: a missing member or one of the wrong type would
// otherwise reach the cloud as an empty value and blank the component's new version.

#include "ComponentSvcs/model/EditingProjectComponent.h"

#include <QByteArray>
#include <QString>

namespace ornisdax::cli
{
struct EditReadOptions
{
    // An edit without any family type removes them all from the new version; only on request.
    bool allowNoFamilyTypes = false;
};

// Fills `edit` from the JSON text; false with a one-line reason naming the offending member otherwise.
bool ReadEditJson(const QByteArray& json, const EditReadOptions& options, IEditingProjectComponent& edit,
                  QString* error);
// Reads the edit file at `path`: false with "cannot read <path>" or "<path>: <reason>" otherwise.
bool ReadEditFile(const QString& path, const EditReadOptions& options, IEditingProjectComponent& edit,
                  QString* error);
} // namespace ornisdax::cli
