# The installed headers: the interface an application compiles against, relative to the source root and
# installed below include/OrnisComponentService/ with the same folders. Everything else (the workings of
# the pull and the store, JSON and HTTP helpers, private parts of the document, test hooks) stays in the
# source tree. A header listed here may include only headers listed here, Qt and the standard library;
# scripts/check-install.sh compiles each installed one on its own and fails on any that does not build.
#
# Every class and function declared in these headers carries ORNIS_EXPORT (OrnisComponentServiceExport.h);
# the library exports nothing else. Adding a header here, or an exported symbol, is an addition to the
# binary interface; removing or changing one breaks it (CHANGELOG.md, ORNIS_ABI_VERSION).
set(ORNIS_PUBLIC_HEADERS
  # The three services and what their declarations name.
  ComponentSvcs/ProjectCloudComponentService.h
  ComponentSvcs/ProjectLoadedComponentService.h
  ComponentSvcs/ProjectLocalComponentService.h
  ComponentSvcs/framework/CustomReply.h
  ComponentSvcs/framework/ResponseHandler.h
  ComponentSvcs/framework/ResponseHandlerFactory.h
  ComponentSvcs/model/Category.h
  ComponentSvcs/model/Component.h
  ComponentSvcs/model/EditingProjectComponent.h
  ComponentSvcs/model/Legend.h
  ComponentSvcs/model/PerformanceCurve.h
  ComponentSvcs/model/Specification.h
  ComponentSvcs/sync/SyncPlan.h
  ComponentSvcs/sync/SyncReport.h
  # The product libraries' interfaces an application sets the stage with: the session, endpoints, the
  # document, the category catalogue, the product's folders, progress, warnings and the log.
  platform/basealgo/BaseCommonUtils.h
  platform/basealgo/OrnisDocumentFamilyUpdateUtils.h
  platform/category/IOrnisCategoryInfo.h
  platform/category/OrnisCategoryInfoUtilsHandler.h
  platform/datamgmt/ComponentConflictCopies.h
  platform/datamgmt/ComponentHttpUtils.h
  platform/datamgmt/ComponentSqlUtils.h
  platform/datamgmt/IOrnisProjectSettingComponent.h
  platform/datamgmt/OrnisComponentSqlUtil.h
  platform/datamgmt/OrnisSyncRecords.h
  platform/modelling/CommandManager.h
  platform/modelling/DebugMessageMgr.h
  platform/modelling/Document.h
  platform/modelling/Family.h
  platform/modelling/FamilyUtils.h
  platform/modelling/FileInfo.h
  platform/modelling/FileUtility.h
  platform/modelling/LogManager.h
  platform/modelling/OwnerPtr.h
  platform/modelling/ParameterValueStorage.h
  platform/modelling/StringUtil.h
  platform/modelling/TranslatorManager.h
  platform/modelling/UiDocumentViewUtils.h
  platform/modelling/UserTransaction.h
  platform/package/ProjectComponent.h
  platform/quil/QuilProgressBar.h
  platform/servicekit/AnswerTexts.h
  platform/servicekit/AppService.h
  platform/servicekit/CustomFileReply.h
  platform/servicekit/CustomReplyBase.h
  platform/servicekit/DaxLogger.h
  platform/servicekit/EnvService.h
  platform/servicekit/KubZipUtils.h
  platform/servicekit/PropertyService.h
  platform/servicekit/RecordResponseHandlers.h
  platform/servicekit/RequestFailureNote.h
  platform/servicekit/RequestLimits.h
  platform/servicekit/UploadTask.h
  platform/servicekit/UrlEncoder.h
  platform/servicekit/UserService.h
  platform/settings/OrnisFilePathSettings.h)

# The emulator as a testing library (OrnisComponentService::CloudEmulator), relative to the source root.
set(ORNIS_CLOUD_EMULATOR_PUBLIC_HEADERS
  cloud/CloudEmulator.h
  cloud/TestCloud.h)

# Installs `headers` (relative to the source root) below `destination`, keeping their folders.
function(ornis_install_headers destination)
  foreach(header ${ARGN})
    get_filename_component(folder ${header} DIRECTORY)
    install(FILES ${PROJECT_SOURCE_DIR}/${header} DESTINATION ${destination}/${folder})
  endforeach()
endfunction()
