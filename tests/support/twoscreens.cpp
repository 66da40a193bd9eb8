/*
 * Reruns chosen tests in a child process whose platform setting names a two-screen fixture, and
 * looks screens up by name, so tests need not rely on their order.
 */
#include "support/twoscreens.h"

#include "support/ownxserver.h"

#include <QGuiApplication>
#include <QScreen>

namespace kelvaro::test {

bool runOnTwoScreens(const QString& filter, QString* output)
{
    return runChildTests(filter,
                         {QStringLiteral("QT_QPA_PLATFORM=offscreen:configfile=" KELVARO_SUPPORT_SOURCE
                                         "/fixtures/twoscreens.json")},
                         output);
}

QScreen* screenNamed(const QString& name)
{
    for (QScreen* s : QGuiApplication::screens())
        if (s->name() == name)
            return s;
    return nullptr;
}

} // namespace kelvaro::test
