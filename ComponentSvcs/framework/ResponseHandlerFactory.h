/*
 * Picks the handler that turns a finished network reply into a value of type T, and keeps it for
 * later replies. Handle derives the registry key from T, GetHandler looks it up, and on a miss
 * Create builds the handler from a table of result types. Each T has its own registry, and the
 * handlers in it are shared by every caller of that T, together with the result and error text
 * they hold while handling a reply.
 */
#pragma once

#include "ComponentSvcs/framework/ResponseHandler.h"
#include "platform/servicekit/RecordResponseHandlers.h"

#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>

namespace ornisdax
{
// The process-wide registry of response handlers of one result type, keyed by the
// run-time type name of T. A handler is created on first use and kept until unload.
template <typename T> class ResponseHandlerFactory
{
public:
    // The returned pointer stays owned by the registry, so callers must not delete it. A null
    // result is not stored, so an unknown name goes through Create again on the next call.
    static IResponseHandler<T>* GetHandler(const std::wstring& typeName)
    {
        auto& handlers = Handlers();
        const auto found = handlers.find(typeName);
        if (found != handlers.end())
            return found->second.get();
        IResponseHandler<T>* handler = Create(typeName);
        if (handler)
            handlers.emplace(typeName, std::unique_ptr<IResponseHandler<T>>(handler));
        return handler;
    }

    static T Handle(QNetworkReply* reply, std::wstring& errorMessage)
    {
        IResponseHandler<T>* handler = GetHandler(TypeName<T>());
        if (!handler)
        {
            errorMessage = L"ResponseHandler not found.";
            return T();
        }
        return handler->Handle(reply, errorMessage);
    }

    template <typename X> static std::wstring TypeName()
    {
        // The text of typeid names differs between compilers, so it serves only as a key within
        // the process; both sides of the comparison in Row come from here. The char-by-char
        // widening is enough for that.
        const std::string name = typeid(X).name();
        return std::wstring(name.begin(), name.end());
    }

private:
    // The registry owns its handlers; they are released when the library is unloaded.
    static std::map<std::wstring, std::unique_ptr<IResponseHandler<T>>>& Handlers()
    {
        static std::map<std::wstring, std::unique_ptr<IResponseHandler<T>>> handlers;
        return handlers;
    }

    // The handler of the first row whose result type has this name.
    template <typename X, typename Handler>
    static bool Row(const std::wstring& typeName, IResponseHandler<T>*& out)
    {
        // The branch is discarded at compile time when X is not T; without that, a handler of
        // another result type would have to convert to IResponseHandler<T>* and the table would
        // not compile.
        if constexpr (std::is_same_v<T, X>)
        {
            if (!out && typeName == TypeName<X>())
                out = new Handler();
        }
        // True ends the || chain in Create, so later rows are not tried.
        return out != nullptr;
    }

    static IResponseHandler<T>* Create(const std::wstring& typeName)
    {
        // For these two types the name is not checked; any key gets the simple handler.
        if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::wstring>)
        {
            return new SimpleDataResponseHandler<T>();
        }
        else
        {
            IResponseHandler<T>* handler = nullptr;
            // The chain is run for its effect on `handler`; its own value is unused. A T without a
            // row leaves `handler` null, which Handle reports as an error text. A new record type
            // needs a row here.
            Row<std::shared_ptr<ISpecification>, SpecificationResponseHandler>(typeName, handler) ||
                Row<std::shared_ptr<IProjectComponent>, ProjectComponentResponseHandler>(typeName, handler) ||
                Row<std::shared_ptr<IDetailedProjectComponent>, DetailedProjectComponentResponseHandler>(
                    typeName, handler) ||
                Row<std::vector<std::shared_ptr<ISpecification>>, SpecificationsResponseHandler>(typeName,
                                                                                                 handler) ||
                Row<std::vector<std::shared_ptr<ILegend>>, LegendsResponseHandler>(typeName, handler) ||
                Row<IPagedData<std::vector<std::shared_ptr<ILegend>>>, PagedLegendsResponseHandler>(
                    typeName, handler) ||
                Row<std::shared_ptr<ICategoryProperty>, CategoryPropertyResponseHandler>(typeName, handler) ||
                Row<std::vector<std::shared_ptr<ICategory>>, CategoriesResponseHandler>(typeName, handler) ||
                Row<std::shared_ptr<ProjectComponentExistingCheck>,
                    ProjectComponentExistingCheckResponseHandler>(typeName, handler) ||
                Row<std::vector<std::shared_ptr<IProjectComponent>>, ProjectComponentsResponseHandler>(
                    typeName, handler) ||
                Row<IPagedData<std::vector<std::shared_ptr<IProjectComponent>>>,
                    PagedProjectComponentsResponseHandler>(typeName, handler) ||
                Row<std::vector<std::shared_ptr<ICategoryMapping>>, CategoryMappingsResponseHandler>(typeName,
                                                                                                     handler);
            return handler;
        }
    }
};
} // namespace ornisdax
