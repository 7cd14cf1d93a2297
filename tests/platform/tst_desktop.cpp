// How the program presents itself to the desktop: its windows' icon.

#include "platform/desktop.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QTest>

class DesktopTest : public QObject
{
    Q_OBJECT

private slots:
    void windowIconIsTheBuiltInBitmapReadWithoutImagePlugins();
};

// Left to guess a file's format, Qt's image reader loads every image format
// plugin installed (and Qt SVG with them) to offer it the file first: the
// icon must not cost every start-up that.
void DesktopTest::windowIconIsTheBuiltInBitmapReadWithoutImagePlugins()
{
    platform::PresentToDesktop();

    const QIcon icon = QApplication::windowIcon();
    QCOMPARE(icon.availableSizes(), QList<QSize>{QSize(48, 48)});
    const QImage image = icon.pixmap(48).toImage();
    QCOMPARE(image.size(), QSize(48, 48));
    QVERIFY2(qAlpha(image.pixel(24, 24)) == 255, "the icon's middle is drawn");

    QFile maps(QStringLiteral("/proc/self/maps"));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    QVERIFY2(!mapped.contains("/imageformats/"), "an image format plugin was loaded");
    QVERIFY2(!mapped.contains("libQt6Svg"), "Qt SVG was loaded");
}

QTEST_MAIN(DesktopTest)
#include "tst_desktop.moc"
