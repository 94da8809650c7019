/*
 * Declares one response handler per record shape: a single record, a list, or a page that pairs a
 * list with a total count. The template argument of the base fixes the type of the result, and the
 * overrides fill it. HandleData works on parsed JSON and is present in every handler here; some
 * handlers add HandleBytes, which works on the raw body and may decline it. Both paths must give
 * the same records for an answer, so a change to one layout has to reach both.
 */
#pragma once

#include "ComponentSvcs/framework/ResponseHandler.h"
#include "ComponentSvcs/model/Category.h"
#include "ComponentSvcs/model/Component.h"
#include "ComponentSvcs/model/Legend.h"
#include "ComponentSvcs/model/Specification.h"
#include "OrnisComponentServiceExport.h"

#include <memory>
#include <vector>

namespace ornisdax
{
// Record handlers: each builds its record type from the envelope's "data" in the
// layouts of docs/cloud-api.md.
class ORNIS_EXPORT SpecificationResponseHandler : public ResponseHandlerBase<std::shared_ptr<ISpecification>>
{
protected:
    void HandleData(const QJsonValue& data) override;

private:
    // Returns true once the record has been read from the bytes, and false with the result
    // unchanged when HandleData is needed.
    bool HandleBytes(const QByteArray& body) override;
};

class ORNIS_EXPORT ProjectComponentResponseHandler
    : public ResponseHandlerBase<std::shared_ptr<IProjectComponent>>
{
protected:
    void HandleData(const QJsonValue& data) override;

private:
    bool HandleBytes(const QByteArray& body) override;
};

// Has no HandleBytes, as recordjson offers a byte reader only for plain components and
// specifications.
class ORNIS_EXPORT DetailedProjectComponentResponseHandler
    : public ResponseHandlerBase<std::shared_ptr<IDetailedProjectComponent>>
{
protected:
    void HandleData(const QJsonValue& data) override;
};

class ORNIS_EXPORT SpecificationsResponseHandler
    : public ResponseHandlerBase<std::vector<std::shared_ptr<ISpecification>>>
{
protected:
    void HandleData(const QJsonValue& data) override;

private:
    bool HandleBytes(const QByteArray& body) override;
};

class ORNIS_EXPORT LegendsResponseHandler : public ResponseHandlerBase<std::vector<std::shared_ptr<ILegend>>>
{
protected:
    void HandleData(const QJsonValue& data) override;
};

// Derives from PovResponseHandler, unlike the other handlers here, though it fills its list and
// count the same way as the paged component handler.
class ORNIS_EXPORT PagedLegendsResponseHandler
    : public PovResponseHandler<IPagedData<std::vector<std::shared_ptr<ILegend>>>>
{
protected:
    void HandleData(const QJsonValue& data) override;
};

class ORNIS_EXPORT CategoryPropertyResponseHandler
    : public ResponseHandlerBase<std::shared_ptr<ICategoryProperty>>
{
protected:
    void HandleData(const QJsonValue& data) override;
};

class ORNIS_EXPORT CategoriesResponseHandler
    : public ResponseHandlerBase<std::vector<std::shared_ptr<ICategory>>>
{
protected:
    void HandleData(const QJsonValue& data) override;
};

// The result stays as it was when "data" is not an object, so callers should allow for a null
// pointer.
class ORNIS_EXPORT ProjectComponentExistingCheckResponseHandler
    : public ResponseHandlerBase<std::shared_ptr<ProjectComponentExistingCheck>>
{
protected:
    void HandleData(const QJsonValue& data) override;
};

// Accepts a bare array or a page object but keeps only the records; use the paged handler when the
// total matters.
class ORNIS_EXPORT ProjectComponentsResponseHandler
    : public ResponseHandlerBase<std::vector<std::shared_ptr<IProjectComponent>>>
{
protected:
    void HandleData(const QJsonValue& data) override;

private:
    bool HandleBytes(const QByteArray& body) override;
};

class ORNIS_EXPORT PagedProjectComponentsResponseHandler
    : public ResponseHandlerBase<IPagedData<std::vector<std::shared_ptr<IProjectComponent>>>>
{
protected:
    void HandleData(const QJsonValue& data) override;

private:
    // Fills the list and the count in one pass over the body.
    bool HandleBytes(const QByteArray& body) override;
};

class ORNIS_EXPORT CategoryMappingsResponseHandler
    : public ResponseHandlerBase<std::vector<std::shared_ptr<ICategoryMapping>>>
{
protected:
    void HandleData(const QJsonValue& data) override;
};
} // namespace ornisdax
