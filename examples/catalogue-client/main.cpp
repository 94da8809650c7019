// An application using the cloud client: prints a component's specifications.
// Usage: catalogue-client <project> <component> <version>
// Reads ORNIS_STRUCTURE_ENDPOINT and ORNIS_TOKEN from the environment.
#include <ComponentSvcs/ProjectCloudComponentService.h>

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4)
    {
        std::fprintf(stderr, "usage: catalogue-client <project> <component> <version>\n");
        return 2;
    }
    auto* cloud = ornisdax::ProjectCloudComponentService::Get();
    auto* reply = cloud->GetSpecifications(QString::fromLocal8Bit(argv[1]).toStdWString(),
                                           QString::fromLocal8Bit(argv[2]).toStdWString(), std::atoi(argv[3]));
    if (!reply)
        return 1;
    int status = 1;
    QObject::connect(reply, &ornisdax::CustomReplyBase::Finished, [&]() {
        if (reply->GetErrorMessage().empty())
        {
            for (const auto& spec : reply->GetData())
                std::printf("%s (%zu parameters)\n", QString::fromStdWString(spec->name).toUtf8().constData(),
                            spec->parameters.size());
            status = 0;
        }
        else
        {
            std::fprintf(stderr, "%s\n", QString::fromStdWString(reply->GetErrorMessage()).toUtf8().constData());
        }
        reply->deleteLater();
        app.quit();
    });
    QTimer::singleShot(30000, &app, &QCoreApplication::quit);
    app.exec();
    return status;
}
