/*
 * Turns the network answer of one request into a value of type T plus an error text. The handling
 * step passes the inherited m_pReply and m_errorMessage to ResponseHandlerFactory<T>::Handle and
 * stores what it returns in m_data, which GetData() exposes. A std::exception on the way becomes
 * an error text and an empty result.
 */
#pragma once

#include "ComponentSvcs/framework/ResponseHandlerFactory.h"
#include "platform/servicekit/CustomReplyBase.h"

#include <exception>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace ornisdax
{
// std::is_same_v compares exactly, with no conversions, so a new result type has to be added here
// before CustomReply accepts it.
template <typename T>
inline constexpr bool kIsReplyResultType =
    std::is_same_v<T, bool> || std::is_same_v<T, std::wstring> ||
    std::is_same_v<T, std::shared_ptr<IDetailedProjectComponent>> ||
    std::is_same_v<T, std::shared_ptr<IProjectComponent>> ||
    std::is_same_v<T, std::shared_ptr<ISpecification>> ||
    std::is_same_v<T, std::shared_ptr<ProjectComponentExistingCheck>> ||
    std::is_same_v<T, std::vector<std::shared_ptr<ILegend>>> ||
    std::is_same_v<T, std::vector<std::shared_ptr<IProjectComponent>>> ||
    std::is_same_v<T, std::vector<std::shared_ptr<ISpecification>>>;

// The typed reply of one asynchronous cloud request. Read GetData() after Finished();
// an empty GetErrorMessage() then means success.
template <typename T> class CustomReply : public CustomReplyBase
{
    static_assert(kIsReplyResultType<T>, "CustomReply exists for the cloud client's nine result types only");

public:
    // m_data() value-initialises: until a reply is handled, a bool reads false and a shared_ptr is
    // null.
    CustomReply() : CustomReplyBase(nullptr), m_data() {}
    ~CustomReply() override = default;

    const T& GetData() const { return m_data; }

protected:
    void PrivateHandleReply() override
    {
        try
        {
            m_data = ResponseHandlerFactory<T>::Handle(m_pReply, m_errorMessage);
        }
        catch (const std::exception&)
        {
            // Replaces any text already in m_errorMessage, so the result cannot pass for a
            // success.
            m_errorMessage = L"Unknown Error.";
            m_data = T();
        }
    }

    T m_data;
};
} // namespace ornisdax
