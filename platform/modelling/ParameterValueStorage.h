#pragma once

#include "OrnisComponentServiceExport.h"
#include "platform/modelling/OwnerPtr.h"

#include <string>

namespace brel
{
// Storage type codes of a stored parameter value.
enum class ParameterStorageType : int
{
    Invalid = 0,
    None = 1,
    Custom = 2,
    Bool = 3,
    Int = 4,
    Double = 5,
    String = 6,
    Coordinates = 7,
    ElementId = 8,
    BuildingStorey = 9,
    Color = 10,
    StandardCodeReference = 11,
    Geometry = 12,
    Guid = 13,
    Count = 14
};

// A stored parameter value. The concrete class tells how to read the value; the
// storage type code says what it should be (the two can disagree in stored data).
class ORNIS_EXPORT IParameterValueStorage
{
public:
    virtual ~IParameterValueStorage() = default;
    virtual int GetStorageType() const = 0;
    virtual OwnerPtr<IParameterValueStorage> Clone() const = 0;
};

class ORNIS_EXPORT IParameterValueBool : public IParameterValueStorage
{
public:
    virtual bool GetValue() const = 0;
};

class ORNIS_EXPORT IParameterValueInt : public IParameterValueStorage
{
public:
    virtual int GetValue() const = 0;
};

class ORNIS_EXPORT IParameterValueDouble : public IParameterValueStorage
{
public:
    virtual double GetValue() const = 0;
};

class ORNIS_EXPORT IParameterValueString : public IParameterValueStorage
{
public:
    virtual std::wstring GetValue() const = 0;
};

// Factories for the value classes. `storageType` is the code recorded with the value;
// it defaults to the class's own code.
class ORNIS_EXPORT ParameterValueStorageFactory
{
public:
    static OwnerPtr<IParameterValueStorage> CreateBool(bool value, int storageType = 3);
    static OwnerPtr<IParameterValueStorage> CreateInt(int value, int storageType = 4);
    static OwnerPtr<IParameterValueStorage> CreateDouble(double value, int storageType = 5);
    static OwnerPtr<IParameterValueStorage> CreateString(const std::wstring& value, int storageType = 6);
    // A value without content, for storage types that carry none here (0-2, 7-14 and unknown codes).
    static OwnerPtr<IParameterValueStorage> CreateEmpty(int storageType);
};
} // namespace brel
