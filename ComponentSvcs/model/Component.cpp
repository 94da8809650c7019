/*
 * Holds the single out-of-class definition that the non-inline static member needs.
 */
#include "ComponentSvcs/model/Component.h"

namespace ornisdax
{
const std::wstring IComponent::FileSuffix = L".kub";
}
