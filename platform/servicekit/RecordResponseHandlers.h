#pragma once

#include "ComponentSvcs/framework/ResponseHandler.h"
#include "ComponentSvcs/model/Category.h"
#include "ComponentSvcs/model/Component.h"
#include "ComponentSvcs/model/Legend.h"
#include "ComponentSvcs/model/Specification.h"

#include <memory>
#include <vector>

namespace ornisdax
{
// Record handlers: each builds its record type from the envelope's "data" in the
// layouts of docs/cloud-api.md.
class SpecificationResponseHandler : public ResponseHandlerBase<std::shared_ptr<ISpecification>>
{
protected:
    void HandleData(const QJsonValue& data) override;

private:
    bool HandleBytes(const QByteArray& body) override;
};

class ProjectComponentResponseHandler : public ResponseHandlerBase<std::shared_ptr<IProjectComponent>>
{
protected:
    void HandleData(const QJsonValue& data) override;

private:
    bool HandleBytes(const QByteArray& body) override;
};

class DetailedProjectComponentResponseHandler
    : public ResponseHandlerBase<std::shared_ptr<IDetailedProjectComponent>>
{
protected:
    void HandleData(const QJsonValue& data) override;
};

class SpecificationsResponseHandler : public ResponseHandlerBase<std::vector<std::shared_ptr<ISpecification>>>
{
protected:
    void HandleData(const QJsonValue& data) override;

private:
    bool HandleBytes(const QByteArray& body) override;
};

class LegendsResponseHandler : public ResponseHandlerBase<std::vector<std::shared_ptr<ILegend>>>
{
protected:
    void HandleData(const QJsonValue& data) override;
};

class PagedLegendsResponseHandler
    : public PovResponseHandler<IPagedData<std::vector<std::shared_ptr<ILegend>>>>
{
protected:
    void HandleData(const QJsonValue& data) override;
};

class CategoryPropertyResponseHandler : public ResponseHandlerBase<std::shared_ptr<ICategoryProperty>>
{
protected:
    void HandleData(const QJsonValue& data) override;
};

class CategoriesResponseHandler : public ResponseHandlerBase<std::vector<std::shared_ptr<ICategory>>>
{
protected:
    void HandleData(const QJsonValue& data) override;
};

class ProjectComponentExistingCheckResponseHandler
    : public ResponseHandlerBase<std::shared_ptr<ProjectComponentExistingCheck>>
{
protected:
    void HandleData(const QJsonValue& data) override;
};

class ProjectComponentsResponseHandler
    : public ResponseHandlerBase<std::vector<std::shared_ptr<IProjectComponent>>>
{
protected:
    void HandleData(const QJsonValue& data) override;

private:
    bool HandleBytes(const QByteArray& body) override;
};

class PagedProjectComponentsResponseHandler
    : public ResponseHandlerBase<IPagedData<std::vector<std::shared_ptr<IProjectComponent>>>>
{
protected:
    void HandleData(const QJsonValue& data) override;

private:
    bool HandleBytes(const QByteArray& body) override;
};

class CategoryMappingsResponseHandler
    : public ResponseHandlerBase<std::vector<std::shared_ptr<ICategoryMapping>>>
{
protected:
    void HandleData(const QJsonValue& data) override;
};
} // namespace ornisdax
