/*
 * Forwards test calls to platform classes, using friendship to reach Timer's private tick().
 */
#include "platform/testseams.h"

#include "platform/paintbox.h"
#include "platform/timer.h"

namespace platform {

void TestSeams::tick(Timer& timer)
{
    // Bypasses the QTimer, so this call does not restart its countdown.
    timer.tick();
}

QImage TestSeams::picture(const PaintBox& box)
{
    return box.picture();
}

ErrorBoundary::Reporter TestSeams::setErrorReporter(ErrorBoundary::Reporter reporter)
{
    return ErrorBoundary::setReporter(std::move(reporter));
}

} // namespace platform
