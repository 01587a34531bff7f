// Watched opening of files through the desktop's opener.
#include "widgets/documentopener.h"

#include <QFileInfo>
#include <QProcess>

namespace lq {

namespace {
constexpr int kNoProgram = 3;   // the opener's "a required tool could not be found"
}

QString OpenFailedMessage(const QString& path, int exitCode) {
    const QString suffix = QFileInfo(path).suffix();
    const QString kind = suffix.isEmpty() ? QStringLiteral("这种") : QStringLiteral(".") + suffix + QStringLiteral(" ");
    if (exitCode == kNoProgram)
        return QStringLiteral("本机没有可以打开%1文件的程序,无法打开:\r\n%2\r\n请安装能打开%1文件的程序后再试。")
            .arg(kind, path);
    return QStringLiteral("无法打开文件:\r\n%1\r\n请检查本机打开%2文件的程序。").arg(path, kind);
}

bool OpenDocument(const QString& path, std::function<void(const QString&)> onFailure, const QString& opener) {
    // No parent: when the opener waits for the program it started, leaving this program must not
    // end that program.
    auto* process = new QProcess;
    process->setProgram(opener);
    process->setArguments({path});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::finished, process,
                     [process, path, onFailure = std::move(onFailure)](int code, QProcess::ExitStatus status) {
                         if ((status != QProcess::NormalExit || code != 0) && onFailure)
                             onFailure(OpenFailedMessage(path, status == QProcess::NormalExit ? code : -1));
                         process->deleteLater();
                     });
    process->start();
    if (!process->waitForStarted(5000)) {
        delete process;
        return false;
    }
    return true;
}

}  // namespace lq
