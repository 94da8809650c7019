#pragma once

#include "ComponentSvcs/framework/CustomReply.h"

#include <QByteArray>

#include <memory>
#include <string>

namespace ornisdax
{
// The reply of a modification: the cloud's component is taken only when the answer is about the component
// sent and gives it a new version (IsNewVersionOf); any other answer is an error, whatever its envelope.
class ModifyComponentReply : public CustomReply<std::shared_ptr<IProjectComponent>>
{
public:
    ModifyComponentReply(std::wstring sentId, int sentVersion);

protected:
    void PrivateHandleReply() override;

private:
    std::wstring m_sentId;
    int m_sentVersion;
};

// Why the answer body of a modification of (`sentId`, `sentVersion`) is no new version of it; empty when
// it is one. The body is the whole envelope.
std::wstring ModifyAnswerProblem(const QByteArray& body, const std::wstring& sentId, int sentVersion);
} // namespace ornisdax
