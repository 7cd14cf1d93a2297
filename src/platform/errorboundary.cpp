#include "platform/errorboundary.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>

namespace platform {
namespace {

void showErrorBox(const ErrorReport& report)
{
    if (!report.shown)
        return;
    // A timer whose handler keeps failing would otherwise stack a new box on
    // top of the open one ten times a second: one box at a time.
    static bool boxOpen = false;
    if (boxOpen)
        return;
    boxOpen = true;
    QMessageBox box(QMessageBox::Critical, report.title, report.text, QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    boxOpen = false;
}

ErrorBoundary::Reporter& reporter()
{
    static ErrorBoundary::Reporter current = showErrorBox;
    return current;
}

void reportMessage(const QString& message, bool shown = true)
{
    const ErrorReport report{ErrorBoundary::title(QCoreApplication::applicationFilePath()),
                             ErrorBoundary::messageText(message), shown};
    // Copied so that a reporter replaced while it runs stays alive until it returns.
    const ErrorBoundary::Reporter show = reporter();
    show(report);
}

} // namespace

bool ErrorBoundary::guard(const std::function<void()>& handler)
{
    try {
        handler();
        return true;
    } catch (...) {
        reportCurrentException();
        return false;
    }
}

void ErrorBoundary::report(const std::exception& error)
{
    reportMessage(QString::fromUtf8(error.what()), dynamic_cast<const Unreported*>(&error) == nullptr);
}

void ErrorBoundary::reportCurrentException()
{
    try {
        throw;
    } catch (const std::exception& error) {
        report(error);
    } catch (...) {
        reportMessage(QStringLiteral("An unexpected error occurred"));
    }
}

ErrorBoundary::Reporter ErrorBoundary::setReporter(Reporter replacement)
{
    Reporter previous = std::move(reporter());
    reporter() = replacement ? std::move(replacement) : Reporter(showErrorBox);
    return previous;
}

QString ErrorBoundary::messageText(const QString& message)
{
    return message.endsWith(QLatin1Char('.')) ? message : message + QLatin1Char('.');
}

QString ErrorBoundary::title(const QString& executablePath)
{
    const QString name = QFileInfo(executablePath).fileName();
    const QString stem = name.left(name.indexOf(QLatin1Char('.')));
    return stem.left(1) + stem.mid(1).toLower();
}

} // namespace platform
