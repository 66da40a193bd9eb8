/*
 * Fills in environment defaults for the media libraries and sets a process-wide Qt logging filter.
 */
#include "platform/mediabackend.h"

#include <QLoggingCategory>
#include <QtGlobal>

namespace kelvaro {

void setUpMediaBackend()
{
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    // Unlike above, a variable set to empty is kept.
    if (!qEnvironmentVariableIsSet("LIBVA_MESSAGING_LEVEL"))
        qputenv("LIBVA_MESSAGING_LEVEL", "0");
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
}

} // namespace kelvaro
