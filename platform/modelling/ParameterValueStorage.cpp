/*
 * Builds the concrete objects behind the parameter value interfaces. Each factory method pairs a
 * value with a storage type code and returns it as the base interface, so a caller gets at the
 * value by finding out which typed interface the object implements. Neither value nor code changes
 * after construction.
 */
#include "platform/modelling/ParameterValueStorage.h"

namespace brel
{
namespace
{
// The class fixes how the value is read, while the code is stored unchecked: CreateInt(7, 5) gives
// an IParameterValueInt holding 7 that reports 5. Interface must declare a GetValue() returning
// exactly Value, or the override does not compile.
template <typename Interface, typename Value> class ValueImpl final : public Interface
{
public:
    ValueImpl(Value value, int storageType) : m_value(std::move(value)), m_storageType(storageType) {}
    int GetStorageType() const override { return m_storageType; }
    Value GetValue() const override { return m_value; }
    OwnerPtr<IParameterValueStorage> Clone() const override
    {
        return OwnerPtr<IParameterValueStorage>(new ValueImpl(m_value, m_storageType));
    }

private:
    Value m_value;
    int m_storageType;
};

// Derives straight from the base interface, so a dynamic_cast to a typed value interface yields
// null and only the code can be read.
class EmptyValue final : public IParameterValueStorage
{
public:
    explicit EmptyValue(int storageType) : m_storageType(storageType) {}
    int GetStorageType() const override { return m_storageType; }
    OwnerPtr<IParameterValueStorage> Clone() const override
    {
        return OwnerPtr<IParameterValueStorage>(new EmptyValue(m_storageType));
    }

private:
    int m_storageType;
};
} // namespace

OwnerPtr<IParameterValueStorage> ParameterValueStorageFactory::CreateBool(bool value, int storageType)
{
    return OwnerPtr<IParameterValueStorage>(new ValueImpl<IParameterValueBool, bool>(value, storageType));
}

OwnerPtr<IParameterValueStorage> ParameterValueStorageFactory::CreateInt(int value, int storageType)
{
    return OwnerPtr<IParameterValueStorage>(new ValueImpl<IParameterValueInt, int>(value, storageType));
}

OwnerPtr<IParameterValueStorage> ParameterValueStorageFactory::CreateDouble(double value, int storageType)
{
    return OwnerPtr<IParameterValueStorage>(new ValueImpl<IParameterValueDouble, double>(value, storageType));
}

OwnerPtr<IParameterValueStorage> ParameterValueStorageFactory::CreateString(const std::wstring& value,
                                                                            int storageType)
{
    return OwnerPtr<IParameterValueStorage>(
        new ValueImpl<IParameterValueString, std::wstring>(value, storageType));
}

OwnerPtr<IParameterValueStorage> ParameterValueStorageFactory::CreateEmpty(int storageType)
{
    return OwnerPtr<IParameterValueStorage>(new EmptyValue(storageType));
}
} // namespace brel
